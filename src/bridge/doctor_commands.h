#pragma once

// The set-up doctor's commands: "doctor" (why the tool, a port or a camera will not work
// here) and "getCli" (download and install the board tool), and the hint "monStart" adds
// to a failed start.

#include <filesystem>
#include <optional>
#include <string>

#include "bridge/command_call.h"
#include "core/config.h"
#include "doctor/doctor.h"
#include "doctor/get_cli.h"

namespace mrv {

class RunCancel;

/// Limit of the tool's version report, for the doctor and the installer alike.
inline constexpr double kToolVersionTimeout = 15;

/// The tool the workshop runs, as the doctor sees it: the tool search over the bundle and
/// the home folder, its "version --json" report, and the home folder's .arduino15.
ToolSource installedTool(const Config& cfg, const RunCancel* cancel);

/// Runs a program's "version --json" for the installer: its output when it ended with 0.
VersionProbe toolVersionProbe(const RunCancel* cancel);

/// Where "getCli" installs: `env.cliDir`, else ~/.local/bin, a folder the tool search looks in.
std::filesystem::path cliInstallDir(const CommandEnv& env);

/// The doctor over the env's system paths and identity.
Doctor doctorFor(const CommandEnv& env);

/// "doctor": "ok" true and "checks"; an optional "port" adds the check of who holds it.
CommandResult doctorCommand(const CommandEnv& env, CommandCall& call);

/// "getCli": its progress goes to the page as streamed output ("out"); the reply is the
/// installer's result.
CommandResult getCliCommand(const CommandEnv& env, CommandCall& call);

/// The title of the doctor check that explains why the monitor could not open `port`.
std::optional<std::string> monitorHint(const CommandEnv& env, const std::string& port);

} // namespace mrv
