#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/shell.h"

namespace vorn {

struct GtkShellOptions {
    // Development runs: the web inspector is available in the page's context menu.
    bool dev_tools = false;
    // A development server's address ("http://127.0.0.1:1420/") to load instead of the embedded page.
    std::optional<std::string> page_url;
    // The `language` setting, for the words the shell draws itself while the page is away; none:
    // the system's language.
    std::function<std::string()> page_language;
};

// Runs the launcher's window shell until the application ends and returns the process's exit
// status. The first process started becomes the running launcher; a later start hands its
// arguments to it over the session bus and returns 0 at once.
int run_gtk_shell(int argc, char** argv, ShellHandlers handlers, const GtkShellOptions& options);

#ifdef VORN_TEST_HOOKS
// Lets test programs drive the page: runs `script` in the page's top document, once there is
// one. `shell` must be the shell that run_gtk_shell handed to setup.
void run_page_script_for_tests(Shell& shell, std::string script);
#endif

}  // namespace vorn
