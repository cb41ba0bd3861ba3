#include "tools/safe_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace mrv {
namespace {

namespace fs = std::filesystem;
using test::ScopedTempDir;
using test::writeFile;

TEST(SafePath, MapsEveryPagePathBelowTheWorkFolder)
{
    const fs::path W = "/home/u/Documents/Morvane";
    struct Case {
        std::string page;
        std::optional<std::string> want; // relative to W; "" is W itself
    } cases[] = {
        { "", "" },
        { "/", "" },
        { ".", "" },
        { "..", "" },
        { "./../", "" },
        { "a.ino", "a.ino" },
        { "/etc/passwd", "etc/passwd" },
        { "../../etc/passwd", "etc/passwd" },
        { "a/../b", "a/b" },
        { "a/./b//c/", "a/b/c" },
        { "...", "..." },
        { "~/x", "~/x" },
        // Names that only contain dots are ordinary; nothing else is special either.
        { "a../..b/.c", "a../..b/.c" },
        { "//..//..//", "" },
        { "..\\..\\x", "..\\..\\x" },
        { " sp ace /한글.ino", " sp ace /한글.ino" },
        { ".백업/a.ino", ".백업/a.ino" },
        { "x/../../../..", "x" },
        // No file can be named by a path holding NUL: it would be cut short at the system.
        { std::string("a.ino\0.txt", 10), std::nullopt },
        { std::string("\0", 1), std::nullopt },
    };
    for (const auto& c : cases) {
        auto got = safePath(c.page, W);
        if (!c.want) {
            EXPECT_FALSE(got) << c.page;
            continue;
        }
        ASSERT_TRUE(got) << c.page;
        EXPECT_EQ(got->string(), c.want->empty() ? W.string() : W.string() + "/" + *c.want) << c.page;
    }
}

TEST(SafePath, KeepsTheWorkFolderAsConfiguredAndNormalisesItForNames)
{
    struct Case {
        fs::path work;
        std::string page;
        std::string want;
    } cases[] = {
        { "/w/", "", "/w/" }, // the empty path gives the folder exactly as configured
        { "/w/", "a", "/w/a" },
        { "/w//./x/../y", "a/b", "/w/y/a/b" },
        { "/w/y/..", "..", "/w/y/.." },
        { "/", "etc/passwd", "/etc/passwd" },
    };
    for (const auto& c : cases) {
        auto got = safePath(c.page, c.work);
        ASSERT_TRUE(got) << c.work << " " << c.page;
        EXPECT_EQ(got->string(), c.want) << c.work << " " << c.page;
    }
}

// A work folder with links: some stay inside, some lead out, one loops.
class ResolveInside : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(work / "sub/deep");
        fs::create_directories(outside / "secret");
        writeFile(work / "sub/a.ino", "a");
        writeFile(outside / "secret/key", "k");
        fs::create_symlink("sub", work / "in-rel");
        fs::create_symlink(work / "sub", work / "in-abs");
        fs::create_symlink("../a.ino", work / "sub/deep/up-one");
        fs::create_symlink("../outside/secret", work / "out-rel");
        fs::create_symlink(outside / "secret/key", work / "out-abs");
        fs::create_symlink(outside / "not-there", work / "out-dangling");
        fs::create_symlink("nothing-yet", work / "in-dangling");
        fs::create_symlink("out-rel", work / "chain");
        fs::create_symlink("sub/../../outside", work / "dotdot-out");
        fs::create_symlink("loop-b", work / "loop-a");
        fs::create_symlink("loop-a", work / "loop-b");
        fs::create_symlink("..", work / "parent");
    }

    ScopedTempDir tmp;
    fs::path work = tmp.path() / "work";
    fs::path outside = tmp.path() / "outside";
};

TEST_F(ResolveInside, AllowsLinksThatStayInsideAndRefusesTheRest)
{
    struct Case {
        std::string rel;
        std::optional<std::string> real; // relative to the work folder
    } cases[] = {
        { "", "" }, { "sub/a.ino", "sub/a.ino" },
        { "new/file.ino", "new/file.ino" }, // a missing tail stands as written
        { "in-rel/a.ino", "sub/a.ino" }, { "in-abs/a.ino", "sub/a.ino" }, { "in-rel/new.ino", "sub/new.ino" },
        { "sub/deep/up-one", "sub/a.ino" }, { "in-dangling", "nothing-yet" }, { "out-rel", std::nullopt },
        { "out-rel/key", std::nullopt }, { "out-rel/new-file", std::nullopt }, { "out-abs", std::nullopt },
        { "out-dangling", std::nullopt }, // creating through it would land outside
        { "chain/key", std::nullopt }, { "dotdot-out/secret/key", std::nullopt }, { "loop-a", std::nullopt },
        { "parent", std::nullopt }, { "parent/work/sub", "sub" }, // out and back in: the place reached counts
    };
    for (const auto& c : cases) {
        fs::path location = c.rel.empty() ? work : work / c.rel;
        auto got = resolveInside(work, location);
        if (!c.real) {
            EXPECT_FALSE(got) << c.rel << " -> " << got.value_or("");
            continue;
        }
        ASSERT_TRUE(got) << c.rel;
        EXPECT_EQ(*got, c.real->empty() ? work : work / *c.real) << c.rel;
    }
}

TEST_F(ResolveInside, AWorkFolderReachedThroughALinkIsItsRealFolder)
{
    fs::path docs = tmp.path() / "docs";
    fs::create_symlink(work, docs);
    EXPECT_EQ(realWork(docs), work);
    EXPECT_EQ(resolveInside(docs, docs / "in-rel/a.ino"), work / "sub/a.ino");
    EXPECT_FALSE(resolveInside(docs, docs / "out-abs"));
}

} // namespace
} // namespace mrv
