#include "app/command_line_sketches.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/sketch_arg.h"
#include "platform/glib_ptr.h"
#include "support/main_loop.h"
#include "support/temp_dir.h"

namespace mrv {
namespace {

namespace fs = std::filesystem;
using test::ScopedTempDir;
using test::writeFile;

/// `n` loose sketches outside the work folder, named s0.ino, s1.ino, ...
std::vector<HandOffFile> looseSketches(const fs::path& folder, size_t n)
{
    std::vector<HandOffFile> files;
    for (size_t i = 0; i < n; ++i) {
        fs::path f = folder / ("s" + std::to_string(i) + ".ino");
        writeFile(f, "void setup() {}");
        files.push_back({ f.string(), f });
    }
    return files;
}

size_t lines(const std::string& text)
{
    return text.empty() ? 0 : static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

TEST(HandOff, TakesAtMostTheLimitAndSumsUpTheRestInOneMessage)
{
    ScopedTempDir tmp;
    fs::path work = tmp.path() / "work";
    std::vector<HandOffFile> files = looseSketches(tmp.path() / "in", kHandOffLimit + 50);
    HandOff h = prepareHandOff(work, files);
    EXPECT_EQ(h.opens.size(), kHandOffLimit);
    EXPECT_EQ(h.opens.front(), "s0/s0.ino");
    EXPECT_EQ(h.opens.back(), "s99/s99.ino");
    EXPECT_EQ(h.refusedForNumber, 50u);
    EXPECT_EQ(h.status, 1);
    // The files beyond the limit were not looked at: nothing of them in the work folder.
    EXPECT_TRUE(fs::exists(work / "s99"));
    EXPECT_FALSE(fs::exists(work / "s100"));
    EXPECT_EQ(h.notices.size(), kHandOffLimit);
    std::string summary = h.summary();
    EXPECT_EQ(lines(summary), kSummaryNotices + 2) << summary;
    EXPECT_NE(summary.find("그 밖에 알림 90개"), std::string::npos) << summary;
    EXPECT_TRUE(summary.ends_with("한 번에 100개까지만 열어요 — 나머지 50개는 열지 않았어요")) << summary;
}

TEST(HandOff, SummaryOfAFewFiles)
{
    ScopedTempDir tmp;
    fs::path work = tmp.path() / "work";
    std::vector<HandOffFile> files = looseSketches(tmp.path() / "in", 1);
    writeFile(tmp.path() / "in" / "notes.txt", "x");
    files.push_back({ (tmp.path() / "in" / "notes.txt").string(), tmp.path() / "in" / "notes.txt" });
    files.push_back({ "https://example.invalid/a.ino", std::nullopt });
    HandOff h = prepareHandOff(work, files);
    EXPECT_EQ(h.opens, std::vector<std::string> { "s0/s0.ino" });
    EXPECT_EQ(h.status, 1);
    EXPECT_EQ(h.summary(),
        kSketchCopied + (work / "s0").string() + "\n" + kNotSketch + (tmp.path() / "in" / "notes.txt").string() + "\n"
            + kSketchMissing + "https://example.invalid/a.ino");
    EXPECT_EQ(prepareHandOff(work, {}).summary(), "");
}

/// A command line as a later launch hands it over.
GRef<GApplicationCommandLine> commandLine(const std::vector<std::string>& args)
{
    std::vector<const char*> argv { "morvane" };
    for (const auto& a : args)
        argv.push_back(a.c_str());
    GVariant* arguments = g_variant_new_bytestring_array(argv.data(), static_cast<gssize>(argv.size()));
    return GRef<GApplicationCommandLine>::adopt(
        G_APPLICATION_COMMAND_LINE(g_object_new(G_TYPE_APPLICATION_COMMAND_LINE, "arguments", arguments, nullptr)));
}

TEST(CommandLineSketches, AManyFileHandOffIsPreparedOffTheMainLoopAndReportedOnce)
{
    ScopedTempDir tmp;
    fs::path work = tmp.path() / "work";
    std::vector<std::string> args;
    for (const auto& f : looseSketches(tmp.path() / "in", 2000))
        args.push_back(f.arg);
    std::vector<std::string> scripts;
    std::vector<std::string> messages;
    auto cl = commandLine(args);
    {
        CommandLineSketches sketches(
            work, [&](const std::string& s) { scripts.push_back(s); },
            [&](const std::string& m) { messages.push_back(m); });
        EXPECT_EQ(sketches.take(cl.get()), 0);
        // Nothing is reported from within the command line's handler.
        EXPECT_TRUE(messages.empty());
        ASSERT_TRUE(test::runMainUntil([&] { return !messages.empty(); }));
        // Another turn or two of the loop brings no second message.
        test::runMainUntil([] { return false; }, std::chrono::milliseconds(100));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_LE(lines(messages[0]), kSummaryNotices + 2);
        EXPECT_NE(messages[0].find("나머지 1900개는 열지 않았어요"), std::string::npos) << messages[0];
        EXPECT_EQ(g_application_command_line_get_exit_status(cl.get()), 1);
        // Opens wait for the page.
        EXPECT_TRUE(scripts.empty());
        sketches.pageLoaded(true);
        EXPECT_EQ(scripts.size(), kHandOffLimit);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 100);
}

TEST(CommandLineSketches, EndingWhilePreparingReportsNothingLater)
{
    ScopedTempDir tmp;
    std::vector<std::string> args;
    for (const auto& f : looseSketches(tmp.path() / "in", 50))
        args.push_back(f.arg);
    int messages = 0;
    auto cl = commandLine(args);
    {
        CommandLineSketches sketches(
            tmp.path() / "work", [](const std::string&) {}, [&](const std::string&) { ++messages; });
        sketches.take(cl.get());
    }
    test::runMainUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(messages, 0);
}

} // namespace
} // namespace mrv
