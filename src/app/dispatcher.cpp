/*
 * Turns a named call with JSON arguments into exactly one reply on each path through `dispatch`.
 * An unknown name or unparsable arguments are answered at once with a plain string. Otherwise an
 * immediate body runs before `dispatch` returns, while a task body is spawned on the state's
 * executor and answers from its completion handler. Both kinds of result end in `send`, which
 * writes the JSON text.
 */
#include "app/dispatcher.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "app/app_state.h"

namespace vorn {

namespace {

std::string plain_text_json(const std::string& text) { return Json(text).dump(); }

void send(const CommandReply& reply, CommandResult result) {
    if (!result) {
        reply(false, rejection_json(result.error()));
        return;
    }
    // Writing the answer can fail as well, so a call whose body succeeded may still be answered as
    // rejected.
    auto text = json_compact(*result);
    if (!text) {
        reply(false, rejection_json(CommandFailure(text.error())));
        return;
    }
    reply(true, std::move(*text));
}

}  // namespace

std::string rejection_json(const CommandFailure& failure) {
    if (const auto* refusal = std::get_if<CallRefusal>(&failure.reason)) return plain_text_json(refusal->text);
    // Error objects hold only texts that came through our own JSON layer or were written by us.
    return json_compact(app_error_to_json(std::get<AppError>(failure.reason))).value_or("{}");
}

void Dispatcher::add_immediate(std::string name, ImmediateBody body) {
    // The body left null tells `dispatch` which kind this is. Adding a name again replaces the
    // earlier command, even one of the other kind.
    commands_[std::move(name)] = Command{std::move(body), nullptr};
}

void Dispatcher::add_task(std::string name, TaskBody body) {
    commands_[std::move(name)] = Command{nullptr, std::move(body)};
}

bool Dispatcher::has(std::string_view name) const { return commands_.contains(std::string(name)); }

void Dispatcher::dispatch(const std::shared_ptr<AppState>& st, std::string_view name, std::string_view args_json,
                          CommandReply reply) const {
    // Exact, case-sensitive names only: no prefixes, folding or aliases.
    auto it = commands_.find(std::string(name));
    if (it == commands_.end()) {
        reply(false, plain_text_json(fmt::format("Command {} not found", name)));
        return;
    }
    // Empty text counts as `{}`, so a command without arguments can be called with none.
    auto parsed = parse_json_doc(args_json.empty() ? std::string_view("{}") : args_json);
    if (!parsed) {
        reply(false, plain_text_json(fmt::format("invalid args for command `{}`: {}", name, parsed.error())));
        return;
    }
    CommandArgs args(std::string(name), std::make_shared<const JsonDoc>(std::move(*parsed)));
    const Command& command = it->second;
    if (command.immediate) {
        send(reply, command.immediate(*st, args));
        return;
    }
    // The task outlives this call, so it holds its own copies of the body and arguments, and its
    // share of the state keeps that alive until the body ends.
    auto body = command.task;
    auto task = [body, st, args = std::move(args)]() -> boost::asio::awaitable<CommandResult> {
        co_return co_await body(st, args);
    };
    // Each call gets a strand of its own, so the branches of a race inside a body never run at once.
    boost::asio::co_spawn(boost::asio::make_strand(st->executor), std::move(task),
                          [reply = std::move(reply), command_name = std::string(name)](std::exception_ptr failure,
                                                                                       CommandResult result) {
                              // After an exception `result` is only a default value, which would
                              // read as a success, so the failure is answered instead. An
                              // exception not derived from std::exception keeps the text "unknown
                              // failure".
                              if (failure) {
                                  std::string what = "unknown failure";
                                  try {
                                      std::rethrow_exception(failure);
                                  } catch (const std::exception& ex) {
                                      what = ex.what();
                                  } catch (...) {
                                  }
                                  std::fprintf(stderr, "[dispatcher] %s failed: %s\n", command_name.c_str(),
                                               what.c_str());
                                  send(reply, reject(AppError::internal("command failed: " + what)));
                                  return;
                              }
                              send(reply, std::move(result));
                          });
}

}  // namespace vorn
