#pragma once

// Marks a function that runs for every audio block: [[TAVREL_PER_BLOCK]].
// GCC and Clang keep all such functions together in one stretch of the code
// (.text.hot), so a block arriving after the host ran everything else finds
// a few pages of code to fetch instead of a scattering of them.
#define TAVREL_PER_BLOCK gnu::hot
