#pragma once

// The page's "cli" calls between their arrival and their end, so that a stop can name the
// one it means: the one running is stopped, one still waiting for the tool queue is taken
// off it, and nothing else is touched.

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/command_call.h"
#include "tools/process_runner.h"

namespace mrv {

class CliRuns {
public:
    /// `stop` is the stop every run of the tool queue holds while it runs.
    explicit CliRuns(RunStop& stop)
        : m_stop(stop)
    {
    }
    CliRuns(const CliRuns&) = delete;
    CliRuns& operator=(const CliRuns&) = delete;

    /// A call named `name` has been queued; `answer` replies to it if it is withdrawn.
    void queued(std::string name, CommandCall::Replier answer);
    /// The call named `name` reaches the front of the queue: true, with `hold` holding the
    /// stop for it, when it is to run; false when it was withdrawn (and answered).
    bool start(const std::string& name, std::optional<RunStop::Hold>& hold);
    /// Stops the call named `name` if it runs, or takes it off the queue and answers it
    /// with "ok" false and "stopped" true if it waits. False when it does neither.
    bool stop(const std::string& name);
    /// The reply a withdrawn call gets.
    static CommandResult withdrawnReply();

private:
    struct Waiting {
        std::string name;
        CommandCall::Replier answer;
        bool withdrawn = false;
    };

    RunStop& m_stop;
    // Guards m_waiting; also held while a run takes or a stop tries m_stop, so a call is
    // always either waiting or holding the stop when a stop looks for it.
    std::mutex m_lock;
    std::deque<Waiting> m_waiting; ///< in queue order
};

} // namespace mrv
