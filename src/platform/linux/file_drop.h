#pragma once

#include <functional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace vorn {

// Reports drags of files from other programs over the web view, with the files' full paths on a
// drop. Drags that start inside the page stay the page's own business.
class FileDropWatch {
public:
    using Handler = std::function<void(const std::vector<std::string>& paths, bool hovering)>;

    FileDropWatch(GtkWidget* web_view, Handler handler);
    ~FileDropWatch();
    FileDropWatch(const FileDropWatch&) = delete;
    FileDropWatch& operator=(const FileDropWatch&) = delete;

    // Public for the signal trampolines only.
    struct Signals;

private:
    friend struct Signals;

    GtkWidget* web_view_;
    Handler handler_;
    bool hovering_ = false;
    bool dropping_ = false;
    unsigned pending_leave_ = 0;  // the idle source that reports a leave not followed by a drop
    std::vector<unsigned long> signal_ids_;
};

// The local file paths of a drop's URI list; anything that is not a local file is left out.
std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris);

}  // namespace vorn
