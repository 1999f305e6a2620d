#include "launch/game_leavings.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "app/app_error.h"
#include "fsutil/folder_sharing.h"
#include "fsutil/paths.h"
#include "fsutil/set_aside.h"
#include "installer/install_record.h"
#include "launch/crash_report.h"
#include "launch/redacted_file.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCrashLogPrefix = "hs_err_pid";
// Prefix and ending of each name with the process id between them.
constexpr std::pair<std::string_view, std::string_view> kPidNames[] = {
    {kCrashLogPrefix, ".log"},
    {"replay_pid", ".log"},
    {"java_pid", ".hprof"},
    {"core.", ""},
};
constexpr std::string_view kCoreFile = "core";
// The Java's text files, which hold its whole command line (the game's token among it); the dumps
// are binary and are kept as they are.
constexpr std::string_view kTextEnding = ".log";

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_jvm_leaving(std::string_view name) {
    if (name == kCoreFile) return true;
    return std::ranges::any_of(kPidNames, [name](const auto& pattern) {
        const auto& [prefix, ending] = pattern;
        return name.size() > prefix.size() + ending.size() && name.starts_with(prefix) && name.ends_with(ending) &&
               all_digits(name.substr(prefix.size(), name.size() - prefix.size() - ending.size()));
    });
}

GameLeavings move_jvm_leavings(const fs::path& data_dir, const fs::path& build_dir, const fs::path& game_dir,
                               const std::vector<std::string>& secrets) {
    GameLeavings done;
    // Nearly always there is none: the names alone spare reading the whole record for them.
    std::error_code listed;
    const bool any = std::ranges::any_of(fs::directory_iterator(build_dir, listed), [](const fs::directory_entry& top) {
        return is_jvm_leaving(top.path().filename().native());
    });
    if (!any) return done;
    const fs::path folder = game_dir / kCrashReportsFolder;
    // Judged once, when the first file is to go, and held open for all that follow.
    std::optional<Result<PrivateFolder>> reports;
    for (const fs::path& file : unrecorded_top_files(data_dir, build_dir)) {
        if (!is_jvm_leaving(file.filename().native())) continue;
        if (!reports) {
            auto game = PrivateFolder::open(game_dir);
            reports = game ? game->folder(kCrashReportsFolder) : Result<PrivateFolder>(fail(game.error()));
        }
        // The helper makes each file the user's alone to read before it lands, by rename or by copy:
        // it may hold the token, and so may a heap or core dump.
        auto moved = *reports ? (*reports)->set_aside(file, free_name_keeping_ending(file.filename()))
                              : Result<fs::path>(fail(reports->error()));
        if (!moved) {
            done.lines.push_back(fmt::format("The game's Java left {}, which could not be moved to {}: {}",
                                             path_display_text(file), path_display_text(folder),
                                             app_error_message(moved.error())));
            continue;
        }
        std::string line = fmt::format("The game's Java left {} in {}; it is moved to {}",
                                       path_display_text(file.filename()), path_display_text(build_dir),
                                       path_display_text(*moved));
        if (file.filename().native().ends_with(kTextEnding)) {
            if (auto redacted = redact_file_privately(*moved, secrets); !redacted) {
                line += fmt::format(", yours alone to read, but the tokens in it could not be taken out: {}",
                                    app_error_message(redacted.error()));
            }
        }
        done.lines.push_back(std::move(line));
        if (file.filename().native().starts_with(kCrashLogPrefix)) done.crash_log = *moved;
    }
    return done;
}

GameLeavings move_game_end_leavings(const fs::path& data_dir, const std::vector<fs::path>& roots,
                                    const fs::path& game_dir, const std::vector<std::string>& secrets) {
    // Only the build's own folder and the way to it need be the user's alone for a file at its top
    // to be moved; the whole tree is judged once, when what the game wrote is recorded.
    if (roots.empty() || find_shared_folder(roots.front())) return {};
    return move_jvm_leavings(data_dir, roots.front(), game_dir, secrets);
}

void record_game_writes(const fs::path& data_dir, const std::vector<fs::path>& roots,
                        std::optional<std::int64_t> changed_before_ns) {
    if (auto taken = take_game_entries(data_dir, roots, changed_before_ns); !taken) {
        std::fprintf(stderr, "[launch] could not record what the game wrote in its folders: %s\n",
                     app_error_message(taken.error()).c_str());
    }
}

GameLeavings settle_game_end(const fs::path& data_dir, const std::vector<fs::path>& roots, const fs::path& game_dir,
                             const std::vector<std::string>& secrets, std::optional<std::int64_t> changed_before_ns) {
    GameLeavings done = move_game_end_leavings(data_dir, roots, game_dir, secrets);
    record_game_writes(data_dir, roots, changed_before_ns);
    return done;
}

}  // namespace vorn
