#include "bridge/sim_commands.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "camera/camera.h"
#include "monitor/monitor.h"
#include "sim/sim_host.h"
#include "sim/sim_process.h"
#include "support/commands.h"
#include "support/temp_dir.h"

namespace mrv {
namespace {

using namespace std::chrono_literals;

/// A page that records the scripts it is sent, and holds back the tasks queued in its list
/// until the test lets them run.
struct RecordingPage {
    std::mutex mutex;
    std::vector<std::string> scripts;
    std::vector<std::function<void()>> tasks;

    SimHost::Sink sink()
    {
        return { [this](std::string s) {
                    std::lock_guard lock(mutex);
                    scripts.push_back(std::move(s));
                },
            [this](std::function<void()> t) {
                std::lock_guard lock(mutex);
                tasks.push_back(std::move(t));
            } };
    }

    void runTasks()
    {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard lock(mutex);
            now.swap(tasks);
        }
        for (auto& t : now)
            t();
    }

    size_t count(const std::string& needle)
    {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (const auto& s : scripts)
            n += s.find(needle) != std::string::npos;
        return n;
    }
};

class SimCommands : public ::testing::Test {
protected:
    void SetUp() override { sim.setSink(page.sink()); }

    CommandResult run(const std::string& op, Json msg = Json::object())
    {
        msg["op"] = op;
        return d.handle(op, msg);
    }

    std::string firmware(const std::string& name, const std::string& mcu = "atmega328p")
    {
        return test::hexOf(test::buildFirmware(dir.path(), name, mcu)).string();
    }

    test::ScopedTempDir dir;
    Config cfg;
    Monitor mon;
    Camera cam;
    SimHost sim { MRV_SIM_EXE };
    RecordingPage page;
    CommandEnv env { .cfg = cfg, .mon = mon, .cam = cam, .sim = &sim };
    test::Commands d { env };
};

TEST(SimBoards, OnlyTheAtmega328BoardsAtSixteenMegahertz)
{
    struct Case {
        const char* fqbn;
        bool fits;
    } cases[] = {
        { "arduino:avr:uno", true },
        { "arduino:avr:nano", true },
        { "arduino:avr:nano:cpu=atmega328old", true },
        { "arduino:avr:nano:cpu=atmega328", true },
        { "arduino:avr:nano:cpu=atmega168", false },
        { "arduino:avr:pro:cpu=16MHzatmega168", false },
        { "arduino:avr:pro:cpu=16MHzatmega328", true },
        { "arduino:avr:pro:cpu=8MHzatmega328", false },
        { "arduino:avr:pro", false },
        { "arduino:avr:mega", false },
        { "arduino:avr:unowifi", false },
        { "arduino:avr:uno2", false },
        { "esp32:esp32:esp32", false },
        { "", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SimHost::boardFits(c.fqbn), c.fits) << c.fqbn;
}

TEST_F(SimCommands, StartLoadAndTalkOverItsPort)
{
    CommandResult started = run("simStart", { { "board", "arduino:avr:uno" } });
    ASSERT_EQ(started["ok"], true) << started.dump();
    EXPECT_EQ(started["label"], "시뮬레이터 (Uno)");
    std::string port = started["port"];
    EXPECT_TRUE(port.starts_with("/dev/pts/")) << port;
    // Starting again keeps the running simulator and its port.
    EXPECT_EQ(run("simStart", { { "board", "arduino:avr:nano" } })["port"], port);

    CommandResult loaded = run("simLoad", { { "path", firmware("echo") } });
    ASSERT_EQ(loaded["ok"], true) << loaded.dump();
    EXPECT_EQ(loaded["board"], "arduino:avr:nano");

    int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string got;
    char buf[256];
    for (int i = 0; i < 300 && got.find("hello\n") == std::string::npos; ++i) {
        pollfd p { fd, POLLIN, 0 };
        if (poll(&p, 1, 10) > 0) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0)
                got.append(buf, static_cast<size_t>(n));
        }
    }
    EXPECT_EQ(got, "hello\n");
    close(fd);
    EXPECT_GE(page.count(R"(window.__mrvSim&&window.__mrvSim({"cause":"port","ev":"reset"}))"), 1u);

    CommandResult state = run("simState");
    EXPECT_EQ(state["on"], true);
    EXPECT_EQ(state["crash"], nullptr);

    EXPECT_EQ(run("simStop")["ok"], true);
    EXPECT_EQ(run("simState")["on"], false);
    EXPECT_EQ(run("simReset")["ok"], false);
    EXPECT_EQ(run("simLoad", { { "path", firmware("echo") } })["error"], "시뮬레이터가 꺼져 있어요");
}

TEST_F(SimCommands, RefusalsOfBoardsFilesAndFirmware)
{
    EXPECT_EQ(run("simStart", { { "board", "arduino:avr:mega" } })["ok"], false);
    EXPECT_EQ(run("simStart")["ok"], false);
    EXPECT_EQ(run("simState")["on"], false) << "a refused board starts nothing";
    ASSERT_EQ(run("simStart", { { "board", "arduino:avr:uno" } })["ok"], true);

    std::string elf2560 = test::buildFirmware(dir.path(), "blink", "atmega2560").string();
    std::filesystem::path bin = dir.path() / "blink.bin";
    std::ofstream(bin) << "x";
    struct Case {
        Json path;
        const char* code; ///< null: refused before the simulator sees it
    } cases[] = {
        { Json(), nullptr },
        { "blink.hex", nullptr }, // not a full path
        { bin.string(), nullptr }, // not a firmware file's name
        { (dir.path() / "missing.hex").string(), nullptr },
        { dir.path().string() + "/", nullptr },
        { elf2560, "chip" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.dump());
        Json msg = Json::object();
        if (!c.path.is_null())
            msg["path"] = c.path;
        CommandResult r = run("simLoad", msg);
        EXPECT_EQ(r["ok"], false);
        if (c.code) {
            EXPECT_EQ(r["code"], c.code);
            EXPECT_NE(r["error"].get<std::string>().find("atmega2560"), std::string::npos);
        } else {
            EXPECT_EQ(r["error"], "펌웨어 파일(.hex/.elf)의 전체 경로가 필요해요");
        }
    }
    for (const Json& bad : { Json { { "pin", 20 }, { "drive", "low" } }, Json { { "pin", 2 }, { "drive", "0" } },
             Json { { "pin", "2" }, { "drive", "low" } } })
        EXPECT_EQ(run("simPin", bad)["ok"], false) << bad.dump();
    for (const Json& bad : { Json { { "channel", 6 }, { "mv", 1 } }, Json { { "channel", 0 }, { "mv", 5001 } },
             Json { { "channel", 0 }, { "mv", -1 } } })
        EXPECT_EQ(run("simAnalog", bad)["ok"], false) << bad.dump();
}

TEST_F(SimCommands, PinReportsWaitOneAtATimeAndTheNewestLeaves)
{
    ASSERT_EQ(run("simStart", { { "board", "arduino:avr:uno" } })["ok"], true);
    ASSERT_EQ(run("simLoad", { { "path", firmware("button") } })["ok"], true);
    // Button presses faster than the page takes reports: one report waits, the newest.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(run("simPin", { { "pin", 2 }, { "drive", i % 2 ? "none" : "low" } })["ok"], true);
        std::this_thread::sleep_for(40ms);
    }
    EXPECT_EQ(run("simPin", { { "pin", 2 }, { "drive", "low" } })["ok"], true);
    std::this_thread::sleep_for(200ms);
    {
        std::lock_guard lock(page.mutex);
        EXPECT_EQ(page.tasks.size(), 1u);
    }
    EXPECT_EQ(page.count(R"("ev":"pins")"), 0u);
    page.runTasks();
    ASSERT_EQ(page.count(R"("ev":"pins")"), 1u);
    EXPECT_EQ(run("simState")["pins"]["d"].get<std::string>().substr(13, 1), "1") << "the LED follows the button";
    std::lock_guard lock(page.mutex);
    const std::string& last = page.scripts.back();
    EXPECT_NE(last.find(R"("d":"00000000000001000000")"), std::string::npos) << last;
}

TEST_F(SimCommands, TheSimulatorEndsWithItsOwner)
{
    pid_t pid = -1;
    {
        SimHost owner { MRV_SIM_EXE };
        ASSERT_FALSE(owner.start("arduino:avr:uno"));
        std::string port = owner.status().port;
        // Its process is the only one with that port open as its master side.
        std::string self = std::to_string(getpid());
        for (const auto& e : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(e.path() / "stat");
            std::string pidText, comm, state, ppid;
            if (stat >> pidText >> comm >> state >> ppid && ppid == self && comm == "(morvane-sim)")
                pid = std::stoi(pidText);
        }
        ASSERT_GT(pid, 0);
    }
    EXPECT_NE(kill(pid, 0), 0) << "ended and reaped with its owner";
}

TEST(SimHostStop, ASimulatorThatWillNotQuitIsEndedByForce)
{
    // Reads no command, ignores the terminate signal and keeps its output open: only the
    // kill signal to its group ends it.
    test::ScopedTempDir dir;
    std::filesystem::path exe = dir.path() / "stubborn-sim";
    std::filesystem::path pidFile = dir.path() / "pid";
    test::writeFile(exe,
        "#!/bin/sh\ntrap '' TERM HUP PIPE\necho $$ > '" + pidFile.string()
            + "'\necho '{\"ev\":\"ready\",\"port\":\"/dev/null\"}'\nwhile :; do sleep 1; done\n");
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    SimHost host { exe };
    ASSERT_FALSE(host.start("arduino:avr:uno"));
    pid_t pid = std::stoi(test::readFile(pidFile));
    host.stop();
    EXPECT_NE(kill(pid, 0), 0) << "ended and reaped";
    EXPECT_FALSE(host.status().on);
}

} // namespace
} // namespace mrv
