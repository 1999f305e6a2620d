#pragma once

typedef struct _WebKitSettings WebKitSettings;

namespace vorn {

// The settings of the launcher's web view, owned by the caller. `developer_extras` opens the
// inspector of development builds.
WebKitSettings* make_web_view_settings(bool developer_extras);

}  // namespace vorn
