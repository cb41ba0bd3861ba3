/*
 * Looks up, makes and stops serial monitors by id, and keeps what each follows and the file being
 * sent to it. One mutex guards the three containers; queries over the monitors work on a copied
 * list, so they call into monitors without holding it. Senders are likewise taken out under the
 * lock and stopped after it is released.
 */
#include "monitor/monitor_set.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace mrv {

MonitorSet::MonitorSet(MonitorInterface& main, Factory make)
    : m_main(main)
    , m_make(make ? std::move(make) : Factory([] { return std::make_unique<Monitor>(); }))
{
}

std::shared_ptr<MonitorInterface> MonitorSet::find(const std::string& id) const
{
    // An aliasing pointer with no owner: it is non-null, but its release never deletes the main
    // monitor.
    if (id.empty())
        return std::shared_ptr<MonitorInterface>(std::shared_ptr<void>(), &m_main); // not owned
    std::lock_guard lock(m_lock);
    for (const Entry& e : m_others) {
        if (e.id == id)
            return e.mon;
    }
    return nullptr;
}

std::shared_ptr<MonitorInterface> MonitorSet::obtain(const std::string& id)
{
    if (auto found = find(id))
        return found;
    std::lock_guard lock(m_lock);
    // The 1 is the main monitor, which is not in the list: with kMaxKept at 8, a new id needs room
    // once seven others are kept.
    if (m_others.size() + 1 >= kMaxKept) {
        // Make room by forgetting the oldest stopped monitor; its output goes with it.
        auto stopped = std::find_if(m_others.begin(), m_others.end(), [](const Entry& e) { return !e.mon->on(); });
        if (stopped == m_others.end())
            return nullptr;
        m_others.erase(stopped);
    }
    std::shared_ptr<MonitorInterface> made(m_make());
    m_others.push_back({ id, made });
    return made;
}

std::vector<MonitorSet::Entry> MonitorSet::all() const
{
    std::vector<Entry> out { { "", find("") } };
    std::lock_guard lock(m_lock);
    out.insert(out.end(), m_others.begin(), m_others.end());
    return out;
}

// An engaged but empty string means the main monitor holds the port; nullopt means nobody does, so
// test the optional and not the string.
std::optional<std::string> MonitorSet::holderOf(const std::string& port, const std::string& id) const
{
    for (const Entry& e : all()) {
        if (e.id == id)
            continue;
        auto s = e.mon->status();
        if (s.on && samePort(s.port, port))
            return e.id;
    }
    return std::nullopt;
}

size_t MonitorSet::onBesides(const std::string& id) const
{
    size_t n = 0;
    for (const Entry& e : all())
        n += e.id != id && e.mon->on();
    return n;
}

void MonitorSet::stopAll()
{
    // Senders stop before the monitors they write to, and outside the lock because stopping waits
    // for their threads.
    std::map<std::string, std::shared_ptr<PacedSender>> senders;
    {
        std::lock_guard lock(m_lock);
        senders.swap(m_senders);
    }
    for (auto& [id, sender] : senders)
        sender->stop();
    for (const Entry& e : all())
        e.mon->stop();
}

void MonitorSet::setFollow(const std::string& id, std::optional<Follow> follow)
{
    std::lock_guard lock(m_lock);
    if (follow)
        m_follow[id] = std::move(*follow);
    else
        m_follow.erase(id);
}

std::optional<MonitorSet::Follow> MonitorSet::follow(const std::string& id) const
{
    std::lock_guard lock(m_lock);
    auto it = m_follow.find(id);
    return it == m_follow.end() ? std::nullopt : std::optional<Follow>(it->second);
}

std::shared_ptr<PacedSender> MonitorSet::sender(const std::string& id) const
{
    std::lock_guard lock(m_lock);
    auto it = m_senders.find(id);
    return it == m_senders.end() ? nullptr : it->second;
}

void MonitorSet::setSender(const std::string& id, std::shared_ptr<PacedSender> sender)
{
    std::shared_ptr<PacedSender> old;
    {
        std::lock_guard lock(m_lock);
        // Indexing adds an empty entry for a new id, so the old value is then null; storing null
        // leaves an empty entry, which is erased below.
        old = std::exchange(m_senders[id], std::move(sender));
        if (!m_senders[id])
            m_senders.erase(id);
    }
    // Joined outside the lock: its thread may be waiting to report progress.
    if (old)
        old->stop();
}

bool samePort(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    // The error codes keep canonical from throwing when a port is unplugged; a name that cannot be
    // resolved then matches only its identical spelling.
    std::error_code ea, eb;
    auto ca = std::filesystem::canonical(a, ea);
    auto cb = std::filesystem::canonical(b, eb);
    return !ea && !eb && ca == cb;
}

} // namespace mrv
