#pragma once

// The command "sketches": the sketchbook, read from the top of the work folder instead of a
// recursive listing, so that every sketch is there however many the folder holds.

#include <filesystem>

#include "bridge/command_call.h"

namespace mrv {

/// Most items "sketches" looks at (names of the work folder's top level, and of the folders
/// below it that are no sketches); beyond them the answer says it is not complete.
inline constexpr size_t kSketchListLimit = 20000;

/// The sketches of `work`: "ok" true; "paths", the "/"-separated path (relative to the
/// work folder) of each folder that holds a regular file named after it with ".ino", at
/// the top level or in a folder of the top level that is no sketch itself; "t", beside
/// each, the newer of the folder's and that file's modification time in whole seconds;
/// "taken", the other names of the top level; "complete", false when `limit` items were
/// reached and the rest left unread. Names beginning with "." are skipped and links are
/// not followed; unreadable parts are left out. Texts are composed (NFC).
CommandResult listSketches(const std::filesystem::path& work, size_t limit = kSketchListLimit);

/// The table's row "sketches" (no arguments).
CommandResult sketchesCommand(const CommandEnv& env, CommandCall& call);

} // namespace mrv
