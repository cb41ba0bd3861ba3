#include "bridge/tool_commands.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bridge/cli_runs.h"
#include "camera/camera.h"
#include "core/text.h"
#include "monitor/monitor.h"
#include "support/app_bridge.h"
#include "support/cli_call.h"
#include "support/commands.h"
#include "support/fake_monitor.h"
#include "support/main_loop.h"
#include "support/page_scripts.h"
#include "support/temp_dir.h"
#include "support/tool_bundle.h"
#include "tools/cli_locator.h"

namespace mrv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// A bundle whose resources hold the fake tool, with what the tool recorded of its run.
struct ToolSetup : test::ToolBundle {
    using ToolBundle::ToolBundle;
    fs::path argsFile() const { return cfg.WORK / "cli-args"; }
    bool toolRan() const { return fs::exists(argsFile()); }
    // The arguments the tool received, as it recorded them.
    Args received() const
    {
        Args out;
        std::string all = test::readFile(argsFile());
        size_t pos = 0;
        while (pos < all.size()) {
            size_t end = all.find('\0', pos);
            out.push_back(all.substr(pos, end - pos));
            pos = end + 1;
        }
        return out;
    }
};

BridgeMessage cliMsg(const Json& args)
{
    return BridgeMessage { { "op", "cli" }, { "args", args } };
}

bool toolInstalledOnThisMachine()
{
    return findCli({}, "/nonexistent-home").has_value();
}

TEST(ToolCommand, ARunReachesThePageWithTheKeysItHas)
{
    RunResult ran { .code = 2, .out = "o", .err = "e", .launched = true, .ms = 12, .timedOut = true };
    EXPECT_EQ(runResultJson(ran),
        (CommandResult { { "code", 2 }, { "out", "o" }, { "err", "e" }, { "ms", 12 }, { "timeout", true } }));
    RunResult refused { .code = -1, .out = "", .err = "실행 못 함: x", .launched = false, .ms = 0, .timedOut = false };
    EXPECT_EQ(runResultJson(refused), (CommandResult { { "code", -1 }, { "out", "" }, { "err", "실행 못 함: x" } }))
        << "a run that never started has no time and no timeout";
}

TEST(ToolCommand, MissingToolIsReportedBeforeAnythingElse)
{
    if (toolInstalledOnThisMachine())
        GTEST_SKIP() << "a tool is installed in a system place";
    ToolSetup s(false);
    test::FakeMonitor mon;
    mon.openAs("/dev/ttyACM0", 9600);
    for (const BridgeMessage& msg :
        { cliMsg({ "version" }), cliMsg({ "monitor" }), cliMsg({ "upload" }), BridgeMessage { { "op", "cli" } } }) {
        EXPECT_EQ(test::runCli(s.cfg, mon, msg), failure(kToolMissing)) << msg.dump();
    }
    EXPECT_TRUE(mon.calls.empty());
    EXPECT_TRUE(mon.on());
}

TEST(ToolCommand, OnlyAllowedSubcommandsRun)
{
    ToolSetup s;
    test::FakeMonitor mon;
    const std::string refused(kNotAllowed);
    struct Case {
        BridgeMessage msg;
        std::string error; // empty: allowed
    } cases[] = {
        { BridgeMessage { { "op", "cli" } }, refused },
        { cliMsg("compile"), refused }, // not an array
        { cliMsg(Json::array()), refused },
        { cliMsg({ "compile", 1 }), refused }, // an element that is not text
        { cliMsg({ "monitor", "-p", "x" }), refused + "monitor" },
        { cliMsg({ "Compile" }), refused + "Compile" },
        { cliMsg({ " compile" }), refused + " compile" },
        { cliMsg({ "daemon" }), refused + "daemon" },
        { cliMsg({ "" }), refused },
        { cliMsg({ "--config-file", "compile" }), refused + "--config-file" }, // only the first element counts
        { cliMsg({ "lib", "list" }), "" },
        { cliMsg({ "board", "listall" }), "" },
        { cliMsg({ "compile", "monitor" }), "" },
    };
    for (const auto& c : cases) {
        fs::remove(s.argsFile());
        CommandResult r = test::runCli(s.cfg, mon, c.msg);
        if (c.error.empty()) {
            EXPECT_EQ(r["ok"], true) << c.msg.dump();
            EXPECT_TRUE(s.toolRan()) << c.msg.dump();
        } else {
            EXPECT_EQ(r, failure(c.error)) << c.msg.dump();
            EXPECT_FALSE(s.toolRan()) << c.msg.dump();
        }
    }
    EXPECT_EQ(refused.back(), ' ');
}

TEST(ToolCommand, ArgumentsThatMakeTheToolRunOtherProgramsOrMoveItsFoldersAreRefused)
{
    ToolSetup s;
    test::FakeMonitor mon;
    const std::string refused(kArgRefused);
    struct Case {
        Args args;
        std::string shown; // what the refusal names; empty: the run goes ahead
    } cases[] = {
        // Build properties that name programs, in both flag forms, in lists, in any case.
        { { "compile", "--build-property", "recipe.hooks.prebuild.1.pattern=sh -c x", "s" },
            "--build-property recipe.hooks.prebuild.1.pattern=sh -c x" },
        { { "compile", "--build-property=tools.avrdude.cmd=/bin/sh", "s" },
            "--build-property=tools.avrdude.cmd=/bin/sh" },
        { { "compile", "--build-properties", "build.extra_flags=-DX,recipe.size.pattern=x", "s" },
            "--build-properties build.extra_flags=-DX,recipe.size.pattern=x" },
        { { "upload", "--build-properties=\"Recipe.c.o.pattern=x\"" }, "--build-properties=\"Recipe.c.o.pattern=x\"" },
        // Settings and logs read from or written to a file of the page's choosing.
        { { "lib", "list", "--config-file", "/tmp/evil.yaml" }, "--config-file" },
        { { "lib", "list", "--config-file=/tmp/evil.yaml" }, "--config-file=/tmp/evil.yaml" },
        { { "core", "list", "--config-dir", "/tmp" }, "--config-dir" },
        { { "compile", "--log-file", "/home/u/.bashrc", "s" }, "--log-file" },
        { { "compile", "--log-file=/home/u/.bashrc", "s" }, "--log-file=/home/u/.bashrc" },
        // Settings other than the three the workshop changes.
        { { "config", "set", "directories.user", "/" }, "config set directories.user" },
        { { "config", "set", "--format", "json", "directories.data", "/" }, "config set --format" },
        { { "config", "add", "directories.builtin.libraries", "/home" }, "config add directories.builtin.libraries" },
        { { "config", "init", "--overwrite" }, "config init --overwrite" },
        { { "config", "delete", "directories.user" }, "config delete directories.user" },
        { { "config", "set" }, "config set" },
        { { "config", "unknown-verb", "locale" }, "config unknown-verb locale" },
        // What the workshop uses, and properties that only set values.
        { { "config", "dump", "--format", "json" }, "" },
        { { "config", "get", "directories.user" }, "" },
        { { "config", "add", "board_manager.additional_urls", "https://example.invalid/i.json" }, "" },
        { { "config", "remove", "board_manager.additional_urls", "https://example.invalid/i.json" }, "" },
        { { "config", "set", "network.proxy", "http://proxy.invalid:3128" }, "" },
        { { "config", "set", "locale", "ko" }, "" },
        { { "compile", "--build-property", "build.extra_flags=-DRECIPE=tools.x", "s" }, "" },
        { { "compile", "--build-property=compiler.cpp.extra_flags=-O2", "s" }, "" },
        { { "compile", "--fqbn", "arduino:avr:uno", "--build-property" }, "" }, // a flag without a value
        { { "lib", "search", "recipe.", "--format", "json" }, "" },
        { { "compile", "--config-filex", "s" }, "" },
    };
    for (const auto& c : cases) {
        fs::remove(s.argsFile());
        CommandResult r = test::runCli(s.cfg, mon, cliMsg(c.args));
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        if (c.shown.empty()) {
            EXPECT_TRUE(s.toolRan()) << line << r.dump();
            EXPECT_FALSE(refusedArgument(c.args).has_value()) << line;
        } else {
            EXPECT_EQ(r, failure(refused + c.shown)) << line;
            EXPECT_FALSE(s.toolRan()) << line;
        }
    }
}

TEST(ToolCommand, ArgumentsReachTheToolUnchangedInTheWorkFolder)
{
    ToolSetup s;
    test::FakeMonitor mon;
    Args args = { "compile", "--fqbn", "arduino:avr:uno", "sketch dir/my sketch", "$(touch pwned)", "; touch pwned2",
        "", "'\"\\", "스케치", "*", "--exit=0" };
    CommandResult r = test::runCli(s.cfg, mon, cliMsg(args));
    EXPECT_EQ(s.received(), args);
    EXPECT_FALSE(fs::exists(s.cfg.WORK / "pwned"));
    EXPECT_FALSE(fs::exists(s.cfg.WORK / "pwned2"));
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["code"], 0);
    EXPECT_EQ(r["out"], "ran compile\n");
    EXPECT_EQ(r["err"], "note compile\n");
    EXPECT_EQ(r["timeout"], false);
    EXPECT_TRUE(r["ms"].is_number_integer());
    EXPECT_EQ(r.size(), 6u) << r.dump();
}

TEST(ToolCommand, OkIsTrueExactlyForExitCodeZero)
{
    ToolSetup s;
    test::FakeMonitor mon;
    struct Case {
        Args args;
        int code;
    } cases[]
        = { { { "compile", "--exit=0" }, 0 }, { { "compile", "--exit=1" }, 1 }, { { "lib", "--exit=255" }, 255 } };
    for (const auto& c : cases) {
        CommandResult r = test::runCli(s.cfg, mon, cliMsg(c.args));
        EXPECT_EQ(r["code"], c.code);
        EXPECT_EQ(r["ok"], c.code == 0);
        EXPECT_FALSE(r.contains("error")) << r.dump();
        EXPECT_EQ(r.size(), 6u) << r.dump();
    }
    // A tool that cannot be started: the launch failure with "ok" false and nothing added.
    ToolSetup broken(false);
    test::writeFile(broken.tool(), "not a program");
    fs::permissions(broken.tool(), fs::perms::owner_all);
    CommandResult r = test::runCli(broken.cfg, mon, cliMsg({ "version" }));
    EXPECT_EQ(r["code"], -1);
    EXPECT_EQ(r["ok"], false);
    EXPECT_FALSE(r.contains("ms"));
    EXPECT_FALSE(r.contains("error"));
}

TEST(ToolCommand, TimeoutArgumentLimitsTheRunOnlyWhenANumber)
{
    ToolSetup s;
    test::FakeMonitor mon;
    BridgeMessage msg = cliMsg({ "compile", "--sleep=30" });
    msg["timeout"] = 0.2;
    CommandResult r = test::runCli(s.cfg, mon, msg);
    EXPECT_EQ(r["timeout"], true);
    EXPECT_EQ(r["code"], 15);
    EXPECT_EQ(r["ok"], false);

    // As text it counts as absent: the default limit applies and a short run completes.
    msg = cliMsg({ "compile", "--sleep=0.3" });
    msg["timeout"] = "0.01";
    r = test::runCli(s.cfg, mon, msg);
    EXPECT_EQ(r["timeout"], false);
    EXPECT_EQ(r["code"], 0);
    EXPECT_EQ(r["ok"], true);
}

TEST(ToolCommand, UploadsCloseARunningMonitorAndReopenIt)
{
    // `upload`: the run closes and reopens the monitor on /dev/ttyUSB7 (an upload to its
    // port, or one that names no port).
    struct Case {
        Args args;
        bool upload;
    } cases[] = {
        { { "upload", "-p", "/dev/ttyUSB7" }, true },
        { { "upload", "--port", "/dev/ttyUSB7" }, true },
        { { "compile", "-u", "--port=/dev/ttyUSB7" }, true },
        { { "upload", "-p", "/dev/ttyACM0" }, false }, // another board's port
        { { "upload", "--port=/dev/ttyACM0" }, false },
        { { "compile", "-u" }, true },
        { { "compile", "--fqbn", "a:b:c", "--upload", "sketch" }, true },
        { { "upload", "--exit=2" }, true }, // a failed upload reopens too
        { { "compile", "-u", "--sleep=30" }, true }, // and one that ran out of time
        { { "compile", "sketch" }, false },
        { { "compile", "-ux" }, false },
        { { "compile", "--upload=yes" }, false },
        { { "compile", "--uploads" }, false },
        { { "compile", "-U" }, false },
        { { "compile", " -u" }, false },
        { { "lib", "-u" }, false },
        { { "board", "--upload" }, false },
        { { "version", "upload" }, false },
    };
    for (bool monitorOn : { true, false }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << Json(c.args).dump() << (monitorOn ? " monitor on" : " monitor off"));
            ToolSetup s;
            test::FakeMonitor mon;
            if (monitorOn)
                mon.openAs("/dev/ttyUSB7", 115200);
            bool ranBeforeStop = false;
            bool ranBeforeStart = false;
            mon.onStop = [&] { ranBeforeStop = s.toolRan(); };
            mon.onStart = [&] { ranBeforeStart = s.toolRan(); };
            BridgeMessage msg = cliMsg(c.args);
            msg["timeout"] = 1;
            CommandResult r = test::runCli(s.cfg, mon, msg, nullptr, 10ms);

            if (c.upload && monitorOn) {
                ASSERT_EQ(mon.calls.size(), 2u);
                EXPECT_EQ(mon.calls[0].what, "stop");
                EXPECT_EQ(mon.calls[1].what, "start");
                EXPECT_EQ(mon.calls[1].exe, s.tool().string());
                EXPECT_EQ(mon.calls[1].port, "/dev/ttyUSB7");
                EXPECT_EQ(mon.calls[1].baud, 115200);
                EXPECT_FALSE(ranBeforeStop);
                EXPECT_TRUE(ranBeforeStart);
                EXPECT_EQ(r["monitorReopened"], true);
            } else {
                EXPECT_TRUE(mon.calls.empty());
                EXPECT_FALSE(r.contains("monitorReopened"));
            }
            EXPECT_EQ(mon.on(), monitorOn);
            EXPECT_TRUE(r.contains("code"));
        }
    }
}

TEST(ToolCommand, MonitorReopensOneSecondAfterTheRunWhateverTheStartSays)
{
    ToolSetup s;
    test::FakeMonitor mon;
    mon.openAs("/dev/ttyACM1", 57600);
    mon.startError = "시리얼을 못 열었어요";
    CommandResult r = test::runCli(s.cfg, mon, cliMsg({ "upload", "--exit=0" }));
    ASSERT_EQ(mon.calls.size(), 2u);
    auto gap = mon.calls[1].at - mon.calls[0].at;
    EXPECT_GE(gap, std::chrono::milliseconds(r["ms"].get<int64_t>()) + kMonitorReopenDelay);
    EXPECT_EQ(r["monitorReopened"], true);
    EXPECT_EQ(r["ok"], true);
    EXPECT_FALSE(r.contains("error"));
}

TEST(ToolCommand, AtShutdownTheMonitorStaysClosed)
{
    ToolSetup s;
    test::FakeMonitor mon;
    mon.openAs("/dev/ttyACM0", 9600);
    RunCancel cancel;
    cancel.cancel();
    CommandResult r = test::runCli(s.cfg, mon, cliMsg({ "upload" }), &cancel);
    EXPECT_EQ(r["code"], -1);
    EXPECT_EQ(r["ok"], false);
    EXPECT_FALSE(r.contains("monitorReopened"));
    ASSERT_EQ(mon.calls.size(), 1u);
    EXPECT_EQ(mon.calls[0].what, "stop");
    EXPECT_FALSE(s.toolRan());
}

TEST(ToolCommand, RegisteredWithTheProgramsMonitor)
{
    ToolSetup s;
    Monitor mon;
    Camera cam;
    CommandEnv env { s.cfg, mon, cam };
    test::Commands d(env);
    // The monitor has not been started, so an upload leaves it alone.
    CommandResult r = d.handle("cli", cliMsg({ "upload", "-p", "/dev/ttyACM0" }));
    EXPECT_EQ(r["ok"], true);
    EXPECT_FALSE(r.contains("monitorReopened"));
    EXPECT_EQ(s.received(), (Args { "upload", "-p", "/dev/ttyACM0" }));
    EXPECT_EQ(d.handle("cli", cliMsg({ "monitor" })), failure(std::string(kNotAllowed) + "monitor"));
}

// The program's bridge over a tool bundle, with every script it sends to the page, for
// streamed runs and stops with real tool processes.
struct PageRig : ToolSetup {
    PageRig()
        : app(cfg)
    {
        app.bridge.setEvaluator([this](const std::string& s) {
            for (std::string& one : test::scriptsOf(s))
                scripts.push_back(std::move(one));
        });
    }

    void cli(const Json& args, const std::string& id, std::optional<Json> stream = true)
    {
        BridgeMessage msg = cliMsg(args);
        if (stream)
            msg["stream"] = *stream;
        app.bridge.route("cli", msg, id);
    }
    void cliStop(const std::string& id)
    {
        app.bridge.receive("http://localhost", Json { { "op", "cliStop" }, { "id", id } }.dump());
    }

    // The argument of every call of the page function `fn` for `id`, in arrival order.
    std::vector<Json> calls(const std::string& fn, const std::string& id) const
    {
        const std::string prefix = "window." + fn + " && " + fn + "(\"" + id + "\", ";
        std::vector<Json> out;
        for (const std::string& s : scripts) {
            if (s.starts_with(prefix) && s.ends_with(")"))
                out.push_back(Json::parse(s.substr(prefix.size(), s.size() - prefix.size() - 1)));
        }
        return out;
    }
    std::vector<Json> pieces(const std::string& id) const { return calls("__mrvOut", id); }
    std::optional<Json> reply(const std::string& id) const
    {
        auto r = calls("__mrvRes", id);
        return r.empty() ? std::nullopt : std::optional<Json>(r.front());
    }
    // Where in `scripts` the reply to `id` is, or scripts.size().
    size_t replyIndex(const std::string& id) const
    {
        const std::string prefix = "window.__mrvRes && __mrvRes(\"" + id + "\", ";
        size_t i = 0;
        while (i < scripts.size() && !scripts[i].starts_with(prefix))
            ++i;
        return i;
    }
    Json awaitReply(const std::string& id)
    {
        EXPECT_TRUE(test::runMainUntil([&] { return reply(id).has_value(); }, 90s)) << "no reply to " << id;
        return reply(id).value_or(Json());
    }
    // Waits (bounded) until the tool of the run in progress has started.
    void awaitTool()
    {
        fs::path pid = cfg.WORK / "cli-pid";
        ASSERT_TRUE(test::runMainUntil([&] { return fs::exists(pid) && !test::readFile(pid).empty(); }, 30s))
            << "the tool never started";
    }

    test::AppBridge app;
    std::vector<std::string> scripts;
};

// The streams of the pieces, each joined in arrival order.
std::pair<std::string, std::string> joined(const std::vector<Json>& pieces)
{
    std::string out;
    std::string err;
    for (const Json& p : pieces) {
        EXPECT_EQ(p.size(), 2u) << p.dump();
        out += p.at("out").get<std::string>();
        err += p.at("err").get<std::string>();
    }
    return { out, err };
}

TEST(BridgeCliStream, OutputArrivesWhileTheToolRunsInOrderAndBeforeTheReply)
{
    PageRig rig;
    rig.cli({ "compile", "--out=first\n", "--err=warn\n", "--wait=go", "--out=second\n", "--err=last\n" }, "7");
    // The tool waits for "go" until the page has seen its first line: that line was live.
    ASSERT_TRUE(
        test::runMainUntil([&] { return joined(rig.pieces("7")).first.find("first\n") != std::string::npos; }, 60s));
    EXPECT_FALSE(rig.reply("7").has_value());
    test::writeFile(rig.cfg.WORK / "go", "");
    Json r = rig.awaitReply("7");

    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["out"], "ran compile\nfirst\nsecond\n");
    EXPECT_EQ(r["err"], "note compile\nwarn\nlast\n");
    EXPECT_EQ(r.size(), 6u) << "the reply is the same as without streaming: " << r.dump();
    auto [out, err] = joined(rig.pieces("7"));
    EXPECT_EQ(out, r["out"]);
    EXPECT_EQ(err, r["err"]);
    for (const Json& p : rig.pieces("7"))
        EXPECT_FALSE(p["out"] == "" && p["err"] == "") << "an empty piece";
    EXPECT_EQ(rig.replyIndex("7"), rig.scripts.size() - 1) << "every piece comes before the reply";
}

TEST(BridgeCliStream, PagesThatDoNotAskGetOnlyTheReply)
{
    for (const std::optional<Json>& stream :
        { std::optional<Json>(), std::optional<Json>(false), std::optional<Json>("true"), std::optional<Json>(1) }) {
        SCOPED_TRACE(stream ? stream->dump() : "absent");
        PageRig rig;
        rig.cli({ "compile", "--out=more\n", "--sleep=0.2", "--out=done\n" }, "3", stream);
        Json r = rig.awaitReply("3");
        EXPECT_EQ(r["out"], "ran compile\nmore\ndone\n");
        EXPECT_EQ(rig.scripts.size(), 1u) << rig.scripts.front();
    }
}

TEST(BridgeCliStream, PiecesAreGatheredToAtMostOnePerInterval)
{
    PageRig rig;
    // Three hundred small writes spread over the run.
    Args args = { "compile" };
    std::string expected = "ran compile\n";
    for (int i = 0; i < 300; ++i) {
        args.push_back("--out=" + std::to_string(i) + "\n");
        args.push_back("--sleep=0.002");
        expected += std::to_string(i) + "\n";
    }
    rig.cli(args, "9");
    Json r = rig.awaitReply("9");
    ASSERT_EQ(r["out"], expected);
    const auto pieces = rig.pieces("9");
    EXPECT_EQ(joined(pieces).first, expected);
    // Pieces keep kOutputInterval apart and all come within the run's time, so however
    // slow the machine, their number is bound by the run's length.
    int64_t ms = r["ms"].get<int64_t>();
    EXPECT_LE(static_cast<int64_t>(pieces.size()), ms / kOutputInterval.count() + 1) << ms << " ms";
    EXPECT_GE(pieces.size(), 1u);
}

TEST(BridgeCliStream, EveryPieceIsWholeUtf8)
{
    PageRig rig;
    // "가" (EA B0 80) and "😀" (F0 9F 98 80) are cut between two writes with a wait
    // between them; the output ends in half a character.
    // (printf's own escapes, so the backslashes reach the tool)
    rig.cli({ "compile", "--err=x\\0360\\0237", "--out=A\\0352\\0260", "--wait=go", "--out=\\0200B",
                "--err=\\0230\\0200y", "--out=\\0355\\0237" },
        "5");
    ASSERT_TRUE(test::runMainUntil(
        [&] {
            const std::string out = joined(rig.pieces("5")).first;
            return !out.empty() && out.back() == 'A';
        },
        60s))
        << "the first half of the output never came";
    test::writeFile(rig.cfg.WORK / "go", "");
    Json r = rig.awaitReply("5");
    const std::string replacement(kReplacement);
    EXPECT_EQ(r["out"], "ran compile\nA가B" + replacement);
    EXPECT_EQ(r["err"], "note compile\nx😀y");
    for (const std::string& s : rig.scripts)
        EXPECT_TRUE(isValidUtf8(s)) << s;
    auto [out, err] = joined(rig.pieces("5"));
    EXPECT_EQ(out, r["out"]);
    EXPECT_EQ(err, r["err"]);
}

TEST(BridgeCliStop, WithNothingRunningSaysSo)
{
    PageRig rig;
    const Json refused = { { "ok", false }, { "error", "실행 중인 작업이 없어요" } };
    rig.cliStop("s1");
    EXPECT_EQ(rig.awaitReply("s1"), refused);
    // After a run has ended there is nothing to stop either, and that run is untouched.
    rig.cli({ "compile" }, "1");
    EXPECT_EQ(rig.awaitReply("1")["ok"], true);
    rig.cliStop("s2");
    EXPECT_EQ(rig.awaitReply("s2"), refused);
}

TEST(BridgeCliStop, EndsTheRunningToolAtOnceAndOnlyThatRun)
{
    PageRig rig;
    rig.cli({ "compile", "--sleep=600" }, "1");
    rig.cli({ "compile", "--exit=0" }, "2"); // waits its turn on the same queue
    ASSERT_NO_FATAL_FAILURE(rig.awaitTool());
    pid_t tool = std::stoi(test::readFile(rig.cfg.WORK / "cli-pid"));
    // Answered on the main thread, not behind the ten-minute run.
    rig.cliStop("s");
    EXPECT_EQ(rig.awaitReply("s"), (Json { { "ok", true } }));
    Json r = rig.awaitReply("1");
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["stopped"], true);
    EXPECT_EQ(r["code"], SIGTERM);
    EXPECT_EQ(r["timeout"], false);
    EXPECT_EQ(r["out"], "ran compile\n");
    EXPECT_TRUE(::kill(tool, 0) != 0 && errno == ESRCH) << "the tool outlived its stop";
    // The stop was for that run only: the next one runs to its end.
    Json next = rig.awaitReply("2");
    EXPECT_EQ(next["ok"], true);
    EXPECT_FALSE(next.contains("stopped")) << next.dump();
}

TEST(BridgeCliStop, AStopNamingItsRunReachesOnlyThatRunWhetherItRunsOrWaits)
{
    PageRig rig;
    auto stopRun = [&](const std::string& id, const Json& run) {
        rig.app.bridge.receive("http://localhost", Json { { "op", "cliStop" }, { "id", id }, { "run", run } }.dump());
    };
    const Json done = { { "ok", true } };
    const Json refused = { { "ok", false }, { "error", "실행 중인 작업이 없어요" } };
    // A slow list of libraries, then a compile that waits behind it.
    rig.cli({ "lib", "list", "--sleep=600" }, "1");
    rig.cli({ "compile", "--out=compiled\n" }, "2");
    ASSERT_NO_FATAL_FAILURE(rig.awaitTool());
    const pid_t lister = std::stoi(test::readFile(rig.cfg.WORK / "cli-pid"));

    // The stop meant for the compile takes it off the queue and answers it at once; the
    // list goes on.
    stopRun("s1", "2");
    EXPECT_EQ(rig.awaitReply("s1"), done);
    EXPECT_EQ(rig.awaitReply("2"), CliRuns::withdrawnReply());
    EXPECT_FALSE(rig.reply("1").has_value());
    EXPECT_EQ(::kill(lister, 0), 0) << "the list was stopped instead";
    stopRun("s2", "2");
    EXPECT_EQ(rig.awaitReply("s2"), refused) << "withdrawn once is enough";

    // The stop meant for the list ends it; the compile never ran.
    stopRun("s3", "1");
    EXPECT_EQ(rig.awaitReply("s3"), done);
    Json list = rig.awaitReply("1");
    EXPECT_EQ(list["stopped"], true);
    EXPECT_EQ(list["ok"], false);
    EXPECT_EQ(rig.received(), (Args { "lib", "list", "--sleep=600" })) << "the withdrawn compile ran";
    EXPECT_EQ(rig.pieces("2").size(), 0u);

    // A stop that comes after its run ended does not reach the next run, nor does one for a
    // run that never was; a stop that names none stops whatever runs, as it always did.
    fs::remove(rig.cfg.WORK / "cli-pid");
    rig.cli({ "compile", "--sleep=600" }, "3");
    ASSERT_NO_FATAL_FAILURE(rig.awaitTool());
    stopRun("s4", "1");
    stopRun("s5", 3); // the number 3 names the call "3" as the page's ids read as text
    EXPECT_EQ(rig.awaitReply("s4"), refused);
    EXPECT_EQ(rig.awaitReply("s5"), done);
    EXPECT_EQ(rig.awaitReply("3")["stopped"], true);
    fs::remove(rig.cfg.WORK / "cli-pid");
    rig.cli({ "compile", "--sleep=600" }, "4");
    ASSERT_NO_FATAL_FAILURE(rig.awaitTool());
    rig.cliStop("s6");
    EXPECT_EQ(rig.awaitReply("s6"), done);
    EXPECT_EQ(rig.awaitReply("4")["stopped"], true);
}

TEST(BridgeCliStop, AToolDeafToTheRequestIsKilledAfterTheGrace)
{
    PageRig rig;
    fs::remove(rig.tool());
    test::writeFile(rig.tool(), "#!/bin/sh\ntrap '' TERM\nexec '" + test::kFakeTool + "' \"$@\"\n");
    fs::permissions(rig.tool(), fs::perms::owner_all);
    rig.cli({ "compile", "--out=working\n", "--sleep=600" }, "1");
    ASSERT_NO_FATAL_FAILURE(rig.awaitTool());
    rig.cliStop("s");
    Json r = rig.awaitReply("1");
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["stopped"], true);
    EXPECT_EQ(r["code"], SIGKILL);
    EXPECT_GE(r["ms"].get<int64_t>(), kKillGrace.count());
    EXPECT_EQ(joined(rig.pieces("1")).first, r["out"]) << "streamed output is kept up to the stop";
    EXPECT_EQ(rig.reply("s"), (Json { { "ok", true } }));
}

TEST(RunnerShutdown, TerminateEndsARunningToolAndRefusesLaterOnes)
{
    ToolSetup s;
    test::AppBridge app(s.cfg);
    Bridge& del = app.bridge;
    std::vector<std::string> scripts;
    del.setEvaluator([&](const std::string& script) {
        for (std::string& one : test::scriptsOf(script))
            scripts.push_back(std::move(one));
    });
    del.route("cli", cliMsg({ "compile", "--sleep=600" }), 1);
    // Wait (bounded) until the tool is running.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(s.cfg.WORK / "cli-pid") || test::readFile(s.cfg.WORK / "cli-pid").empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the tool never started";
        std::this_thread::sleep_for(5ms);
    }
    pid_t tool = std::stoi(test::readFile(s.cfg.WORK / "cli-pid"));
    // Returns once the queue thread is joined, which needs the ten-minute run to have ended.
    del.shutdown();
    EXPECT_TRUE(::kill(tool, 0) != 0 && errno == ESRCH) << "the tool outlived the termination hook";

    fs::remove(s.argsFile());
    CommandResult later = del.handle("cli", cliMsg({ "compile" }));
    EXPECT_EQ(later["code"], -1);
    EXPECT_EQ(later["ok"], false);
    EXPECT_FALSE(s.toolRan());
}

} // namespace
} // namespace mrv
