#pragma once

#include <filesystem>
#include <string>

#include "platform/autostart.h"

namespace vorn {

// The XDG autostart entry "$XDG_CONFIG_HOME/autostart/<app id>.desktop".
class XdgAutostart final : public Autostart {
public:
    XdgAutostart(std::filesystem::path config_home, std::string app_id, std::string app_name,
                 std::filesystem::path program);

    // For the running program: the XDG config folder of the user and /proc/self/exe.
    static XdgAutostart for_current_user(std::string app_id, std::string app_name);

    std::optional<bool> is_enabled() override;
    bool set_enabled(bool enabled) override;

    const std::filesystem::path& entry_path() const { return entry_; }

private:
    std::string entry_text() const;

    std::filesystem::path entry_;
    std::string app_name_;
    std::filesystem::path program_;
};

// Quotes one argument for the Exec key of a desktop entry.
std::string desktop_exec_quote(const std::string& arg);

}  // namespace vorn
