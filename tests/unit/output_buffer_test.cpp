#include "monitor/output_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/text.h"

namespace mrv {
namespace {

const std::string R(kReplacement);

std::string repeat(std::string_view unit, size_t n)
{
    std::string s;
    s.reserve(unit.size() * n);
    for (size_t i = 0; i < n; ++i)
        s.append(unit);
    return s;
}

TEST(MonitorBuffer, ReadHandsOutEachPieceOnceUnlessAll)
{
    OutputBuffer mon;
    EXPECT_EQ(mon.read(false), "");
    mon.ingest("one ");
    EXPECT_EQ(mon.read(false), "one ");
    EXPECT_EQ(mon.read(false), "");
    mon.ingest("two");
    EXPECT_EQ(mon.read(true), "one two");
    EXPECT_EQ(mon.cursor(), 7u);
    EXPECT_EQ(mon.read(false), "");
    mon.ingest(" 셋");
    EXPECT_EQ(mon.read(false), " 셋");
    EXPECT_EQ(mon.length(), 9u);
    EXPECT_EQ(mon.cursor(), 9u);
}

TEST(MonitorBuffer, ACharacterSplitAcrossChunksArrivesWhole)
{
    // Ill-formed bytes stay replacement characters; bytes that only wait for the rest of
    // their character do not. Every way of cutting the stream gives the same text.
    const std::string stream
        = "a한\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd|\xff|\xe2\x82z|e\xcc\x81\r\n\xf0\x9f\x87\xb0\xf0\x9f\x87\xb7";
    const std::string want = decodeUtf8Lossy(stream);
    const size_t chars = countGraphemes(want);
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        OutputBuffer mon;
        mon.ingest(stream.substr(0, cut));
        std::string got = mon.read(false);
        mon.ingest(stream.substr(cut));
        got += mon.read(false);
        EXPECT_EQ(got, want) << "cut at " << cut;
        EXPECT_EQ(mon.length(), chars) << "cut at " << cut;
        EXPECT_EQ(mon.read(true), want);
    }
    OutputBuffer bytewise;
    std::string got;
    for (char c : stream) {
        bytewise.ingest(std::string_view(&c, 1));
        got += bytewise.read(false);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(bytewise.length(), chars);
}

TEST(MonitorBuffer, ACharacterThatGoesOnInTheNextChunkIsCountedOnceAndNotLost)
{
    OutputBuffer mon;
    mon.ingest("e");
    EXPECT_EQ(mon.read(false), "e");
    mon.ingest("\xcc\x81"); // combining acute: still the same character
    EXPECT_EQ(mon.length(), 1u);
    EXPECT_EQ(mon.read(false), "\xcc\x81");
    mon.ingest("\xf0\x9f\x87\xb0"); // regional indicator K ...
    mon.ingest("\xf0\x9f\x87\xb7"); // ... and R: one flag
    EXPECT_EQ(mon.length(), 2u);
    mon.ingest("x");
    EXPECT_EQ(mon.length(), 3u);
    EXPECT_EQ(mon.read(true), "e\xcc\x81\xf0\x9f\x87\xb0\xf0\x9f\x87\xb7x");
}

TEST(MonitorBuffer, ADanglingSequenceAtTheEndOfOutputBecomesAReplacement)
{
    OutputBuffer mon;
    mon.ingest("ab\xf0\x9f");
    EXPECT_EQ(mon.read(false), "ab");
    mon.endOfOutput();
    EXPECT_EQ(mon.read(false), R);
    mon.endOfOutput(); // nothing more waits
    EXPECT_EQ(mon.read(true), "ab" + R);
}

TEST(MonitorBuffer, TrimKeepsTheLast300000CharactersAndMovesTheCursorBack)
{
    // 399,000 characters, a read that left the cursor somewhere, then 2,000 more in one
    // chunk: the buffer keeps its last 300,000 and the cursor moves back by 101,000.
    struct Case {
        std::string_view unit;
        size_t readAfter; // characters ingested before the read
        size_t cursorAfterTrim;
    } cases[] = {
        { "a", 0, 0 },
        { "a", 50000, 0 },
        { "a", 101000, 0 },
        { "a", 150000, 49000 },
        { "a", 399000, 298000 },
        { "한", 200000, 99000 },
        { "e\xcc\x81", 399000, 298000 },
        { "\xf0\x9f\x87\xb0\xf0\x9f\x87\xb7", 120000, 19000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.unit) + " read after " + std::to_string(c.readAfter));
        OutputBuffer mon;
        mon.ingest(repeat(c.unit, c.readAfter));
        if (c.readAfter)
            mon.read(false);
        mon.ingest(repeat(c.unit, 399000 - c.readAfter));
        EXPECT_EQ(mon.length(), 399000u);
        mon.ingest(repeat(c.unit, 2000));
        EXPECT_EQ(mon.length(), 300000u);
        EXPECT_EQ(mon.cursor(), c.cursorAfterTrim);
        std::string unread = mon.read(false);
        EXPECT_EQ(unread.size(), (300000 - c.cursorAfterTrim) * c.unit.size());
        EXPECT_EQ(mon.read(true), repeat(c.unit, 300000));
    }
}

TEST(MonitorBuffer, TrimCutsAtCharacterBoundaries)
{
    // Text whose characters have different byte lengths: the kept part is exactly the
    // last 300,000 characters of the whole.
    std::string units[] = { "a", "한", "e\xcc\x81\xcc\x82", "\r\n", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd" };
    std::string all;
    for (size_t i = 0; i < 400100; ++i)
        all += units[(i * 7) % 5];
    OutputBuffer mon;
    for (size_t at = 0; at < all.size(); at += 65536)
        mon.ingest(std::string_view(all).substr(at, 65536));
    size_t total = countGraphemes(all);
    ASSERT_EQ(total, 400100u);
    // The last chunk took it over the threshold once.
    size_t kept = mon.length();
    EXPECT_GE(kept, 300000u);
    EXPECT_LE(kept, 400000u);
    std::string buf = mon.read(true);
    EXPECT_EQ(buf, all.substr(graphemeSuffixStart(all, kept)));
    EXPECT_EQ(countGraphemes(buf), kept);
}

TEST(MonitorBuffer, ResetStartsANewStream)
{
    OutputBuffer mon;
    mon.ingest("old \xf0\x9f");
    mon.read(false);
    mon.reset();
    EXPECT_EQ(mon.length(), 0u);
    EXPECT_EQ(mon.cursor(), 0u);
    // The half character of the old stream does not join the new one's text.
    mon.ingest("\x91\x8dnew");
    EXPECT_EQ(mon.read(false), decodeUtf8Lossy("\x91\x8dnew"));
}

} // namespace
} // namespace mrv
