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

}  // namespace
}  // namespace vorn
