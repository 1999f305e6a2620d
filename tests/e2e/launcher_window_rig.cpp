/*
 * Builds the surroundings in which a window test runs the launcher as a child process. A test
 * first puts the start files in a temporary home and its page and driver on the site, then starts
 * the child with an environment that points at both, so the folder names used by the two steps
 * must agree. The page is read from disk on each request, while the driver's text is fixed when
 * its route is made. Screenshots and the keyring rely on outside programs and wait for them with a
 * time limit.
 */
#include "launcher_window_rig.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "app/app_config.h"
#include "json/json_doc.h"
#include "support/text_files.h"

namespace vorn::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kMaxShotAttempts = 20;
constexpr auto kShotSettle = 250ms;
// A keyring comes up in a second or two; a loaded machine can take much longer.
constexpr auto kKeyringPatience = 120s;

// Keys keep the leading dot, as fs::path::extension() gives it, and match in exact case: ".PNG"
// would be served as application/octet-stream.
const std::map<std::string, std::string, std::less<>> kContentTypes = {
    {".html", "text/html; charset=utf-8"}, {".js", "text/javascript"},    {".css", "text/css"},
    {".png", "image/png"},                 {".svg", "image/svg+xml"},     {".json", "application/json"},
    {".woff2", "font/woff2"},              {".webp", "image/webp"},       {".jpg", "image/jpeg"},
    {".ico", "image/x-icon"},              {".txt", "text/plain; charset=utf-8"},
};

}  // namespace

TestResponse serve_page_file(const RecordedRequest& request, std::string_view driver_path) {
    // With no query or fragment the find gives npos and the whole target is kept;
    // "/index.html?x=1" becomes "/index.html".
    std::string path = request.target.substr(0, request.target.find_first_of("?#"));
    if (path == "/") path = "/index.html";
    const fs::path dist = fs::path(VORN_UI_DIST);
    // The leading slash has to go: joining dist with an absolute path such as "/a.js" would drop
    // dist and give "/a.js" itself.
    const fs::path file = (dist / path.substr(1)).lexically_normal();
    // The test for ".." reads the requested path, since the normalized one has its ".." parts
    // already folded away. It also turns down a plain name with two dots in a row.
    if (path.find("..") != std::string::npos || !fs::is_regular_file(file)) return TestResponse::text("", 404);
    std::string body = read_file(file);
    if (path == "/index.html") {
        // A plain script in the head runs as the parser reaches it, before the body is parsed. A
        // page without "</head>" gets it at the very start.
        const auto head_end = body.find("</head>");
        body.insert(head_end == std::string::npos ? 0 : head_end,
                    fmt::format("<script src=\"{}\"></script>\n", driver_path));
    }
    auto type = kContentTypes.find(file.extension().string());
    TestResponse response;
    response.headers = {{"Content-Type", type == kContentTypes.end() ? "application/octet-stream" : type->second}};
    response.body = std::move(body);
    return response;
}

void serve_page(TestServer& site, std::string driver_path) {
    // The handler outlives this call, so it owns its copy of the path.
    site.set_fallback([driver_path = std::move(driver_path)](const RecordedRequest& request) {
        return serve_page_file(request, driver_path);
    });
}

void serve_driver(TestServer& site, std::string driver_path, std::string script, const ScriptMarks& marks) {
    for (const auto& [mark, value] : marks) {
        // The search goes on behind the inserted value, so a value that contains its own mark is
        // not replaced again: "@ASK@" at 10 replaced by the 10 characters of "/__notices" resumes
        // at 20. Marks are applied in order, so a later one is also replaced inside an earlier
        // one's value.
        for (auto at = script.find(mark); at != std::string::npos; at = script.find(mark, at + value.size())) {
            script.replace(at, mark.size(), value);
        }
    }
    site.route("GET", std::move(driver_path), [script = std::move(script)](const RecordedRequest&) {
        TestResponse response;
        response.headers = {{"Content-Type", "text/javascript"}};
        response.body = script;
        return response;
    });
}

fs::path prepare_first_start(const TempDir& home) {
    // Must stay the folder that start_mock_launcher names as XDG_DATA_HOME, with the identifier
    // below it.
    const fs::path app_dir = home / "data" / std::string(kAppIdentifier);
    write_file(app_dir / "settings.json", R"({"auto_update": false})");
    write_file(app_dir / "data_location.json", Json{{"path", (home / "data-at-start").string()}}.dump());
    return app_dir;
}

std::unique_ptr<ChildProcess> start_mock_launcher(const TempDir& home, const TestServer& site,
                                                  std::vector<std::string> arguments,
                                                  const ChildProcess::Environment& changes) {
    arguments.insert(arguments.begin(), VORN_LAUNCHER);
    ChildProcess::Environment environment{{"HOME", home.path().string()},
                                          {"XDG_DATA_HOME", (home / "data").string()},
                                          {"XDG_CONFIG_HOME", (home / "config").string()},
                                          {"XDG_CACHE_HOME", (home / "cache").string()},
                                          {"VORN_DEV", "1"},
                                          {"VORN_MOCK", "1"},
                                          {"VORN_DEV_URL", site.base_url() + "/index.html"}};
    for (const auto& [name, value] : changes) {
        // Replacing in place keeps one entry per name: a change of VORN_MOCK to "0" overwrites the
        // "1" above, while a name not listed there is appended.
        auto entry = std::ranges::find(environment, name, &std::pair<std::string, std::string>::first);
        if (entry == environment.end()) {
            environment.emplace_back(name, value);
        } else {
            entry->second = value;
        }
    }
    return std::make_unique<ChildProcess>(std::move(arguments), std::move(environment));
}

void wait_past_the_delayed_show(std::chrono::steady_clock::time_point up) {
    // The launcher's own delay, and as long again for a runtime busy with the start on a loaded
    // machine.
    constexpr auto kDelayedShow = std::chrono::seconds(3);
    constexpr auto kShowLateness = std::chrono::seconds(3);
    // Counts from `up`, not from the call: if `up` was 4 s ago this sleeps 2 s more, and after 6 s
    // it returns at once.
    std::this_thread::sleep_until(up + kDelayedShow + kShowLateness);
}

std::optional<std::string> shoot_window(const XWindowProbe::Geometry& at, const fs::path& file,
                                        std::chrono::milliseconds patience) {
    fs::create_directories(file.parent_path());
    // Crops from the root window, so `at` is in screen coordinates and anything lying over the
    // window is in the picture too. The +repage drops the crop's offset from the saved image.
    const auto grab = [&]() -> std::optional<std::string> {
        // Without the time chunks, two grabs of the same picture are the same bytes.
        ChildProcess import({"import", "-define", "png:exclude-chunks=date,time", "-window", "root", "-crop",
                             fmt::format("{}x{}+{}+{}", at.width, at.height, at.x, at.y), "+repage", file.string()});
        // The patience holds for one grab, not for the whole series. An empty status means the
        // time ran out, and it never equals 0.
        const auto status = import.wait_exit(patience);
        if (status == 0 && fs::exists(file)) return std::nullopt;
        std::string why = status ? fmt::format("import ended with {}", *status) : "import did not end in time";
        for (const auto& line : import.error_lines()) why += "; " + line;
        return why;
    };
    // Empty at first, so one grab cannot agree with it: a still window takes two grabs and one
    // settle pause. If no two in a row agree, the last grab stays in the file and counts as taken.
    std::string previous;
    for (int attempt = 0; attempt < kMaxShotAttempts; ++attempt) {
        if (auto failed = grab()) return failed;
        std::string current = read_file(file);
        if (current == previous) break;
        previous = std::move(current);
        std::this_thread::sleep_for(kShotSettle);
    }
    return std::nullopt;
}

bool secret_service_on_bus() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    // Asking for the owner never starts the desktop's own keyring, as a call to it would.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // A gboolean and not a bool: g_variant_get writes an int-sized value through this pointer. It
    // stays FALSE when the call fails, so a failure reads as no service.
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    // Gives back only the reference taken above; GLib shares the session connection within the
    // process.
    g_object_unref(bus);
    return owned;
}

// A keyring of the test's own on the session bus, its login collection unlocked and kept in the
// test's folder: a sign-in keeps the Vorn session there, and a
// restarted launcher finds it again.
std::unique_ptr<ChildProcess> start_keyring(const TempDir& home) {
    const fs::path folder = home / "keyring";
    const fs::path runtime = folder / "run";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // Any password: the login collection is made with it on first use.
    testing::write_file(folder / "password", "test");
    // The daemon reads the password from its standard input to its end, and is itself the
    // process started here, so ending that process ends the keyring.
    auto keyring = std::make_unique<ChildProcess>(
        std::vector<std::string>{"sh", "-c", R"(exec gnome-keyring-daemon --foreground --unlock --components=secrets <"$0")",
                                 (folder / "password").string()},
        ChildProcess::Environment{{"HOME", folder.string()},
                                  {"XDG_DATA_HOME", (folder / "data").string()},
                                  {"XDG_CONFIG_HOME", (folder / "config").string()},
                                  {"XDG_RUNTIME_DIR", runtime.string()}});
    // The keyring is returned even when this deadline passes, so the caller has to ask
    // secret_service_on_bus again before relying on it. The returned pointer owns the daemon's
    // process and must be kept as long as the keyring is needed.
    const auto deadline = std::chrono::steady_clock::now() + kKeyringPatience;
    while (!secret_service_on_bus() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    return keyring;
}

}  // namespace vorn::testing
