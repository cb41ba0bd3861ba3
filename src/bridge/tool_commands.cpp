#include "bridge/command_env.h"
#include "bridge/dispatcher.h"

namespace mrv {

// Commands: cli.
void registerToolCommands(Dispatcher&, const CommandEnv&)
{
}

} // namespace mrv
