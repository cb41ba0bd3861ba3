#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace mrv {

/// The serial monitor's output: the text of one run, kept to its last characters and
/// handed out through a read cursor.
///
/// Counting: every length is in user-perceived characters. Each chunk of output is decoded
/// as a continuation of the stream (a character split between two chunks waits for its
/// remaining bytes) and the clusters that begin in it are counted, so an append costs in
/// proportion to the chunk and the count of the whole buffer stays exact even when a
/// cluster goes on in the next chunk (a combining mark arriving later adds no character).
/// The read position is kept both in characters and as a byte offset; a read hands out
/// the bytes after that offset, so a mark that extends the last character of the
/// previous read is handed out then rather than lost, and the reads put together always
/// give back the output exactly.
///
/// Threads: one thread at a time feeds it (ingest, endOfOutput, reset); read, length and
/// cursor may be called from any thread at any time.
class OutputBuffer {
public:
    static constexpr size_t kTrimAbove = 400000; ///< characters
    static constexpr size_t kTrimTo = 300000; ///< characters

    /// Adds output bytes, decoded as UTF-8 (ill-formed bytes become U+FFFD).
    void ingest(std::string_view bytes);
    /// The output has ended: a character still waiting for bytes becomes U+FFFD.
    void endOfOutput();
    /// Empties the buffer and starts a new stream (for a new run).
    void reset();

    /// Text since the previous read, or the whole buffer when `all`; the cursor then
    /// stands at the end either way.
    std::string read(bool all);
    /// Length of the buffer and the cursor, in characters.
    size_t length() const;
    size_t cursor() const;

private:
    /// A place in the output where a character begins, counted from the start of the run.
    struct Mark {
        size_t byte;
        size_t chars;
    };
    void feedScratch();
    void append(std::string_view text, size_t clusters);

    // Owned by the feeding thread.
    Utf8StreamDecoder m_decoder;
    GraphemeBreaker m_breaker;
    std::string m_scratch;
    std::vector<Mark> m_newMarks; ///< marks in the text being appended, relative to it

    // `lk`: guards every field below.
    mutable std::mutex m_lk;
    std::string m_buf; ///< `buf`: valid UTF-8, starts at a character boundary
    size_t m_count = 0; ///< characters in m_buf
    size_t m_cursor = 0; ///< `cursor`: characters already handed out
    size_t m_cursorByte = 0; ///< where the handed-out text ends in m_buf
    // Trimmed-away output, so marks can be counted from the start of the run.
    size_t m_droppedBytes = 0;
    size_t m_droppedChars = 0;
    // Character starts every few kilobytes: a trim segments only from the last one before
    // the cut, not the whole part it cuts away.
    std::deque<Mark> m_marks;
};

} // namespace mrv
