#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "bridge/command.h"

namespace mrv {

using CommandFn = std::function<CommandResult(const BridgeMessage&)>;

/// Selects a command by its exact name and runs it on the calling thread.
/// Commands are registered as their parts are built; a name without a registered
/// command is unknown. Registration happens before any message is handled.
class Dispatcher {
public:
    /// The command names in the order they are matched.
    static constexpr std::array<std::string_view, 12> kNames = { "info", "cli", "write", "read", "ls", "monStart",
        "monRead", "monSend", "monStop", "usb", "cams", "camAsk" };

    /// Registers the command for `name`, which must be one of kNames.
    void add(std::string_view name, CommandFn fn);
    /// Runs the command named `op`; never throws, never returns nothing.
    CommandResult handle(std::string_view op, const BridgeMessage& msg) const;

private:
    std::array<CommandFn, kNames.size()> m_commands;
};

} // namespace mrv
