#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// Identity of the program, fixed at build time.
inline constexpr std::string_view kProductName = "Vorn Client";
inline constexpr std::string_view kVersion = "0.1.19";
inline constexpr std::string_view kAppIdentifier = "com.vornclient.launcher";
inline constexpr std::string_view kPackageDescription = "Vorn Client launcher";
inline constexpr std::string_view kPackageAuthor = "Vorn Client";

// The build's own platform: every value that names an operating system or processor follows it.
inline constexpr std::string_view kTargetOs = "linux";
inline constexpr std::string_view kTargetArch = "x86_64";
inline constexpr std::string_view kPlatform = "linux-x86_64";

// The maker's hosts.
inline constexpr std::string_view kMakerDomain = "vornclient.com";
inline constexpr std::string_view kApiHost = "api.vornclient.com";
inline constexpr std::string_view kCdnHost = "cdn.vornclient.com";
inline constexpr std::string_view kSkinTextureHost = "textures.minecraft.net";

// The origin the page's command channel is reached under when it speaks HTTP rather than `ipc:`.
inline constexpr std::string_view kIpcHttpOrigin = "http://ipc.localhost";

// The one window. Options a GTK window has no knob for are left out; the shell keeps its
// defaults for everything not named here.
struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
};

struct WindowConfig {
    std::string_view label;
    std::string_view title;
    std::string_view page_path;  // in the embedded asset table
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool centered = true;
    bool visible_at_creation = false;  // start-up and the page decide when it shows
    bool decorated = false;            // the page draws its own title bar and buttons
    bool resizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool focus_on_map = true;
    bool accept_focus = true;
    bool transparent = false;
    bool keep_above = false;
    bool keep_below = false;
    bool on_all_workspaces = false;
    bool skip_taskbar = false;
    Rgba background;  // painted before the page's first frame, so the window never flashes white
    bool file_drop = true;
    bool zoom_hot_keys = false;
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .title = kProductName,
    .page_path = "/index.html",
    .width = 1280,
    .height = 800,
    .min_width = 1024,
    .min_height = 680,
    .centered = true,
    .visible_at_creation = false,
    .decorated = false,
    .resizable = true,
    .closable = true,
    .fullscreen = false,
    .maximized = false,
    .focus_on_map = true,
    .accept_focus = true,
    .transparent = false,
    .keep_above = false,
    .keep_below = false,
    .on_all_workspaces = false,
    .skip_taskbar = false,
    .background = {.red = 0x07, .green = 0x09, .blue = 0x0D, .alpha = 0xFF},
    .file_drop = true,
    .zoom_hot_keys = false,
};

// The page's content security policy. An empty nonce gives the policy without one; otherwise the
// nonce (as it appears in the page's nonce attributes) is allowed for scripts and styles.
std::string build_content_security_policy(std::string_view nonce);

// A fresh nonce for one HTML response: 16 random bytes in standard base64.
std::string make_csp_nonce();

// The shell's own operations the page may call, all of them for the main window only. Anything
// else the shell offers (paths, menus, tray, emitting events, the plug-ins' operations) the page
// reaches only through application commands, if at all.
inline constexpr std::array<std::string_view, 10> kPageShellOps = {
    "event.listen",
    "event.unlisten",
    "window.close",
    "window.toggle_maximize",
    "window.internal_toggle_maximize",
    "window.is_maximized",
    "window.minimize",
    "window.set_focus",
    "window.show",
    "window.start_dragging",
};

bool page_may_call_shell_op(std::string_view window_label, std::string_view op);

// Where the self-update looks for a newer build and how it checks and installs it.
struct UpdateConfig {
    std::string_view endpoint;  // {{target}}, {{arch}} and {{current_version}} are filled in per request
    std::string_view pubkey;    // base64 of the two-line minisign public-key text
    std::string_view install_mode;
};

inline constexpr UpdateConfig kUpdateConfig{
    .endpoint = "https://api.vornclient.com/v1/releases/launcher/{{target}}/{{arch}}/{{current_version}}",
    .pubkey = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQTY4NjIzMEJENEVGMjA0NApSV1JFSU8v"
              "VUN5T0dwZ0VKTkJiSFJQZW45eHZFS0JJVXZHV0ZwR3JZVnpoMXNiS2VtcjhNeTFyQwo=",
    .install_mode = "passive",
};

}  // namespace vorn
