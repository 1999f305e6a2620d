// What a launch's checks cost on an install of real size: a build of 4,000 files in about 1,200
// folders, a Java runtime of 500 files, a resources folder of 9,012 files and a profile with 300
// mods. Runs, in process and in the order a launch runs them, every check from the stored files
// before the profile is read to the comparison with the install's record right before the game
// starts, warm (one unmeasured round first), and prints the CPU and wall milliseconds of each
// round as one JSON line. After the checks, each round ends a game that wrote nothing, as a
// launch's game ends: the Java's files looked for at the top of the build's folder, then the trees
// judged and compared with the record for what the game wrote (`end_cpu_ms`); `told_cpu_ms` is the
// part the page waits for before it hears of the end, the whole of it where the end is told last.
//
// The same source builds against an older tree whose launch ran its checks in another order: it
// then runs them in that order (see `checks_after_the_install`). bench/launch_checks_compare.py
// builds both and runs them alternately.
//
//   launch_checks_bench                                 both, in a folder beside the program
//   launch_checks_bench make <folder> [--group-write]   writes the install into <folder>
//   launch_checks_bench run <folder> [rounds]           measures the checks on it
//   launch_checks_bench flood <folder> [files]          a game's end that left <files> Java files at
//                                                       the build's top, and the next launch (once):
//                                                       until its game would start, and what goes on
//                                                       beside the game where a launcher leaves it so

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/app_state.h"
#include "app/data_paths.h"
#include "fsutil/private_folders.h"
#include "installer/install_record.h"
#include "installer/installed_index.h"
#if __has_include("launch/game_tree.h")
#include "launch/game_tree.h"
#include "launch/process_facts.h"
#define VORN_BENCH_GAME_TREE 1
#endif
#include "installer/java_runtime.h"
#include "launch/game_launch.h"
#include "launch/game_leavings.h"
#include "launch/own_programs.h"
#include "profiles/profile_store.h"

namespace {

namespace fs = std::filesystem;
using namespace vorn;

constexpr int kBuildFiles = 4'000;
constexpr int kOrganisations = 15;
constexpr int kGroupsPerOrganisation = 6;
constexpr int kArtifactsPerGroup = 6;
constexpr int kRuntimeFiles = 500;
constexpr int kRuntimeFolders = 12;
constexpr int kResourceFiles = 9'012;
constexpr int kResourceFolders = 90;
constexpr int kMods = 300;
constexpr int kDefaultRounds = 5;
// Files named like a Java's crash logs that a game leaves in its build's folder, for `flood`.
constexpr int kFloodFiles = 5'000;
constexpr std::string_view kChannel = "stable";
constexpr std::string_view kProgram = "vornclient";
constexpr std::string_view kRuntime = "java-runtime-delta";
constexpr std::string_view kResourcesVersion = "1.21.5";

struct Install {
    DataPaths paths;
    InstalledBuild build;
};

Install install_in(const fs::path& base) {
    Install at{.paths = make_data_paths(base / "app", base / "data", base / "user"), .build = {}};
    const fs::path data = at.paths.data_dir;
    at.build.channel = kChannel;
    at.build.dir = (at.paths.builds_dir / kChannel).string();
    at.build.executable = kProgram;
    at.build.resources_dir = (at.paths.versions_dir / kResourcesVersion / "resources").string();
    at.build.java = (runtimes_dir(data) / kRuntime / "bin" / "java").string();
    return at;
}

// A file of `size` bytes, with the install's modes.
void write_file(const fs::path& file, std::size_t size, mode_t mode) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(size, 'x');
    fs::permissions(file, static_cast<fs::perms>(mode));
}

void make_install(const fs::path& base, bool group_write) {
    const mode_t file_mode = group_write ? 0664 : 0644;
    const mode_t folder_mode = group_write ? 0775 : 0755;
    const Install at = install_in(base);
    const fs::path build = at.build.dir;
    write_file(build / kProgram, 4'096, file_mode | 0111);
    // A maven tree: organisation/group/artifact/version, the files spread over the versions.
    std::vector<fs::path> versions;
    for (int o = 0; o < kOrganisations; ++o) {
        for (int g = 0; g < kGroupsPerOrganisation; ++g) {
            for (int a = 0; a < kArtifactsPerGroup; ++a) {
                versions.push_back(build / "libraries" / fmt::format("org{}", o) / fmt::format("group{}", g) /
                                   fmt::format("artifact{}", a) / "1.0");
            }
        }
    }
    for (int i = 0; i < kBuildFiles; ++i) {
        write_file(versions[i % versions.size()] / fmt::format("part{}.jar", i), 200 + (i * 37) % 1'800, file_mode);
    }
    const fs::path runtime = runtimes_dir(at.paths.data_dir) / kRuntime;
    write_file(*at.build.java, 8'192, file_mode | 0111);
    for (int i = 1; i < kRuntimeFiles; ++i) {
        write_file(runtime / "lib" / fmt::format("module{}", i % (kRuntimeFolders - 2)) / fmt::format("file{}", i),
                   200 + (i * 53) % 1'800, file_mode);
    }
    for (int i = 0; i < kResourceFiles; ++i) {
        const int folder = i % kResourceFolders;
        write_file(fs::path(at.build.resources_dir) / "assets/minecraft" / fmt::format("kind{}", folder / 10) /
                       fmt::format("set{}", folder) / fmt::format("file{}.png", i),
                   200 + (i * 41) % 1'800, file_mode);
    }
    write_file(at.paths.data_dir / "installed.json", 512, 0600);
    write_file(at.paths.app_dir / "settings.json", 256, 0600);
    write_file(at.paths.app_dir / "accounts.json", 256, 0600);

    ProfileStore store;
    store.paths = at.paths;
    const auto profiles = list_profiles(store);
    if (!profiles) throw std::runtime_error(app_error_message(profiles.error()));
    const auto game_dir = profile_game_dir(store, profiles->front());
    for (int i = 0; i < kMods; ++i) {
        write_file(*game_dir / "mods" / fmt::format("mod{:03}-1.0.{}.vornm", i, i), 20'000, file_mode);
    }
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
        if (entry.is_directory() && !entry.is_symlink()) {
            fs::permissions(entry.path(), static_cast<fs::perms>(folder_mode));
        }
    }
    fs::permissions(base, static_cast<fs::perms>(folder_mode));
    const std::vector<InstallTree> trees{{.root = build, .listed = std::nullopt},
                                         {.root = runtime, .listed = std::nullopt}};
    if (auto recorded = record_install_trees(at.paths.data_dir, trees, {}, true); !recorded) {
        throw std::runtime_error(app_error_message(recorded.error()));
    }
}

// `value` as an expression that depends on `Store`, so that a call with it is resolved only for
// the tree the benchmark is built against.
template <typename Store, typename Value>
const Value& as_of(const Value& value) {
    return value;
}

template <typename Store>
Result<void> check_stored_files(const Store& store, std::string_view id) {
    std::vector<StoredLaunchFile> files = launcher_stored_files(store.paths.app_dir);
    if (auto file = stored_profile_file(store, id)) files.insert(files.begin(), *file);
    const std::vector<fs::path> folders{profiles_folder(store)};
    // The launcher that keeps a notice of what it sets aside names the folder the notice lies in.
    const auto& judged = as_of<Store>(files);
    if constexpr (requires { check_stored_launch_files(judged, folders, store.paths.app_dir); }) {
        return check_stored_launch_files(judged, folders, store.paths.app_dir);
    } else {
        return check_stored_launch_files(judged, folders);
    }
}

// The checks from the installed build on, as the launch of the tree built against runs them.
template <typename Store>
Result<void> checks_after_the_install(const Store& store, const Profile& profile, const fs::path& executable,
                                      const InstalledBuild& build) {
    // A launcher that judges the trees' file systems once the build to run is known, before the rest.
    const auto& data_dir = as_of<Store>(store.paths.data_dir);
    if constexpr (requires { check_install_file_systems(data_dir, executable, build); }) {
        if (auto own = check_install_file_systems(data_dir, executable, build); !own) return own;
    }
    if constexpr (requires { check_before_start(store, profile, executable, build); }) {
        return check_before_start(store, profile, executable, build);
    } else {
        // 11b6ef6: judged before the client's assets are written and the hand-off is asked for,
        // then everything again, then the record.
        const fs::path& data = store.paths.data_dir;
        if (auto own = check_launched_programs(data, executable, build); !own) return own;
        if (auto own = check_profile_folders(store, profile); !own) return own;
        if (auto own = check_stored_files(store, profile.id); !own) return own;
        if (auto own = check_launched_programs(data, executable, build); !own) return own;
        return check_install_record(data, executable, build);
    }
}

// Which order the tree built against runs its checks in, for the figures to say.
template <typename Store>
constexpr std::string_view order_of_checks() {
    if constexpr (requires(const Store& store, const Profile& profile, const fs::path& program,
                           const InstalledBuild& build) { check_before_start(store, profile, program, build); }) {
        return "each tree walked once";
    } else {
        return "11b6ef6: judged twice, then the record";
    }
}

// One launch's checks, in the launch's order.
Result<void> launch_checks(const ProfileStore& store, const Install& at) {
    if (auto own = check_stored_files(store, kDefaultProfileId); !own) return own;
    auto profile = load_profile(store, kDefaultProfileId);
    if (!profile) return fail(profile.error());
    if (auto own = check_profile_folders(store, *profile); !own) return own;
    const auto game_dir = profile_game_dir(store, *profile);
    if (const std::error_code made = create_private_directories(*game_dir)) return fail(error_from_io(made));
    return checks_after_the_install(store, *profile, fs::path(at.build.dir) / at.build.executable, at.build);
}

// A game's environment carries a mark, where the launcher gives one: each look reads the
// environment of the processes it has not read yet.
template <typename Seen>
void mark_game(Seen& seen) {
    if constexpr (requires { seen.tree.mark = std::string(); }) seen.tree.mark = "0123456789abcdef0123456789abcdef";
}

// The game's end as the launch of the tree built against settles it; the CPU milliseconds until the
// page is told of it land in `told_ms`.
template <typename Leavings = GameLeavings>
void game_end(const Install& at, const fs::path& game_dir, double& told_ms, double (*clock)(),
              const std::vector<std::string>& secrets = {}) {
    const fs::path executable = fs::path(at.build.dir) / at.build.executable;
    std::vector<fs::path> roots;
    for (const LaunchedTree& tree : launched_trees(at.paths.data_dir, executable, at.build)) roots.push_back(tree.root);
    const auto& data = as_of<Leavings>(at.paths.data_dir);
#ifdef VORN_BENCH_GAME_TREE
    // This process stands for the game's top; its watch looked it over while it ran.
    const FileDescriptor self = open_process(::getpid());
    const auto self_stat = process_stat(self.get());
    GameTree game;
    game.top = {::getpid(), self_stat ? self_stat->start_ticks : 0};
    game.trees = roots;
    GameSeen seen(std::move(game));
    mark_game(seen);
    (void)seen.find(true);
#endif
    const double start = clock();
    // The ended game's process id, which the Java's files are named after.
    const std::int64_t pid = 1;
#ifdef VORN_BENCH_GAME_TREE
    // An end first looks for what is left of the game.
    (void)seen.find(true);
#endif
#ifdef VORN_BENCH_GAME_TREE
    // A launcher that judges each Java file by the process that wrote it, and makes the files of
    // ended processes private at each look, the end's among them.
    const auto& watched = as_of<Leavings>(seen);
    if constexpr (requires { move_game_end_leavings(data, roots, game_dir, secrets, java_files_owned(watched)); }) {
        std::set<std::string> made_private;
        keep_ended_java_files_private(roots.front(), secrets, java_files_owned(watched), made_private);
        const Leavings left = move_game_end_leavings(data, roots, game_dir, secrets, java_files_owned(watched));
        told_ms = clock() - start;
        // The files of nobody's are kept from others once the end is told.
        if constexpr (requires { left.others; }) keep_others_java_files_private(roots.front(), left.others, secrets);
        record_game_writes(data, roots);
        (void)left;
        (void)pid;
    } else
#endif
    if constexpr (requires { move_game_end_leavings(data, roots, game_dir, secrets, std::set<std::int64_t>{pid}); }) {
        const Leavings left = move_game_end_leavings(data, roots, game_dir, secrets, std::set<std::int64_t>{pid});
        told_ms = clock() - start;
        record_game_writes(data, roots);
        (void)left;
    } else if constexpr (requires { move_game_end_leavings(data, roots, game_dir, secrets, pid); }) {
        const Leavings left = move_game_end_leavings(data, roots, game_dir, secrets, pid);
        told_ms = clock() - start;
        record_game_writes(data, roots);
        (void)left;
    } else if constexpr (requires { move_game_end_leavings(data, roots, game_dir, secrets); }) {
        const Leavings left = move_game_end_leavings(data, roots, game_dir, secrets);
        told_ms = clock() - start;
        record_game_writes(data, roots);
        (void)left;
    } else {
        const Leavings left = settle_game_end(data, roots, game_dir);
        told_ms = clock() - start;
        (void)left;
    }
}

double cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double wall_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The next launch of the build after a game's end, its Java files first: the checks' answer. A
// launcher that leaves their rewrite and move to go on beside the game does that after the checks,
// and `beside_ms` is given its wall milliseconds.
template <typename Store = ProfileStore>
Result<void> next_launch(const Install& at, const Store& store, const fs::path& game_dir,
                         const std::vector<std::string>& secrets, double& beside_ms) {
    const auto& data = as_of<Store>(at.paths.data_dir);
    if constexpr (requires { take_java_files_at_launch(data, at.build.dir, game_dir, secrets); }) {
        auto taken = take_java_files_at_launch(data, at.build.dir, game_dir, secrets);
        const auto checked = launch_checks(store, at);
        const double started = wall_ms();
        (void)finish_java_files_at_launch(taken.in_hand, game_dir, secrets);
        beside_ms = wall_ms() - started;
        return checked;
    } else {
        (void)move_jvm_leavings(data, at.build.dir, game_dir, secrets);
        return launch_checks(store, at);
    }
}

// A game that filled its build's folder with `files` files named like a Java's crash logs, after
// numbers none of its processes had (above the largest the kernel hands out), each holding the
// token: its end, and the next launch of the build, which takes them into the crash reports before
// its checks. Prints the CPU and wall milliseconds of each, and the wall milliseconds until the
// page is told of the end, as one JSON line.
int flood(const fs::path& base, int files) {
    const Install at = install_in(base);
    ProfileStore store;
    store.paths = at.paths;
    if (const auto checked = launch_checks(store, at); !checked) {
        std::fprintf(stderr, "the launch was refused: %s\n", app_error_message(checked.error()).c_str());
        return 1;
    }
    const auto profile = load_profile(store, kDefaultProfileId);
    if (!profile) throw std::runtime_error(app_error_message(profile.error()));
    const fs::path game_dir = *profile_game_dir(store, *profile);
    const std::string token = "eyJhbGciOiJSUzI1NiJ9.dG9rZW4tb2YtdGhlLXVzZXI.c2lnbmVkLWJ5LXRoZS1zZXJ2aWNl";
    const std::string text = "#\n# A fatal error has been detected by the Java Runtime Environment:\n#\n"
                             "Command Line: -Xmx2G net.vorn.client.Main --accessToken " + token + "\n";
    constexpr std::int64_t kFirstNumber = 4194305;
    for (int i = 0; i < files; ++i) {
        const fs::path file = fs::path(at.build.dir) / fmt::format("hs_err_pid{}.log", kFirstNumber + i);
        std::ofstream(file, std::ios::binary) << text;
        fs::permissions(file, fs::perms(0644));
    }
    const std::vector<std::string> secrets{token};
    double told_wall = 0;
    const double end_cpu = cpu_ms();
    const double end_wall = wall_ms();
    game_end(at, game_dir, told_wall, wall_ms, secrets);
    const double launch_cpu = cpu_ms();
    const double launch_wall = wall_ms();
    // Until the game would start; a launcher that leaves the files' rewrite and move to go on beside
    // the game does that after, measured apart (`beside_wall_ms`).
    double beside_wall = -1;
    const Result<void> checked = next_launch(at, store, game_dir, secrets, beside_wall);
    const double done_cpu = cpu_ms();
    const double done_wall = wall_ms() - std::max(beside_wall, 0.0);
    if (!checked) {
        std::fprintf(stderr, "the next launch was refused: %s\n", app_error_message(checked.error()).c_str());
        return 1;
    }
    std::printf("{\"files\": %d, \"told_wall_ms\": %.1f, \"end_cpu_ms\": %.1f, \"end_wall_ms\": %.1f, "
                "\"launch_cpu_ms\": %.1f, \"launch_wall_ms\": %.1f, \"beside_wall_ms\": %.1f}\n",
                files, told_wall, launch_cpu - end_cpu, launch_wall - end_wall, done_cpu - launch_cpu,
                done_wall - launch_wall, beside_wall);
    return 0;
}

int run(const fs::path& base, int rounds) {
    const Install at = install_in(base);
    ProfileStore store;
    store.paths = at.paths;
    std::vector<double> cpu;
    std::vector<double> wall;
    std::vector<double> end_cpu;
    std::vector<double> end_wall;
    std::vector<double> told_cpu;
    std::vector<double> record_cpu;
    double first_cpu = 0;
    for (int round = 0; round <= rounds; ++round) {
        const double cpu_before = cpu_ms();
        const auto wall_before = std::chrono::steady_clock::now();
        const auto checked = launch_checks(store, at);
        const double cpu_after = cpu_ms();
        const auto wall_after = std::chrono::steady_clock::now();
        if (!checked) {
            std::fprintf(stderr, "the launch was refused: %s\n", app_error_message(checked.error()).c_str());
            return 1;
        }
        const auto profile = load_profile(store, kDefaultProfileId);
        if (!profile) throw std::runtime_error(app_error_message(profile.error()));
        double told = 0;
        game_end(at, *profile_game_dir(store, *profile), told, cpu_ms);
        const double end_after = cpu_ms();
        const auto end_wall_after = std::chrono::steady_clock::now();
        // What one read and parse of the record costs, which the checks make once.
        const double record_before = cpu_ms();
        (void)recorded_tree_keys(at.paths.data_dir);
        const double record_after = cpu_ms();
        if (round == 0) {
            // warms the caches and the code, as a launcher that has run
            first_cpu = cpu_after - cpu_before;
            continue;
        }
        cpu.push_back(cpu_after - cpu_before);
        wall.push_back(std::chrono::duration<double, std::milli>(wall_after - wall_before).count());
        end_cpu.push_back(end_after - cpu_after);
        end_wall.push_back(std::chrono::duration<double, std::milli>(end_wall_after - wall_after).count());
        told_cpu.push_back(told);
        record_cpu.push_back(record_after - record_before);
    }
    const auto list = [](const std::vector<double>& values) {
        return fmt::format("[{:.2f}]", fmt::join(values, ", "));
    };
    std::printf("{\"order\": \"%s\", \"cpu_ms\": %s, \"wall_ms\": %s, \"first_cpu_ms\": %.2f, "
                "\"end_cpu_ms\": %s, \"end_wall_ms\": %s, \"told_cpu_ms\": %s, \"record_cpu_ms\": %s}\n",
                std::string(order_of_checks<ProfileStore>()).c_str(), list(cpu).c_str(), list(wall).c_str(), first_cpu,
                list(end_cpu).c_str(), list(end_wall).c_str(), list(told_cpu).c_str(), list(record_cpu).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    try {
        if (args.size() >= 2 && args[0] == "make") {
            make_install(fs::absolute(args[1]), args.size() > 2 && args[2] == "--group-write");
            return 0;
        }
        if (args.size() >= 2 && args[0] == "flood") {
            const int files = args.size() > 2 ? std::atoi(std::string(args[2]).c_str()) : kFloodFiles;
            return flood(fs::absolute(args[1]), std::max(files, 1));
        }
        if (args.size() >= 2 && args[0] == "run") {
            const int rounds = args.size() > 2 ? std::atoi(std::string(args[2]).c_str()) : kDefaultRounds;
            return run(fs::absolute(args[1]), std::max(rounds, 1));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (!args.empty()) {
        std::fprintf(stderr, "usage: launch_checks_bench [make <folder> [--group-write] | run <folder> [rounds] | "
                             "flood <folder> [files]]\n");
        return 2;
    }
    // Beside the program, not in /tmp, where a launcher refuses its data folder.
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path() / "launch-checks-data";
    std::error_code ec;
    fs::remove_all(folder, ec);
    int status = 1;
    try {
        make_install(folder, false);
        status = run(folder, kDefaultRounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    fs::remove_all(folder, ec);
    return status;
}
