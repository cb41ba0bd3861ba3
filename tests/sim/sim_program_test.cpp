// The simulator program as the workshop runs it: a child process with its control pipes and
// its pseudo-terminal port, running firmware built from the C fixtures.

#include "sim/sim_firmware.h"

#include <gtest/gtest.h>

#include <thread>

namespace mrv::test {
namespace {

using namespace std::chrono_literals;

std::optional<nlohmann::json> load(SimProcess& sim, const std::filesystem::path& file)
{
    sim.send("load " + file.string());
    return sim.next("loaded", 5s);
}

char pinLevel(const nlohmann::json& ev, int pin)
{
    return ev["d"].get<std::string>().at(pin);
}
char pinMode(const nlohmann::json& ev, int pin)
{
    return ev["m"].get<std::string>().at(pin);
}

TEST(SimProgram, BlinkTogglesD13AtOneHertzOfSimulatedTime)
{
    SimProcess sim;
    ASSERT_FALSE(sim.port().empty());
    ASSERT_TRUE(load(sim, hexOf(FirmwareSet::get().elf("blink"))));
    // Reports come at most 60 times a second; each carries the simulated time of its change.
    std::vector<std::pair<uint64_t, char>> changes;
    char last = '?';
    auto end = SimProcess::Clock::now() + 10s;
    while (changes.size() < 5 && SimProcess::Clock::now() < end) {
        auto ev = sim.next("pins", 3s);
        ASSERT_TRUE(ev);
        EXPECT_EQ(pinMode(*ev, 13), 'o');
        if (pinLevel(*ev, 13) != last) {
            last = pinLevel(*ev, 13);
            changes.emplace_back((*ev)["t"].get<uint64_t>(), last);
        }
    }
    ASSERT_EQ(changes.size(), 5u);
    for (size_t i = 1; i < changes.size(); ++i) {
        EXPECT_NE(changes[i].second, changes[i - 1].second);
        EXPECT_NEAR(static_cast<double>(changes[i].first - changes[i - 1].first), 500.0, 2.0);
    }
    // Pin reports are coalesced: never more than the frame rate allows.
    size_t pinEvents = 0;
    for (const auto& e : sim.events)
        pinEvents += e["ev"] == "pins";
    EXPECT_LE(pinEvents, 5u + 1u); // one per change here; a change is never sent twice

    auto speed = sim.next("speed", 3s);
    ASSERT_TRUE(speed);
    EXPECT_GT((*speed)["simMs"].get<uint64_t>(), 2000u);
    long kb = sim.residentKb();
    EXPECT_GE(kb, 0);
    EXPECT_LE(kb, 30 * 1024) << "the simulator process must stay within 30 MB";
}

TEST(SimProgram, OpeningThePortResetsTheBoardAndSerialEchoes)
{
    SimProcess sim;
    ASSERT_TRUE(load(sim, FirmwareSet::get().elf("echo")));
    // The greeting went out while nobody had the port open; opening it starts the sketch again.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(sim.openPort());
    EXPECT_TRUE(sim.next("reset", 3s, [](const nlohmann::json& e) { return e["cause"] == "port"; }));
    std::string got = sim.readPortUntil("hello\n", 3s);
    EXPECT_EQ(got, "hello\n") << "only the greeting of this opening, nothing stale";
    sim.writePort("Morvane 안녕\n");
    EXPECT_EQ(sim.readPortUntil("\n", 3s), "Morvane 안녕\n");
    // More than the UART's own buffer at once arrives whole and in order.
    std::string block;
    for (int i = 0; i < 40; ++i)
        block += "line " + std::to_string(i) + " of a longer paste\n";
    sim.writePort(block);
    EXPECT_EQ(sim.readPortUntil("line 39 of a longer paste\n", 5s), block);

    sim.closePort();
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(sim.openPort());
    EXPECT_EQ(sim.readPortUntil("hello\n", 3s), "hello\n");
}

TEST(SimProgram, AnalogReadGivesTheSetVoltage)
{
    SimProcess sim;
    ASSERT_TRUE(load(sim, hexOf(FirmwareSet::get().elf("analog"))));
    ASSERT_TRUE(sim.openPort());
    struct Case {
        int mv;
        int lo, hi;
    } cases[] = { { 2500, 510, 513 }, { 0, 0, 0 }, { 5000, 1022, 1023 }, { 1000, 203, 206 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mv);
        sim.send("analog 0 " + std::to_string(c.mv));
        // Lines printed before the change may still be on their way: wait for a matching one.
        bool seen = false;
        for (int i = 0; i < 100 && !seen; ++i) {
            std::string line = sim.readPortUntil("\n", 2s);
            if (line.empty() || line.back() != '\n')
                break;
            int value = std::stoi(line);
            seen = value >= c.lo && value <= c.hi;
        }
        EXPECT_TRUE(seen);
    }
}

TEST(SimProgram, ButtonOnAnInputWithPullUp)
{
    SimProcess sim;
    ASSERT_TRUE(load(sim, FirmwareSet::get().elf("button")));
    ASSERT_TRUE(sim.openPort());
    EXPECT_EQ(sim.readPortUntil("up\n", 3s), "up\n") << "released, the pull-up holds the pin high";
    auto lit = [](char want) { return [want](const nlohmann::json& e) { return pinLevel(e, 13) == want; }; };
    auto released = sim.next("pins", 3s, lit('0'));
    ASSERT_TRUE(released);
    EXPECT_EQ(pinMode(*released, 2), 'u');
    EXPECT_EQ(pinLevel(*released, 2), '1');

    sim.send("pin 2 0");
    EXPECT_EQ(sim.readPortUntil("down\n", 3s), "down\n");
    auto pressed = sim.next("pins", 3s, lit('1'));
    ASSERT_TRUE(pressed);
    EXPECT_EQ(pinLevel(*pressed, 2), '0');

    sim.send("pin 2 z");
    EXPECT_EQ(sim.readPortUntil("up\n", 3s), "up\n");
    EXPECT_TRUE(sim.next("pins", 3s, lit('0')));
}

TEST(SimProgram, PwmDutyOfATimerDrivenPin)
{
    SimProcess sim;
    ASSERT_TRUE(load(sim, hexOf(FirmwareSet::get().elf("pwm"))));
    auto ev = sim.next("pins", 3s, [](const nlohmann::json& e) { return e["pwm"][3] != -1; });
    ASSERT_TRUE(ev);
    EXPECT_EQ((*ev)["pwm"][3], 64);
    EXPECT_EQ(pinMode(*ev, 3), 'o');
    EXPECT_EQ((*ev)["pwm"][13], -1) << "a plain output has no duty";
}

TEST(SimProgram, ACrashStopsTheBoardWithItsReasonAndTheResetRestartsIt)
{
    struct Case {
        const char* firmware;
        const char* reason;
    } cases[] = { { "sleep_cli", "sleep" }, { "wild_jump", "nowhere" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firmware);
        SimProcess sim;
        ASSERT_TRUE(load(sim, FirmwareSet::get().elf(c.firmware)));
        auto crash = sim.next("crash", 3s);
        ASSERT_TRUE(crash);
        EXPECT_EQ((*crash)["reason"], c.reason);
        if (std::string(c.reason) == "nowhere") {
            EXPECT_EQ((*crash)["pc"], 0x6000); // word address 0x3000
        }
        // A stopped board lets time stand still.
        auto idle = sim.next("speed", 3s);
        ASSERT_TRUE(idle);
        EXPECT_EQ((*idle)["speed"], 0.0);
        sim.send("reset");
        EXPECT_TRUE(sim.next("reset", 3s));
        EXPECT_TRUE(sim.next("crash", 3s)) << "the same program stops again after the restart";
    }
}

TEST(SimProgram, RefusedFirmwareLeavesTheRunningSketchAlone)
{
    SimProcess sim;
    ASSERT_TRUE(load(sim, FirmwareSet::get().elf("echo")));
    struct Case {
        std::filesystem::path file;
        const char* code;
    } cases[] = {
        { FirmwareSet::get().elf("blink", "atmega2560"), "chip" },
        { FirmwareSet::get().dir() / "nothing-here.hex", "open" },
        { FirmwareSet::get().elf("echo").parent_path(), "format" }, // a folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        sim.send("load " + c.file.string());
        auto err = sim.next("error", 3s);
        ASSERT_TRUE(err);
        EXPECT_EQ((*err)["code"], c.code);
    }
    sim.send("pin 99 1");
    auto bad = sim.next("error", 3s);
    ASSERT_TRUE(bad);
    EXPECT_EQ((*bad)["code"], "command");
    ASSERT_TRUE(sim.openPort());
    ASSERT_TRUE(sim.next("reset", 3s));
    sim.writePort("still here\n");
    EXPECT_NE(sim.readPortUntil("still here\n", 3s).find("still here\n"), std::string::npos);
}

TEST(SimProgram, RunawayPrinterIsBoundedAndTheBoardStillAnswers)
{
    SimProcess sim;
    ASSERT_TRUE(load(sim, hexOf(FirmwareSet::get().elf("flood"))));
    ASSERT_TRUE(sim.openPort());
    // Nobody reads for two seconds of a full-speed printer.
    std::this_thread::sleep_for(2s);
    long kb = sim.residentKb();
    EXPECT_LE(kb, 30 * 1024);
    sim.send("reset");
    EXPECT_TRUE(sim.next("reset", 3s));
    // What waits is bounded by the port's own buffer and the simulator's; it reads as lines.
    std::string got = sim.readPortUntil("never", 500ms);
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), 256u * 1024u);
    EXPECT_NE(got.find("0123456789abcdefghijklmnopqrstuvwxyz\n"), std::string::npos);
}

} // namespace
} // namespace mrv::test
