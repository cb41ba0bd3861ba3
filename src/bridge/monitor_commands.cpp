#include "bridge/command_env.h"
#include "bridge/dispatcher.h"

namespace mrv {

// Commands: monStart, monRead, monSend, monStop.
void registerMonitorCommands(Dispatcher&, const CommandEnv&)
{
}

} // namespace mrv
