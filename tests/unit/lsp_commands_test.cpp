/*
 * Checks that the language-server commands refuse bad input, start and stop servers, and hand
 * server output to the page. The fixture's call() puts the op name into a message, looks the
 * command up in the table and invokes it on an environment that points at an LspSessions. A
 * command's own result comes back as the return value, while what the server says arrives
 * separately as scripts in RecordingSink, where a test has to wait for it. The tests that start a
 * real server skip themselves when clangd is not on the search path; the header test writes its
 * own database and needs no server.
 */
#include "bridge/lsp_commands.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <nlohmann/json.hpp>

#include "bridge/tool_commands.h"
#include "camera/camera.h"
#include "lsp/clangd_setup.h"
#include "lsp/lsp_sessions.h"
#include "support/commands.h"
#include "support/fake_monitor.h"
#include "support/tool_bundle.h"

namespace mrv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

/// Keeps the scripts a command posts to the page.
class RecordingSink final : public PageSink {
public:
    void post(std::string script) override
    {
        // Server output may be posted while the test thread sits in waitFor, so the list changes
        // only under the lock and the waiter is woken after each script.
        std::lock_guard lock(m_lock);
        m_scripts.push_back(std::move(script));
        m_changed.notify_all();
    }
    // Dropped because the tests read the result that invokeCommand returns.
    void reply(const Json&, const CommandResult&) override { }
    // Runs the task at once on the calling thread, so nothing is still queued when the call
    // returns.
    void later(std::function<void()> task) override { task(); }

    /// The first posted script containing `part`, within 30 s.
    std::optional<std::string> waitFor(const std::string& part)
    {
        std::unique_lock lock(m_lock);
        std::optional<std::string> found;
        // The predicate scans from the first script each time, so one posted before the wait began
        // is found too. Scripts are not removed: waiting twice for the same text gives the same
        // script again.
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
            for (const auto& s : m_scripts) {
                if (s.find(part) != std::string::npos) {
                    found = s;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_scripts; ///< guarded by m_lock
};

class LspCommandsTest : public ::testing::Test {
protected:
    // The member order matters here: bundle is built first because the cache path comes from its
    // folder, and env takes bundle.cfg, mon and cam. The sketch gets two tabs, with setup() in
    // Two.ino calling helper() from b.ino, so the generated C++ needs a prototype for it.
    LspCommandsTest()
        : lsp(bundle.dir.path() / "cache", "/usr/bin:/usr/local/bin")
        , env { bundle.cfg, mon, cam }
    {
        env.lsp = &lsp;
        sketch = bundle.cfg.WORK / "Two";
        fs::create_directories(sketch);
        std::ofstream(sketch / "Two.ino")
            << "void setup() {\n  Serial.begin(9600);\n  helper();\n}\n\nvoid loop() {}\n";
        std::ofstream(sketch / "b.ino") << "void helper() {}\n";
    }

    // Works on a copy of the message because the op is added to it. The op serves twice, as the
    // key for the table lookup and as a field of the message.
    CommandResult call(const std::string& op, const Json& msg)
    {
        Json m = msg;
        m["op"] = op;
        CommandCall c(&sink, m);
        return invokeCommand(*findCommand(commandTable(), op), env, c);
    }

    test::ToolBundle bundle;
    test::FakeMonitor mon;
    Camera cam;
    LspSessions lsp;
    CommandEnv env;
    RecordingSink sink;
    fs::path sketch;
};

TEST_F(LspCommandsTest, refusesWhatIsNotASketchOrABoard)
{
    struct Case {
        const char* name;
        Json msg;
        std::string_view error;
    };
    // Each row breaks one thing. The sketch must be an absolute path to a folder holding an .ino
    // named after it, which the work folder lacks, and a board that begins with dashes is refused
    // so that it cannot pass for a command-line option.
    const Case cases[] = {
        { "relative", { { "sketch", "Two" }, { "fqbn", "arduino:avr:uno" } }, kBadSketch },
        { "no main file", { { "sketch", bundle.cfg.WORK.string() }, { "fqbn", "arduino:avr:uno" } }, kBadSketch },
        { "missing", { { "fqbn", "arduino:avr:uno" } }, kBadSketch },
        { "option as board", { { "sketch", sketch.string() }, { "fqbn", "--upload" } }, kBadBoard },
        { "no board", { { "sketch", sketch.string() } }, kBadBoard },
    };
    for (const char* op : { "lspStart", "lspDb" }) {
        for (const Case& c : cases) {
            CommandResult r = call(op, c.msg);
            EXPECT_EQ(r["ok"], false) << op << " " << c.name;
            // Compares only the start of the error, which leaves room for details after the fixed
            // text.
            EXPECT_TRUE(r.value("error", "").starts_with(c.error)) << op << " " << c.name << ": " << r.dump();
        }
    }
    // No session was started in this test, so 99 is an unknown number for both commands.
    EXPECT_EQ(call("lspSend", { { "session", 99 }, { "text", "{}" } })["error"], kNoSession);
    EXPECT_EQ(call("lspStop", { { "session", 99 } })["error"], kNoSession);
}

TEST_F(LspCommandsTest, withoutClangdItSaysHowToInstallIt)
{
    // This search path is a single folder inside the bundle, so a clangd installed on the machine
    // does not count.
    LspSessions none(bundle.dir.path() / "cache", (bundle.dir.path() / "empty").string());
    env.lsp = &none;
    CommandResult r = call("lspStart", { { "sketch", sketch.string() }, { "fqbn", "arduino:avr:uno" } });
    EXPECT_EQ(r["error"], kNoClangd);
    // Finding no server is a normal answer for lspFind, with ok true and found false; for lspStart
    // the same situation is an error.
    EXPECT_EQ(call("lspFind", Json::object()), (Json { { "ok", true }, { "found", false } }));
    if (findClangd(lsp.searchPath())) {
        env.lsp = &lsp;
        CommandResult found = call("lspFind", Json::object());
        EXPECT_EQ(found["found"], true);
        EXPECT_NE(found["server"].get<std::string>().find("clangd"), std::string::npos);
    }
}

TEST_F(LspCommandsTest, startsASessionOnTheToolsDatabaseAndRelaysTheServer)
{
    if (!findClangd(lsp.searchPath()))
        GTEST_SKIP() << "clangd is not installed";
    CommandResult r = call("lspStart", { { "sketch", sketch.string() }, { "fqbn", "arduino:avr:uno" } });
    ASSERT_EQ(r["ok"], true) << r.dump();
    const fs::path dir = r["dir"].get<std::string>();
    // The folder depends on cache root, sketch and board together, so the test can work it out
    // without asking the command.
    EXPECT_EQ(dir, databaseDir(lsp.cacheRoot(), sketch, "arduino:avr:uno"));
    EXPECT_TRUE(fs::is_regular_file(dir / "compile_commands.json"));
    EXPECT_EQ(r["cppPath"], (dir / "sketch" / "Two.ino.cpp").string());
    const std::string cpp = r["cpp"];
    EXPECT_TRUE(cpp.starts_with("#include <Arduino.h>\n#line 1 \"" + (sketch / "Two.ino").string() + "\"\n")) << cpp;
    EXPECT_NE(cpp.find("void helper();"), std::string::npos) << cpp;
    EXPECT_TRUE(r["server"].get<std::string>().find("clangd") != std::string::npos) << r["server"];

    const int64_t session = r["session"];
    Json init = { { "jsonrpc", "2.0" }, { "id", 1 }, { "method", "initialize" },
        { "params", { { "processId", nullptr }, { "rootUri", nullptr }, { "capabilities", Json::object() } } } };
    EXPECT_EQ(call("lspSend", { { "session", session }, { "text", init.dump() } })["ok"], true);
    // The comma after the number matters: without it, session 1 would also match a script meant
    // for session 12.
    auto answer = sink.waitFor("__mrvLsp(" + std::to_string(session) + ",");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->starts_with("window.__mrvLsp && __mrvLsp(")) << *answer;
    EXPECT_NE(answer->find("capabilities"), std::string::npos);

    // One byte over the limit is refused, whatever the text holds.
    EXPECT_EQ(call("lspSend", { { "session", session }, { "text", std::string(kLspMaxMessage + 1, ' ') } })["error"],
        kLspTooLarge);

    // A new tab: the database step again gives the generated file with it.
    std::ofstream(sketch / "c.ino") << "int third(int a) { return a; }\n";
    CommandResult db = call("lspDb", { { "sketch", sketch.string() }, { "fqbn", "arduino:avr:uno" } });
    ASSERT_EQ(db["ok"], true) << db.dump();
    EXPECT_NE(db["cpp"].get<std::string>().find("int third(int a);"), std::string::npos);

    // One server per sketch: starting again replaces it.
    pid_t first = lsp.session(session)->pid();
    CommandResult again = call("lspStart", { { "sketch", sketch.string() }, { "fqbn", "arduino:avr:uno" } });
    ASSERT_EQ(again["ok"], true);
    EXPECT_NE(again["session"], session);
    EXPECT_EQ(lsp.session(session), nullptr);
    // Signal 0 delivers nothing and only asks whether the process exists. An exited child that
    // nobody has waited for still counts as existing, so a failure here means the old server was
    // reaped as well.
    EXPECT_NE(::kill(first, 0), 0);

    EXPECT_EQ(call("lspStop", { { "session", again["session"] } })["ok"], true);
    // The first stop removed the session, so its number is now as unknown as one never given out.
    EXPECT_EQ(call("lspStop", { { "session", again["session"] } })["error"], kNoSession);
}

TEST_F(LspCommandsTest, aFailingDatabaseStepIsReported)
{
    if (!findClangd(lsp.searchPath()))
        GTEST_SKIP() << "clangd is not installed";
    // With clangd present and the tool's file gone, the missing tool is what the start must
    // report.
    fs::remove(bundle.tool());
    CommandResult r = call("lspStart", { { "sketch", sketch.string() }, { "fqbn", "arduino:avr:uno" } });
    EXPECT_EQ(r["error"], kToolMissing);
}

TEST(LspScript, messagesReachThePageAsOneSafeLiteral)
{
    EXPECT_EQ(lspScript(3, std::string(R"({"a":"</script>\u2028"})")),
        R"(window.__mrvLsp && __mrvLsp(3,"{\"a\":\"<\/script>\\u2028\"}"))");
    // No message at all becomes a bare null, which the page can tell from a string.
    EXPECT_EQ(lspScript(4, std::nullopt), "window.__mrvLsp && __mrvLsp(4,null)");
    EXPECT_EQ(serverName("Debian clangd version 14.0.6\nFeatures: x\n"), "Debian clangd version 14.0.6");
}

TEST_F(LspCommandsTest, readsOnlyFilesUnderTheSketchDatabasesIncludeFolders)
{
    fs::path core = bundle.dir.path() / "core";
    fs::create_directories(core);
    std::ofstream(core / "HardwareSerial.h") << "void begin(unsigned long baud);\n";
    fs::path db = databaseDir(lsp.cacheRoot(), sketch, "arduino:avr:uno");
    fs::create_directories(db);
    // A handwritten database is enough, as the allowed folders are taken from the -I arguments of
    // its entries. Here that is the core folder alone.
    std::ofstream(db / "compile_commands.json")
        << Json::array({ { { "directory", db.string() }, { "file", "a.cpp" },
                           { "arguments", { "/usr/bin/avr-g++", "-I" + core.string(), "-c", "a.cpp" } } } })
               .dump();
    auto header = [&](const std::string& path, const std::string& fqbn = "arduino:avr:uno") {
        return call("lspHeader", { { "sketch", sketch.string() }, { "fqbn", fqbn }, { "path", path } });
    };
    CommandResult r = header((core / "HardwareSerial.h").string());
    ASSERT_EQ(r.value("ok", false), true) << r.dump();
    EXPECT_EQ(r.value("text", ""), "void begin(unsigned long baud);\n");
    // The answer carries the resolved path, which differs from the requested one when a symbolic
    // link is on the way.
    EXPECT_EQ(r.value("path", ""), fs::canonical(core / "HardwareSerial.h").string());

    // Another board has no database yet, so no folder; the sketch and other files stay closed.
    for (const auto& [path, fqbn] :
        std::vector<std::pair<std::string, std::string>> { { (core / "HardwareSerial.h").string(), "arduino:avr:mega" },
            { (sketch / "Two.ino").string(), "arduino:avr:uno" },
            { (db / "compile_commands.json").string(), "arduino:avr:uno" }, { "/etc/passwd", "arduino:avr:uno" } }) {
        CommandResult refused = header(path, fqbn);
        // The default is true, so an answer without an ok field fails the check instead of passing
        // as a refusal.
        EXPECT_EQ(refused.value("ok", true), false) << path;
        EXPECT_EQ(refused.value("error", ""), std::string(kHeaderRefused) + path) << path;
    }
}

} // namespace
} // namespace mrv
