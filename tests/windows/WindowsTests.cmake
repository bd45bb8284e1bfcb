# The tests of the Windows build. Each test program runs under Wine as one
# ctest test (Wine starts in a fraction of a second once its prefix exists);
# the prefix is made once, in the build folder, before any of them runs.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(WARNING "Wine (wine64) was not found: the Windows tests are not registered")
  return()
endif()

add_test(NAME tavrel_wine_prefix
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/make-wine-prefix.sh ${TAVREL_WINE64} ${CMAKE_BINARY_DIR}/wineprefix)
set_tests_properties(tavrel_wine_prefix PROPERTIES FIXTURES_SETUP wine LABELS windows TIMEOUT 300)

# tavrel_add_wine_test(<name> SOURCES ... LIBS ... [ARGS ...] [PROPERTIES <prop> <value> ...])
function(tavrel_add_wine_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ARGS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tavrel_warnings GTest::gtest GTest::gtest_main Threads::Threads)
  # M_PI and friends, which mingw's headers hide in strict C++20.
  target_compile_definitions(${name} PRIVATE _USE_MATH_DEFINES)
  add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
  # Every instance of the plug-in creates its per-user folder, which the
  # per-user file tests remove: one Wine test at a time.
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine LABELS windows TIMEOUT 600
    RESOURCE_LOCK wine_user_folder ${T_PROPERTIES})
endfunction()

set(tests ${CMAKE_CURRENT_SOURCE_DIR})

# The bundle is a 64-bit DLL with the three entry points that needs nothing
# but the system's own DLLs.
add_test(NAME tavrel_windows_bundle_imports
  COMMAND ${tests}/windows/check-bundle-imports.sh ${CMAKE_OBJDUMP} $<TARGET_FILE:tavrel_vst3_module>)
set_tests_properties(tavrel_windows_bundle_imports PROPERTIES LABELS windows)

# The generic validator battery, through LoadLibraryW. The module carries its
# own C++ run-time, whose allocations a counter in the test program cannot
# see, so the allocation check runs in the Linux builds only.
set(battery_module ${CMAKE_CURRENT_BINARY_DIR}/tavrel_windows_battery_module_path.cpp)
file(GENERATE OUTPUT ${battery_module} CONTENT
  "const char* TavrelBatteryDefaultModule() { return \"${TAVREL_VST3_BUNDLE}\"; }\n")
tavrel_add_wine_test(tavrel_windows_battery
  SOURCES ${tests}/platform/vst3/Vst3Battery.cpp ${battery_module} ${tests}/support/AllocationCounter.cpp
  LIBS tavrel_vst3_host
  ARGS --gtest_filter=-*NoAllocation*)
target_include_directories(tavrel_windows_battery PRIVATE ${tests})
add_dependencies(tavrel_windows_battery tavrel_vst3_module)

# The bundle's identity and state bytes against the literals the Linux build's
# test checks too; and the cases of a hostile host that need no Linux: odd
# sample rates, non-finite bursts, states restored while audio runs.
foreach(pair "tavrel_windows_bundle_identity|vst3/BundleIdentityTest.cpp|*"
             "tavrel_windows_hostile_host|tools/HostileHostTest.cpp|*AbsurdSampleRates*:*NonFiniteBurst*:*StateRestoresWhileProcessing*:*BlocksThatDoNotMatch*:*OversizedState*")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 source)
  list(GET pair 2 filter)
  tavrel_add_wine_test(${name} SOURCES ${tests}/${source} LIBS tavrel_vst3_host ARGS --gtest_filter=${filter})
  target_include_directories(${name} PRIVATE ${tests})
  target_compile_definitions(${name} PRIVATE TAVREL_VST3_BUNDLE_PATH="${TAVREL_VST3_BUNDLE}")
  add_dependencies(${name} tavrel_vst3_module)
endforeach()

# The offline host's inputs: WAV headers, good and hostile, read as the Linux
# build reads them; the bundle by a path written with backslashes.
tavrel_add_wine_test(tavrel_windows_host_inputs
  SOURCES ${tests}/tools/AudioFileTest.cpp ${tests}/tools/ModuleTest.cpp ${tests}/support/AllocationCounter.cpp
  LIBS tavrel_vst3_host)
target_include_directories(tavrel_windows_host_inputs PRIVATE ${tests})
target_compile_definitions(tavrel_windows_host_inputs PRIVATE TAVREL_TEST_BUNDLE="${TAVREL_VST3_BUNDLE}")
add_dependencies(tavrel_windows_host_inputs tavrel_vst3_module)

# The loudness meters and the true-peak detector (in every width of lanes
# the processor has) against libebur128 built by the same cross compiler,
# bit for bit (its powers, logarithms, sines and cosines come from the
# Windows C run-time).
tavrel_add_wine_test(tavrel_windows_loudness
  SOURCES ${tests}/dsp/KWeightedLoudnessTest.cpp ${tests}/dsp/TruePeakDetectorTest.cpp
  LIBS tavrel_dsp)

# The module loaded and freed as hosts do, its shared threads counted. The
# leaked instance's case keeps the module loaded: a process of its own.
tavrel_add_wine_test(tavrel_windows_module_lifetime
  SOURCES ${tests}/windows/ModuleLifetimeTest.cpp
  LIBS tavrel_vst3_host
  ARGS --gtest_filter=-*InstanceAlive*)
target_include_directories(tavrel_windows_module_lifetime PRIVATE ${tests})
target_compile_definitions(tavrel_windows_module_lifetime PRIVATE TAVREL_VST3_BUNDLE_PATH="${TAVREL_VST3_BUNDLE}")
add_dependencies(tavrel_windows_module_lifetime tavrel_vst3_module)
# A DLL whose service thread outlives the host's FreeLibrary and unloads it.
add_library(tavrel_windows_self_ending_module SHARED ${tests}/windows/SelfEndingServiceModule.cpp)
target_link_libraries(tavrel_windows_self_ending_module PRIVATE tavrel_framework tavrel_warnings)
target_compile_definitions(tavrel_windows_module_lifetime PRIVATE
  TAVREL_SELF_ENDING_MODULE_PATH="$<TARGET_FILE:tavrel_windows_self_ending_module>")
add_dependencies(tavrel_windows_module_lifetime tavrel_windows_self_ending_module)
add_test(NAME tavrel_windows_module_leaked_instance
  COMMAND tavrel_windows_module_lifetime --gtest_filter=*InstanceAlive*)
set_tests_properties(tavrel_windows_module_leaked_instance PROPERTIES
  FIXTURES_REQUIRED wine LABELS windows TIMEOUT 120 RESOURCE_LOCK wine_user_folder)

# The per-user folder, the preferences file and the settings files.
tavrel_add_wine_test(tavrel_windows_user_files
  SOURCES ${tests}/windows/UserFilesTest.cpp
  LIBS tavrel_plugin tavrel_macos_settings)

# The golden settings rendered by the Windows offline host through the Windows
# module, each render within 1e-6 of the Linux module's (the Linux build, made
# by the release preset, renders the same settings from the same inputs).
set(TAVREL_LINUX_BUILD ${PROJECT_SOURCE_DIR}/build/release CACHE PATH "The Linux build the Windows renders are compared with")
add_executable(tavrel_windows_render_compare ${tests}/windows/RenderCompare.cpp)
target_link_libraries(tavrel_windows_render_compare PRIVATE tavrel_vst3_host tavrel_warnings)
add_test(NAME tavrel_windows_renders
  COMMAND ${tests}/windows/render-compare.sh ${TAVREL_LINUX_BUILD} ${TAVREL_WINE64} ${CMAKE_BINARY_DIR}/wineprefix
    $<TARGET_FILE:tavrel-host> ${TAVREL_VST3_BUNDLE} $<TARGET_FILE:tavrel_windows_render_compare>)
set_tests_properties(tavrel_windows_renders PROPERTIES
  FIXTURES_REQUIRED wine LABELS windows TIMEOUT 900 RESOURCE_LOCK wine_user_folder)

# The Windows web view's own Win32 calls against the system's DLLs (text
# conversion, the space key's thread message, the new-window request's shell
# calls); WebView2 itself is not here.
tavrel_add_wine_test(tavrel_windows_web_view
  SOURCES ${tests}/editor/windows/WindowsWebViewWin32Test.cpp
  LIBS tavrel_editor_windows)

# Dependencies point one way in this build too, and the module links no web view.
add_test(NAME tavrel_windows_layering
  COMMAND ${tests}/layering/check-layers.sh ${PROJECT_SOURCE_DIR} --toolchain ${CMAKE_TOOLCHAIN_FILE})
set_tests_properties(tavrel_windows_layering PROPERTIES LABELS "windows;layering" TIMEOUT 120)
