// A stand-in for the game client in launch tests. It follows the steps in FAKE_GAME_STEPS, one
// per ";"-separated item, each "name" or "name=argument":
//   dump=FILE         writes {"argv", "env", "cwd"} as JSON to FILE
//   lines=N           prints "line 0" ... "line N-1" to standard output
//   out=TEXT, err=TEXT  prints TEXT and a line feed to that stream ("\r" and "\n" escapes work)
//   hex=HEX           writes raw bytes to standard output
//   token             prints "token: T and T" with the value after --accessToken
//   env=NAME          prints "NAME=value" with the value of that environment variable
//   pad=N             prints N "x" with no line feed
//   report=NAME@AGE   writes crash-reports/NAME in the --gameDir folder, dated AGE seconds from now
//                     (negative: in the past)
//   grandchild        starts a child that keeps standard output and error open for 30 seconds
//   leavegroup=FILE   starts two children that sleep for 30 seconds: one stays in the game's
//                     process group, the other leads a group the game then moves into; writes
//                     "<staying child> <leading child>" to FILE once the game has moved
//   log=TEXT          appends TEXT and a line feed to logs/latest.log in the --gameDir folder, the
//                     client's own log
//   keep=PATH         writes PATH in the working folder (its folders made), as a client that keeps
//                     files beside itself does
//   jvmcrash          writes hs_err_pid<pid>.log into the working folder, over a fifth of a second,
//                     and aborts, as a Java that crashes does (exit code 134), leaving no core
//                     file; the log holds the whole command line twice, as a Java's does
//                     ("Command Line:", "java_command:")
//   jvmbegin          writes the first part of that log (up to "Command Line:"), as a Java still
//                     writing it has; a later jvmcrash writes the rest
//   java=STEPS        runs the singleplayer Java as its child, as the client does: this program
//                     again, in the same folder with the same arguments, following STEPS ("," for
//                     ";"), and waits for it; a Java that crashes there leaves its log named after
//                     its own process id
//   server=STEPS      runs the singleplayer server as its own child Java, as a client does that plays
//                     on beside it: this program again, following STEPS ("+" for ";"), not waited for
//                     (its end is reaped while the client waits or sleeps)
//   route=WAY         how the server= steps after it start the server:
//                       direct    as its own child (without a route= step too)
//                       sh        through `/bin/sh -c '...; true'`: the shell stays the server's parent,
//                                 as Runtime.exec and mod tools start one
//                       timeout   through `timeout 3600 ...`, which forks, waits and leads a group of
//                                 its own
//                       setsid-f  through `setsid -f ...`: a fork that ends at once, the server in a
//                                 session of its own with no parent of the game's
//                       setsid    the server leaves the game's session itself while the client lives
//                       as=PATH   the server runs the program PATH (a copy of this program outside the
//                                 game's folders, under another name) instead of this one
//                       late=N    through `/bin/sh -c 'sleep N; ...'`: a helper that does something
//                                 before it starts the server
//                       nohup=N   through `/bin/sh -c 'sleep N; nohup ... &'`: the same, the server
//                                 then left to whoever adopts orphans
//                       loop=N    through `/bin/sh -c 'until ...; do sleep N; done'`: a restart loop
//                                 that starts the server again N seconds after it failed
//                       emptymark through `env VORN_GAME_MARK= ...`: a direct child whose launcher's
//                                 mark a wrapper emptied
//   jvm=FILE          maps FILE (not empty) read-only and keeps it mapped, as a Java keeps libjvm.so
//   pid=FILE          writes its process id to FILE (whole, by a rename)
//   serve=FILE        as a world server: appends a line to FILE (in the working folder) every 20 ms
//                     until SIGTERM, then appends "saved" and ends with 0
//   browser=PROGRAM@FILE[@ARG]  starts PROGRAM (a program outside the game's folders; a bare name
//                     is looked up on the PATH, as a game looks up xdg-open) with the one
//                     argument ARG ("300" without it) as the desktop starts what the game hands it
//                     to open, its output to /dev/null, and, once PROGRAM runs, writes its process
//                     id to FILE. PROGRAM
//                     runs with FAKE_GAME_STEPS=sleep, so that a copy of this program there (or one
//                     the desktop's opener runs, such as xdg-open's $BROWSER) stays open as a browser
//                     or a viewer does
//   pipes             the browser= steps after it give PROGRAM pipes for its standard streams, as a
//                     Java's ProcessBuilder does, and SIGPIPE at its default, as a Java's children
//                     have it: the game holds the other ends, never reads or writes them, and lets
//                     go of them as it ends
//   midway            the next browser= step holds what it starts (a shell running a script, such as
//                     the launcher's opener) as a debugger does, from the moment it has opened
//                     PROGRAM until the process holding it is ended, which then lets it go on: a
//                     process of the game caught mid-way by the game's end. FILE is written once
//                     PROGRAM is open
//   cd                changes its working folder to its --gameDir folder
//   wait=FILE         waits until FILE exists
//   sleep             waits until killed
//   stubborn          ignores SIGTERM from here on
//   exit=N            ends with code N (without it the program ends with 0)

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

volatile sig_atomic_t asked_to_end = 0;

void reap_ended_children() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// How the client starts its server: the ways a client, a mod or a wrapper does.
enum class ServerRoute { Direct, Shell, Timeout, SetsidFork, OwnSession, OtherProgram, Late, Nohup, Loop, EmptyMark };

// The server's process: the new child of the client, the server itself or the program that starts
// it. Never returns.
// `other` is the program of route as=, or the seconds of late=, nohup= and loop=.
[[noreturn]] void become_server(ServerRoute route, const std::string& other, char** argv) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> words;
    const auto with_own_arguments = [&](std::string program) {
        words.push_back(std::move(program));
        for (char** a = argv + 1; *a; ++a) words.emplace_back(*a);
    };
    switch (route) {
        case ServerRoute::Direct:
        case ServerRoute::OwnSession:
            if (route == ServerRoute::OwnSession) setsid();
            with_own_arguments(self);
            break;
        case ServerRoute::Shell:
            // dash runs the last command of a list as a child, not in its own place.
            words = {"/bin/sh", "-c", "\"$0\" \"$@\"; true"};
            with_own_arguments(self);
            break;
        case ServerRoute::Timeout:
            words = {"timeout", "3600"};
            with_own_arguments(self);
            break;
        case ServerRoute::SetsidFork:
            words = {"setsid", "-f"};
            with_own_arguments(self);
            break;
        case ServerRoute::OtherProgram:
            with_own_arguments(other);
            break;
        case ServerRoute::Late:
            words = {"/bin/sh", "-c", "sleep " + other + "; \"$0\" \"$@\"; true"};
            with_own_arguments(self);
            break;
        case ServerRoute::Nohup:
            words = {"/bin/sh", "-c", "sleep " + other + "; nohup \"$0\" \"$@\" >/dev/null 2>&1 &"};
            with_own_arguments(self);
            break;
        case ServerRoute::Loop:
            words = {"/bin/sh", "-c", "until \"$0\" \"$@\"; do sleep " + other + "; done"};
            with_own_arguments(self);
            break;
        case ServerRoute::EmptyMark:
            words = {"env", "VORN_GAME_MARK="};
            with_own_arguments(self);
            break;
    }
    std::vector<char*> exec_argv;
    for (auto& word : words) exec_argv.push_back(word.data());
    exec_argv.push_back(nullptr);
    execvp(exec_argv[0], exec_argv.data());
    _exit(127);
}

void write_whole(const std::string& file, const std::string& text) {
    const std::string part = file + ".part";
    std::ofstream(part) << text;
    std::filesystem::rename(part, file);
}

std::string arg_after(int argc, char** argv, const std::string& flag) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == flag) return argv[i + 1];
    }
    return {};
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            out.push_back(c == 'r' ? '\r' : c == 'n' ? '\n' : c);
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= text.size()) {
        const auto at = text.find(sep, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 1;
    }
    return parts;
}

// The real path of the program `program` runs, found on the PATH as execlp finds it when it has
// no slash.
std::filesystem::path program_file(const std::string& program) {
    std::error_code ec;
    if (program.find('/') != std::string::npos) return std::filesystem::canonical(program, ec);
    const char* path = std::getenv("PATH");
    for (const auto& folder : split(path ? path : "", ':')) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return std::filesystem::canonical(candidate, ec);
    }
    return {};
}

// Whether process `pid` holds `file` open.
bool holds_open(pid_t pid, const std::filesystem::path& file) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        if (std::filesystem::read_symlink(entry.path(), ec) == file) return true;
    }
    return false;
}

// The standard streams of what the game starts: pipes of the game's (`piped`), or /dev/null.
struct Streams {
    bool piped = false;
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};

    bool open() {
        if (!piped) return true;
        return pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0;
    }
    // In the child, before its exec.
    void give() const {
        if (piped) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            signal(SIGPIPE, SIG_DFL);
            return;
        }
        const int none = ::open("/dev/null", O_RDWR);
        dup2(none, STDIN_FILENO);
        dup2(none, STDOUT_FILENO);
        dup2(none, STDERR_FILENO);
    }
    // In the game: the child's ends go; the game's stay open, unread, until it ends.
    void keep_ours() const {
        if (!piped) return;
        close(in[0]);
        close(out[1]);
        close(err[1]);
    }
};

// Starts `program` with `opened` in a child held by a process of its own (see midway) and returns
// the child's number once it has `program` open; -1 when it could not.
pid_t start_held(const std::string& program, const std::string& opened, const Streams& streams) {
    const std::filesystem::path file = program_file(program);
    int told[2];
    if (file.empty() || pipe2(told, O_CLOEXEC) != 0) return -1;
    if (fork() == 0) {
        close(told[0]);
        const pid_t held = fork();
        if (held == 0) {
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            streams.give();
            setenv("FAKE_GAME_STEPS", "sleep", 1);
            execlp(program.c_str(), program.c_str(), opened.c_str(), nullptr);
            _exit(127);
        }
        // Stopped at its exec, then at each system call until it has the program open.
        int status = 0;
        while (waitpid(held, &status, 0) == held && WIFSTOPPED(status) && !holds_open(held, file)) {
            ptrace(PTRACE_SYSCALL, held, nullptr, nullptr);
        }
        const pid_t number = WIFSTOPPED(status) ? held : -1;
        (void)!write(told[1], &number, sizeof number);
        close(told[1]);
        // The held process goes on once this one is ended.
        while (true) pause();
    }
    close(told[1]);
    pid_t held = -1;
    while (read(told[0], &held, sizeof held) < 0 && errno == EINTR) {
    }
    close(told[0]);
    return held;
}

}  // namespace

int main(int argc, char** argv) {
    const char* steps = std::getenv("FAKE_GAME_STEPS");
    int exit_code = 0;
    ServerRoute route = ServerRoute::Direct;
    std::string route_argument;
    Streams streams;
    bool midway = false;
    for (const auto& step : split(steps ? steps : "", ';')) {
        if (step.empty()) continue;
        const auto eq = step.find('=');
        const std::string name = step.substr(0, eq);
        const std::string arg = eq == std::string::npos ? "" : step.substr(eq + 1);
        if (name == "dump") {
            nlohmann::json env = nlohmann::json::object();
            for (char** e = environ; *e; ++e) {
                std::string entry(*e);
                const auto at = entry.find('=');
                env[entry.substr(0, at)] = entry.substr(at + 1);
            }
            nlohmann::json args = nlohmann::json::array();
            for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
            std::ofstream(arg) << nlohmann::json{{"argv", args}, {"env", env},
                                                 {"cwd", std::filesystem::current_path().string()}}
                                      .dump();
        } else if (name == "lines") {
            const long n = std::strtol(arg.c_str(), nullptr, 10);
            for (long i = 0; i < n; ++i) std::printf("line %ld\n", i);
            std::fflush(stdout);
        } else if (name == "out" || name == "err") {
            std::FILE* stream = name == "out" ? stdout : stderr;
            std::fputs((unescape(arg) + "\n").c_str(), stream);
            std::fflush(stream);
        } else if (name == "hex") {
            std::string bytes;
            for (std::size_t i = 0; i + 1 < arg.size(); i += 2) {
                bytes.push_back(static_cast<char>(std::stoi(arg.substr(i, 2), nullptr, 16)));
            }
            std::fwrite(bytes.data(), 1, bytes.size(), stdout);
            std::fflush(stdout);
        } else if (name == "token") {
            const std::string token = arg_after(argc, argv, "--accessToken");
            std::printf("token: %s and %s\n", token.c_str(), token.c_str());
            std::fflush(stdout);
        } else if (name == "env") {
            const char* value = std::getenv(arg.c_str());
            std::printf("%s=%s\n", arg.c_str(), value ? value : "");
            std::fflush(stdout);
        } else if (name == "pad") {
            std::fputs(std::string(std::strtoul(arg.c_str(), nullptr, 10), 'x').c_str(), stdout);
            std::fflush(stdout);
        } else if (name == "report") {
            const auto at = arg.find('@');
            const auto folder = std::filesystem::path(arg_after(argc, argv, "--gameDir")) / "crash-reports";
            std::filesystem::create_directories(folder);
            const auto file = folder / arg.substr(0, at);
            std::ofstream(file) << "report " << arg.substr(0, at) << "\n";
            const long age = std::strtol(arg.substr(at + 1).c_str(), nullptr, 10);
            struct timeval now {};
            gettimeofday(&now, nullptr);
            struct timeval times[2] = {now, now};
            times[0].tv_sec += age;
            times[1].tv_sec += age;
            utimes(file.c_str(), times);
        } else if (name == "grandchild") {
            if (fork() == 0) {
                sleep(30);
                _exit(0);
            }
        } else if (name == "leavegroup") {
            const auto sleeping_child = [] {
                const pid_t child = fork();
                if (child == 0) {
                    const int none = open("/dev/null", O_WRONLY);
                    dup2(none, STDOUT_FILENO);
                    dup2(none, STDERR_FILENO);
                    sleep(30);
                    _exit(0);
                }
                return child;
            };
            const pid_t staying = sleeping_child();
            const pid_t leading = sleeping_child();
            setpgid(leading, leading);
            setpgid(0, leading);
            std::ofstream(arg) << staying << " " << leading;
        } else if (name == "log") {
            const auto folder = std::filesystem::path(arg_after(argc, argv, "--gameDir")) / "logs";
            std::filesystem::create_directories(folder);
            std::ofstream(folder / "latest.log", std::ios::app) << unescape(arg) << "\n";
        } else if (name == "keep") {
            const std::filesystem::path file(arg);
            if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
            std::ofstream(file, std::ios::app) << "kept by the game\n";
        } else if (name == "jvmbegin" || name == "jvmcrash") {
            const std::string log = "hs_err_pid" + std::to_string(::getpid()) + ".log";
            std::string arguments;
            for (int i = 1; i < argc; ++i) arguments += std::string(" ") + argv[i];
            const bool begun = std::filesystem::exists(log);
            std::ofstream out(log, std::ios::app);
            if (!begun) {
                out << "# A fatal error has been detected by the Java Runtime Environment\n"
                    << "---------------  S U M M A R Y ------------\n\n"
                    << "Command Line: -Xmx2G net.vorn.Main" << arguments << "\n\n";
            }
            if (name == "jvmbegin") continue;
            // A Java takes its time over the whole report (threads, stacks, libraries).
            out.flush();
            usleep(200'000);
            out << "---------------  S Y S T E M  ---------------\n\n"
                << "VM Arguments:\njvm_args: -Xmx2G\n"
                << "java_command: net.vorn.Main" << arguments << "\n";
            out.close();
            const struct rlimit no_core {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            std::abort();
        } else if (name == "java") {
            std::string child_steps = arg;
            std::ranges::replace(child_steps, ',', ';');
            const pid_t java = fork();
            if (java == 0) {
                setenv("FAKE_GAME_STEPS", child_steps.c_str(), 1);
                execv("/proc/self/exe", argv);
                _exit(127);
            }
            int status = 0;
            while (waitpid(java, &status, 0) < 0 && errno == EINTR) {
            }
        } else if (name == "server") {
            std::string server_steps = arg;
            std::ranges::replace(server_steps, '+', ';');
            if (fork() == 0) {
                setenv("FAKE_GAME_STEPS", server_steps.c_str(), 1);
                become_server(route, route_argument, argv);
            }
        } else if (name == "route") {
            const auto at = arg.find('=');
            const std::string way = arg.substr(0, at);
            route_argument = at == std::string::npos ? "" : arg.substr(at + 1);
            route = way == "as"          ? ServerRoute::OtherProgram
                    : way == "late"      ? ServerRoute::Late
                    : way == "nohup"     ? ServerRoute::Nohup
                    : way == "loop"      ? ServerRoute::Loop
                    : way == "emptymark" ? ServerRoute::EmptyMark
                    : way == "sh"        ? ServerRoute::Shell
                    : way == "timeout"   ? ServerRoute::Timeout
                    : way == "setsid-f"  ? ServerRoute::SetsidFork
                    : way == "setsid"    ? ServerRoute::OwnSession
                                         : ServerRoute::Direct;
        } else if (name == "jvm") {
            const int library = open(arg.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            if (library < 0 || fstat(library, &st) != 0 ||
                mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, library, 0) == MAP_FAILED) {
                std::perror(arg.c_str());
                return 126;
            }
            close(library);
        } else if (name == "pid") {
            write_whole(arg, std::to_string(::getpid()));
        } else if (name == "serve") {
            struct sigaction on_term {};
            struct sigaction before {};
            on_term.sa_handler = [](int) { asked_to_end = 1; };
            sigaction(SIGTERM, nullptr, &before);
            if (before.sa_handler != SIG_IGN) sigaction(SIGTERM, &on_term, nullptr);
            for (long n = 0; !asked_to_end; ++n) {
                std::ofstream(arg, std::ios::app) << "written " << n << "\n";
                usleep(20'000);
            }
            std::ofstream(arg, std::ios::app) << "saved\n";
            return 0;
        } else if (name == "pipes") {
            streams.piped = true;
        } else if (name == "midway") {
            midway = true;
        } else if (name == "browser") {
            const auto parts = split(arg, '@');
            const std::string& program = parts.at(0);
            const std::string opened = parts.size() > 2 ? parts[2] : "300";
            if (!streams.open()) return 70;
            pid_t browser = -1;
            if (midway) {
                midway = false;
                browser = start_held(program, opened, streams);
                if (browser < 0) return 70;
            } else {
                // Like a Java's ProcessBuilder.start(), this returns once the program runs: the
                // pipe closes at its exec.
                int started[2];
                if (pipe2(started, O_CLOEXEC) != 0) return 70;
                browser = fork();
                if (browser == 0) {
                    close(started[0]);
                    streams.give();
                    setenv("FAKE_GAME_STEPS", "sleep", 1);
                    execlp(program.c_str(), program.c_str(), opened.c_str(), nullptr);
                    _exit(127);
                }
                close(started[1]);
                char ignored = 0;
                while (read(started[0], &ignored, 1) < 0 && errno == EINTR) {
                }
                close(started[0]);
            }
            streams.keep_ours();
            write_whole(parts.at(1), std::to_string(browser));
        } else if (name == "stubborn") {
            signal(SIGTERM, SIG_IGN);
        } else if (name == "cd") {
            std::filesystem::current_path(arg_after(argc, argv, "--gameDir"));
        } else if (name == "wait") {
            while (!std::filesystem::exists(arg)) {
                reap_ended_children();
                usleep(10'000);
            }
        } else if (name == "sleep") {
            while (true) {
                reap_ended_children();
                usleep(10'000);
            }
        } else if (name == "exit") {
            exit_code = std::atoi(arg.c_str());
        }
    }
    return exit_code;
}
