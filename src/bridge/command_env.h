#pragma once

#include <filesystem>

#include "app/config.h"

namespace mrv {

class Monitor;
class Camera;
class RunCancel;

/// What commands work with. Everything a test must replace is here, so commands never
/// reach for globals.
struct CommandEnv {
    const Config& cfg;
    Monitor& mon;
    Camera& cam;
    std::filesystem::path sysRoot = "/sys"; ///< where the USB device tree is read
    std::filesystem::path devRoot = "/dev"; ///< where serial ports are listed
    const RunCancel* runCancel = nullptr; ///< ends tool runs at shutdown; none: runs end on their own
};

class Dispatcher;

// Each command group registers its commands; a group not built yet registers nothing.
void registerFileCommands(Dispatcher& d, const CommandEnv& env);
void registerToolCommands(Dispatcher& d, const CommandEnv& env);
void registerMonitorCommands(Dispatcher& d, const CommandEnv& env);
void registerDeviceCommands(Dispatcher& d, const CommandEnv& env);
void registerInfoCommand(Dispatcher& d, const CommandEnv& env);

/// Registers every command group.
void registerAllCommands(Dispatcher& d, const CommandEnv& env);

} // namespace mrv
