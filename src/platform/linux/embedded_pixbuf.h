#pragma once

#include <string_view>

#include "app/app_error.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace vorn {

// Decodes a picture of the embedded page (the logo serves as window and tray icon). The caller
// owns the result.
Result<GdkPixbuf*> load_embedded_pixbuf(std::string_view path);

}  // namespace vorn
