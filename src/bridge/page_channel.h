#pragma once

#include <glib.h>

#include <functional>

#include "bridge/channel_frame.h"
#include "platform/unique_fd.h"

namespace mrv {

/// The application's end of one page's message socket (see channel_frame.h): reads
/// frames on the default main loop and hands each message on in arrival order. Main
/// thread only.
class PageChannel {
public:
    using OnMessage = std::function<void(const ChannelMessage&)>;
    using OnClosed = std::function<void()>;

    /// Takes `fd` (made non-blocking here). `onClosed` runs once, on the main loop, when
    /// the page's end is closed or the stream goes bad; the channel may be destroyed in it.
    PageChannel(UniqueFd fd, OnMessage onMessage, OnClosed onClosed);
    ~PageChannel();
    PageChannel(const PageChannel&) = delete;
    PageChannel& operator=(const PageChannel&) = delete;

private:
    static gboolean readable(gint fd, GIOCondition condition, gpointer self);
    bool drain(const bool& alive);

    UniqueFd m_fd;
    OnMessage m_onMessage;
    OnClosed m_onClosed;
    ChannelReader m_reader;
    guint m_watch = 0;
    bool* m_alive = nullptr; ///< cleared by the destructor while a callback runs
};

} // namespace mrv
