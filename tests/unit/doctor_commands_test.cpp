#include "bridge/doctor_commands.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_del.h"
#include "bridge/bridge.h"
#include "bridge/info_command.h"
#include "platform/zip_archive.h"
#include "support/app_bridge.h"
#include "support/commands.h"
#include "support/http_server.h"
#include "support/main_loop.h"
#include "support/page_scripts.h"
#include "support/sha256.h"
#include "support/temp_dir.h"
#include "support/tool_bundle.h"

namespace mrv {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

/// A small system tree: one port, held by a process, a group file and no rules.
struct FakeTree {
    FakeTree()
    {
        paths.proc = dir.path() / "proc";
        paths.sys = dir.path() / "sys";
        paths.dev = dir.path() / "dev";
        paths.groupFile = dir.path() / "group";
        paths.rulesDirs = { dir.path() / "rules" };
        fs::create_directories(paths.sys / "bus/usb/devices");
        fs::create_directories(paths.rulesDirs.front());
        fs::create_directories(paths.dev);
        // A character device, as a port is; a file where devices cannot be made.
        if (::mknod((paths.dev / "ttyACM0").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0) {
            devices = false;
            writeFile(paths.dev / "ttyACM0", "");
        }
        writeFile(paths.groupFile, "dialout:x:20:kim\n");
        writeFile(paths.proc / "4242/comm", "screen\n");
        writeFile(paths.proc / "4242/cmdline", std::string("screen\0/dev/ttyACM0\0", 20));
        fs::create_directories(paths.proc / "4242/fd");
        fs::create_symlink("/dev/ttyACM0", paths.proc / "4242/fd/3");
    }
    Identity who() const
    {
        Identity id;
        id.uid = 1000;
        id.user = "kim";
        id.groups = { 20 };
        id.mayReadWrite = [](const fs::path&) { return true; };
        return id;
    }
    test::ScopedTempDir dir;
    DoctorPaths paths;
    bool devices = true;
};

std::vector<std::string> ids(const CommandResult& r)
{
    std::vector<std::string> out;
    for (const auto& c : r["checks"])
        out.push_back(c["id"]);
    return out;
}

TEST(DoctorCommand, ReportsEveryCheckAndTheHolderOfAGivenPort)
{
    test::ToolBundle bundle(false);
    FakeTree tree;
    test::AppBridge app(bundle.cfg);
    CommandEnv env = app.del.commandEnv();
    env.doctorPaths = tree.paths;
    env.doctorIdentity = [&tree] { return tree.who(); };
    test::Commands commands(env);

    CommandResult plain = commands.handle("doctor", { { "op", "doctor" } });
    EXPECT_EQ(plain["ok"], true);
    EXPECT_EQ(ids(plain),
        (std::vector<std::string> { "tool", "cores", "dialout", "ports", "brltty", "modemmanager", "video" }));
    for (const auto& c : plain["checks"]) {
        EXPECT_EQ(c.size(), 5u) << c.dump();
        EXPECT_TRUE(c["title"].is_string() && !c["title"].get<std::string>().empty()) << c.dump();
        EXPECT_TRUE(c["fix"].is_string()) << c.dump();
    }

    // A port that is not a text reads as absent, like every other argument.
    EXPECT_EQ(ids(commands.handle("doctor", { { "op", "doctor" }, { "port", 7 } })), ids(plain));

    // A path that is no device under /dev is not looked at.
    CommandResult notPort
        = commands.handle("doctor", { { "op", "doctor" }, { "port", tree.paths.groupFile.string() } });
    EXPECT_EQ(notPort["checks"][4]["title"], "포트가 아니에요: " + tree.paths.groupFile.string());

    if (!tree.devices)
        GTEST_SKIP() << "device nodes cannot be made here";
    CommandResult withPort = commands.handle("doctor", { { "op", "doctor" }, { "port", "/dev/ttyACM0" } });
    EXPECT_EQ(ids(withPort),
        (std::vector<std::string> {
            "tool", "cores", "dialout", "ports", "holder", "brltty", "modemmanager", "video" }));
    const auto& holder = withPort["checks"][4];
    EXPECT_EQ(holder["ok"], false);
    EXPECT_EQ(holder["title"], "포트를 다른 프로그램이 쓰고 있어요: screen (pid 4242)");
}

TEST(DoctorCommand, TheToolCheckFollowsTheToolSearch)
{
    FakeTree tree;
    for (bool withTool : { true, false }) {
        test::ToolBundle bundle(withTool);
        test::AppBridge app(bundle.cfg);
        CommandEnv env = app.del.commandEnv();
        env.doctorPaths = tree.paths;
        env.doctorIdentity = [&tree] { return tree.who(); };
        const CommandResult report = test::Commands(env).handle("doctor", { { "op", "doctor" } });
        const auto& tool = report["checks"][0];
        if (!withTool && tool["ok"] == true)
            GTEST_SKIP() << "this machine has the tool installed in a shared place";
        EXPECT_EQ(tool["ok"], withTool) << tool.dump();
        if (withTool) {
            EXPECT_EQ(tool["detail"], bundle.tool().string() + " · 버전 9.9.9-test");
        }
    }
}

using test::sha256;

/// The real bridge with "getCli" pointed at a release served on 127.0.0.1, and every
/// script it hands to the page.
class GetCliCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (arch.empty())
            GTEST_SKIP() << "no release for this processor: " << machine();
        bridge.setEvaluator([this](const std::string& s) {
            for (std::string& one : test::scriptsOf(s))
                scripts.push_back(std::move(one));
        });
    }

    CommandEnv releaseEnv()
    {
        CommandEnv e = del.commandEnv();
        e.cliRelease = { "1.2.3", server.base() + "/dl/arduino-cli_{version}_Linux_{arch}.tar.gz",
            server.base() + "/dl/sums.txt" };
        return e;
    }
    void TearDown() override { bridge.shutdown(); }

    void serve(const std::string& archiveBody, const std::string& sumOf)
    {
        const std::string name = "arduino-cli_1.2.3_Linux_" + arch + ".tar.gz";
        server.set("/dl/" + name, { 200, archiveBody, "application/gzip" });
        server.set("/dl/sums.txt", { 200, sha256(sumOf) + "  " + name + "\n", "text/plain" });
    }

    static std::string archive()
    {
        test::ScopedTempDir tmp;
        fs::path p = tmp.path() / "a.tar.gz";
        EXPECT_TRUE(writeArchive(
            p, { { "arduino-cli", ZipEntry::Type::File, 0755, readFile(test::kFakeTool) } }, ArchiveFormat::TarGz));
        return readFile(p);
    }

    /// Sends "getCli" as the page does and waits for its reply, the last script.
    void getCli()
    {
        bridge.route("getCli", { { "op", "getCli" }, { "id", "g1" } }, "g1");
        ASSERT_TRUE(
            test::runMainUntil([&] { return !scripts.empty() && scripts.back().starts_with("window.__mrvRes"); },
                std::chrono::seconds(90)));
    }

    CommandResult reply() const
    {
        const std::string& s = scripts.back();
        const std::string prefix = "window.__mrvRes && __mrvRes(\"g1\", ";
        EXPECT_TRUE(s.starts_with(prefix)) << s;
        return Json::parse(s.substr(prefix.size(), s.size() - prefix.size() - 1));
    }

    test::ToolBundle bundle { false };
    test::TestHttpServer server;
    std::string arch = releaseArch(machine()).value_or("");
    AppDel del { bundle.cfg };
    Bridge bridge { releaseEnv() };
    std::vector<std::string> scripts;
};

TEST_F(GetCliCommand, ProgressReachesThePageBeforeTheReplyAndTheToolIsFoundAfterwards)
{
    const std::string body = archive();
    serve(body, body);
    getCli();
    CommandResult r = reply();
    const fs::path installed = bundle.cfg.userHome / ".local/bin/arduino-cli";
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["version"], "1.2.3");
    EXPECT_EQ(r["cli"], installed.string());
    EXPECT_NE(r["cliVersion"].get<std::string>().find("9.9.9-test"), std::string::npos) << r.dump();
    ASSERT_GE(scripts.size(), 2u);
    std::string told;
    for (size_t i = 0; i + 1 < scripts.size(); ++i) {
        const std::string prefix = "window.__mrvOut && __mrvOut(\"g1\", ";
        ASSERT_TRUE(scripts[i].starts_with(prefix)) << scripts[i];
        Json chunk = Json::parse(scripts[i].substr(prefix.size(), scripts[i].size() - prefix.size() - 1));
        EXPECT_EQ(chunk["err"], "");
        told += chunk["out"].get<std::string>();
    }
    EXPECT_NE(told.find("설치함: " + installed.string()), std::string::npos) << told;
    // The tool search, and so every later command, now finds what was installed.
    EXPECT_EQ(installedTool(bundle.cfg, nullptr).find(), std::optional<fs::path>(installed));
}

TEST_F(GetCliCommand, AFailedDownloadInstallsNothing)
{
    serve(archive(), "something else");
    getCli();
    CommandResult r = reply();
    EXPECT_EQ(r,
        (CommandResult {
            { "ok", false }, { "error", "받은 파일의 체크섬이 맞지 않아요 — 전송 중에 깨졌거나 다른 파일이에요" } }));
    EXPECT_FALSE(fs::exists(bundle.cfg.userHome / ".local/bin/arduino-cli"));
    EXPECT_FALSE(installedTool(bundle.cfg, nullptr).find() == bundle.cfg.userHome / ".local/bin/arduino-cli");
}

} // namespace
} // namespace mrv
