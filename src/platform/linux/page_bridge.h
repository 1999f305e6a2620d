#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_doc.h"
#include "platform/linux/page_bridge_protocol.h"
#include "platform/shell.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitUserScript WebKitUserScript;

namespace vorn {

// How a call from the page is answered: ok with the JSON text of the value, or not ok with the
// JSON text of the rejection. Callable from any thread, once.
using BridgeReply = std::function<void(bool ok, std::string json)>;

struct PageBridgeHandlers {
    std::function<void(ShellCall)> on_call;
    // A shell operation the page is granted (already checked); runs on the main thread.
    std::function<void(const std::string& op, const Json& args, BridgeReply reply)> on_shell_op;
    // The shown document has drawn a frame after it became visible; runs on the main thread.
    std::function<void()> on_frame_drawn;
};

// The native half of the page bridge for one web view: injects the page-side script into the
// top frame of documents from `page_url`'s origin, answers the page's messages, and hands events
// and file drops to the page. Lives on the main thread; every member must be called there.
class PageBridge {
public:
    PageBridge(WebKitWebView* web_view, std::string_view page_url, PageBridgeHandlers handlers);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    void emit(std::string_view event, const OrderedJson& payload);
    void report_file_drop(const std::vector<std::string>& paths, bool hovering);
    // Asks the shown document to say, through `on_frame_drawn`, once it has drawn a frame while
    // visible. A hidden one says so when it becomes visible.
    void ask_for_frame();
    // Runs `script` in the page's top document once it is there and has its bridge.
    void run_script(std::string script);

    // The page's process has ended, and its document with it. What would have gone to the page is
    // dropped from now until `page_loading`: the next page reads the launcher's state when it
    // starts, and a page left ended (waiting for the user) would otherwise gather events without end.
    void page_ended();
    // A document is being loaded after `page_ended`: scripts are held for it again.
    void page_loading();

    // Public for the signal trampolines only.
    struct Signals;

private:
    friend struct Signals;

    // Makes the script injected into the next document carry the next secret.
    void install_script();
    // Runs what was held for the shown document.
    void document_has_bridge();

    WebKitWebView* web_view_;
    WebKitUserContentManager* content_;
    PageBridgeHandlers handlers_;
    std::string allow_pattern_;
    BridgeSecrets secrets_;
    WebKitUserScript* installed_script_ = nullptr;
    bool document_ready_ = false;
    bool page_ended_ = false;
    std::vector<std::string> held_scripts_;  // what arrived while no document could take it
    std::vector<unsigned long> signal_ids_;
};

}  // namespace vorn
