#include "bridge/dispatcher.h"

#include <exception>
#include <stdexcept>
#include <string>

namespace mrv {

void Dispatcher::add(std::string_view name, CommandFn fn)
{
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) {
            m_commands[i] = std::move(fn);
            return;
        }
    }
    throw std::logic_error("no such command: " + std::string(name));
}

CommandResult Dispatcher::handle(std::string_view op, const BridgeMessage& msg) const
{
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] != op)
            continue;
        if (!m_commands[i])
            break;
        try {
            return m_commands[i](msg);
        } catch (const std::exception& e) {
            // Commands report failures as values; this is the last line so nothing escapes.
            return failure(e.what());
        }
    }
    return failure("모르는 명령 " + std::string(op));
}

} // namespace mrv
