#include "platform/linux/page_bridge.h"

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "app/app_config.h"
#include "platform/linux/main_context.h"
#include "platform/linux/page_bridge_protocol.h"
#include "platform/linux/page_bridge_script.h"

namespace vorn {

namespace {

constexpr const char* kRefusedMessage = "Refused: this frame may not call the launcher";
constexpr std::string_view kNoAnswer = "The launcher ended the call without an answer";
constexpr std::string_view kAnswerNotJson = "The launcher's answer was not JSON";

// One page message awaiting its answer. The answer may come from any thread; WebKit's objects
// are only touched on the main thread. An answer that never comes rejects the call when the
// last copy of the reply callback goes away, so no promise on the page hangs for ever.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

    ~PendingReply() {
        if (!answered_) answer(false, Json(kNoAnswer).dump());
    }

    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void answer(bool ok, std::string json) {
        if (answered_.exchange(true)) return;
        invoke_on_main([reply = reply_, context = context_, ok, json = std::move(json)] {
            send(reply, context, ok, json);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

private:
    static void send(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, const std::string& json) {
        JSCValue* value = jsc_value_new_from_json(context, json.c_str());
        if (!value || jsc_context_get_exception(context)) {
            jsc_context_clear_exception(context);
            if (value) g_object_unref(value);
            ok = false;
            value = jsc_value_new_string(context, std::string(kAnswerNotJson).c_str());
        }
        JSCValue* envelope = jsc_value_new_object(context, nullptr, nullptr);
        JSCValue* ok_value = jsc_value_new_boolean(context, ok);
        jsc_value_object_set_property(envelope, "ok", ok_value);
        jsc_value_object_set_property(envelope, "value", value);
        webkit_script_message_reply_return_value(reply, envelope);
        g_object_unref(ok_value);
        g_object_unref(value);
        g_object_unref(envelope);
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::atomic<bool> answered_{false};
};

std::string take_string(char* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// User scripts match on scheme and host only; a port in the pattern would match nothing.
std::string page_allow_pattern(std::string_view page_url) {
    GUri* uri = g_uri_parse(std::string(page_url).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return {};
    const char* host = g_uri_get_host(uri);
    std::string pattern = fmt::format("{}://{}/*", g_uri_get_scheme(uri), host ? host : "");
    g_uri_unref(uri);
    return pattern;
}

}  // namespace

struct PageBridge::Signals {
    static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
        auto& self = *static_cast<PageBridge*>(data);
        std::string text = jsc_value_is_string(value) ? take_string(jsc_value_to_string(value)) : std::string();
        auto message = read_bridge_message(text, self.secrets_);
        if (!message) {
            std::fprintf(stderr, "[shell] %s\n", app_error_message(message.error()).c_str());
            webkit_script_message_reply_return_error_message(reply, kRefusedMessage);
            return TRUE;
        }
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
        BridgeReply answer = [pending](bool ok, std::string json) { pending->answer(ok, std::move(json)); };

        if (message->kind == BridgeMessage::Kind::Hello) {
            self.document_has_bridge();
            answer(true, "null");
            return TRUE;
        }
        if (message->kind == BridgeMessage::Kind::Frame) {
            answer(true, "null");
            if (self.handlers_.on_frame_drawn) self.handlers_.on_frame_drawn();
            return TRUE;
        }

        if (message->kind == BridgeMessage::Kind::Invoke) {
            if (self.handlers_.on_call) {
                self.handlers_.on_call(ShellCall{message->name, std::move(message->args_text), std::move(answer)});
            }
            return TRUE;
        }
        if (!page_may_call_shell_op(kMainWindow.label, message->name)) {
            answer(false, Json(fmt::format("The page may not use the shell operation \"{}\"", message->name)).dump());
        } else if (self.handlers_.on_shell_op) {
            self.handlers_.on_shell_op(message->name, message->args, std::move(answer));
        }
        return TRUE;
    }

    // Scripts wait from the start of a load until the new document has the bridge. The commit is
    // too early: WebKit may run a script sent then before the document's own user scripts, so an
    // event would find no bridge and be lost. The bridge's greeting says when; the end of the
    // load stands in for documents without a bridge and for a stopped load, which leaves the old
    // document in place.
    static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto& self = *static_cast<PageBridge*>(data);
        switch (event) {
            case WEBKIT_LOAD_STARTED:
                self.document_ready_ = false;
                break;
            case WEBKIT_LOAD_COMMITTED:
                self.secrets_.commit();
                self.install_script();
                break;
            case WEBKIT_LOAD_FINISHED:
                self.document_has_bridge();
                break;
            default:
                break;
        }
    }
};

PageBridge::PageBridge(WebKitWebView* web_view, std::string_view page_url, PageBridgeHandlers handlers)
    : web_view_(web_view),
      content_(webkit_web_view_get_user_content_manager(web_view)),
      handlers_(std::move(handlers)),
      allow_pattern_(page_allow_pattern(page_url)) {
    const std::string handler_name(kBridgeHandlerName);
    signal_ids_.push_back(g_signal_connect(content_, fmt::format("script-message-with-reply-received::{}", handler_name).c_str(),
                                           G_CALLBACK(Signals::message), this));
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, handler_name.c_str(), nullptr);

    install_script();

    signal_ids_.push_back(g_signal_connect(web_view_, "load-changed", G_CALLBACK(Signals::load_changed), this));
}

PageBridge::~PageBridge() {
    g_signal_handler_disconnect(content_, signal_ids_[0]);
    g_signal_handler_disconnect(web_view_, signal_ids_[1]);
    webkit_user_content_manager_unregister_script_message_handler(content_, std::string(kBridgeHandlerName).c_str());
    webkit_user_content_manager_remove_all_scripts(content_);
    if (installed_script_) webkit_user_script_unref(installed_script_);
}

// The new script goes in before the old one goes out: WebKit may create a document between the
// two changes, and it must get a bridge either way (with both, the first one installed wins).
void PageBridge::install_script() {
    const char* allow_list[] = {allow_pattern_.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        page_bridge_script(secrets_.next()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_pattern_.empty() ? nullptr : allow_list, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    if (installed_script_) {
        webkit_user_content_manager_remove_script(content_, installed_script_);
        webkit_user_script_unref(installed_script_);
    }
    installed_script_ = script;
}

void PageBridge::document_has_bridge() {
    // A load that the process's end cut short still ends, with no document to take anything.
    if (document_ready_ || page_ended_) return;
    document_ready_ = true;
    for (auto& script : std::exchange(held_scripts_, {})) run_script(std::move(script));
}

void PageBridge::emit(std::string_view event, const OrderedJson& payload) { run_script(event_delivery_script(event, payload)); }

void PageBridge::report_file_drop(const std::vector<std::string>& paths, bool hovering) {
    // A drag is only news for the document that is shown now.
    if (document_ready_) run_script(file_drop_delivery_script(paths, hovering));
}

void PageBridge::ask_for_frame() {
    if (document_ready_) run_script("window.__VORN_IPC__._reportFrame();");
}

void PageBridge::page_ended() {
    page_ended_ = true;
    document_ready_ = false;
    held_scripts_.clear();
}

void PageBridge::page_loading() { page_ended_ = false; }

void PageBridge::run_script(std::string script) {
    if (page_ended_) return;
    if (!document_ready_) {
        held_scripts_.push_back(std::move(script));
        return;
    }
    webkit_web_view_evaluate_javascript(web_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

}  // namespace vorn
