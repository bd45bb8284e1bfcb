# The dependencies of the Windows build, all from Debian and built here with
# the cross compiler: libebur128 from its source package's tarball,
# nlohmann/json's headers as they are, GoogleTest from libgtest-dev's sources.
# Each is built once per build folder, under deps/.

set(TAVREL_DEPS_DIR ${CMAKE_BINARY_DIR}/deps)

# libebur128: tools/setup.sh fetches Debian's source tarball into build/sources.
set(TAVREL_EBUR128_TARBALL ${PROJECT_SOURCE_DIR}/build/sources/libebur128_1.2.6.orig.tar.gz
  CACHE FILEPATH "libebur128's source tarball from Debian")
set(TAVREL_EBUR128_SHA256 baa7fc293a3d4651e244d8022ad03ab797ca3c2ad8442c43199afe8059faa613)
if(NOT EXISTS ${TAVREL_EBUR128_TARBALL})
  message(FATAL_ERROR "libebur128's source tarball is missing: run tools/setup.sh "
                      "(it fetches ${TAVREL_EBUR128_TARBALL}).")
endif()
file(SHA256 ${TAVREL_EBUR128_TARBALL} tarball_sha256)
if(NOT tarball_sha256 STREQUAL TAVREL_EBUR128_SHA256)
  message(FATAL_ERROR "${TAVREL_EBUR128_TARBALL} is not Debian's libebur128 1.2.6 tarball")
endif()
set(ebur128_source ${TAVREL_DEPS_DIR}/libebur128-1.2.6/ebur128)
if(NOT EXISTS ${ebur128_source}/ebur128.c)
  file(ARCHIVE_EXTRACT INPUT ${TAVREL_EBUR128_TARBALL} DESTINATION ${TAVREL_DEPS_DIR})
endif()
# As its own build does without a system <sys/queue.h>: the bundled one.
add_library(tavrel_ebur128 STATIC ${ebur128_source}/ebur128.c)
target_include_directories(tavrel_ebur128 SYSTEM PUBLIC ${ebur128_source} PRIVATE ${ebur128_source}/queue)
add_library(PkgConfig::EBUR128 ALIAS tavrel_ebur128)

# nlohmann/json is header-only; only its own folder is put on the include path
# (not /usr/include, whose headers are the Linux system's).
set(json_include ${TAVREL_DEPS_DIR}/nlohmann-json/include)
if(NOT EXISTS ${json_include}/nlohmann)
  file(MAKE_DIRECTORY ${json_include})
  file(CREATE_LINK /usr/include/nlohmann ${json_include}/nlohmann SYMBOLIC)
endif()
add_library(tavrel_nlohmann_json INTERFACE)
target_include_directories(tavrel_nlohmann_json SYSTEM INTERFACE ${json_include})
add_library(nlohmann_json::nlohmann_json ALIAS tavrel_nlohmann_json)

find_package(Threads REQUIRED)

if(TAVREL_BUILD_TESTS)
  enable_testing()
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${TAVREL_DEPS_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gtest_main gmock)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()
