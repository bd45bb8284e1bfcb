# Common warning set for our own targets. No fast-math anywhere: the DSP relies
# on IEEE behaviour of NaN and infinity (meter values of minus infinity).
add_library(tavrel_warnings INTERFACE)
target_compile_options(tavrel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wno-unused-parameter -fno-fast-math)
