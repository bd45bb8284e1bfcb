# Common warning set for our own targets. No fast-math anywhere: the DSP relies
# on IEEE behaviour of NaN and infinity (meter values of minus infinity).
# GCC notes that a wide vector passed by value depends on the target; ours
# (platform/simd/DoubleLanes.h) only ever live inlined inside loops compiled
# for their width and cross no call between builds, so the note is moot.
add_library(tavrel_warnings INTERFACE)
target_compile_options(tavrel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wno-unused-parameter -fno-fast-math $<$<CXX_COMPILER_ID:GNU>:-Wno-psabi>)
