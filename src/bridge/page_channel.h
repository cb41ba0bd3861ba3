#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

#include "bridge/channel_frame.h"
#include "platform/unique_fd.h"
#include "platform/work_queue.h"

namespace mrv {

/// The application's end of one page's message socket (see channel_frame.h): reads
/// frames on the default main loop and hands each message on in arrival order. Each turn
/// of the loop does a bounded amount of this work. A message that finds the channel idle
/// is read at the default priority, so it is not kept waiting by drawing that never pauses
/// (a slow window with an animation); once a turn leaves work behind, the rest is taken
/// below input and drawing, so a page that floods the socket slows only itself. Main
/// thread only.
class PageChannel {
public:
    static constexpr std::chrono::milliseconds kTurnBudget { 4 };
    /// While the channel keeps up.
    static constexpr int kQuietPriority = G_PRIORITY_DEFAULT;
    /// While a flood lasts: below the toolkit's input and drawing, beside the main queue's
    /// overflow.
    static constexpr int kIntakePriority = MainQueue::kBusyPriority;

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
    static gboolean more(gpointer self);
    void turn();
    bool drain(const bool& alive);
    void setWatchPriority(int priority);

    UniqueFd m_fd;
    OnMessage m_onMessage;
    OnClosed m_onClosed;
    ChannelReader m_reader;
    guint m_watch = 0;
    guint m_more = 0; ///< the next turn's work when whole frames wait in the reader
    bool m_backlog = false; ///< the last turn ended with whole frames left in the reader
    bool m_behind = false; ///< the last turn ended before the socket was empty
    bool* m_alive = nullptr; ///< cleared by the destructor while a callback runs
};

} // namespace mrv
