#pragma once

// The simulated board: start and end it, load firmware into it, press its buttons and turn
// its analog inputs, and read its state.

#include "bridge/command_call.h"

namespace mrv {

/// The name the port list shows for the simulator's port.
inline constexpr const char* kSimPortLabel = "시뮬레이터 (Uno)";

CommandResult simStartCommand(const CommandEnv& env, CommandCall& call);
CommandResult simLoadCommand(const CommandEnv& env, CommandCall& call);
CommandResult simResetCommand(const CommandEnv& env, CommandCall& call);
CommandResult simPinCommand(const CommandEnv& env, CommandCall& call);
CommandResult simAnalogCommand(const CommandEnv& env, CommandCall& call);
CommandResult simStopCommand(const CommandEnv& env, CommandCall& call);
CommandResult simStateCommand(const CommandEnv& env, CommandCall& call);

} // namespace mrv
