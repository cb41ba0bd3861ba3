#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "app/config.h"
#include "bridge/command.h"
#include "bridge/command_env.h"
#include "bridge/dispatcher.h"
#include "camera/camera.h"
#include "monitor/monitor.h"
#include "platform/work_queue.h"
#include "tools/process_runner.h"

namespace mrv {

/// Which work queue a routed operation runs on.
enum class Route { Q, MonQ, FastQ };
/// "cli" runs on q, names beginning with "mon" on monQ, everything else on fastQ.
Route routeFor(std::string_view op);

/// The program's long-lived state: configuration, the one monitor and camera, the
/// three work queues and the command table. The window layer adds the views.
class AppDel {
public:
    /// Evaluates a script in the main web view. Called on the main thread only.
    using Evaluator = std::function<void(const std::string& script)>;

    explicit AppDel(Config cfg);
    /// Runs the termination hook if it has not run yet.
    ~AppDel();
    AppDel(const AppDel&) = delete;
    AppDel& operator=(const AppDel&) = delete;

    const Config& cfg() const { return m_cfg; }

    /// Runs one command on the calling thread.
    CommandResult handle(std::string_view op, const BridgeMessage& msg) const;

    /// Submits op to its work queue; the task runs handle and then reply with id.
    void route(std::string op, BridgeMessage msg, Json id);

    /// Serialises the result on the calling thread and queues its evaluation in the main
    /// web view on the main loop, in call order. Dropped when there is no evaluator.
    void reply(const Json& id, const CommandResult& result);

    /// Sets where replies are evaluated (the main web view). Main thread only.
    void setEvaluator(Evaluator e) { m_evaluate = std::move(e); }

    /// The termination hook: stops the monitor and camera, then drains and joins the
    /// work queues so that no thread outlives the program. Idempotent.
    void terminate();

    Monitor mon;
    Camera cam;
    WorkQueue q { "mrv", WorkQueue::Kind::Serial };
    WorkQueue fastQ { "mrvfast", WorkQueue::Kind::Concurrent };
    WorkQueue monQ { "mrvmon", WorkQueue::Kind::Serial };
    /// True while an update is being installed.
    std::atomic<bool> updating { false };

private:
    const Config m_cfg;
    RunCancel m_runCancel; // cancelled by terminate, so no queue thread waits on a child
    CommandEnv m_env;
    Dispatcher m_dispatcher;
    Evaluator m_evaluate; // main thread only
    std::atomic<bool> m_terminated { false };
};

} // namespace mrv
