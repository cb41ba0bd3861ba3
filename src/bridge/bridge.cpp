#include "bridge/bridge.h"

#include <algorithm>
#include <utility>

#include "bridge/intake.h"
#include "bridge/reply_text.h"
#include "camera/camera.h"
#include "lsp/lsp_sessions.h"
#include "monitor/monitor.h"
#include "monitor/monitor_set.h"
#include "sim/sim_host.h"
#include "tools/process_runner.h"

namespace mrv {

Bridge::Bridge(CommandEnv env, std::span<const CommandRow> table)
    : m_env(std::move(env))
    , m_table(table)
{
    // The simulator's events join the replies in the page's ordered outgoing list.
    if (m_env.sim)
        m_env.sim->setSink({ [this](std::string script) { post(std::move(script)); },
            [this](std::function<void()> task) { later(std::move(task)); } });
}

Bridge::~Bridge()
{
    shutdown();
}

void Bridge::receive(std::string_view origin, std::string_view bodyJson, bool tooDeep)
{
    auto m = checkMessage(m_env.cfg, origin, bodyJson, tooDeep);
    if (!m)
        return;
    // The page waits for an answer that handling could not give.
    if (m->tooDeep) {
        reply(m->id, failure(kTooDeep));
        return;
    }
    const CommandRow* row = findCommand(m_table, m->op);
    if (row && row->runsOn == RunsOn::Main) {
        CommandCall call(this, m->msg, m->id);
        CommandResult result = invokeCommand(*row, m_env, call);
        switch (call.then()) {
        case CommandCall::Then::Reply: reply(m->id, result); return;
        case CommandCall::Then::NoReply: return;
        case CommandCall::Then::Decline: break;
        }
    }
    // A name without a row whose answer need not wait behind a serial queue's work is
    // answered here: a worker would only be woken to say the same.
    if (!row && unknownRunsOn(m->op) == RunsOn::FastQ) {
        reply(m->id, unknownCommand(m->op));
        return;
    }
    route(std::move(m->op), std::move(m->msg), std::move(m->id));
}

WorkQueue& Bridge::queueFor(RunsOn where)
{
    switch (where) {
    case RunsOn::Q: return q;
    case RunsOn::MonQ: return monQ;
    case RunsOn::Main:
    case RunsOn::FastQ: break;
    }
    return fastQ;
}

void Bridge::route(std::string op, BridgeMessage msg, Json id)
{
    const CommandRow* row = findCommand(m_table, op);
    if (row && row->runsOn == RunsOn::Main)
        row = nullptr; // past the intake a main-thread name is one the queues do not know
    WorkQueue& queue = queueFor(row ? row->runsOn : unknownRunsOn(op));
    if (row && row->queued) {
        CommandCall call(this, msg, id);
        row->queued(m_env, call);
    }
    queue.post(
        [this, row, op = std::move(op), msg = std::move(msg), id = std::move(id)] { runQueued(row, op, msg, id); });
}

void Bridge::runQueued(const CommandRow* row, const std::string& op, const BridgeMessage& msg, const Json& id)
{
    if (!row) {
        reply(id, unknownCommand(op));
        return;
    }
    CommandCall call(this, msg, id);
    CommandResult result = invokeCommand(*row, m_env, call);
    if (call.then() == CommandCall::Then::Reply)
        replyTaken(id, std::move(result));
}

CommandResult Bridge::handle(std::string_view op, const BridgeMessage& msg) const
{
    const CommandRow* row = findCommand(m_table, op);
    if (!row || row->runsOn == RunsOn::Main)
        return unknownCommand(op);
    CommandCall call(nullptr, msg);
    return invokeCommand(*row, m_env, call);
}

void Bridge::reply(const Json& id, const CommandResult& result)
{
    const bool hasLong = result.is_object() && std::any_of(result.begin(), result.end(), [](const Json& v) {
        return v.is_string() && v.get_ref<const std::string&>().size() >= kLongReplyBytes;
    });
    if (!hasLong) {
        post(replyScript(id, result));
        return;
    }
    CommandResult copy = result;
    replyTaken(id, std::move(copy));
}

void Bridge::replyTaken(const Json& id, CommandResult&& result)
{
    if (auto lr = longReply(id, result)) {
        enqueue({ {}, {}, std::move(lr) });
        return;
    }
    post(replyScript(id, result));
}

void Bridge::post(std::string script)
{
    enqueue({ std::move(script), {}, {} });
}

void Bridge::later(std::function<void()> task)
{
    enqueue({ {}, std::move(task), {} });
}

namespace {

/// The bridge whose replies the calling thread holds (the main thread, during a turn).
thread_local const Bridge* tHolding = nullptr;

} // namespace

void Bridge::holdReplies()
{
    if (m_holding++ == 0)
        tHolding = this;
}

void Bridge::sendHeldReplies()
{
    if (m_holding == 0 || --m_holding > 0)
        return;
    tHolding = nullptr;
    bool due = false;
    {
        std::lock_guard lock(m_outMutex);
        due = std::exchange(m_outHeld, false);
    }
    if (due)
        deliver();
}

void Bridge::enqueue(Outgoing o)
{
    std::lock_guard lock(m_outMutex);
    m_out.push_back(std::move(o));
    if (tHolding == this) {
        if (!m_outPosted)
            m_outPosted = m_outHeld = true;
        return;
    }
    // Another thread cannot know when the turn ends: what is held goes with it now.
    if (!m_outPosted || std::exchange(m_outHeld, false)) {
        m_outPosted = true;
        MainQueue::post([this] { deliver(); }, this);
    }
}

void Bridge::deliver()
{
    std::deque<Outgoing> batch;
    {
        std::lock_guard lock(m_outMutex);
        size_t bytes = 0;
        while (!m_out.empty() && (batch.empty() || bytes < kBatchBytes)) {
            bytes += m_out.front().script.size();
            if (m_out.front().longReply)
                for (const std::string& text : m_out.front().longReply->texts)
                    bytes += text.size();
            batch.push_back(std::move(m_out.front()));
            m_out.pop_front();
        }
        // What is left goes behind the main loop's other work.
        if (m_out.empty())
            m_outPosted = false;
        else
            MainQueue::post([this] { deliver(); }, this);
    }
    // Consecutive scripts become one evaluation; each runs on its own, as if evaluated
    // alone, so one that throws does not keep the others from the page.
    // A lone script is wrapped where it lies (a reply can carry a document of tens of MB,
    // and its script keeps room for the wrapper); several are joined in one buffer sized once.
    if (batch.size() == 1 && !batch.front().task && !batch.front().longReply) {
        std::string& script = batch.front().script;
        script.insert(0, "try{");
        script += "\n}catch(e){}\n";
        if (m_evaluate)
            m_evaluate(script);
        return;
    }
    std::string joined;
    size_t total = 0;
    for (const Outgoing& o : batch)
        total += o.script.size() + 16;
    joined.reserve(total);
    auto send = [&] {
        if (!joined.empty() && m_evaluate)
            m_evaluate(joined);
        joined.clear();
    };
    for (Outgoing& o : batch) {
        if (o.task) {
            send();
            o.task();
            continue;
        }
        if (o.longReply) {
            send();
            // The page reads a long reply's texts as bytes; a page without a channel for
            // them gets the same reply as a script.
            if (!m_sendLong || !m_sendLong(std::move(*o.longReply))) {
                std::string script = replyScript(std::move(*o.longReply));
                if (!script.empty() && m_evaluate)
                    m_evaluate("try{" + script + "\n}catch(e){}\n");
            }
            continue;
        }
        joined += "try{";
        joined += o.script;
        joined += "\n}catch(e){}\n";
    }
    send();
}

void Bridge::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    // Running tools end now and later runs fail at once, so the queues below drain promptly.
    if (m_env.runCancel)
        m_env.runCancel->cancel();
    m_env.mon.stop();
    if (m_env.monitors)
        m_env.monitors->stopAll();
    m_env.cam.stop();
    // Language servers post to this bridge from their own threads; they end before it.
    if (m_env.lsp)
        m_env.lsp->stopAll();
    if (m_env.sim) {
        m_env.sim->stop();
        m_env.sim->setSink({});
    }
    q.shutdown();
    monQ.shutdown();
    fastQ.shutdown();
    // An "lspStart" that was running while the queues drained refuses to start now.
    if (m_env.lsp)
        m_env.lsp->stopAll();
    // A "monStart" or an upload's reopen that was running while the queues drained may
    // have started a child after the first stop; no monitor child outlives the program.
    m_env.mon.stop();
    if (m_env.monitors)
        m_env.monitors->stopAll();
    m_env.cam.stop();
    // Replies and tasks still queued for the main loop refer to this object.
    MainQueue::clear(this);
    std::deque<Outgoing> dropped;
    {
        std::lock_guard lock(m_outMutex);
        dropped.swap(m_out);
        m_outPosted = false;
        m_outHeld = false;
    }
}

} // namespace mrv
