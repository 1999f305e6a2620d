// Choosing the client build of a channel from a verified manifest.

#include <gtest/gtest.h>

#include "installer/client_build.h"

namespace vorn {
namespace {

// Puts small manifests together in memory and checks which release choose_client_build takes for a
// target, an arch and an optional pin, which error it gives when it can take none, and what the
// helpers for executable names and Minecraft versions return. client() fills in values that match
// the linux and x86_64 lookup, so a test changes just the field it is about. manifest_of() names
// the channel stable, which is why the expected NotFound texts end in "on stable". The order of
// the releases passed in matters, since ties and the version list follow it.
ManifestFile file(std::string path) { return ManifestFile{std::move(path), 1, "00", "https://cdn.example/f", false}; }

// Without a third argument the release holds one file, the Linux executable, so it can be chosen
// and has a file count of 1.
ManifestRelease client(std::string version, std::optional<std::string> minecraft,
                       std::vector<std::string> paths = {"vorn"}) {
    ManifestRelease r;
    r.product = "client";
    r.target = "linux";
    r.arch = "x86_64";
    r.version = std::move(version);
    r.minecraft_version = std::move(minecraft);
    for (auto& p : paths) r.files.push_back(file(std::move(p)));
    return r;
}

ReleaseManifest manifest_of(std::vector<ManifestRelease> releases) {
    return ReleaseManifest{1, "stable", std::nullopt, std::move(releases)};
}

TEST(ClientBuildChoice, NewestByMinecraftVersionThenBuild) {
    // Same version and Minecraft version as the release it is listed after; its second file is the
    // only way to tell them apart, so a file count of 2 proves that the later one was taken.
    auto later_duplicate = client("1.0.0", "1.21.4", {"vorn", "readme"});
    // These three carry Minecraft 1.99 and build 9.0.0, so any of them would beat 1.0.0 for 1.20
    // if its differently cased field were accepted as a match.
    auto other_product = client("9.0.0", "1.99");
    other_product.product = "Client";
    auto other_target = client("9.0.0", "1.99");
    other_target.target = "Linux";
    auto other_arch = client("9.0.0", "1.99");
    other_arch.arch = "X86_64";
    struct Case {
        const char* label;
        std::vector<ManifestRelease> releases;
        std::optional<std::string> pin;
        std::string version;
        std::string minecraft;
        std::size_t file_count;
    };
    // The Minecraft version decides before the build version: build 1.0.0 for 1.21.10 beats build
    // 2.0.0 for 1.21.4, because 10 is above 4 in the third part. A pin is matched as text, so
    // "1.21" takes neither 1.21.4 nor 1.21.0, although the former has the higher build.
    const Case cases[] = {
        {"Minecraft version compared by parts, not as text",
         {client("2.0.0", "1.21.4"), client("1.0.0", "1.21.10")}, std::nullopt, "1.0.0", "1.21.10", 1},
        {"a release above its pre-release", {client("0.3.0", "1.21.4"), client("0.3.0-beta.1", "1.21.4")},
         std::nullopt, "0.3.0", "1.21.4", 1},
        {"equal candidates: the later one", {client("1.0.0", "1.21.4"), later_duplicate}, std::nullopt, "1.0.0",
         "1.21.4", 2},
        {"a release without Minecraft version loses", {client("5.0.0", std::nullopt), client("1.0.0", "1.20")},
         std::nullopt, "1.0.0", "1.20", 1},
        {"letter case of product, target and arch matters",
         {other_product, other_target, other_arch, client("1.0.0", "1.20")}, std::nullopt, "1.0.0", "1.20", 1},
        {"a pin picks the exact text", {client("3.0.0", "1.21.4"), client("2.0.0", "1.21"), client("1.0.0", "1.21.0")},
         "1.21", "2.0.0", "1.21", 1},
    };
    for (const auto& c : cases) {
        auto build = choose_client_build(manifest_of(c.releases), "linux", "x86_64", c.pin);
        // An assertion that ends the test, since the checks below read through build; the message
        // with build.error() is put together only when there is an error.
        ASSERT_TRUE(build) << c.label << ": " << app_error_message(build.error());
        EXPECT_EQ(build->version, c.version) << c.label;
        EXPECT_EQ(build->minecraft_version, c.minecraft) << c.label;
        EXPECT_EQ(build->files.size(), c.file_count) << c.label;
        EXPECT_EQ(build->executable, "vorn") << c.label;
    }
}

TEST(ClientBuildChoice, Failures) {
    struct Case {
        const char* label;
        std::vector<ManifestRelease> releases;
        std::optional<std::string> pin;
        ErrorKind kind;
        std::string detail;
    };
    // NotFound means that no release was left to choose from, Integrity that the chosen one cannot
    // be used. With 1.0.0 for 1.20 and "2..0" for 1.21, the second is chosen first and then
    // refused. The executable has to match the whole path, letter case included, so neither
    // "bin/vorn" nor "Vorn" counts.
    const Case cases[] = {
        {"no releases", {}, std::nullopt, ErrorKind::NotFound, "No client build for linux-x86_64 on stable"},
        {"nothing for the pin", {client("1.0.0", "1.21.4")}, "1.21", ErrorKind::NotFound,
         "No client build of Minecraft 1.21 for linux-x86_64 on stable"},
        // The newest is taken even when its version is unusable; no older one stands in.
        {"newest version with two dots", {client("1.0.0", "1.20"), client("2..0", "1.21")}, std::nullopt,
         ErrorKind::Integrity, "bad version in manifest"},
        {"newest version with a slash", {client("1.0.0", "1.20"), client("2/0", "1.21")}, std::nullopt,
         ErrorKind::Integrity, "bad version in manifest"},
        {"newest version with a backslash", {client("2\\0", "1.21")}, std::nullopt, ErrorKind::Integrity,
         "bad version in manifest"},
        {"empty version", {client("", "1.21")}, std::nullopt, ErrorKind::Integrity, "bad version in manifest"},
        {"only a release without Minecraft version", {client("1.0.0", std::nullopt)}, std::nullopt,
         ErrorKind::Integrity, "client release 1.0.0 has no minecraft_version"},
        {"an empty Minecraft version", {client("1.0.0", "")}, std::nullopt, ErrorKind::Integrity,
         "client release 1.0.0 has no minecraft_version"},
        {"executable only in a subfolder", {client("1.0.0", "1.21", {"bin/vorn", "Vorn"})}, std::nullopt,
         ErrorKind::Integrity, "client release 1.0.0 has no vorn"},
    };
    for (const auto& c : cases) {
        auto build = choose_client_build(manifest_of(c.releases), "linux", "x86_64", c.pin);
        ASSERT_FALSE(build) << c.label;
        EXPECT_EQ(build.error().kind, c.kind) << c.label;
        EXPECT_EQ(build.error().detail, c.detail) << c.label;
    }
}

TEST(ClientBuildChoice, ExecutableNames) {
    // The preferred name comes second here, so the result shows that the order of names decides
    // and not the order of files.
    auto both = client("1.0.0", "1.21", {"vornclient", "vorn"});
    EXPECT_EQ(find_client_executable(both, "linux"), "vorn");
    EXPECT_EQ(find_client_executable(client("1", "1", {"vornclient"}), "linux"), "vornclient");
    EXPECT_EQ(find_client_executable(client("1", "1", {"vorn.exe"}), "windows"), "vorn.exe");
    EXPECT_EQ(find_client_executable(client("1", "1", {"vorn"}), "windows"), std::nullopt);

    // The file would do on Linux; for a Windows target the lookup wants vorn.exe, and the error
    // names that file.
    auto windows_only = client("1.0.0", "1.21", {"vorn"});
    windows_only.target = "windows";
    auto failed = choose_client_build(manifest_of({windows_only}), "windows", "x86_64", std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().detail, "client release 1.0.0 has no vorn.exe");
}

TEST(ClientBuildVersions, InManifestOrderWithRepeats) {
    // Differs from the other releases by product; its 26.1 must not show up in the list.
    auto server = client("1", "26.1");
    server.product = "server";
    const auto versions = client_build_versions(
        manifest_of({client("1", "26.3"), client("1", ""), server, client("1", "26.2"), client("1", std::nullopt),
                     client("2", "26.3")}),
        "linux", "x86_64");
    // Of six releases three remain: the server and the two clients with an empty or absent
    // Minecraft version drop out. 26.3 appears twice because two builds carry it, so a caller must
    // not expect a sorted list or distinct entries.
    EXPECT_EQ(versions, (std::vector<std::string>{"26.3", "26.2", "26.3"}));
}

}  // namespace
}  // namespace vorn
