#include "update/zip_archive.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace mrv {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::ScopedTempDir;
using Type = ZipEntry::Type;

/// Every path under `root`, relative, so a test can see whatever was written anywhere.
std::vector<std::string> everything(const fs::path& root)
{
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(it->path().lexically_relative(root).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ZipExtract, UnpacksFilesFoldersLinksAndExecuteBits)
{
    ScopedTempDir tmp;
    fs::path zip = tmp.path() / "u.zip";
    ASSERT_TRUE(writeZip(zip,
        {
            { "Morvane.app/", Type::Dir, 0755, "" },
            { "Morvane.app/bin/morvane", Type::File, 0755, "#!/bin/sh\n" },
            { "Morvane.app/Resources/한글 이름.txt", Type::File, 0644, "내용" },
            { "Morvane.app/lib/libx.so", Type::Link, 0777, "libx.so.1" },
            { "Morvane.app/lib/up", Type::Link, 0777, "../Resources" },
            { "Morvane.app/bin/setid", Type::File, 06777, "x" },
        }));
    ASSERT_EQ(extractZip(zip, tmp.path() / "x"), ExtractStatus::Ok);
    fs::path b = tmp.path() / "x/Morvane.app";
    EXPECT_EQ(fs::status(b / "bin/morvane").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    EXPECT_EQ(readFile(b / "Resources/한글 이름.txt"), "내용");
    EXPECT_EQ(fs::read_symlink(b / "lib/libx.so"), "libx.so.1");
    EXPECT_EQ(fs::read_symlink(b / "lib/up"), "../Resources");
    // Set-id bits and write bits for others never come through.
    EXPECT_EQ(fs::status(b / "bin/setid").permissions() & fs::perms::mask, static_cast<fs::perms>(0755));
}

TEST(ZipExtract, HostileArchivesWriteNothingOutside)
{
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
    } cases[] = {
        { "dot-dot name", { { "../evil.txt", Type::File, 0644, "x" } } },
        { "dot-dot inside name", { { "Morvane.app/../../evil.txt", Type::File, 0644, "x" } } },
        { "absolute name", { { "@OUT/evil.txt", Type::File, 0644, "x" } } },
        { "link to an absolute path", { { "Morvane.app/l", Type::Link, 0777, "@OUT" } } },
        { "link out by dot-dot", { { "Morvane.app/l", Type::Link, 0777, "../../OUT" } } },
        { "write through a link",
            { { "Morvane.app/l", Type::Link, 0777, ".." }, { "Morvane.app/l/../evil.txt", Type::File, 0644, "x" } } },
        { "write into a linked folder", { { "d", Type::Link, 0777, "." }, { "d/evil.txt", Type::File, 0644, "x" } } },
        // Each link stays inside by name; together they lead out.
        { "links chained out",
            { { "a/", Type::Dir, 0755, "" }, { "a/b", Type::Link, 0777, ".." }, { "c", Type::Link, 0777, "a/b/.." } } },
        { "links chained out, dangling",
            { { "a/", Type::Dir, 0755, "" }, { "a/b", Type::Link, 0777, ".." },
                { "c", Type::Link, 0777, "a/b/../OUT-2" } } },
        { "links chained out, written through",
            { { "a/", Type::Dir, 0755, "" }, { "a/b", Type::Link, 0777, ".." }, { "c", Type::Link, 0777, "a/b/.." },
                { "c/evil.txt", Type::File, 0644, "x" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTempDir tmp;
        // "OUT" stands for anything outside; "@OUT" is its absolute path.
        std::vector<ZipEntry> entries = c.entries;
        for (auto& e : entries) {
            for (std::string* s : { &e.name, &e.data }) {
                if (auto at = s->find("@OUT"); at != std::string::npos)
                    s->replace(at, 4, (tmp.path() / "OUT").string());
            }
        }
        fs::create_directories(tmp.path() / "OUT");
        fs::path zip = tmp.path() / "u.zip";
        ASSERT_TRUE(writeZip(zip, entries));
        EXPECT_EQ(extractZip(zip, tmp.path() / "x"), ExtractStatus::Bad);
        for (const auto& p : everything(tmp.path()))
            EXPECT_TRUE(p == "OUT" || p == "u.zip" || p == "x" || p.rfind("x/", 0) == 0) << p;
        EXPECT_TRUE(fs::is_empty(tmp.path() / "OUT"));
    }
}

TEST(ZipExtract, NotAZipIsBad)
{
    ScopedTempDir tmp;
    test::writeFile(tmp.path() / "u.zip", "<html><body>404 Not Found</body></html>");
    EXPECT_EQ(extractZip(tmp.path() / "u.zip", tmp.path() / "x"), ExtractStatus::Bad);
    EXPECT_EQ(extractZip(tmp.path() / "missing.zip", tmp.path() / "y"), ExtractStatus::Bad);
    test::writeFile(tmp.path() / "empty.zip", "");
    EXPECT_EQ(extractZip(tmp.path() / "empty.zip", tmp.path() / "z"), ExtractStatus::Bad);
}

} // namespace
} // namespace mrv
