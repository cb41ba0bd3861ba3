/*
 * Keeps a table of running language servers, at most one per sketch, and hands out an id for each.
 * Starting a sketch again replaces its old server. The lock covers the table, and sessions are
 * taken out of it before their slow stop, so other calls need not wait meanwhile. Stopping joins
 * the session's thread, so `post`, which runs on that thread, must not stop its own session.
 */
#include "lsp/lsp_sessions.h"

#include <vector>

namespace mrv {

LspSessions::LspSessions(std::filesystem::path cacheRoot, std::string searchPath)
    : m_cacheRoot(std::move(cacheRoot))
    , m_searchPath(std::move(searchPath))
{
}

LspSessions::~LspSessions()
{
    stopAll();
}

std::variant<int64_t, std::string> LspSessions::start(
    const std::filesystem::path& sketch, LspLaunch launch, PostFn post)
{
    std::shared_ptr<LspSession> previous;
    int64_t id;
    {
        std::lock_guard lock(m_lock);
        if (m_closed)
            return std::string("the program is ending");
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
            if (it->second.sketch == sketch) {
                previous = std::move(it->second.session);
                m_sessions.erase(it);
                break;
            }
        }
        // Checked after the sketch's old entry is gone, so restarting a sketch when the table is
        // full still succeeds.
        if (m_sessions.size() >= kLspMaxSessions)
            return std::string("too many sketches with code help");
        // Reserved before the launch because the callbacks carry it; a failed start uses up its
        // id.
        id = m_next++;
    }
    // Stopped outside the lock: it waits for the old server to end.
    if (previous)
        previous->stop();
    // `post` can run before this function returns the id. A message arrives as text, and nullopt
    // says that the server ended for good.
    auto session = std::make_shared<LspSession>(
        std::move(launch), [post, id](std::string json) { post(id, std::move(json)); },
        [post, id] { post(id, std::nullopt); });
    if (auto error = session->start())
        return *error;
    std::lock_guard lock(m_lock);
    // stopAll may have run while the server was starting and could not see this session, so it is
    // ended here.
    if (m_closed) {
        session->stop();
        return std::string("the program is ending");
    }
    m_sessions[id] = Entry { sketch, session };
    return id;
}

std::optional<std::string> LspSessions::send(int64_t id, std::string json)
{
    // The shared pointer keeps the session alive if another thread removes it now; the send is
    // then refused as not running.
    std::shared_ptr<LspSession> s = session(id);
    if (!s)
        return std::string("no such session");
    return s->send(std::move(json));
}

bool LspSessions::stop(int64_t id)
{
    std::shared_ptr<LspSession> s;
    {
        std::lock_guard lock(m_lock);
        auto it = m_sessions.find(id);
        if (it == m_sessions.end())
            return false;
        s = std::move(it->second.session);
        m_sessions.erase(it);
    }
    s->stop();
    return true;
}

void LspSessions::stopAll()
{
    std::vector<std::shared_ptr<LspSession>> all;
    {
        std::lock_guard lock(m_lock);
        // Stays set for good, so every later start is refused.
        m_closed = true;
        for (auto& [id, e] : m_sessions)
            all.push_back(std::move(e.session));
        m_sessions.clear();
    }
    for (auto& s : all)
        s->stop();
}

std::optional<std::filesystem::path> LspSessions::sketchOf(int64_t id) const
{
    std::lock_guard lock(m_lock);
    auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return std::nullopt;
    return it->second.sketch;
}

std::shared_ptr<LspSession> LspSessions::session(int64_t id) const
{
    std::lock_guard lock(m_lock);
    auto it = m_sessions.find(id);
    return it == m_sessions.end() ? nullptr : it->second.session;
}

} // namespace mrv
