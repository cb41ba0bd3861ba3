#include "bridge/cli_runs.h"

#include <algorithm>

namespace mrv {

void CliRuns::queued(std::string name, CommandCall::Replier answer)
{
    std::lock_guard guard(m_lock);
    m_waiting.push_back({ std::move(name), std::move(answer) });
}

bool CliRuns::start(const std::string& name, std::optional<RunStop::Hold>& hold)
{
    std::lock_guard guard(m_lock);
    // The queue runs calls in order, so the first entry with this name is this call.
    auto it = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const Waiting& w) { return w.name == name; });
    if (it != m_waiting.end()) {
        bool withdrawn = it->withdrawn;
        m_waiting.erase(it);
        if (withdrawn)
            return false;
    }
    hold.emplace(m_stop, name);
    return true;
}

bool CliRuns::stop(const std::string& name)
{
    CommandCall::Replier answer;
    {
        std::lock_guard guard(m_lock);
        if (m_stop.stop(name))
            return true;
        auto it = std::find_if(
            m_waiting.begin(), m_waiting.end(), [&](const Waiting& w) { return w.name == name && !w.withdrawn; });
        if (it == m_waiting.end())
            return false;
        it->withdrawn = true;
        answer = std::move(it->answer);
    }
    if (answer)
        answer(withdrawnReply());
    return true;
}

CommandResult CliRuns::withdrawnReply()
{
    return CommandResult { { "ok", false }, { "stopped", true } };
}

} // namespace mrv
