#include "app/app_del.h"

#include "bridge/reply_text.h"

namespace mrv {

Route routeFor(std::string_view op)
{
    if (op == "cli")
        return Route::Q;
    if (op.starts_with("mon"))
        return Route::MonQ;
    return Route::FastQ;
}

AppDel::AppDel(Config cfg)
    : m_cfg(std::move(cfg))
    , m_env { m_cfg, mon, cam }
{
    m_env.runCancel = &m_runCancel;
    registerAllCommands(m_dispatcher, m_env);
}

AppDel::~AppDel()
{
    terminate();
}

CommandResult AppDel::handle(std::string_view op, const BridgeMessage& msg) const
{
    return m_dispatcher.handle(op, msg);
}

void AppDel::route(std::string op, BridgeMessage msg, Json id)
{
    WorkQueue* queue = &fastQ;
    switch (routeFor(op)) {
    case Route::Q: queue = &q; break;
    case Route::MonQ: queue = &monQ; break;
    case Route::FastQ: break;
    }
    queue->post([this, op = std::move(op), msg = std::move(msg), id = std::move(id)] { reply(id, handle(op, msg)); });
}

void AppDel::reply(const Json& id, const CommandResult& result)
{
    std::string script = replyScript(id, result);
    MainQueue::post([this, script = std::move(script)] {
        if (m_evaluate)
            m_evaluate(script);
    });
}

void AppDel::terminate()
{
    if (m_terminated.exchange(true))
        return;
    // Running tools end now and later runs fail at once, so the queues below drain promptly.
    m_runCancel.cancel();
    mon.stop();
    cam.stop();
    q.shutdown();
    monQ.shutdown();
    fastQ.shutdown();
    // A "monStart" or an upload's reopen that was running while the queues drained may
    // have started a child after the first stop; no monitor child outlives the program.
    mon.stop();
    cam.stop();
    // Replies still queued for the main loop refer to this object.
    MainQueue::clear();
}

} // namespace mrv
