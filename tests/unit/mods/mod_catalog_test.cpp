/*
 * Pins down how catalogue answers become records and how a search query becomes a request path.
 * The reading tests wrap JSON text in an ApiResponse with ok(), hand it to a reader and compare
 * the record, often by writing it back as JSON, so key order and defaults are checked as well.
 * Unreadable answers must give an Internal error, and malformed_message checks that kind before
 * handing on the detail. The last two tests leave responses aside: one reads query arguments from
 * JSON, the other turns finished queries into paths.
 */
#include "mods/mod_catalog.h"
#include "mods/mod_catalog_requests.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

ApiResponse ok(std::string body, std::uint16_t status = 200) { return ApiResponse{status, {}, std::move(body), {}}; }

// A wrong kind is reported without ending the test, so the caller's check of the message text
// still runs and both faults show in one go.
std::string malformed_message(const AppError& error) {
    EXPECT_EQ(error.kind, ErrorKind::Internal);
    return error.detail;
}

constexpr std::string_view kMetadata = R"({"id":"minimap","version":"1.2"})";

// Doubled braces are fmt's way of writing one brace; the two lone pairs take the metadata and the
// extra keys. Since extra lands directly after the metadata object, it has to bring its own
// leading comma.
std::string version_json(std::string_view extra) {
    return fmt::format(R"({{"version":"1.2","file_url":"https://x/p","sha256":"ab","size":3,"metadata":{}{}}})",
                       kMetadata, extra);
}

TEST(ModCatalogRecords, SummariesReadTheirAliasesAndDefaults) {
    // The three items differ in latest_version: an object with a text version gives "2.0", while
    // an object with the number 3 and the bare number 4 both give null without failing the page.
    // Keys the record does not know, such as "x" and "unknown", are passed over.
    auto page = read_mods_page(ok(R"({"items":[
        {"slug":"a","name":"A","tags":["hud"],"summary":null,"latest_version":{"version":"2.0","x":1}},
        {"slug":"b","name":"B","categories":null,"latest_version":{"version":3},"downloads":7},
        {"slug":"c","name":"C","latest_version":4,"unknown":true}],
        "page":2,"per_page":3,"total":10})"));
    ASSERT_TRUE(page) << page.error().detail;
    // Comparing the whole text pins the order of the keys and shows that "tags" is written back
    // under its main name, "categories".
    EXPECT_EQ(write_json(*page).dump(),
              R"({"items":[)"
              R"({"slug":"a","name":"A","summary":"","author":"","icon_url":null,"downloads":0,"updated_at":null,)"
              R"("categories":["hud"],"latest_version":"2.0"},)"
              R"({"slug":"b","name":"B","summary":"","author":"","icon_url":null,"downloads":7,"updated_at":null,)"
              R"("categories":[],"latest_version":null},)"
              R"({"slug":"c","name":"C","summary":"","author":"","icon_url":null,"downloads":0,"updated_at":null,)"
              R"("categories":[],"latest_version":null}],"page":2,"per_page":3,"total":10})");
}

TEST(ModCatalogRecords, UnreadableAnswers) {
    struct Case {
        const char* label;
        ApiResponse response;
    };
    // Two empty lists under "tags" and "categories" are still refused, as two spellings of one
    // key. The page 4294967296 is 2 to the 32nd, one more than 32 bits can hold. The 204 case
    // carries a body that reads well with status 200, so there it is the status that decides.
    const Case pages[] = {
        {"tags and categories together", ok(R"({"items":[{"slug":"a","name":"A","tags":[],"categories":[]}],)"
                                            R"("page":1,"per_page":1,"total":1})")},
        {"downloads null", ok(R"({"items":[{"slug":"a","name":"A","downloads":null}],"page":1,"per_page":1,"total":1})")},
        {"negative downloads", ok(R"({"items":[{"slug":"a","name":"A","downloads":-1}],"page":1,"per_page":1,"total":1})")},
        {"a category that is no text", ok(R"({"items":[{"slug":"a","name":"A","tags":[1]}],"page":1,"per_page":1,"total":1})")},
        {"no total", ok(R"({"items":[],"page":1,"per_page":1})")},
        {"page above 32 bits", ok(R"({"items":[],"page":4294967296,"per_page":1,"total":0})")},
        {"a key twice", ok(R"({"items":[],"page":1,"page":2,"per_page":1,"total":0})")},
        {"empty body", ok("")},
        {"status 204", ok(R"({"items":[],"page":1,"per_page":1,"total":0})", 204)},
        {"trailing text", ok(R"({"items":[],"page":1,"per_page":1,"total":0} x)")},
    };
    for (const auto& c : pages) {
        auto page = read_mods_page(c.response);
        ASSERT_FALSE(page) << c.label;
        EXPECT_TRUE(malformed_message(page.error()).starts_with("malformed data: ")) << c.label;
    }
    // A bare null is not taken as an empty list here, while "[]" is a good answer in the file name
    // test below. The number 1.21 is refused because game_versions takes text or a list of texts.
    const Case versions[] = {
        {"published_at and created_at", ok("[" + version_json(R"(,"published_at":"a","created_at":"b")") + "]")},
        {"no size", ok(R"([{"version":"1","file_url":"https://x","sha256":"ab","metadata":{"id":"ab","version":"1"}}])")},
        {"game_versions as a number", ok("[" + version_json(R"(,"game_versions":1.21)") + "]")},
        {"null instead of a list", ok("null")},
        {"empty body", ok("")},
    };
    for (const auto& c : versions) EXPECT_FALSE(read_mod_versions(c.response)) << c.label;
    auto no_name = read_mod_detail(ok(R"({"slug":"a"})"));
    ASSERT_FALSE(no_name);
    EXPECT_TRUE(malformed_message(no_name.error()).starts_with("malformed data: "));
    // Values given by position are refused for a detail, although the metadata inside a version
    // may be such a list, as the third version in the file name test shows.
    EXPECT_FALSE(read_mod_detail(ok(R"(["a","A"])"))) << "a detail is an object only";
}

TEST(ModCatalogRecords, DetailKeepsSummaryKeysAtTheTopAndWritesTheMainKeys) {
    // "homepage_url" has no place in the record and so does not come back in the written text, and
    // a null gallery turns into an empty list.
    auto detail = read_mod_detail(ok(R"({"slug":"zoom","name":"Zoom","description_md":"# Zoom",)"
                                     R"("homepage_url":"https://h","license":"MIT","gallery":null,"tags":["a"]})"));
    ASSERT_TRUE(detail) << detail.error().detail;
    EXPECT_EQ(write_json(*detail).dump(),
              R"({"slug":"zoom","name":"Zoom","summary":"","author":"","icon_url":null,"downloads":0,)"
              R"("updated_at":null,"categories":["a"],"latest_version":null,"description_markdown":"# Zoom",)"
              R"("license":"MIT","source_url":null,"issues_url":null,"gallery":[]})");
    // Both spellings of the description count as one key given twice, just like the repeated
    // "name" on the next line.
    EXPECT_FALSE(read_mod_detail(ok(R"({"slug":"a","name":"A","description_md":"x","description_markdown":"y"})")));
    EXPECT_FALSE(read_mod_detail(ok(R"({"slug":"a","name":"A","name":"B"})")));
}

TEST(ModCatalogRecords, VersionsGetTheirFileNamesAndAliases) {
    auto versions = read_mod_versions(ok("[" +
                                         version_json(R"(,"game_version":"1.21","url":"ignored")") + "]"));
    EXPECT_FALSE(versions) << "file_url and url together are a key twice";

    // The three versions cover a file name that is absent, one that is empty and one that is
    // given. They also mix the aliases "url", "created_at", "changelog_md" and "game_version" with
    // the main keys.
    versions = read_mod_versions(ok(
        R"([{"version":"1.2 beta","url":"mock://mods/minimap/1.2","sha256":"AB","size":3,"created_at":"t",)"
        R"("changelog_md":"- x","game_version":"1.21","metadata":{"id":"minimap","version":"1.2","depends":{"b":null,"a":"^1"}}},)"
        R"({"version":"2.0/rc1","file_url":"https://x","file_name":"","sha256":"ab","size":1,"metadata":{"id":"","version":"2"},)"
        R"("game_versions":["1.20","1.21"]},)"
        R"({"version":"1.2","file_url":"https://x","file_name":"Mini Map.vornm","sha256":"ab","size":1,)"
        R"("metadata":["minimap","1.2"],"game_versions":null}])"));
    ASSERT_TRUE(versions) << versions.error().detail;
    ASSERT_EQ(versions->size(), 3u);
    // The name joins the metadata's id to the catalogue's version, not to the metadata's "1.2":
    // "minimap", a dash, then "1.2 beta" with its space turned into an underscore.
    EXPECT_EQ((*versions)[0].file_name, "minimap-1.2_beta.vornm");
    // An empty file_name counts as absent and an empty id is replaced by "mod"; the slash in
    // "2.0/rc1" becomes an underscore, so it cannot act as a folder separator.
    EXPECT_EQ((*versions)[1].file_name, "mod-2.0_rc1.vornm");
    // A name the catalogue does give is kept as it stands, space included.
    EXPECT_EQ((*versions)[2].file_name, "Mini Map.vornm");
    // The dependencies come out sorted by key, "a" before "b", though they were read the other way
    // round, and a null requirement stays null. The digest keeps its upper case.
    EXPECT_EQ(write_json((*versions)[0]).dump(),
              R"({"version":"1.2 beta","channel":"","published_at":"t","changelog":"- x",)"
              R"("file_url":"mock://mods/minimap/1.2","file_name":"minimap-1.2_beta.vornm","sha256":"AB","size":3,)"
              R"("metadata":{"id":"minimap","version":"1.2","name":null,"depends":{"a":"^1","b":null},"breaks":{},)"
              R"("provides":[]},"game_versions":["1.21"]})");
    EXPECT_EQ((*versions)[1].game_versions, (std::vector<std::string>{"1.20", "1.21"}));
    EXPECT_TRUE((*versions)[2].game_versions.empty());
    EXPECT_TRUE(read_mod_versions(ok("[]"))->empty());
}

TEST(ModCatalogRecords, QueryArgumentDefaultsAndRefusals) {
    // All five arguments may be left out. A page or size that is not given reads as 0, which
    // mods_search_path raises to 1.
    auto empty = read_json_as<ModQuery>(Json::object());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->q, "");
    EXPECT_FALSE(empty->category);
    EXPECT_FALSE(empty->sort);
    EXPECT_EQ(empty->page, 0u);
    EXPECT_EQ(empty->per_page, 0u);
    // Leaving "q" out is fine, but an explicit null is refused.
    EXPECT_FALSE(read_json_as<ModQuery>(Json{{"q", nullptr}}));
    EXPECT_FALSE(read_json_as<ModQuery>(Json{{"page", -1}}));
    EXPECT_FALSE(read_json_as<ModQuery>(Json{{"page", 1.5}}));
    EXPECT_FALSE(read_json_as<ModQuery>(Json{{"page", 4294967296}}));
}

TEST(ModsSearchPath, Table) {
    struct Case {
        ModQuery query;
        const char* path;
    };
    // The search text is trimmed, including the no-break space, and left out when nothing remains;
    // the category is not trimmed, so " maps" becomes "+maps". "newest" is sent as "created",
    // while "relevance", "downloads" and the unknown "Newest" send no sort at all. Page 0 becomes
    // 1, and per_page is held between 1 and 50: 0 gives 1, and both 51 and 500 give 50.
    const Case cases[] = {
        {{.q = "  mini map  ", .category = "", .sort = "relevance", .page = 1, .per_page = 20},
         "/mods?q=mini+map&page=1&per_page=20"},
        {{.q = "", .category = "utility", .sort = "newest", .page = 0, .per_page = 0},
         "/mods?tag=utility&sort=created&page=1&per_page=1"},
        {{.q = "", .category = {}, .sort = "name", .page = 3, .per_page = 500}, "/mods?sort=name&page=3&per_page=50"},
        {{.q = "", .category = " maps", .sort = {}, .page = 0, .per_page = 0}, "/mods?tag=+maps&page=1&per_page=1"},
        {{.q = "a&b=c", .category = {}, .sort = "created", .page = 4294967295, .per_page = 51},
         "/mods?q=a%26b%3Dc&sort=created&page=4294967295&per_page=50"},
        {{.q = "\u00a0 ", .category = {}, .sort = "updated", .page = 2, .per_page = 50},
         "/mods?sort=updated&page=2&per_page=50"},
        {{.q = "é*", .category = {}, .sort = "downloads", .page = 1, .per_page = 1}, "/mods?q=%C3%A9*&page=1&per_page=1"},
        {{.q = "", .category = {}, .sort = "Newest", .page = 1, .per_page = 1}, "/mods?page=1&per_page=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(mods_search_path(c.query), c.path);
}

}  // namespace
}  // namespace vorn
