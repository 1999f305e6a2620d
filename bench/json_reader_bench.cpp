// The strict JSON reader (repeated-key detection and typed records) against a plain parse of the
// same document: a generated asset index of 4,000 entries in the shape the game's asset servers
// use. Prints the ratio of each strict variant to the plain parse at the end; the aim is 1.5x or
// better for the typed read.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include <fmt/format.h>

#include "json/json_record.h"

namespace {

constexpr int kEntries = 4000;

struct AssetObject {
    std::string hash;
    std::uint64_t size = 0;
};

struct AssetIndex {
    std::map<std::string, AssetObject> objects;
};

}  // namespace

namespace vorn {
template <>
struct JsonRecord<AssetObject> {
    static constexpr std::string_view name = "AssetObject";
    static constexpr auto fields =
        std::make_tuple(required("hash", &AssetObject::hash), required("size", &AssetObject::size));
};
template <>
struct JsonRecord<AssetIndex> {
    static constexpr std::string_view name = "AssetIndex";
    static constexpr auto fields = std::make_tuple(required("objects", &AssetIndex::objects));
};
}  // namespace vorn

namespace {

const std::string& asset_index_text() {
    static const std::string text = [] {
        std::mt19937_64 rng(42);
        std::string out = "{\"objects\": {";
        for (int i = 0; i < kEntries; ++i) {
            std::string hash;
            for (int j = 0; j < 5; ++j) hash += fmt::format("{:08x}", static_cast<std::uint32_t>(rng()));
            out += fmt::format("{}\"minecraft/sounds/block/entry_{}.ogg\": {{\"hash\": \"{}\", \"size\": {}}}",
                               i ? ", " : "", i, hash, rng() % 2'000'000);
        }
        out += "}}";
        return out;
    }();
    return text;
}

void BM_PlainParse(benchmark::State& state) {
    const auto& text = asset_index_text();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_StrictParse(benchmark::State& state) {
    const auto& text = asset_index_text();
    for (auto _ : state) benchmark::DoNotOptimize(vorn::parse_json_doc(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_StrictTypedRead(benchmark::State& state) {
    const auto& text = asset_index_text();
    for (auto _ : state) {
        auto index = vorn::read_json_text_as<AssetIndex>(text);
        if (!index || index->objects.size() != kEntries) state.SkipWithError("asset index did not read");
        benchmark::DoNotOptimize(index);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_PlainParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StrictParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StrictTypedRead)->Unit(benchmark::kMicrosecond);

// Keeps each run's time so that the ratios can be printed side by side.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration) seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto plain = reporter.seconds["BM_PlainParse"];
    if (plain > 0) {
        for (const char* name : {"BM_StrictParse", "BM_StrictTypedRead"}) {
            if (reporter.seconds.contains(name)) {
                std::printf("%-20s %.2fx the plain parse (%d entries, %zu bytes)\n", name,
                            reporter.seconds[name] / plain, kEntries, asset_index_text().size());
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
