#include "bridge/command_env.h"
#include "bridge/dispatcher.h"

namespace mrv {

// Commands: usb, cams, camAsk.
void registerDeviceCommands(Dispatcher&, const CommandEnv&)
{
}

} // namespace mrv
