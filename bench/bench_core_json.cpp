// JSON codec throughput: parsing with the nesting check, and decoding a large
// UUID-keyed map, the shape of the biggest state files.
#include <benchmark/benchmark.h>

#include "VelmarCore/JSONCodec.h"

using namespace VelmarCore;

namespace {

std::string weightsDocument(int entries) {
    std::map<UUID, double> weights;
    for (int i = 0; i < entries; ++i) weights[UUID::random()] = i * 0.5;
    return encodeJSON(encode(weights));
}

void ParseWithDepthCheck(benchmark::State& state) {
    const std::string text = weightsDocument(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto json = parseJSON(text);
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseWithDepthCheck)->Arg(100)->Arg(10000);

void DecodeUUIDMap(benchmark::State& state) {
    const JSON json = JSON::parse(weightsDocument(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        auto map = decode<std::map<UUID, double>>(json);
        benchmark::DoNotOptimize(map);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(DecodeUUIDMap)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
