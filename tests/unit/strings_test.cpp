#include "core/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mrv {
namespace {

TEST(Strings, LowerChangesOnlyAsciiLetters)
{
    EXPECT_EQ(lower("ModemManager ID_MM_PORT_IGNORE"), "modemmanager id_mm_port_ignore");
    // Bytes of other characters, and ones that are no characters at all, stay as they are.
    EXPECT_EQ(lower("Ä 보드 \xC3\x84 \xFF@[`{"), "Ä 보드 \xC3\x84 \xFF@[`{");
    EXPECT_EQ(lower(""), "");
}

TEST(Strings, ContainsAndJoin)
{
    EXPECT_TRUE(contains("/dev/ttyACM0", "ttyACM"));
    EXPECT_FALSE(contains("/dev/ttyacm0", "ttyACM"));
    EXPECT_TRUE(contains("anything", ""));
    EXPECT_FALSE(contains("", "x"));

    struct Case {
        std::vector<std::string> parts;
        std::string joined;
    } cases[] = {
        { {}, "" },
        { { "a" }, "a" },
        { { "a", "b", "c" }, "a, b, c" },
        // An empty part still has its separators: the count of parts stays visible.
        { { "", "b" }, ", b" },
        { { "a", "" }, "a, " },
    };
    for (const auto& c : cases)
        EXPECT_EQ(join(c.parts, ", "), c.joined);
}

TEST(Strings, FirstLine)
{
    EXPECT_EQ(firstLine("ch341\nmore\n"), "ch341");
    EXPECT_EQ(firstLine("no break"), "no break");
    EXPECT_EQ(firstLine("\nsecond"), "");
}

} // namespace
} // namespace mrv
