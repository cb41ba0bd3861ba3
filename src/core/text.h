#pragma once

// Text as the user sees it: UTF-8 decoding with replacement, and lengths and cuts in
// user-perceived characters (extended grapheme clusters).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mrv {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

/// Decodes bytes as UTF-8, replacing each maximal ill-formed subpart with U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);
/// The same decoding, appended to `out`.
void appendUtf8Lossy(std::string& out, std::string_view bytes);
bool isValidUtf8(std::string_view bytes);
/// How many bytes at the end of `bytes` form the start of a UTF-8 sequence that more
/// bytes could still complete (0 to 3). Used to carry a split character to the next chunk.
size_t incompleteUtf8Tail(std::string_view bytes);

/// Decodes a byte stream that arrives in chunks. A character split between two chunks
/// is held back and completed by the next one, so the output is exactly what decoding
/// the whole stream at once would give.
class Utf8StreamDecoder {
public:
    /// Appends the text of `chunk` to `out`; an incomplete sequence at its end waits for more.
    void decode(std::string_view chunk, std::string& out);
    /// The stream has ended: a sequence still waiting becomes U+FFFD.
    void finish(std::string& out);
    void reset() { m_carryLen = 0; }

private:
    char m_carry[4] = {};
    size_t m_carryLen = 0; ///< bytes of an incomplete sequence, 0 to 3
};

/// Finds cluster starts in a stream of valid UTF-8, chunk by chunk.
class GraphemeBreaker {
public:
    /// Number of clusters that begin in `utf8` (the text continues what was fed before).
    /// `firstStart`, when given, receives the offset of the first cluster start in `utf8`
    /// (its size when none begins there).
    size_t feed(std::string_view utf8, size_t* firstStart = nullptr);
    void reset()
    {
        m_state = 0;
        m_prevAscii = false;
    }

private:
    int32_t m_state = 0; ///< bound class of the previous character, adjusted; 0 before the first
    bool m_prevAscii = false;
};

/// Number of user-perceived characters in valid UTF-8 text.
size_t countGraphemes(std::string_view utf8);
/// Byte length of the first `n` user-perceived characters (all of it when shorter).
/// `counted` receives how many characters that prefix holds.
size_t graphemePrefixBytes(std::string_view utf8, size_t n, size_t* counted = nullptr);
/// Byte offset where the last `n` user-perceived characters begin (0 when the text has
/// no more than `n`). Examines only the end of the text when it can.
size_t graphemeSuffixStart(std::string_view utf8, size_t n);

/// The last `n` user-perceived characters of `bytes` decoded as by decodeUtf8Lossy (all of
/// it when shorter). Only the end of the bytes is decoded and segmented when that suffices.
std::string decodeUtf8LossyTail(std::string_view bytes, size_t n);

/// Unicode normalization form C; invalid input comes back unchanged.
std::string toNfc(std::string_view utf8);

/// The lines of `text`, each without its "\n"; a final line break ends the last line
/// rather than starting an empty one. A "\r" before the break is kept.
std::vector<std::string_view> splitLines(std::string_view text);

} // namespace mrv
