/*
 * Hands closures to GLib's default main context by moving each to the heap, where GLib runs it
 * once and then frees it.
 */
#include "platform/linux/main_context.h"

#include <glib.h>

#include <memory>

namespace vorn {

namespace {

using Work = std::function<void()>;

gboolean run_work_once(gpointer data) {
    (*static_cast<Work*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_work(gpointer data) { delete static_cast<Work*>(data); }

}  // namespace

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void invoke_on_main(std::function<void()> work) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_work_once, new Work(std::move(work)),
                               delete_work);
}

void queue_on_main(std::function<void()> work) {
    // Idle sources usually run at a lower priority; the default one keeps this work level with
    // invoke_on_main's.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_work_once, new Work(std::move(work)), delete_work);
}

}  // namespace vorn
