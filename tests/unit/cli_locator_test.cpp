#include "tools/cli_locator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace mrv {
namespace {

namespace fs = std::filesystem;

enum class Entry { Executable, Plain, Folder };

void place(const fs::path& p, Entry kind)
{
    if (kind == Entry::Folder) {
        fs::create_directories(p);
        return;
    }
    test::writeFile(p, "#!/bin/sh\n");
    fs::permissions(
        p, kind == Entry::Executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

TEST(FindCli, SearchesResourcesFirstThenTheHomePlacesInOrder)
{
    if (findCli({}, "/nonexistent-home"))
        GTEST_SKIP() << "a tool is installed in a system place, which outranks the home places";
    // Places by name: "res" is the resources copy; the others are under the home folder.
    const std::string places[] = { "res", "bin", ".local/bin", "Applications" };
    struct Case {
        std::vector<std::pair<std::string, Entry>> present;
        std::string want; // "" for none
    } cases[] = {
        { {}, "" },
        { { { "res", Entry::Executable }, { "bin", Entry::Executable } }, "res" },
        { { { "res", Entry::Plain }, { "bin", Entry::Executable } }, "bin" },
        { { { "res", Entry::Folder }, { ".local/bin", Entry::Executable } }, ".local/bin" },
        { { { "bin", Entry::Executable }, { ".local/bin", Entry::Executable } }, "bin" },
        { { { "bin", Entry::Plain }, { ".local/bin", Entry::Executable }, { "Applications", Entry::Executable } },
            ".local/bin" },
        { { { ".local/bin", Entry::Folder }, { "Applications", Entry::Executable } }, "Applications" },
        { { { "res", Entry::Plain }, { "bin", Entry::Plain }, { "Applications", Entry::Folder } }, "" },
    };
    for (const auto& c : cases) {
        test::ScopedTempDir dir;
        fs::path resources = dir.path() / "Resources";
        fs::path home = dir.path() / "home";
        fs::create_directories(resources);
        fs::create_directories(home);
        auto pathOf = [&](const std::string& name) {
            return name == "res" ? resources / "arduino-cli" : home / name / "arduino-cli";
        };
        for (const auto& [name, kind] : c.present)
            place(pathOf(name), kind);
        auto found = findCli(resources, home);
        if (c.want.empty())
            EXPECT_FALSE(found) << *found;
        else
            EXPECT_EQ(found, pathOf(c.want));
    }
}

TEST(FindCli, LooksAgainOnEveryCallAndJoinsHomeAsText)
{
    if (findCli({}, "/nonexistent-home"))
        GTEST_SKIP() << "a tool is installed in a system place";
    test::ScopedTempDir dir;
    EXPECT_FALSE(findCli({}, dir.path()));
    place(dir.path() / "bin" / "arduino-cli", Entry::Executable);
    // The home text is joined as it is: a trailing separator stays in the result.
    fs::path home = dir.path().string() + "/";
    EXPECT_EQ(findCli({}, home), fs::path(dir.path().string() + "//bin/arduino-cli"));
    fs::remove(dir.path() / "bin" / "arduino-cli");
    EXPECT_FALSE(findCli({}, home));
    // No resources folder: only the fixed and home places are searched.
    place(dir.path() / "arduino-cli", Entry::Executable);
    EXPECT_FALSE(findCli({}, dir.path()));
}

TEST(IsExecutableFile, NeedsAnEntryTheUserMayRun)
{
    test::ScopedTempDir dir;
    place(dir.path() / "x", Entry::Executable);
    place(dir.path() / "p", Entry::Plain);
    place(dir.path() / "d", Entry::Folder);
    fs::create_symlink(dir.path() / "x", dir.path() / "link");
    fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
    EXPECT_TRUE(isExecutableFile(dir.path() / "x"));
    EXPECT_TRUE(isExecutableFile(dir.path() / "link"));
    EXPECT_FALSE(isExecutableFile(dir.path() / "p"));
    EXPECT_FALSE(isExecutableFile(dir.path() / "d"));
    EXPECT_FALSE(isExecutableFile(dir.path() / "dangling"));
    EXPECT_FALSE(isExecutableFile(dir.path() / "missing"));
    EXPECT_FALSE(isExecutableFile(""));
}

} // namespace
} // namespace mrv
