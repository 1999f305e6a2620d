#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "account/auth_session.h"
#include "app/app_state.h"
#include "datadir/data_dir.h"
#include "datadir/data_dir_move.h"
#include "datadir/data_move_done.h"
#include "fsutil/paths.h"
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
              Json({{"phase", "done"}, {"done_bytes", 0}, {"total_bytes", 0}, {"error", nullptr}, {"left_folder", nullptr}, {"open_to_others", nullptr},
                    {"left_changed", Json::array()}}));
    EXPECT_EQ(read_data_location(tmp / "app" / kDataLocationFile), tmp / "moved");
    EXPECT_TRUE(fs::exists(tmp / "moved/cache/news.json"));
    // Until the process ends no install may start on the old folders, and no second move.
    EXPECT_TRUE(st->data_move_running.load());
    EXPECT_FALSE(st->install_lock.try_lock());
}

// The restart in place after a move would otherwise bring a user who went on without an account
// back to the sign-in screen.
TEST_F(DataDirMoveTask, TheRestartAfterAMoveKeepsTheOfflineChoice) {
    for (const bool offline : {true, false}) {
        SCOPED_TRACE(offline ? "gone on offline" : "signed in or out");
        RecordingShell case_shell;
        auto case_st = std::make_shared<AppState>();
        const fs::path case_dir = tmp / (offline ? "offline" : "online");
        case_st->paths = make_data_paths(case_dir / "app", case_dir / "app", case_dir / "user");
        ASSERT_TRUE(create_data_folders(case_st->paths));
        case_st->shell = &case_shell;
        case_st->executor = runtime.executor();
        case_st->data_move_running = false;
        if (offline) auth_continue_offline(*case_st);

        ASSERT_TRUE(start_data_dir_move(*case_st, (case_dir / "moved").string()));
        ASSERT_TRUE(case_shell.wait_until([](const Events&, int restarts) { return restarts == 1; }, kMoveDeadline));
        auth_forget_offline_choice(*case_st);
        case_st->data_move_running = false;

        EXPECT_EQ(take_move_offline_choice(case_dir / "app", ::getpid()), offline);
    }
}

TEST_F(DataDirMoveTask, AFailedMoveReportsAndLetsGoOfTheLockAndTheFlag) {
    MoveSteps steps = MoveSteps::system();
    steps.copy_file = [](const fs::path&, const fs::path&, mode_t) { return std::make_error_code(std::errc::io_error); };
    ASSERT_TRUE(start_data_dir_move(*st, (tmp / "moved").string(), steps));

    auto failed = wait_for_phase("failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, Json({{"phase", "failed"}, {"done_bytes", 0}, {"total_bytes", 0},
                             {"error", app_error_message(error_from_io(std::make_error_code(std::errc::io_error)))},
                             {"left_folder", nullptr}, {"open_to_others", nullptr},
                             {"left_changed", Json::array()}}));

    // The flag and the lock go right after the event.
    auto until = std::chrono::steady_clock::now() + kMoveDeadline;
    while (st->data_move_running.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_FALSE(st->data_move_running.load());
    EXPECT_TRUE(st->install_lock.try_lock());
    EXPECT_EQ(shell.restarts(), 0);
    EXPECT_FALSE(fs::exists(tmp / "app" / kDataLocationFile));
    EXPECT_TRUE(fs::exists(tmp / "app/cache/news.json"));
}

// The page that heard "done" goes with the restart that follows at once, so a folder the move left
// full is named once more to the pages of the next start, with the entry others can change, until
// the user has closed the notice: a page that ends before that must not take it along.
TEST_F(DataDirMoveTask, AnOldFolderLeftWithWhatItHeldIsNamedToThePageAndToTheNextStartUntilClosed) {
    struct Case {
        const char* label;
        fs::perms old_folder_mode;
        const char* opened;  // under the old folder, made 0777; none: nothing
        bool left;
    };
    const Case cases[] = {
        {"an old folder only the user can change is emptied: nothing to tell", fs::perms(0755), nullptr, false},
        {"an old folder everyone may write keeps what it held: its path is told", fs::perms(0777), nullptr, true},
        {"a folder deep inside that everyone may write: it is named", fs::perms(0755), "builds/stable", true},
    };
    int case_number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path case_dir = tmp / ("case-" + std::to_string(++case_number));
        const fs::path old_data = case_dir / "data";
        RecordingShell case_shell;
        auto case_st = std::make_shared<AppState>();
        case_st->paths = make_data_paths(case_dir / "app", old_data, case_dir / "user");
        ASSERT_TRUE(create_data_folders(case_st->paths));
        write_file(old_data / "builds/stable/vornclient", "client");
        fs::permissions(old_data, c.old_folder_mode);
        if (c.opened != nullptr) fs::permissions(old_data / c.opened, fs::perms(0777));
        case_st->shell = &case_shell;
        case_st->executor = runtime.executor();
        case_st->data_move_running = false;  // the flag is the process's: the case before holds it

        ASSERT_TRUE(start_data_dir_move(*case_st, (case_dir / "moved").string()));
        ASSERT_TRUE(case_shell.wait_until([](const Events&, int restarts) { return restarts == 1; }, kMoveDeadline));

        const Json told = c.left ? Json(path_display_text(old_data)) : Json(nullptr);
        const Json open = !c.left ? Json(nullptr) : Json(path_display_text(c.opened ? old_data / c.opened : old_data));
        const auto done = last_phase(case_shell.events(), "done");
        ASSERT_TRUE(done);
        EXPECT_EQ((*done)["left_folder"], told);
        EXPECT_EQ((*done)["open_to_others"], open);
        EXPECT_EQ(fs::exists(old_data / "builds/stable/vornclient"), c.left);
        for (const char* page : {"the first page", "a page loaded again before the user closed it"}) {
            const auto notice = kept_move_notice(case_dir / "app");
            EXPECT_EQ(notice ? std::optional(Json::parse(write_json(*notice).dump())) : std::nullopt,
                      c.left ? std::optional(Json({{"left_folder", told}, {"open_to_others", open},
                                                         {"left_changed", Json::array()}})) : std::nullopt)
                << page;
        }
        forget_move_notice(case_dir / "app");
        EXPECT_FALSE(kept_move_notice(case_dir / "app")) << "closed, it is not told again";
        EXPECT_FALSE(fs::exists(case_dir / "app" / kMoveNoticeFile));
    }
}

// A notice kept before it named the entry still reads; one that does not read at all is dropped.
TEST(KeptMoveNotice, AnOlderNoticeStillReadsAndABrokenOneGoes) {
    TempDir app;
    write_file(app / kMoveNoticeFile, R"({"left_folder": "/srv/old-data"})");
    const auto older = kept_move_notice(app.path());
    ASSERT_TRUE(older);
    EXPECT_EQ(older->left_folder, "/srv/old-data");
    EXPECT_EQ(older->open_to_others, std::nullopt);
    EXPECT_EQ(older->left_changed, std::vector<std::string>{});

    write_file(app / kMoveNoticeFile, "{not json");
    EXPECT_FALSE(kept_move_notice(app.path()));
    EXPECT_FALSE(fs::exists(app / kMoveNoticeFile));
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
