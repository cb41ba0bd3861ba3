#include "bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace mrv {
namespace {

TEST(Dispatcher, UnknownNamesAreRefusedWithTheOpAsSent)
{
    Dispatcher d;
    d.add("info", [](const BridgeMessage&) { return CommandResult { { "ok", true } }; });
    struct Case {
        const char* op;
        const char* error;
    } cases[] = {
        { "Info", "모르는 명령 Info" }, { "", "모르는 명령 " }, { "monitorX", "모르는 명령 monitorX" },
        { "openUrl", "모르는 명령 openUrl" }, { "info ", "모르는 명령 info " },
        { "read", "모르는 명령 read" }, // not registered in this table
    };
    for (const auto& c : cases) {
        CommandResult r = d.handle(c.op, { { "op", c.op } });
        EXPECT_EQ(r, (CommandResult { { "ok", false }, { "error", c.error } })) << c.op;
    }
    EXPECT_EQ(std::string("모르는 명령 ").size(), 17u);
    EXPECT_EQ(d.handle("info", {}), (CommandResult { { "ok", true } }));
}

TEST(Dispatcher, PassesTheWholeMessageAndContainsThrows)
{
    Dispatcher d;
    BridgeMessage seen;
    d.add("ls", [&](const BridgeMessage& m) {
        seen = m;
        return CommandResult { { "ok", true } };
    });
    d.add("usb", [](const BridgeMessage&) -> CommandResult { throw std::runtime_error("boom"); });
    BridgeMessage msg = { { "op", "ls" }, { "id", 3 }, { "path", "x" } };
    d.handle("ls", msg);
    EXPECT_EQ(seen, msg);
    CommandResult r = d.handle("usb", {});
    EXPECT_EQ(r["ok"], false);
    EXPECT_TRUE(r.contains("error"));
    EXPECT_THROW(d.add("shot", nullptr), std::logic_error);
}

TEST(Args, AWrongTypeReadsAsAbsent)
{
    BridgeMessage m = { { "s", "text" }, { "i", 9600 }, { "neg", -5 }, { "r", 2.5 }, { "t", true }, { "z", nullptr },
        { "a", { "x", "y" } }, { "mixed", { "x", 1 } }, { "empty", Json::array() }, { "big", 18446744073709551615ull },
        { "o", { { "k", 1 } } } };

    EXPECT_EQ(argText(m, "s"), "text");
    for (const char* k : { "i", "r", "t", "z", "a", "o", "missing" })
        EXPECT_FALSE(argText(m, k)) << k;

    EXPECT_EQ(argInt(m, "i"), 9600);
    EXPECT_EQ(argInt(m, "neg"), -5);
    for (const char* k : { "s", "r", "t", "z", "big", "missing" })
        EXPECT_FALSE(argInt(m, k)) << k;

    EXPECT_EQ(argNumber(m, "i"), 9600.0);
    EXPECT_EQ(argNumber(m, "r"), 2.5);
    for (const char* k : { "s", "t", "z", "a" })
        EXPECT_FALSE(argNumber(m, k)) << k;

    EXPECT_EQ(argBool(m, "t"), true);
    for (const char* k : { "i", "s", "z" })
        EXPECT_FALSE(argBool(m, k)) << k;

    EXPECT_EQ(argTexts(m, "a"), (std::vector<std::string> { "x", "y" }));
    EXPECT_EQ(argTexts(m, "empty"), std::vector<std::string> {});
    for (const char* k : { "mixed", "s", "o" })
        EXPECT_FALSE(argTexts(m, k)) << k;

    EXPECT_FALSE(argText(Json("not an object"), "s"));
}

} // namespace
} // namespace mrv
