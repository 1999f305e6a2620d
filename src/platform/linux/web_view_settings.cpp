#include "platform/linux/web_view_settings.h"

#include <webkit2/webkit2.h>

namespace vorn {

namespace {

constexpr const char* kAsyncOverflowScrollingFeature = "AsyncOverflowScrolling";

// Scrolled areas are drawn with the rest of the page. On a layer of their own, a scrolled area
// that was just made, or that just began to overflow, shows empty until its tiles are painted:
// with a software renderer the launchpad's centre stayed empty for seconds, around a title bar
// and a friends list that were already drawn, and a drawn launch button vanished again.
void paint_scrolled_areas_with_the_page(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), kAsyncOverflowScrollingFeature) == 0) {
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
    }
    webkit_feature_list_unref(features);
}

}  // namespace

WebKitSettings* make_web_view_settings(bool developer_extras) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, developer_extras ? TRUE : FALSE);
    paint_scrolled_areas_with_the_page(settings);
    return settings;
}

}  // namespace vorn
