#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "datadir/data_dir.h"
#include "datadir/data_dir_move.h"
#include "runtime/runtime.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

using testing::RecordingShell;
using testing::TempDir;
using testing::write_file;

// Long enough for a move of a few files on a loaded machine; reaching it means the move hung.
constexpr auto kMoveDeadline = std::chrono::seconds(30);

using Events = std::vector<std::pair<std::string, OrderedJson>>;

std::optional<Json> last_phase(const Events& events, std::string_view phase) {
    std::optional<Json> found;
    for (const auto& [name, payload] : events) {
        if (name == "datadir://progress" && payload["phase"] == phase) found = payload;
    }
    return found;
}

class DataDirMoveTask : public ::testing::Test {
protected:
    TempDir tmp = TempDir::outside_system_temp();
    Runtime runtime;
    RecordingShell shell;
    std::shared_ptr<AppState> st = std::make_shared<AppState>();

    void SetUp() override {
        st->paths = make_data_paths(tmp / "app", tmp / "app", tmp / "user");
        ASSERT_TRUE(create_data_folders(st->paths));
        write_file(tmp / "app/cache/news.json", "[]");
        st->shell = &shell;
        st->executor = runtime.executor();
        st->data_move_running = false;
    }
    // The flag is the process's; the next test starts without a move.
    void TearDown() override { st->data_move_running = false; }

    std::optional<Json> wait_for_phase(std::string_view phase) {
        shell.wait_until([&](const Events& e, int) { return last_phase(e, phase).has_value(); }, kMoveDeadline);
        return last_phase(shell.events(), phase);
    }
};

TEST_F(DataDirMoveTask, WaitsForTheInstallThenMovesAndRestartsHoldingEverything) {
    std::atomic<bool> install_running{true};
    std::atomic<bool> emitted_during_install{false};
    shell.on_emit = [&](std::string_view, const Json&) {
        if (install_running) emitted_during_install = true;
    };
    auto install = st->install_lock.try_lock();
    ASSERT_TRUE(start_data_dir_move(*st, (tmp / "moved").string()));
    EXPECT_TRUE(st->data_move_running.load());

    auto again = start_data_dir_move(*st, (tmp / "elsewhere").string());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), AppError::conflict("The data folder is already being moved"));

    // Gives a move that does not wait every chance to show itself before the install ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    install_running = false;
    install.release();

    ASSERT_TRUE(shell.wait_until([](const Events&, int restarts) { return restarts == 1; }, kMoveDeadline));
    EXPECT_FALSE(emitted_during_install.load());
    EXPECT_EQ(last_phase(shell.events(), "done"),
              Json({{"phase", "done"}, {"done_bytes", 0}, {"total_bytes", 0}, {"error", nullptr}}));
    EXPECT_EQ(read_data_location(tmp / "app" / kDataLocationFile), tmp / "moved");
    EXPECT_TRUE(fs::exists(tmp / "moved/cache/news.json"));
    // Until the process ends no install may start on the old folders, and no second move.
    EXPECT_TRUE(st->data_move_running.load());
    EXPECT_FALSE(st->install_lock.try_lock());
}

TEST_F(DataDirMoveTask, AFailedMoveReportsAndLetsGoOfTheLockAndTheFlag) {
    MoveSteps steps = MoveSteps::system();
    steps.copy_file = [](const fs::path&, const fs::path&, mode_t) { return std::make_error_code(std::errc::io_error); };
    ASSERT_TRUE(start_data_dir_move(*st, (tmp / "moved").string(), steps));

    auto failed = wait_for_phase("failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, Json({{"phase", "failed"}, {"done_bytes", 0}, {"total_bytes", 0},
                             {"error", app_error_message(error_from_io(std::make_error_code(std::errc::io_error)))}}));

    // The flag and the lock go right after the event.
    auto until = std::chrono::steady_clock::now() + kMoveDeadline;
    while (st->data_move_running.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_FALSE(st->data_move_running.load());
    EXPECT_TRUE(st->install_lock.try_lock());
    EXPECT_EQ(shell.restarts(), 0);
    EXPECT_FALSE(fs::exists(tmp / "app" / kDataLocationFile));
    EXPECT_TRUE(fs::exists(tmp / "app/cache/news.json"));
}

TEST_F(DataDirMoveTask, ARunningGameOrABadFolderIsRefusedBeforeAnythingStarts) {
    auto bad = start_data_dir_move(*st, "relative/path");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ErrorKind::Invalid);

    st->games.insert(RunningGames::Entry{.game = RunningGame{.instance_id = "abc", .profile_id = "default",
                                                             .profile_name = "Default", .pid = 1, .started_at = 0}});
    auto busy = start_data_dir_move(*st, (tmp / "moved").string());
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), AppError::conflict("Close the game before moving the data folder"));
    EXPECT_FALSE(st->data_move_running.load());
    EXPECT_FALSE(fs::exists(tmp / "moved"));
    EXPECT_TRUE(shell.events().empty());
}

}  // namespace
}  // namespace vorn
