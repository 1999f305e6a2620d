#pragma once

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

}  // namespace vorn
