#include "bridge/page_channel.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <utility>

#include "platform/work_queue.h"

namespace mrv {

PageChannel::PageChannel(UniqueFd fd, OnMessage onMessage, OnClosed onClosed, OnTurn onTurn)
    : m_fd(std::move(fd))
    , m_onMessage(std::move(onMessage))
    , m_onClosed(std::move(onClosed))
    , m_onTurn(std::move(onTurn))
{
    int flags = fcntl(m_fd.get(), F_GETFL);
    if (flags >= 0)
        fcntl(m_fd.get(), F_SETFL, flags | O_NONBLOCK);
    // A long reply (tens of MB) leaves in fewer wake-ups of both sides with room for more
    // than the default fifth of a MB in flight; the system's limit may keep it smaller.
    int room = kSendBufferBytes;
    setsockopt(m_fd.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    m_watch = g_unix_fd_add_full(
        kQuietPriority, m_fd.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), readable, this, nullptr);
}

PageChannel::~PageChannel()
{
    if (m_alive)
        *m_alive = false;
    if (m_watch)
        g_source_remove(m_watch);
    if (m_more)
        g_source_remove(m_more);
    if (m_catchUp)
        g_source_remove(m_catchUp);
    if (m_outWatch)
        g_source_remove(m_outWatch);
    if (m_outCatchUp)
        g_source_remove(m_outCatchUp);
}

bool PageChannel::send(std::string_view script)
{
    if (!m_fd)
        return false;
    // Small frames join the last piece while it is small, so a burst leaves in few sends.
    if (m_out.empty() || m_out.back().size() >= kJoinBytes)
        m_out.emplace_back();
    if (!appendChannelFrame(m_out.back(), {}, script)) {
        if (m_out.back().empty())
            m_out.pop_back();
        return false;
    }
    if (!m_outWatch)
        flush();
    return true;
}

bool PageChannel::sendLong(std::string prefix, std::vector<std::string> texts)
{
    if (!m_fd || prefix.empty())
        return false;
    m_out.push_back(std::move(prefix));
    for (std::string& text : texts) {
        if (!text.empty())
            m_out.push_back(std::move(text));
    }
    if (!m_outWatch)
        flush();
    return true;
}

void PageChannel::flush()
{
    // A long reply's texts go a piece at a time, for about kTurnBudget per turn, and the
    // rest waits below the toolkit's drawing: a socket the page empties as fast as it is
    // filled would otherwise keep the window from drawing until tens of MB are through.
    const auto end = std::chrono::steady_clock::now() + kTurnBudget;
    while (!m_out.empty()) {
        const std::string& piece = m_out.front();
        if (m_outAt == piece.size()) {
            m_out.pop_front(); // a long text is freed as soon as the socket has taken it
            m_outAt = 0;
            continue;
        }
        const bool lengthy = piece.size() > kJoinBytes;
        if (lengthy && std::chrono::steady_clock::now() >= end) {
            waitToSend(true);
            return;
        }
        const size_t size = std::min(piece.size() - m_outAt, kSendPiece);
        ssize_t n = ::send(m_fd.get(), piece.data() + m_outAt, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_outAt += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitToSend(lengthy);
            return;
        }
        // The page has gone; its end's close reaches the reading side.
        break;
    }
    m_out.clear();
    m_outAt = 0;
}

void PageChannel::waitToSend(bool behind)
{
    if (!m_outWatch)
        m_outWatch = g_unix_fd_add_full(
            behind ? kIntakePriority : kQuietPriority, m_fd.get(), G_IO_OUT, writable, this, nullptr);
    // Drawing that never pauses would keep a watch below it from running at all.
    if (behind && !m_outCatchUp)
        m_outCatchUp = g_timeout_add_full(
            kQuietPriority, static_cast<guint>(kCatchUp.count()),
            [](gpointer data) -> gboolean {
                auto* self = static_cast<PageChannel*>(data);
                self->m_outCatchUp = 0;
                if (self->m_outWatch)
                    g_source_remove(std::exchange(self->m_outWatch, 0u));
                self->flush();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
}

gboolean PageChannel::writable(gint, GIOCondition, gpointer data)
{
    auto* self = static_cast<PageChannel*>(data);
    self->m_outWatch = 0;
    if (self->m_outCatchUp)
        g_source_remove(std::exchange(self->m_outCatchUp, 0u));
    self->flush();
    return G_SOURCE_REMOVE;
}

gboolean PageChannel::readable(gint, GIOCondition, gpointer data)
{
    static_cast<PageChannel*>(data)->turn();
    return G_SOURCE_CONTINUE; // turn removed the watch itself when the channel ended
}

gboolean PageChannel::more(gpointer data)
{
    auto* self = static_cast<PageChannel*>(data);
    self->m_more = 0;
    self->turn();
    return G_SOURCE_REMOVE;
}

gboolean PageChannel::catchUp(gpointer data)
{
    auto* self = static_cast<PageChannel*>(data);
    self->m_catchUp = 0;
    self->turn();
    return G_SOURCE_REMOVE;
}

void PageChannel::turn()
{
    // Whichever source brought this turn, the work it waited for is taken now.
    if (m_catchUp)
        g_source_remove(std::exchange(m_catchUp, 0u));
    bool alive = true;
    m_alive = &alive;
    // A copy: the end of the turn is told even when a handler destroyed the channel.
    const OnTurn onTurn = m_onTurn;
    if (onTurn)
        onTurn(true);
    bool open = drain(alive);
    if (onTurn)
        onTurn(false);
    if (!alive)
        return; // destroyed by a handler; its sources are already gone
    m_alive = nullptr;
    if (open) {
        setWatchPriority(m_behind ? kIntakePriority : kQuietPriority);
        // Whole frames still read but not handled: the next turn takes them, even when the
        // socket has nothing new to read.
        if (m_backlog && !m_more)
            m_more = g_idle_add_full(kIntakePriority, more, this, nullptr);
        // Drawing that never pauses would keep the sources below it from running at all.
        if (m_behind)
            m_catchUp
                = g_timeout_add_full(kQuietPriority, static_cast<guint>(kCatchUp.count()), catchUp, this, nullptr);
        return;
    }
    if (m_watch)
        g_source_remove(std::exchange(m_watch, 0u));
    if (m_more)
        g_source_remove(std::exchange(m_more, 0u));
    if (m_catchUp)
        g_source_remove(std::exchange(m_catchUp, 0u));
    if (m_outWatch)
        g_source_remove(std::exchange(m_outWatch, 0u));
    if (m_outCatchUp)
        g_source_remove(std::exchange(m_outCatchUp, 0u));
    m_out.clear();
    m_outAt = 0;
    m_fd.reset();
    if (m_onClosed)
        m_onClosed(); // may destroy this
}

void PageChannel::setWatchPriority(int priority)
{
    if (GSource* watch = m_watch ? g_main_context_find_source_by_id(nullptr, m_watch) : nullptr)
        if (g_source_get_priority(watch) != priority)
            g_source_set_priority(watch, priority);
}

// Hands on whole frames and reads what the socket holds, for one turn's budget of work.
// False when the page's end has closed, the stream is unusable or a handler destroyed the
// channel (`alive`).
bool PageChannel::drain(const bool& alive)
{
    const auto end = std::chrono::steady_clock::now() + kTurnBudget;
    size_t handled = 0;
    // Every turn reads at least once: a turn that its budget ended before it began (the
    // thread was descheduled on a loaded machine) would otherwise leave with nothing done.
    bool readOnce = false;
    char buf[64 * 1024];
    for (;;) {
        while (auto m = m_reader.next()) {
            m_onMessage(*m);
            if (!alive)
                return false;
            if (++handled % 64 == 0 && std::chrono::steady_clock::now() >= end) {
                m_backlog = true;
                m_behind = true;
                return true;
            }
        }
        if (m_reader.corrupt())
            return false;
        if (!m_fd)
            return false;
        if (readOnce && std::chrono::steady_clock::now() >= end) {
            // Bytes may wait in the socket: its watch comes back for them.
            m_backlog = false;
            m_behind = true;
            return true;
        }
        readOnce = true;
        ssize_t n = read(m_fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_backlog = false;
            m_behind = false;
            return true;
        }
        if (n <= 0)
            return false;
        m_reader.feed(std::string_view(buf, static_cast<size_t>(n)));
    }
}

} // namespace mrv
