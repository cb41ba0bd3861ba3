/*
 * Tests a server session from its text handling up to a live clangd that gets killed.
 * applyLspChange edits a document the way a change message asks, and LspReplay uses such edits to
 * remember what the page has told the server, so that a replacement server can be given the same
 * state. The LspSessionTest fixture runs a real clangd on a small folder, collects its messages
 * under a lock and lets the tests wait for the one they need. Those tests kill the server to see
 * it replaced, given up after too many crashes, or stopped on request.
 */
#include "lsp/lsp_session.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>

#include "lsp/clangd_setup.h"
#include "platform/child_process.h"
#include "support/temp_dir.h"

namespace mrv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

TEST(LspChange, rangesCountUtf16UnitsAndClampToTheLine)
{
    struct Case {
        const char* name;
        std::string text;
        std::string change;
        std::optional<std::string> want;
    };
    // Builds one change message; lines and characters count from zero and the end is exclusive, as
    // in the protocol.
    auto range = [](int l1, int c1, int l2, int c2, const std::string& text) {
        return Json {
            { "range",
                { { "start", { { "line", l1 }, { "character", c1 } } },
                    { "end", { { "line", l2 }, { "character", c2 } } } } },
            { "text", text }
        }.dump();
    };
    // Positions are UTF-16 units, not bytes: after "// 한글" the character is 5, although the text
    // before it takes 9 bytes. The emoji takes two units, 1 and 2, so the b behind it is 3 to 4.
    // Across lines, (0,1) to (2,2) keeps "o" from "one" and "ree" from "three". A position past a
    // line's end stops before its line break, CR included, while a reversed or incomplete range
    // gives no text at all.
    const Case cases[] = {
        { "whole text", "abc", R"({"text":"xyz"})", "xyz" },
        { "insert", "ab\ncd", range(1, 1, 1, 1, "X"), "ab\ncXd" },
        { "after Korean", "// 한글\nx", range(0, 5, 0, 5, "!"), "// 한글!\nx" },
        { "after a surrogate pair", "a😀b", range(0, 3, 0, 4, ""), "a😀" },
        { "across lines", "one\ntwo\nthree", range(0, 1, 2, 2, ""), "oree" },
        { "past the line end", "ab\ncd", range(0, 99, 0, 99, "!"), "ab!\ncd" },
        { "past the line end with CRLF", "ab\r\ncd", range(0, 99, 0, 99, "!"), "ab!\r\ncd" },
        { "past the last line", "ab", range(5, 0, 5, 0, "!"), "ab!" },
        { "end before start", "abc", range(0, 2, 0, 1, ""), std::nullopt },
        { "no text", "abc", R"({"range":{}})", std::nullopt },
        { "range without lines", "abc", R"({"range":{"start":{},"end":{}},"text":""})", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(applyLspChange(c.text, c.change), c.want) << c.name;
}

TEST(LspReplay, aNewServerGetsThePagesStateAndWaitingRequestsAreAnswered)
{
    LspReplay replay;
    EXPECT_TRUE(replay.replay().empty()) << "nothing before the page initialized";
    replay.fromPage(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{"x":1}}})");
    replay.fromPage(R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
    // True means the message is to be passed on to the page, which asked with id 1 itself.
    EXPECT_TRUE(replay.fromServer(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
    replay.fromPage(
        R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///a.cpp","languageId":"cpp","version":1,"text":"int a;\n"}}})");
    replay.fromPage(
        R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///b.cpp","languageId":"cpp","version":1,"text":"b"}}})");
    // Character 5 lies between the a and the semicolon of "int a;", so the remembered text becomes
    // "int ab;".
    replay.fromPage(
        R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///a.cpp","version":2},"contentChanges":[{"range":{"start":{"line":0,"character":5},"end":{"line":0,"character":5}},"text":"b"}]}})");
    replay.fromPage(
        R"({"jsonrpc":"2.0","method":"textDocument/didClose","params":{"textDocument":{"uri":"file:///b.cpp"}}})");
    // Request ids may be strings as well as numbers. This one stays unanswered, while the hover
    // request with id 8 gets its answer and so stops waiting.
    replay.fromPage(R"({"jsonrpc":"2.0","id":"c7","method":"textDocument/completion","params":{}})");
    replay.fromPage(R"({"jsonrpc":"2.0","id":8,"method":"textDocument/hover","params":{}})");
    EXPECT_TRUE(replay.fromServer(R"({"jsonrpc":"2.0","id":8,"result":null})"));
    replay.fromPage(R"({"jsonrpc":"2.0","id":5,"result":null})"); // an answer to the server: no state

    auto sent = replay.replay();
    // Initialize, initialized and one didOpen remain. The closed b.cpp is gone, and the change to
    // a.cpp is folded into its open message, with the latest text and version, instead of being
    // sent again.
    ASSERT_EQ(sent.size(), 3u);
    Json init = Json::parse(sent[0]);
    EXPECT_EQ(init["method"], "initialize");
    EXPECT_EQ(init["params"]["capabilities"]["x"], 1);
    EXPECT_EQ(Json::parse(sent[1])["method"], "initialized");
    Json open = Json::parse(sent[2]);
    EXPECT_EQ(open["params"]["textDocument"]["uri"], "file:///a.cpp");
    EXPECT_EQ(open["params"]["textDocument"]["text"], "int ab;\n");
    EXPECT_EQ(open["params"]["textDocument"]["version"], 2);
    // The page had its initialize answer from the first server, so a second one must be held back.
    EXPECT_FALSE(replay.fromServer(Json { { "jsonrpc", "2.0" }, { "id", init["id"] }, { "result", {} } }.dump()))
        << "the replayed initialize's answer is not the page's";

    // Gives an error answer for each request still waiting, under the id the page used, so the
    // page is not left waiting for a dead server. The list is emptied by this, hence the second
    // call returns nothing.
    auto answers = replay.abandon();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(Json::parse(answers[0])["id"], "c7");
    EXPECT_TRUE(Json::parse(answers[0]).contains("error"));
    EXPECT_TRUE(replay.abandon().empty());
}

/// A real clangd on a small C++ folder with its compile_commands.json.
class LspSessionTest : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so the tests can rely on m_launch
    // being filled.
    void SetUp() override
    {
        auto clangd = findClangd("/usr/bin:/usr/local/bin");
        if (!clangd)
            GTEST_SKIP() << "clangd is not installed";
        m_src = m_dir.path() / "src";
        fs::create_directories(m_src);
        // The comment text in this header is what the hover test looks for later.
        std::ofstream(m_src / "helper.h") << "#pragma once\n/// Doubles x.\nint twice(int x);\n";
        // The file on disk has no error; the faulty text is sent only through didOpen. Diagnostics
        // for it therefore show that the server works on the page's text.
        std::ofstream(m_src / "main.cpp") << "#include \"helper.h\"\nint main() { return twice(2); }\n";
        Json db = Json::array(
            { { { "directory", m_src.string() }, { "arguments", { "/usr/bin/g++", "-std=c++17", "-c", "main.cpp" } },
                { "file", (m_src / "main.cpp").string() } } });
        std::ofstream(m_src / "compile_commands.json") << db.dump();
        m_launch = LspLaunch { .exe = clangd->string(),
            .args = clangdArgs(m_src, {}),
            .cwd = m_src,
            .env = environWithPath("/usr/bin:/bin") };
    }

    // Both callbacks take the lock because the test thread reads the same fields while it waits. A
    // session that starts returns no error text.
    void startSession()
    {
        m_session = std::make_unique<LspSession>(
            m_launch,
            [this](std::string json) {
                std::lock_guard lock(m_lock);
                // Parsing without exceptions turns a broken message into a discarded value, so
                // nothing is thrown into the session's code.
                m_got.push_back(Json::parse(json, nullptr, false));
                m_changed.notify_all();
            },
            [this] {
                std::lock_guard lock(m_lock);
                m_ended = true;
                m_changed.notify_all();
            });
        ASSERT_EQ(m_session->start(), std::nullopt);
    }

    /// The first message not yet taken that `match` accepts, within 30 s.
    std::optional<Json> waitFor(const std::function<bool(const Json&)>& match)
    {
        std::unique_lock lock(m_lock);
        std::optional<Json> found;
        // A matching message is taken out and the others stay, so tests may wait in another order
        // than the messages arrive. Taking it also means that a second wait for the same kind of
        // message needs another one from the server.
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
            for (auto it = m_got.begin(); it != m_got.end(); ++it) {
                if (match(*it)) {
                    found = *it;
                    m_got.erase(it);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // An empty optional means the message was accepted; otherwise it holds the reason for the
    // refusal.
    void send(const Json& m) { ASSERT_EQ(m_session->send(m.dump()), std::nullopt); }

    std::string uri() const { return "file://" + (m_src / "main.cpp").string(); }

    void openWithError()
    {
        send({ { "jsonrpc", "2.0" }, { "id", 1 }, { "method", "initialize" },
            { "params", { { "processId", nullptr }, { "rootUri", nullptr }, { "capabilities", Json::object() } } } });
        ASSERT_TRUE(waitFor([](const Json& m) { return m.value("id", Json()) == 1 && m.contains("result"); }));
        send({ { "jsonrpc", "2.0" }, { "method", "initialized" }, { "params", Json::object() } });
        send({ { "jsonrpc", "2.0" }, { "method", "textDocument/didOpen" },
            { "params",
                { { "textDocument",
                    { { "uri", uri() }, { "languageId", "cpp" }, { "version", 1 },
                        { "text",
                            "#include \"helper.h\"\nint main() {\n  return twice(undefinedName);\n}\n" } } } } } });
    }

    std::function<bool(const Json&)> diagnosticsOnLine(int line)
    {
        return [this, line](const Json& m) {
            // The method is checked first because answers and other notifications may have no
            // params, and reading a missing key of a const Json is not allowed.
            if (m.value("method", "") != "textDocument/publishDiagnostics" || m["params"]["uri"] != uri())
                return false;
            for (const Json& d : m["params"]["diagnostics"]) {
                // Severity 1 is an error in the protocol, so warnings and hints on the same line
                // do not count.
                if (d["range"]["start"]["line"] == line && d.value("severity", 0) == 1)
                    return true;
            }
            return false;
        };
    }

    test::ScopedTempDir m_dir;
    fs::path m_src;
    LspLaunch m_launch;
    std::unique_ptr<LspSession> m_session;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Json> m_got; ///< guarded by m_lock
    bool m_ended = false; ///< guarded by m_lock
};

TEST_F(LspSessionTest, errorsAndCompletionComeFromTheServer)
{
    startSession();
    openWithError();
    EXPECT_TRUE(waitFor(diagnosticsOnLine(2))) << "the undefined name's error on its line";

    // Character 10 of "  return twice(undefinedName);" is the w of twice. The comment has to come
    // from helper.h, so the answer also shows that the include was resolved.
    send({ { "jsonrpc", "2.0" }, { "id", 2 }, { "method", "textDocument/hover" },
        { "params",
            { { "textDocument", { { "uri", uri() } } }, { "position", { { "line", 2 }, { "character", 10 } } } } } });
    auto hover = waitFor([](const Json& m) { return m.value("id", Json()) == 2; });
    ASSERT_TRUE(hover);
    EXPECT_NE((*hover)["result"]["contents"]["value"].get<std::string>().find("Doubles x."), std::string::npos);
}

TEST_F(LspSessionTest, aKilledServerStartsAgainWithTheOpenFilesAndWaitingRequestsAnswered)
{
    startSession();
    openWithError();
    ASSERT_TRUE(waitFor(diagnosticsOnLine(2)));
    // Kept for the comparison below, since pid() follows the server that is running now.
    pid_t first = m_session->pid();
    ASSERT_GT(first, 0);

    // A request the killed server never answers.
    send({ { "jsonrpc", "2.0" }, { "id", 3 }, { "method", "textDocument/documentSymbol" },
        { "params", { { "textDocument", { { "uri", uri() } } } } } });
    ::kill(first, SIGKILL);
    auto answered = waitFor([](const Json& m) { return m.value("id", Json()) == 3; });
    ASSERT_TRUE(answered);
    // Either the old server answered before it died, or the session answered for it.
    EXPECT_TRUE(answered->contains("result") || answered->contains("error"));

    // The first diagnostics were already taken out of the queue, so an earlier copy of that
    // message cannot satisfy this wait.
    EXPECT_TRUE(waitFor(diagnosticsOnLine(2))) << "the replayed file gets its diagnostics again";
    EXPECT_EQ(m_session->restarts(), 1);
    EXPECT_NE(m_session->pid(), first);

    // The page goes on in the same numbering; the new server answers.
    send({ { "jsonrpc", "2.0" }, { "id", 4 }, { "method", "textDocument/documentSymbol" },
        { "params", { { "textDocument", { { "uri", uri() } } } } } });
    // No new initialize was sent from here: the session has replayed it, so an ordinary request
    // works at once.
    auto symbols = waitFor([](const Json& m) { return m.value("id", Json()) == 4; });
    ASSERT_TRUE(symbols);
    EXPECT_TRUE(symbols->contains("result"));
}

TEST_F(LspSessionTest, aServerThatKeepsCrashingEndsForGood)
{
    startSession();
    openWithError();
    // Runs kLspMaxRestarts + 1 times, which kills the first server and then each of its
    // replacements.
    for (int i = 0; i <= kLspMaxRestarts; ++i) {
        pid_t pid = 0;
        // Between two servers there may be no valid pid for a moment, so this polls every 10 ms
        // for about 5 s at most.
        for (int tries = 0; tries < 500 && pid <= 0; ++tries) {
            pid = m_session->pid();
            if (pid <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // This must stop the test before the kill below: a pid of 0 or -1 would send the signal to
        // a whole group of processes, the test's own included.
        ASSERT_GT(pid, 0) << "round " << i;
        ::kill(pid, SIGKILL);
        // Wait until this server has been replaced (or the session gave up).
        for (int tries = 0; tries < 500 && m_session->pid() == pid; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::unique_lock lock(m_lock);
    // The predicate is checked before the first wait, so an end that was reported during the loop
    // is seen as well.
    EXPECT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_ended; }));
    // Released before the session is used again, because its callbacks need the same lock.
    lock.unlock();
    EXPECT_EQ(m_session->restarts(), kLspMaxRestarts);
    // Once the session has given up, a message is refused with a reason instead of being kept for
    // a server that will not come.
    EXPECT_TRUE(m_session->send(R"({"jsonrpc":"2.0","method":"x"})").has_value());
}

TEST_F(LspSessionTest, stopEndsTheServerAndRefusesMoreMessages)
{
    startSession();
    // Read before the stop, because afterwards pid() gives -1 and the old process could not be
    // checked.
    pid_t pid = m_session->pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(m_session->send(std::string(kLspMaxMessage + 1, ' ')), "message larger than 16 MiB");
    m_session->stop();
    // Signal 0 only probes, and it would still succeed for an exited child that had not been
    // waited for.
    EXPECT_NE(::kill(pid, 0), 0) << "the server is gone and reaped";
    EXPECT_EQ(m_session->pid(), -1);
    EXPECT_TRUE(m_session->send("{}").has_value());
    std::lock_guard lock(m_lock);
    EXPECT_FALSE(m_ended) << "a stop is not an end the page must hear of";
}

// Needs neither the fixture nor an installed clangd. The failed launch must show up as the result
// of start() itself, so the caller learns of it without waiting for the end callback.
TEST(LspSession, aMissingServerIsReportedAtStart)
{
    LspSession session(
        LspLaunch { .exe = "/nonexistent/clangd", .args = {}, .cwd = {}, .env = {} }, [](std::string) {}, [] {});
    EXPECT_TRUE(session.start().has_value());
}

} // namespace
} // namespace mrv
