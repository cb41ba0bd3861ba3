/*
 * Drives prepareSketchArg and sketchOpenScript against real files. The first takes a work folder
 * and a named file and answers with ok, a page path relative to the work folder and a notice. A
 * sketch already under the work folder is opened in place, one outside is copied into a free
 * folder there, and a refusal leaves the work folder as it was. The fixture tests lay out their
 * tree first, since the answer depends on what is on disk, then list the work folder to see what
 * was written.
 */
#include "app/sketch_arg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/read_only_folder.h"
#include "support/temp_dir.h"

namespace mrv {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::ReadOnlyFolder;
using test::ScopedTempDir;
using test::writeFile;

/// The names in a folder, sorted.
std::set<std::string> names(const fs::path& dir)
{
    std::set<std::string> out;
    std::error_code ec;
    // With the error code, a missing folder gives the end iterator and so an empty set, not an
    // exception. An empty result therefore holds for a work folder that was never made as well as
    // for an empty one.
    for (const auto& e : fs::directory_iterator(dir, ec))
        out.insert(e.path().filename().string());
    return out;
}

class SketchArgTest : public testing::Test {
protected:
    // Must stay declared before the two paths, whose initializers call tmp.path(). Those are only
    // paths: neither folder is made here.
    ScopedTempDir tmp;
    fs::path work = tmp.path() / "Documents" / "Morvane";
    fs::path outside = tmp.path() / "Downloads";
};

TEST_F(SketchArgTest, OnlyExistingInoFilesAreTaken)
{
    writeFile(outside / "notes.txt", "x");
    writeFile(outside / "blink.ino.bak", "x");
    writeFile(outside / "README", "x");
    // Passes the check on the ending but is no file, so it is reported as missing, like gone.ino,
    // and not as the wrong kind.
    fs::create_directories(outside / "folder.ino");
    struct Case {
        fs::path file;
        std::string notice;
    } cases[] = {
        { outside / "notes.txt", std::string(kNotSketch) + (outside / "notes.txt").string() },
        { outside / "blink.ino.bak", std::string(kNotSketch) + (outside / "blink.ino.bak").string() },
        { outside / "README", std::string(kNotSketch) + (outside / "README").string() },
        { outside / "gone.ino", std::string(kSketchMissing) + (outside / "gone.ino").string() },
        { outside / "folder.ino", std::string(kSketchMissing) + (outside / "folder.ino").string() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        SketchArg arg = prepareSketchArg(work, c.file);
        EXPECT_FALSE(arg.ok);
        EXPECT_EQ(arg.notice, c.notice);
        EXPECT_TRUE(arg.pagePath.empty());
    }
    EXPECT_TRUE(names(work).empty());
}

TEST_F(SketchArgTest, SketchInsideTheWorkFolderOpensWhereItIs)
{
    writeFile(work / "blink" / "blink.ino", "void setup() {}");
    // An ending in capitals is accepted, and a sketch opened in place need not carry its folder's
    // name.
    writeFile(work / "깜빡이" / "LED.INO", "x");
    // A link among the parent folders is followed, so a path through it still counts as inside the
    // work folder. Only a link as the named file itself is refused.
    fs::create_symlink(work, tmp.path() / "work-link");
    struct Case {
        fs::path file;
        const char* pagePath;
    } cases[] = {
        { work / "blink" / "blink.ino", "blink/blink.ino" },
        { work / "blink" / ".." / "blink" / "blink.ino", "blink/blink.ino" },
        { tmp.path() / "work-link" / "blink" / "blink.ino", "blink/blink.ino" },
        { work / "깜빡이" / "LED.INO", "깜빡이/LED.INO" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        SketchArg arg = prepareSketchArg(work, c.file);
        EXPECT_TRUE(arg.ok);
        EXPECT_EQ(arg.pagePath, c.pagePath);
        EXPECT_TRUE(arg.notice.empty());
    }
    // Still just the two folders: opening in place makes no copy.
    EXPECT_EQ(names(work), (std::set<std::string> { "blink", "깜빡이" }));
}

TEST_F(SketchArgTest, SketchFolderOutsideIsCopiedUnderAFreeName)
{
    // The main file bears its folder's name, which marks the whole folder as one sketch, so its
    // other top-level sources come along.
    fs::path src = outside / "blink";
    writeFile(src / "blink.ino", "main");
    writeFile(src / "blink.h", "header");
    writeFile(src / "util.cpp", "util");
    writeFile(src / "low.c", "low");
    writeFile(src / "tab.ino", "tab");
    writeFile(src / "notes.txt", "not a source");
    writeFile(src / "src" / "deep.cpp", "not at the top");
    // Takes the name "blink", so the copy becomes blink_2. Its main file is renamed to match the
    // folder, while tab.ino and the rest keep their names.
    writeFile(work / "blink" / "blink.ino", "the user's own blink");

    SketchArg arg = prepareSketchArg(work, src / "blink.ino");
    ASSERT_TRUE(arg.ok) << arg.notice;
    EXPECT_EQ(arg.pagePath, "blink_2/blink_2.ino");
    EXPECT_EQ(arg.notice, std::string(kSketchCopied) + (work / "blink_2").string());
    EXPECT_EQ(
        names(work / "blink_2"), (std::set<std::string> { "blink_2.ino", "blink.h", "util.cpp", "low.c", "tab.ino" }));
    EXPECT_EQ(readFile(work / "blink_2" / "blink_2.ino"), "main");
    EXPECT_EQ(readFile(work / "blink_2" / "util.cpp"), "util");
    EXPECT_EQ(readFile(work / "blink" / "blink.ino"), "the user's own blink");
    // The original stays as it was.
    EXPECT_EQ(names(src).size(), 7u);

    // Opened once more: another copy beside the first, never over it.
    SketchArg again = prepareSketchArg(work, src / "blink.ino");
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.pagePath, "blink_3/blink_3.ino");
}

TEST_F(SketchArgTest, LooseFileOutsideComesAlone)
{
    // The folder is not called "blink", so the file is no part of a sketch folder and its
    // neighbours are left out. The copy gets a folder named after the file.
    writeFile(outside / "blink.ino", "loose");
    writeFile(outside / "other.cpp", "someone else's");
    writeFile(outside / "second.ino", "another download");
    SketchArg arg = prepareSketchArg(work, outside / "blink.ino");
    ASSERT_TRUE(arg.ok) << arg.notice;
    EXPECT_EQ(arg.pagePath, "blink/blink.ino");
    EXPECT_EQ(names(work / "blink"), std::set<std::string> { "blink.ino" });
}

TEST_F(SketchArgTest, FreeNameSkipsFoldersFilesAndTheSketchsOwnTabs)
{
    fs::path src = outside / "a";
    writeFile(src / "a.ino", "main");
    // Rules out a_3: the main file would be renamed to a_3.ino there and collide with this tab.
    // With a and a_2 taken by folders and a_4 by a plain file, a_5 is the first free name.
    writeFile(src / "a_3.ino", "a tab named like a free folder");
    fs::create_directories(work / "a");
    fs::create_directories(work / "a_2");
    writeFile(work / "a_4", "a file, not a folder");
    SketchArg arg = prepareSketchArg(work, src / "a.ino");
    ASSERT_TRUE(arg.ok) << arg.notice;
    EXPECT_EQ(arg.pagePath, "a_5/a_5.ino");
    EXPECT_EQ(names(work / "a_5"), (std::set<std::string> { "a_5.ino", "a_3.ino" }));
}

TEST_F(SketchArgTest, ANamedFileThatIsALinkIsRefusedWhereverItLeads)
{
    writeFile(tmp.path() / "secret", "root:x:0:0");
    // A proper sketch in its own right, so the refusal of the link to it comes from the link and
    // not from a bad target.
    writeFile(outside / "far" / "far.ino", "far away");
    fs::create_directories(work / "blink");
    fs::create_symlink(tmp.path() / "secret", outside / "passwd.ino");
    fs::create_symlink(tmp.path() / "secret", work / "near.ino");
    fs::create_symlink(outside / "far" / "far.ino", work / "blink" / "blink.ino");
    for (const fs::path& file : { outside / "passwd.ino", work / "near.ino", work / "blink" / "blink.ino" }) {
        SCOPED_TRACE(file.string());
        SketchArg arg = prepareSketchArg(work, file);
        EXPECT_FALSE(arg.ok);
        // The notice shows the path as it was given, not where the link leads.
        EXPECT_EQ(arg.notice, kSketchIsLink + file.string());
    }
    // The links themselves remain, and no copy of far.ino has been added.
    EXPECT_EQ(names(work), (std::set<std::string> { "blink", "near.ino" }));
    EXPECT_EQ(names(work / "blink"), (std::set<std::string> { "blink.ino" }));
}

TEST_F(SketchArgTest, LinksAmongTheSketchsFilesStayBehindAndAreNamed)
{
    writeFile(tmp.path() / "secret", "-----BEGIN KEY-----");
    fs::path src = outside / "blink";
    writeFile(src / "blink.ino", "main");
    writeFile(src / "blink.h", "header");
    // A relative target is resolved from the link's own folder: up from blink and Downloads to the
    // temporary folder.
    fs::create_symlink("../../secret", src / "notes.h"); // relative, out of the folder
    fs::create_symlink(tmp.path() / "secret", src / "util.cpp");
    fs::create_symlink("blink.h", src / "same.h"); // even one that stays inside
    fs::create_symlink("/etc", src / "etc.c"); // a folder
    // Proves the link really leads to the secret, so its absence from the copy is not just a
    // dangling link being passed over.
    ASSERT_EQ(readFile(src / "notes.h"), "-----BEGIN KEY-----");

    SketchArg arg = prepareSketchArg(work, src / "blink.ino");
    ASSERT_TRUE(arg.ok) << arg.notice;
    EXPECT_EQ(arg.pagePath, "blink/blink.ino");
    // Skipped links do not fail the copy. They follow on a second line, sorted by name and not in
    // the order they were made.
    EXPECT_EQ(arg.notice,
        kSketchCopied + (work / "blink").string() + "\n" + kLinksSkipped + "etc.c, notes.h, same.h, util.cpp");
    EXPECT_EQ(names(work / "blink"), (std::set<std::string> { "blink.ino", "blink.h" }));
    // Catches a link carried over as a link, which a check of names alone could miss.
    for (const auto& e : fs::recursive_directory_iterator(work))
        EXPECT_FALSE(e.is_symlink()) << e.path();
}

TEST_F(SketchArgTest, WorkFolderThatCannotBeWrittenLeavesNothingHalfDone)
{
    writeFile(outside / "blink" / "blink.ino", "main");
    fs::create_directories(work);
    ReadOnlyFolder readOnly(work);
    // If the folder stayed writable the copy could succeed, and the test would say nothing about
    // failure.
    if (!readOnly.ok())
        GTEST_SKIP() << "cannot make a folder read-only here";
    SketchArg arg = prepareSketchArg(work, outside / "blink" / "blink.ino");
    EXPECT_FALSE(arg.ok);
    EXPECT_TRUE(arg.notice.starts_with(kSketchCopyFailed)) << arg.notice;
    // Longer than the fixed text alone: a detail must follow it.
    EXPECT_GT(arg.notice.size(), std::string(kSketchCopyFailed).size());
    EXPECT_TRUE(names(work).empty());
}

TEST(SketchOpenScript, HandsThePathToThePageAsAStringLiteral)
{
    std::string script = sketchOpenScript("a\"b'</script>/c.ino");
    // The double quote is escaped because it would end the literal, and each slash becomes \/ so
    // that "</script>" never appears in the script. The single quote needs no escape inside double
    // quotes.
    EXPECT_NE(script.find(R"(("a\"b'<\/script>\/c.ino"))"), std::string::npos) << script;
    EXPECT_NE(script.find("MRV.CMDS.open(p)"), std::string::npos);
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 0);
}

} // namespace
} // namespace mrv
