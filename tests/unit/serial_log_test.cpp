// Raw bytes to a board (hex and escapes) and the file that keeps what a monitor receives.

#include "monitor/serial_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "bridge/monitor_commands.h"
#include "bridge/tool_commands.h"
#include "camera/camera.h"
#include "monitor/monitor_set.h"
#include "monitor/serial_bytes.h"
#include "support/commands.h"
#include "support/pty_board.h"
#include "support/temp_dir.h"
#include "support/tool_bundle.h"

namespace mrv {
namespace {

namespace fs = std::filesystem;
using test::contains;
using test::PtyBoard;

TEST(SerialBytes, HexPairsBecomeBytes)
{
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    } cases[] = {
        { "01 A0 FF", std::string("\x01\xA0\xFF", 3) },
        { "01a0ff", std::string("\x01\xA0\xFF", 3) },
        { "0x01, 0xa0,0XFF\n", std::string("\x01\xA0\xFF", 3) },
        { "00 00", std::string("\0\0", 2) },
        { "", std::string() },
        { "   ", std::string() },
        { "1", std::nullopt }, // half a byte
        { "01 A", std::nullopt },
        { "0 1", std::nullopt }, // a pair is never split
        { "GG", std::nullopt },
        { "01;02", std::nullopt },
        { "0x", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseHexBytes(c.text), c.bytes) << c.text;
}

TEST(SerialBytes, EscapesBecomeTheirBytes)
{
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    } cases[] = {
        { "AT\\r\\n", "AT\r\n" },
        { "\\x1b[2J", "\x1b[2J" },
        { "\\e\\0!", std::string("\x1b\0!", 3) },
        { "\\x7", "\x07" }, // one digit
        { "\\x41B", "AB" }, // at most two
        { "tab\\there \\\\ \\\" \\'", "tab\there \\ \" '" },
        { "plain", "plain" },
        { "\\", std::nullopt },
        { "\\q", std::nullopt },
        { "\\xZZ", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(unescapeText(c.text), c.bytes) << c.text;
}

std::string contentOf(const fs::path& p)
{
    return test::readFile(p);
}

UniqueFd openNew(const fs::path& p)
{
    return UniqueFd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

TEST(SerialLog, KeepsBytesAsTheyCameWithSentTextOnMarkedLinesAndStampsAtLineStarts)
{
    test::ScopedTempDir dir;
    struct Case {
        bool stamps;
        std::string expected;
    } cases[] = {
        { false, "temp=2\xff\n[보냄] LED on\nhalf\n[보냄] x\n line\n" },
        { true, "T1 temp=2\xff\nT2 [보냄] LED on\nT3 half\nT4 [보냄] x\nT5  line\n" },
    };
    for (const auto& c : cases) {
        const fs::path file = dir.path() / (c.stamps ? "stamped.txt" : "plain.txt");
        int tick = 0;
        SerialLog log(openNew(file), "plain.txt", SerialLog::kDefaultLimit, c.stamps,
            [&] { return "T" + std::to_string(++tick); });
        log.received("temp=");
        log.received("2\xff\n");
        log.sent("LED on\n");
        log.received("half");
        log.sent("x");
        log.received(" line\n");
        EXPECT_EQ(contentOf(file), c.expected);
        EXPECT_EQ(log.state().bytes, c.expected.size());
        EXPECT_FALSE(log.state().full);
    }
}

TEST(SerialLog, StopsAtTheLimitWithWhatFits)
{
    test::ScopedTempDir dir;
    const fs::path file = dir.path() / "log.txt";
    SerialLog log(openNew(file), "log.txt", 10, false);
    log.received("12345");
    EXPECT_FALSE(log.state().full);
    log.received("6789ABCDEF");
    log.received("more");
    EXPECT_EQ(contentOf(file), "123456789A");
    EXPECT_EQ(log.state().bytes, 10u);
    EXPECT_TRUE(log.state().full);
}

TEST(SerialLog, AFailedWriteIsReportedAndEndsTheLog)
{
    test::ScopedTempDir dir;
    UniqueFd readOnly(::open((dir.path()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    SerialLog log(std::move(readOnly), "x.txt", 100, false);
    log.received("abc");
    EXPECT_NE(log.state().error, 0);
    EXPECT_EQ(log.state().bytes, 0u);
}

// The commands over a real monitor on a pseudo-terminal board, in a work folder with a
// sketch folder.
class MonitorLogAndBytes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(board.ok());
        fs::create_directories(bundle.cfg.WORK / "Blink");
        env.monitors = &set;
    }

    CommandResult run(const std::string& op, Json msg = Json::object())
    {
        msg["op"] = op;
        return d.handle(op, msg);
    }

    std::string readUntil(const std::string& needle)
    {
        std::string got;
        test::eventually([&] {
            got += run("monRead")["text"].get<std::string>();
            return got.find(needle) != std::string::npos;
        });
        return got;
    }

    test::ToolBundle bundle;
    PtyBoard board;
    Monitor mon;
    MonitorSet set { mon };
    Camera cam;
    CommandEnv env { bundle.cfg, mon, cam };
    test::Commands d { env };
};

TEST_F(MonitorLogAndBytes, HexAndEscapedTextReachTheBoardByteExact)
{
    ASSERT_EQ(run("monStart", { { "port", board.path() } })["ok"], true);
    EXPECT_EQ(run("monSend", { { "hex", "00 01 7F 80 FE FF" }, { "end", "\r\n" } }),
        (CommandResult { { "ok", true }, { "on", true } }));
    EXPECT_EQ(board.readUntil([](const std::string& s) { return s.size() >= 6; }),
        std::string("\x00\x01\x7F\x80\xFE\xFF", 6)); // no line ending after hex
    EXPECT_EQ(run("monSend", { { "text", "\\x1b[1m\\0A" }, { "escapes", true }, { "end", "\r" } })["ok"], true);
    EXPECT_EQ(board.readUntil(contains("\r")), std::string("\x1b[1m\0A\r", 7));
    // Without "escapes" a backslash is a backslash.
    EXPECT_EQ(run("monSend", { { "text", "a\\n" } })["ok"], true);
    EXPECT_EQ(board.readUntil(contains("\n")), "a\\n\n");

    EXPECT_EQ(run("monSend", { { "hex", "0G" } }), (CommandResult { { "ok", false }, { "error", kBadHex } }));
    EXPECT_EQ(run("monSend", { { "text", "\\q" }, { "escapes", true } }),
        (CommandResult { { "ok", false }, { "error", kBadEscape } }));
    run("monStop");
}

TEST_F(MonitorLogAndBytes, TheLogKeepsEverythingAcrossAnUploadUntilItIsSwitchedOff)
{
    ASSERT_EQ(run("monStart", { { "port", board.path() } })["ok"], true);
    CommandResult on = run("monLog", { { "on", true }, { "dir", "Blink" } });
    ASSERT_EQ(on["ok"], true) << on.dump();
    EXPECT_EQ(on["on"], true);
    const std::string path = on["path"];
    EXPECT_TRUE(std::regex_match(path, std::regex(R"(Blink/serial-\d{8}-\d{6}\.txt)"))) << path;
    const fs::path file = bundle.cfg.WORK / path;

    ASSERT_TRUE(board.write("before\n"));
    readUntil("before\n");
    ASSERT_EQ(run("monSend", { { "text", "go" } })["ok"], true);
    board.readUntil(contains("\n"));
    CommandResult up = run("cli", { { "args", { "upload", "-p", board.path() } } });
    ASSERT_EQ(up["monitorReopened"], true) << up.dump();
    ASSERT_TRUE(board.write("after\n"));
    readUntil("after\n");

    CommandResult read = run("monRead");
    EXPECT_EQ(read["log"]["path"], path);
    EXPECT_EQ(read["log"]["full"], false);
    CommandResult off = run("monLog", { { "on", false } });
    EXPECT_EQ(off["on"], false);
    EXPECT_EQ(contentOf(file), "before\n[보냄] go\nafter\n");
    EXPECT_EQ(off["bytes"], contentOf(file).size());
    // Off: nothing more is written.
    ASSERT_TRUE(board.write("later\n"));
    readUntil("later\n");
    EXPECT_EQ(contentOf(file), "before\n[보냄] go\nafter\n");
    EXPECT_EQ(run("monLog"), (CommandResult { { "ok", true }, { "on", false } }));
    run("monStop");
}

TEST_F(MonitorLogAndBytes, TheLogFileStaysInsideTheWorkFolder)
{
    test::ScopedTempDir outside;
    fs::create_symlink(outside.path(), bundle.cfg.WORK / "away");
    for (const char* dir : { "away", "Blink/missing", "away/x" }) {
        EXPECT_EQ(run("monLog", { { "on", true }, { "dir", dir } }),
            (CommandResult { { "ok", false }, { "error", kLogFolder } }))
            << dir;
    }
    EXPECT_TRUE(fs::is_empty(outside.path()));
    // ".." never climbs: the file lands in the work folder itself.
    CommandResult r = run("monLog", { { "on", true }, { "dir", "../.." } });
    ASSERT_EQ(r["ok"], true);
    EXPECT_TRUE(fs::exists(bundle.cfg.WORK / r["path"].get<std::string>()));
    EXPECT_EQ(run("monLog", { { "on", true }, { "monitor", "nobody" } }),
        (CommandResult { { "ok", false }, { "error", kNoSuchMonitor } }));
}

} // namespace
} // namespace mrv

namespace mrv {
namespace {

// A board at 2 Mbaud (200 KB/s) for a minute with an upload in the middle: the board stops
// while it is programmed and starts again after. The file holds every line, in order.
TEST_F(MonitorLogAndBytes, AMinuteAt2MbaudWithAnUploadIsLoggedLineForLine)
{
    constexpr auto kMinute = std::chrono::seconds(60);
    constexpr size_t kRate = 200000;
    ASSERT_EQ(run("monStart", { { "port", board.path() }, { "baud", 2000000 } })["ok"], true);
    CommandResult on = run("monLog", { { "on", true }, { "dir", "Blink" } });
    ASSERT_EQ(on["ok"], true);
    const fs::path file = bundle.cfg.WORK / on["path"].get<std::string>();

    std::atomic<bool> paused { false };
    std::atomic<bool> done { false };
    size_t lines = 0;
    std::thread boardSide([&] {
        const auto start = std::chrono::steady_clock::now();
        size_t sent = 0;
        auto pausedFor = std::chrono::steady_clock::duration::zero();
        while (std::chrono::steady_clock::now() - start - pausedFor < kMinute) {
            if (paused) {
                auto t = std::chrono::steady_clock::now();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                pausedFor += std::chrono::steady_clock::now() - t;
                continue;
            }
            std::string chunk;
            while (chunk.size() < kRate / 100)
                chunk += "n:" + std::to_string(lines++) + ",sin:0.8415,cos:0.5403\r\n";
            ASSERT_TRUE(board.write(chunk));
            sent += chunk.size();
            std::this_thread::sleep_until(start + pausedFor + std::chrono::microseconds(sent * 1000000 / kRate));
        }
        done = true;
    });
    // The page polls meanwhile; halfway through comes the upload.
    const auto start = std::chrono::steady_clock::now();
    bool uploaded = false;
    while (!done) {
        run("monRead");
        if (!uploaded && std::chrono::steady_clock::now() - start > kMinute / 2) {
            paused = true;
            // Let the monitor take what the board sent before it stopped.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            CommandResult up = run("cli", { { "args", { "upload", "-p", board.path() } } });
            EXPECT_EQ(up["monitorReopened"], true) << up.dump();
            paused = false;
            uploaded = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    boardSide.join();
    // Until the last line is in the file.
    const std::string last = "n:" + std::to_string(lines - 1) + ",";
    EXPECT_TRUE(test::eventually([&] { return contentOf(file).find(last) != std::string::npos; }));
    run("monLog", { { "on", false } });
    run("monStop");

    const std::string text = contentOf(file);
    size_t at = 0;
    size_t missing = 0;
    for (size_t n = 0; n < lines; ++n) {
        const std::string line = "n:" + std::to_string(n) + ",sin:0.8415,cos:0.5403\r\n";
        if (text.compare(at, line.size(), line) == 0)
            at += line.size();
        else
            ++missing;
    }
    EXPECT_TRUE(uploaded);
    EXPECT_EQ(missing, 0u) << "of " << lines;
    EXPECT_EQ(at, text.size()) << "the file holds only the board's lines";
    EXPECT_GT(lines, 200000u); // about 12 MB
}

} // namespace
} // namespace mrv

namespace mrv {
namespace {

TEST_F(MonitorLogAndBytes, AFileGoesToTheBoardAtItsPaceAndCanBeStopped)
{
    std::string file;
    for (int i = 0; file.size() < 3000; ++i)
        file += "line " + std::to_string(i) + "\n";
    file += std::string("\0\xff", 2);
    test::writeFile(bundle.cfg.WORK / "Blink" / "data.txt", file);
    std::string big(100000, 'x');
    test::writeFile(bundle.cfg.WORK / "Blink" / "big.bin", big);
    test::ScopedTempDir outside;
    test::writeFile(outside.path() / "secret", "s");
    fs::create_symlink(outside.path() / "secret", bundle.cfg.WORK / "Blink" / "link");

    EXPECT_EQ(
        run("monSendFile", { { "path", "Blink/data.txt" } }), (CommandResult { { "ok", false }, { "on", false } }));
    ASSERT_EQ(run("monStart", { { "port", board.path() } })["ok"], true);
    for (const char* path : { "Blink/missing", "Blink/link", "", "Blink" }) {
        EXPECT_EQ(
            run("monSendFile", { { "path", path } }), (CommandResult { { "ok", false }, { "error", kNoFileToSend } }))
            << path;
    }

    CommandResult started = run("monSendFile", { { "path", "Blink/data.txt" }, { "rate", 20000 } });
    EXPECT_EQ(started["ok"], true);
    EXPECT_EQ(started["total"], file.size());
    EXPECT_EQ(board.readUntil([&](const std::string& got) { return got.size() >= file.size(); }), file);
    EXPECT_TRUE(test::eventually([&] { return run("monRead")["sending"]["running"] == false; }));
    EXPECT_EQ(run("monRead")["sending"],
        (Json { { "sent", file.size() }, { "total", file.size() }, { "running", false }, { "failed", false } }));

    // A slow pace, stopped early: the board has exactly what was sent.
    ASSERT_EQ(run("monSendFile", { { "path", "Blink/big.bin" }, { "rate", 2000 } })["ok"], true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CommandResult stopped = run("monSendFile", { { "stop", true } });
    EXPECT_EQ(stopped["running"], false);
    const size_t sent = stopped["sent"];
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, 5000u) << "the pace was kept";
    EXPECT_EQ(board.readUntil([&](const std::string& got) { return got.size() >= sent; }), std::string(sent, 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(board.readUntil([](const std::string& got) { return !got.empty(); }, std::chrono::milliseconds(200)), "")
        << "nothing after the stop";
    run("monStop");
}

} // namespace
} // namespace mrv

namespace mrv {
namespace {

TEST_F(MonitorLogAndBytes, ALogStopsAtItsLimitAndAskingAgainStartsANewFile)
{
    ASSERT_EQ(run("monStart", { { "port", board.path() } })["ok"], true);
    CommandResult first = run("monLog", { { "on", true }, { "dir", "Blink" }, { "limit", 8 } });
    ASSERT_EQ(first["ok"], true);
    ASSERT_TRUE(board.write("123456789\n"));
    EXPECT_TRUE(test::eventually([&] { return run("monRead")["log"]["full"] == true; }));
    EXPECT_EQ(contentOf(bundle.cfg.WORK / first["path"].get<std::string>()), "12345678");
    // Asked again while on: the same file; once full: a new one.
    CommandResult second = run("monLog", { { "on", true }, { "dir", "Blink" } });
    EXPECT_NE(second["path"], first["path"]);
    EXPECT_EQ(second["full"], false);
    EXPECT_EQ(run("monLog", { { "on", true }, { "dir", "Blink" } })["path"], second["path"]);
    run("monStop");
}

} // namespace
} // namespace mrv
