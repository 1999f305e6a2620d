#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_error.h"

namespace vorn {

namespace detail {

// One coroutine waiting for a signal; completed exactly once, by whoever takes it out of the
// signal's list (the firing, the waiter's cancellation or the signal's end).
class CancelWaiter {
public:
    virtual ~CancelWaiter() = default;
    virtual void complete(bool fired) = 0;
};

// Shared with the waiters' cancellation handlers, which may run after the signal is gone.
class CancelState {
public:
    // False when the signal has already fired; the waiter is then not kept.
    bool add(std::shared_ptr<CancelWaiter> waiter);
    // True when the waiter was still listed (and the caller now completes it).
    bool remove(const CancelWaiter* waiter);
    // The waiters to complete: all of them the first time, none after.
    std::vector<std::shared_ptr<CancelWaiter>> fire();
    std::vector<std::shared_ptr<CancelWaiter>> take_all();
    bool fired() const;

private:
    mutable std::mutex mutex_;
    bool fired_ = false;
    std::vector<std::shared_ptr<CancelWaiter>> waiters_;
};

template <typename Handler>
class CancelWaiterFor final : public CancelWaiter {
public:
    explicit CancelWaiterFor(Handler handler)
        : work_(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler))),
          handler_(std::move(handler)) {}

    // Posted: the firing thread may be any thread, and never resumes the coroutine itself.
    void complete(bool fired) override {
        boost::asio::post(work_.get_executor(),
                          [handler = std::move(handler_), fired]() mutable { std::move(handler)(fired); });
        work_.reset();
    }

private:
    boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> work_;
    Handler handler_;
};

template <typename Handler>
void start_cancel_wait(const std::shared_ptr<CancelState>& state, Handler handler) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    auto waiter = std::make_shared<CancelWaiterFor<Handler>>(std::move(handler));
    // Connected before the waiter is listed: once listed, a firing thread may complete it and the
    // coroutine may already run elsewhere, so nothing of the handler's may be touched after.
    if (slot.is_connected()) {
        slot.assign([weak_state = std::weak_ptr<CancelState>(state),
                     weak_waiter = std::weak_ptr<CancelWaiter>(waiter)](boost::asio::cancellation_type) {
            auto state = weak_state.lock();
            auto waiter = weak_waiter.lock();
            if (state && waiter && state->remove(waiter.get())) waiter->complete(false);
        });
    }
    if (!state->add(waiter)) waiter->complete(true);
}

}  // namespace detail

// A one-shot request to stop, fired from any thread (the main thread, a worker, a plain thread).
class CancelSignal {
public:
    CancelSignal();
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;
    // Waiters still pending complete as not fired.
    ~CancelSignal();

    void fire();
    bool fired() const;

    // True once the signal fired (at once when it already has); false when the awaiting coroutine
    // was cancelled first.
    boost::asio::awaitable<bool> wait() {
        auto initiate = [state = state_]<typename Handler>(Handler&& handler) {
            detail::start_cancel_wait(state, std::forward<Handler>(handler));
        };
        return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(bool)>(
            std::move(initiate), boost::asio::use_awaitable);
    }

private:
    std::shared_ptr<detail::CancelState> state_;
};

// The task's result, or `AppError::cancelled()` when `signal` fires first; the task is then
// cancelled through the coroutine's cancellation and awaited until it has stopped. A signal that
// fired before the call wins without starting the task.
template <typename T>
boost::asio::awaitable<Result<T>> race_cancel(boost::asio::awaitable<Result<T>> task, CancelSignal& signal) {
    using namespace boost::asio::experimental::awaitable_operators;
    if (signal.fired()) co_return fail(AppError::cancelled());
    auto race = std::move(task) || signal.wait();
    auto outcome = co_await std::move(race);
    if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
    co_return fail(AppError::cancelled());
}

}  // namespace vorn
