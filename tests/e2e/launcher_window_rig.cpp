#include "launcher_window_rig.h"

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

const std::map<std::string, std::string, std::less<>> kContentTypes = {
    {".html", "text/html; charset=utf-8"}, {".js", "text/javascript"},    {".css", "text/css"},
    {".png", "image/png"},                 {".svg", "image/svg+xml"},     {".json", "application/json"},
    {".woff2", "font/woff2"},              {".webp", "image/webp"},       {".jpg", "image/jpeg"},
    {".ico", "image/x-icon"},              {".txt", "text/plain; charset=utf-8"},
};

}  // namespace

TestResponse serve_page_file(const RecordedRequest& request, std::string_view driver_path) {
    std::string path = request.target.substr(0, request.target.find_first_of("?#"));
    if (path == "/") path = "/index.html";
    const fs::path dist = fs::path(VORN_UI_DIST);
    const fs::path file = (dist / path.substr(1)).lexically_normal();
    if (path.find("..") != std::string::npos || !fs::is_regular_file(file)) return TestResponse::text("", 404);
    std::string body = read_file(file);
    if (path == "/index.html") {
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
    site.set_fallback([driver_path = std::move(driver_path)](const RecordedRequest& request) {
        return serve_page_file(request, driver_path);
    });
}

void serve_driver(TestServer& site, std::string driver_path, std::string script, const ScriptMarks& marks) {
    for (const auto& [mark, value] : marks) {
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
    const fs::path app_dir = home / "data" / std::string(kAppIdentifier);
    write_file(app_dir / "settings.json", R"({"auto_update": false})");
    write_file(app_dir / "data_location.json", Json{{"path", (home / "data-at-start").string()}}.dump());
    return app_dir;
}

std::unique_ptr<ChildProcess> start_mock_launcher(const TempDir& home, const TestServer& site,
                                                  std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), VORN_LAUNCHER);
    return std::make_unique<ChildProcess>(std::move(arguments),
                                          ChildProcess::Environment{{"HOME", home.path().string()},
                                                                    {"XDG_DATA_HOME", (home / "data").string()},
                                                                    {"XDG_CONFIG_HOME", (home / "config").string()},
                                                                    {"XDG_CACHE_HOME", (home / "cache").string()},
                                                                    {"VORN_DEV", "1"},
                                                                    {"VORN_MOCK", "1"},
                                                                    {"VORN_DEV_URL", site.base_url() + "/index.html"}});
}

std::optional<std::string> shoot_window(const XWindowProbe::Geometry& at, const fs::path& file,
                                        std::chrono::milliseconds patience) {
    fs::create_directories(file.parent_path());
    const auto grab = [&]() -> std::optional<std::string> {
        // Without the time chunks, two grabs of the same picture are the same bytes.
        ChildProcess import({"import", "-define", "png:exclude-chunks=date,time", "-window", "root", "-crop",
                             fmt::format("{}x{}+{}+{}", at.width, at.height, at.x, at.y), "+repage", file.string()});
        const auto status = import.wait_exit(patience);
        if (status == 0 && fs::exists(file)) return std::nullopt;
        std::string why = status ? fmt::format("import ended with {}", *status) : "import did not end in time";
        for (const auto& line : import.error_lines()) why += "; " + line;
        return why;
    };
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

}  // namespace vorn::testing
