/*
 * Checks the report that describes the application, the machine, the tool, the monitor and the
 * camera permission. Values that differ between machines are compared with what the system itself
 * says or tested for type, while the rest is fixed through a prepared Config and a fake monitor.
 * One test goes through the command dispatcher; the others call the report and its text helpers
 * directly.
 */
#include "bridge/info_command.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "camera/camera.h"
#include "monitor/monitor.h"
#include "platform/glib_ptr.h"
#include "support/commands.h"
#include "support/fake_monitor.h"
#include "support/temp_dir.h"
#include "support/tool_bundle.h"
#include "tools/cli_locator.h"
#include "tools/process_runner.h"

namespace mrv {
namespace {

namespace fs = std::filesystem;

struct InfoSetup : test::ToolBundle {
    explicit InfoSetup(bool withTool)
        : ToolBundle(withTool)
    {
        cfg.VER = "2.3";
        cfg.BUILD = 41;
        // The trailing slash is deliberate: the report is expected to give the folder without it.
        cfg.WORK = dir.path().string() + "/Documents/Morvane/";
    }
};

std::string firstLine(const RunResult& r)
{
    // Without a line feed find gives npos, and substr then returns the whole output.
    return r.out.substr(0, r.out.find('\n'));
}

void expectCommonKeys(const CommandResult& r, const InfoSetup& s)
{
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["app"], "2.3");
    EXPECT_EQ(r["build"], 41);
    EXPECT_EQ(r["work"], s.dir.path().string() + "/Documents/Morvane");
    // The text depends on the machine, so here it need only be present and not empty; its form has
    // a test of its own below.
    EXPECT_TRUE(r["mac"].is_string());
    EXPECT_FALSE(r["mac"].get<std::string>().empty());
    EXPECT_EQ(r["arch"], firstLine(run("/bin/uname", { "-m" })));
    EXPECT_TRUE(r["brew"].is_boolean());
    // A fatal failure leaves this helper but not the calling test; it keeps the lookups below from
    // running on something that is not an object.
    ASSERT_TRUE(r["monitor"].is_object());
    EXPECT_EQ(r["monitor"].size(), 3u);
    EXPECT_TRUE(r["monitor"]["on"].is_boolean());
    EXPECT_TRUE(r["monitor"]["port"].is_string());
    EXPECT_TRUE(r["monitor"]["baud"].is_number_integer());
    EXPECT_TRUE(r["camAuth"].is_string());
}

std::set<std::string> keysOf(const CommandResult& r)
{
    std::set<std::string> keys;
    for (const auto& [k, v] : r.items())
        keys.insert(k);
    return keys;
}

TEST(InfoCommand, WithoutTheToolThereIsNoVersionReport)
{
    // The locator also looks in system places, so a tool installed there would be found in spite
    // of the empty bundle and the made-up home.
    if (findCli({}, "/nonexistent-home"))
        GTEST_SKIP() << "a tool is installed in a system place";
    InfoSetup s(false);
    Monitor mon;
    Camera cam;
    CommandEnv env { s.cfg, mon, cam };
    test::Commands d(env);
    CommandResult r = d.handle("info", { { "op", "info" }, { "args", { "ignored" } } });
    expectCommonKeys(r, s);
    // cliVersion is missing from the set: without a tool the key is left out, not sent empty.
    EXPECT_EQ(keysOf(r),
        (std::set<std::string> { "ok", "app", "build", "work", "mac", "arch", "cli", "brew", "monitor", "camAuth" }));
    EXPECT_EQ(r["cli"], "");
    // The monitor's values before any start.
    EXPECT_EQ(r["monitor"], (Json { { "on", false }, { "port", "" }, { "baud", 9600 } }));
    // The real permission depends on the machine, so any of the known labels will do.
    const std::set<std::string> labels = { "아직 안 물어봄", "막힘(제한)", "거절함", "허락함", "?" };
    EXPECT_TRUE(labels.count(r["camAuth"].get<std::string>())) << r["camAuth"];
}

TEST(InfoCommand, WithTheToolItsVersionReportPassesThrough)
{
    InfoSetup s(true);
    test::FakeMonitor mon;
    mon.openAs("/dev/ttyACM0", 115200);
    CommandResult r = infoReport(s.cfg, mon, 3, nullptr);
    expectCommonKeys(r, s);
    // The ten keys of the report without a tool, plus cliVersion.
    EXPECT_EQ(keysOf(r).size(), 11u) << r.dump();
    EXPECT_EQ(r["cli"], (s.cfg.resources / "arduino-cli").string());
    EXPECT_EQ(r["cliVersion"], "{\"VersionString\":\"9.9.9-test\"}\n");
    EXPECT_EQ(r["monitor"], (Json { { "on", true }, { "port", "/dev/ttyACM0" }, { "baud", 115200 } }));
    EXPECT_EQ(r["camAuth"], "허락함");

    // A tool that cannot run still gives a version entry: the run's "out", empty.
    InfoSetup broken(false);
    test::writeFile(broken.cfg.resources / "arduino-cli", "not a program");
    // The execute bits make the file look like a tool, so the failure comes from trying to run it.
    fs::permissions(broken.cfg.resources / "arduino-cli", fs::perms::owner_all);
    r = infoReport(broken.cfg, mon, 0, nullptr);
    EXPECT_EQ(r["cliVersion"], "");
    EXPECT_EQ(r["ok"], true);
}

// The script adds a line to a file whenever it runs, so counting lines tells a fresh run from a
// remembered answer, which would look the same in the report.
TEST(InfoCommand, TheToolIsAskedItsVersionOnlyWhenItsFileChanged)
{
    InfoSetup s(false);
    const fs::path runs = s.dir.path() / "runs";
    auto writeTool = [&](const std::string& answer) {
        test::writeFile(s.tool(), "#!/bin/sh\necho run >> '" + runs.string() + "'\necho '" + answer + "'\n");
        fs::permissions(s.tool(), fs::perms::owner_all);
    };
    auto runCount = [&] {
        std::ifstream in(runs);
        return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
    };
    test::FakeMonitor mon;
    auto version = [&] { return infoReport(s.cfg, mon, 0, nullptr)["cliVersion"].get<std::string>(); };

    writeTool("{\"v\":1}");
    EXPECT_EQ(version(), "{\"v\":1}\n");
    EXPECT_EQ(version(), "{\"v\":1}\n");
    EXPECT_EQ(runCount(), 1);

    // Another tool of another size, then one of the same size with another time.
    writeTool("{\"v\":22}");
    EXPECT_EQ(version(), "{\"v\":22}\n");
    writeTool("{\"v\":33}");
    // 22 and 33 make scripts of equal size, and two quick writes may carry the same time stamp.
    // Moving the time by 10 seconds leaves the time as the sure difference.
    fs::last_write_time(s.tool(), fs::last_write_time(s.tool()) + std::chrono::seconds(10));
    EXPECT_EQ(version(), "{\"v\":33}\n");
    EXPECT_EQ(version(), "{\"v\":33}\n");
    // Five reports, three runs: one for each version of the script, the two repeats being answered
    // from memory.
    EXPECT_EQ(runCount(), 3);
}

TEST(InfoCommand, CameraPermissionLabels)
{
    struct Case {
        int state;
        const char* label;
    } cases[] = { { 0, "아직 안 물어봄" }, { 1, "막힘(제한)" }, { 2, "거절함" }, { 3, "허락함" }, { 4, "?" },
        { -1, "?" }, { 1000, "?" } };
    for (const auto& c : cases)
        EXPECT_EQ(camAuthLabel(c.state), c.label) << c.state;
}

// The pretty name is used when there is one; otherwise name and version are joined, skipping
// whichever is empty. The kernel follows a dot, or stands alone when no name is known. A byte that
// is not UTF-8 becomes U+FFFD.
TEST(InfoCommand, OperatingSystemTextFromOsRelease)
{
    struct Case {
        OsRelease os;
        std::string kernel;
        std::string want;
    } cases[] = {
        { { "Debian GNU/Linux 12 (bookworm)", "Debian GNU/Linux", "12 (bookworm)" }, "6.1.0-18-amd64",
            "Debian GNU/Linux 12 (bookworm) · Linux 6.1.0-18-amd64" },
        { { "Plain", "", "" }, "6", "Plain · Linux 6" },
        { { "", "Alpine", "3.19" }, "6", "Alpine 3.19 · Linux 6" },
        { { "", "Arch", "" }, "6", "Arch · Linux 6" },
        { { "", "", "9" }, "6", "9 · Linux 6" },
        { {}, "6.9", "Linux 6.9" },
        { {}, "", "Linux" },
        { { "Bad \xff name", "", "" }, "6", "Bad \xef\xbf\xbd name · Linux 6" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(osVersionText(c.os, c.kernel), c.want) << c.os.prettyName << "|" << c.os.name;
    // This machine's text is its os-release name and its kernel release.
    GCharPtr pretty(g_get_os_info(G_OS_INFO_KEY_PRETTY_NAME));
    // GLib gives null when the system states no pretty name; there is then nothing to compare.
    if (pretty) {
        EXPECT_TRUE(osVersionText().starts_with(std::string(pretty.get()) + " · ")) << osVersionText();
    }
    // This machine's text names its kernel release.
    EXPECT_NE(osVersionText().find(firstLine(run("/bin/uname", { "-r" }))), std::string::npos) << osVersionText();
}

} // namespace
} // namespace mrv
