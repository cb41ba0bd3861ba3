/*
 * Tests the commands that read, write and list files below a work folder, calling them with a
 * Config and a JSON message and comparing the whole answer. The FileCommands fixture builds the
 * messages and passes on the path resolver under test. Checks then go to the disk, where
 * leftovers, backups and files outside the work folder would show. Confinement runs through many
 * cases: extra ".." parts stop at the work folder, while links leading out are refused. The last
 * two tests put threads on the same calls, one while a folder is being exchanged with a link to
 * the outside, the other with several writers on one file.
 */
#include "bridge/file_commands.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/text.h"
#include "support/resolvers.h"
#include "support/temp_dir.h"

namespace mrv {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::ScopedTempDir;
using test::writeFile;

const std::string kBackup(kBackupFolder);

// Names in a folder, hidden ones included.
std::set<std::string> namesIn(const fs::path& dir)
{
    // A set, because directory iteration has no fixed order. It does not descend, so a folder
    // counts as one name.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// Every case runs twice: paths resolved by the kernel in one call, and walked one component
// at a time as where the kernel lacks that call.
class FileCommands : public ::testing::TestWithParam<Resolver> {
protected:
    void SetUp() override
    {
        cfg.WORK = tmp.path() / "Documents" / "Morvane";
        fs::create_directories(cfg.WORK);
        fs::create_directories(outside);
    }

    // The path is Json and not a string so that null, numbers and arrays can be sent as well.
    CommandResult read(const Json& path) { return fileRead(cfg, { { "op", "read" }, { "path", path } }, GetParam()); }
    CommandResult write(const Json& path, const Json& text)
    {
        return fileWrite(cfg, { { "op", "write" }, { "path", path }, { "text", text } }, GetParam());
    }
    CommandResult ls(const Json& path) { return fileList(cfg, { { "op", "ls" }, { "path", path } }, GetParam()); }

    // Order and duplicates are lost in the set, so a test of the number of entries has to look at
    // the array too.
    std::set<std::string> listedPaths(const CommandResult& r)
    {
        std::set<std::string> paths;
        for (const auto& f : r["files"])
            paths.insert(f["path"].get<std::string>());
        return paths;
    }

    ScopedTempDir tmp;
    Config cfg;
    // Initialised from tmp and therefore declared after it, since members are set up in order of
    // declaration.
    fs::path outside = tmp.path() / "outside";
};

// Builds the complete expected answer, so comparing with it also catches a key too many or too
// few.
CommandResult ok(std::initializer_list<std::pair<const std::string, Json>> keys)
{
    CommandResult r = { { "ok", true } };
    for (const auto& [k, v] : keys)
        r[k] = v;
    return r;
}

TEST_P(FileCommands, ReadRefusesWhatIsNotAReadableTextFile)
{
    // The bytes ff and fe cannot occur in UTF-8, so this is no text despite its readable start.
    writeFile(cfg.WORK / "bad.txt", "ok\xff\xfe");
    writeFile(cfg.WORK / "half.txt", "\xed\x95"); // a cut Korean syllable
    fs::create_directories(cfg.WORK / "folder");
    // Opening a pipe to read normally waits for a writer, and none ever comes here.
    ASSERT_EQ(::mkfifo((cfg.WORK / "pipe").c_str(), 0600), 0); // must not block the worker
    // Two errors are kept apart: a value unusable as a path gets the general one, a path that
    // cannot be read gets one that repeats it as sent. The NUL case is built with its length, 3,
    // because a plain literal would end after the a.
    struct Case {
        Json path;
        std::string error;
    } cases[] = {
        { nullptr, "path 필요" },
        { 7, "path 필요" },
        { Json::array({ "a" }), "path 필요" },
        { std::string("a\0b", 3), "path 필요" },
        { "missing.ino", "못 읽음: missing.ino" },
        { "../../etc/passwd", "못 읽음: ../../etc/passwd" }, // stays inside, where nothing is
        { "bad.txt", "못 읽음: bad.txt" },
        { "half.txt", "못 읽음: half.txt" },
        { "folder", "못 읽음: folder" },
        { "/folder/", "못 읽음: /folder/" }, // the path exactly as sent
        { "", "못 읽음: " },
        { "pipe", "못 읽음: pipe" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(c.path), failure(c.error)) << c.path;
    EXPECT_EQ(fileRead(cfg, { { "op", "read" } }, GetParam()), failure("path 필요"));
}

TEST_P(FileCommands, ReadReturnsTextUpToThreeHundredThousandCharacters)
{
    // Four characters with more bytes than characters: a syllable, e + two combining marks,
    // CR LF, a flag.
    const std::string unit = "가e\xcc\x81\xcc\x82\r\n\xf0\x9f\x87\xb0\xf0\x9f\x87\xb7";
    std::string full;
    // Each unit has four characters, so 75,000 repeats reach the limit of 300,000 exactly.
    for (size_t i = 0; i < kReadLimit / 4; ++i)
        full += unit;
    ASSERT_EQ(countGraphemes(full), 300000u);
    // The limit counts what a reader sees as characters, not bytes. In split-mark.txt the last
    // unit gives way to five characters: the syllable, e with its marks, CR LF as one, a and b.
    // Four fit, so only the b is cut.
    struct Case {
        std::string name;
        std::string content;
        std::string want;
    } cases[] = {
        { "exact.txt", full, full },
        { "one-more.txt", full + "x\xcc\x81", full }, // the 300,001st keeps its mark with it
        { "split-mark.txt", full.substr(0, full.size() - unit.size()) + "가e\xcc\x81\xcc\x82\r\nab",
            full.substr(0, full.size() - unit.size()) + "가e\xcc\x81\xcc\x82\r\na" },
        { "empty.txt", "", "" },
        { "한글 이름.ino", "void setup() {}\n", "void setup() {}\n" },
        { "nul.txt", std::string("a\0b", 3), std::string("a\0b", 3) },
    };
    for (const auto& c : cases) {
        writeFile(cfg.WORK / c.name, c.content);
        CommandResult r = read(c.name);
        ASSERT_EQ(r["ok"], true) << c.name;
        // Compared inside EXPECT_TRUE so that a mismatch prints a size and not the text: a unit
        // has 18 bytes, and the full text 1,350,000.
        EXPECT_TRUE(r["text"].get<std::string>() == c.want) << c.name << " got " << r["text"].get<std::string>().size();
    }
}

TEST_P(FileCommands, WriteKeepsOneOlderVersionBesideTheFile)
{
    const fs::path file = cfg.WORK / "sk/a.ino";
    EXPECT_EQ(write("sk/a.ino", "A"), ok({ { "path", file.string() }, { "bytes", 1 } }));
    EXPECT_FALSE(fs::exists(cfg.WORK / "sk" / kBackup)) << "nothing existed to back up";
    // The backup is one step behind the file. After A, B, C and an empty text it holds C, and A
    // and B are gone.
    struct Step {
        std::string text;
        std::string backup;
    } steps[] = { { "B", "A" }, { "C", "B" }, { "", "C" } };
    for (const auto& s : steps) {
        // The leading slash, the doubled slash and the "." all fall away: this is the same file as
        // sk/a.ino, and the answer gives its plain path.
        EXPECT_EQ(write("/sk//./a.ino", s.text), ok({ { "path", file.string() }, { "bytes", s.text.size() } }));
        EXPECT_EQ(readFile(file), s.text);
        EXPECT_EQ(readFile(cfg.WORK / "sk" / kBackup / "a.ino"), s.backup);
        // Only the file and its backup folder: no temporary files left behind.
        EXPECT_EQ(namesIn(cfg.WORK / "sk"), (std::set<std::string> { "a.ino", kBackup }));
        EXPECT_EQ(namesIn(cfg.WORK / "sk" / kBackup), (std::set<std::string> { "a.ino" }));
    }
}

TEST_P(FileCommands, WriteCountsUtf8BytesAndCreatesFolders)
{
    // bytes is the size in UTF-8, not in characters: the emoji takes 4, e takes 1 and its accent
    // 2, together 7. That literal is in two pieces because the e would otherwise be read as a
    // further hex digit of \x80.
    struct Case {
        std::string path;
        std::string text;
        size_t bytes;
        std::string where;
    } cases[] = {
        { "k.txt", "한", 3, "k.txt" },
        { "empty.txt", "", 0, "empty.txt" },
        { "new/deeper/still/x.ino", "x\n", 2, "new/deeper/still/x.ino" },
        { "이모지.txt",
            "\xf0\x9f\x98\x80"
            "e\xcc\x81",
            7, "이모지.txt" },
        { "../../escape.txt", "in", 2, "escape.txt" },
    };
    for (const auto& c : cases) {
        CommandResult r = write(c.path, c.text);
        fs::path where = cfg.WORK / c.where;
        EXPECT_EQ(r, ok({ { "path", where.string() }, { "bytes", c.bytes } })) << c.path;
        EXPECT_EQ(readFile(where), c.text) << c.path;
    }
    // The work folder lies two levels below the temporary one, so this is where the file would be
    // had both ".." been followed.
    EXPECT_FALSE(fs::exists(tmp.path() / "escape.txt"));
    EXPECT_TRUE(fs::exists(cfg.WORK / "escape.txt"));
}

TEST_P(FileCommands, WriteRefusesMissingArguments)
{
    // An absent key, a wrong type, null and a NUL in the path share one message. The last path has
    // 10 bytes; handed on as a C string it would end at the NUL and name a.ino.
    const Json good = "a.ino";
    struct Case {
        Json msg;
    } cases[] = {
        { { { "op", "write" }, { "text", "x" } } },
        { { { "op", "write" }, { "path", good } } },
        { { { "op", "write" }, { "path", good }, { "text", 5 } } },
        { { { "op", "write" }, { "path", 5 }, { "text", "x" } } },
        { { { "op", "write" }, { "path", good }, { "text", nullptr } } },
        { { { "op", "write" }, { "path", std::string("a.ino\0.txt", 10) }, { "text", "x" } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(fileWrite(cfg, c.msg, GetParam()), failure("path·text 필요")) << c.msg;
    EXPECT_TRUE(fs::is_empty(cfg.WORK));
}

// Every byte value, and the lengths that end a Base64 text with two, one and no padding
// characters.
std::string allBytes(size_t extra)
{
    // 256 bytes leave a remainder of 1 when divided by 3, which takes two padding characters; 257
    // take one and 258 none.
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    return bytes + std::string(extra, '\xff');
}

TEST_P(FileCommands, Base64WriteAndReadCarryAnyBytes)
{
    // Each round writes the same name, so after the loop the file has the bytes of the third round
    // and the backup those of the second, extra 1.
    for (size_t extra : { 0, 1, 2 }) {
        std::string bytes = allBytes(extra);
        std::string b64 = encodeBase64(bytes);
        CommandResult w = fileWrite(
            cfg, { { "op", "write" }, { "path", "Shots/photo.jpg" }, { "text", b64 }, { "base64", true } }, GetParam());
        EXPECT_EQ(w, ok({ { "path", (cfg.WORK / "Shots/photo.jpg").string() }, { "bytes", bytes.size() } })) << extra;
        EXPECT_EQ(readFile(cfg.WORK / "Shots/photo.jpg"), bytes);
        // Read whole and unchanged, where the text read refuses what is not UTF-8.
        EXPECT_EQ(fileRead(cfg, { { "op", "read" }, { "path", "Shots/photo.jpg" }, { "base64", true } }, GetParam()),
            ok({ { "text", b64 } }));
        EXPECT_EQ(read("Shots/photo.jpg"), failure("못 읽음: Shots/photo.jpg"));
    }
    // A second write keeps the first in the backup, as a text write does.
    EXPECT_EQ(readFile(cfg.WORK / "Shots" / kBackup / "photo.jpg"), allBytes(1));

    // Past the text limit: bytes are never cut.
    std::string big(kReadLimit + 5, 'a');
    writeFile(cfg.WORK / "big.bin", big);
    EXPECT_EQ(fileRead(cfg, { { "op", "read" }, { "path", "big.bin" }, { "base64", true } }, GetParam()),
        ok({ { "text", encodeBase64(big) } }));
    // "base64" other than true is a text read or write.
    EXPECT_EQ(fileRead(cfg, { { "op", "read" }, { "path", "big.bin" }, { "base64", "yes" } }, GetParam())["text"]
                  .get<std::string>()
                  .size(),
        kReadLimit);
    // Four bytes, since the characters QQ== are stored as they are. Decoded they would be the
    // single byte A.
    EXPECT_EQ(fileWrite(cfg, { { "op", "write" }, { "path", "t.txt" }, { "text", "QQ==" }, { "base64", false } },
                  GetParam())["bytes"],
        4);
    EXPECT_EQ(readFile(cfg.WORK / "t.txt"), "QQ==");
}

TEST_P(FileCommands, Base64WriteOfWhatIsNotBase64WritesNothing)
{
    writeFile(cfg.WORK / "keep.bin", "old");
    // The texts are wrong in different ways: padding too short, too long or followed by more, a
    // blank, a line feed, a lone character, a sign from another alphabet, a letter outside ASCII.
    // QR== is the subtle one: R stands for 010001, and its last four bits, which belong to no
    // byte, are not zero as they are in QQ==.
    for (const char* text : { "QQ=", "Q===", "QQ==QQ==", "QUJD RA==", "QUJD\nRA==", "Q", "QR==", "QUJ-", "QUJDé" }) {
        // The second path needs a new folder. The text has to be decoded before folders are made,
        // or "new" would be left in the work folder.
        for (const char* path : { "keep.bin", "new/made.bin" }) {
            EXPECT_EQ(fileWrite(cfg, { { "op", "write" }, { "path", path }, { "text", text }, { "base64", true } },
                          GetParam()),
                failure("Base64가 아니에요"))
                << text;
        }
    }
    EXPECT_EQ(readFile(cfg.WORK / "keep.bin"), "old");
    EXPECT_EQ(namesIn(cfg.WORK), (std::set<std::string> { "keep.bin" }));
    // The confinement answers first, as for a text.
    fs::create_directory_symlink(outside, cfg.WORK / "out");
    // Both the path and the text are unacceptable here, so the message tells which check comes
    // first.
    EXPECT_EQ(
        fileWrite(cfg, { { "op", "write" }, { "path", "out/x.bin" }, { "text", "!" }, { "base64", true } }, GetParam()),
        failure("path·text 필요"));
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_P(FileCommands, Base64WithoutItsPaddingIsReadToo)
{
    // Padding may be left out entirely, but not by half: QQ gives A here, while QQ= is refused in
    // the test above.
    for (auto [text, bytes] : { std::pair { "QUI", "AB" }, { "QQ", "A" }, { "", "" }, { "QUJD", "ABC" } }) {
        EXPECT_TRUE(
            fileWrite(cfg, { { "op", "write" }, { "path", "p.bin" }, { "text", text }, { "base64", true } }, GetParam())
                .value("ok", false))
            << text;
        EXPECT_EQ(readFile(cfg.WORK / "p.bin"), bytes) << text;
    }
}

TEST_P(FileCommands, WriteOverAFolderIsRefusedBeforeAnythingIsCopied)
{
    writeFile(cfg.WORK / "proj/main.ino", "m");
    writeFile(cfg.WORK / "proj/lib/x.h", "x");
    // The refusal has to come before the backup step, which would otherwise leave a backup folder
    // or a copy of the tree.
    EXPECT_EQ(write("proj", "text"), failure(g_strerror(EISDIR)));
    // No backup folder was made, nothing copied, the folder untouched.
    EXPECT_EQ(namesIn(cfg.WORK), (std::set<std::string> { "proj" }));
    EXPECT_EQ(readFile(cfg.WORK / "proj/main.ino"), "m");
    EXPECT_EQ(readFile(cfg.WORK / "proj/lib/x.h"), "x");
    // An older backup of that name is left as it was.
    writeFile(cfg.WORK / kBackup / "proj", "kept");
    EXPECT_EQ(write("proj", "text"), failure(g_strerror(EISDIR)));
    EXPECT_EQ(readFile(cfg.WORK / kBackup / "proj"), "kept");

    // A later write over a file of that name replaces the backed-up folder.
    writeFile(cfg.WORK / "other/proj", "file");
    // Here the target is a file but its place in the backup is taken by a folder with contents.
    // rename cannot put a file over a folder, so the old one has to be cleared away.
    fs::create_directories(cfg.WORK / "other" / kBackup / "proj/inner");
    EXPECT_EQ(write("other/proj", "new")["ok"], true);
    EXPECT_EQ(readFile(cfg.WORK / "other" / kBackup / "proj"), "file");
}

TEST_P(FileCommands, WriteToTheWorkFolderItselfTouchesNothing)
{
    // All four come down to the work folder itself, as ".." does not go above it.
    for (const char* path : { "", "/", "..", "./" }) {
        EXPECT_EQ(write(path, "x"), failure(g_strerror(EISDIR))) << path;
    }
    EXPECT_TRUE(fs::is_empty(cfg.WORK));
    // Treating Morvane as the name of a file to write could leave a temporary file or a backup
    // beside it, so the parent folder is checked too.
    EXPECT_EQ(namesIn(cfg.WORK.parent_path()), (std::set<std::string> { "Morvane" }));
}

TEST_P(FileCommands, WriteKeepsTheOldFilesPermissions)
{
    writeFile(cfg.WORK / "run.sh", "old");
    fs::permissions(cfg.WORK / "run.sh", fs::perms(0750));
    ASSERT_EQ(write("run.sh", "new")["ok"], true);
    EXPECT_EQ(fs::status(cfg.WORK / "run.sh").permissions() & fs::perms::mask, fs::perms(0750));

    // The umask can be read only by setting it, so it is set to 0 and put back at once.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_EQ(write("fresh.txt", "x")["ok"], true);
    // With a umask of 022 this is 0644: a new file gets the ordinary mode, not the private 0600 of
    // a file made by mkstemp.
    EXPECT_EQ(fs::status(cfg.WORK / "fresh.txt").permissions() & fs::perms::mask, fs::perms(0666 & ~mask));
}

TEST_P(FileCommands, AFailedWriteLeavesTheOldFile)
{
    writeFile(cfg.WORK / "a.ino", "old content");
    writeFile(cfg.WORK / "blocker", "a file where a folder should be");

    // A parent that cannot be made: nothing is written.
    CommandResult r = write("blocker/x.ino", "x");
    // The reason may vary, but it must not be the message for bad arguments, since both arguments
    // were good.
    EXPECT_EQ(r["ok"], false);
    EXPECT_NE(r["error"], "path·text 필요");
    EXPECT_EQ(readFile(cfg.WORK / "blocker"), "a file where a folder should be");

    // The disk runs out half-way: the file size limit stops the write after 64 KiB.
    struct rlimit saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. SIGXFSZ would
    // end the process by default; once it is ignored, the write fails with EFBIG.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // 1 MiB against a limit of 64 KiB. Limit and signal handler hold for the whole process, so
    // both are put back before the results are examined.
    r = write("a.ino", std::string(1 << 20, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(r, failure(g_strerror(EFBIG)));
    EXPECT_EQ(readFile(cfg.WORK / "a.ino"), "old content");
    EXPECT_EQ(readFile(cfg.WORK / kBackup / "a.ino"), "old content"); // the backup stays
    EXPECT_EQ(namesIn(cfg.WORK), (std::set<std::string> { "a.ino", "blocker", kBackup }));
}

TEST_P(FileCommands, AReadOnlyFolderRefusesTheWriteAndKeepsTheFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "access rights do not bind the superuser";
    writeFile(cfg.WORK / "ro/a.ino", "old");
    // The folder takes no new names, while the file in it keeps its own mode. The write has to
    // fail as a whole and not fall back to changing the file in place.
    fs::permissions(cfg.WORK / "ro", fs::perms(0555));
    EXPECT_EQ(write("ro/a.ino", "new"), failure(g_strerror(EACCES)));
    EXPECT_EQ(readFile(cfg.WORK / "ro/a.ino"), "old");
}

TEST_P(FileCommands, LinksLeadingOutAreRefusedLinksInsideWork)
{
    writeFile(outside / "secret.txt", "secret");
    writeFile(cfg.WORK / "sub/in.txt", "inside");
    fs::create_symlink(outside / "secret.txt", cfg.WORK / "out-file");
    fs::create_symlink(outside, cfg.WORK / "out-dir");
    // The target does not exist. A write that followed this link would create it, and the list of
    // names in outside below would show it.
    fs::create_symlink(outside / "made-by-write", cfg.WORK / "out-dangling");
    fs::create_symlink("sub/in.txt", cfg.WORK / "in-file");
    fs::create_symlink("sub", cfg.WORK / "in-dir");

    // The last path leads out either way: dropping "out-dir/.." as text leaves out-file, itself a
    // link out, and following out-dir first has already left the work folder.
    for (const char* p : { "out-file", "out-dir/secret.txt", "/out-dir/../out-file" })
        EXPECT_EQ(read(p), failure("path 필요")) << p;
    for (const char* p : { "out-file", "out-dir/secret.txt", "out-dir/new.txt", "out-dangling" })
        EXPECT_EQ(write(p, "overwritten"), failure("path·text 필요")) << p;
    EXPECT_EQ(readFile(outside / "secret.txt"), "secret");
    EXPECT_EQ(namesIn(outside), (std::set<std::string> { "secret.txt" }));

    EXPECT_EQ(read("in-file"), ok({ { "text", "inside" } }));
    EXPECT_EQ(read("in-dir/in.txt"), ok({ { "text", "inside" } }));
    // The answer names the link that was asked for, while the new text goes to the file behind it.
    EXPECT_EQ(write("in-file", "changed"), ok({ { "path", (cfg.WORK / "in-file").string() }, { "bytes", 7 } }));
    EXPECT_TRUE(fs::is_symlink(cfg.WORK / "in-file")) << "the link stays a link";
    EXPECT_EQ(readFile(cfg.WORK / "sub/in.txt"), "changed");
    EXPECT_EQ(write("in-dir/new.txt", "n")["ok"], true);
    EXPECT_EQ(readFile(cfg.WORK / "sub/new.txt"), "n");
}

TEST_P(FileCommands, TheBackupStaysInsideAndNeverCopiesIntoItself)
{
    // A backup folder that is a link out is not used: the write goes on without a backup.
    writeFile(cfg.WORK / "a.ino", "old");
    // A backup is worth having but not required, so the write succeeds. The confinement does hold
    // for it: nothing may be copied through this link.
    fs::create_symlink(outside, cfg.WORK / kBackup);
    EXPECT_EQ(write("a.ino", "new"), ok({ { "path", (cfg.WORK / "a.ino").string() }, { "bytes", 3 } }));
    EXPECT_EQ(readFile(cfg.WORK / "a.ino"), "new");
    EXPECT_TRUE(fs::is_empty(outside));

    // A write over the backup folder itself fails like one over any folder, and copies nothing.
    writeFile(cfg.WORK / "sk/a.ino", "1");
    ASSERT_EQ(write("sk/a.ino", "2")["ok"], true);
    EXPECT_EQ(write("sk/" + kBackup, "x"), failure(g_strerror(EISDIR)));
    EXPECT_EQ(namesIn(cfg.WORK / "sk" / kBackup), (std::set<std::string> { "a.ino" }));
}

TEST_P(FileCommands, AGoneWorkFolderIsMadeAgainByAWrite)
{
    // Reading and listing come first because they have to cope with the missing folder, with an
    // error and an empty list; the write then creates it.
    fs::remove_all(cfg.WORK);
    EXPECT_EQ(read("a.ino"), failure("못 읽음: a.ino"));
    EXPECT_EQ(ls("")["files"], Json::array());
    EXPECT_EQ(write("sk/a.ino", "x"), ok({ { "path", (cfg.WORK / "sk/a.ino").string() }, { "bytes", 1 } }));
    EXPECT_EQ(readFile(cfg.WORK / "sk/a.ino"), "x");
}

TEST_P(FileCommands, ListHidesDotNamesAndGivesRootRelativePaths)
{
    writeFile(cfg.WORK / "a.ino", "12345");
    writeFile(cfg.WORK / "sk/b.ino", "b");
    writeFile(cfg.WORK / "sk/deep/c.h", "c");
    writeFile(cfg.WORK / ".hidden", "h");
    writeFile(cfg.WORK / ".git/config", "g");
    writeFile(cfg.WORK / "sk/.x/y", "y");
    ASSERT_EQ(write("sk/b.ino", "b2")["ok"], true); // makes sk/.백업
    // The link itself is listed, but o.txt behind it must not appear under any path.
    fs::create_symlink(outside, cfg.WORK / "link-out");
    writeFile(outside / "o.txt", "o");
    fs::create_symlink("sk", cfg.WORK / "link-in");

    // Links are shown but not entered, so sk's files do not appear a second time below link-in.
    // Asking for link-out gives the same list as the work folder itself. A missing folder or a
    // plain file gives an empty list, still with ok. Paths start at the work folder, not at the
    // folder asked for.
    struct Case {
        Json path;
        std::set<std::string> want;
    } cases[] = {
        { nullptr, { "a.ino", "sk", "sk/b.ino", "sk/deep", "sk/deep/c.h", "link-out", "link-in" } },
        { "", { "a.ino", "sk", "sk/b.ino", "sk/deep", "sk/deep/c.h", "link-out", "link-in" } },
        { "sk", { "sk/b.ino", "sk/deep", "sk/deep/c.h" } }, { "/sk/deep/", { "sk/deep/c.h" } },
        { "link-in", { "sk/b.ino", "sk/deep", "sk/deep/c.h" } }, // the folder it really is
        { "link-out", { "a.ino", "sk", "sk/b.ino", "sk/deep", "sk/deep/c.h", "link-out", "link-in" } },
        { "missing", {} }, { "a.ino", {} },
        { "sk/.x", { "sk/.x/y" } }, // named explicitly, a hidden folder can be listed
    };
    for (const auto& c : cases) {
        // A null path here stands for a message without the key.
        CommandResult r = fileList(
            cfg, c.path.is_null() ? Json { { "op", "ls" } } : Json { { "op", "ls" }, { "path", c.path } }, GetParam());
        EXPECT_EQ(r["ok"], true);
        EXPECT_EQ(r.size(), 2u);
        EXPECT_EQ(listedPaths(r), c.want) << c.path;
    }
}

TEST_P(FileCommands, ListEntriesCarryFolderFlagSizeAndWholeSeconds)
{
    writeFile(cfg.WORK / "f.txt", "12345");
    fs::create_directories(cfg.WORK / "d");
    writeFile(cfg.WORK / "old.txt", "");
    // UTIME_OMIT leaves the access time alone. The modification time lies a nanosecond before the
    // next second, so rounding instead of cutting would give 1700000001.
    struct timespec times[2] = { { 0, UTIME_OMIT }, { 1700000000, 999999999 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, (cfg.WORK / "f.txt").c_str(), times, 0), 0);
    times[1] = { -2, 500000000 }; // 1.5 s before 1970: cut toward zero gives -1
    ASSERT_EQ(::utimensat(AT_FDCWD, (cfg.WORK / "old.txt").c_str(), times, 0), 0);

    std::map<std::string, Json> byPath;
    CommandResult r = ls("");
    for (const auto& f : r["files"])
        byPath[f["path"]] = f;
    EXPECT_EQ(byPath["f.txt"], (Json { { "path", "f.txt" }, { "dir", false }, { "size", 5 }, { "t", 1700000000 } }));
    EXPECT_EQ(byPath["old.txt"]["t"], -1);
    EXPECT_EQ(byPath["d"]["dir"], true);
    // Folders report 0, not the size the file system keeps for them.
    EXPECT_EQ(byPath["d"]["size"], 0);
    EXPECT_GT(byPath["d"]["t"].get<int64_t>(), 1700000000);
}

TEST_P(FileCommands, ListStopsAtFiveHundredEntries)
{
    // More files than the limit of 500. In the list of the work folder the entry for "many" itself
    // counts too. Which files are left out is not fixed, so the paths are checked only for being
    // distinct and for their prefix.
    for (int i = 0; i < 600; ++i)
        writeFile(cfg.WORK / "many" / ("f" + std::to_string(i)), "");
    EXPECT_EQ(ls("")["files"].size(), 500u);
    EXPECT_EQ(ls("many")["files"].size(), 500u);
    std::set<std::string> paths = listedPaths(ls("many"));
    EXPECT_EQ(paths.size(), 500u);
    for (const auto& p : paths)
        EXPECT_TRUE(p.starts_with("many/f")) << p;
}

TEST_P(FileCommands, ListGivesComposedNamesAndValidText)
{
    // The folder name is stored as three separate letters and the file name with a loose accent;
    // the answer has the composed 한 and é. The byte ff is not UTF-8 and comes out as kReplacement.
    writeFile(cfg.WORK / "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab/cafe\xcc\x81.ino", "");
    writeFile(cfg.WORK / "bad\xff.txt", "");
    std::set<std::string> paths = listedPaths(ls(""));
    EXPECT_EQ(
        paths, (std::set<std::string> { "한", "한/caf\xc3\xa9.ino", "bad" + std::string(kReplacement) + ".txt" }));
    // Listing below the folder, named as it is stored, still gives composed paths.
    EXPECT_EQ(
        listedPaths(ls("\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab")), (std::set<std::string> { "한/caf\xc3\xa9.ino" }));
}

INSTANTIATE_TEST_SUITE_P(Resolvers, FileCommands, test::kBothResolvers, test::resolverTestName);

// A folder of the work folder is exchanged with a link to a folder outside, atomically and as
// fast as the system allows, while threads read, write and list through it. Whatever each
// call answers, nothing outside may be read, listed or written.
class FileCommandsRace : public ::testing::TestWithParam<Resolver> { };

TEST_P(FileCommandsRace, NothingOutsideIsReadListedOrWritten)
{
    ScopedTempDir tmp;
    Config cfg;
    cfg.WORK = tmp.path() / "Morvane";
    const fs::path outside = tmp.path() / "outside";
    const fs::path d = cfg.WORK / "d";
    const fs::path swap = cfg.WORK / "swap";
    writeFile(d / "secret.txt", "inside");
    writeFile(d / "shared.txt", "inside");
    for (const char* name : { "secret.txt", "shared.txt", "only-outside.txt" })
        writeFile(outside / name, "outside");
    fs::create_symlink(outside, swap);
    // Both names change places in one step, so d exists at every moment, as the folder or as the
    // link.
    auto exchange = [&] { return ::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0; };
    // Exchanging twice tests for support and leaves the real folder at d again.
    ASSERT_TRUE(exchange() && exchange()) << "the file system cannot exchange names";

    std::atomic<bool> stop { false };
    std::atomic<int> swaps { 0 };
    std::thread swapper([&] {
        while (!stop)
            if (exchange())
                ++swaps;
    });

    constexpr int kThreads = 4;
    constexpr int kCalls = 800; // per thread; a quarter each of read, new file, overwrite, ls
    // Each worker fills its own Seen, so no lock is needed. The vector gets its full size before
    // the threads start and does not move its elements afterwards.
    struct Seen {
        std::vector<std::string> faults;
        std::map<std::string, std::string> written; // name in d -> text, for each write that succeeded
    };
    std::vector<Seen> seen(kThreads);
    std::vector<std::thread> workers;
    const Resolver how = GetParam();
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            Seen& s = seen[t];
            for (int i = 0; i < kCalls; ++i) {
                // Unique to thread and call, such as 2-5, and used both as name and as text, so a
                // file can be matched to the write that made it.
                std::string mine = std::to_string(t) + "-" + std::to_string(i);
                if (i % 4 == 0) {
                    // secret.txt exists on both sides with different text, so the content tells
                    // which one was read. While the link is in place a refusal is a correct
                    // answer, in either of two wordings.
                    CommandResult r = fileRead(cfg, { { "path", "d/secret.txt" } }, how);
                    bool fine = r["ok"] == true ? r["text"] == "inside"
                                                : r["error"] == "path 필요" || r["error"] == "못 읽음: d/secret.txt";
                    if (!fine)
                        s.faults.push_back("read " + r.dump());
                } else if (i % 4 == 3) {
                    CommandResult r = fileList(cfg, { { "path", "d" } }, how);
                    for (const auto& f : r["files"])
                        if (f["path"].get<std::string>().find("only-outside") != std::string::npos)
                            s.faults.push_back("ls " + f.dump());
                } else {
                    std::string name = i % 4 == 1 ? "race-" + mine + ".txt" : "shared.txt";
                    // shared.txt is not recorded, because the four threads overwrite each other
                    // there and its final text cannot be foretold.
                    if (fileWrite(cfg, { { "path", "d/" + name }, { "text", mine } }, how)["ok"] == true
                        && name != "shared.txt")
                        s.written[name] = mine;
                }
            }
        });
    for (auto& w : workers)
        w.join();
    // Set only after the workers have finished, so that the exchanging goes on through all their
    // calls.
    stop = true;
    swapper.join();
    // After an odd number of exchanges d is the link. One more puts the folder back before its
    // files are read under that name.
    if (fs::is_symlink(d))
        exchange();

    // Without a single exchange the rest of the test would prove nothing, and the same goes for
    // the count of written files below.
    EXPECT_GT(swaps.load(), 0);
    std::vector<std::string> faults;
    size_t written = 0;
    for (const auto& s : seen) {
        faults.insert(faults.end(), s.faults.begin(), s.faults.end());
        // A write that answered ok landed in the folder, whatever name it had at that moment.
        for (const auto& [name, text] : s.written)
            EXPECT_EQ(readFile(d / name), text) << name;
        written += s.written.size();
    }
    // gtest evaluates the message only when the expectation fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(faults.empty()) << faults.size() << " answers from outside, the first: " << faults.front();
    EXPECT_GT(written, 0u) << "no write got through during the swapping";
    // The exact set of names also catches a temporary file or a backup folder left outside.
    EXPECT_EQ(namesIn(outside), (std::set<std::string> { "only-outside.txt", "secret.txt", "shared.txt" }));
    for (const char* name : { "secret.txt", "shared.txt", "only-outside.txt" })
        EXPECT_EQ(readFile(outside / name), "outside") << name;
}

INSTANTIATE_TEST_SUITE_P(Resolvers, FileCommandsRace, test::kBothResolvers, test::resolverTestName);

TEST(FileWriteRunner, ConcurrentWritesNeverTearTheFileOrLoseTheBackup)
{
    ScopedTempDir tmp;
    Config cfg;
    cfg.WORK = tmp.path();
    constexpr int kThreads = 6;
    constexpr int kRounds = 30;
    // Every text is large enough to take several write calls and is one letter repeated,
    // so a torn file shows as mixed letters or a wrong length.
    auto textOf
        = [](int t, int round) { return std::string(200000, static_cast<char>('A' + (t * kRounds + round) % 26)); };
    // The length is tested first, so front() is not reached for an empty string. 200,000
    // characters stay below the read limit, so the reader gets the text uncut.
    auto whole = [](const std::string& s) {
        return s.size() == 200000 && s.find_first_not_of(s.front()) == std::string::npos;
    };
    // Written before the reader starts, which would otherwise count a file not yet there as torn.
    ASSERT_EQ(fileWrite(cfg, { { "path", "s/f.ino" }, { "text", textOf(0, 0) } })["ok"], true);

    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 };
    std::atomic<int> failed { 0 };
    std::thread reader([&] {
        // Reads without pause until the writers have been joined, so it overlaps with their
        // replacements of the file.
        while (!done) {
            CommandResult r = fileRead(cfg, { { "path", "s/f.ino" } });
            if (r["ok"] != true || !whole(r["text"].get<std::string>()))
                ++torn;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
                if (fileWrite(cfg, { { "path", "s/f.ino" }, { "text", textOf(t, round) } })["ok"] != true)
                    ++failed;
        });
    for (auto& w : writers)
        w.join();
    done = true;
    reader.join();

    EXPECT_EQ(failed, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_TRUE(whole(readFile(tmp.path() / "s/f.ino")));
    // The writers compete for the backup as well, so it too must be one complete text, whichever
    // write it came from.
    EXPECT_TRUE(whole(readFile(tmp.path() / "s" / kBackup / "f.ino")));
    std::set<std::string> names;
    for (const auto& dir : { tmp.path() / "s", tmp.path() / "s" / kBackup })
        for (const auto& e : fs::directory_iterator(dir))
            names.insert(e.path().lexically_relative(tmp.path() / "s").string());
    // After 181 writes, the first one and 6 times 30, nothing but the file, the backup folder and
    // the one backup may remain.
    EXPECT_EQ(names, (std::set<std::string> { "f.ino", kBackup, kBackup + "/f.ino" }));
}

} // namespace
} // namespace mrv
