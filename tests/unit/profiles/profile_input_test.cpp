/*
 * Follows what the page sends for a profile: JSON is read into a ProfileInput,
 * validate_profile_input reports the first fault, and apply_profile_input lays the values over an
 * existing Profile. split_launch_args cuts the argument text into single arguments. Absent keys
 * take default values, so a test names only the keys it is about. The folder checks depend on real
 * owners and modes, so they build real folders, and two of them run only as root.
 */
#include "profiles/profile_input.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/shared_folders.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using namespace std::string_literals;

ProfileInput read_input(const std::string& text) {
    auto input = read_json_text_as<ProfileInput>(text);
    // The streamed part runs only on failure, so error() is not called on a good result.
    EXPECT_TRUE(input) << text << ": " << input.error();
    // Falls back to a default input, so an unreadable text is reported above without ending the
    // test.
    return input.value_or(ProfileInput{});
}

// Gives "ok" or the error's detail, so a table needs one string for each row. A refusal of any
// kind but Invalid fails here.
std::string check(const std::string& text) {
    auto checked = validate_profile_input(read_input(text));
    if (checked) return "ok";
    EXPECT_EQ(checked.error().kind, ErrorKind::Invalid);
    return checked.error().detail;
}

TEST(ProfileInputChecks, OrderAndMessages) {
    std::string e48, e49;
    // Each é is two bytes in UTF-8, so 48 of them take 96 bytes. The row passes only if the limit
    // counts characters.
    for (int i = 0; i < 48; ++i) e48 += "é";
    e49 = e48 + "é";
    // Digits are allowed in a version, so this one is refused for its length alone.
    const std::string v65(65, '1');
    // Rows with two faults fix the order of the checks: build variant before name, name before
    // channel, channel before version, version before resolution, resolution before memory, and
    // memory before environment. Names are measured after trimming, so spaces alone are refused.
    // Environment names are reported in sorted order, so A=B comes before B=C. A blank game
    // directory counts as none, but a leading space before a slash makes the path relative.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"width": 1920})", "ok"},
        {R"({"build_variant": "auto", "name": ""})", "Choose Vanilla or Modded"},
        {R"({"name": ")" + e48 + R"("})", "ok"},
        {R"({"name": ")" + e49 + R"("})", "Profile name must be 1-48 characters"},
        {R"({"name": "  Survival  "})", "ok"},
        {R"({"name": "   "})", "Profile name must be 1-48 characters"},
        {R"({"name": "", "ui_mode": "x", "channel": "x"})", "Profile name must be 1-48 characters"},
        {R"({"ui_mode": ""})", "Unknown interface"},
        {R"({"ui_mode": "Vanilla"})", "Unknown interface"},
        {R"({"ui_mode": null, "channel": "beta"})", "ok"},
        {R"({"ui_mode": "vorn", "channel": "Stable"})", "Unknown build channel"},
        {R"({"channel": "x", "minecraft_version": ""})", "Unknown build channel"},
        {R"({"minecraft_version": "1.21.4"})", "ok"},
        {R"({"minecraft_version": "24w14a"})", "ok"},
        {R"({"minecraft_version": "1.20.1-rc1"})", "ok"},
        {R"({"minecraft_version": ""})", "Invalid Minecraft version"},
        {R"({"minecraft_version": "1.21 "})", "Invalid Minecraft version"},
        {R"({"minecraft_version": ")" + v65 + R"("})", "Invalid Minecraft version"},
        {R"({"minecraft_version": "x y", "width": 10})", "Invalid Minecraft version"},
        {R"({"width": 320, "height": 240})", "ok"},
        {R"({"width": 7680, "height": 4320})", "ok"},
        {R"({"width": 319})", "Resolution out of range"},
        {R"({"height": 4321, "memory_mb": 1})", "Resolution out of range"},
        {R"({"memory_mb": 512})", "ok"},
        {R"({"memory_mb": 65536})", "ok"},
        {R"({"memory_mb": 511})", "Memory must be between 512 MB and 64 GB"},
        {R"({"memory_mb": 65537, "env": {"": "x"}})", "Memory must be between 512 MB and 64 GB"},
        {R"({"env": {"B=C": "", "A=B": ""}})", "Invalid environment variable name: A=B"},
        {R"({"env": {"": ""}})", "Invalid environment variable name: "},
        {R"({"env": {"OK": ""}})", "ok"},
        {R"({"env": {"NUL\u0000": "v"}})", "Invalid environment variable name: NUL"s + '\0'},
        {R"({"game_dir": "   "})", "ok"},
        {R"({"game_dir": "MC"})", "Game directory must be an absolute path"},
        {R"({"game_dir": " /games/mc", "extra_args": "'"})", "Game directory must be an absolute path"},
        {R"({"extra_args": "it's"})", "Unclosed ' in launch arguments"},
        {R"({"extra_args": "\"open"})", "Unclosed \" in launch arguments"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(check(input), expected) << input;
}

// Builds the message for a folder that others may write to. It names the folder that lets them in,
// which may lie above the one typed. A folder that belongs to another account gets a different
// ending, written out in its own test.
std::string refusal(const std::filesystem::path& folder, const std::string& who) {
    return "Other users can change " + folder.string() + " (" + who +
           " may write to it) - pick another folder or remove their write access";
}

// Another local user who can write the game folder could plant a mod the game then runs, or a
// link the launcher writes through: such a folder is refused as the data folder is, with the
// folder that lets them in and who they are.
TEST(ProfileInputChecks, AGameFolderOthersCanWriteIsRefused) {
    namespace fs = std::filesystem;
    struct Case {
        const char* label;
        fs::perms folder_mode;  // of "<temp>/parent"
        const char* game_dir;   // under the temporary folder
        bool refused;           // for "<temp>/parent", which everyone may write
    };
    const Case cases[] = {
        {"the user's own folder", fs::perms(0755), "parent", false},
        {"a folder still to be made in it", fs::perms(0755), "parent/new/mc", false},
        {"everyone may write", fs::perms(0777), "parent", true},
        {"a folder still to be made where everyone writes", fs::perms(0777), "parent/mc", true},
        // The sticky bit keeps others off the entries that are there, not off the ones still to be made.
        {"everyone may write, with the sticky bit", fs::perms(01777), "parent", true},
        {"a folder still to be made where everyone writes, with the sticky bit", fs::perms(01777), "parent/mc", true},
        // Whoever may rename the folder's entry may put another folder in its place.
        {"the user's own folder in one everyone may write", fs::perms(0777), "parent/game", true},
        {"the user's own folder deeper down", fs::perms(0777), "parent/game/deeper", true},
        {"the user's own folder in a shared one with the sticky bit", fs::perms(01777), "parent/game", false},
        {"a link to a folder in one everyone may write", fs::perms(0777), "link", true},
        {"a link to a folder in one with the sticky bit", fs::perms(01777), "link", false},
        // The kernel takes a ".." after a link from where the link leads: into "parent".
        {"a parent step after a link into one everyone may write", fs::perms(0777), "own/hop/../mc", true},
        {"a parent step after a link into one of the user's own", fs::perms(0755), "own/hop/../mc", false},
    };
    for (const auto& c : cases) {
        // A fresh tree for each row, so the mode set for one does not carry over to the next.
        testing::TempDir tmp;
        fs::create_directories(tmp / "parent/game/deeper");
        fs::create_directory_symlink(tmp / "parent/game", tmp / "link");
        fs::create_directories(tmp / "own");
        // The link leads to parent/game, so own/hop/../mc means parent/mc to the kernel.
        // Shortening the text alone would give own/mc, a folder of the user's own, and miss the
        // open one.
        fs::create_directory_symlink(tmp / "parent/game", tmp / "own/hop");
        // Set explicitly, because the umask cuts the mode of newly made folders and would take
        // away the write access the row needs.
        fs::permissions(tmp / "parent", c.folder_mode);
        const std::string game_dir = (tmp / c.game_dir).string();
        const std::string expected = c.refused ? refusal(tmp / "parent", "everyone") : "ok";
        // Dumping the path through Json adds the quotes and escapes whatever the temporary
        // folder's name may hold.
        EXPECT_EQ(check(R"({"game_dir": )" + Json(game_dir).dump() + "}"), expected) << c.label;
    }
}

// A ".." after a link into another account's folder lands in that folder, as the kernel walks it,
// however the typed path reads.
TEST(ProfileInputChecks, AGameFolderReachedIntoAnotherAccountsFolderIsRefused) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a folder to another account";
    constexpr uid_t kNobody = 65534;
    testing::TempDir tmp;
    fs::create_directories(tmp / "theirs/sub");
    fs::create_directories(tmp / "own");
    // Only theirs changes hands. The folder sub below it stays with the test's user, so the
    // refusal must come from the step up through "..".
    ASSERT_EQ(::chown((tmp / "theirs").c_str(), kNobody, kNobody), 0);
    fs::create_directory_symlink(tmp / "theirs/sub", tmp / "own/hop");
    const passwd* account = ::getpwuid(kNobody);
    // An account without an entry in the user database is expected to appear by its number.
    const std::string name = account != nullptr ? account->pw_name : std::to_string(kNobody);
    // Resolves to theirs/inst, which does not exist yet. The message must name theirs, the folder
    // it would be made in.
    const std::string game_dir = (tmp / "own/hop/../inst").string();
    EXPECT_EQ(check(R"({"game_dir": )" + Json(game_dir).dump() + "}"),
              "Other users can change " + (tmp / "theirs").string() + " (it belongs to " + name +
                  ") - pick another folder");
}

// Group write lets in whoever else holds the group; a group the system does not know holds
// anybody it is given to later.
TEST(ProfileInputChecks, AGameFolderAGroupOfOthersMayWriteIsRefused) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to a group it does not hold";
    // A group without a name in the database, so the message has to fall back to the number.
    const auto gid = testing::unknown_group_id();
    if (!gid) GTEST_SKIP() << "every group id searched is taken in this system's database";
    // The open folder itself, an existing folder in it, and one still to be made two levels down.
    // All three must name parent as the cause.
    for (const char* game_dir : {"parent", "parent/game", "parent/new/mc"}) {
        testing::TempDir tmp;
        fs::create_directories(tmp / "parent/game");
        // The uid -1 leaves the owner as it is, so the group is the only thing that can cause the
        // refusal.
        ASSERT_EQ(::chown((tmp / "parent").c_str(), static_cast<uid_t>(-1), *gid), 0);
        // Mode 0775 lets the group write but not everyone, so the message must say group. Without
        // the sticky bit, members could also rename parent/game, which is why that row is refused
        // too.
        fs::permissions(tmp / "parent", fs::perms(0775));
        EXPECT_EQ(check(R"({"game_dir": )" + Json((tmp / game_dir).string()).dump() + "}"),
                  refusal(tmp / "parent", "group " + std::to_string(*gid)))
            << game_dir;
    }
}

TEST(ProfileInputChecks, AbsentKeysTakeTheDefaultProfilesValues) {
    const ProfileInput input = read_input(R"({"width": 1920})");
    EXPECT_EQ(input.name, "Vorn Client");
    EXPECT_EQ(input.icon, "eye");
    EXPECT_EQ(input.channel, "stable");
    EXPECT_EQ(input.build_variant, BuildVariant::Vanilla);
    // Width was given and height was not: each key takes its default on its own.
    EXPECT_EQ(input.height, 720u);
    EXPECT_EQ(input.memory_mb, std::nullopt);
    // These fail while being read, before any validation. "turbo" is not a known variant at all,
    // whereas "auto" in the table above can be read and is refused only by the check.
    EXPECT_FALSE(read_json_text_as<ProfileInput>(R"({"name": "a", "name": "b"})"));
    EXPECT_FALSE(read_json_text_as<ProfileInput>(R"({"build_variant": "turbo"})"));
    EXPECT_FALSE(read_json_text_as<ProfileInput>(R"({"width": -1})"));
}

// The id and both times come from the old profile, the rest from the input. The name and
// quick_join are trimmed, and a blank version or quick_join becomes none.
TEST(ProfileInputChecks, ApplyTrimsWhatTheUserTypedAndKeepsIdentity) {
    Profile before;
    before.id = "abc";
    before.created_at = 7;
    before.last_played = 9;
    before.env = {{"OLD", "1"}};
    const ProfileInput input = read_input(
        R"({"name": "  Survival  ", "minecraft_version": " ", "game_dir": "/games/mc ", "quick_join": "  play.example  ",
            "extra_args": "  -Dx ", "env": {"NEW": "2"}})");
    const Profile after = apply_profile_input(input, before);
    EXPECT_EQ(after.id, "abc");
    EXPECT_EQ(after.created_at, 7u);
    EXPECT_EQ(after.last_played, 9u);
    EXPECT_EQ(after.name, "Survival");
    EXPECT_EQ(after.minecraft_version, std::nullopt);
    // Kept with its trailing space, since a space can be part of a folder's name.
    EXPECT_EQ(after.game_dir, "/games/mc ");
    EXPECT_EQ(after.quick_join, "play.example");
    // Kept as typed.
    EXPECT_EQ(after.extra_args, "  -Dx ");
    // The new map replaces the old one instead of merging with it, so OLD is gone.
    EXPECT_EQ(after.env, (std::map<std::string, std::string>{{"NEW", "2"}}));

    const Profile blank_join = apply_profile_input(read_input(R"({"quick_join": "   "})"), before);
    EXPECT_EQ(blank_join.quick_join, std::nullopt);
}

TEST(SplitLaunchArgs, Table) {
    using Args = std::vector<std::string>;
    // Quoted and bare pieces that touch form one argument, so a"b c"d gives ab cd, and an empty
    // pair of quotes gives an empty argument. Inside double quotes only a backslash right before a
    // quote escapes: in "a\\"b" the first backslash stays, the second escapes the quote, and the
    // result is a\"b. Outside quotes and inside single quotes a backslash is an ordinary
    // character. The wide space U+3000 separates like a blank or tab.
    const std::pair<std::string, Args> cases[] = {
        {"", {}},
        {"   ", {}},
        {"a  b", {"a", "b"}},
        {"-Dx \"two words\"", {"-Dx", "two words"}},
        {"a\"b c\"d", {"ab cd"}},
        {R"("say \"hi\"")", {"say \"hi\""}},
        {R"('C:\a b')", {"C:\\a b"}},
        {"\"\"", {""}},
        {R"(a\b)", {"a\\b"}},
        {R"("a\\"b")", {"a\\\"b"}},
        {"x\u3000y\ty", {"x", "y", "y"}},
    };
    for (const auto& [text, expected] : cases) {
        auto split = split_launch_args(text);
        // Asserted because the next line dereferences the result.
        ASSERT_TRUE(split) << text;
        EXPECT_EQ(*split, expected) << text;
    }
    // An unclosed quote refuses the whole text, and no arguments before it are returned. The
    // messages are the ones validation gives for extra_args.
    EXPECT_EQ(split_launch_args("it's").error(), AppError::invalid("Unclosed ' in launch arguments"));
    EXPECT_EQ(split_launch_args("a \"b").error(), AppError::invalid("Unclosed \" in launch arguments"));
}

}  // namespace
}  // namespace vorn
