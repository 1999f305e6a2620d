// Every stored file is rewritten by a child process that is killed with SIGKILL
// at a random moment; after each kill the file must hold one of the two
// complete contents the writer alternates between, byte for byte. A writer that
// truncates the target in place, or renames a temporary file before it is
// complete, leaves something else behind sooner or later. The same holds when
// many writers of one file overlap, in one process and in several: writers
// that share a temporary file empty or rename each other's work.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/data_paths.h"
#include "app/settings.h"
#include "content/news.h"
#include "fsutil/file_bytes.h"
#include "fsutil/stored_json.h"
#include "installer/installed_index.h"
#include "microsoft/account_store.h"
#include "mods/mod_index.h"
#include "profiles/profile_store.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

constexpr int kKillsPerFile = 300;
// A kill lands after zero or one whole writes, somewhere within the length of
// the next.
constexpr int kMostWholeWrites = 1;
constexpr int kTimedWrites = 10;
// Overlapping writers: processes, each with threads that all rewrite the file.
constexpr int kOverlapKillsPerFile = 60;
constexpr int kWriterProcesses = 2;
constexpr int kWriterThreads = 3;
// Makes each content large, so that a write takes long enough to be interrupted
// in its middle.
constexpr int kEntries = 300;

struct StoredFileCase {
  const char *name;
  fs::path file; // relative to the case's folder
  // Writes content `variant` (0 or 1) with the launcher's own writer.
  std::function<void(const fs::path &dir, int variant)> write;
};

std::string filler(int variant, int i) {
  return fmt::format("entry-{}-{}-{}", variant, i,
                     std::string(16 + variant * 7, 'x'));
}

std::vector<StoredFileCase> stored_files() {
  return {
      {"settings", "settings.json",
       [](const fs::path &dir, int variant) {
         LauncherSettings s;
         for (int i = 0; i < kEntries; ++i)
           s.read_news.push_back(filler(variant, i));
         s.language = variant == 0 ? "en" : "de";
         (void)save_settings(dir / "settings.json", s);
       }},
      {"accounts", "accounts.json",
       [](const fs::path &dir, int variant) {
         std::vector<McAccount> accounts;
         for (int i = 0; i < kEntries / 3; ++i) {
           accounts.push_back({fmt::format("{:032x}", i), filler(variant, i),
                               std::nullopt, static_cast<std::uint64_t>(i),
                               variant == 1, false});
         }
         (void)save_accounts(dir / "accounts.json", accounts);
       }},
      {"installed", "installed.json",
       [](const fs::path &dir, int variant) {
         InstalledIndex index;
         for (int i = 0; i < kEntries / 10; ++i) {
           InstalledBuild build;
           build.channel = "stable";
           build.version = filler(variant, i);
           build.minecraft_version = "1.21.4";
           build.dir = (dir / "builds" / filler(variant, i)).string();
           build.executable = "bin/client";
           index.channels.emplace(fmt::format("stable-{}", i),
                                  std::move(build));
         }
         (void)write_installed_index(dir / "installed.json", index);
       }},
      {"profile", "profiles/a1b2c3d4-profile.json",
       [](const fs::path &dir, int variant) {
         ProfileStore store;
         store.paths.profiles_dir = dir / "profiles";
         Profile profile;
         profile.id = "a1b2c3d4-profile";
         profile.created_at = 1700000000;
         profile.name = variant == 0 ? "Survival" : "Creative world";
         for (int i = 0; i < kEntries; ++i)
           profile.env.emplace(fmt::format("VAR_{}", i), filler(variant, i));
         (void)save_profile(store, profile);
       }},
      {"mod index", fs::path("mods") / kModIndexFile,
       [](const fs::path &dir, int variant) {
         std::vector<InstalledMod> mods;
         for (int i = 0; i < kEntries / 3; ++i) {
           InstalledMod mod;
           mod.id = fmt::format("mod-{}", i);
           mod.name = filler(variant, i);
           mod.version = variant == 0 ? "1.0.0" : "1.1.0";
           mod.file_name = mod.id + ".vornm";
           mods.push_back(std::move(mod));
         }
         (void)write_mod_index(dir / "mods", mods);
       }},
      {"news cache", "cache/news.json",
       [](const fs::path &dir, int variant) {
         NewsFeed feed;
         for (int i = 0; i < kEntries / 3; ++i) {
           NewsItem item;
           item.id = fmt::format("n{}", i);
           item.title = filler(variant, i);
           item.body_md = std::string(200, variant == 0 ? 'a' : 'b');
           feed.items.push_back(std::move(item));
         }
         feed.fetched_at = 1700000000 + static_cast<std::uint64_t>(variant);
         save_news_copy(dir / "cache" / "news.json", feed);
       }},
      {"data-folder pointer", kDataLocationFile,
       [](const fs::path &dir, int variant) {
         (void)write_data_location(
             dir / kDataLocationFile,
             dir / (variant == 0 ? "data" : "moved data folder"));
       }},
  };
}

std::string read_all(const fs::path &file) {
  auto bytes = read_file_bytes(file);
  return bytes ? *bytes : std::string("<unreadable>");
}

// Starts a forked child whose `threads` threads rewrite the file back and forth,
// each reporting every finished write on `done`.
pid_t start_writer(const StoredFileCase &c, const fs::path &dir, int threads,
                   int done_read, int done) {
  const pid_t child = ::fork();
  if (child != 0)
    return child;
  ::close(done_read);
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&c, &dir, done, t] {
      for (int variant = 1 - t % 2;; variant ^= 1) {
        c.write(dir, variant);
        (void)!::write(done, "w", 1);
      }
    });
  }
  for (auto &writer : writers)
    writer.join();
  ::_exit(0);
}

// Runs `processes` writer children and kills them all `after` the
// `whole_writes`-th write among them has finished.
void kill_while_rewriting(const StoredFileCase &c, const fs::path &dir,
                          int processes, int threads, int whole_writes,
                          std::chrono::microseconds after) {
  int done[2];
  ASSERT_EQ(::pipe(done), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < processes; ++i) {
    const pid_t child = start_writer(c, dir, threads, done[0], done[1]);
    ASSERT_GE(child, 0);
    children.push_back(child);
  }
  ::close(done[1]);
  char mark = 0;
  for (int i = 0; i < whole_writes; ++i)
    ASSERT_EQ(::read(done[0], &mark, 1), 1);
  std::this_thread::sleep_for(after);
  for (pid_t child : children)
    ::kill(child, SIGKILL);
  ::close(done[0]);
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "a writer stopped on its own";
  }
}

// How long one write takes here: writes are flushed to the device, so this
// depends on the disk.
std::chrono::microseconds one_write(const StoredFileCase &c,
                                    const fs::path &dir) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kTimedWrites; ++i)
    c.write(dir, i % 2);
  const auto took = std::chrono::steady_clock::now() - start;
  return std::chrono::duration_cast<std::chrono::microseconds>(took /
                                                               kTimedWrites);
}

// Kills writers of every stored file `kills` times; after each kill the file
// must hold one of the two complete contents.
void expect_whole_after_kills(int kills, int processes, int threads) {
  std::mt19937 random(20261213);

  for (const StoredFileCase &c : stored_files()) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    fs::create_directories(dir.path() / c.file.parent_path());

    // The two complete contents, as the writer itself lays them out.
    std::array<std::string, 2> contents;
    for (int variant : {1, 0}) {
      c.write(dir.path(), variant);
      contents[variant] = read_all(dir / c.file);
    }
    ASSERT_TRUE(contents[0] != contents[1]);
    ASSERT_TRUE(contents[0] != "<unreadable>");

    std::uniform_int_distribution<long> delay(0,
                                              one_write(c, dir.path()).count());
    std::uniform_int_distribution<int> whole_writes(0, kMostWholeWrites);
    c.write(dir.path(), 0);
    std::array<int, 2> seen{};
    for (int kill = 0; kill < kills; ++kill) {
      kill_while_rewriting(c, dir.path(), processes, threads,
                           whole_writes(random),
                           std::chrono::microseconds(delay(random)));
      const std::string now = read_all(dir / c.file);
      if (now == contents[0]) {
        ++seen[0];
      } else if (now == contents[1]) {
        ++seen[1];
      } else {
        ADD_FAILURE() << "after kill " << kill << " the file holds "
                      << now.size() << " bytes of neither content";
        break;
      }
    }
    // Both contents turning up shows that the writers were at work when the
    // kills landed.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);

    // Writes killed half-way leave their temporary files, which the next write
    // of the same file removes.
    c.write(dir.path(), 1);
    EXPECT_TRUE(read_all(dir / c.file) == contents[1]);
    EXPECT_EQ(testing::names_in(dir / c.file.parent_path()),
              std::vector<std::string>{c.file.filename().string()});
  }
}

TEST(CrashSafety, EveryStoredFileIsOldOrNewAfterAKill) {
  expect_whole_after_kills(kKillsPerFile, 1, 1);
}

TEST(CrashSafety, OverlappingWritersLeaveEveryFileWholeAfterAKill) {
  expect_whole_after_kills(kOverlapKillsPerFile, kWriterProcesses,
                           kWriterThreads);
}

} // namespace
} // namespace vorn
