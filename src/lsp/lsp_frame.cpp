/*
 * Writes and parses length-prefixed messages. The reader is a state machine that keeps its place
 * between calls: it is dropping a refused body, collecting a body, or collecting a header. Each
 * pass of the loop in feed serves one of these states and takes its share of the bytes, so one
 * piece may finish several messages or only part of one.
 */
#include "lsp/lsp_frame.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace mrv {

namespace {

// Header blocks are a few dozen bytes; anything this long without its end is not one.
constexpr size_t kMaxHeader = 8192;

// Folds only ASCII letters, so the result does not depend on the locale.
bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

/// The Content-Length of a header block (lines without their final empty line).
std::optional<size_t> contentLength(std::string_view header)
{
    std::optional<size_t> length;
    while (!header.empty()) {
        size_t end = header.find('\n');
        std::string_view line = header.substr(0, end);
        // Without a newline this is the last line, and emptying `header` ends the loop.
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || !equalsNoCase(trim(line.substr(0, colon)), "content-length"))
            continue;
        std::string_view value = trim(line.substr(colon + 1));
        size_t n = 0;
        auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // The whole value must be a number that fits: "12x" stops early, "-5" does not parse, and
        // an overflow sets ec. One bad value rejects the block, while among several good ones the
        // last wins.
        if (ec != std::errc() || ptr != value.data() + value.size() || value.empty())
            return std::nullopt;
        length = n;
    }
    return length;
}

} // namespace

std::string lspFrame(std::string_view body)
{
    // The length counts bytes, not characters, so a two-byte UTF-8 letter adds 2.
    std::string framed = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    framed.append(body);
    return framed;
}

void LspFrameReader::feed(std::string_view bytes, std::vector<std::string>& out)
{
    while (!bytes.empty()) {
        // The rest of a refused body may span many calls; until it is used up, nothing may be read
        // as a header.
        if (m_skip) {
            size_t n = std::min(m_skip, bytes.size());
            m_skip -= n;
            bytes.remove_prefix(n);
            continue;
        }
        if (m_inBody) {
            size_t n = std::min(m_need - m_buf.size(), bytes.size());
            m_buf.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            if (m_buf.size() == m_need) {
                out.push_back(std::move(m_buf));
                // A moved-from string has no guaranteed content, and the next header must start
                // from an empty buffer.
                m_buf.clear();
                m_inBody = false;
            }
            continue;
        }
        // Header: up to and including an empty line ("\r\n\r\n", or "\n\n" from lenient peers).
        size_t before = m_buf.size();
        m_buf.append(bytes);
        // The end mark may be split between pieces, with at most three of its four bytes already
        // buffered, so the search starts that far back.
        size_t from = before >= 3 ? before - 3 : 0;
        size_t endCrlf = m_buf.find("\r\n\r\n", from);
        size_t endLf = m_buf.find("\n\n", from);
        // npos is the largest size_t, so the minimum is whichever mark was found first.
        size_t end = std::min(endCrlf, endLf);
        if (end == std::string::npos) {
            bytes = {};
            if (m_buf.size() > kMaxHeader) {
                ++m_malformed;
                m_buf.clear();
            }
            break;
        }
        size_t bodyStart = end + (end == endCrlf ? 4 : 2);
        std::optional<size_t> length = contentLength(std::string_view(m_buf).substr(0, end));
        // What of this piece lies after the header goes round the loop again as body.
        size_t used = bodyStart - before;
        bytes.remove_prefix(std::min(used, bytes.size()));
        m_buf.clear();
        if (!length) {
            ++m_malformed;
            continue;
        }
        if (*length > kLspMaxMessage) {
            ++m_refused;
            m_skip = *length;
            continue;
        }
        if (*length == 0) {
            // Delivered at once, since the loop may have no bytes left to bring it to the body
            // branch.
            out.emplace_back();
            continue;
        }
        m_need = *length;
        m_inBody = true;
        m_buf.reserve(m_need);
    }
}

} // namespace mrv
