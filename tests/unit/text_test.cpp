#include "core/text.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <utf8proc.h>

namespace mrv {
namespace {

TEST(SplitLines, AFinalBreakEndsTheLastLine)
{
    using Lines = std::vector<std::string_view>;
    const std::pair<std::string_view, Lines> cases[] = {
        { "", {} },
        { "a", { "a" } },
        { "a\n", { "a" } },
        { "a\nb", { "a", "b" } },
        { "\n\n", { "", "" } },
        { "a\r\nb\r\n", { "a\r", "b\r" } },
    };
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(splitLines(text), lines) << testing::PrintToString(std::string(text));
}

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

TEST(IsValidUtf8, FindsABadByteAnywhereInLongAsciiText)
{
    // Long ASCII runs are passed a word at a time: a bad or non-ASCII byte at every place
    // around a word's edges is still seen.
    const std::string ascii(40, 'a');
    for (size_t at = 0; at < ascii.size(); ++at) {
        for (const char* insert : { "\xff", "\xc3", "\xed\xa0\x80", "한" }) {
            std::string text = ascii;
            text.insert(at, insert);
            EXPECT_EQ(isValidUtf8(text), std::string_view(insert) == "한") << "at " << at << " " << insert;
        }
    }
    EXPECT_TRUE(isValidUtf8(ascii));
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

TEST(Utf8StreamDecoder, AnyCutOfTheStreamDecodesLikeTheWhole)
{
    const std::string streams[] = {
        "a한b",
        "\xf0\x9f\x98\x80\xf0\x9f\x98\x80",
        "\xe2\x82z\xe2\x82\xac", // truncated then complete
        "\xed\xa0\x80\xed\x95\x9c", // surrogate then a syllable
        "\xf0\x9f\x98", // ends inside a character
        "\xc3\xff\x80\xc3\xa9",
        "\xf4\x90\x80\x80\xf4\x8f\xbf\xbf",
    };
    for (const auto& s : streams) {
        const std::string whole = decodeUtf8Lossy(s);
        for (size_t a = 0; a <= s.size(); ++a) {
            for (size_t b = a; b <= s.size(); ++b) {
                Utf8StreamDecoder d;
                std::string out;
                d.decode(std::string_view(s).substr(0, a), out);
                d.decode(std::string_view(s).substr(a, b - a), out);
                d.decode(std::string_view(s).substr(b), out);
                d.finish(out);
                EXPECT_EQ(out, whole) << "cuts " << a << "," << b;
            }
        }
    }
}

TEST(Utf8StreamDecoder, HoldsBackOnlyWhatMoreBytesCouldComplete)
{
    Utf8StreamDecoder d;
    std::string out;
    d.decode("x\xf0\x9f", out);
    EXPECT_EQ(out, "x");
    d.decode("\x98", out);
    EXPECT_EQ(out, "x");
    d.decode("\x80", out);
    EXPECT_EQ(out, "x\xf0\x9f\x98\x80");
    d.decode("\xff", out); // never completable: replaced at once
    EXPECT_EQ(out, "x\xf0\x9f\x98\x80" + std::string(kReplacement));
    d.finish(out);
    EXPECT_EQ(out, "x\xf0\x9f\x98\x80" + std::string(kReplacement));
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

TEST(Graphemes, AgreeWithTheSegmentationLibraryOnMixedSequences)
{
    // Characters of every boundary class, in random orders: the counts (whole, and fed
    // one character at a time) and the prefix cuts match the library's own stateful breaks.
    const char32_t pool[] = { 'a', ' ', '\r', '\n', '\t', 0x7F, 0x00AD, 0x0301, 0x200D, 0xFE0F, 0x0903, 0x0600, 0x1100,
        0x1161, 0x11A8, 0xAC00, 0xAC01, 0x1F1F0, 0x1F1F7, 0x1F468, 0x1F469, 0x1F44D, 0x1F3FD, 0x2764, 0x0E33, 0x00E9,
        0xD55C, 0xFFFD, 0x1F600 };
    auto utf8 = [](char32_t cp) {
        utf8proc_uint8_t b[4];
        auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), b);
        return std::string(reinterpret_cast<char*>(b), static_cast<size_t>(n));
    };
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        size_t len = 1 + rng() % 10;
        std::vector<char32_t> cps;
        std::string text;
        std::vector<size_t> starts; // byte offsets where the library begins a cluster
        int32_t state = 0;
        for (size_t k = 0; k < len; ++k) {
            char32_t cp = pool[rng() % std::size(pool)];
            if (k == 0
                || utf8proc_grapheme_break_stateful(
                    static_cast<utf8proc_int32_t>(cps.back()), static_cast<utf8proc_int32_t>(cp), &state))
                starts.push_back(text.size());
            cps.push_back(cp);
            text += utf8(cp);
        }
        ASSERT_EQ(countGraphemes(text), starts.size()) << round;
        GraphemeBreaker b;
        size_t fed = 0;
        for (char32_t cp : cps)
            fed += b.feed(utf8(cp));
        ASSERT_EQ(fed, starts.size()) << round;
        for (size_t n = 0; n < starts.size(); ++n)
            ASSERT_EQ(graphemePrefixBytes(text, n), starts[n]) << round << " n=" << n;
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
