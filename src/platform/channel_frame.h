#pragma once

// Page messages travel from the web-process extension to the application over a socket
// of their own, one frame each: one byte that tells a whole body from a shortened one,
// then the posting document's origin and the body's JSON text, each preceded by its
// length (4 bytes, little-endian). Header-only, and below the bridge: the extension, a
// module of the web process that links none of the program's libraries, writes what the
// bridge's page channel reads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mrv {

/// One page message as the extension tagged it.
struct ChannelMessage {
    std::string origin;
    std::string body;
    /// The page's value was nested too deeply to be turned into JSON; `body` holds only
    /// its "op" and "id", as far as they could be read.
    bool tooDeep = false;
};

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

/// Collects bytes as they arrive, in pieces of any size, and hands out whole frames.
class ChannelReader {
public:
    void feed(std::string_view bytes)
    {
        // Consumed bytes are dropped before new ones are added, so the buffer holds at
        // most one partial frame plus one read's worth.
        if (m_pos > 0) {
            m_buf.erase(0, m_pos);
            m_pos = 0;
        }
        m_buf.append(bytes);
    }

    /// The next whole frame, or nothing when more bytes are needed or the stream is corrupt.
    std::optional<ChannelMessage> next()
    {
        if (m_corrupt || m_pos == m_buf.size())
            return std::nullopt;
        char kind = m_buf[m_pos];
        if (kind != '\0' && kind != '\1') {
            m_corrupt = true;
            return std::nullopt;
        }
        size_t at = m_pos + 1;
        std::string_view origin;
        std::string_view body;
        if (!part(at, origin) || !part(at, body))
            return std::nullopt;
        ChannelMessage m { std::string(origin), {}, kind == '\1' };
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
};

} // namespace mrv
