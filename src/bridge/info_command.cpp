#include "bridge/command_env.h"
#include "bridge/dispatcher.h"

namespace mrv {

// Commands: info.
void registerInfoCommand(Dispatcher&, const CommandEnv&)
{
}

} // namespace mrv
