#include "launch/game_leavings.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "app/app_error.h"
#include "fsutil/paths.h"
#include "fsutil/private_folders.h"
#include "fsutil/private_move.h"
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
    const fs::path folder = game_dir / kCrashReportsFolder;
    bool folder_made = false;
    for (const fs::path& file : unrecorded_top_files(data_dir, build_dir)) {
        if (!is_jvm_leaving(file.filename().native())) continue;
        if (!folder_made) {
            if (const std::error_code failed = create_private_directory(folder)) {
                done.lines.push_back(fmt::format("The game's Java left {}, which could not be moved to {}: {}",
                                                 path_display_text(file), path_display_text(folder), failed.message()));
                continue;
            }
            folder_made = true;
        }
        // The user's alone to read before it lands anywhere, by rename or by copy: it may hold the
        // token, and so may a heap or core dump.
        if (const std::error_code failed = keep_file_to_user(file)) {
            done.lines.push_back(fmt::format("The game's Java left {}, which could not be made yours alone to read: {}",
                                             path_display_text(file), failed.message()));
            continue;
        }
        auto moved = move_to_free_name(file, folder);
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

GameLeavings settle_game_end(const fs::path& data_dir, const std::vector<fs::path>& roots, const fs::path& game_dir,
                             const std::vector<std::string>& secrets) {
    GameLeavings done;
    if (roots.empty()) return done;
    if (!tree_open_to_others(roots.front())) done = move_jvm_leavings(data_dir, roots.front(), game_dir, secrets);
    if (auto taken = take_game_entries(data_dir, roots); !taken) {
        std::fprintf(stderr, "[launch] could not record what the game wrote in its folders: %s\n",
                     app_error_message(taken.error()).c_str());
    }
    return done;
}

}  // namespace vorn
