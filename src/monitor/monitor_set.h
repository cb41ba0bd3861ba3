#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "monitor/monitor.h"
#include "monitor/paced_sender.h"
#include "platform/port_identity.h"

namespace mrv {

/// The program's serial monitors: the main one, which every call without an id means, and
/// up to a few more, each named by an id the page chooses, so boards on several ports can
/// be watched at once.
///
/// Threads: any. The list is guarded by its own lock; a monitor handed out stays alive for
/// as long as its holder keeps it, even if the set forgets it meanwhile.
class MonitorSet {
public:
    /// Monitors that may run at the same time, the main one included.
    static constexpr size_t kMaxOn = 4;
    /// Monitors kept (running or stopped with their output still readable), the main one
    /// included; beyond this the longest-stopped one is forgotten.
    static constexpr size_t kMaxKept = 8;

    using Factory = std::function<std::unique_ptr<MonitorInterface>()>;

    /// `main` outlives the set. `make` makes the monitors of new ids (real monitors by default).
    explicit MonitorSet(MonitorInterface& main, Factory make = {});

    struct Entry {
        std::string id; ///< "" for the main monitor
        std::shared_ptr<MonitorInterface> mon;
    };

    /// The monitor of `id` ("" is the main one), or null when there is none.
    std::shared_ptr<MonitorInterface> find(const std::string& id) const;
    /// The monitor of `id`, made when new; null when every kept monitor runs and no
    /// stopped one can make room.
    std::shared_ptr<MonitorInterface> obtain(const std::string& id);
    /// Every monitor, the main one first, the others in the order they were made.
    std::vector<Entry> all() const;
    /// The id of a running monitor other than `id` that has `port` open, if any.
    std::optional<std::string> holderOf(const std::string& port, const std::string& id) const;
    /// Running monitors other than `id`.
    size_t onBesides(const std::string& id) const;
    /// Stops every monitor (shutdown).
    void stopAll();

    /// What a monitor follows: its board's USB identity and the port and rate it was opened
    /// with, so it can be opened again where the board comes back.
    struct Follow {
        PortIdentity board;
        std::string port;
        int64_t baud = MonitorInterface::kDefaultBaud;
        std::chrono::steady_clock::time_point lostAt {}; ///< when first seen closed; {} while it runs
        std::chrono::steady_clock::time_point lastTry {}; ///< the last attempt to reopen it
    };
    /// Sets (or, with nothing, ends) what the monitor of `id` follows.
    void setFollow(const std::string& id, std::optional<Follow> follow);
    std::optional<Follow> follow(const std::string& id) const;

    /// Held by an upload while it runs: the monitors it closed are not reopened by
    /// following meanwhile (the upload reopens them itself).
    class UploadHold {
    public:
        explicit UploadHold(MonitorSet& set)
            : m_set(set)
        {
            ++m_set.m_uploads;
        }
        ~UploadHold() { --m_set.m_uploads; }
        UploadHold(const UploadHold&) = delete;
        UploadHold& operator=(const UploadHold&) = delete;

    private:
        MonitorSet& m_set;
    };
    bool uploading() const { return m_uploads.load() > 0; }

    /// The file being sent to the monitor of `id` (running or finished), or null.
    std::shared_ptr<PacedSender> sender(const std::string& id) const;
    /// Replaces it (the old one is stopped first); null forgets it.
    void setSender(const std::string& id, std::shared_ptr<PacedSender> sender);

private:
    MonitorInterface& m_main;
    Factory m_make;
    mutable std::mutex m_lock; ///< guards m_others
    std::vector<Entry> m_others;
    std::map<std::string, Follow> m_follow; ///< guarded by m_lock
    std::map<std::string, std::shared_ptr<PacedSender>> m_senders; ///< guarded by m_lock
    std::atomic<int> m_uploads { 0 };
};

/// Whether two port names open the same device (the same name, or links to one device).
bool samePort(const std::string& a, const std::string& b);

} // namespace mrv
