// Which pop-up addresses are a panel torn off into a window of its own.

#include <gtest/gtest.h>

#include <string>

#include "app/popups.h"

namespace mrv {
namespace {

TEST(TearOff, OnlyTheTearOffPageWithAKnownPanelIsOne)
{
    struct Case {
        std::string uri;
        std::string name;
    } cases[] = {
        { "mrv-app://workshop/tearoff.html#monitor", "monitor" },
        { "http://127.0.0.1:8080/page/tearoff.html#plotter", "plotter" },
        { "mrv-app://workshop/tearoff.html#editor", "" },
        { "mrv-app://workshop/tearoff.html", "" },
        { "mrv-app://workshop/tearoff.html#monitorx", "" },
        { "mrv-app://workshop/index.html#monitor", "" },
        { "mrv-app://workshop/login?next=/tearoff.html#monitor", "" }, // the page named in a query is not the page
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(tearOffName(c.uri), c.name) << c.uri;
}

} // namespace
} // namespace mrv
