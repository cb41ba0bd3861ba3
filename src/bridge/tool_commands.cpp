#include "bridge/tool_commands.h"

#include <algorithm>

#include "bridge/command_env.h"
#include "bridge/dispatcher.h"
#include "monitor/monitor.h"

namespace mrv {

bool isUploadRequest(const std::vector<std::string>& args)
{
    if (args.empty())
        return false;
    if (args.front() == "upload")
        return true;
    return args.front() == "compile"
        && std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--upload" || a == "-u"; });
}

// Commands: cli.
void registerToolCommands(Dispatcher& d, const CommandEnv& env)
{
    d.add("cli", [&env](const BridgeMessage& msg) { return cliCommand(msg, env.cfg, env.mon, env.runCancel); });
}

} // namespace mrv
