/*
 * Exercises the table of running instances, the log buffer that hangs off each entry, and the list
 * of ends kept after an instance stops. An instance goes in with insert, its output goes to the
 * buffer that log_of returns, and it goes out either by remove or by end_instance, which also
 * keeps an end. Kept ends are read through kept_ends and go away through end_seen or when newer
 * ones push them out. The JSON checks pin key order and the handling of absent values, since they
 * compare the dumped text.
 */
#include <gtest/gtest.h>

#include <set>

#include "launch/running_games.h"

namespace vorn {
namespace {

TEST(RunningGames, TableAndLogBuffer) {
    RunningGames games;
    EXPECT_TRUE(games.running_games().empty());
    EXPECT_FALSE(games.any_running());

    // Ids are ten lower-case hex digits, and two calls in a row give different ones.
    auto a = new_instance_id();
    auto b = new_instance_id();
    EXPECT_NE(a, b);
    for (const auto& id : {a, b}) {
        EXPECT_EQ(id.size(), 10u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    games.insert({RunningGame{a, "p1", "One", 42, 100}});
    games.insert({RunningGame{b, "p2", "Two", std::nullopt, 101}});
    EXPECT_EQ(games.running_games().size(), 2u);
    // An instance without a process id still writes the pid key, as null, so a reader finds the
    // same keys either way.
    EXPECT_EQ(write_json(RunningGame{a, "p1", "One", std::nullopt, 100}).dump(),
              R"({"instance_id":")" + a + R"(","profile_id":"p1","profile_name":"One","pid":null,"started_at":100})");

    auto log = games.log_of(a);
    ASSERT_TRUE(log);
    std::vector<GameLogLine> batch;
    for (int i = 0; i < 6000; ++i) batch.push_back({"out", std::to_string(i)});
    log->append(batch);
    std::vector<GameLogLine> second{{"err", "late"}};
    log->append(second);
    auto lines = log->copy();
    ASSERT_EQ(lines.size(), GameLogBuffer::kMaxLines);
    // The first line stays first; the oldest after it go.
    EXPECT_EQ(lines.front().text, "0");
    EXPECT_EQ(lines.front().seq, 0u);
    EXPECT_EQ(lines[1].text, "1002");
    // Numbered across batches, counting the lines the buffer no longer keeps.
    EXPECT_EQ(lines[1].seq, 1002u);
    // append writes the numbers into the caller's own lines too, so a batch can be passed on
    // afterwards with the same seq values the buffer holds.
    EXPECT_EQ(batch.back().seq, 5999u);
    EXPECT_EQ(second.front().seq, 6000u);
    EXPECT_EQ(lines.back().text, "late");
    EXPECT_EQ(lines.back().seq, 6000u);

    // Only a leaves. The other instance was inserted without a pid and still counts as running.
    games.remove(a);
    EXPECT_FALSE(games.log_of(a));
    EXPECT_TRUE(games.any_running());
}

// Gives the ids in the order kept_ends returns them, oldest end first, so the tests can check both
// membership and order.
std::vector<std::string> kept_ids(const RunningGames& games) {
    std::vector<std::string> ids;
    for (const auto& kept : games.kept_ends()) ids.push_back(kept.instance_id);
    return ids;
}

// An instance's end leaves the table and stays kept, a crash with its last lines, until a page has
// shown it; reading the ends takes nothing, and a launcher whose page stays away keeps only the
// newest ends.
TEST(RunningGames, EndsStayKeptWithTheirLastLinesUntilSeen) {
    RunningGames games;
    EXPECT_TRUE(games.kept_ends().empty());
    games.insert({RunningGame{"a", "p1", "One", 42, 100}});
    games.insert({RunningGame{"b", "p2", "Two", 43, 101}});
    std::vector<GameLogLine> output;
    // With "panicked" the output is kKeptEndLines + 51 lines long, so the last kKeptEndLines of
    // them begin at index 51.
    for (std::size_t i = 0; i < RunningGames::kKeptEndLines + 50; ++i) output.push_back({"out", std::to_string(i)});
    output.push_back({"err", "panicked"});
    games.log_of("a")->append(output);
    std::vector<GameLogLine> goodbye{{"out", "bye"}};
    games.log_of("b")->append(goodbye);

    games.end_instance({"a", "p1", "crashed", 101, "/games/p1/crash-reports/one.txt", std::nullopt});
    // This id was never inserted: its end is kept all the same, with no lines to take.
    games.end_instance({"quiet", "p3", "exited", 0, std::nullopt, std::nullopt});
    EXPECT_FALSE(games.log_of("a")) << "the ended instance is still in the table";
    EXPECT_TRUE(games.log_of("b"));
    EXPECT_EQ(kept_ids(games), (std::vector<std::string>{"a", "quiet"}));
    EXPECT_EQ(kept_ids(games), (std::vector<std::string>{"a", "quiet"})) << "reading the ends took them";

    const auto kept = games.kept_ends().front();
    const std::string fields = R"({"instance_id":"a","profile_id":"p1","state":"crashed","exit_code":101,)"
                               R"("crash_report":"/games/p1/crash-reports/one.txt","lines":[)";
    // The comparison stops where the lines array opens; the lines themselves are checked one by
    // one below.
    EXPECT_EQ(write_json(kept).dump().substr(0, fields.size()), fields);
    ASSERT_EQ(kept.lines.size(), RunningGames::kKeptEndLines);
    EXPECT_EQ(kept.lines.front().text, "51");
    EXPECT_EQ(kept.lines.front().seq, 51u);
    EXPECT_EQ(kept.lines.back().text, "panicked");
    EXPECT_TRUE(games.kept_ends().back().lines.empty()) << "an instance never in the table has no lines";
    // b had written "bye", but it exited rather than crashed, so its end carries no lines.
    games.end_instance({"b", "p2", "exited", 0, std::nullopt, std::nullopt});
    EXPECT_TRUE(games.kept_ends().back().lines.empty()) << "an exit kept lines no page shows";
    ASSERT_TRUE(games.end_seen("b"));

    EXPECT_TRUE(games.end_seen("a"));
    EXPECT_FALSE(games.end_seen("a")) << "an end was forgotten twice";
    EXPECT_FALSE(games.end_seen("c")) << "an end never kept was forgotten";
    EXPECT_EQ(kept_ids(games), (std::vector<std::string>{"quiet"}));

    // A Java's crash log that stayed behind follows the end's own five keys, in the kept end too.
    const GameStateEvent java{"java", "p2", "crashed", 134, std::nullopt, CrashLogLeft{"/b/hs_err_pid7.log", "a link"}};
    games.end_instance(java);
    const std::string with_log = R"({"instance_id":"java","profile_id":"p2","state":"crashed","exit_code":134,)"
                                 R"("crash_report":null,"crash_log_left":{"path":"/b/hs_err_pid7.log","why":"a link"})";
    EXPECT_EQ(write_json(java).dump(), with_log + "}");
    EXPECT_EQ(write_json(games.kept_ends().back()).dump(), with_log + R"(,"lines":[]})");
    // An end without a crash log left behind omits that key altogether, while exit_code and
    // crash_report are written as null.
    EXPECT_EQ(write_json(GameStateEvent{"q", "p3", "running", std::nullopt, std::nullopt, std::nullopt}).dump(),
              R"({"instance_id":"q","profile_id":"p3","state":"running","exit_code":null,"crash_report":null})");
    ASSERT_TRUE(games.end_seen("java"));

    const std::size_t ended = RunningGames::kKeptEnds + 3;
    // "quiet" is still kept here, so kKeptEnds + 4 ends compete for kKeptEnds places. The four
    // oldest go, "quiet", "0", "1" and "2", which leaves "3" at the front.
    for (std::size_t i = 0; i < ended; ++i) games.end_instance({std::to_string(i), "p2", "exited", 0, std::nullopt, std::nullopt});
    const auto ids = kept_ids(games);
    ASSERT_EQ(ids.size(), RunningGames::kKeptEnds);
    EXPECT_EQ(ids.front(), "3");
    EXPECT_EQ(ids.back(), std::to_string(ended - 1));
}

}  // namespace
}  // namespace vorn
