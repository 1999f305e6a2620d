#pragma once

#include <string>

namespace vorn {

// Base addresses of the outside services, without a trailing slash. The real hosts by default;
// tests point them at loopback servers.
struct ServiceHosts {
    std::string microsoft_login = "https://login.microsoftonline.com";
    std::string xbox_user_auth = "https://user.auth.xboxlive.com";
    std::string xsts = "https://xsts.auth.xboxlive.com";
    std::string minecraft_services = "https://api.minecraftservices.com";
    std::string mojang_session = "https://sessionserver.mojang.com";
    std::string mojang_meta = "https://piston-meta.mojang.com";
    std::string mojang_resources = "https://resources.download.minecraft.net";
    std::string mojang_launcher_meta = "https://launchermeta.mojang.com";
};

}  // namespace vorn
