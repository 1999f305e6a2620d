/*
 * Opens addresses and paths through one GIO call, turning a path into a file URI first; a failure
 * comes back as an internal error with GLib's message.
 */
#include "platform/linux/gio_opener.h"

#include <gio/gio.h>

#include <memory>

namespace vorn {

namespace {

Result<void> launch_default_for_uri(const char* uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
    std::string text = error != nullptr ? error->message : "no application can open it";
    if (error != nullptr) g_error_free(error);
    return fail(AppError::internal(std::move(text)));
}

}  // namespace

Result<void> GioOpener::open_url(const std::string& url) { return launch_default_for_uri(url.c_str()); }

Result<void> GioOpener::open_path(const std::filesystem::path& path) {
    GError* error = nullptr;
    std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, &error), &g_free);
    if (!uri) {
        std::string text = error != nullptr ? error->message : "not a local path";
        if (error != nullptr) g_error_free(error);
        return fail(AppError::internal(std::move(text)));
    }
    return launch_default_for_uri(uri.get());
}

}  // namespace vorn
