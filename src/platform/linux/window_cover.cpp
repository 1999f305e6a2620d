/*
 * Draws a copy of the page's loading view on a GTK drawing area. make_window_cover hangs one Cover
 * on the widget as object data; the signal handlers find it there through cover_of, and it is
 * freed with the widget. Mapping starts a frame tick and unmapping ends it. Each tick works out
 * the ring's turn and asks for a repaint of just the rectangle that the last on_draw stored, while
 * changed words repaint the whole widget.
 */
#include "platform/linux/window_cover.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

namespace vorn {

namespace {

// The page's loading view in its own pixels: its title bar across the top, the mark in the middle
// of what lies below, the product's name and the loading line under it.
constexpr double kTitleBarHeight = 40;
constexpr int kMarkSize = 56;
constexpr double kMarkToName = 18;
constexpr double kNameToLine = 10;
constexpr double kRingSize = 14;
constexpr double kRingWidth = 2;
constexpr double kRingToText = 8;
// The ring's turn and the length of its arc, as the page's spinner has them.
constexpr double kRingTurnSeconds = 1.1;
constexpr double kRingArcTurns = 0.25;
constexpr double kRingTrackAlpha = 0.2;
// The page's typeface where the system has it, else the desktop's own.
constexpr const char* kNameFont = "Inter Variable, Inter, Cantarell, sans-serif Semi-Bold 15px";
constexpr const char* kLineFont = "Inter Variable, Inter, Cantarell, sans-serif 13px";
constexpr Rgba kTextColour{.red = 0xF2, .green = 0xF3, .blue = 0xF5, .alpha = 0xFF};
constexpr Rgba kMutedColour{.red = 0x9B, .green = 0x9F, .blue = 0xAB, .alpha = 0xFF};
constexpr const char* kCoverKey = "vorn-window-cover";

constexpr CoverTexts kEnglish{.loading = "Loading…"};
constexpr CoverTexts kGerman{.loading = "Wird geladen…"};

// The state of one cover widget, which owns it. `tick` is 0 while no callback is installed, and
// `ring` has no width until the first draw has placed it.
struct Cover {
    GdkPixbuf* mark = nullptr;
    std::string loading;
    guint tick = 0;
    double turn = 0;  // of the ring, 0 to 1
    GdkRectangle ring{};

    ~Cover() {
        if (mark) g_object_unref(mark);
    }
};

Cover& cover_of(GtkWidget* widget) { return *static_cast<Cover*>(g_object_get_data(G_OBJECT(widget), kCoverKey)); }

void set_source(cairo_t* cr, const Rgba& c, double alpha = 1.0) {
    constexpr double kChannelMax = 255.0;
    cairo_set_source_rgba(cr, c.red / kChannelMax, c.green / kChannelMax, c.blue / kChannelMax,
                          alpha * c.alpha / kChannelMax);
}

PangoLayout* text_layout(GtkWidget* widget, const std::string& text, const char* font) {
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, text.c_str());
    PangoFontDescription* description = pango_font_description_from_string(font);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    return layout;
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
    Cover& cover = cover_of(widget);
    const double width = gtk_widget_get_allocated_width(widget);
    const double height = gtk_widget_get_allocated_height(widget);
    set_source(cr, kCoverBackground);
    cairo_paint(cr);

    PangoLayout* name = text_layout(widget, std::string(kProductName), kNameFont);
    PangoLayout* line = text_layout(widget, cover.loading, kLineFont);
    int name_width = 0, name_height = 0, line_width = 0, line_height = 0;
    pango_layout_get_pixel_size(name, &name_width, &name_height);
    pango_layout_get_pixel_size(line, &line_width, &line_height);
    const double row_height = std::max<double>(kRingSize, line_height);
    const double block = kMarkSize + kMarkToName + name_height + kNameToLine + row_height;
    double top = std::round(std::max(0.0, kTitleBarHeight + (height - kTitleBarHeight - block) / 2));

    if (cover.mark) {
        gdk_cairo_set_source_pixbuf(cr, cover.mark, std::round((width - kMarkSize) / 2), top);
        cairo_paint(cr);
    }
    // Moves on even without a mark, so the name stands at the same height either way.
    top += kMarkSize + kMarkToName;
    set_source(cr, kTextColour);
    cairo_move_to(cr, std::round((width - name_width) / 2), top);
    pango_cairo_show_layout(cr, name);
    top += name_height + kNameToLine;

    const double left = std::round((width - (kRingSize + kRingToText + line_width)) / 2);
    const double centre_x = left + kRingSize / 2;
    const double centre_y = top + row_height / 2;
    const double radius = (kRingSize - kRingWidth) / 2;
    constexpr double kTurn = 2 * std::numbers::pi;
    cairo_set_line_width(cr, kRingWidth);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    set_source(cr, kMutedColour, kRingTrackAlpha);
    // Drops the current point that drawing the name left; without this, cairo_arc would first join
    // it to the ring with a straight line.
    cairo_new_sub_path(cr);
    cairo_arc(cr, centre_x, centre_y, radius, 0, kTurn);
    cairo_stroke(cr);
    set_source(cr, kMutedColour);
    const double start = cover.turn * kTurn;
    cairo_arc(cr, centre_x, centre_y, radius, start, start + kRingArcTurns * kTurn);
    cairo_stroke(cr);
    // A pixel of margin on each side takes in the smoothed edge and the fraction lost in the
    // casts; on_tick asks for nothing outside this box.
    cover.ring = {static_cast<int>(left) - 1, static_cast<int>(top + (row_height - kRingSize) / 2) - 1,
                  static_cast<int>(kRingSize) + 2, static_cast<int>(kRingSize) + 2};

    set_source(cr, kMutedColour);
    cairo_move_to(cr, left + kRingSize + kRingToText, top + (row_height - line_height) / 2);
    pango_cairo_show_layout(cr, line);
    g_object_unref(name);
    g_object_unref(line);
    return TRUE;
}

// Only the ring is drawn again as it turns: the whole window would cost the software renderer a
// full repaint each frame while the page's new process starts beside it.
gboolean on_tick(GtkWidget* widget, GdkFrameClock* clock, gpointer) {
    Cover& cover = cover_of(widget);
    constexpr double kMicroseconds = 1e6;
    const double seconds = static_cast<double>(gdk_frame_clock_get_frame_time(clock)) / kMicroseconds;
    // Taken from the clock rather than added up per frame, so late frames do not slow the ring:
    // 2.75 s / 1.1 is 2.5 turns, which leaves 0.5.
    cover.turn = std::fmod(seconds / kRingTurnSeconds, 1.0);
    if (cover.ring.width > 0) {
        gtk_widget_queue_draw_area(widget, cover.ring.x, cover.ring.y, cover.ring.width, cover.ring.height);
    }
    return G_SOURCE_CONTINUE;
}

void on_map(GtkWidget* widget, gpointer) {
    Cover& cover = cover_of(widget);
    if (cover.tick == 0) cover.tick = gtk_widget_add_tick_callback(widget, on_tick, nullptr, nullptr);
}

void on_unmap(GtkWidget* widget, gpointer) {
    Cover& cover = cover_of(widget);
    // Resetting the id lets the next map install a new tick.
    if (cover.tick != 0) gtk_widget_remove_tick_callback(widget, std::exchange(cover.tick, 0));
}

}  // namespace

CoverTexts cover_texts(std::string_view language, std::string_view system_locale) {
    // Only the locale is cut to two letters: "de_DE.UTF-8" gives "de", while "C" stays "C" and
    // reads as English.
    const std::string_view chosen = language == "system" ? system_locale.substr(0, 2) : language;
    return chosen == "de" ? kGerman : kEnglish;
}

GtkWidget* make_window_cover(GdkPixbuf* logo) {
    GtkWidget* widget = gtk_drawing_area_new();
    auto* cover = new Cover{};
    cover->loading = std::string(kEnglish.loading);
    if (logo) cover->mark = gdk_pixbuf_scale_simple(logo, kMarkSize, kMarkSize, GDK_INTERP_BILINEAR);
    // Must be in place before the widget is first mapped or drawn, as the handlers dereference it.
    g_object_set_data_full(G_OBJECT(widget), kCoverKey, cover, [](gpointer data) { delete static_cast<Cover*>(data); });
    g_signal_connect(widget, "draw", G_CALLBACK(on_draw), nullptr);
    g_signal_connect(widget, "map", G_CALLBACK(on_map), nullptr);
    g_signal_connect(widget, "unmap", G_CALLBACK(on_unmap), nullptr);
    return widget;
}

void set_window_cover_texts(GtkWidget* cover, const CoverTexts& texts) {
    Cover& state = cover_of(cover);
    if (state.loading == texts.loading) return;
    state.loading = std::string(texts.loading);
    // The row is centred as a whole, so new words also move the ring; repainting the text alone
    // would not do.
    gtk_widget_queue_draw(cover);
}

}  // namespace vorn
