#include "core/text.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace mrv {

namespace {

// Length of the sequence a lead byte starts, 0 for a byte that cannot lead.
// Second-byte ranges follow the table of well-formed UTF-8 (no overlongs, no surrogates).
inline int seqLen(unsigned char b)
{
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return 2;
    if (b >= 0xE0 && b <= 0xEF)
        return 3;
    if (b >= 0xF0 && b <= 0xF4)
        return 4;
    return 0;
}

inline bool secondOk(unsigned char lead, unsigned char b)
{
    switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return b >= 0x80 && b <= 0xBF;
    }
}

// Length of the well-formed sequence at s[i], or the negative length of the maximal
// ill-formed subpart there (at least 1) when it is not well formed.
inline int scan(std::string_view s, size_t i)
{
    auto lead = static_cast<unsigned char>(s[i]);
    int len = seqLen(lead);
    if (len == 1)
        return 1;
    if (len == 0)
        return -1;
    size_t k = 1;
    for (; k < static_cast<size_t>(len); ++k) {
        if (i + k >= s.size())
            return -static_cast<int>(k);
        auto b = static_cast<unsigned char>(s[i + k]);
        bool ok = k == 1 ? secondOk(lead, b) : (b >= 0x80 && b <= 0xBF);
        if (!ok)
            return -static_cast<int>(k);
    }
    return len;
}

inline char32_t decodeAt(std::string_view s, size_t i, int len)
{
    auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

} // namespace

namespace {

// Index of the first byte at or after i that is not ASCII, eight bytes at a time.
inline size_t skipAscii(std::string_view s, size_t i)
{
    const size_t size = s.size();
    while (i + 8 <= size) {
        uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080ull)
            break;
        i += 8;
    }
    while (i < size && static_cast<unsigned char>(s[i]) < 0x80)
        ++i;
    return i;
}

} // namespace

void appendUtf8Lossy(std::string& out, std::string_view bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        // Copy the well-formed stretch in one go.
        size_t start = i;
        for (;;) {
            if (static_cast<unsigned char>(bytes[i]) < 0x80) {
                i = skipAscii(bytes, i);
                if (i >= bytes.size())
                    break;
            }
            int n = scan(bytes, i);
            if (n <= 0)
                break;
            i += static_cast<size_t>(n);
        }
        out.append(bytes.substr(start, i - start));
        if (i < bytes.size()) {
            out.append(kReplacement);
            i += static_cast<size_t>(-scan(bytes, i));
        }
    }
}

std::string decodeUtf8Lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    appendUtf8Lossy(out, bytes);
    return out;
}

void Utf8StreamDecoder::decode(std::string_view chunk, std::string& out)
{
    size_t used = 0;
    if (m_carryLen > 0) {
        // Complete the waiting sequence with as many bytes as it still needs; if a byte
        // does not fit, the waiting part is ill-formed and decodes as such.
        std::string_view held(m_carry, m_carryLen);
        while (used < chunk.size() && incompleteUtf8Tail(held) == held.size()) {
            m_carry[m_carryLen++] = chunk[used++];
            held = std::string_view(m_carry, m_carryLen);
        }
        if (incompleteUtf8Tail(held) == held.size())
            return; // still incomplete: the chunk was too short
        m_carryLen = 0;
        appendUtf8Lossy(out, held);
    }
    std::string_view rest = chunk.substr(used);
    size_t tail = incompleteUtf8Tail(rest);
    appendUtf8Lossy(out, rest.substr(0, rest.size() - tail));
    std::memcpy(m_carry, rest.data() + rest.size() - tail, tail);
    m_carryLen = tail;
}

void Utf8StreamDecoder::finish(std::string& out)
{
    if (m_carryLen > 0)
        appendUtf8Lossy(out, std::string_view(m_carry, m_carryLen));
    m_carryLen = 0;
}

bool isValidUtf8(std::string_view bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        // Plain ASCII eight bytes at a time: a tool's whole answer is tens of MB of it.
        if (i + 8 <= bytes.size()) {
            uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        int n = scan(bytes, i);
        if (n < 0)
            return false;
        i += static_cast<size_t>(n);
    }
    return true;
}

size_t incompleteUtf8Tail(std::string_view bytes)
{
    // Walk back over at most three continuation bytes to a lead byte.
    size_t n = bytes.size();
    for (size_t back = 1; back <= 4 && back <= n; ++back) {
        auto b = static_cast<unsigned char>(bytes[n - back]);
        if (b >= 0x80 && b <= 0xBF)
            continue;
        int len = seqLen(b);
        if (len <= 1 || static_cast<size_t>(len) <= back)
            return 0;
        // Incomplete only if what is there is a valid beginning of a sequence.
        int s = scan(bytes, n - back);
        return s == -static_cast<int>(back) ? back : 0;
    }
    return 0;
}

namespace {

// Cluster boundaries by the segmentation library's rules, applied to bound classes that
// are looked up once per character (the library's own stateful call looks up both
// neighbours every time). `state` is the class of the previous character, adjusted for
// emoji sequences and regional-indicator pairs exactly as the library does; 0 before the
// first character.
inline bool breakBetween(int lbc, int tbc)
{
    if (lbc == UTF8PROC_BOUNDCLASS_START)
        return true; // GB1
    if (lbc == UTF8PROC_BOUNDCLASS_CR && tbc == UTF8PROC_BOUNDCLASS_LF)
        return false; // GB3
    if (lbc >= UTF8PROC_BOUNDCLASS_CR && lbc <= UTF8PROC_BOUNDCLASS_CONTROL)
        return true; // GB4
    if (tbc >= UTF8PROC_BOUNDCLASS_CR && tbc <= UTF8PROC_BOUNDCLASS_CONTROL)
        return true; // GB5
    if (lbc == UTF8PROC_BOUNDCLASS_L
        && (tbc == UTF8PROC_BOUNDCLASS_L || tbc == UTF8PROC_BOUNDCLASS_V || tbc == UTF8PROC_BOUNDCLASS_LV
            || tbc == UTF8PROC_BOUNDCLASS_LVT))
        return false; // GB6
    if ((lbc == UTF8PROC_BOUNDCLASS_LV || lbc == UTF8PROC_BOUNDCLASS_V)
        && (tbc == UTF8PROC_BOUNDCLASS_V || tbc == UTF8PROC_BOUNDCLASS_T))
        return false; // GB7
    if ((lbc == UTF8PROC_BOUNDCLASS_LVT || lbc == UTF8PROC_BOUNDCLASS_T) && tbc == UTF8PROC_BOUNDCLASS_T)
        return false; // GB8
    if (tbc == UTF8PROC_BOUNDCLASS_EXTEND || tbc == UTF8PROC_BOUNDCLASS_ZWJ || tbc == UTF8PROC_BOUNDCLASS_SPACINGMARK
        || lbc == UTF8PROC_BOUNDCLASS_PREPEND)
        return false; // GB9, GB9a, GB9b
    if (lbc == UTF8PROC_BOUNDCLASS_E_ZWG && tbc == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC)
        return false; // GB11
    if (lbc == UTF8PROC_BOUNDCLASS_REGIONAL_INDICATOR && tbc == UTF8PROC_BOUNDCLASS_REGIONAL_INDICATOR)
        return false; // GB12, GB13
    return true; // GB999
}

inline bool stepBreak(int32_t& state, int tbc)
{
    if (state == UTF8PROC_BOUNDCLASS_START) {
        state = tbc;
        return true;
    }
    bool brk = breakBetween(state, tbc);
    if (state == tbc && tbc == UTF8PROC_BOUNDCLASS_REGIONAL_INDICATOR)
        state = UTF8PROC_BOUNDCLASS_OTHER; // a pair is complete: the next indicator starts anew
    else if (state == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC)
        state = tbc == UTF8PROC_BOUNDCLASS_EXTEND ? UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC
            : tbc == UTF8PROC_BOUNDCLASS_ZWJ      ? UTF8PROC_BOUNDCLASS_E_ZWG
                                                  : tbc;
    else
        state = tbc;
    return brk;
}

inline int asciiClass(unsigned char c)
{
    if (c == '\r')
        return UTF8PROC_BOUNDCLASS_CR;
    if (c == '\n')
        return UTF8PROC_BOUNDCLASS_LF;
    if (c < 0x20 || c == 0x7F)
        return UTF8PROC_BOUNDCLASS_CONTROL;
    return UTF8PROC_BOUNDCLASS_OTHER;
}

inline int classOf(char32_t cp)
{
    // Precomposed Hangul syllables are LV or LVT by arithmetic; Korean text is mostly these.
    if (cp >= 0xAC00 && cp <= 0xD7A3)
        return (cp - 0xAC00) % 28 == 0 ? UTF8PROC_BOUNDCLASS_LV : UTF8PROC_BOUNDCLASS_LVT;
    return utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->boundclass;
}

// Length of the valid sequence a lead byte starts; 1 for anything else, so bad input
// never stalls a scan.
inline int validLen(unsigned char b)
{
    return b < 0xE0 ? (b < 0xC2 ? 1 : 2) : (b < 0xF0 ? 3 : (b < 0xF5 ? 4 : 1));
}

// Walks valid UTF-8 from `i`, calling `onBreak(offset)` at every cluster start; stops
// early when it returns false. `state` and `prevAscii` carry across calls. Returns where
// it stopped (the size when it ran to the end).
template <typename OnBreak>
inline size_t walkBreaks(std::string_view s, size_t i, int32_t& state, bool& prevAscii, OnBreak&& onBreak)
{
    const size_t size = s.size();
    while (i < size) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80 && prevAscii && state != UTF8PROC_BOUNDCLASS_START) {
            // Between two ASCII characters there is always a break except CR LF, whatever
            // came before.
            bool cr = state == UTF8PROC_BOUNDCLASS_CR;
            for (;;) {
                if (!(cr && c == '\n') && !onBreak(i))
                    return i;
                cr = c == '\r';
                ++i;
                if (i >= size)
                    break;
                c = static_cast<unsigned char>(s[i]);
                if (c >= 0x80)
                    break;
            }
            state = asciiClass(static_cast<unsigned char>(s[i - 1]));
            continue;
        }
        int len = 1;
        int cls;
        if (c < 0x80) {
            cls = asciiClass(c);
        } else {
            len = validLen(c);
            if (i + static_cast<size_t>(len) > size)
                len = 1;
            cls = classOf(decodeAt(s, i, len));
        }
        if (stepBreak(state, cls) && !onBreak(i))
            return i;
        prevAscii = c < 0x80;
        i += static_cast<size_t>(len);
    }
    return size;
}

} // namespace

size_t GraphemeBreaker::feed(std::string_view s, size_t* firstStart)
{
    size_t count = 0;
    size_t first = s.size();
    walkBreaks(s, 0, m_state, m_prevAscii, [&](size_t at) {
        if (count++ == 0)
            first = at;
        return true;
    });
    if (firstStart)
        *firstStart = first;
    return count;
}

size_t countGraphemes(std::string_view utf8)
{
    GraphemeBreaker b;
    return b.feed(utf8);
}

size_t graphemePrefixBytes(std::string_view s, size_t n, size_t* counted)
{
    // Find the start of cluster n+1: that is where the first n end.
    size_t clusters = 0;
    int32_t state = 0;
    bool prevAscii = false;
    size_t at = walkBreaks(s, 0, state, prevAscii, [&](size_t) {
        if (clusters == n)
            return false;
        ++clusters;
        return true;
    });
    if (counted)
        *counted = clusters;
    return at;
}

namespace {

// True when a cluster certainly begins at byte i (0 < i < size, i at a character start),
// whatever precedes the character before it. After an ASCII character the break depends
// only on the two characters: the rules that look further back (emoji ZWJ sequences,
// regional-indicator pairs) need a non-ASCII character before the candidate break.
inline bool certainBoundary(std::string_view s, size_t i)
{
    auto a = static_cast<unsigned char>(s[i - 1]);
    auto b = static_cast<unsigned char>(s[i]);
    if (a >= 0x80 || (b >= 0x80 && b <= 0xBF))
        return false;
    if (b < 0x80)
        return !(a == '\r' && b == '\n');
    int len = scan(s, i);
    if (len <= 0)
        return false;
    int32_t state = 0;
    return utf8proc_grapheme_break_stateful(
        static_cast<utf8proc_int32_t>(a), static_cast<utf8proc_int32_t>(decodeAt(s, i, len)), &state);
}

} // namespace

size_t graphemeSuffixStart(std::string_view s, size_t n)
{
    if (n == 0)
        return s.size();
    // Look at a window at the end that probably holds n characters; start counting
    // at a boundary that does not depend on earlier text; widen the window if short.
    size_t window = n * 4 + 64;
    for (;;) {
        size_t from = 0;
        if (window < s.size()) {
            from = s.size() - window;
            while (from < s.size() && !certainBoundary(s, from))
                ++from;
            if (from >= s.size()) {
                if (window >= s.size())
                    from = 0;
                else {
                    window *= 2;
                    continue;
                }
            }
        }
        std::string_view tail = s.substr(from);
        size_t total = countGraphemes(tail);
        if (total <= n) {
            if (from == 0)
                return 0;
            window *= 2;
            continue;
        }
        return from + graphemePrefixBytes(tail, total - n);
    }
}

std::string decodeUtf8LossyTail(std::string_view bytes, size_t n)
{
    if (n == 0)
        return {};
    // Decode a window at the end that probably holds n characters and count from its first
    // cluster boundary that does not depend on earlier text. Such a boundary follows an
    // ASCII character, and decoding always takes an ASCII byte on its own, so from there on
    // the window decodes exactly as the whole does. Widen the window when it falls short.
    size_t window = n * 4 + 64;
    while (window < bytes.size()) {
        std::string text = decodeUtf8Lossy(bytes.substr(bytes.size() - window));
        size_t from = 1;
        while (from < text.size() && !certainBoundary(text, from))
            ++from;
        if (from < text.size()) {
            std::string_view tail = std::string_view(text).substr(from);
            size_t total = countGraphemes(tail);
            if (total >= n)
                return text.substr(from + graphemePrefixBytes(tail, total - n));
        }
        window *= 2;
    }
    std::string text = decodeUtf8Lossy(bytes);
    return text.substr(graphemeSuffixStart(text, n));
}

std::string toNfc(std::string_view utf8)
{
    utf8proc_uint8_t* out = nullptr;
    utf8proc_ssize_t len = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()),
        static_cast<utf8proc_ssize_t>(utf8.size()), &out,
        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (len < 0 || !out)
        return std::string(utf8);
    std::string result(reinterpret_cast<char*>(out), static_cast<size_t>(len));
    std::free(out);
    return result;
}

std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

} // namespace mrv
