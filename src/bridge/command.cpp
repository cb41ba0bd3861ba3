#include "bridge/command.h"

#include <limits>

namespace mrv {

CommandResult failure(std::string_view error)
{
    return CommandResult { { "ok", false }, { "error", std::string(error) } };
}

namespace {

const Json* find(const BridgeMessage& msg, std::string_view key)
{
    if (!msg.is_object())
        return nullptr;
    auto it = msg.find(key);
    return it == msg.end() ? nullptr : &*it;
}

} // namespace

std::optional<std::string> argText(const BridgeMessage& msg, std::string_view key)
{
    const Json* v = find(msg, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return v->get<std::string>();
}

std::optional<int64_t> argInt(const BridgeMessage& msg, std::string_view key)
{
    const Json* v = find(msg, key);
    if (!v)
        return std::nullopt;
    if (v->is_number_integer() && !v->is_number_unsigned())
        return v->get<int64_t>();
    if (v->is_number_unsigned()) {
        auto u = v->get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return static_cast<int64_t>(u);
    }
    return std::nullopt;
}

std::optional<double> argNumber(const BridgeMessage& msg, std::string_view key)
{
    const Json* v = find(msg, key);
    if (!v || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

std::optional<bool> argBool(const BridgeMessage& msg, std::string_view key)
{
    const Json* v = find(msg, key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

std::optional<std::vector<std::string>> argTexts(const BridgeMessage& msg, std::string_view key)
{
    const Json* v = find(msg, key);
    if (!v || !v->is_array())
        return std::nullopt;
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        if (!e.is_string())
            return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

} // namespace mrv
