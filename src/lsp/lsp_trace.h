#pragma once

// A timing trace of the messages between the page and the language server, for finding
// where a wait goes. Off unless MRV_LSP_TRACE names a file; then each step of a message
// (queued for the server, written, read back, handed on) is appended to it as a line
// "<microseconds since the epoch> <step> <start of the message>", and the server logs
// verbosely to the same name with ".server" added.

#include <optional>
#include <string>
#include <string_view>

namespace mrv {

/// The trace file's path, when tracing is on (read once).
const std::optional<std::string>& lspTracePath();

/// Appends one step; does nothing when tracing is off. Thread-safe.
void lspTrace(std::string_view step, std::string_view message = {});

} // namespace mrv
