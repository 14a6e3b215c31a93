// A first run with an empty settings file, in this process: exactly the keys the views store
// at their destruction and those their filled fields store through their change handlers.
#include <gtest/gtest.h>

#include "support/ui_fixture.h"

namespace tessorin {
namespace {

TEST(FirstExit, AnEmptySettingsFileGetsExactlyTheKeysTheViewsStore) {
    // Nothing is ticked, so the default host-cache entry is never tried.
    test::Sandbox home;
    test::ui::ScopedEnv homeVariable("HOME", home.root());
    test::ui::UiServent s(test::ui::UiServent::Options{.wholeIni = ""});
    auto written = test::ui::iniSection(s.stop());
    auto expected = test::ui::firstExitSettings();
    ASSERT_EQ(written.size(), expected.size());
    for (const auto& [key, value] : expected) {
        SCOPED_TRACE(key);
        ASSERT_EQ(written.count(key), 1u);
        if (value == "*") {
            EXPECT_EQ(written[key].size(), 32u);
        } else {
            EXPECT_EQ(written[key], value);
        }
    }
}

}  // namespace
}  // namespace tessorin
