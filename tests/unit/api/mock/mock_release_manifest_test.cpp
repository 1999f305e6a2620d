// The mock backend's release envelope: one client build of the fixture release, for the running
// platform, so that mock mode finds something to install.

#include <gtest/gtest.h>

#include "api/mock/mock_content_records.h"
#include "app/app_config.h"
#include "installer/client_build.h"
#include "installer/release_manifest.h"
#include "unit/api/mock/mock_test_calls.h"

namespace vorn {
namespace {

using mock_test::body_of;
using mock_test::call;
using mock_test::fresh_state;
using mock_test::kNoToken;
using mock_test::outcome;

// The call carries no token and still expects 200, so this route has to stay public. The checks go
// from the envelope to the manifest inside it and then to the build picked from that manifest.
TEST(MockReleaseManifest, TheFixtureReleaseAsOneBuildForThisPlatform) {
    MockState state = fresh_state();
    auto answer = call(state, HttpMethod::Get, "/releases/stable/manifest", nullptr, kNoToken);
    ASSERT_EQ(outcome(answer), "200");
    const Json envelope = body_of(answer);
    EXPECT_EQ(envelope["signature"], nullptr);
    EXPECT_EQ(envelope["key_id"], "mock");

    // The payload is JSON text held as a string inside the envelope's own JSON, so it needs a
    // second parse. The ASSERT stops the test here on failure, because the lines below dereference
    // the result.
    auto manifest = read_json_text_as<ReleaseManifest>(envelope["payload"].get<std::string>());
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->schema, 1u);
    EXPECT_EQ(manifest->channel, "stable");
    // The size is asserted, not just expected, because the next line takes element 0.
    ASSERT_EQ(manifest->releases.size(), 1u);
    const auto& release = manifest->releases[0];
    EXPECT_EQ(release.target, kTargetOs);
    EXPECT_EQ(release.version, "0.3.0");
    EXPECT_EQ(release.minecraft_version, "26.3");
    ASSERT_EQ(release.files.size(), 1u);
    EXPECT_EQ(release.files[0].path, "vorn");
    EXPECT_EQ(release.files[0].size, 48234496u);
    EXPECT_EQ(release.files[0].url, "mock://client/0.3.0/vorn");
    EXPECT_EQ(release.files[0].sha256, std::string(64, '0'));

    // The manifest also has to get through the build selection for the running system and
    // architecture, not just parse.
    auto build = choose_client_build(*manifest, kTargetOs, kTargetArch, std::nullopt);
    ASSERT_TRUE(build) << app_error_message(build.error());
    EXPECT_EQ(build->executable, "vorn");

    EXPECT_EQ(outcome(call(state, HttpMethod::Get, "/releases/nightly/manifest", nullptr, kNoToken)), "404 not_found");
    // The system name is an argument, so both spellings are checked on whichever platform runs the
    // test.
    EXPECT_EQ(mock_client_executable("windows"), "vorn.exe");
    EXPECT_EQ(mock_client_executable("linux"), "vorn");
}

}  // namespace
}  // namespace vorn
