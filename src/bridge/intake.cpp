#include "bridge/intake.h"

#include "app/app_del.h"
#include "bridge/main_ops.h"

namespace mrv {

std::optional<CheckedMessage> checkMessage(const Config& cfg, std::string_view origin, std::string_view bodyJson)
{
    if (!inApp(cfg, origin))
        return std::nullopt;
    Json body = Json::parse(bodyJson, nullptr, false);
    if (!body.is_object())
        return std::nullopt;
    auto op = body.find("op");
    if (op == body.end() || !op->is_string())
        return std::nullopt;
    CheckedMessage m;
    m.op = op->get<std::string>();
    auto id = body.find("id");
    m.id = id != body.end() ? *id : Json("0");
    m.msg = std::move(body);
    return m;
}

void receiveMessage(AppDel& del, MainOps& ops, std::string_view origin, std::string_view bodyJson)
{
    auto m = checkMessage(del.cfg(), origin, bodyJson);
    if (!m || ops.take(*m))
        return;
    del.route(std::move(m->op), std::move(m->msg), std::move(m->id));
}

} // namespace mrv
