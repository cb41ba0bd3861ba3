#pragma once

// The work-folder file commands. Each takes the configuration for the work folder and the
// page's message, and returns the command's result; none throws.

#include <string>
#include <string_view>

#include "bridge/command_call.h"
#include "core/config.h"
#include "platform/dir_fd.h"

namespace mrv {

/// Most user-perceived characters "read" returns; the rest is cut off silently.
inline constexpr size_t kReadLimit = 300000;
/// Most entries "ls" returns; the walk stops there.
inline constexpr size_t kListLimit = 500;
/// The refusal of a "write" whose "base64" text is not Base64.
inline constexpr std::string_view kNotBase64 = "Base64가 아니에요";
/// The hidden folder beside a written file that keeps its previous version.
inline constexpr std::string_view kBackupFolder = ".백업";

// "read" and "write" take "base64": true for binary files: "text" is then the Base64 of the
// file's bytes, read whole (no character limit) and written as decoded.
//
// Every path is opened below a descriptor of the work folder without following links; `how`
// chooses the kernel's one-call resolution or the walk one component at a time.
CommandResult fileRead(const Config& cfg, const BridgeMessage& msg, Resolver how = Resolver::Kernel);
CommandResult fileWrite(const Config& cfg, const BridgeMessage& msg, Resolver how = Resolver::Kernel);
CommandResult fileList(const Config& cfg, const BridgeMessage& msg, Resolver how = Resolver::Kernel);

// The table's rows: "read", "write", "ls".
CommandResult readCommand(const CommandEnv& env, CommandCall& call);
CommandResult writeCommand(const CommandEnv& env, CommandCall& call);
CommandResult lsCommand(const CommandEnv& env, CommandCall& call);

/// Replaces the item `name` of the folder `dir` with `bytes` in one step: a hidden temporary
/// file in that folder is written, flushed to disk and given the old file's permissions,
/// then renamed over it, and the folder is flushed. A link in its place is replaced, not
/// followed. A failure leaves the old content and no temporary file. Returns 0, or the
/// errno of the step that failed.
int writeAtomically(int dir, const std::string& name, std::string_view bytes);

} // namespace mrv
