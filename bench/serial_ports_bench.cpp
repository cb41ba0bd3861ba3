// Serial figures for several ports, board following and the log file, through the real
// monitor commands with boards on pseudo-terminals and the stand-in tool:
//
// - a board that comes back on another port: from the new port's appearance to its first
//   line in a "monRead", polled as the page polls while text flows (every 50 ms), beside
//   a fresh "monStart" on a port that is there to its first line;
// - two monitors at 2 Mbaud (200 KB/s) each: lines sent and received, and the longest
//   "monRead", beside one monitor alone;
// - the log file at 200 KB/s: this process's CPU time with the log on, beside off.
//
// MRV_BENCH_SECONDS sets the streaming time (default 10 s).

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/monitor_commands.h"
#include "camera/camera.h"
#include "monitor/monitor_set.h"
#include "support/commands.h"
#include "support/pty_board.h"
#include "support/temp_dir.h"
#include "support/tool_bundle.h"

namespace {

using namespace mrv;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr size_t kRate = 200000; // bytes a second at 2 Mbaud
constexpr auto kPoll = std::chrono::milliseconds(50);

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string fmt(double v, int digits = 1)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int seconds()
{
    const char* s = std::getenv("MRV_BENCH_SECONDS");
    return s ? std::max(1, std::atoi(s)) : 10;
}

double cpuSeconds()
{
    rusage r {};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

/// The commands over a real monitor set in a tool bundle.
struct Rig {
    Rig()
    {
        env.monitors = &set;
        fs::create_directories(bundle.cfg.WORK / "Bench");
    }
    Json run(const std::string& op, Json msg = Json::object())
    {
        msg["op"] = op;
        return d.handle(op, msg);
    }
    test::ToolBundle bundle;
    Monitor main;
    MonitorSet set { main };
    Camera cam;
    CommandEnv env { bundle.cfg, main, cam };
    test::Commands d { env };
};

/// Writes numbered lines at `rate` bytes a second until `stop`; returns the lines written.
size_t stream(test::PtyBoard& board, size_t rate, const std::atomic<bool>& stop)
{
    size_t n = 0;
    const auto start = Clock::now();
    size_t sent = 0;
    while (!stop) {
        std::string chunk;
        while (chunk.size() < rate / 100)
            chunk += "n:" + std::to_string(n++) + ",sin:0.1234,cos:0.9876\r\n";
        if (!board.write(chunk, std::chrono::seconds(5)))
            break;
        sent += chunk.size();
        auto due = start + std::chrono::microseconds(sent * 1000000 / rate);
        std::this_thread::sleep_until(due);
    }
    return n;
}

size_t countLines(const std::string& s)
{
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

// --- port move -----------------------------------------------------------------

struct MoveFigures {
    double moveMs;
    double freshMs;
};

MoveFigures portMove()
{
    Rig rig;
    fs::path sys = rig.bundle.dir.path() / "sys";
    fs::path dev = rig.bundle.dir.path() / "dev";
    fs::path usb = sys / "bus/usb/devices/1-2";
    fs::create_directories(usb / "1-2:1.0");
    fs::create_directories(dev);
    test::writeFile(usb / "idVendor", "2341\n");
    test::writeFile(usb / "idProduct", "8036\n");
    test::writeFile(usb / "serial", "BENCH\n");
    auto plug = [&](const std::string& tty, test::PtyBoard& board) {
        fs::create_directories(sys / "class/tty" / tty);
        fs::create_directory_symlink(usb / "1-2:1.0", sys / "class/tty" / tty / "device");
        fs::create_symlink(board.path(), dev / tty);
    };
    rig.env.sysRoot = sys;
    rig.env.devRoot = dev;

    auto board = std::make_unique<test::PtyBoard>();
    plug("ttyACM0", *board);
    // A fresh start on a port that is there, to its first line (the board sends all the time).
    std::atomic<bool> stop { false };
    std::thread talker([&] {
        while (!stop) {
            board->write("tick\n", std::chrono::milliseconds(100));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto t0 = Clock::now();
    rig.run("monStart", { { "port", "/dev/.." + (dev / "ttyACM0").string() }, { "baud", 115200 } });
    std::string got = rig.run("monRead")["text"];
    while (got.find('\n') == std::string::npos && Clock::now() - t0 < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(kPoll);
        got += rig.run("monRead")["text"].get<std::string>();
    }
    double fresh = ms(Clock::now() - t0);
    stop = true;
    talker.join();

    // Unplugged, then back on ttyACM1.
    fs::remove(dev / "ttyACM0");
    fs::remove_all(sys / "class/tty/ttyACM0");
    board.reset();
    while (rig.main.on())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    rig.run("monRead");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    board = std::make_unique<test::PtyBoard>();
    stop = false;
    std::thread again([&] {
        while (!stop) {
            board->write("tock\n", std::chrono::milliseconds(100));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    t0 = Clock::now();
    plug("ttyACM1", *board);
    got.clear();
    while (got.find("tock\n") == std::string::npos && Clock::now() - t0 < std::chrono::seconds(10)) {
        got += rig.run("monRead")["text"].get<std::string>();
        if (got.find("tock\n") == std::string::npos)
            std::this_thread::sleep_for(kPoll);
    }
    double moved = ms(Clock::now() - t0);
    stop = true;
    again.join();
    rig.run("monStop");
    return { moved, fresh };
}

// --- streaming monitors ---------------------------------------------------------

struct StreamFigures {
    size_t sent = 0;
    size_t received = 0;
    double longestReadMs = 0;
    double cpuSeconds = 0;
    double wallSeconds = 0;
};

/// `boards` boards streaming at 200 KB/s each for the bench time, each on its own monitor;
/// with `log`, the main monitor keeps a log file.
StreamFigures streamMonitors(int boards, bool log)
{
    Rig rig;
    std::vector<std::unique_ptr<test::PtyBoard>> ptys;
    std::vector<std::string> ids;
    for (int i = 0; i < boards; ++i) {
        ptys.push_back(std::make_unique<test::PtyBoard>());
        ids.push_back(i == 0 ? "" : "m" + std::to_string(i));
        rig.run("monStart", { { "port", ptys.back()->path() }, { "baud", 2000000 }, { "monitor", ids.back() } });
    }
    if (log)
        rig.run("monLog", { { "on", true }, { "dir", "Bench" } });
    std::atomic<bool> stop { false };
    std::vector<size_t> sentBy(boards);
    std::vector<std::thread> writers;
    for (int i = 0; i < boards; ++i)
        writers.emplace_back([&, i] { sentBy[i] = stream(*ptys[i], kRate, stop); });

    StreamFigures f;
    std::vector<size_t> lines(boards);
    const auto start = Clock::now();
    const double cpuStart = cpuSeconds();
    const auto end = start + std::chrono::seconds(seconds());
    auto readAll = [&] {
        for (int i = 0; i < boards; ++i) {
            auto t = Clock::now();
            Json r = rig.run("monRead", { { "monitor", ids[i] } });
            f.longestReadMs = std::max(f.longestReadMs, ms(Clock::now() - t));
            lines[i] += countLines(r["text"]);
        }
    };
    while (Clock::now() < end) {
        readAll();
        std::this_thread::sleep_for(kPoll);
    }
    stop = true;
    for (auto& w : writers)
        w.join();
    f.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    // What is still on its way.
    for (int settle = 0; settle < 20; ++settle) {
        readAll();
        std::this_thread::sleep_for(kPoll);
    }
    f.cpuSeconds = cpuSeconds() - cpuStart;
    for (int i = 0; i < boards; ++i) {
        f.sent += sentBy[i];
        f.received += lines[i];
    }
    rig.set.stopAll();
    return f;
}

} // namespace

int main()
{
    std::vector<double> moves, fresh;
    for (int i = 0; i < 5; ++i) {
        MoveFigures m = portMove();
        moves.push_back(m.moveMs);
        fresh.push_back(m.freshMs);
    }
    StreamFigures one = streamMonitors(1, false);
    StreamFigures two = streamMonitors(2, false);
    StreamFigures logged = streamMonitors(1, true);

    const double cpuOff = one.cpuSeconds / one.wallSeconds * 100;
    const double cpuOn = logged.cpuSeconds / logged.wallSeconds * 100;
    std::printf("Serial ports benchmark (%d s streams at 200 KB/s, 5 port moves)\n", seconds());
    std::printf("%-46s %-22s %-26s %s\n", "what", "Morvane", "reference (same run)", "target / ratio");
    std::printf("%-46s %-22s fresh start %-14s <= 2000 ms, %.2fx of a fresh start\n", "new port -> first line (median)",
        (fmt(median(moves)) + " ms").c_str(), (fmt(median(fresh)) + " ms").c_str(), median(moves) / median(fresh));
    std::printf("%-46s %-22s one monitor %-14s nothing lost (%zu missing)\n", "two monitors: lines sent / received",
        (std::to_string(two.sent) + " / " + std::to_string(two.received)).c_str(),
        (std::to_string(one.sent) + " / " + std::to_string(one.received)).c_str(), two.sent - two.received);
    std::printf("%-46s %-22s one monitor %-14s %.2fx\n", "longest monRead, two monitors",
        (fmt(two.longestReadMs, 3) + " ms").c_str(), (fmt(one.longestReadMs, 3) + " ms").c_str(),
        two.longestReadMs / std::max(one.longestReadMs, 0.001));
    std::printf("%-46s %-22s log off %-18s %+.1f points (<= +5)\n", "CPU of the program at 200 KB/s, log on",
        (fmt(cpuOn) + " %").c_str(), (fmt(cpuOff) + " %").c_str(), cpuOn - cpuOff);
    std::printf("%-46s %-22s %-26s nothing lost (%zu missing)\n", "logged stream: lines sent / received",
        (std::to_string(logged.sent) + " / " + std::to_string(logged.received)).c_str(), "-",
        logged.sent - logged.received);
    return 0;
}
