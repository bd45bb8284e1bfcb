#pragma once

// Marks a function that runs for every audio block: [[TAVREL_PER_BLOCK]].
// GCC and Clang keep all such functions together in one stretch of the code
// (.text.hot), so a block arriving after the host ran everything else finds
// a few pages of code to fetch instead of a scattering of them. The attribute
// also makes the compiler optimise the function harder, which is not always
// faster: the true-peak detector's loops ran a fifth slower in the meters'
// feeding marked, so they are left unmarked. Measure before marking a kernel.
#define TAVREL_PER_BLOCK gnu::hot
