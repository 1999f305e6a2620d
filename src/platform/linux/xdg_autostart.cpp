#include "platform/linux/xdg_autostart.h"

#include <glib.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "fsutil/private_folders.h"
#include "fsutil/stored_json.h"

namespace vorn {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMinimizedArg = "--minimized";

bool line_says_hidden(std::string_view line) {
    // Desktops treat "Hidden=true" as a deleted entry; "X-GNOME-Autostart-enabled=false" as off.
    return line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false";
}

}  // namespace

std::string desktop_exec_quote(const std::string& arg) {
    // Reserved characters force quoting; inside quotes, ", `, $ and \ take a backslash. A literal
    // "%" must be doubled everywhere, or the desktop reads it as a field code.
    bool needs_quotes = arg.empty() || arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
    std::string out;
    if (needs_quotes) out += '"';
    for (char c : arg) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (needs_quotes) out += '"';
    // The Exec value is itself an escaped string of the key file format, which doubles "\".
    std::string escaped;
    for (char c : out) {
        escaped += c;
        if (c == '\\') escaped += '\\';
    }
    return escaped;
}

XdgAutostart::XdgAutostart(fs::path config_home, std::string app_id, std::string app_name, fs::path program)
    : entry_(config_home / "autostart" / (app_id + ".desktop")),
      app_name_(std::move(app_name)),
      program_(std::move(program)) {}

XdgAutostart XdgAutostart::for_current_user(std::string app_id, std::string app_name) {
    std::error_code ec;
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    return XdgAutostart(g_get_user_config_dir(), std::move(app_id), std::move(app_name), program);
}

std::optional<bool> XdgAutostart::is_enabled() {
    std::error_code ec;
    if (!fs::exists(entry_, ec)) {
        if (ec) return std::nullopt;
        return false;
    }
    std::ifstream in(entry_);
    if (!in) return std::nullopt;
    std::string line;
    bool execs_us = false;
    while (std::getline(in, line)) {
        if (line_says_hidden(line)) return false;
        if (line.starts_with("Exec=") && line.find(kMinimizedArg) != std::string::npos) execs_us = true;
    }
    // An entry that no longer starts this program the intended way counts as off, so that the
    // next apply rewrites it.
    return execs_us;
}

std::string XdgAutostart::entry_text() const {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={}\n"
        "Exec={} {}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        app_name_, desktop_exec_quote(program_.string()), kMinimizedArg);
}

bool XdgAutostart::set_enabled(bool enabled) {
    std::error_code ec;
    if (!enabled) {
        fs::remove(entry_, ec);
        return !ec;
    }
    if (program_.empty()) return false;
    if (create_private_directories(entry_.parent_path())) return false;
    return write_file_atomic(entry_, entry_text()).has_value();
}

}  // namespace vorn
