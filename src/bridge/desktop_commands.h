#pragma once

// The commands that hand something to the user's desktop: "update", "openUrl",
// "openWork" and "openPrefs". They run on the main thread and never reply.

#include <filesystem>
#include <string_view>

#include "bridge/command_call.h"

namespace mrv {

class Desktop;

CommandResult updateCommand(const CommandEnv& env, CommandCall& call);
/// Declines (the message is then answered as unknown) without a usable "url".
CommandResult openUrlCommand(const CommandEnv& env, CommandCall& call);
CommandResult openWorkCommand(const CommandEnv& env, CommandCall& call);
CommandResult openPrefsCommand(const CommandEnv& env, CommandCall& call);

/// Creates the work folder if needed and shows it in the file browser. Also the menus' action.
void openWork(const std::filesystem::path& work, Desktop& desktop);

/// Whether `text` is usable as an address to open: not empty, no spaces or control
/// characters, and well formed as an absolute address or a relative reference.
bool usableUrl(std::string_view text);

} // namespace mrv
