#pragma once

// What a command is given and how it answers: the call, the page it answers, the place it
// runs and the shape of its function. A command's file needs this, never the table that
// lists it.

#include <functional>
#include <string>

#include "bridge/command.h"
#include "bridge/command_env.h"

namespace mrv {

/// Where a command runs.
enum class RunsOn {
    Main, ///< at once on the main thread, in the intake, before any queue
    Q, ///< the serial tool queue `q`: tool runs one at a time, in arrival order
    MonQ, ///< the serial monitor queue `monQ`: monitor commands keep their order
    FastQ, ///< the concurrent queue `fastQ`
};

/// Where the page's calls of a command go: the bridge's reply channel, or a test's
/// recorder. Every method is safe from any thread.
class PageSink {
public:
    virtual ~PageSink() = default;
    /// Evaluates `script` in the main web view; scripts and replies posted from one
    /// thread arrive in the order they were posted.
    virtual void post(std::string script) = 0;
    /// Sends `result` to the page as the reply to `id`.
    virtual void reply(const Json& id, const CommandResult& result) = 0;
    /// Runs `task` on a later turn of the main loop, unless the bridge shuts down first.
    virtual void later(std::function<void()> task) = 0;
};

/// One call of a command: the page's message, and the ways a command may answer besides
/// returning its result. A command that only returns its result ignores all of it.
class CommandCall {
public:
    /// What becomes of the value the command returns.
    enum class Then {
        Reply, ///< sent as the reply (the usual case)
        NoReply, ///< dropped: the command answers through `replier` or not at all
        Decline, ///< a main-thread command left the message: it goes on as a name without a row
    };
    /// Answers the call from anywhere, later; each call of it is one reply.
    using Replier = std::function<void(const CommandResult&)>;
    /// Evaluates a script in the page from anywhere, later, in the order of its calls.
    using Poster = std::function<void(std::string script)>;

    /// `sink` may be null (nothing reaches a page).
    CommandCall(PageSink* sink, const BridgeMessage& msg, Json id = "0");

    const BridgeMessage& msg; ///< the whole dictionary, "op" and "id" included

    /// A page call before the reply, e.g. streamed output: `script` is evaluated in the page.
    void post(std::string script) const;
    /// Runs `task` on a later turn of the main loop (dropped if the bridge shuts down first).
    void later(std::function<void()> task) const;
    /// Takes over the reply: the value the command returns is not sent.
    Replier replier();
    /// For work that outlives the call (a language server's messages): posts like `post`.
    /// The bridge must outlive its use; it stops such work when it shuts down.
    Poster poster() const;
    /// The command sends no reply; returns a value to return.
    CommandResult noReply();
    /// For main-thread commands: leaves the message to be answered as an unknown name.
    CommandResult decline();

    Then then() const { return m_then; }
    const Json& id() const { return m_id; }

private:
    PageSink* m_sink;
    Json m_id;
    Then m_then = Then::Reply;
};

/// A command: runs on the thread its row names and returns its result; never throws on
/// purpose (a throw is answered as a failure with its message).
using CommandFn = CommandResult (*)(const CommandEnv& env, CommandCall& call);

/// Told on the main thread that a call has been put on its queue (it may answer it through
/// `call.replier()` before it runs, and must then not answer it again when it runs).
using QueuedFn = void (*)(const CommandEnv& env, CommandCall& call);

} // namespace mrv
