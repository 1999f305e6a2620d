#pragma once

// What the window shows over its web view while the view may still hold a frame from before the
// window went away: the page's own loading view (the page's background, the mark, the product's
// name, a turning ring and "Loading…"), drawn by the shell, since after the page's process ended
// the page has nothing to show for a second or more.

#include <string>
#include <string_view>

#include "app/app_config.h"

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GtkWidget GtkWidget;

namespace vorn {

// The page's background behind its loading view: the cover is painted in it to its edges.
inline constexpr Rgba kCoverBackground{.red = 0x0D, .green = 0x0E, .blue = 0x12, .alpha = 0xFF};

struct CoverTexts {
    std::string_view loading;
};

// The cover's words in the language the page shows: the `language` setting ("system", "en", "de"
// or anything else, which reads as English), with "system" taken from `system_locale`
// ("de_DE.UTF-8", "C", …).
CoverTexts cover_texts(std::string_view language, std::string_view system_locale);

// A widget for the window's overlay that draws the cover over everything under it. It keeps
// its own reference to `logo` (none: no mark). The ring turns only while the widget is mapped.
GtkWidget* make_window_cover(GdkPixbuf* logo);

// Sets the cover's words; a shown cover draws them at once.
void set_window_cover_texts(GtkWidget* cover, const CoverTexts& texts);

}  // namespace vorn
