#include "bridge/command_env.h"

#include "bridge/dispatcher.h"

namespace mrv {

void registerAllCommands(Dispatcher& d, const CommandEnv& env)
{
    registerInfoCommand(d, env);
    registerToolCommands(d, env);
    registerFileCommands(d, env);
    registerMonitorCommands(d, env);
    registerDeviceCommands(d, env);
}

} // namespace mrv
