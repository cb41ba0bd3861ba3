#include "doctor/udev_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace mrv {
namespace {

namespace fs = std::filesystem;
using test::ScopedTempDir;

TEST(UdevRules, AFileOfOneNameIsReadFromTheFirstFolderUnlessMasked)
{
    ScopedTempDir dir;
    const fs::path etc = dir.path() / "etc";
    const fs::path lib = dir.path() / "lib";
    fs::create_directories(etc);
    fs::create_directories(lib);
    test::writeFile(lib / "10-a.rules", "lib a\n");
    test::writeFile(etc / "10-a.rules", "etc a\n"); // overrides the library's
    test::writeFile(lib / "20-b.rules", "lib b\n");
    fs::create_symlink("/dev/null", etc / "20-b.rules"); // masks it
    test::writeFile(lib / "30-c.rules", "lib c\n");
    test::writeFile(etc / "30-c.rules", ""); // an empty file masks too
    test::writeFile(lib / "05-d.rules", "lib d\n");
    test::writeFile(lib / "README", "not a rules file\n");

    const std::vector<fs::path> got = effectiveRules({ etc, dir.path() / "missing", lib });
    EXPECT_EQ(got, (std::vector<fs::path> { etc / "10-a.rules", lib / "05-d.rules" }));
}

TEST(UdevRules, LogicalLinesJoinContinuationsAndLeaveOutComments)
{
    ScopedTempDir dir;
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        { "", {} },
        { "# only a comment\n\n   \n", {} },
        { "A==\"1\", \\\n  B=\"2\"\n", { "A==\"1\",   B=\"2\"" } },
        { "A\r\n  # indented comment\r\nB", { "A", "B" } },
        // A continuation at the end of the file still ends its rule.
        { "A \\\nB \\\n", { "A B " } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        test::writeFile(dir.path() / "x.rules", c.text);
        EXPECT_EQ(ruleLines(dir.path() / "x.rules"), c.lines);
    }
    EXPECT_TRUE(ruleLines(dir.path() / "missing.rules").empty());
}

} // namespace
} // namespace mrv
