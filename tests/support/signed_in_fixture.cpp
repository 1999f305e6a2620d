/*
 * Points the fixture's application state at a service client built on the fixture's own runtime
 * and shell, then stores sessions through that client; `sign_in` dereferences `st->api`, so
 * `use_service` must have succeeded first.
 */
#include "support/signed_in_fixture.h"

#include "api/api_client.h"
#include "unit/runtime/task_runner.h"

namespace vorn::testing {

void SignedInFixture::use_service(const std::string& base) {
    auto api = build_api_client(runtime.executor(), &shell, base, false);
    ASSERT_TRUE(api);
    st->api = std::move(*api);
    st->api->credentials = &credentials;
    st->executor = runtime.executor();
}

void SignedInFixture::sign_in(StoredSession session) {
    // Both layers are checked: the call may fail, or succeed and report false.
    auto stored = run_task(runtime, store_session(*st->api, std::move(session)));
    ASSERT_TRUE(stored && *stored);
}

}  // namespace vorn::testing
