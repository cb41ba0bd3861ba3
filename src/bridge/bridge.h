#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/command_table.h"
#include "bridge/reply_text.h"
#include "platform/work_queue.h"

namespace mrv {

/// The native side of the page bridge: takes the page's messages, runs each command where
/// its row says, and sends the replies. The window layer owns it, feeds it the messages
/// of its web views and tells it where replies are evaluated.
class Bridge final : public PageSink {
public:
    /// Evaluates a script in the main web view. Called on the main thread only.
    using Evaluator = std::function<void(const std::string& script)>;
    /// Hands a long reply to the main web view's page, in its place among the scripts;
    /// false when the page cannot take one (it then goes as a script). Main thread only.
    using LongSender = std::function<bool(LongReply&& reply)>;

    /// `env` and `table` must outlive the bridge.
    explicit Bridge(CommandEnv env, std::span<const CommandRow> table = commandTable());
    /// Shuts down if that has not happened yet.
    ~Bridge() override;
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    /// Intake of one message posted by a document of `origin` (main thread): the sender
    /// and form checks, then its command at once when it runs on the main thread, else on
    /// its queue. A message nested too deeply (`tooDeep`: the extension found it so) is
    /// answered with kTooDeep and not handled. Foreign or malformed messages are dropped
    /// without a reply.
    void receive(std::string_view origin, std::string_view bodyJson, bool tooDeep = false);

    /// Submits a checked message to the queue its name runs on; the task runs `handle`
    /// and replies with `id`. A main-thread name is answered as unknown.
    void route(std::string op, BridgeMessage msg, Json id);

    /// Runs the queued command named `op` on the calling thread with no page attached
    /// (interim page calls go nowhere). Main-thread names are unknown here.
    CommandResult handle(std::string_view op, const BridgeMessage& msg) const;

    /// Serialises the result on the calling thread and queues its evaluation on the main
    /// loop, in call order. Dropped when there is no evaluator. Every script and reply that
    /// is waiting when the main loop comes to them is delivered in one evaluation (up to
    /// kBatchBytes), so the cost per reply falls as the load rises.
    void reply(const Json& id, const CommandResult& result) override;
    void post(std::string script) override;
    void later(std::function<void()> task) override;

    /// Replies made on the main thread between `holdReplies` and `sendHeldReplies` (one
    /// turn of the page channel) wait for the end and leave together, in one evaluation,
    /// instead of waking the main loop once more. A reply from any other thread in the
    /// meantime sends them on the main loop as usual. Main thread only; may nest.
    void holdReplies();
    void sendHeldReplies();

    /// Sets where replies are evaluated (the main web view); empty drops them. Main thread only.
    void setEvaluator(Evaluator e) { m_evaluate = std::move(e); }
    /// Sets where long replies go; without it they go as scripts. Main thread only.
    void setLongSender(LongSender s) { m_sendLong = std::move(s); }

    /// Ends the commands' work so that no thread outlives the program: tool runs are
    /// cancelled, the monitor and camera stopped, the queues drained and joined, and the
    /// bridge's tasks still waiting for the main loop dropped. Idempotent.
    void shutdown();

    const CommandEnv& env() const { return m_env; }

    WorkQueue q { "mrv", WorkQueue::Kind::Serial };
    WorkQueue fastQ { "mrvfast", WorkQueue::Kind::Concurrent };
    WorkQueue monQ { "mrvmon", WorkQueue::Kind::Serial };

    /// About how much script one evaluation carries (some thousands of small replies); a
    /// longer backlog goes on in later turns, so the page gets to draw between them.
    static constexpr size_t kBatchBytes = size_t(256) << 10;

private:
    /// A script for the page, or a task for the main loop, in the order they were posted.
    struct Outgoing {
        std::string script;
        std::function<void()> task;
        std::optional<LongReply> longReply;
    };
    /// Replies with a result the caller no longer needs: long texts are moved, not copied.
    void replyTaken(const Json& id, CommandResult&& result);
    void enqueue(Outgoing o);
    void deliver();

    WorkQueue& queueFor(RunsOn where);
    void runQueued(const CommandRow* row, const std::string& op, const BridgeMessage& msg, const Json& id);

    const CommandEnv m_env;
    const std::span<const CommandRow> m_table;
    Evaluator m_evaluate; // main thread only
    LongSender m_sendLong; // main thread only
    bool m_shutDown = false; // main thread only

    std::mutex m_outMutex;
    std::deque<Outgoing> m_out; ///< guarded by m_outMutex
    bool m_outPosted = false; ///< a delivery waits on the main queue or for sendHeldReplies; guarded by m_outMutex
    bool m_outHeld = false; ///< that delivery waits for sendHeldReplies; guarded by m_outMutex
    int m_holding = 0; ///< depth of holdReplies; main thread only
};

} // namespace mrv
