// Several serial monitors at once: the set that holds them, the commands that reach one
// by its id, and uploads that close only the monitor on their own port.

#include "monitor/monitor_set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bridge/monitor_commands.h"
#include "bridge/tool_commands.h"
#include "camera/camera.h"
#include "support/commands.h"
#include "support/fake_monitor.h"
#include "support/pty_board.h"
#include "support/temp_dir.h"
#include "support/tool_bundle.h"

namespace mrv {
namespace {

namespace fs = std::filesystem;
using test::contains;
using test::FakeMonitor;
using test::PtyBoard;

// The whole reply of a refused command. Since tests compare complete replies with it, a refusal
// that carries a further field fails them too.
CommandResult fail(std::string_view error)
{
    return CommandResult { { "ok", false }, { "error", std::string(error) } };
}

// A set whose new monitors are recording fakes, kept here to look at.
struct FakeSet {
    // Declared before set, which refers to it, so that it is destroyed after the set.
    FakeMonitor main;
    // Borrowed pointers in order of creation. The set gets the ownership, so an entry dangles once
    // the set has dropped that monitor and no caller still holds it.
    std::vector<FakeMonitor*> made;
    // The factory captures this and runs later, inside obtain, so a FakeSet has to stay where it
    // was built.
    MonitorSet set { main, [this] {
                        auto m = std::make_unique<FakeMonitor>();
                        // The pointer is noted before the return gives the ownership away.
                        made.push_back(m.get());
                        return m;
                    } };
};

TEST(MonitorSet, AnIdReachesItsOwnMonitorAndNoIdTheMainOne)
{
    FakeSet f;
    EXPECT_EQ(f.set.find("").get(), &f.main);
    // find does not create: an id that nobody obtained gives null, and obtain below is what brings
    // it into being.
    EXPECT_EQ(f.set.find("b"), nullptr);
    auto b = f.set.obtain("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(f.set.obtain("b"), b);
    EXPECT_EQ(f.set.find("b"), b);
    EXPECT_EQ(f.set.obtain("").get(), &f.main);
    auto c = f.set.obtain("c");
    std::vector<std::string> ids;
    for (const auto& e : f.set.all())
        ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::string> { "", "b", "c" }));
    // Made for b and c. The second obtain of b and the one of the empty id reused what was there.
    EXPECT_EQ(f.made.size(), 2u);
}

TEST(MonitorSet, ForgetsTheOldestStoppedMonitorToMakeRoomAndNeverARunningOne)
{
    FakeSet f;
    // The main monitor counts towards kMaxKept, so the loop starts at 1 and adds kMaxKept - 1
    // monitors. m3 is left unopened as the one candidate for removal.
    for (size_t i = 1; i < MonitorSet::kMaxKept; ++i) {
        auto m = f.set.obtain("m" + std::to_string(i));
        if (i != 3)
            static_cast<FakeMonitor&>(*m).openAs("/dev/tty" + std::to_string(i), 9600);
    }
    // Held so that the check below compares identity: a fresh monitor under the id m2 would not
    // pass.
    auto kept = f.set.find("m2");
    // Full: the one stopped monitor (m3) gives way.
    EXPECT_NE(f.set.obtain("new"), nullptr);
    EXPECT_EQ(f.set.find("m3"), nullptr);
    EXPECT_EQ(f.set.find("m2"), kept);
    // Full and every one running: no room.
    static_cast<FakeMonitor&>(*f.set.find("new")).openAs("/dev/ttyN", 9600);
    EXPECT_EQ(f.set.obtain("another"), nullptr);
    // The main monitor was never opened and m3 is gone, so with "new" there are kMaxKept - 1
    // running; leaving out m1 gives kMaxKept - 2.
    EXPECT_EQ(f.set.onBesides("m1"), MonitorSet::kMaxKept - 2);
    f.set.stopAll();
    EXPECT_EQ(f.set.onBesides(""), 0u);
}

TEST(SamePort, ANameAndALinkToTheSameDeviceAreOnePort)
{
    test::ScopedTempDir dir;
    const fs::path dev = dir.path() / "ttyACM0";
    // Ordinary files will do: what counts is which file a path leads to, not that it is a serial
    // device.
    std::ofstream(dev).put('x');
    std::ofstream(dir.path() / "ttyACM1").put('x');
    fs::create_symlink(dev, dir.path() / "by-id-board");
    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {
        { dev, dev, true },
        { dev, dir.path() / "by-id-board", true },
        { dev, dir.path() / "ttyACM1", false },
        { "/dev/mrv-missing-1", "/dev/mrv-missing-1", true }, // names alone
        { "/dev/mrv-missing-1", "/dev/mrv-missing-2", false },
        { dev, "", false },
    };
    // The two paths are printed on a mismatch, since the cases have no names of their own.
    for (const auto& c : cases)
        EXPECT_EQ(samePort(c.a, c.b), c.same) << c.a << " " << c.b;
}

// The commands over a set of fakes (the stand-in tool only has to be found).
class MonitorIds : public ::testing::Test {
protected:
    CommandResult run(const std::string& op, Json msg = Json::object())
    {
        // The op goes into the message as well as into the first argument of handle, so a test
        // states it once.
        msg["op"] = op;
        return d.handle(op, msg);
    }

    test::ToolBundle bundle;
    FakeSet f;
    Camera cam;
    // The braces set the three references; monitors is a pointer added afterwards. Both point into
    // members declared above, so env has to come after them.
    CommandEnv env = [this] {
        CommandEnv e { bundle.cfg, f.main, cam };
        e.monitors = &f.set;
        return e;
    }();
    test::Commands d { env };
};

TEST_F(MonitorIds, EachIdStartsReadsAndStopsItsOwnMonitor)
{
    CommandResult a = run("monStart", { { "port", "/dev/ttyACM0" }, { "baud", 115200 } });
    EXPECT_EQ(a["ok"], true);
    // A reply about the main monitor has no monitor field, while one about a named monitor repeats
    // its id.
    EXPECT_FALSE(a.contains("monitor"));
    CommandResult b = run("monStart", { { "port", "/dev/ttyUSB0" }, { "monitor", "b" } });
    EXPECT_EQ(b["ok"], true);
    EXPECT_EQ(b["monitor"], "b");
    // Starting the main monitor made no new one; the single fake belongs to b.
    ASSERT_EQ(f.made.size(), 1u);
    EXPECT_EQ(f.main.port(), "/dev/ttyACM0");
    EXPECT_EQ(f.made[0]->port(), "/dev/ttyUSB0");

    // b was started without a baud, so its entry shows the default of 9600.
    EXPECT_EQ(run("monList"),
        (CommandResult { { "ok", true },
            { "monitors",
                Json::array({ { { "monitor", "" }, { "port", "/dev/ttyACM0" }, { "baud", 115200 }, { "on", true },
                                  { "log", nullptr } },
                    { { "monitor", "b" }, { "port", "/dev/ttyUSB0" }, { "baud", 9600 }, { "on", true },
                        { "log", nullptr } } }) } }));
    EXPECT_EQ(run("monRead", { { "monitor", "b" } })["port"], "/dev/ttyUSB0");
    EXPECT_EQ(run("monRead")["port"], "/dev/ttyACM0");

    // Stopping b must leave the main monitor running, which the next lines check from both sides.
    EXPECT_EQ(run("monStop", { { "monitor", "b" } }), (CommandResult { { "ok", true } }));
    EXPECT_FALSE(f.made[0]->on());
    EXPECT_TRUE(f.main.on());
    // Sending to a stopped monitor is answered with its state and no error text, unlike an unknown
    // id.
    EXPECT_EQ(
        run("monSend", { { "monitor", "b" }, { "text", "x" } }), (CommandResult { { "ok", false }, { "on", false } }));
    EXPECT_EQ(run("monSend", { { "text", "x" } }), (CommandResult { { "ok", true }, { "on", true } }));
    // Stopped, its last state is still there to read.
    EXPECT_EQ(run("monRead", { { "monitor", "b" } })["on"], false);
}

TEST_F(MonitorIds, RefusesASecondMonitorOnAPortAFifthMonitorAndUnknownIds)
{
    ASSERT_EQ(run("monStart", { { "port", "/dev/ttyACM0" } })["ok"], true);
    // The main monitor may be restarted on its own port; another may not open it.
    EXPECT_EQ(run("monStart", { { "port", "/dev/ttyACM0" }, { "monitor", "b" } }), fail(kPortHeld));
    EXPECT_EQ(run("monStart", { { "port", "/dev/ttyACM0" }, { "baud", 57600 } })["ok"], true);
    // With the main monitor these make four running, which is the limit.
    for (const char* id : { "b", "c", "d" })
        ASSERT_EQ(run("monStart", { { "port", std::string("/dev/tty") + id }, { "monitor", id } })["ok"], true) << id;
    EXPECT_EQ(run("monStart", { { "port", "/dev/ttyE" }, { "monitor", "e" } }), fail(kTooManyMonitors));
    // A running one may move to another port within the four.
    EXPECT_EQ(run("monStart", { { "port", "/dev/ttyE" }, { "monitor", "d" } })["ok"], true);
    // Stopping c is enough to free a place: the limit counts running monitors, and c need not be
    // forgotten first.
    run("monStop", { { "monitor", "c" } });
    EXPECT_EQ(run("monStart", { { "port", "/dev/ttyF" }, { "monitor", "e" } })["ok"], true);

    EXPECT_EQ(run("monRead", { { "monitor", "zz" } }), fail(kNoSuchMonitor));
    // Stopping an unknown id succeeds, because nothing runs under it afterwards either way.
    EXPECT_EQ(run("monStop", { { "monitor", "zz" } }), (CommandResult { { "ok", true } }));
    // One character past the longest id. Main, b, d and e are running here, so the answer also
    // shows that the id is judged before the limit on monitors.
    EXPECT_EQ(run("monStart", { { "port", "/dev/ttyG" }, { "monitor", std::string(kMaxMonitorId + 1, 'x') } }),
        fail(kNoSuchMonitor));
}

TEST(MonitorIdsWithoutASet, OnlyTheMainMonitorAnswers)
{
    test::ToolBundle bundle;
    FakeMonitor main;
    Camera cam;
    // monitors is left unset. A command with an id must then be refused and not fall back to the
    // main monitor.
    CommandEnv env { bundle.cfg, main, cam };
    test::Commands d(env);
    Json start { { "op", "monStart" }, { "port", "/dev/ttyACM0" }, { "monitor", "b" } };
    EXPECT_EQ(d.handle("monStart", start), fail(kNoSuchMonitor));
    EXPECT_EQ(d.handle("monRead", Json { { "monitor", "b" } }), fail(kNoSuchMonitor));
    EXPECT_EQ(d.handle("monList", Json::object())["monitors"].size(), 1u);
}

// Two boards on pseudo-terminals, each watched by its own real monitor.
TEST(TwoBoards, EachMonitorReadsItsBoardAndAnUploadReopensOnlyItsOwnPort)
{
    test::ToolBundle bundle;
    PtyBoard boardA, boardB;
    ASSERT_TRUE(boardA.ok() && boardB.ok());
    Monitor main;
    MonitorSet set(main);
    Camera cam;
    CommandEnv env { bundle.cfg, main, cam };
    env.monitors = &set;
    test::Commands d(env);
    // msg is taken by value, so adding the op does not touch the caller's object.
    auto run = [&](const std::string& op, Json msg) {
        msg["op"] = op;
        return d.handle(op, msg);
    };
    ASSERT_EQ(run("monStart", { { "port", boardA.path() }, { "baud", 115200 } })["ok"], true);
    ASSERT_EQ(run("monStart", { { "port", boardB.path() }, { "monitor", "b" } })["ok"], true);
    // A monRead without further options hands out just the new text, so the pieces are joined
    // until the needle shows up. If time runs out, what came so far is returned and the caller's
    // comparison shows it.
    auto readUntil = [&](const std::string& id, const std::string& needle) {
        std::string got;
        test::eventually([&] {
            got += run("monRead", id.empty() ? Json::object() : Json { { "monitor", id } })["text"].get<std::string>();
            return got.find(needle) != std::string::npos;
        });
        return got;
    };
    ASSERT_TRUE(boardA.write("from A\n"));
    ASSERT_TRUE(boardB.write("from B\n"));
    EXPECT_EQ(readUntil("", "\n"), "from A\n");
    EXPECT_EQ(readUntil("b", "\n"), "from B\n");
    EXPECT_EQ(run("monSend", { { "monitor", "b" }, { "text", "to B" } })["ok"], true);
    EXPECT_EQ(boardB.readUntil(contains("\n")), "to B\n");

    auto monB = set.find("b");
    // Both process ids are taken before the upload, to tell afterwards which child was replaced.
    const pid_t pidB = static_cast<Monitor&>(*monB).pid();
    const pid_t pidA = main.pid();
    // The port after -p is what ties the upload to the main monitor; b's port is not mentioned.
    CommandResult r = run("cli", { { "args", { "upload", "-p", boardA.path() } } });
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["monitorReopened"], true);
    std::string seen = test::readFile(bundle.cfg.WORK / "cli-port");
    // Only the first four characters are compared; what follows them in the file does not matter
    // here.
    EXPECT_EQ(seen.substr(0, 4), "free");
    // B was never closed: the same child, and what B sent meanwhile is all there.
    EXPECT_EQ(static_cast<Monitor&>(*monB).pid(), pidB);
    EXPECT_NE(main.pid(), pidA);
    ASSERT_TRUE(main.on());
    ASSERT_TRUE(boardB.write("still B\n"));
    // An exact match, so text from before the upload may not be handed out a second time.
    EXPECT_EQ(readUntil("b", "\n"), "still B\n");
    ASSERT_TRUE(boardA.write("A again\n"));
    EXPECT_EQ(readUntil("", "again\n"), "A again\n");
    set.stopAll();
}

} // namespace
} // namespace mrv
