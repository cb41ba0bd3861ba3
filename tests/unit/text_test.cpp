#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace mrv {
namespace {

TEST(DecodeUtf8Lossy, ReplacesEachMaximalIllFormedSubpart)
{
    const std::string R = std::string(kReplacement);
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        { "abc", "abc" },
        { "한글", "한글" },
        { "\xff", R },
        { "a\x80z", "a" + R + "z" },
        { "\xe2\x82", R }, // truncated sequence: one replacement
        { "\xe2\x82z", R + "z" },
        { "\xc0\xaf", R + R }, // overlong: each byte
        { "\xed\xa0\x80", R + R + R }, // surrogate
        { "\xf4\x90\x80\x80", R + R + R + R }, // beyond U+10FFFF
        { "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80" },
        { std::string("\0", 1), std::string("\0", 1) },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeUtf8Lossy(c.in), c.want);
        EXPECT_EQ(isValidUtf8(c.in), c.in == c.want);
    }
}

TEST(IncompleteUtf8Tail, FindsOnlyCompletableEnds)
{
    struct Case {
        std::string in;
        size_t want;
    } cases[] = {
        { "", 0 }, { "abc", 0 }, { "한", 0 }, { "a\xed", 1 }, { "a\xed\x95", 2 }, { "\xf0\x9f\x98", 3 },
        { "\xf0\x9f", 2 }, { "\xff", 0 }, { "a\x80", 0 }, { "\xe0\x80", 0 }, // can never complete: bad second byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(incompleteUtf8Tail(c.in), c.want) << c.in.size();
}

TEST(Graphemes, CountsUserPerceivedCharacters)
{
    struct Case {
        std::string in;
        size_t want;
    } cases[] = {
        { "", 0 }, { "abc", 3 }, { "\r\n", 1 }, { "a\r\nb", 3 }, { "\n\r", 2 },
        { "e\xcc\x81", 1 }, // e + combining acute
        { "a e\xcc\x81\xcc\x81 b", 5 }, { "한국어", 3 },
        { "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab", 1 }, // conjoining jamo: one syllable
        { "\xf0\x9f\x87\xb0\xf0\x9f\x87\xb7", 1 }, // flag KR
        { "\xf0\x9f\x87\xb0\xf0\x9f\x87\xb7\xf0\x9f\x87\xba", 2 },
        { "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 1 }, // family ZWJ
        { "x\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 2 }, // thumbs up + skin tone
    };
    for (const auto& c : cases) {
        EXPECT_EQ(countGraphemes(c.in), c.want) << c.in;
        // Fed one byte-complete character at a time, the count is the same.
        GraphemeBreaker b;
        size_t n = 0;
        for (size_t i = 0; i < c.in.size();) {
            size_t len = 1;
            auto lead = static_cast<unsigned char>(c.in[i]);
            if (lead >= 0xF0)
                len = 4;
            else if (lead >= 0xE0)
                len = 3;
            else if (lead >= 0xC0)
                len = 2;
            n += b.feed(std::string_view(c.in).substr(i, len));
            i += len;
        }
        EXPECT_EQ(n, c.want) << c.in;
    }
}

TEST(Graphemes, PrefixAndSuffixCutAtClusterBoundaries)
{
    std::string s = "ab\r\nce\xcc\x81z"; // a b CRLF c é z = 6
    size_t counted = 0;
    EXPECT_EQ(graphemePrefixBytes(s, 3, &counted), 4u);
    EXPECT_EQ(counted, 3u);
    EXPECT_EQ(graphemePrefixBytes(s, 5, &counted), s.size() - 1);
    EXPECT_EQ(graphemePrefixBytes(s, 99, &counted), s.size());
    EXPECT_EQ(counted, 6u);
    EXPECT_EQ(graphemePrefixBytes(s, 0), 0u);
    EXPECT_EQ(s.substr(graphemeSuffixStart(s, 2)), "e\xcc\x81z");
    EXPECT_EQ(s.substr(graphemeSuffixStart(s, 4)), "\r\nce\xcc\x81z");
    EXPECT_EQ(graphemeSuffixStart(s, 6), 0u);
    EXPECT_EQ(graphemeSuffixStart(s, 60), 0u);
    EXPECT_EQ(graphemeSuffixStart(s, 0), s.size());
}

TEST(Graphemes, SuffixOfLongTextMatchesAFullCount)
{
    // Long runs without an ASCII pair force the window to widen.
    std::string flags;
    for (int i = 0; i < 3001; ++i)
        flags += "\xf0\x9f\x87\xb0"; // regional indicator K: pairs into flags
    std::string texts[] = {
        std::string(100000, 'x') + "e\xcc\x81",
        std::string(5000, 'a') + flags,
        [] {
            std::string k;
            for (int i = 0; i < 20000; ++i)
                k += "각";
            return k;
        }(),
        [] {
            std::string m;
            for (int i = 0; i < 5000; ++i)
                m += "a\xcc\x81\xcc\x82\n";
            return m;
        }(),
    };
    for (const auto& t : texts) {
        size_t total = countGraphemes(t);
        for (size_t n : { size_t(1), size_t(7), size_t(1000), total - 1, total }) {
            size_t at = graphemeSuffixStart(t, n);
            EXPECT_EQ(countGraphemes(std::string_view(t).substr(at)), n) << "n=" << n;
            EXPECT_EQ(countGraphemes(std::string_view(t).substr(0, at)) + n, total) << "n=" << n;
        }
    }
}

TEST(DecodeUtf8LossyTail, MatchesDecodingAndCuttingTheWhole)
{
    // Reference: decode everything, segment from the very start, keep the last n.
    auto reference = [](std::string_view bytes, size_t n) {
        std::string text = decodeUtf8Lossy(bytes);
        size_t total = countGraphemes(text);
        return total <= n ? text : text.substr(graphemePrefixBytes(text, total - n));
    };
    const std::string flag = "\xf0\x9f\x87\xb0"; // one regional indicator
    auto repeat = [](const std::string& unit, size_t times) {
        std::string s;
        for (size_t i = 0; i < times; ++i)
            s += unit;
        return s;
    };
    const std::string inputs[] = {
        "", "short",
        repeat("x", 3000) + repeat(flag, 301) + " " + repeat(flag, 7), // pairing depends on the run's start
        repeat("a ", 500) + repeat(flag, 999), // flags only at the end
        repeat("\x80", 4000) + "abc", // stray continuation bytes: one U+FFFD each
        repeat("ab\xe2\x82", 900) + "\xe2", // truncated sequences around any cut
        repeat("\xf0\x9f\x98\x80 ", 700), // emoji and spaces
        repeat("\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab", 2000), // jamo only: no early boundary
        repeat("a\r\n", 1500), // CR LF never split
        repeat("x\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81", 800), // long clusters
        repeat(" \xe2\x80\x8d\xf0\x9f\x91\xa9", 900), // ZWJ after ASCII
        repeat("\xff\xfe", 1000) + "\xc3", // bytes that never start a character
        repeat("한", 3000) + "x\xcc\x81" + repeat("Q", 332), // no boundary between x and its mark
    };
    for (const auto& in : inputs) {
        for (size_t n : { size_t(0), size_t(1), size_t(2), size_t(10), size_t(333), size_t(1000), size_t(5000) })
            EXPECT_EQ(decodeUtf8LossyTail(in, n), reference(in, n)) << "size " << in.size() << ", n " << n;
    }
}

TEST(ToNfc, ComposesDecomposedText)
{
    EXPECT_EQ(toNfc("e\xcc\x81"), "\xc3\xa9");
    EXPECT_EQ(toNfc("\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab"), "한");
    EXPECT_EQ(toNfc("plain"), "plain");
    EXPECT_EQ(toNfc("\xff"), "\xff");
}

} // namespace
} // namespace mrv
