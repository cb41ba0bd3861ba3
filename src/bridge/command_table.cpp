#include "bridge/command_table.h"

#include <exception>
#include <string>

#include "bridge/copy_in_command.h"
#include "bridge/desktop_commands.h"
#include "bridge/device_commands.h"
#include "bridge/doctor_commands.h"
#include "bridge/file_commands.h"
#include "bridge/info_command.h"
#include "bridge/lsp_commands.h"
#include "bridge/monitor_commands.h"
#include "bridge/sim_commands.h"
#include "bridge/sketch_list_command.h"
#include "bridge/tool_commands.h"

namespace mrv {

namespace {

// Every command the page can ask for. The main-thread rows come first: the intake offers
// a message to them before anything is queued. Names are unique, so the order decides
// nothing else.
constexpr CommandRow kCommands[] = {
    { "update", RunsOn::Main, updateCommand },
    { "openUrl", RunsOn::Main, openUrlCommand },
    { "openWork", RunsOn::Main, openWorkCommand },
    { "openPrefs", RunsOn::Main, openPrefsCommand },
    { "shot", RunsOn::Main, shotCommand },
    { "cliStop", RunsOn::Main, cliStopCommand },
    { "lspSend", RunsOn::Main, lspSendCommand },
    { "info", RunsOn::FastQ, infoCommand },
    { "cli", RunsOn::Q, cliCommand, cliQueued },
    { "write", RunsOn::FastQ, writeCommand },
    { "read", RunsOn::FastQ, readCommand },
    { "ls", RunsOn::FastQ, lsCommand },
    { "copyIn", RunsOn::FastQ, copyInCommand },
    { "monStart", RunsOn::MonQ, monStartCommand },
    { "monRead", RunsOn::MonQ, monReadCommand },
    { "monSend", RunsOn::MonQ, monSendCommand },
    { "monStop", RunsOn::MonQ, monStopCommand },
    { "usb", RunsOn::FastQ, usbCommand },
    { "cams", RunsOn::FastQ, camsCommand },
    { "camAsk", RunsOn::FastQ, camAskCommand },
    { "doctor", RunsOn::FastQ, doctorCommand },
    { "getCli", RunsOn::Q, getCliCommand },
    { "sketches", RunsOn::FastQ, sketchesCommand },
    { "lspStart", RunsOn::FastQ, lspStartCommand },
    { "lspDb", RunsOn::FastQ, lspDbCommand },
    { "lspStop", RunsOn::FastQ, lspStopCommand },
    { "lspFind", RunsOn::FastQ, lspFindCommand },
    { "lspHeader", RunsOn::FastQ, lspHeaderCommand },
    { "monList", RunsOn::MonQ, monListCommand },
    { "monLog", RunsOn::MonQ, monLogCommand },
    { "monSendFile", RunsOn::MonQ, monSendFileCommand },
    { "simStart", RunsOn::MonQ, simStartCommand },
    { "simLoad", RunsOn::MonQ, simLoadCommand },
    { "simReset", RunsOn::MonQ, simResetCommand },
    { "simPin", RunsOn::MonQ, simPinCommand },
    { "simAnalog", RunsOn::MonQ, simAnalogCommand },
    { "simStop", RunsOn::MonQ, simStopCommand },
    { "simState", RunsOn::FastQ, simStateCommand },
};

/// Where a name without a row is answered: one that looks like a monitor command waits
/// its turn behind the monitor commands, so replies keep the order the page sent them in.
constexpr RunsOn kUnknownMon = RunsOn::MonQ;
constexpr std::string_view kMonPrefix = "mon";
constexpr RunsOn kUnknownOther = RunsOn::FastQ;

constexpr bool namesAreUnique()
{
    for (size_t i = 0; i < std::size(kCommands); ++i) {
        for (size_t j = i + 1; j < std::size(kCommands); ++j) {
            if (kCommands[i].name == kCommands[j].name)
                return false;
        }
    }
    return true;
}
static_assert(namesAreUnique(), "a command name appears twice in the table");

} // namespace

std::span<const CommandRow> commandTable()
{
    return kCommands;
}

const CommandRow* findCommand(std::span<const CommandRow> table, std::string_view op)
{
    for (const CommandRow& row : table) {
        if (row.name == op)
            return &row;
    }
    return nullptr;
}

RunsOn runsOnFor(std::span<const CommandRow> table, std::string_view op)
{
    if (const CommandRow* row = findCommand(table, op))
        return row->runsOn;
    return unknownRunsOn(op);
}

RunsOn unknownRunsOn(std::string_view op)
{
    return op.starts_with(kMonPrefix) ? kUnknownMon : kUnknownOther;
}

CommandResult unknownCommand(std::string_view op)
{
    return failure("모르는 명령 " + std::string(op));
}

CommandResult invokeCommand(const CommandRow& row, const CommandEnv& env, CommandCall& call)
{
    try {
        return row.fn(env, call);
    } catch (const std::exception& e) {
        // Commands report failures as values; this is the last line so nothing escapes.
        return failure(e.what());
    }
}

} // namespace mrv
