#include <gtest/gtest.h>

#include <set>

#include "launch/running_games.h"

namespace vorn {
namespace {

TEST(RunningGames, TableAndLogBuffer) {
    RunningGames games;
    EXPECT_TRUE(games.running_games().empty());
    EXPECT_FALSE(games.any_running());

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
    EXPECT_EQ(lines.front().text, "1001");
    // Numbered across batches, counting the lines the buffer no longer keeps.
    EXPECT_EQ(lines.front().seq, 1001u);
    EXPECT_EQ(batch.back().seq, 5999u);
    EXPECT_EQ(second.front().seq, 6000u);
    EXPECT_EQ(lines.back().text, "late");
    EXPECT_EQ(lines.back().seq, 6000u);

    games.remove(a);
    EXPECT_FALSE(games.log_of(a));
    EXPECT_TRUE(games.any_running());
}

// An instance's end leaves the table and waits there for a page to take it, once; a launcher whose
// page stays away keeps only the newest ends.
TEST(RunningGames, EndsWaitForAPageOnceAndOnlyTheNewestAreKept) {
    RunningGames games;
    EXPECT_TRUE(games.take_ends().empty());
    games.insert({RunningGame{"a", "p1", "One", 42, 100}});
    games.insert({RunningGame{"b", "p2", "Two", 43, 101}});
    const GameStateEvent crashed{"a", "p1", "crashed", 101, "/games/p1/crash-reports/one.txt"};
    games.end_instance(crashed);
    EXPECT_FALSE(games.log_of("a")) << "the ended instance is still in the table";
    EXPECT_TRUE(games.log_of("b"));
    auto taken = games.take_ends();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(write_json(taken[0]), write_json(crashed));
    EXPECT_TRUE(games.take_ends().empty()) << "an end was handed out twice";

    const std::size_t ended = RunningGames::kKeptEnds + 3;
    for (std::size_t i = 0; i < ended; ++i) games.end_instance({std::to_string(i), "p2", "exited", 0, std::nullopt});
    taken = games.take_ends();
    ASSERT_EQ(taken.size(), RunningGames::kKeptEnds);
    EXPECT_EQ(taken.front().instance_id, "3");
    EXPECT_EQ(taken.back().instance_id, std::to_string(ended - 1));
}

}  // namespace
}  // namespace vorn
