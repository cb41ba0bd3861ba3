#pragma once

// The values that pass between the page and the commands, and the argument-reading rule
// every command shares.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mrv {

using Json = nlohmann::json;
/// The dictionary the page posts: "op", optional "id", and per-command keys.
using BridgeMessage = Json;
/// The dictionary a command returns: "ok" always; absent keys are absent, never null.
using CommandResult = Json;

/// The refusal shape: exactly "ok" false and "error".
CommandResult failure(std::string_view error);

// Argument reading: a key counts only when present with the asked-for type; anything
// else reads as absent. A JSON true is never a number and 1 is never a Boolean.
std::optional<std::string> argText(const BridgeMessage& msg, std::string_view key);
std::optional<int64_t> argInt(const BridgeMessage& msg, std::string_view key);
std::optional<double> argNumber(const BridgeMessage& msg, std::string_view key);
std::optional<bool> argBool(const BridgeMessage& msg, std::string_view key);
std::optional<std::vector<std::string>> argTexts(const BridgeMessage& msg, std::string_view key);

} // namespace mrv
