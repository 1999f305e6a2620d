#include <gtest/gtest.h>

#include <string>

#include "platform/linux/window_cover.h"

namespace vorn {
namespace {

// The cover's words follow the page's language setting, "system" by the locale the launcher runs
// in, as the page reads it: the first two letters, and English for what the page does not speak.
TEST(WindowCover, SpeaksThePagesLanguage) {
    struct Case {
        const char* language;
        const char* locale;
        const char* loading;
    };
    const Case cases[] = {
        {"de", "en_US.UTF-8", "Wird geladen…"},
        {"en", "de_DE.UTF-8", "Loading…"},
        {"system", "de_DE.UTF-8", "Wird geladen…"},
        {"system", "de_AT", "Wird geladen…"},
        {"system", "en_GB.UTF-8", "Loading…"},
        {"system", "C", "Loading…"},
        {"system", "", "Loading…"},
        {"fr", "de_DE.UTF-8", "Loading…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " in " + c.locale);
        EXPECT_EQ(cover_texts(c.language, c.locale).loading, c.loading);
    }
}

}  // namespace
}  // namespace vorn
