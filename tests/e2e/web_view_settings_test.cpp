// The web view's settings need a display, so they are checked here beside the window tests.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

#include "platform/linux/web_view_settings.h"

namespace vorn {
namespace {

// Whether the web view feature of that name is on in `settings`; none when WebKit has no such feature.
std::optional<bool> feature_enabled(WebKitSettings* settings, const char* identifier) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    std::optional<bool> enabled;
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0) {
            enabled = webkit_settings_get_feature_enabled(settings, feature) != FALSE;
        }
    }
    webkit_feature_list_unref(features);
    return enabled;
}

TEST(WebViewSettings, ScrolledAreasAreDrawnWithThePage) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    for (const bool developer_extras : {false, true}) {
        WebKitSettings* settings = make_web_view_settings(developer_extras);
        // A scrolled area on a layer of its own shows empty until its tiles are painted.
        EXPECT_EQ(feature_enabled(settings, "AsyncOverflowScrolling"), false);
        EXPECT_EQ(webkit_settings_get_enable_developer_extras(settings) != FALSE, developer_extras);
        g_object_unref(settings);
    }
}

}  // namespace
}  // namespace vorn
