/*
 * Finds the process that runs a program's page, ends it, reads from a core file whose it was, and
 * clicks the dialog about a stopped page. kill_page_process polls page_processes, which filters
 * what direct_children parses out of /proc; page_processes_with makes its own scan, by environment
 * instead of parent. Nothing is kept between calls, so a pid handed back may already have ended
 * when the caller uses it.
 */
#include "page_process.h"

#include <elf.h>
#include <signal.h>
#include <sys/procfs.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "support/text_files.h"
#include "x_input.h"

namespace vorn::testing {

namespace {
// What /proc names the WebKit process that runs a page, cut to its 15 characters.
constexpr std::string_view kPageProcessName = "WebKitWebProces";
constexpr std::chrono::milliseconds kPollInterval{50};
// The dialog's two buttons share the strip along its bottom edge, Quit on the left.
constexpr int kButtonAboveBottomEdge = 12;
}  // namespace

std::vector<ChildEntry> direct_children(ChildProcess& program) {
    std::vector<ChildEntry> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string stat = read_file(entry.path() / "stat");
        // "pid (name) state ppid ...": the name may hold spaces and brackets of its own.
        const auto open = stat.find('(');
        // The last bracket ends the name, since no field after it holds one: "42 (a) b) S 7" gives
        // the name "a) b" and fields that start at S.
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::vector<std::string> fields;
        for (std::string field; rest >> field;) fields.push_back(field);
        // From the state on: state, parent, ..., and the start time as the 20th.
        constexpr std::size_t kStartField = 19;
        // The state is field 3 of the whole line, so the start time, field 22, sits at index 22 -
        // 3 = 19. The size test comes first because it also guards fields[1], the parent's pid,
        // which is compared as text.
        if (fields.size() <= kStartField || fields[1] != program.pid()) continue;
        out.push_back({std::stoi(stat.substr(0, open)), stat.substr(open + 1, close - open - 1), fields[0],
                       fields[kStartField]});
    }
    return out;
}

std::vector<int> page_processes(ChildProcess& program) {
    std::vector<int> out;
    for (const auto& child : direct_children(program)) {
        // A child that has ended stays in /proc under its name until it is waited for; without the
        // state test a dead process would be taken for the page's.
        if (child.state != "Z" && child.name == kPageProcessName) out.push_back(child.pid);
    }
    return out;
}

std::vector<int> page_processes_with(std::string_view entry) {
    std::vector<int> out;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        // A process that has ended keeps no environment to read.
        const std::string environment = read_file(process.path() / "environ");
        bool marked = false;
        for (std::size_t at = 0; at < environment.size() && !marked;) {
            // Entries are divided by zero bytes and compared whole, so "RUN=1" does not match
            // "RUN=12". Where the last one has no zero byte, end becomes the size and the next
            // step leaves the loop.
            const auto end = std::min(environment.find('\0', at), environment.size());
            marked = std::string_view(environment).substr(at, end - at) == entry;
            at = end + 1;
        }
        if (!marked) continue;
        const std::string stat = read_file(process.path() / "stat");
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        // Children inherit the environment, so the program and its other processes may carry the
        // entry too; the name picks out those that run pages.
        if (stat.substr(open + 1, close - open - 1) == kPageProcessName) out.push_back(std::stoi(stat.substr(0, open)));
    }
    return out;
}

std::optional<int> kill_page_process(ChildProcess& program, std::chrono::milliseconds patience,
                                     std::optional<int> before, int signal) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
        for (int pid : page_processes(program)) {
            // An empty `before` equals no pid, so the first page process found is taken.
            if (pid == before) continue;
            ::kill(pid, signal);
            return pid;
        }
        // Tested only after a look at the processes, so even a patience of zero looks once.
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::optional<CoreOwner> core_owner(const std::filesystem::path& core) {
    std::ifstream file(core, std::ios::binary);
    Elf64_Ehdr header{};
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_type != ET_CORE || header.e_phentsize != sizeof(Elf64_Phdr)) {
        return std::nullopt;
    }
    for (Elf64_Half i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        // Steps by the size of Elf64_Phdr, which is why the header check insists on the same
        // e_phentsize.
        file.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
        if (!file.read(reinterpret_cast<char*>(&segment), sizeof segment)) return std::nullopt;
        if (segment.p_type != PT_NOTE) continue;
        std::string notes(segment.p_filesz, '\0');
        file.seekg(static_cast<std::streamoff>(segment.p_offset));
        if (!file.read(notes.data(), static_cast<std::streamsize>(notes.size()))) return std::nullopt;
        // Each note: its header, then its name and its content, each padded to 4 bytes.
        const auto padded = [](std::size_t size) { return (size + 3) & ~std::size_t{3}; };
        for (std::size_t at = 0; at + sizeof(Elf64_Nhdr) <= notes.size();) {
            Elf64_Nhdr note{};
            std::memcpy(&note, notes.data() + at, sizeof note);
            // With a 5-byte name and 136 bytes of content, a note at 0 has its content at 12 + 8 =
            // 20, and the next note starts at 156.
            const std::size_t content = at + sizeof note + padded(note.n_namesz);
            if (content + note.n_descsz > notes.size()) break;
            if (note.n_type == NT_PRPSINFO && note.n_descsz >= sizeof(prpsinfo_t)) {
                prpsinfo_t info{};
                std::memcpy(&info, notes.data() + content, sizeof info);
                // A name that fills pr_fname has no closing zero, so the length is bounded by the
                // array.
                return CoreOwner{std::string(info.pr_fname, strnlen(info.pr_fname, sizeof info.pr_fname)),
                                 static_cast<int>(info.pr_pid)};
            }
            at = content + padded(note.n_descsz);
        }
    }
    return std::nullopt;
}

bool click_dialog_button(XWindowProbe& dialog, DialogButton button) {
    auto at = dialog.geometry();
    XInput input;
    if (!at || !input.usable()) return false;
    // Each button is clicked at the middle of its half: in a dialog 400 wide, Quit at 100 and
    // Reload at 300. True means that the click was sent, not that the dialog took it.
    const int quarter = at->width / 4;
    input.click(at->x + (button == DialogButton::Quit ? quarter : 3 * quarter),
                at->y + at->height - kButtonAboveBottomEdge);
    return true;
}

}  // namespace vorn::testing
