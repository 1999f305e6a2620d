/*
 * Turns the service's friends and blocks into the page's records and sends the page's changes
 * back. The full picture comes from two reads run side by side: a failing branch throws, the group
 * cancels the other, and friends_get turns the exception back into a Result or else merges both
 * lists. A change goes through one helper that keeps only success or failure; a friend request
 * alone reads its answer. The ApiClient is held by reference and must outlive every call still
 * running.
 */
#include "presence/friends.h"

#include <algorithm>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/session.h"
#include "api/typed_requests.h"
#include "fsutil/unicode_text.h"

namespace vorn {

namespace {

using boost::asio::awaitable;

constexpr std::string_view kFriendsPath = "/me/friends";
constexpr std::string_view kFriendPath = "/me/friends/{}";
constexpr std::string_view kBlocksPath = "/me/blocks";
constexpr std::string_view kBlockPath = "/me/blocks/{}";
constexpr std::string_view kRequestsPath = "/me/friends/requests";
constexpr std::string_view kRequestPath = "/me/friends/requests/{}";
constexpr std::string_view kRequestAnswerPath = "/me/friends/requests/{}/{}";
// Both limits count bytes, which equals characters here because name_byte lets only ASCII through.
constexpr std::size_t kMinNameBytes = 3;
constexpr std::size_t kMaxNameBytes = 16;

// Carries a failure out of one branch of the join, so that the other is abandoned at once.
struct BranchFailed : std::exception {
    explicit BranchFailed(AppError e) : error(std::move(e)) {}
    AppError error;
};

// The group tells failure from success by the exception a branch ends with, so a failed Result
// returned normally would count as success and leave the other read running. `path` is taken by
// value because the coroutine starts only after the caller's temporary is gone.
template <typename T>
awaitable<T> get_or_throw(ApiClient& client, std::string path, Result<T> (*read)(const ApiResponse&)) {
    ApiRequest request;
    request.method = HttpMethod::Get;
    request.path = std::move(path);
    auto sending = api_send_authed(client, std::move(request));
    auto answer = co_await std::move(sending);
    if (!answer) throw BranchFailed(std::move(answer.error()));
    auto value = read(*answer);
    if (!value) throw BranchFailed(std::move(value.error()));
    co_return std::move(*value);
}

// `thrown` must not be null. Anything but a BranchFailed becomes an internal error, so the caller
// gets an AppError for whatever the branch threw.
AppError branch_failure(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const BranchFailed& failed) {
        return failed.error;
    } catch (...) {
        return AppError::internal("friends list: unexpected failure");
    }
}

// Takes the path as a Result so that callers can hand over what service_path gave them unchecked;
// a failed one ends here and nothing is sent.
awaitable<Result<void>> send_dropping_answer(ApiClient& client, HttpMethod method, Result<std::string> path,
                                             std::optional<Json> body = std::nullopt) {
    if (!path) co_return fail(std::move(path.error()));
    auto sending = api_authed_value(client, method, std::move(*path), std::move(body));
    auto answer = co_await std::move(sending);
    if (!answer) co_return fail(std::move(answer.error()));
    co_return Result<void>{};
}

bool name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The two nulls are the Minecraft fields; the initialiser is positional, so it must follow the
// declaration order of UserSummary.
UserSummary summary_of(std::string id, std::string display_name, std::optional<std::string> avatar_url) {
    return UserSummary{std::move(id), std::move(display_name), std::nullopt, std::nullopt, std::move(avatar_url)};
}

}  // namespace

FriendsOverview friends_overview(const FriendsResp& friends, const std::vector<BlockedWire>& blocked) {
    FriendsOverview out;
    for (const FriendWire& f : friends.friends) {
        // Only an offline friend's last sighting means anything to the page.
        std::optional<std::string> since = f.status == kOfflineStatus ? f.last_seen : std::nullopt;
        // Two different times: the presence carries the last sighting, the friend its own `since`.
        // An "online" friend with a last_seen gets a null presence time, while the outer `since`
        // is copied whatever the status.
        out.friends.push_back(Friend{f.user_id, f.display_name, std::nullopt, std::nullopt, f.avatar_url,
                                     PresenceInfo{f.status, f.server, std::move(since)}, f.since});
    }
    auto add_requests = [&](const std::vector<FriendRequestWire>& list, std::string_view direction) {
        for (const FriendRequestWire& r : list) {
            out.requests.push_back(FriendRequest{r.id, std::string(direction),
                                                 summary_of(r.user.user_id, r.user.display_name, r.user.avatar_url),
                                                 r.created_at});
        }
    };
    // Both directions share one list, incoming first; `direction` is what tells them apart
    // afterwards.
    add_requests(friends.incoming, "incoming");
    add_requests(friends.outgoing, "outgoing");
    for (const BlockedWire& b : blocked) out.blocked.push_back(summary_of(b.user_id, b.display_name, std::nullopt));
    return out;
}

Result<std::string> friend_display_name(std::string_view name) {
    std::string trimmed(trim_unicode(name));
    // The length is checked after trimming: " ab_1 " becomes 4 bytes and passes, while "ab" with 2
    // bytes or a name of 17 is refused.
    if (trimmed.size() < kMinNameBytes || trimmed.size() > kMaxNameBytes || !std::ranges::all_of(trimmed, name_byte))
        return fail(AppError::invalid(std::string(kBadFriendName)));
    return trimmed;
}

awaitable<Result<FriendsOverview>> friends_get(ApiClient& client) {
    namespace asio = boost::asio;
    auto executor = co_await asio::this_coro::executor;
    // Deferred operations do not start here; awaiting the group below launches both, so neither
    // read runs outside its control.
    auto both = asio::experimental::make_parallel_group(
        asio::co_spawn(executor, get_or_throw<FriendsResp>(client, std::string(kFriendsPath), read_friends_resp),
                       asio::deferred),
        asio::co_spawn(executor,
                       get_or_throw<std::vector<BlockedWire>>(client, std::string(kBlocksPath), read_blocked_list),
                       asio::deferred));
    // `order` lists the branch numbers by completion. If the blocks read fails first it is {1, 0},
    // and blocked_failed is answered even when friends_failed holds an error from the
    // cancellation.
    auto [order, friends_failed, friends_resp, blocked_failed, blocked_list] =
        co_await both.async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
    // The branch that failed first cancelled the other, which may then fail as well: the answer
    // is the failure that came first in time, not the first branch's.
    for (const std::size_t branch : order) {
        const std::exception_ptr& failed = branch == 0 ? friends_failed : blocked_failed;
        if (failed) co_return fail(branch_failure(failed));
    }
    // Neither branch threw, so both values are real answers rather than defaults.
    co_return friends_overview(friends_resp, blocked_list);
}

awaitable<Result<FriendRequestOutcome>> friend_request(ApiClient& client, std::string name) {
    auto display_name = friend_display_name(name);
    if (!display_name) co_return fail(std::move(display_name.error()));
    ApiRequest request;
    request.method = HttpMethod::Post;
    request.path = std::string(kRequestsPath);
    // The name is copied into the body, since the outcome below still needs it.
    request.body = ApiBody::json(Json{{"display_name", *display_name}});
    auto sending = api_send_authed(client, std::move(request));
    auto answer = co_await std::move(sending);
    if (!answer) co_return fail(std::move(answer.error()));
    auto accepted = read_accepted(*answer);
    if (!accepted) co_return fail(std::move(accepted.error()));
    // The status is the service's word; the name is the trimmed one that was sent, not one read
    // from the answer.
    co_return FriendRequestOutcome{std::move(accepted->status), std::move(*display_name)};
}

awaitable<Result<void>> friend_answer(ApiClient& client, std::string id, bool accept) {
    auto path = service_path(kRequestAnswerPath, {id, accept ? "accept" : "decline"});
    auto pending = send_dropping_answer(client, HttpMethod::Post, std::move(path));
    co_return co_await std::move(pending);
}

awaitable<Result<void>> friend_cancel(ApiClient& client, std::string id) {
    auto path = service_path(kRequestPath, {id});
    auto pending = send_dropping_answer(client, HttpMethod::Delete, std::move(path));
    co_return co_await std::move(pending);
}

awaitable<Result<void>> friend_remove(ApiClient& client, std::string user_id) {
    auto path = service_path(kFriendPath, {user_id});
    auto pending = send_dropping_answer(client, HttpMethod::Delete, std::move(path));
    co_return co_await std::move(pending);
}

// Blocking names the user in the body of a POST to the list; unblocking names them in the path of
// a DELETE.
awaitable<Result<void>> friend_block(ApiClient& client, std::string user_id, bool block) {
    if (block) {
        std::optional<Json> body = Json{{"user_id", user_id}};
        auto pending = send_dropping_answer(client, HttpMethod::Post, std::string(kBlocksPath), std::move(body));
        co_return co_await std::move(pending);
    }
    auto path = service_path(kBlockPath, {user_id});
    auto pending = send_dropping_answer(client, HttpMethod::Delete, std::move(path));
    co_return co_await std::move(pending);
}

}  // namespace vorn
