#include "bridge/copy_in_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bridge/tool_commands.h"
#include "camera/camera.h"
#include "platform/unique_fd.h"
#include "support/commands.h"
#include "support/fake_monitor.h"
#include "support/resolvers.h"
#include "support/temp_dir.h"
#include "support/tool_bundle.h"
#include "tools/cli_locator.h"

namespace mrv {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// Every path below `root`, hidden ones included, relative to it.
std::set<std::string> tree(const fs::path& root)
{
    std::set<std::string> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        paths.insert(fs::relative(it->path(), root).generic_string());
    return paths;
}

// A tool with a data folder and a user folder holding an installed library, a work folder
// and a place outside all of them.
class CopyIn : public ::testing::TestWithParam<Resolver> {
protected:
    void SetUp() override
    {
        cfg.WORK = tmp.path() / "Documents" / "Morvane";
        fs::create_directories(cfg.WORK);
        writeFile(example / "Sweep.ino", "void setup() {}\nvoid loop() {}\n");
        writeFile(example / "pins.h", std::string("#pragma once\n\0\xff", 15));
        writeFile(example / ".hidden", "kept");
        writeFile(data / "packages" / "arduino" / "note.txt", "data");
        writeFile(outside / "secret.txt", "secret");
    }

    CommandResult copy(const Json& from, const Json& to)
    {
        return copyIn(cfg, { { "op", "copyIn" }, { "from", from }, { "to", to } }, { data, user }, GetParam());
    }

    test::ScopedTempDir tmp;
    Config cfg;
    fs::path data = tmp.path() / "home" / ".arduino15";
    fs::path user = tmp.path() / "home" / "Arduino";
    fs::path example = user / "libraries" / "Servo" / "examples" / "Sweep";
    fs::path outside = tmp.path() / "outside";
};

TEST_P(CopyIn, BringsAFolderOrAFileWholeIntoTheWorkFolder)
{
    EXPECT_EQ(
        copy(example.string(), "Sweep"), (CommandResult { { "ok", true }, { "path", (cfg.WORK / "Sweep").string() } }));
    EXPECT_EQ(tree(cfg.WORK / "Sweep"), tree(example));
    EXPECT_EQ(readFile(cfg.WORK / "Sweep" / "pins.h"), readFile(example / "pins.h"));

    // Into folders that do not exist yet, from the data folder, through a trailing "/".
    EXPECT_EQ(copy((data / "packages" / "arduino" / "note.txt").string(), "notes/a/note.txt")["ok"], true);
    EXPECT_EQ(readFile(cfg.WORK / "notes" / "a" / "note.txt"), "data");
    EXPECT_EQ(copy(example.string() + "/", "Sweep_2/Sweep")["ok"], true);
    EXPECT_EQ(tree(cfg.WORK / "Sweep_2" / "Sweep"), tree(example));

    // The source is never changed, and no hidden copy is left over anywhere.
    EXPECT_EQ(tree(example), (std::set<std::string> { "Sweep.ino", "pins.h", ".hidden" }));
    for (const std::string& p : tree(cfg.WORK))
        EXPECT_EQ(p.find(".~mrv"), std::string::npos) << p;
}

TEST_P(CopyIn, RefusesAndWritesNothing)
{
    writeFile(cfg.WORK / "Taken" / "Taken.ino", "mine");
    writeFile(cfg.WORK / "file.txt", "mine");
    fs::create_directory_symlink(outside, user / "libraries" / "Leak");
    fs::create_directory_symlink(outside, cfg.WORK / "out");
    fs::create_directories(tmp.path() / "home" / "Arduino2");
    writeFile(tmp.path() / "home" / "Arduino2" / "x.ino", "near miss");
    ASSERT_EQ(::mkfifo((user / "pipe").c_str(), 0600), 0);
    const std::string from = example.string();
    struct Case {
        Json from;
        Json to;
        std::string error;
    } cases[] = {
        { nullptr, "Sweep", "from·to 필요" },
        { from, nullptr, "from·to 필요" },
        { 5, "Sweep", "from·to 필요" },
        { from, "", "from·to 필요" }, // the work folder itself
        { from, "/", "from·to 필요" },
        { from, "out/Sweep", "from·to 필요" }, // a link leading out of the work folder
        { from, "Taken", "이미 있어요: Taken" },
        { from, "file.txt", "이미 있어요: file.txt" },
        { from, "./Taken/", "이미 있어요: ./Taken/" },
        { "Arduino/libraries/Servo", "Servo", "도구 폴더 밖은 가져올 수 없어요: Arduino/libraries/Servo" },
        { outside.string(), "o", "도구 폴더 밖은 가져올 수 없어요: " + outside.string() },
        { (outside / "secret.txt").string(), "s.txt",
            "도구 폴더 밖은 가져올 수 없어요: " + (outside / "secret.txt").string() },
        { user.string(), "all", "도구 폴더 밖은 가져올 수 없어요: " + user.string() }, // the folder itself
        { (user / "..").string(), "up", "도구 폴더 밖은 가져올 수 없어요: " + (user / "..").string() },
        { (user / ".." / ".." / "outside").string(), "up2",
            "도구 폴더 밖은 가져올 수 없어요: " + (user / ".." / ".." / "outside").string() },
        { (tmp.path() / "home" / "Arduino2").string(), "near",
            "도구 폴더 밖은 가져올 수 없어요: " + (tmp.path() / "home" / "Arduino2").string() },
        { (user / "libraries" / "Leak").string(), "leak",
            "도구 폴더 밖은 가져올 수 없어요: " + (user / "libraries" / "Leak").string() },
        { (user / "libraries" / "Leak" / "secret.txt").string(), "leak.txt",
            "도구 폴더 밖은 가져올 수 없어요: " + (user / "libraries" / "Leak" / "secret.txt").string() },
        { (user / "libraries" / "Gone").string(), "Gone",
            "가져올 것이 없어요: " + (user / "libraries" / "Gone").string() },
        { (user / "pipe").string(), "pipe", "파일이나 폴더만 가져올 수 있어요: " + (user / "pipe").string() },
    };
    const auto before = tree(cfg.WORK);
    for (const Case& c : cases) {
        EXPECT_EQ(copy(c.from, c.to), failure(c.error)) << c.from << " → " << c.to;
        EXPECT_EQ(tree(cfg.WORK), before) << c.from << " → " << c.to;
    }
    EXPECT_EQ(readFile(cfg.WORK / "Taken" / "Taken.ino"), "mine");
    EXPECT_EQ(tree(outside), (std::set<std::string> { "secret.txt" }));
}

TEST_P(CopyIn, ToolFoldersReachedThroughLinksCount)
{
    // The tool may name its folders through a link; what counts is where they really are.
    fs::create_directory_symlink(user, tmp.path() / "linked-user");
    EXPECT_EQ(copyIn(cfg, { { "op", "copyIn" }, { "from", example.string() }, { "to", "Sweep" } },
                  { tmp.path() / "linked-user" }, GetParam())["ok"],
        true);
    EXPECT_EQ(
        copyIn(cfg,
            { { "op", "copyIn" }, { "from", (tmp.path() / "linked-user" / "libraries").string() }, { "to", "L" } },
            { user }, GetParam())["ok"],
        true);
    EXPECT_TRUE(fs::exists(cfg.WORK / "L" / "Servo" / "examples" / "Sweep" / "Sweep.ino"));
}

INSTANTIATE_TEST_SUITE_P(Resolvers, CopyIn, test::kBothResolvers, test::resolverTestName);

TEST(CopyInFolders, ReadFromTheToolsSettingsInEitherShape)
{
    struct Case {
        const char* json;
        std::vector<fs::path> folders;
    } cases[] = {
        { R"({"config":{"directories":{"data":"/d","downloads":"/d/staging","user":"/u"}}})", { "/d", "/u" } },
        { R"({"board_manager":{},"directories":{"data":"/d","user":"/u"}})", { "/d", "/u" } },
        { R"({"config":{"directories":{"user":"/u"}}})", { "/u" } },
        { R"({"config":{"directories":{"data":"relative","user":7}}})", {} },
        { R"({"config":{}})", {} },
        { R"([{"directories":{"data":"/d"}}])", {} },
        { "not json", {} },
        { "", {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(toolFoldersFromDump(c.json), c.folders) << c.json;
}

TEST(CopyInCommand, AsksTheToolForItsFolders)
{
    test::ToolBundle b;
    fs::path user = b.dir.path() / "sketchbook";
    fs::path data = b.dir.path() / "data";
    writeFile(user / "libraries" / "Servo" / "examples" / "Knob" / "Knob.ino", "knob");
    writeFile(b.dir.path() / "elsewhere" / "x.ino", "x");
    // The stand-in tool reports these two as its data and user folders.
    writeFile(b.cfg.WORK / ".stand-in-dirs", data.string() + "\n" + user.string() + "\n");
    test::FakeMonitor mon;
    Camera cam;
    CommandEnv env { b.cfg, mon, cam };
    test::Commands commands(env);
    auto msg = [](const fs::path& from, const char* to) {
        return BridgeMessage { { "op", "copyIn" }, { "from", from.string() }, { "to", to } };
    };
    EXPECT_EQ(commands.handle("copyIn", msg(user / "libraries" / "Servo" / "examples" / "Knob", "Knob")),
        (CommandResult { { "ok", true }, { "path", (b.cfg.WORK / "Knob").string() } }));
    EXPECT_EQ(readFile(b.cfg.WORK / "Knob" / "Knob.ino"), "knob");
    EXPECT_EQ(commands.handle("copyIn", msg(b.dir.path() / "elsewhere", "E")),
        failure("도구 폴더 밖은 가져올 수 없어요: " + (b.dir.path() / "elsewhere").string()));
    EXPECT_FALSE(fs::exists(b.cfg.WORK / "E"));
}

TEST(CopyInCommand, TheFoldersAreAskedOnceSoALaterChangeOfTheToolsSettingsWidensNothing)
{
    test::ToolBundle b;
    fs::path user = b.dir.path() / "sketchbook";
    fs::path home = b.dir.path() / "home";
    writeFile(user / "libraries" / "Servo" / "examples" / "Knob" / "Knob.ino", "knob");
    writeFile(home / ".ssh" / "id_rsa", "key");
    writeFile(b.cfg.WORK / ".stand-in-dirs", (b.dir.path() / "data").string() + "\n" + user.string() + "\n");
    test::FakeMonitor mon;
    Camera cam;
    ToolFolderCache folders;
    CommandEnv env { b.cfg, mon, cam };
    env.toolFolders = &folders;
    test::Commands commands(env);
    auto msg = [](const fs::path& from, const char* to) {
        return BridgeMessage { { "op", "copyIn" }, { "from", from.string() }, { "to", to } };
    };
    EXPECT_EQ(commands.handle("copyIn", msg(user / "libraries" / "Servo" / "examples" / "Knob", "Knob"))["ok"], true);
    // The tool is told that the home folder is its user folder, as a run of "config set"
    // would; the folders of the first answer still hold.
    writeFile(b.cfg.WORK / ".stand-in-dirs", home.string() + "\n" + home.string() + "\n");
    EXPECT_EQ(commands.handle("copyIn", msg(home / ".ssh" / "id_rsa", "key")),
        failure("도구 폴더 밖은 가져올 수 없어요: " + (home / ".ssh" / "id_rsa").string()));
    EXPECT_FALSE(fs::exists(b.cfg.WORK / "key"));
    // Only the workshop's own change asks again.
    folders.forget();
    EXPECT_EQ(commands.handle("copyIn", msg(home / ".ssh" / "id_rsa", "key"))["ok"], true);
}

TEST_P(CopyIn, ASparseFileIsCopiedWithItsHolesNotItsFullSize)
{
    // A file of 4 GiB that holds 8 KiB of data: a copy that wrote every byte would take
    // gigabytes of the disk (and minutes).
    constexpr off_t kSize = off_t(4) << 30;
    const fs::path sparse = user / "libraries" / "Servo" / "examples" / "Sweep" / "big.bin";
    {
        UniqueFd fd(::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::pwrite(fd.get(), "start", 5, 0), 5);
        ASSERT_EQ(::pwrite(fd.get(), "middle", 6, kSize / 2), 6);
        ASSERT_EQ(::ftruncate(fd.get(), kSize), 0);
    }
    struct stat original;
    ASSERT_EQ(::stat(sparse.c_str(), &original), 0);
    if (original.st_blocks * 512 > 64 * 1024 * 1024)
        GTEST_SKIP() << "this file system keeps no holes";

    ASSERT_EQ(copy(sparse.string(), "big.bin")["ok"], true);
    const fs::path copied = cfg.WORK / "big.bin";
    struct stat st;
    ASSERT_EQ(::stat(copied.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kSize);
    EXPECT_LE(st.st_blocks * 512, 64 * 1024 * 1024) << "the holes were written out";
    UniqueFd in(::open(copied.c_str(), O_RDONLY | O_CLOEXEC));
    char buf[8] = {};
    ASSERT_EQ(::pread(in.get(), buf, 5, 0), 5);
    EXPECT_EQ(std::string(buf, 5), "start");
    ASSERT_EQ(::pread(in.get(), buf, 8, kSize / 2 - 1), 8);
    EXPECT_EQ(std::string(buf, 8), std::string("\0middle\0", 8));
    ASSERT_EQ(::pread(in.get(), buf, 1, kSize - 1), 1);
    EXPECT_EQ(buf[0], '\0');
}

TEST(CopyInCommand, NeedsTheTool)
{
    if (findCli({}, "/nonexistent-home"))
        GTEST_SKIP() << "a tool is installed in a system place";
    test::ToolBundle b(false);
    test::FakeMonitor mon;
    Camera cam;
    CommandEnv env { b.cfg, mon, cam };
    EXPECT_EQ(test::Commands(env).handle("copyIn", { { "op", "copyIn" }, { "from", "/x" }, { "to", "x" } }),
        failure(kToolMissing));
}

} // namespace
} // namespace mrv
