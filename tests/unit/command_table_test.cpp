#include "bridge/command_table.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "support/app_bridge.h"
#include "support/main_loop.h"
#include "support/page_scripts.h"

namespace mrv {
namespace {

// A bridge over a table of the tests' own rows, with the replies and page calls it sends.
struct TableRig {
    explicit TableRig(std::span<const CommandRow> table)
        : app(Config {})
        , bridge(app.del.commandEnv(), table)
    {
        bridge.setEvaluator([this](const std::string& s) {
            for (std::string& one : test::scriptsOf(s))
                scripts.push_back(std::move(one));
        });
    }
    /// Waits until `n` scripts have arrived, then one main-loop turn more for any extra.
    void awaitScripts(size_t n)
    {
        ASSERT_TRUE(test::runMainUntil([&] { return scripts.size() >= n; }));
        bool turned = false;
        MainQueue::post([&] { turned = true; });
        ASSERT_TRUE(test::runMainUntil([&] { return turned; }));
    }
    test::AppBridge app; // for the state the environment refers to
    Bridge bridge;
    std::vector<std::string> scripts;
};

CommandResult okCommand(const CommandEnv&, CommandCall&)
{
    return CommandResult { { "ok", true } };
}

BridgeMessage seenMessage;
CommandResult recordingCommand(const CommandEnv&, CommandCall& call)
{
    seenMessage = call.msg;
    return CommandResult { { "ok", true } };
}

CommandResult throwingCommand(const CommandEnv&, CommandCall&)
{
    throw std::runtime_error("boom");
}

CommandResult streamingCommand(const CommandEnv&, CommandCall& call)
{
    call.post("chunk(1)");
    call.post("chunk(2)");
    return CommandResult { { "ok", true } };
}

CommandResult mainAnswering(const CommandEnv&, CommandCall&)
{
    return CommandResult { { "ok", true }, { "at", "once" } };
}

CommandResult mainSilent(const CommandEnv&, CommandCall& call)
{
    return call.noReply();
}

CommandResult mainDeclining(const CommandEnv&, CommandCall& call)
{
    return call.decline();
}

std::string replyText(const std::string& id, const std::string& json)
{
    return "window.__mrvRes && __mrvRes(\"" + id + "\", " + json + ")";
}

TEST(CommandTable, UnknownNamesAreRefusedWithTheOpAsSent)
{
    const CommandRow table[] = { { "info", RunsOn::FastQ, okCommand }, { "shot", RunsOn::Main, okCommand } };
    TableRig rig(table);
    struct Case {
        const char* op;
        const char* error;
    } cases[] = {
        { "Info", "모르는 명령 Info" }, { "", "모르는 명령 " }, { "monitorX", "모르는 명령 monitorX" },
        { "openUrl", "모르는 명령 openUrl" }, { "info ", "모르는 명령 info " },
        { "shot", "모르는 명령 shot" }, // a main-thread name is unknown on the queues
    };
    for (const auto& c : cases) {
        CommandResult r = rig.bridge.handle(c.op, { { "op", c.op } });
        EXPECT_EQ(r, (CommandResult { { "ok", false }, { "error", c.error } })) << c.op;
    }
    EXPECT_EQ(std::string("모르는 명령 ").size(), 17u);
    EXPECT_EQ(rig.bridge.handle("info", {}), (CommandResult { { "ok", true } }));
}

TEST(CommandTable, PassesTheWholeMessageAndContainsThrows)
{
    const CommandRow table[] = { { "ls", RunsOn::FastQ, recordingCommand }, { "usb", RunsOn::FastQ, throwingCommand } };
    TableRig rig(table);
    BridgeMessage msg = { { "op", "ls" }, { "id", 3 }, { "path", "x" } };
    rig.bridge.handle("ls", msg);
    EXPECT_EQ(seenMessage, msg);
    CommandResult r = rig.bridge.handle("usb", {});
    EXPECT_EQ(r, (CommandResult { { "ok", false }, { "error", "boom" } }));
}

TEST(CommandTable, PageCallsOfACommandComeBeforeItsReply)
{
    const CommandRow table[] = { { "stream", RunsOn::Q, streamingCommand } };
    TableRig rig(table);
    rig.bridge.route("stream", { { "op", "stream" } }, 4);
    rig.awaitScripts(3);
    EXPECT_EQ(rig.scripts, (std::vector<std::string> { "chunk(1)", "chunk(2)", replyText("4", R"({"ok":true})") }));
}

TEST(CommandTable, MainThreadRowsAnswerAtOnceNeverOrDecline)
{
    const CommandRow table[] = { { "now", RunsOn::Main, mainAnswering }, { "quiet", RunsOn::Main, mainSilent },
        { "pass", RunsOn::Main, mainDeclining } };
    TableRig rig(table);
    rig.bridge.receive("http://localhost", R"({"op":"quiet","id":2})");
    rig.bridge.receive("http://localhost", R"({"op":"now","id":1})");
    rig.awaitScripts(1);
    EXPECT_EQ(rig.scripts, std::vector<std::string> { replyText("1", R"({"at":"once","ok":true})") });
    // A declined message is answered on the queue of a name without a row.
    rig.bridge.receive("http://localhost", R"({"op":"pass","id":3})");
    rig.awaitScripts(2);
    EXPECT_EQ(rig.scripts,
        (std::vector<std::string> { replyText("1", R"({"at":"once","ok":true})"),
            replyText("3", R"({"error":"모르는 명령 pass","ok":false})") }));
}

TEST(CommandTable, HoldsThePagesCommandsInMatchOrder)
{
    std::vector<std::string_view> main;
    std::vector<std::string_view> queued;
    for (const CommandRow& row : commandTable())
        (row.runsOn == RunsOn::Main ? main : queued).push_back(row.name);
    EXPECT_EQ(main,
        (std::vector<std::string_view> { "update", "openUrl", "openWork", "openPrefs", "shot", "cliStop", "lspSend" }));
    EXPECT_EQ(queued,
        (std::vector<std::string_view> { "info", "cli", "write", "read", "ls", "copyIn", "monStart", "monRead",
            "monSend", "monStop", "usb", "cams", "camAsk", "doctor", "getCli", "sketches", "lspStart", "lspDb",
            "lspStop", "lspFind", "lspHeader", "monList", "monLog", "monSendFile", "simStart", "simLoad", "simReset", "simPin",
            "simAnalog", "simStop", "simState" }));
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
