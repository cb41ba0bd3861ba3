/*
 * Drives a Monitor against a real child process on a pseudo-terminal: text written at the board
 * must come out of read, and text given to send must arrive at the board. Child and relay run in
 * their own time, so the tests wait for a text or a state before they compare. read(false) hands
 * out what is new and moves the cursor on, while read(true) gives the whole buffer, so earlier
 * reads decide what later ones return. Process ids are noted before a stop, restart or
 * destruction, to check afterwards that the child was ended and reaped. The last tests make these
 * calls from several threads at once.
 */
#include "monitor/monitor.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "support/pty_board.h"
#include "support/temp_dir.h"

namespace mrv {
namespace {

using test::contains;
using test::eventually;
using test::PtyBoard;
using test::readMonitorUntil;

const std::string kFake = std::string(MRV_TEST_FIXTURES) + "/arduino-cli";
const std::string kStubborn = std::string(MRV_TEST_FIXTURES) + "/stubborn-arduino-cli";
const std::string R(kReplacement);

// A process that has been reaped (or never was) is gone.
bool gone(pid_t pid)
{
    // Signal 0 delivers nothing and just looks the process up. A child that has ended but was not
    // waited for is still found, so this also demands that it was reaped.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// --- A real child on a pseudo-terminal ------------------------------------

class MonitorTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a terminal.
    void SetUp() override { ASSERT_TRUE(board.ok()); }

    // Declared before mon, so the monitor and its child go first, while the terminal is still
    // open.
    PtyBoard board;
    Monitor mon;
};

TEST_F(MonitorTest, RelaysBothWaysThroughThePort)
{
    // start returns an error text, so nullopt means that the child was launched.
    ASSERT_EQ(mon.start(kFake, board.path(), 115200), std::nullopt);
    EXPECT_TRUE(mon.on());
    EXPECT_EQ(mon.port(), board.path());
    EXPECT_EQ(mon.baud(), 115200);

    ASSERT_TRUE(board.write("hello 보드\r\n"));
    EXPECT_EQ(readMonitorUntil(mon, contains("\r\n")), "hello 보드\r\n");

    EXPECT_TRUE(mon.send("ping 한"));
    EXPECT_EQ(board.readUntil(contains("\n")), "ping 한\n");
    // send adds the line end itself, so an empty text still sends a bare newline.
    EXPECT_TRUE(mon.send(""));
    EXPECT_EQ(board.readUntil(contains("\n")), "\n");

    pid_t pid = mon.pid();
    mon.stop();
    EXPECT_FALSE(mon.on());
    EXPECT_TRUE(gone(pid));
    EXPECT_FALSE(mon.send("after stop"));
    EXPECT_EQ(mon.read(true), "hello 보드\r\n"); // output outlives the child
    EXPECT_EQ(mon.port(), board.path());
    mon.stop(); // nothing runs: still fine
}

TEST_F(MonitorTest, ACharacterSplitBetweenTwoWritesOfTheBoardArrivesWhole)
{
    ASSERT_EQ(mon.start(kFake, board.path(), 9600), std::nullopt);
    // ED 95 are the first two of the three bytes of 한 (ED 95 9C). They are held back while the x
    // before them is handed out.
    ASSERT_TRUE(board.write("x\xed\x95"));
    EXPECT_EQ(readMonitorUntil(mon, contains("x")), "x");
    // Let the first part go through on its own before the rest follows.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(board.write("\x9c!"));
    EXPECT_EQ(readMonitorUntil(mon, contains("!")), "한!");

    // Output that ends inside a character ends with a replacement character.
    ASSERT_TRUE(board.write("y\xf0\x9f"));
    EXPECT_EQ(readMonitorUntil(mon, contains("y")), "y");
    mon.stop();
    EXPECT_EQ(mon.read(false), R);
}

TEST_F(MonitorTest, APortThatCannotBeOpenedEndsTheChildAtOnceWithItsMessage)
{
    test::ScopedTempDir dir;
    // Also shows the port goes to the tool unchanged, as one argument.
    std::string port = (dir.path() / "no such port").string();
    // The launch itself works, so start reports no error; the bad port shows as a child that ends
    // by itself and leaves a message.
    ASSERT_EQ(mon.start(kFake, port, 115200), std::nullopt);
    EXPECT_TRUE(eventually([&] { return !mon.on(); }));
    std::string text = readMonitorUntil(mon, contains("\n"));
    EXPECT_NE(text.find("Error opening port " + port + " (baudrate=115200)"), std::string::npos) << text;
    EXPECT_EQ(mon.port(), port);
    EXPECT_EQ(mon.baud(), 115200);
    EXPECT_FALSE(mon.send("x"));
}

TEST_F(MonitorTest, APortNameWithASpaceReachesTheToolAsOneArgument)
{
    test::ScopedTempDir dir;
    auto link = dir.path() / "my board";
    std::filesystem::create_symlink(board.path(), link);
    ASSERT_EQ(mon.start(kFake, link.string(), 9600), std::nullopt);
    ASSERT_TRUE(board.write("ok\n"));
    EXPECT_EQ(readMonitorUntil(mon, contains("\n")), "ok\n");
    // The name is kept as it was given, not resolved to the terminal behind the link.
    EXPECT_EQ(mon.port(), link.string());
}

TEST_F(MonitorTest, ALaunchFailureKeepsTheOldOutputAndRecordsTheRequest)
{
    // Puts text into the buffer without a child. The read after it moves the cursor to the end, so
    // the empty read(false) below proves that nothing was added or rewound.
    mon.ingest("earlier output");
    mon.read(false);
    auto error = mon.start("/nonexistent/arduino-cli", "/dev/ttyACM7", 57600);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with("시리얼을 못 열었어요: ")) << *error;
    // Some reason has to follow the prefix; its wording is left open.
    EXPECT_GT(error->size(), std::string("시리얼을 못 열었어요: ").size());
    EXPECT_FALSE(mon.on());
    EXPECT_EQ(mon.pid(), -1);
    EXPECT_EQ(mon.port(), "/dev/ttyACM7");
    EXPECT_EQ(mon.baud(), 57600);
    EXPECT_EQ(mon.read(false), "");
    EXPECT_EQ(mon.read(true), "earlier output");
    EXPECT_FALSE(mon.send("x"));
}

TEST_F(MonitorTest, StartingAgainOnAnotherPortEndsTheOldChildAndEmptiesTheBuffer)
{
    PtyBoard other;
    ASSERT_TRUE(other.ok());
    ASSERT_EQ(mon.start(kFake, board.path(), 9600), std::nullopt);
    ASSERT_TRUE(board.write("from the first\n"));
    // Moves the cursor off zero, so that the check for zero after the second start means
    // something.
    readMonitorUntil(mon, contains("\n"));
    pid_t first = mon.pid();

    ASSERT_EQ(mon.start(kFake, other.path(), 19200), std::nullopt);
    EXPECT_TRUE(gone(first));
    EXPECT_NE(mon.pid(), first);
    EXPECT_EQ(mon.read(true), "");
    EXPECT_EQ(mon.cursor(), 0u);
    EXPECT_EQ(mon.port(), other.path());
    EXPECT_EQ(mon.baud(), 19200);

    ASSERT_TRUE(other.write("from the second\n"));
    EXPECT_EQ(readMonitorUntil(mon, contains("\n")), "from the second\n");
    EXPECT_TRUE(mon.send("to the second"));
    EXPECT_EQ(other.readUntil(contains("\n")), "to the second\n");
    // The first board hears nothing more.
    EXPECT_EQ(board.readUntil([](const std::string&) { return false; }, std::chrono::milliseconds(100)), "");
}

TEST_F(MonitorTest, AChildThatIgnoresTheTerminateSignalIsKilledAfterTheGracePeriod)
{
    ASSERT_EQ(mon.start(kStubborn, board.path(), 9600), std::nullopt);
    ASSERT_TRUE(board.write("up\n"));
    ASSERT_EQ(readMonitorUntil(mon, contains("\n")), "up\n"); // the relay is running, signal ignored
    pid_t pid = mon.pid();
    ASSERT_GT(pid, 0);
    auto t0 = std::chrono::steady_clock::now();
    mon.stop();
    auto waited = std::chrono::steady_clock::now() - t0;
    // A lower bound: had the child given in to the first signal, stop would have returned much
    // sooner.
    EXPECT_GE(waited, std::chrono::milliseconds(1900)); // it had its grace period
    EXPECT_TRUE(gone(pid));
    EXPECT_FALSE(mon.on());
}

TEST_F(MonitorTest, SendAfterTheChildEndedWritesNothing)
{
    ASSERT_EQ(mon.start(kFake, board.path(), 9600), std::nullopt);
    ASSERT_TRUE(board.write("hi\n"));
    readMonitorUntil(mon, contains("\n"));
    ::kill(mon.pid(), SIGKILL);
    // No stop was called: the monitor has to notice the end of its child by itself.
    ASSERT_TRUE(eventually([&] { return !mon.on(); }));
    EXPECT_FALSE(mon.send("lost"));
    EXPECT_EQ(board.readUntil([](const std::string&) { return false; }, std::chrono::milliseconds(100)), "");
    // stop must also cope with a child that is already dead.
    mon.stop();
}

TEST_F(MonitorTest, OutputBeyondTheLimitIsTrimmedWithTheCursorMovedBack)
{
    ASSERT_EQ(mon.start(kFake, board.path(), 9600), std::nullopt);
    // 40,100 numbered lines of 10 characters: 401,000 characters in all.
    std::string stream;
    for (int i = 0; i < 40100; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "%09d\n", i);
        stream += line;
    }
    // Below the limit of 400,000, so nothing is trimmed yet and the read puts the cursor at
    // 390,000.
    const size_t firstRead = 390000;
    ASSERT_TRUE(board.write(std::string_view(stream).substr(0, firstRead)));
    ASSERT_TRUE(eventually([&] { return mon.length() == firstRead; }));
    EXPECT_EQ(mon.read(false), stream.substr(0, firstRead));

    ASSERT_TRUE(board.write(std::string_view(stream).substr(firstRead)));
    // One trim, when the count first passed 400,000, cut it back to 300,000 and moved the
    // cursor back by as much; everything has arrived when the buffer holds all the rest.
    auto cutSoFar = [&] { return firstRead - mon.cursor(); };
    ASSERT_TRUE(eventually([&] { return mon.cursor() < firstRead && mon.length() == stream.size() - cutSoFar(); }));
    size_t cut = cutSoFar();
    // The trim starts above 400,000 and leaves 300,000, so it removes more than 100,000. That in
    // turn keeps the final length under 301,000.
    EXPECT_GT(cut, 100000u);
    EXPECT_LE(mon.length(), 301000u);
    // The 11,000 characters after the first read come out in full, although the trim moved the
    // cursor in between.
    EXPECT_EQ(mon.read(false), stream.substr(firstRead));
    EXPECT_EQ(mon.read(true), stream.substr(cut));
}

// --- Several threads at once ----------------------------------------------

TEST(MonitorConcurrency, StartStopReadSendAndStatusFromSeveralThreads)
{
    PtyBoard a, b;
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    Monitor mon;
    std::atomic<bool> done { false };
    std::mutex seenMutex;
    std::set<pid_t> seen;

    // The board side keeps talking on both ports.
    std::thread boards([&] {
        while (!done) {
            // The short time limit lets the loop get back to its check of done even when a port is
            // not being read.
            a.write("a한\n", std::chrono::milliseconds(50));
            b.write("b🇰🇷\n", std::chrono::milliseconds(50));
            // Any content satisfies the condition, so this takes lines sent by the monitor without
            // waiting for a particular one.
            a.readUntil([](const std::string&) { return true; });
            b.readUntil([](const std::string&) { return true; });
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The monitor queue: starts on one port, reads and sends.
    std::thread monQ([&] {
        for (int i = 0; i < 6; ++i) {
            // The other queue may have a child running on b at this moment; start has to replace
            // it and still succeed.
            EXPECT_EQ(mon.start(kFake, a.path(), 9600), std::nullopt);
            for (int k = 0; k < 20; ++k) {
                mon.read(k % 5 == 0);
                mon.send("line");
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    });
    // The tool queue: stops and restarts around uploads.
    std::thread q([&] {
        for (int i = 0; i < 6; ++i) {
            mon.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(mon.start(kFake, b.path(), 115200), std::nullopt);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // Status reports.
    std::thread status([&] {
        while (!done) {
            pid_t pid = mon.pid();
            // Without a child the id is -1, which is not worth recording.
            if (pid > 0) {
                std::lock_guard lock(seenMutex);
                seen.insert(pid);
            }
            std::string port = mon.port();
            // Empty holds before the first start. After that it must be one of the two paths in
            // full, not a mixture from two starts.
            EXPECT_TRUE(port.empty() || port == a.path() || port == b.path()) << port;
            int64_t baud = mon.baud();
            EXPECT_TRUE(baud == 9600 || baud == 115200) << baud;
            // The results are ignored; the calls are there to overlap with the other threads.
            mon.on();
            mon.length();
        }
    });
    // Both threads that call start are joined before the last stop, so no child can appear after
    // it. done is set later still, which keeps status and boards busy during that stop.
    monQ.join();
    q.join();
    mon.stop();
    done = true;
    status.join();
    boards.join();

    EXPECT_FALSE(mon.on());
    // Without this the loop below could pass with no process to check.
    EXPECT_FALSE(seen.empty());
    for (pid_t pid : seen)
        EXPECT_TRUE(gone(pid)) << pid;
}

TEST(MonitorConcurrency, DestroyingTheMonitorEndsItsChild)
{
    PtyBoard board;
    ASSERT_TRUE(board.ok());
    // Lives outside the inner block, because it is needed after the monitor is destroyed.
    pid_t pid;
    {
        Monitor mon;
        ASSERT_EQ(mon.start(kFake, board.path(), 9600), std::nullopt);
        pid = mon.pid();
        ASSERT_GT(pid, 0);
    }
    // stop was not called, so the destructor must have both ended and reaped the child.
    EXPECT_TRUE(gone(pid));
}

} // namespace
} // namespace mrv
