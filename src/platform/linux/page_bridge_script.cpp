/*
 * Builds the JavaScript that gives a page its bridge object, by filling a secret and a handler
 * name into a fixed template. In the page, invoke, shell and the bridge's own hello and frame
 * reports all go through send, which puts the secret in front of each message and turns the native
 * answer into a resolved or rejected promise. The other way, the native side calls _deliver, which
 * passes drops to the drop handler and events to the event handler. Events wait in heldEvents
 * until listen is called; a drop that finds no handler is discarded.
 */
#include "platform/linux/page_bridge_script.h"

#include <fmt/format.h>

#include "fsutil/text_replace.h"

namespace vorn {

namespace {

// Must match the text in the template exactly: a marker left unreplaced would be sent as the
// secret itself, and the native side would refuse each message. The value lands inside a quoted
// JavaScript string and is then joined into the JSON text without escaping, so it must hold no
// quote, backslash or line break. Hex digits meet this.
constexpr std::string_view kSecretPlaceholder = "@BRIDGE_SECRET@";
// Stands where the script looks up its channel in messageHandlers. If no handler is registered
// under the name put here, reading postMessage from the missing channel throws before __VORN_IPC__
// is defined, and the document is left without a bridge.
constexpr std::string_view kHandlerPlaceholder = "@BRIDGE_HANDLER@";

// The order of steps matters. _deliver and _reportFrame are added before freeze, which lets no
// property in afterwards, and hello goes out only once __VORN_IPC__ is defined, since held scripts
// may run from then on. The showing counter discards stale frame reports: one requested at 0 finds
// 2 after the document was hidden and shown again, and sends nothing, while the request made at 2
// reports. pageIn is set once, by the decoded pictures or by the timer after 30000 ms, whichever
// comes first. The text must not contain the raw string's closing mark.
constexpr std::string_view kScriptTemplate = R"JS(
// window.__VORN_IPC__: how the launcher's page reaches the native half. A frozen object that
// cannot be replaced, present only in the launcher's own top-level document.
//
//   invoke(cmd, args) -> Promise
//       Runs the application command `cmd` with the argument object `args` (omitted: {}).
//       Resolves with the command's answer; rejects with its rejection value, which is an error
//       object {kind, message, status?, code?, retry_after?} or a plain string.
//   shell(op, args) -> Promise
//       One of the window and event operations granted to the page: "window.close",
//       "window.toggle_maximize", "window.internal_toggle_maximize", "window.is_maximized"
//       (resolves with a boolean), "window.minimize", "window.set_focus", "window.show",
//       "window.start_dragging", "event.listen", "event.unlisten". Any other operation is
//       rejected with a plain string.
//   listen(handler)
//       Makes `handler(event, payload)` the page's one event handler; it receives every event
//       the native side emits. Events emitted before a handler exists are kept and handed to
//       the first handler, in order.
//   onFileDrop(handler)
//       Makes `handler(paths, hovering)` the page's file-drop handler: a drag of files entering
//       or moving over the window gives ([], true), a drop gives (the files' full paths, false),
//       a drag that leaves or is cancelled gives ([], false).
//
// Every message carries this document's secret, known only to this closure. Message handlers are
// visible to every frame, the advertising frame included; the native side refuses any message
// without the secret, so no other frame reaches a command. The pieces of the platform used here
// are taken before any page script runs, so later page code cannot intercept the secret.
(() => {
  "use strict";
  // Two bridges can reach one document while the next document's script replaces this one's.
  if (Object.getOwnPropertyDescriptor(window, "__VORN_IPC__")) return;
  const secret = "@BRIDGE_SECRET@";
  const channel = window.webkit.messageHandlers["@BRIDGE_HANDLER@"];
  const postMessage = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const toText = String;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const reject = Promise.reject.bind(Promise);
  const logError = console.error.bind(console);
  const nextFrame = window.requestAnimationFrame.bind(window);
  const addListener = EventTarget.prototype.addEventListener.bind(document);
  const visibility = Object.getOwnPropertyDescriptor(Document.prototype, "visibilityState").get.bind(document);
  const imagesOf = Object.getOwnPropertyDescriptor(Document.prototype, "images").get.bind(document);
  const decode = Function.prototype.call.bind(HTMLImageElement.prototype.decode);
  const lazy = (image) => image.getAttribute("loading") === "lazy";
  const all = Promise.all.bind(Promise);
  const filter = Function.prototype.call.bind(Array.prototype.filter);
  const map = Function.prototype.call.bind(Array.prototype.map);
  const later = window.setTimeout.bind(window);

  // The message text is put together from its parts: serialising an object that holds the secret
  // would hand that object to any toJSON that page script hung on Object.prototype. Strings are
  // serialised without consulting any prototype.
  const secretMember = '{"secret":"' + secret + '"';
  const send = (kind, name, args) =>
    postMessage(
      secretMember +
        ',"kind":' + stringify(toText(kind)) +
        ',"name":' + stringify(toText(name)) +
        ',"args":' + (args === undefined ? "{}" : stringify(args)) +
        "}",
    ).then((answer) => (answer.ok ? answer.value : reject(answer.value)));

  let eventHandler = null;
  const heldEvents = [];
  let dropHandler = null;

  const callSafely = (handler, ...values) => {
    try {
      handler(...values);
    } catch (error) {
      logError("[bridge] a page handler failed:", error);
    }
  };

  const requireFunction = (handler) => {
    if (typeof handler !== "function") throw new TypeError("the handler must be a function");
  };

  // Called by the native side only, with one message: {event, payload} or {drop: {paths, hovering}}.
  const deliver = (message) => {
    if (message.drop) {
      if (dropHandler) callSafely(dropHandler, message.drop.paths, message.drop.hovering);
    } else if (eventHandler) {
      callSafely(eventHandler, message.event, message.payload);
    } else {
      heldEvents.push(message);
    }
  };

  const bridge = {
    invoke: (cmd, args) => send("invoke", cmd, args),
    shell: (op, args) => send("shell", op, args),
    listen: (handler) => {
      requireFunction(handler);
      eventHandler = handler;
      for (const held of heldEvents.splice(0)) callSafely(handler, held.event, held.payload);
    },
    onFileDrop: (handler) => {
      requireFunction(handler);
      dropHandler = handler;
    },
  };
  // A window that comes back keeps its view covered until the page has drawn a frame since: the
  // view would otherwise show the last frame from before it went away. A callback of the frame
  // after the next one runs once the next one is drawn. The native side asks again when the window
  // comes back, since a window hidden and shown at once may leave the document visible throughout.
  // Frame callbacks asked for before the document was hidden wait, and run in the first update
  // after it is shown again, before anything of that update is drawn: a report counts only when
  // the document stayed visible from the request on.
  // A document whose scripts have not run yet shows nothing of the page but its background; on a
  // busy machine its scripts may take many seconds to arrive. Its first frame counts only once they
  // have put the page into it, with the pictures it shows then: the page's first view is the
  // launcher's mark, and a frame drawn before its picture is decoded is an empty window.
  const PICTURES_PATIENCE_MS = 30000;
  let showing = 0;
  let pageIn = false;
  const reportFrame = () => {
    if (visibility() !== "visible" || !pageIn) return;
    const requestedIn = showing;
    nextFrame(() =>
      nextFrame(() => {
        if (requestedIn === showing) send("frame", "").catch(() => {});
      }),
    );
  };
  defineProperty(bridge, "_deliver", { value: deliver });
  defineProperty(bridge, "_reportFrame", { value: reportFrame });
  defineProperty(window, "__VORN_IPC__", { value: freeze(bridge), writable: false, configurable: false });
  // Tells the native side that this document can take events now; until then it holds them.
  send("hello", "").catch(() => {});

  addListener("visibilitychange", () => {
    showing += 1;
    reportFrame();
  });
  addListener("DOMContentLoaded", () => {
    const drawn = () => {
      if (pageIn) return;
      pageIn = true;
      reportFrame();
    };
    const pictures = filter(imagesOf(), (image) => !lazy(image));
    // A broken picture counts as drawn; one that never arrives holds the page back only so long.
    all(map(pictures, (image) => decode(image).catch(() => {}))).then(drawn, drawn);
    later(drawn, PICTURES_PATIENCE_MS);
  });
})();
)JS";

}  // namespace

// The result depends on the secret alone and carries it in plain text, so each new secret needs a
// newly built script; a script already built keeps the old one.
std::string page_bridge_script(std::string_view secret) {
    // The secret goes in first, so the second pass scans it too. Being hex, it has no @ and cannot
    // form the handler marker, which leaves the second pass just the template's own marker to
    // replace.
    const std::string script = replace_all(kScriptTemplate, kSecretPlaceholder, secret);
    // With the handler name "vorn" the lookup becomes messageHandlers["vorn"]. Taking the name
    // from the shared constant lets the native side register its handler under the same one.
    return replace_all(script, kHandlerPlaceholder, kBridgeHandlerName);
}

}  // namespace vorn
