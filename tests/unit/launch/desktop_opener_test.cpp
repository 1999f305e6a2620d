#include "launch/desktop_opener.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fsutil/file_descriptor.h"
#include "fsutil/shell_words.h"
#include "launch/game_tree.h"
#include "launch/process_facts.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_file;
using testing::write_file;

struct StatId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const StatId&) const = default;
};

StatId id_of(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino};
}

// The opener is the user's alone, in a folder that is too, and is written only when it differs
// from what the launcher writes, mode included.
TEST(DesktopOpener, LiesInAPrivateFolderAndIsWrittenOnlyWhenItDiffers) {
    testing::TempDir app;
    const auto placed = place_desktop_opener(app.path());
    ASSERT_TRUE(placed) << app_error_message(placed.error());
    const fs::path folder = app / kDesktopOpenerFolder;
    const fs::path opener = folder / "xdg-open";
    EXPECT_EQ(*placed, folder);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(opener), 0700u);
    EXPECT_EQ(read_file(opener), desktop_opener_script(folder));

    const StatId first = id_of(opener);
    ASSERT_TRUE(place_desktop_opener(app.path()));
    EXPECT_EQ(id_of(opener), first) << "an opener in place was written again";

    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"its text changed", [&] { write_file(opener, "#!/bin/sh\nexec /usr/bin/xdg-open \"$@\"\n"); }},
        {"no longer a program", [&] { fs::permissions(opener, fs::perms(0600)); }},
        {"readable by others", [&] { fs::permissions(opener, fs::perms(0755)); }},
        {"gone", [&] { fs::remove(opener); }},
    };
    for (const auto& [label, change] : changes) {
        SCOPED_TRACE(label);
        change();
        ASSERT_TRUE(place_desktop_opener(app.path()));
        EXPECT_EQ(mode_of(opener), 0700u);
        EXPECT_EQ(read_file(opener), desktop_opener_script(folder));
    }
    // A folder others may write is no place for a program on the game's PATH.
    fs::permissions(folder, fs::perms(0777));
    EXPECT_FALSE(place_desktop_opener(app.path()));
}

TEST(DesktopOpener, TheGamesPathNamesItFirstThenWhatItHad) {
    const fs::path folder = "/home/you/.local/share/app/desktop-opener";
    EXPECT_EQ(path_through_opener(folder, "/opt/bin:/usr/bin"), folder.native() + ":/opt/bin:/usr/bin");
    EXPECT_EQ(path_through_opener(folder, std::nullopt), folder.native() + ":/usr/local/bin:/usr/bin:/bin");
    EXPECT_EQ(path_through_opener(folder, ""), folder.native() + ":/usr/local/bin:/usr/bin:/bin")
        << "an empty PATH became the working folder";
}

// What the desktop's opener saw when the game ran `xdg-open`, and how the call ended.
struct Opened {
    int status = -1;
    std::string mark;
    std::string path;
    bool own_session = false;
    std::string arguments;
    std::string error;
};

// Runs the launcher's opener as a game does, by name on `path`, with `mark` in its environment
// (none: unset), from a shell in a session other than the opener's.
Opened open_as_a_game(const fs::path& work, const std::string& path, const std::optional<std::string>& mark) {
    const fs::path seen = work / "seen";
    const fs::path error = work / "error";
    fs::remove(seen);
    std::string command = "env -i PATH=" + shell_quoted(path);
    if (mark) command += " " + shell_quoted(std::string(kGameMarkVariable) + "=" + *mark);
    command += " SEEN=" + shell_quoted(seen.native()) + " /usr/bin/setsid -w /bin/sh -c 'xdg-open \"a link\" b; exit $?' 2> " +
               shell_quoted(error.native());
    const int raw = std::system(command.c_str());
    Opened opened;
    opened.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::istringstream lines(fs::exists(seen) ? read_file(seen) : std::string());
    std::string session;
    std::getline(lines, opened.mark);
    std::getline(lines, opened.path);
    std::getline(lines, session);
    std::getline(lines, opened.arguments);
    opened.own_session = session == "leads";
    opened.error = read_file(error);
    return opened;
}

// The launcher's opener hands what the game opens to the desktop's real opener, found on the rest of
// the PATH, with the game's mark replaced by the hand-off and in a session of its own; the caller
// waits for the real opener and gets its status. Without a mark of a game it is the real opener.
TEST(DesktopOpener, HandsWhatTheGameOpensToTheRealOpenerAsTheUsers) {
    testing::TempDir app;
    const auto placed = place_desktop_opener(app.path());
    ASSERT_TRUE(placed);
    const fs::path desk = app / "desk";
    // The desktop's opener: notes what it was given, takes its time, and ends with a status of its own.
    write_file(desk / "xdg-open",
               "#!/bin/sh\n"
               "if [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ]; then session=leads; else session=joined; fi\n"
               "printf '%s\\n' \"${VORN_GAME_MARK-unset}\" \"$PATH\" \"$session\" \"$*\" > \"$SEEN\"\n"
               "sleep 0.2\n"
               "exit 3\n");
    fs::permissions(desk / "xdg-open", fs::perms(0700));
    fs::create_directories(app / "empty");
    fs::create_directory_symlink(*placed, app / "opener-link");
    const std::string mark = new_game_mark();
    const std::string rest = desk.native() + ":/usr/bin:/bin";
    const std::string first = placed->native() + ":" + rest;

    struct Case {
        const char* label;
        std::string path;
        std::optional<std::string> mark;
        std::string seen_mark;
        bool handed;
    };
    const Case cases[] = {
        {"the game's mark", first, mark, handed_to_desktop(mark), true},
        {"no mark", first, std::nullopt, "unset", false},
        {"an empty mark", first, "", "", false},
        {"handed over already", first, handed_to_desktop(mark), handed_to_desktop(mark), false},
        {"the opener's folder named again, and through a link",
         placed->native() + ":" + (app / "opener-link").native() + ":" + desk.native() + ":" + placed->native() +
             ":/usr/bin:/bin",
         mark, handed_to_desktop(mark), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Opened opened = open_as_a_game(app.path(), c.path, c.mark);
        EXPECT_EQ(opened.status, 3) << opened.error;
        EXPECT_EQ(opened.mark, c.seen_mark);
        EXPECT_EQ(opened.path, rest);
        EXPECT_EQ(opened.own_session, c.handed);
        EXPECT_EQ(opened.arguments, "a link b");
    }

    // No desktop opener beyond it: it fails as a missing one does.
    const Opened missing = open_as_a_game(app.path(), placed->native() + ":" + (app / "empty").native(), mark);
    EXPECT_EQ(missing.status, 127);
    EXPECT_NE(missing.error.find("xdg-open: not found"), std::string::npos) << missing.error;
}

// A program started by `bash -c command` in a process group of its own, ended with the test
// together with what it started.
struct Started {
    pid_t pid = -1;
    explicit Started(const std::string& command) {
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            const int none = ::open("/dev/null", O_RDWR);
            ::dup2(none, STDIN_FILENO);
            ::dup2(none, STDOUT_FILENO);
            ::execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setpgid(pid, pid);
    }
    ~Started() {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    std::string cmdline() const {
        const FileDescriptor process = open_process(pid);
        return process.get() < 0 ? std::string() : read_process_file(process.get(), "cmdline").value_or("");
    }
    bool holds_open(const fs::path& file) const {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            if (fs::read_symlink(entry.path(), ec) == file) return true;
        }
        return false;
    }
    bool runs_opener() const {
        const FileDescriptor process = open_process(pid);
        return process.get() >= 0 && runs_desktop_opener(process.get());
    }
};

// A command line as the system shows it: the arguments, each ended by a NUL byte.
std::string command_line(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) line += argument + '\0';
    return line;
}

// Polls `done` for a few seconds.
bool within_seconds(const std::function<bool()>& done) {
    for (int tries = 0; tries < 500; ++tries) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A process is the launcher's opener when the shell runs the opener's text, by whichever path it
// was called; a program that only names itself so on its command line is not, whatever it holds.
TEST(DesktopOpener, AProcessRunsItOnlyWhenTheShellReadsIt) {
    testing::TempDir home;
    const fs::path real_app = home / "real-data";
    fs::create_directories(real_app);
    fs::create_directory_symlink(real_app, home / "data");
    // The application folder named through a link, as a home under /var/home is.
    const fs::path app = home / "data";
    ASSERT_TRUE(place_desktop_opener(app));
    const fs::path opener = app / kDesktopOpenerFolder / "xdg-open";
    const fs::path real_opener = real_app / kDesktopOpenerFolder / "xdg-open";
    // The opener's own text hands over at once; here the shell stays on it long enough to be looked at.
    write_file(opener, "#!/bin/sh\nsleep 30\nexit 0\n");
    const fs::path copy = home / "elsewhere" / kDesktopOpenerFolder / "xdg-open";
    write_file(copy, read_file(opener));
    fs::permissions(copy, fs::perms(0700));
    const fs::path lookalike = home / "server";
    fs::copy_file(VORN_FAKE_GAME, lookalike);
    const std::string op = shell_quoted(opener.native());

    struct Case {
        const char* label;
        std::string command;
        std::vector<std::string> shown;
        bool runs;
        // Whether it holds the opener open without running it.
        bool holds = false;
    };
    const Case cases[] = {
        {"the system's start by its full path", "exec " + op + " x", {"/bin/sh", opener.native(), "x"}, true},
        // dash starts a program by the path as written; bash's exec would make it a full one.
        {"by a relative path",
         "cd " + shell_quoted(app.native()) + " && exec /bin/sh -c 'exec ./desktop-opener/xdg-open x'",
         {"/bin/sh", "./desktop-opener/xdg-open", "x"}, true},
        {"by its real path", "exec " + shell_quoted(real_opener.native()) + " x",
         {"/bin/sh", real_opener.native(), "x"}, true},
        {"the shell by its short name", "exec sh " + op + " x", {"sh", opener.native(), "x"}, true},
        {"another program named as the shell on it",
         "FAKE_GAME_STEPS=sleep exec -a /bin/sh " + shell_quoted(lookalike.native()) + " " + op,
         {"/bin/sh", opener.native()}, false},
        {"another program named so that holds it open", "exec -a /bin/sh tail " + op + " -f",
         {"/bin/sh", opener.native(), "-f"}, false, true},
        {"the shell on a copy of it", "exec " + shell_quoted(copy.native()) + " x", {"/bin/sh", copy.native(), "x"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Started started(c.command);
        ASSERT_TRUE(within_seconds([&] { return started.cmdline() == command_line(c.shown); })) << started.cmdline();
        if (c.holds) {
            EXPECT_TRUE(within_seconds([&] { return started.holds_open(real_opener); }));
        }
        if (c.runs) {
            EXPECT_TRUE(within_seconds([&] { return started.runs_opener(); }));
        } else {
            EXPECT_FALSE(started.runs_opener());
        }
    }
}

// What the game calls the opener with, and what reached it.
struct Called {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `program` with `arguments` and `env` as a game's Java does: pipes for its standard streams,
// read to their end, then waited for. In a process group of its own when `own_group`.
Called call_through_pipes(const fs::path& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& env, bool own_group) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (own_group) ::setpgid(0, 0);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(126);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    const auto read_all = [](int fd) {
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
            else if (errno != EINTR) break;
        }
        ::close(fd);
        return text;
    };
    Called called;
    called.out = read_all(out[0]);
    called.err = read_all(err[0]);
    ::close(in[1]);
    int raw = 0;
    ::waitpid(child, &raw, 0);
    called.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return called;
}

// What the opener hands over starts with nothing of the caller's: input from /dev/null, output and
// errors not the caller's pipes, nor kept by the `setsid` that waits for it. The caller still gets
// the opener's own words and the desktop opener's status.
TEST(DesktopOpener, WhatItHandsOverKeepsNoneOfTheCallersStreams) {
    testing::TempDir app;
    const auto placed = place_desktop_opener(app.path());
    ASSERT_TRUE(placed);
    const fs::path desk = app / "desk";
    const fs::path seen = app / "seen";
    // The desktop's opener: notes where its streams and its parent's lead, writes to both of its
    // own, and ends with a status of its own.
    write_file(desk / "xdg-open",
               "#!/bin/sh\n"
               "printf '%s\\n' \"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/1)\" "
               "\"$(readlink /proc/$$/fd/2)\" "
               "> \"$SEEN\"\n"
               "printf '%s\\n' \"$(readlink /proc/$PPID/fd/0)\" \"$(readlink /proc/$PPID/fd/1)\" "
               "\"$(readlink /proc/$PPID/fd/2)\" > \"$SEEN.parent\"\n"
               "echo \"the desktop's output\"\n"
               "echo \"the desktop's warning\" >&2\n"
               "exit 3\n");
    fs::permissions(desk / "xdg-open", fs::perms(0700));
    const std::string mark = new_game_mark();
    const fs::path opener = *placed / "xdg-open";
    const std::vector<std::string> env = {"PATH=" + placed->native() + ":" + desk.native() + ":/usr/bin:/bin",
                                          "SEEN=" + seen.native()};
    const auto lines_of = [](const fs::path& file) {
        std::vector<std::string> lines;
        std::istringstream text(fs::exists(file) ? read_file(file) : std::string());
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    };

    struct Case {
        const char* label;
        std::optional<std::string> mark;
        bool own_group;
        // Whether the desktop's opener is the child of a `setsid` that waits for it.
        bool waited_by_setsid;
    };
    const Case cases[] = {
        {"the game's, in the game's process group", mark, false, false},
        {"the game's, leading a process group: setsid waits in a process of its own", mark, true, true},
        {"handed over already", handed_to_desktop(mark), false, false},
        {"no mark", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(seen);
        std::vector<std::string> with_mark = env;
        if (c.mark) with_mark.push_back(std::string(kGameMarkVariable) + "=" + *c.mark);
        const Called called = call_through_pipes(opener, {"a link"}, with_mark, c.own_group);
        EXPECT_EQ(called.status, 3) << called.err;
        EXPECT_EQ(called.out, "");
        EXPECT_EQ(called.err, "");
        const std::vector<std::string> streams = lines_of(seen);
        ASSERT_EQ(streams.size(), 3u);
        EXPECT_EQ(streams[0], "/dev/null");
        for (const std::string& stream : streams) EXPECT_FALSE(stream.starts_with("pipe:")) << stream;
        if (c.waited_by_setsid) {
            for (const std::string& stream : lines_of(fs::path(seen.native() + ".parent"))) {
                EXPECT_FALSE(stream.starts_with("pipe:")) << "the waiting setsid keeps " << stream;
            }
        }
    }

    // No desktop opener beyond it: its own words reach the caller.
    const Called missing = call_through_pipes(opener, {"a link"},
                                              {"PATH=" + placed->native(), std::string(kGameMarkVariable) + "=" + mark},
                                              false);
    EXPECT_EQ(missing.status, 127);
    EXPECT_NE(missing.err.find("xdg-open: not found"), std::string::npos) << missing.err;
}

// A listening socket at `path` that keeps what reaches it, as the journal's stream socket does.
class SocketListener {
public:
    explicit SocketListener(fs::path path) : path_(std::move(path)) {
        fs::create_directories(path_.parent_path());
        socket_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_un address = address_of(path_);
        if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket_.get(), 8) != 0) {
            return;
        }
        reader_ = std::thread([this] {
            for (int client; (client = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                char buffer[4096];
                for (ssize_t got; (got = ::read(client, buffer, sizeof buffer)) > 0;) {
                    std::scoped_lock hold(lock_);
                    received_.append(buffer, static_cast<std::size_t>(got));
                }
                ::close(client);
                std::scoped_lock hold(lock_);
                if (stopping_) break;
            }
        });
    }
    ~SocketListener() {
        if (!reader_.joinable()) return;
        {
            std::scoped_lock hold(lock_);
            stopping_ = true;
        }
        // A last caller of its own wakes the reader.
        const FileDescriptor waker(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_un address = address_of(path_);
        ::connect(waker.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::shutdown(waker.get(), SHUT_RDWR);
        reader_.join();
    }
    SocketListener(const SocketListener&) = delete;
    SocketListener& operator=(const SocketListener&) = delete;

    std::string received() {
        std::scoped_lock hold(lock_);
        return received_;
    }

private:
    static sockaddr_un address_of(const fs::path& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        return address;
    }

    fs::path path_;
    FileDescriptor socket_;
    std::mutex lock_;
    bool stopping_ = false;
    std::string received_;
    std::thread reader_;
};

// Where a systemd user session runs, what the opener hands over writes into the user's journal, as
// what the desktop starts does; without the user's service manager, nowhere. Run in a mount
// namespace of its own, whose /run holds the journal's socket of the test.
TEST(DesktopOpener, WhatItHandsOverWritesToTheUsersJournalWhereOneIsKept) {
    if (::system("command -v systemd-cat >/dev/null && unshare --mount --propagation private true 2>/dev/null") != 0) {
        GTEST_SKIP() << "no systemd-cat, or no mount namespace of its own here";
    }
    testing::TempDir app;
    const auto placed = place_desktop_opener(app.path());
    ASSERT_TRUE(placed);
    const fs::path desk = app / "desk";
    const fs::path seen = app / "seen";
    write_file(desk / "xdg-open",
               "#!/bin/sh\n"
               "printf '%s\\n' \"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/1)\" "
               "\"$(readlink /proc/$$/fd/2)\" "
               "> \"$SEEN\"\n"
               "echo \"the desktop's output\"\n"
               "echo \"the desktop's warning\" >&2\n"
               "exit 3\n");
    fs::permissions(desk / "xdg-open", fs::perms(0700));
    // The journal's socket folder is laid over /run/systemd/journal in the namespace.
    SocketListener journal(app / "journal/stdout");
    const fs::path runtime = app / "runtime";
    SocketListener manager(runtime / "systemd/private");
    const fs::path namespaced = app / "namespaced";
    write_file(namespaced, "#!/bin/sh\n"
                           "mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/journal &&\n"
                           "    mount --bind \"$JOURNAL\" /run/systemd/journal || exit 125\n"
                           "exec \"$@\"\n");
    fs::permissions(namespaced, fs::perms(0700));
    const std::string mark = new_game_mark();

    struct Case {
        const char* label;
        fs::path runtime;
        bool journal;
    };
    const Case cases[] = {
        {"the user's service manager runs", runtime, true},
        {"no user's service manager", app / "empty-runtime", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(seen);
        const std::string before = journal.received();
        const Called called = call_through_pipes(
            "/usr/bin/unshare",
            {"--mount", "--propagation", "private", namespaced.native(), (*placed / "xdg-open").native(), "a link"},
            {"PATH=" + placed->native() + ":" + desk.native() + ":/usr/bin:/bin", "SEEN=" + seen.native(),
             "JOURNAL=" + (app / "journal").native(), "XDG_RUNTIME_DIR=" + c.runtime.native(),
             std::string(kGameMarkVariable) + "=" + mark},
            false);
        EXPECT_EQ(called.status, 3) << called.err;
        EXPECT_EQ(called.out, "");
        const std::string text = read_file(seen);
        if (c.journal) {
            EXPECT_EQ(text.substr(0, text.find('\n')), "/dev/null");
            EXPECT_NE(text.find("socket:"), std::string::npos) << text;
            ASSERT_TRUE(within_seconds([&] {
                const std::string received = journal.received().substr(before.size());
                return received.find("the desktop's warning") != std::string::npos &&
                       received.find("the desktop's output") != std::string::npos;
            })) << journal.received();
            EXPECT_TRUE(journal.received().substr(before.size()).starts_with("xdg-open\n"))
                << "not told by the opener's name";
        } else {
            EXPECT_EQ(text, "/dev/null\n/dev/null\n/dev/null\n");
            EXPECT_EQ(journal.received(), before);
        }
    }
}

}  // namespace
}  // namespace vorn
