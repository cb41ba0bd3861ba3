#pragma once

// The bridge's command table: every command the page can ask for, where it runs and the
// function that does it. Adding a command is one row in command_table.cpp plus its
// function in the command's file.

#include <span>
#include <string_view>

#include "bridge/command_call.h"

namespace mrv {

/// One row of the table.
struct CommandRow {
    std::string_view name; ///< the page's "op", matched exactly
    RunsOn runsOn;
    CommandFn fn;
    QueuedFn queued = nullptr; ///< for a queued row that wants to know its waiting calls
};

/// Every command, in match order.
std::span<const CommandRow> commandTable();

/// The row named `op` in `table`, or null.
const CommandRow* findCommand(std::span<const CommandRow> table, std::string_view op);

/// Where `op` runs with `table`: its row's place, or for a name without a row the queue
/// that answers it as unknown.
RunsOn runsOnFor(std::span<const CommandRow> table, std::string_view op);
/// The queue that answers `op` as a name without a row (also a main-thread name that
/// its command declined, or that reached a queue).
RunsOn unknownRunsOn(std::string_view op);

/// The answer to a name without a row: "ok" false and "모르는 명령 " + op as received.
CommandResult unknownCommand(std::string_view op);

/// Runs `row`'s function for `call`, turning a throw into a failure result.
CommandResult invokeCommand(const CommandRow& row, const CommandEnv& env, CommandCall& call);

} // namespace mrv
