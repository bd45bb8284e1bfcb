#include "dsp/ErfBlock.h"
#include "dsp/TanhBlock.h"
#include "tools/bench/BenchSignals.h"

#include <cmath>
#include <vector>

using namespace tavrel::bench;

// The clipper curves that take a block at a time, beside the library one
// sample at a time, on a 512-sample block of a driven signal: a sine at 1.3
// times full scale plus a little of a faster one, so every range of erf and
// tanh below saturation is visited.
namespace {

std::vector<double> DrivenBlock()
{
    std::vector<double> block(kBlock);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = 2.6 * std::sin(0.05 * static_cast<double>(i)) + 0.1 * std::sin(1.3 * static_cast<double>(i));
    return block;
}

template <class Curve>
void BM_Block(benchmark::State& state)
{
    Curve::Prepare();
    const std::vector<double> in = DrivenBlock();
    std::vector<double> out(in.size());
    for (auto _ : state) {
        Curve::Process(in.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

template <double (*Library)(double)>
void BM_OneByOne(benchmark::State& state)
{
    const std::vector<double> in = DrivenBlock();
    std::vector<double> out(in.size());
    for (auto _ : state) {
        for (int j = 0; j < kBlock; ++j)
            out[static_cast<std::size_t>(j)] = Library(in[static_cast<std::size_t>(j)]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

double LibraryErf(double x) { return std::erf(x); }
double LibraryTanh(double x) { return std::tanh(x); }

} // namespace

BENCHMARK(BM_Block<tavrel::dsp::ErfBlock>)->Name("ErfBlock");
BENCHMARK(BM_OneByOne<LibraryErf>)->Name("StdErf");
BENCHMARK(BM_Block<tavrel::dsp::TanhBlock>)->Name("TanhBlock");
BENCHMARK(BM_OneByOne<LibraryTanh>)->Name("StdTanh");
