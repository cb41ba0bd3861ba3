#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/config.h"
#include "bridge/command.h"

namespace mrv {

class AppDel;
class MainOps;

/// A page message that passed the sender and form checks, with its id taken.
struct CheckedMessage {
    std::string op;
    BridgeMessage msg; ///< the whole dictionary, "op" and "id" included
    Json id; ///< the value under "id", or the text "0" when absent
};

/// The sender and form checks: the posting frame's origin must have an in-app host,
/// the body (JSON text) must be a dictionary with a text "op". Anything else: nothing.
std::optional<CheckedMessage> checkMessage(const Config& cfg, std::string_view origin, std::string_view bodyJson);

/// Intake of one message posted by a frame of `origin` (main thread): checks it, offers
/// it to the main-thread operations and routes it to a work queue when none takes it.
/// Malformed or foreign messages are dropped without a reply.
void receiveMessage(AppDel& del, MainOps& ops, std::string_view origin, std::string_view bodyJson);

} // namespace mrv
