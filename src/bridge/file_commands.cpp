#include "bridge/command_env.h"
#include "bridge/dispatcher.h"

namespace mrv {

// Commands: read, write, ls.
void registerFileCommands(Dispatcher&, const CommandEnv&)
{
}

} // namespace mrv
