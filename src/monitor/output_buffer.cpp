#include "monitor/output_buffer.h"

#include <algorithm>

namespace mrv {

namespace {

// How often (in bytes of text) the buffer notes where a character begins.
constexpr size_t kMarkEvery = 4096;

} // namespace

void OutputBuffer::ingest(std::string_view bytes)
{
    m_scratch.clear();
    m_decoder.decode(bytes, m_scratch);
    feedScratch();
}

void OutputBuffer::endOfOutput()
{
    m_scratch.clear();
    m_decoder.finish(m_scratch);
    feedScratch();
}

void OutputBuffer::feedScratch()
{
    // Counted outside the lock, in slices, noting where a slice begins a character.
    std::string_view text = m_scratch;
    if (text.empty())
        return;
    m_newMarks.clear();
    size_t clusters = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.size(), at + kMarkEvery);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end; // a slice ends between two code points
        size_t first = 0;
        size_t n = m_breaker.feed(text.substr(at, end - at), &first);
        if (first == 0)
            m_newMarks.push_back({ at, clusters });
        clusters += n;
        at = end;
    }
    append(text, clusters);
}

void OutputBuffer::append(std::string_view text, size_t clusters)
{
    std::lock_guard lk(m_lk);
    const size_t baseByte = m_droppedBytes + m_buf.size();
    const size_t baseChars = m_droppedChars + m_count;
    for (const Mark& m : m_newMarks)
        m_marks.push_back({ baseByte + m.byte, baseChars + m.chars });
    m_buf.append(text);
    m_count += clusters;
    if (m_count <= kTrimAbove)
        return;

    // Cut the first `cut` characters, at a character boundary, so what stays segments
    // exactly as it did in the stream. Segmenting starts at the last mark before the cut.
    const size_t cut = m_count - kTrimTo;
    const size_t target = m_droppedChars + cut;
    Mark from { m_droppedBytes, m_droppedChars };
    while (!m_marks.empty() && m_marks.front().chars <= target) {
        from = m_marks.front();
        m_marks.pop_front();
    }
    const size_t fromOffset = from.byte - m_droppedBytes;
    size_t counted = 0;
    size_t bytes
        = fromOffset + graphemePrefixBytes(std::string_view(m_buf).substr(fromOffset), target - from.chars, &counted);
    counted += from.chars - m_droppedChars;
    m_buf.erase(0, bytes);
    m_count -= counted;
    m_droppedBytes += bytes;
    m_droppedChars += counted;
    if (m_cursor > counted && m_cursorByte > bytes) {
        m_cursor -= counted;
        m_cursorByte -= bytes;
    } else {
        m_cursor = 0;
        m_cursorByte = 0;
    }
}

void OutputBuffer::reset()
{
    m_decoder.reset();
    m_breaker.reset();
    std::lock_guard lk(m_lk);
    m_buf.clear();
    m_count = 0;
    m_cursor = 0;
    m_cursorByte = 0;
    m_droppedBytes = 0;
    m_droppedChars = 0;
    m_marks.clear();
}

std::string OutputBuffer::read(bool all)
{
    std::lock_guard lk(m_lk);
    std::string out = all ? m_buf : m_buf.substr(std::min(m_cursorByte, m_buf.size()));
    m_cursor = m_count;
    m_cursorByte = m_buf.size();
    return out;
}

size_t OutputBuffer::length() const
{
    std::lock_guard lk(m_lk);
    return m_count;
}

size_t OutputBuffer::cursor() const
{
    std::lock_guard lk(m_lk);
    return m_cursor;
}

} // namespace mrv
