#pragma once

#include <optional>
#include <string>

#include "bridge/command.h"

namespace mrv {

/// The reply to a photo request, from what the camera's completion received: with JPEG
/// bytes "ok" true, "jpg_b64" (standard Base64 with padding, no line breaks) and
/// "jpg_ext" "jpg"; without (or with no bytes at all: that is no picture), "ok" false
/// and "error" (the camera's text, or "사진 실패" when it gave none or an empty one).
CommandResult shotReply(const std::optional<std::string>& jpeg, const std::optional<std::string>& error);

} // namespace mrv
