#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "camera/camera_catalog.h"
#include "platform/delay_queue.h"
#include "platform/glib_ptr.h"
#include "platform/work_queue.h"

typedef struct _GstElement GstElement;

namespace mrv {

/// Photo capture with a device of the catalogue (camera_catalog.h).
///
/// One capture session (a pipeline from the device's source to an app sink) is kept for
/// the device it was built for, reused while photos keep coming, stopped after a quiet
/// spell and rebuilt when another device is asked for.
class Camera {
public:
    /// Receives the JPEG bytes or nothing, and an error text or nothing. May run on any thread.
    using Completion = std::function<void(std::optional<std::string> jpeg, std::optional<std::string> error)>;

    static constexpr std::string_view kNoCamera = "카메라가 없어요";
    static constexpr std::string_view kOpenFailed
        = "카메라를 못 열었어요 (권한: 시스템 설정 › 개인정보 보호 및 보안 › 카메라)";
    /// The answer of a photo request that a newer one replaced before its photo came.
    static constexpr std::string_view kReplaced = "새 사진 요청으로 취소됐어요";

    struct Options {
        /// Between starting a new session and taking its photo, so exposure can settle.
        std::chrono::milliseconds warmUp { 1500 };
        /// The session stops this long after the latest photo request.
        std::chrono::milliseconds idle { 60000 };
        /// How long a capture waits for a frame before it gives up.
        std::chrono::milliseconds frameWait { 10000 };
    };

    Camera();
    /// `scheduler` runs the delayed capture and the idle stop.
    Camera(Options options, std::unique_ptr<Scheduler> scheduler);
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    /// Takes one photo with the device `devId` (or a chosen one). Called on the main
    /// thread; returns once the session runs, without waiting for the photo. `done` is
    /// called exactly once, on any thread, unless the camera is stopped first.
    void shot(std::optional<std::string> devId, Completion done);
    /// Stops any running session for good (at exit): pending work is dropped and no
    /// completion runs after this returns.
    void stop();

    /// What the session is doing, for tests and diagnostics.
    struct Status {
        bool session = false; ///< a session has been built
        bool running = false;
        std::string devId;
        int builds = 0; ///< sessions built so far
    };
    Status status() const;

private:
    struct Built;
    std::optional<Built> build(const CaptureDevice& device);
    void requestCapture(uint64_t request);
    void capture(uint64_t request);
    void idleCheck(uint64_t request);
    /// Hands `result` to the completion of `request` if that one still waits.
    void deliver(uint64_t request, std::optional<std::string> jpeg, std::optional<std::string> error);

    const Options m_options;
    std::unique_ptr<Scheduler> m_scheduler;

    // Every field below is guarded by m_lock; the pipeline state changes made under it
    // never wait for anything that takes it.
    mutable std::mutex m_lock;
    GRef<GstElement> m_session; ///< the pipeline, built for m_devId; kept once built
    GRef<GstElement> m_out; ///< its app sink
    std::string m_devId;
    bool m_running = false;
    /// The one waiting completion and the request it belongs to.
    struct Waiting {
        uint64_t request;
        Completion done;
    };
    std::optional<Waiting> m_done;
    uint64_t m_requests = 0; ///< photo requests so far; numbers them
    /// Number of the latest request; stands in for the time of the latest use, so only
    /// the idle check of the latest request finds it unchanged.
    uint64_t m_lastUse = 0;
    int m_builds = 0;
    bool m_stopped = false;

    /// Captures wait for frames here, never on the main thread or the scheduler's.
    WorkQueue m_captureQ { "mrvcam", WorkQueue::Kind::Serial };
};

} // namespace mrv
