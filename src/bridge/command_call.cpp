#include "bridge/command_call.h"

#include <utility>

namespace mrv {

CommandCall::CommandCall(PageSink* sink, const BridgeMessage& message, Json id)
    : msg(message)
    , m_sink(sink)
    , m_id(std::move(id))
{
}

void CommandCall::post(std::string script) const
{
    if (m_sink)
        m_sink->post(std::move(script));
}

void CommandCall::later(std::function<void()> task) const
{
    if (m_sink)
        m_sink->later(std::move(task));
}

CommandCall::Replier CommandCall::replier()
{
    m_then = Then::NoReply;
    return [sink = m_sink, id = m_id](const CommandResult& result) {
        if (sink)
            sink->reply(id, result);
    };
}

CommandCall::Poster CommandCall::poster() const
{
    return [sink = m_sink](std::string script) {
        if (sink)
            sink->post(std::move(script));
    };
}

CommandResult CommandCall::noReply()
{
    m_then = Then::NoReply;
    return {};
}

CommandResult CommandCall::decline()
{
    m_then = Then::Decline;
    return {};
}

} // namespace mrv
