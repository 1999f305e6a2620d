// What the record of an install costs a launch: a build of 4,000 files in 40 folders, recorded as
// an install leaves it, then compared with the disk as a launch does before every start, and
// recorded anew as an install does at its end. Prints the milliseconds of each at the end.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "installer/install_record.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 40;
constexpr int kFilesPerFolder = 100;

// A data folder with one build in it, made once for every run.
struct Install {
    fs::path data;
    vorn::InstalledBuild build;
    std::vector<std::string> listed;

    Install() {
        std::string pattern = (fs::temp_directory_path() / "vorn-record-bench-XXXXXX").string();
        data = ::mkdtemp(pattern.data());
        const fs::path dir = data / "builds/stable/1.0.0";
        for (int folder = 0; folder < kFolders; ++folder) {
            for (int file = 0; file < kFilesPerFolder; ++file) {
                const std::string rel = fmt::format("lib/part{}/file{}.bin", folder, file);
                fs::create_directories((dir / rel).parent_path());
                std::ofstream(dir / rel) << rel;
                listed.push_back(rel);
            }
        }
        std::ofstream(dir / "vorn") << "program";
        listed.emplace_back("vorn");
        build.dir = dir.string();
        build.executable = "vorn";
    }
    ~Install() {
        std::error_code ec;
        fs::remove_all(data, ec);
    }

    bool record() const {
        return vorn::record_install_trees(data, {vorn::InstallTree{.root = build.dir, .listed = listed}}, {}, true)
            .has_value();
    }
};

Install& install() {
    static Install made;
    return made;
}

void BM_LaunchComparesTheRecord(benchmark::State& state) {
    Install& at = install();
    if (!at.record()) state.SkipWithError("the record was not written");
    for (auto _ : state) {
        const auto checked = vorn::check_install_record(at.data, fs::path(at.build.dir) / "vorn", at.build);
        if (!checked) state.SkipWithError("the launch refused the install as it was recorded");
    }
}
BENCHMARK(BM_LaunchComparesTheRecord)->Unit(benchmark::kMillisecond);

void BM_InstallRecordsTheBuild(benchmark::State& state) {
    Install& at = install();
    for (auto _ : state) {
        if (!at.record()) state.SkipWithError("the record was not written");
    }
}
BENCHMARK(BM_InstallRecordsTheBuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
