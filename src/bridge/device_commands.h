#pragma once

// The device commands: "usb", "cams" and "camAsk" ask the system afresh on every call;
// "shot" takes a photo on the main thread and replies when the camera answers.

#include "bridge/command_call.h"

namespace mrv {

CommandResult usbCommand(const CommandEnv& env, CommandCall& call);
CommandResult camsCommand(const CommandEnv& env, CommandCall& call);
/// Blocks its worker until the desktop answers; a refusal is "ok" false without "error".
CommandResult camAskCommand(const CommandEnv& env, CommandCall& call);
/// Replies once for every call of the camera's completion, on whatever thread it runs.
CommandResult shotCommand(const CommandEnv& env, CommandCall& call);

} // namespace mrv
