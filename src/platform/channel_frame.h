#pragma once

// Page messages travel from the web-process extension to the application over a socket
// of their own, one frame each: one byte that tells a whole body from a shortened one,
// then the posting document's origin and the body's JSON text, each preceded by its
// length (4 bytes, little-endian). Header-only, and below the bridge: the extension, a
// module of the web process that links none of the program's libraries, writes what the
// bridge's page channel reads.
//
// The other way the application sends scripts in the same frames (origin empty), and a
// reply with long texts (a tool's JSON answer of tens of MB) as a frame of its own kind:
// its first part the reply's head (JSON text: the id, the result without its long texts,
// and the name and byte length of each), its second part those texts one after another,
// raw. The page then gets the texts as bytes rather than as script it has to parse.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace mrv {

/// Where a long reply's texts are read to: memory of the reader's choice (the page's own
/// buffer, say, so that they need no copy on their way to it).
class LongTexts {
public:
    virtual ~LongTexts() = default;
    virtual char* data() = 0;
    virtual size_t size() const = 0;
};

/// Long texts in ordinary memory.
class HeapLongTexts final : public LongTexts {
public:
    explicit HeapLongTexts(size_t n) { m_bytes.resize(n); }
    char* data() override { return m_bytes.data(); }
    size_t size() const override { return m_bytes.size(); }

private:
    std::string m_bytes;
};

/// Makes the buffer for `n` bytes of long texts; null when there is no memory for them.
using LongTextsMaker = std::function<std::shared_ptr<LongTexts>(size_t n)>;

/// One page message as the extension tagged it.
struct ChannelMessage {
    std::string origin;
    std::string body;
    /// The page's value was nested too deeply to be turned into JSON; `body` holds only
    /// its "op" and "id", as far as they could be read.
    bool tooDeep = false;
    /// A reply with long texts: `body` holds its head, `texts` the texts (never null then).
    bool longReply = false;
    std::shared_ptr<LongTexts> texts = nullptr;
};

/// The kinds of frame: the first byte of each.
inline constexpr char kMessageFrame = '\0';
inline constexpr char kTooDeepFrame = '\1';
inline constexpr char kLongReplyFrame = '\2';

/// Frames above this size are refused: the stream is then corrupt, and the reader stops.
inline constexpr size_t kMaxChannelPart = size_t(1) << 31;

inline void appendChannelLength(std::string& out, size_t n)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

/// Appends one frame to `out`. False (and `out` unchanged) when a part is too large.
inline bool appendChannelFrame(std::string& out, std::string_view origin, std::string_view body, bool tooDeep = false)
{
    if (origin.size() >= kMaxChannelPart || body.size() >= kMaxChannelPart)
        return false;
    out.reserve(out.size() + 9 + origin.size() + body.size());
    out.push_back(tooDeep ? '\1' : '\0');
    appendChannelLength(out, origin.size());
    out.append(origin);
    appendChannelLength(out, body.size());
    out.append(body);
    return true;
}

/// The start of a long reply's frame: everything but its texts, which follow it on the
/// stream as they are (`textsLength` bytes in all). Empty when a part is too large.
inline std::string longReplyFramePrefix(std::string_view head, size_t textsLength)
{
    std::string out;
    if (head.size() >= kMaxChannelPart || textsLength >= kMaxChannelPart)
        return out;
    out.reserve(9 + head.size());
    out.push_back(kLongReplyFrame);
    appendChannelLength(out, head.size());
    out.append(head);
    appendChannelLength(out, textsLength);
    return out;
}

/// What a page is told when it posts while this much is already waiting for the socket.
inline constexpr char kChannelFull[] = "보낼 메시지가 너무 많이 밀려 있어요 — 잠시 뒤에 다시 보내 주세요";

/// Frames waiting in the extension for room in the socket, oldest first. Bounded, so a page
/// that posts far faster than the application reads gets refusals instead of a heap that
/// grows without end; one frame larger than the bound still goes when nothing waits.
class ChannelOutbox {
public:
    static constexpr size_t kMaxWaiting = size_t(32) << 20;

    /// Adds one frame. False, and nothing added, when the bound would be passed or a part
    /// is too large.
    bool add(std::string_view origin, std::string_view body, bool tooDeep = false)
    {
        size_t frame = 9 + origin.size() + body.size();
        if (!waiting().empty() && waiting().size() + frame > kMaxWaiting)
            return false;
        if (m_pos > 0 && m_pos >= m_buf.size() / 2) {
            m_buf.erase(0, m_pos);
            m_pos = 0;
        }
        return appendChannelFrame(m_buf, origin, body, tooDeep);
    }
    /// The bytes still to send.
    std::string_view waiting() const { return std::string_view(m_buf).substr(m_pos); }
    /// The socket took the first `n` bytes of `waiting()`.
    void taken(size_t n)
    {
        m_pos += n;
        if (m_pos == m_buf.size()) {
            m_buf.clear();
            m_pos = 0;
        }
    }
    void clear()
    {
        m_buf.clear();
        m_pos = 0;
    }

private:
    std::string m_buf;
    size_t m_pos = 0;
};

/// Collects bytes as they arrive, in pieces of any size, and hands out whole frames. A
/// long reply's texts go straight into a buffer of their own (LongTexts), which the
/// reader of the socket can also fill itself (`room`, `filled`), sparing a copy.
class ChannelReader {
public:
    ChannelReader() = default;
    /// Long replies are taken only where they are expected (the page's end), their texts
    /// read into what `makeTexts` gives; elsewhere such a frame makes the stream corrupt.
    explicit ChannelReader(LongTextsMaker makeTexts)
        : m_makeTexts(std::move(makeTexts))
    {
    }

    void feed(std::string_view bytes)
    {
        if (m_long) {
            const size_t n = std::min(bytes.size(), m_long->size() - m_longFilled);
            if (n > 0)
                std::memcpy(m_long->data() + m_longFilled, bytes.data(), n);
            m_longFilled += n;
            bytes.remove_prefix(n);
            if (bytes.empty())
                return;
        }
        // Consumed bytes are dropped before new ones are added, so the buffer holds at
        // most one partial frame plus one read's worth.
        if (m_pos > 0) {
            m_buf.erase(0, m_pos);
            m_pos = 0;
        }
        m_buf.append(bytes);
    }

    /// Where the rest of the long texts being read may be written directly; empty when
    /// none are. Bytes written there are told with `filled`.
    std::span<char> room()
    {
        if (!m_long || m_buf.size() > m_pos)
            return {};
        return { m_long->data() + m_longFilled, m_long->size() - m_longFilled };
    }
    void filled(size_t n) { m_longFilled += std::min(n, room().size()); }

    /// The next whole frame, or nothing when more bytes are needed or the stream is corrupt.
    std::optional<ChannelMessage> next()
    {
        if (m_long)
            return takeLong();
        if (m_corrupt || m_pos == m_buf.size())
            return std::nullopt;
        char kind = m_buf[m_pos];
        if (kind != kMessageFrame && kind != kTooDeepFrame && !(kind == kLongReplyFrame && m_makeTexts)) {
            m_corrupt = true;
            return std::nullopt;
        }
        size_t at = m_pos + 1;
        std::string_view origin;
        std::string_view body;
        if (kind == kLongReplyFrame)
            return startLong(at);
        if (!part(at, origin) || !part(at, body))
            return std::nullopt;
        ChannelMessage m { std::string(origin), {}, kind == kTooDeepFrame, false, nullptr };
        if (at == m_buf.size() && body.size() >= kTakeBodyBytes) {
            // The frame ends the buffer: its body is taken, not copied (a reply can carry
            // a document of tens of MB).
            const size_t from = static_cast<size_t>(body.data() - m_buf.data());
            m.body = std::move(m_buf);
            m.body.erase(0, from);
            m_buf = std::string();
            m_pos = 0;
        } else {
            m.body = std::string(body);
            m_pos = at;
        }
        return m;
    }

    /// True once a length beyond the limit or an unknown kind was read: nothing more comes out.
    bool corrupt() const { return m_corrupt; }

private:
    // A long reply's head is read whole; its texts then go to their own buffer, taking
    // what has already arrived of them.
    std::optional<ChannelMessage> startLong(size_t at)
    {
        std::string_view head;
        if (!part(at, head) || m_buf.size() - at < 4)
            return std::nullopt;
        size_t n = 0;
        for (int i = 0; i < 4; ++i)
            n |= size_t(static_cast<unsigned char>(m_buf[at + i])) << (8 * i);
        if (n >= kMaxChannelPart) {
            m_corrupt = true;
            return std::nullopt;
        }
        std::shared_ptr<LongTexts> texts = m_makeTexts(n);
        if (!texts || texts->size() != n) {
            m_corrupt = true; // no memory for them: nothing after can be read in order
            return std::nullopt;
        }
        m_longHead = std::string(head);
        at += 4;
        const size_t have = std::min(n, m_buf.size() - at);
        if (have > 0)
            std::memcpy(texts->data(), m_buf.data() + at, have);
        m_pos = at + have;
        m_long = std::move(texts);
        m_longFilled = have;
        return takeLong();
    }

    std::optional<ChannelMessage> takeLong()
    {
        if (m_longFilled < m_long->size())
            return std::nullopt;
        ChannelMessage m { {}, std::move(m_longHead), false, true, std::move(m_long) };
        m_long = nullptr;
        m_longHead.clear();
        m_longFilled = 0;
        return m;
    }

    bool part(size_t& at, std::string_view& out)
    {
        if (m_buf.size() - at < 4)
            return false;
        size_t n = 0;
        for (int i = 0; i < 4; ++i)
            n |= size_t(static_cast<unsigned char>(m_buf[at + i])) << (8 * i);
        if (n >= kMaxChannelPart) {
            m_corrupt = true;
            return false;
        }
        if (m_buf.size() - at - 4 < n) {
            // Room for the whole frame at once rather than growth by doubling, as far as
            // a length that nothing has backed yet deserves.
            if (n <= kReserveBytes)
                m_buf.reserve(at + 4 + n);
            return false;
        }
        out = std::string_view(m_buf).substr(at + 4, n);
        at += 4 + n;
        return true;
    }

    /// Bodies at least this long leave the reader without a copy when they end its buffer.
    static constexpr size_t kTakeBodyBytes = 64 * 1024;
    /// The most a frame's announced length reserves ahead of its bytes.
    static constexpr size_t kReserveBytes = size_t(96) << 20;

    std::string m_buf;
    size_t m_pos = 0;
    bool m_corrupt = false;
    LongTextsMaker m_makeTexts;
    std::shared_ptr<LongTexts> m_long; ///< the long texts being read
    size_t m_longFilled = 0;
    std::string m_longHead;
};

} // namespace mrv
