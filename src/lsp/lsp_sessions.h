#pragma once

// The program's language servers: at most one per sketch, each with a number the page
// names it by, all ended with the program.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "lsp/lsp_session.h"

namespace mrv {

/// Servers running at once; each takes some 100 MB.
inline constexpr size_t kLspMaxSessions = 4;

class LspSessions {
public:
    /// Where a session's messages go: its number and a message (JSON text), or nullopt
    /// once it has ended for good. Called on the session's thread.
    using PostFn = std::function<void(int64_t session, std::optional<std::string> json)>;

    /// `cacheRoot`: where the per-sketch databases live; `searchPath`: the PATH clangd is
    /// looked up on.
    LspSessions(std::filesystem::path cacheRoot, std::string searchPath);
    ~LspSessions();
    LspSessions(const LspSessions&) = delete;
    LspSessions& operator=(const LspSessions&) = delete;

    const std::filesystem::path& cacheRoot() const { return m_cacheRoot; }
    const std::string& searchPath() const { return m_searchPath; }

    /// Starts a server for `sketch`, ending the one it had; its number, or the reason
    /// it could not start.
    std::variant<int64_t, std::string> start(const std::filesystem::path& sketch, LspLaunch launch, PostFn post);
    /// Queues a message for session `id`; the reason when refused.
    std::optional<std::string> send(int64_t id, std::string json);
    /// Ends session `id`; false when there is none.
    bool stop(int64_t id);
    /// Ends every session and refuses new ones (the program is ending).
    void stopAll();

    /// The sketch folder of session `id`.
    std::optional<std::filesystem::path> sketchOf(int64_t id) const;
    /// The running session, for tests and figures.
    std::shared_ptr<LspSession> session(int64_t id) const;

private:
    struct Entry {
        std::filesystem::path sketch;
        std::shared_ptr<LspSession> session;
    };
    const std::filesystem::path m_cacheRoot;
    const std::string m_searchPath;
    mutable std::mutex m_lock;
    std::map<int64_t, Entry> m_sessions; ///< guarded by m_lock
    int64_t m_next = 1; ///< guarded by m_lock
    bool m_closed = false; ///< guarded by m_lock
};

} // namespace mrv
