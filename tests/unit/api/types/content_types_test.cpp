/*
 * Pins how content answers (cosmetics, news, ads, health) turn from JSON text into structs and
 * back. The table tests pass rows to `expect_wire_cases<T>`: a `reads` row pairs an input with the
 * JSON expected after reading and writing it again, and a `fails` row pairs an input with the
 * error message it must give. The other tests call the named readers and writers directly, on a
 * response or on the text of the news cache file. The two routes treat an empty input differently:
 * a response with no body reads as null, while an empty cache file is a parse error.
 */
#include <gtest/gtest.h>

#include <functional>

#include "api/types/content_types.h"
#include "unit/api/types/wire_cases.h"

namespace vorn {
namespace {

using wire_test::answer;
using wire_test::expect_wire_cases;
using wire_test::fails;
using wire_test::reads;

// The text written for a cosmetic that was sent with only `id`, `name` and `kind`. Absent links,
// `render` and `color` come back as null, but `slot`, `rarity` and `description` come back as
// empty texts, so no key is ever missing from this output. Several rows below wrap it in `[{}]` to
// form a list of one.
constexpr std::string_view kBareCosmetic =
    R"({"id":"c1","name":"Cape","kind":"cape","slot":"","rarity":"","asset_url":null,"preview_url":null,)"
    R"("texture_url":null,"emissive_url":null,"model_url":null,"render":null,"color":null,"description":""})";

// Each struct can arrive as an object or as an array of its fields in declaration order. In the
// array form, missing trailing fields take their defaults, so `["c1","Cape","cape"]` is complete,
// while `["c1","Cape"]` stops before the required `kind` at position 2 and reports length 2. A
// 14th element is refused as trailing characters. `render` is kept as free JSON, so any kind of
// value passes, but object keys are sorted at every depth: `{"z":1,"a":null}` inside `fx` is
// written with `a` first. One bad cosmetic fails the whole list, even after a good one.
TEST(Cosmetic, Documents) {
    expect_wire_cases<std::vector<Cosmetic>>({
        reads("only the required texts", R"([{"id":"c1","name":"Cape","kind":"cape"}])",
              fmt::format("[{}]", kBareCosmetic)),
        reads("texts that take null as their default",
              R"([{"id":"c1","name":"Cape","kind":"cape","slot":null,"rarity":null,"description":null,"render":null,)"
              R"("color":null,"model_url":null}])",
              fmt::format("[{}]", kBareCosmetic)),
        reads("render passed on with its keys in ascending order",
              R"([{"id":"c1","name":"Cape","kind":"cape","render":{"scale":1.5,"anchor":"back","fx":[{"z":1,"a":null}]}}])",
              R"([{"id":"c1","name":"Cape","kind":"cape","slot":"","rarity":"","asset_url":null,"preview_url":null,)"
              R"("texture_url":null,"emissive_url":null,"model_url":null,)"
              R"("render":{"anchor":"back","fx":[{"a":null,"z":1}],"scale":1.5},"color":null,"description":""}])"),
        reads("render of any kind of value", R"([{"id":"c1","name":"Cape","kind":"cape","render":[1,"two"]}])",
              R"([{"id":"c1","name":"Cape","kind":"cape","slot":"","rarity":"","asset_url":null,"preview_url":null,)"
              R"("texture_url":null,"emissive_url":null,"model_url":null,"render":[1,"two"],"color":null,)"
              R"("description":""}])"),
        reads("every field in the array form",
              R"([["c1","Cape","cape","back","epic","a","p","t","e","m",{"k":1},"#fff","Warm"]])",
              R"([{"id":"c1","name":"Cape","kind":"cape","slot":"back","rarity":"epic","asset_url":"a",)"
              R"("preview_url":"p","texture_url":"t","emissive_url":"e","model_url":"m","render":{"k":1},)"
              R"("color":"#fff","description":"Warm"}])"),
        reads("array form with trailing defaults", R"([["c1","Cape","cape"]])", fmt::format("[{}]", kBareCosmetic)),
        fails("a cosmetic without kind fails the catalogue",
              R"([{"id":"c0","name":"Hat","kind":"hat"},{"id":"c1","name":"Cape"}])", "missing field `kind`"),
        fails("kind of null", R"([{"id":"c1","name":"Cape","kind":null}])", "invalid type: null, expected a string"),
        fails("render twice", R"([{"id":"c1","name":"Cape","kind":"cape","render":null,"render":null}])",
              "duplicate field `render`"),
        fails("array form short of kind", R"([["c1","Cape"]])", "invalid length 2, expected struct Cosmetic with 13 elements"),
        fails("array form too long", R"([["c1","Cape","cape","","",null,null,null,null,null,null,null,"",0]])",
              "trailing characters"),
        fails("a description that is not a text", R"([{"id":"c1","name":"Cape","kind":"cape","description":false}])",
              "invalid type: boolean `false`, expected a string"),
    });
}

// `owned` is lenient about its elements but not about itself. Of the nine elements in the first
// row only `"a"` and `{"id":"b"}` survive; a numeric id, a nested list and an object without an id
// are skipped without an error. The key must be present, though null counts as an empty list.
// `equipped` may be absent or null, yet each of its values must be a text. Its slots sort by byte,
// so `Zed` (0x5A) precedes `back` (0x62) and `é`, whose UTF-8 starts with 0xC3, comes last. A
// repeated slot keeps the later value, whereas a repeated struct field such as `owned` is an
// error.
TEST(MyCosmetics, Documents) {
    expect_wire_cases<MyCosmetics>({
        reads("owned keeps texts and text ids, drops the rest, in order",
              R"({"owned":["a",{"id":"b"},{"id":3},7,null,true,["c"],{"name":"d"},{}]})",
              R"({"owned":["a","b"],"equipped":{}})"),
        reads("owned of null is an empty list", R"({"owned":null})", R"({"owned":[],"equipped":{}})"),
        reads("equipped of null is an empty map", R"({"owned":[],"equipped":null})", R"({"owned":[],"equipped":{}})"),
        reads("equipped is kept in byte order of the slots",
              R"({"owned":[],"equipped":{"hat":"c2","back":"c1","Zed":"c3","\u00e9":"c4"}})",
              R"({"owned":[],"equipped":{"Zed":"c3","back":"c1","hat":"c2","é":"c4"}})"),
        reads("a slot named twice keeps the later value", R"({"owned":[],"equipped":{"hat":"c1","hat":"c2"}})",
              R"({"owned":[],"equipped":{"hat":"c2"}})"),
        reads("array form", R"([["a"],{"back":"a"}])", R"({"owned":["a"],"equipped":{"back":"a"}})"),
        reads("array form with null owned", R"([null])", R"({"owned":[],"equipped":{}})"),
        fails("without owned", R"({"equipped":{}})", "missing field `owned`"),
        fails("owned as an object", R"({"owned":{"id":"a"}})", "invalid type: map, expected a sequence"),
        fails("owned as a text", R"({"owned":"a"})", "invalid type: string \"a\", expected a sequence"),
        fails("an equipped value that is not a text", R"({"owned":[],"equipped":{"hat":1}})",
              "invalid type: integer `1`, expected a string"),
        fails("an equipped value of null", R"({"owned":[],"equipped":{"hat":null}})",
              "invalid type: null, expected a string"),
        fails("equipped as a list", R"({"owned":[],"equipped":["a"]})", "invalid type: sequence, expected a map"),
        fails("owned twice", R"({"owned":[],"owned":[]})", "duplicate field `owned`"),
        fails("empty array form", "[]", "invalid length 0, expected struct MyCosmetics with 2 elements"),
        fails("array form too long", R"([[],{},1])", "trailing characters"),
    });
}

// The text written for a news item sent with only `id` and `title`. `summary` and `body_md`
// default to empty texts; the other optional fields default to null.
constexpr std::string_view kBareNews =
    R"({"id":"n1","slug":null,"title":"Hello","summary":"","body_md":"","image_url":null,"url":null,"tag":null,)"
    R"("published_at":null})";

// `link_url` is read as another name for `url`, but it is written back as `url`, and sending both
// counts as a duplicate of `url`. The length in an array form error is the position of the first
// required field that is missing, not the number of elements received: `["n1"]` has one element,
// the absent `slug` at position 1 is tolerated, and the missing `title` at position 2 gives
// "invalid length 2". A null in the slug's place is therefore needed to reach the title.
TEST(NewsItem, Documents) {
    expect_wire_cases<std::vector<NewsItem>>({
        reads("only id and title", R"([{"id":"n1","title":"Hello"}])", fmt::format("[{}]", kBareNews)),
        reads("summary and body of null read as empty",
              R"([{"id":"n1","title":"Hello","summary":null,"body_md":null,"slug":null,"tag":null}])",
              fmt::format("[{}]", kBareNews)),
        reads("every field",
              R"([{"id":"n1","slug":"hello","title":"Hello","summary":"s","body_md":"# b","image_url":"i","url":"u",)"
              R"("tag":"t","published_at":"p"}])",
              R"([{"id":"n1","slug":"hello","title":"Hello","summary":"s","body_md":"# b","image_url":"i","url":"u",)"
              R"("tag":"t","published_at":"p"}])"),
        reads("array form skipping the slug", R"([["n1",null,"Hello"]])", fmt::format("[{}]", kBareNews)),
        reads("the link under its other name",
              R"([{"id":"n1","title":"Hello","link_url":"https://l"}])",
              R"([{"id":"n1","slug":null,"title":"Hello","summary":"","body_md":"","image_url":null,)"
              R"("url":"https://l","tag":null,"published_at":null}])"),
        fails("the link under both names", R"([{"id":"n1","title":"Hello","url":"a","link_url":"b"}])",
              "duplicate field `url`"),
        fails("array form holding only the id names the position of the title", R"([["n1"]])",
              "invalid length 2, expected struct NewsItem with 9 elements"),
        fails("an entry without title fails the answer", R"([{"id":"n1","title":"a"},{"id":"n2"}])",
              "missing field `title`"),
        fails("title of null", R"([{"id":"n1","title":null}])", "invalid type: null, expected a string"),
        fails("title twice", R"([{"id":"n1","title":"a","title":"a"}])", "duplicate field `title`"),
        fails("array form too long", R"([["n1",null,"t","","",null,null,null,null,null]])", "trailing characters"),
    });
}

// Unlike most content structs here, the feed has no optional field: `items`, `cached` and
// `fetched_at` must each be present, and when several are missing the first in declaration order
// is named. `fetched_at` is an unsigned 64-bit integer, so 18446744073709551615 (2^64 - 1) must
// survive without passing through a floating point value. A number's notation also matters: `1e3`
// has a whole value but is read as floating point and refused, shown in the message as `1000`.
TEST(NewsFeed, Documents) {
    expect_wire_cases<NewsFeed>({
        reads("empty feed", R"({"items":[],"cached":true,"fetched_at":0})", R"({"items":[],"cached":true,"fetched_at":0})"),
        reads("largest time", R"({"items":[],"cached":false,"fetched_at":18446744073709551615})",
              R"({"items":[],"cached":false,"fetched_at":18446744073709551615})"),
        reads("items written whole", R"({"fetched_at":5,"cached":false,"items":[{"title":"Hello","id":"n1"}]})",
              fmt::format(R"({{"items":[{}],"cached":false,"fetched_at":5}})", kBareNews)),
        reads("array form", R"([[],true,7])", R"({"items":[],"cached":true,"fetched_at":7})"),
        fails("without cached", R"({"items":[],"fetched_at":1})", "missing field `cached`"),
        fails("missing fields named in declaration order", R"({"x":1})", "missing field `items`"),
        fails("without fetched_at", R"({"items":[],"cached":true})", "missing field `fetched_at`"),
        fails("negative time", R"({"items":[],"cached":true,"fetched_at":-1})",
              "invalid value: integer `-1`, expected u64"),
        fails("fractional time", R"({"items":[],"cached":true,"fetched_at":1.5})",
              "invalid type: floating point `1.5`, expected u64"),
        fails("time with an exponent", R"({"items":[],"cached":true,"fetched_at":1e3})",
              "invalid type: floating point `1000`, expected u64"),
        fails("items of null", R"({"items":null,"cached":true,"fetched_at":1})", "invalid type: null, expected a sequence"),
        fails("cached twice", R"({"items":[],"cached":true,"cached":true,"fetched_at":1})", "duplicate field `cached`"),
        fails("array form short of the time", R"([[],true])", "invalid length 2, expected struct NewsFeed with 3 elements"),
        fails("array form too long", R"([[],true,1,2])", "trailing characters"),
    });
}

// The feed has two written forms: an indented one for the cache file and a compact one for the
// page. Both must carry the same fields in the same order, and `read_news_feed` must accept
// either.
TEST(NewsFeed, CacheFileTextAndPageAnswer) {
    NewsFeed feed{{NewsItem{"n1", std::nullopt, "Hello", "", "", "https://i", std::nullopt, std::nullopt, "t"}},
                  true,
                  1700000000};
    auto stored = news_feed_file_text(feed);
    ASSERT_TRUE(stored.has_value());
    // The file form indents by two spaces, writes absent values as null instead of dropping the
    // key, and has no newline after the last brace.
    EXPECT_EQ(*stored,
              "{\n"
              "  \"items\": [\n"
              "    {\n"
              "      \"id\": \"n1\",\n"
              "      \"slug\": null,\n"
              "      \"title\": \"Hello\",\n"
              "      \"summary\": \"\",\n"
              "      \"body_md\": \"\",\n"
              "      \"image_url\": \"https://i\",\n"
              "      \"url\": null,\n"
              "      \"tag\": null,\n"
              "      \"published_at\": \"t\"\n"
              "    }\n"
              "  ],\n"
              "  \"cached\": true,\n"
              "  \"fetched_at\": 1700000000\n"
              "}");
    auto compact = serialize_news_feed(feed);
    ASSERT_TRUE(compact.has_value());
    EXPECT_EQ(*compact,
              R"({"items":[{"id":"n1","slug":null,"title":"Hello","summary":"","body_md":"","image_url":"https://i",)"
              R"("url":null,"tag":null,"published_at":"t"}],"cached":true,"fetched_at":1700000000})");

    // Reading both forms back and comparing with the original feed shows that nothing is lost on
    // the way. The earlier `ASSERT_TRUE` checks leave the test on failure, so both results hold a
    // text when they are dereferenced here.
    for (const auto& text : {*stored, *compact}) {
        auto back = read_news_feed(text);
        ASSERT_TRUE(back.has_value()) << back.error().detail;
        EXPECT_EQ(*back, feed);
    }
}

// `read_news_feed` works on raw text, without the rule for responses that turns an empty body into
// null. An empty or blank file is therefore "unexpected end of input", while a file holding the
// word `null` gets the type error. Callers receive a failure in each case, never a default feed.
TEST(NewsFeed, CacheFileFailures) {
    struct Case {
        const char* label;
        const char* text;
        // Only a part of the message, searched for with `find`, so a row need not spell out the
        // shared prefix or the position in the text.
        const char* fragment;
    };
    // Columns count from 1. In the trailing data row the first object takes columns 1 to 41, a
    // space is at 42, and the second `{` is at 43, which is where the error points.
    const Case cases[] = {
        {"empty file is the end of input, not null", "", "unexpected end of input"},
        {"white space only", "  \n", "unexpected end of input"},
        {"trailing data", R"({"items":[],"cached":true,"fetched_at":1} {})", "trailing characters at line 1 column 43"},
        {"a null file", "null", "invalid type: null, expected struct NewsFeed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto read = read_news_feed(c.text);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind, ErrorKind::Internal);
        EXPECT_TRUE(read.error().detail.starts_with("malformed data: ")) << read.error().detail;
        EXPECT_NE(read.error().detail.find(c.fragment), std::string::npos) << read.error().detail;
    }
}

// The byte 0xFF can't occur in UTF-8, so this title has no valid JSON form. The writer must report
// that through its result, as an internal error, instead of throwing or returning a damaged text
// that would then be stored.
TEST(NewsFeed, TextThatCannotBeWrittenFails) {
    NewsFeed feed{{NewsItem{"n1", std::nullopt, "\xff", "", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
                  false, 0};
    auto text = news_feed_file_text(feed);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().kind, ErrorKind::Internal);
}

// The config produced when nothing is sent. No field is required, so `{}` and `[]` both lead here,
// and ads are off unless the answer turns them on.
constexpr std::string_view kBareAds =
    R"({"enabled":false,"slots":[],"frame_url":null,"network":null,"network_id":null,)"
    R"("personalised_requires_consent":false,"why_url":null,"house_ads":[]})";

// The `enabled` defaults differ: an absent flag means off for the whole config but on for a single
// slot. Null is accepted for the lists and the optional texts, but not for flags or sizes, so
// leaving `width` out gives 0 while sending null fails. Sizes are unsigned 32-bit: 4294967295
// passes, 4294967296 and -1 are out of range, and `2.0` is refused for its type though its value
// is whole. An empty array is a valid config but not a valid slot, since a slot needs its `id`. A
// fault in one slot or house ad fails the entire config.
TEST(AdsConfig, Documents) {
    expect_wire_cases<AdsConfig>({
        reads("empty object", "{}", kBareAds),
        reads("empty array", "[]", kBareAds),
        reads("lists of null read as empty", R"({"slots":null,"house_ads":null,"frame_url":null})", kBareAds),
        reads("a slot without enabled is enabled", R"({"enabled":true,"slots":[{"id":"launcher_sidebar"}]})",
              R"({"enabled":true,"slots":[{"id":"launcher_sidebar","enabled":true,"width":0,"height":0}],)"
              R"("frame_url":null,"network":null,"network_id":null,"personalised_requires_consent":false,)"
              R"("why_url":null,"house_ads":[]})"),
        reads("widest slot", R"({"slots":[{"id":"s","enabled":false,"width":4294967295,"height":0}]})",
              R"({"enabled":false,"slots":[{"id":"s","enabled":false,"width":4294967295,"height":0}],)"
              R"("frame_url":null,"network":null,"network_id":null,"personalised_requires_consent":false,)"
              R"("why_url":null,"house_ads":[]})"),
        reads("every field",
              R"({"enabled":true,"slots":[["s1",true,300,250]],"frame_url":"f","network":"n","network_id":"i",)"
              R"("personalised_requires_consent":true,"why_url":"w","house_ads":[{"id":"h","image_url":"i",)"
              R"("link_url":"l","alt":"a"}]})",
              R"({"enabled":true,"slots":[{"id":"s1","enabled":true,"width":300,"height":250}],"frame_url":"f",)"
              R"("network":"n","network_id":"i","personalised_requires_consent":true,"why_url":"w",)"
              R"("house_ads":[{"id":"h","image_url":"i","link_url":"l","alt":"a"}]})"),
        fails("negative slot width", R"({"slots":[{"id":"s","width":-1}]})", "invalid value: integer `-1`, expected u32"),
        fails("slot width past the range", R"({"slots":[{"id":"s","width":4294967296}]})",
              "invalid value: integer `4294967296`, expected u32"),
        fails("fractional slot height", R"({"slots":[{"id":"s","height":2.0}]})",
              "invalid type: floating point `2`, expected u32"),
        fails("slot enabled of null", R"({"slots":[{"id":"s","enabled":null}]})", "invalid type: null, expected a boolean"),
        fails("slot width of null", R"({"slots":[{"id":"s","width":null}]})", "invalid type: null, expected u32"),
        fails("enabled of null", R"({"enabled":null})", "invalid type: null, expected a boolean"),
        fails("consent flag of null", R"({"personalised_requires_consent":null})",
              "invalid type: null, expected a boolean"),
        fails("a house ad without alt fails the answer",
              R"({"house_ads":[{"id":"h","image_url":"i","link_url":"l"}]})", "missing field `alt`"),
        fails("house ad alt of null", R"({"house_ads":[{"id":"h","image_url":"i","link_url":"l","alt":null}]})",
              "invalid type: null, expected a string"),
        fails("house ad array form short", R"({"house_ads":[["h","i","l"]]})",
              "invalid length 3, expected struct HouseAd with 4 elements"),
        fails("slot array form without id", R"({"slots":[[]]})", "invalid length 0, expected struct AdSlot with 4 elements"),
        fails("slot array form too long", R"({"slots":[["s",true,1,1,1]]})", "trailing characters"),
        fails("slots twice", R"({"slots":[],"slots":[]})", "duplicate field `slots`"),
        fails("array form too long", R"([false,[],null,null,null,false,null,[],1])", "trailing characters"),
    });
}

// Only `status` is required; the other three are optional texts written as null when absent. The
// unknown key `uptime` is ignored on reading and so doesn't appear in the output. The optional
// texts are still typed: an object for `database` is an error, not a value to be dropped.
TEST(Health, Documents) {
    expect_wire_cases<Health>({
        reads("only status", R"({"status":"ok"})", R"({"status":"ok","database":null,"redis":null,"version":null})"),
        reads("every text", R"({"status":"ok","database":"up","redis":"up","version":"1.2.3","uptime":5})",
              R"({"status":"ok","database":"up","redis":"up","version":"1.2.3"})"),
        reads("array form", R"(["ok",null,"down"])", R"({"status":"ok","database":null,"redis":"down","version":null})"),
        fails("database as an object", R"({"status":"ok","database":{"ok":true}})", "invalid type: map, expected a string"),
        fails("without status", R"({"database":"up"})", "missing field `status`"),
        fails("status of null", R"({"status":null})", "invalid type: null, expected a string"),
        fails("empty array form", "[]", "invalid length 0, expected struct Health with 4 elements"),
        fails("array form too long", R"(["ok",null,null,null,null])", "trailing characters"),
        fails("version twice", R"({"status":"ok","version":"1","version":"1"})", "duplicate field `version`"),
    });
}

// Exercises the reader of each answer type on a response instead of bare JSON. The ids are sent as
// "b" then "a" so that a reader which sorted the list would fail here.
TEST(ContentAnswers, ReadFromTheResponse) {
    auto cosmetics = read_cosmetic_list(answer(R"([{"id":"b","name":"B","kind":"hat"},{"id":"a","name":"A","kind":"cape"}])"));
    ASSERT_TRUE(cosmetics.has_value());
    ASSERT_EQ(cosmetics->size(), 2u);
    EXPECT_EQ((*cosmetics)[0].id, "b");
    EXPECT_EQ((*cosmetics)[1].id, "a");
    // A `render` that was not sent is a JSON null, so callers can test it without a separate check
    // for presence.
    EXPECT_TRUE((*cosmetics)[0].render.is_null());

    auto mine = read_my_cosmetics(answer(R"({"owned":["a"],"equipped":{"back":"a"}})"));
    ASSERT_TRUE(mine.has_value());
    EXPECT_EQ(mine->equipped.at("back"), "a");

    auto news = read_news_items(answer(R"([{"id":"n1","title":"t"}])"));
    ASSERT_TRUE(news.has_value());
    EXPECT_EQ(news->size(), 1u);

    auto ads = read_ads_config(answer(R"({"enabled":true})"));
    ASSERT_TRUE(ads.has_value());
    EXPECT_TRUE(ads->enabled);

    auto health = read_health(answer(R"({"status":"ok"})"));
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ(health->status, "ok");
}

// A missing body must be an error for each reader, even for the ads config, which has no required
// field and accepts `{}`. The readers treat an empty body or a 204 status as null, and null is not
// a valid top-level value for any of them.
TEST(ContentAnswers, EmptyBodyAndNoContentFail) {
    struct Reader {
        const char* label;
        std::function<Result<void>(const ApiResponse&)> read;
        // The tail of the message after "expected ": list readers ask for a sequence, the others
        // name their struct.
        const char* expecting;
    };
    // The five readers return results of different types. This drops the value and keeps the
    // error, so they all fit the one `std::function` signature in `Reader` and share a single
    // loop.
    auto drop = [](auto result) -> Result<void> {
        if (!result) return fail(result.error());
        return {};
    };
    const Reader readers[] = {
        {"cosmetics", [&](const ApiResponse& r) { return drop(read_cosmetic_list(r)); }, "a sequence"},
        {"my cosmetics", [&](const ApiResponse& r) { return drop(read_my_cosmetics(r)); }, "struct MyCosmetics"},
        {"news", [&](const ApiResponse& r) { return drop(read_news_items(r)); }, "a sequence"},
        {"ads", [&](const ApiResponse& r) { return drop(read_ads_config(r)); }, "struct AdsConfig"},
        {"health", [&](const ApiResponse& r) { return drop(read_health(r)); }, "struct Health"},
    };
    for (const auto& reader : readers) {
        // The third response separates the status from the body: `{}` alone is a full ads config,
        // so its failure shows that the body of a 204 is not read at all. With an empty body
        // alone, that rule would go untested.
        for (const auto& response : {answer(""), answer("", 204), answer("{}", 204)}) {
            SCOPED_TRACE(fmt::format("{} status {} body '{}'", reader.label, response.status, response.body));
            auto read = reader.read(response);
            ASSERT_FALSE(read.has_value());
            // The whole error is compared, so its kind is checked along with the exact text.
            EXPECT_EQ(read.error(),
                      AppError::internal(fmt::format("malformed data: invalid type: null, expected {}", reader.expecting)));
        }
        // `[]` by itself is a valid cosmetic list, news list and ads config, so for those three it
        // is the second `[]` that causes the failure. The other two readers need fields that an
        // empty array lacks, which is why only the common prefix is checked.
        auto trailing = reader.read(answer("[] []"));
        ASSERT_FALSE(trailing.has_value());
        EXPECT_TRUE(trailing.error().detail.starts_with("malformed data: ")) << trailing.error().detail;
    }
}

}  // namespace
}  // namespace vorn
