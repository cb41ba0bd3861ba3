// How the window reads the desktop's text scale from what the portal and the toolkit say.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "app/desktop_style.h"

namespace mrv {
namespace {

TEST(DesktopStyle, TextScaleFromPortalElseToolkit)
{
    constexpr int k96 = 96 * 1024;
    struct Case {
        std::optional<double> portal;
        int dpi;
        double scale;
    } cases[] = {
        { std::nullopt, 0, 1.0 }, // nobody says anything
        { std::nullopt, -1, 1.0 }, // the toolkit's "unset"
        { std::nullopt, k96, 1.0 },
        { std::nullopt, 120 * 1024, 1.25 }, // the toolkit alone
        { 1.5, k96, 1.5 }, // the portal over the toolkit
        { 1.0, 144 * 1024, 1.0 }, // even when the portal says "normal"
        { 0.0, 120 * 1024, 1.25 }, // unusable portal values fall back to the toolkit
        { -2.0, 0, 1.0 },
        { std::numeric_limits<double>::quiet_NaN(), 120 * 1024, 1.25 },
        { std::numeric_limits<double>::infinity(), 0, 1.0 },
        { 0.1, 0, 0.5 }, // kept readable
        { 20.0, 0, 3.0 },
        { std::nullopt, 1000 * 1024, 3.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "portal " << (c.portal ? *c.portal : -99) << " dpi " << c.dpi);
        EXPECT_DOUBLE_EQ(textScale(c.portal, c.dpi), c.scale);
    }
}

} // namespace
} // namespace mrv
