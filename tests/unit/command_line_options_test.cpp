#include "app/command_line_options.h"

#include <gtest/gtest.h>

namespace mrv {
namespace {

using Kind = CommandLineAction::Kind;

TEST(CommandLineOptions, ReadsWhatTheCommandLineAsks)
{
    struct Case {
        std::vector<std::string_view> args;
        Kind kind;
        std::string option;
    } cases[] = {
        { {}, Kind::Run, "" },
        { { "blink.ino", "dir/x.ino" }, Kind::Run, "" },
        { { "--selftest" }, Kind::Run, "" },
        { { "--gapplication-service" }, Kind::Run, "" },
        { { "-" }, Kind::Run, "" },
        { { "--help" }, Kind::Help, "" },
        { { "-h" }, Kind::Help, "" },
        { { "blink.ino", "--version" }, Kind::Version, "" },
        { { "--version", "--help" }, Kind::Version, "" },
        { { "--verbose" }, Kind::BadOption, "--verbose" },
        { { "-x", "--help" }, Kind::BadOption, "-x" },
        { { "--selftest", "--help=yes" }, Kind::BadOption, "--help=yes" },
        // After "--" everything is a file, even names that look like options.
        { { "--", "--version", "-x.ino" }, Kind::Run, "" },
    };
    for (const auto& c : cases) {
        CommandLineAction got = readCommandLine(c.args);
        std::string shown;
        for (auto a : c.args)
            shown.append(a).append(" ");
        EXPECT_EQ(got.kind, c.kind) << shown;
        EXPECT_EQ(got.option, c.option) << shown;
    }
}

TEST(CommandLineOptions, Texts)
{
    EXPECT_EQ(versionText("1.2", 42), "Morvane 1.2 (빌드 42)");
    EXPECT_NE(helpText().find("--version"), std::string::npos);
    EXPECT_NE(badOptionText("--what").find("--what"), std::string::npos);
}

} // namespace
} // namespace mrv
