#pragma once

#include <glib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/channel_frame.h"
#include "platform/unique_fd.h"
#include "platform/work_queue.h"

namespace mrv {

/// The application's end of one page's message socket (see channel_frame.h): reads
/// frames on the default main loop and hands each message on in arrival order. Each turn
/// of the loop does a bounded amount of this work. A message that finds the channel idle
/// is read at the default priority, so it is not kept waiting by drawing that never pauses
/// (a slow window with an animation); once a turn leaves work behind, the rest is taken
/// below input and drawing, so a page that floods the socket slows only itself, and at the
/// default priority again after kCatchUp, so that drawing that never pauses cannot keep it
/// waiting for good (a turn slowed by a loaded machine leaves work behind too). Main
/// thread only.
class PageChannel {
public:
    static constexpr std::chrono::milliseconds kTurnBudget { 4 };
    /// While the channel keeps up.
    static constexpr int kQuietPriority = G_PRIORITY_DEFAULT;
    /// While a flood lasts: below the toolkit's input and drawing, beside the main queue's
    /// overflow.
    static constexpr int kIntakePriority = MainQueue::kBusyPriority;
    /// Work left behind waits at most about this long for a turn below drawing.
    static constexpr std::chrono::milliseconds kCatchUp = MainQueue::kCatchUp;

    using OnMessage = std::function<void(const ChannelMessage&)>;
    using OnClosed = std::function<void()>;
    /// Called with true before a turn hands on its messages and with false after it.
    using OnTurn = std::function<void(bool begins)>;

    /// Takes `fd` (made non-blocking here). `onClosed` runs once, on the main loop, when
    /// the page's end is closed or the stream goes bad; the channel may be destroyed in it.
    /// `onTurn`, when given, brackets each turn, so that what its messages cause can be
    /// gathered and sent once at its end.
    PageChannel(UniqueFd fd, OnMessage onMessage, OnClosed onClosed, OnTurn onTurn = {});
    ~PageChannel();
    PageChannel(const PageChannel&) = delete;
    PageChannel& operator=(const PageChannel&) = delete;

    /// Sends a script the other way, for the extension to evaluate in the page's main
    /// frame, after every script sent before it. What the socket cannot take yet waits
    /// here and goes as soon as it can. False once the channel has ended.
    bool send(std::string_view script);
    /// Sends a long reply the same way, in its place among the scripts: the frame's start
    /// (longReplyFramePrefix) and then the texts, each taken as it is, without a copy.
    bool sendLong(std::string prefix, std::vector<std::string> texts);
    /// False once the channel has ended.
    bool open() const { return bool(m_fd); }

private:
    /// Small frames are gathered in one piece up to about this size.
    static constexpr size_t kJoinBytes = 64 * 1024;
    /// The socket's send buffer asked for.
    static constexpr int kSendBufferBytes = 4 << 20;
    /// The most one send takes of a long text.
    static constexpr size_t kSendPiece = size_t(1) << 20;

    static gboolean readable(gint fd, GIOCondition condition, gpointer self);
    static gboolean writable(gint fd, GIOCondition condition, gpointer self);
    void flush();
    /// Waits for room in the socket; `behind`: below drawing, with a catch-up.
    void waitToSend(bool behind);
    static gboolean more(gpointer self);
    static gboolean catchUp(gpointer self);
    void turn();
    bool drain(const bool& alive);
    void setWatchPriority(int priority);

    UniqueFd m_fd;
    OnMessage m_onMessage;
    OnClosed m_onClosed;
    OnTurn m_onTurn;
    ChannelReader m_reader;
    guint m_watch = 0;
    /// Bytes for the extension not yet taken by the socket, in order: small frames gathered
    /// in one piece, a long reply's texts each a piece of its own; the first from m_outAt.
    std::deque<std::string> m_out;
    size_t m_outAt = 0;
    guint m_outWatch = 0; ///< waits for room in the socket while m_out holds bytes
    guint m_outCatchUp = 0; ///< sends at kQuietPriority while a long text waits below drawing
    guint m_more = 0; ///< the next turn's work when whole frames wait in the reader
    guint m_catchUp = 0; ///< the next turn at kQuietPriority while work left behind waits
    bool m_backlog = false; ///< the last turn ended with whole frames left in the reader
    bool m_behind = false; ///< the last turn ended before the socket was empty
    bool* m_alive = nullptr; ///< cleared by the destructor while a callback runs
};

} // namespace mrv
