#pragma once

// One language server for one sketch: a child process spoken to over pipes, restarted
// after a crash with the page's open files sent again.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lsp/lsp_frame.h"
#include "platform/unique_fd.h"

namespace mrv {

/// How to start the server: run directly, never through a shell.
struct LspLaunch {
    std::string exe;
    std::vector<std::string> args;
    std::filesystem::path cwd;
    std::vector<std::string> env; ///< the whole environment, "NAME=value"
};

/// Restarts allowed within kLspRestartWindow; a server that crashes more often stays down.
inline constexpr int kLspMaxRestarts = 3;
inline constexpr std::chrono::seconds kLspRestartWindow { 60 };
/// Page messages waiting for the server's input; beyond this a send is refused.
inline constexpr size_t kLspMaxQueued = size_t(64) << 20;
/// After the terminate request the server's group has this long before it is killed.
inline constexpr std::chrono::milliseconds kLspKillGrace { 1000 };

/// The text of an open document after `change` (one entry of a didChange's
/// contentChanges, whole text or a range in UTF-16 units); nullopt for a change that
/// does not fit the text.
std::optional<std::string> applyLspChange(std::string_view text, const std::string& changeJson);

/// Keeps what a restarted server must be told again: the page's initialize parameters
/// and its open documents as they are now, and the requests still waiting for an answer.
/// Not thread-safe: the session guards it.
class LspReplay {
public:
    /// Notes a message from the page (JSON text); ignores what it cannot read.
    void fromPage(std::string_view json);
    /// Notes a message from the server; false when it is the answer to a replayed
    /// initialize, which the page must not see.
    bool fromServer(std::string_view json);
    /// The messages that bring a new server to the page's state (initialize with an id
    /// of its own, initialized, one didOpen per open document). Empty before the page
    /// initialized.
    std::vector<std::string> replay();
    /// Error answers for the page's requests the ended server will never answer; forgets them.
    std::vector<std::string> abandon();

    size_t openDocuments() const { return m_docs.size(); }

private:
    struct Doc {
        std::string languageId;
        int64_t version = 0;
        std::string text;
    };
    std::optional<std::string> m_initParams; ///< JSON of the page's initialize params
    bool m_initialized = false;
    std::map<std::string, Doc> m_docs; ///< by URI
    std::set<std::string> m_pending; ///< ids (as JSON) of page requests without an answer
    std::set<std::string> m_ownIds; ///< ids of replayed initialize requests
    int m_replays = 0;
};

/// A running language server. Messages from it go to `onMessage` (on the session's own
/// thread, in order); `onEnded` is called once if it ends for good without `stop`
/// (crashed too often, or could not be started again).
class LspSession {
public:
    using MessageFn = std::function<void(std::string json)>;
    using EndedFn = std::function<void()>;

    LspSession(LspLaunch launch, MessageFn onMessage, EndedFn onEnded);
    ~LspSession();
    LspSession(const LspSession&) = delete;
    LspSession& operator=(const LspSession&) = delete;

    /// Starts the server; the error text when it cannot be started.
    std::optional<std::string> start();
    /// Queues one message (JSON text) for the server; the reason when refused (too
    /// large, too much waiting, not running). Never blocks on the server. Thread-safe.
    std::optional<std::string> send(std::string json);
    /// Ends the server's process group (terminate, then kill after kLspKillGrace) and
    /// joins the session's thread. Idempotent; thread-safe.
    void stop();

    /// The server's process id now (-1 when none); for tests and figures.
    pid_t pid() const;
    int restarts() const;

private:
    struct Child;
    std::optional<std::string> spawn(); // m_lock held
    void loop();
    void ended(); // session thread: the child's output ended
    void wake();

    const LspLaunch m_launch;
    const MessageFn m_onMessage;
    const EndedFn m_onEnded;

    mutable std::mutex m_lock;
    // Guarded by m_lock: the child, what waits for its input, the replay state.
    std::unique_ptr<Child> m_child;
    std::string m_queued;
    LspReplay m_replay;
    bool m_stopping = false;
    int m_restarts = 0;
    std::vector<std::chrono::steady_clock::time_point> m_restartTimes;

    Pipe m_wake; ///< written by send and stop to wake the session's thread
    LspFrameReader m_reader; ///< session thread only
    std::thread m_thread;
};

} // namespace mrv
