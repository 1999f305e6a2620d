/*
 * Turns a request to open something into a JSON record and reports success, since nothing is
 * opened that could fail.
 */
#include "host/recording_opener.h"

#include "json/json_doc.h"

namespace vorn {

Result<void> RecordingOpener::open_url(const std::string& url) {
    record_(Json{{"host", "open_url"}, {"target", url}}.dump());
    return {};
}

Result<void> RecordingOpener::open_path(const std::filesystem::path& path) {
    record_(Json{{"host", "open_path"}, {"target", path.string()}}.dump());
    return {};
}

}  // namespace vorn
