#include "bridge/page_channel.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

namespace mrv {

PageChannel::PageChannel(UniqueFd fd, OnMessage onMessage, OnClosed onClosed)
    : m_fd(std::move(fd))
    , m_onMessage(std::move(onMessage))
    , m_onClosed(std::move(onClosed))
{
    int flags = fcntl(m_fd.get(), F_GETFL);
    if (flags >= 0)
        fcntl(m_fd.get(), F_SETFL, flags | O_NONBLOCK);
    m_watch = g_unix_fd_add(m_fd.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), readable, this);
}

PageChannel::~PageChannel()
{
    if (m_alive)
        *m_alive = false;
    if (m_watch)
        g_source_remove(m_watch);
}

gboolean PageChannel::readable(gint, GIOCondition, gpointer data)
{
    auto* self = static_cast<PageChannel*>(data);
    bool alive = true;
    self->m_alive = &alive;
    bool open = self->drain(alive);
    if (!alive)
        return G_SOURCE_REMOVE; // destroyed by a handler; its watch is already gone
    self->m_alive = nullptr;
    if (open)
        return G_SOURCE_CONTINUE;
    self->m_watch = 0;
    self->m_fd.reset();
    if (self->m_onClosed)
        self->m_onClosed(); // may destroy self
    return G_SOURCE_REMOVE;
}

// Reads what the socket holds now and hands on every whole frame. False when the page's
// end has closed, the stream is unusable or a handler destroyed the channel (`alive`).
bool PageChannel::drain(const bool& alive)
{
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = read(m_fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n <= 0)
            return false;
        m_reader.feed(std::string_view(buf, static_cast<size_t>(n)));
        while (auto m = m_reader.next()) {
            m_onMessage(*m);
            if (!alive)
                return false;
        }
        if (m_reader.corrupt())
            return false;
        if (static_cast<size_t>(n) < sizeof buf)
            return true;
    }
}

} // namespace mrv
