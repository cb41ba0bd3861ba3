#include "camera/camera.h"

#include <algorithm>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "camera/camera_auth.h"
#include "camera/photo.h"
#include "core/text.h"

namespace mrv {

namespace {

/// Takes over a floating reference (what GStreamer constructors return).
template <typename T> GRef<T> sinkFloating(T* p)
{
    return p ? GRef<T>::adopt(static_cast<T*>(gst_object_ref_sink(p))) : GRef<T>();
}

using CapsPtr = GOwned<GstCaps, gst_caps_unref>;
using MessagePtr = GOwned<GstMessage, gst_message_unref>;
using SamplePtr = GOwned<GstSample, gst_sample_unref>;

/// The largest value a caps field allows (a number, a range or a list).
int largest(const GValue* v)
{
    if (!v)
        return 0;
    if (G_VALUE_HOLDS_INT(v))
        return g_value_get_int(v);
    if (GST_VALUE_HOLDS_INT_RANGE(v))
        return gst_value_get_int_range_max(v);
    if (GST_VALUE_HOLDS_LIST(v)) {
        int best = 0;
        for (guint i = 0; i < gst_value_list_get_size(v); ++i)
            best = std::max(best, largest(gst_value_list_get_value(v, i)));
        return best;
    }
    return 0;
}

/// What the session asks of the source: its largest frame, raw or JPEG (the still-photo
/// setting: photos are reduced anyway, so more pixels only help).
CapsPtr photoCaps(GstDevice* device)
{
    int bestW = 0, bestH = 0;
    if (CapsPtr caps { gst_device_get_caps(device) }) {
        for (guint i = 0; i < gst_caps_get_size(caps.get()); ++i) {
            const GstStructure* s = gst_caps_get_structure(caps.get(), i);
            if (!gst_structure_has_name(s, "video/x-raw") && !gst_structure_has_name(s, "image/jpeg"))
                continue;
            int w = largest(gst_structure_get_value(s, "width")), h = largest(gst_structure_get_value(s, "height"));
            if (int64_t { w } * h > int64_t { bestW } * bestH) {
                bestW = w;
                bestH = h;
            }
        }
    }
    if (bestW <= 0 || bestH <= 0)
        return CapsPtr(gst_caps_from_string("video/x-raw; image/jpeg"));
    return CapsPtr(gst_caps_new_full(
        gst_structure_new("video/x-raw", "width", G_TYPE_INT, bestW, "height", G_TYPE_INT, bestH, nullptr),
        gst_structure_new("image/jpeg", "width", G_TYPE_INT, bestW, "height", G_TYPE_INT, bestH, nullptr), nullptr));
}

/// Only errors are kept on a session's bus: nothing else reads it, and a session may run
/// for a minute.
GstBusSyncReply keepErrors(GstBus*, GstMessage* message, gpointer)
{
    return GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR ? GST_BUS_PASS : GST_BUS_DROP;
}

std::optional<std::string> popError(GstElement* pipeline)
{
    GRef<GstBus> bus = GRef<GstBus>::adopt(gst_element_get_bus(pipeline));
    MessagePtr message(bus ? gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR) : nullptr);
    if (!message)
        return std::nullopt;
    GErrorPtr error;
    gst_message_parse_error(message.get(), GErrorOut(error), nullptr);
    std::string text = error && error->message ? error->message : "";
    return text.empty() ? std::string(kPhotoFailed) : text;
}

} // namespace

struct Camera::Built {
    GRef<GstElement> pipeline;
    GRef<GstElement> sink;
};

Camera::Camera()
    : Camera(Options {}, std::make_unique<DelayQueue>())
{
}

Camera::Camera(Options options, std::unique_ptr<Scheduler> scheduler)
    : m_options(options)
    , m_scheduler(std::move(scheduler))
{
}

Camera::~Camera()
{
    stop();
}

std::optional<Camera::Built> Camera::build(const CaptureDevice& device)
{
    GRef<GstElement> src = sinkFloating(gst_device_create_element(device.device.get(), nullptr));
    GRef<GstElement> pipeline = sinkFloating(gst_pipeline_new(nullptr));
    GRef<GstElement> filter = sinkFloating(gst_element_factory_make("capsfilter", nullptr));
    GRef<GstElement> sink = sinkFloating(gst_element_factory_make("appsink", nullptr));
    if (!src || !pipeline || !filter || !sink)
        return std::nullopt;
    CapsPtr caps = photoCaps(device.device.get());
    g_object_set(filter.get(), "caps", caps.get(), nullptr);
    // The sink keeps only the newest frame, so a photo is never an old one.
    g_object_set(sink.get(), "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "enable-last-sample", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), src.get(), filter.get(), sink.get(), nullptr);
    GRef<GstBus> bus = GRef<GstBus>::adopt(gst_element_get_bus(pipeline.get()));
    gst_bus_set_sync_handler(bus.get(), keepErrors, nullptr, nullptr);
    if (!gst_element_link_many(src.get(), filter.get(), sink.get(), nullptr))
        return std::nullopt;
    // Opening the device happens on the way to PAUSED; a refused or missing device fails here.
    if (gst_element_set_state(pipeline.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        return std::nullopt;
    }
    return Built { std::move(pipeline), std::move(sink) };
}

void Camera::shot(std::optional<std::string> devId, Completion done)
{
    std::vector<CaptureDevice> list = captureDevices();
    if (list.empty()) {
        done(std::nullopt, std::string(kNoCamera));
        return;
    }
    const CaptureDevice& device = chooseCaptureDevice(list, devId);

    // Completions are called after the lock is released: they may do anything.
    Completion replaced, failed;
    {
        std::lock_guard lock(m_lock);
        if (m_stopped) {
            failed = std::move(done);
        } else {
            uint64_t request = ++m_requests;
            // One slot: a request still waiting is answered now rather than left without
            // any answer.
            if (m_done)
                replaced = std::move(m_done->done);
            m_done = Waiting { request, std::move(done) };

            bool ready = false;
            if (m_session && m_devId == device.uniqueID) {
                // A stopped session restarts without warm-up: the device was in use a moment ago.
                ready = m_running
                    || gst_element_set_state(m_session.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
                if (ready) {
                    m_running = true;
                    requestCapture(request);
                } else {
                    gst_element_set_state(m_session.get(), GST_STATE_NULL);
                }
            } else {
                if (m_session && m_running) {
                    gst_element_set_state(m_session.get(), GST_STATE_NULL);
                    m_running = false;
                }
                if (auto built = build(device)) {
                    m_session = std::move(built->pipeline);
                    m_out = std::move(built->sink);
                    m_devId = device.uniqueID;
                    ++m_builds;
                    ready = gst_element_set_state(m_session.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
                    if (ready) {
                        m_running = true;
                        m_scheduler->after(m_options.warmUp, [this, request] { requestCapture(request); });
                    } else {
                        gst_element_set_state(m_session.get(), GST_STATE_NULL);
                    }
                }
            }
            if (ready) {
                m_lastUse = request;
                m_scheduler->after(m_options.idle, [this, request] { idleCheck(request); });
            } else {
                // Answered now, so it must not stay in the slot to be answered again.
                failed = std::move(m_done->done);
                m_done.reset();
            }
        }
    }
    if (replaced)
        replaced(std::nullopt, std::string(kReplaced));
    if (failed)
        failed(std::nullopt, std::string(kOpenFailed));
}

void Camera::requestCapture(uint64_t request)
{
    m_captureQ.post([this, request] { capture(request); });
}

void Camera::capture(uint64_t request)
{
    GRef<GstElement> pipeline, sink;
    {
        std::lock_guard lock(m_lock);
        if (m_stopped || !m_done || m_done->request != request)
            return; // nobody waits for this photo any more
        pipeline = m_session;
        sink = m_out;
    }
    if (!sink) {
        deliver(request, std::nullopt, std::string(kPhotoFailed));
        return;
    }

    SamplePtr sample;
    std::optional<std::string> error;
    auto deadline = std::chrono::steady_clock::now() + m_options.frameWait;
    while (!sample) {
        sample.reset(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 50 * GST_MSECOND));
        if (sample)
            break;
        if ((error = popError(pipeline.get()))) {
            // A broken session is stopped, so the next request starts it afresh.
            std::lock_guard lock(m_lock);
            if (m_session.get() == pipeline.get() && m_running) {
                gst_element_set_state(pipeline.get(), GST_STATE_NULL);
                m_running = false;
            }
            break;
        }
        {
            std::lock_guard lock(m_lock);
            if (m_session.get() != pipeline.get() || !m_running)
                break; // stopped or replaced while waiting: no frame will come
        }
        if (gst_app_sink_is_eos(GST_APP_SINK(sink.get())) || std::chrono::steady_clock::now() >= deadline)
            break;
    }
    if (!sample) {
        deliver(request, std::nullopt, error ? std::move(error) : std::string(kPhotoFailed));
        return;
    }
    PhotoResult result = reducePhoto(sample.get());
    sample.reset();
    deliver(request, std::move(result.jpeg), std::move(result.error));
}

void Camera::deliver(uint64_t request, std::optional<std::string> jpeg, std::optional<std::string> error)
{
    Completion done;
    {
        std::lock_guard lock(m_lock);
        if (m_stopped || !m_done || m_done->request != request)
            return;
        done = std::move(m_done->done);
        m_done.reset();
    }
    done(std::move(jpeg), std::move(error));
}

void Camera::idleCheck(uint64_t request)
{
    std::lock_guard lock(m_lock);
    if (m_lastUse == request && m_session && m_running) {
        gst_element_set_state(m_session.get(), GST_STATE_NULL);
        m_running = false;
    }
}

void Camera::stop()
{
    {
        std::lock_guard lock(m_lock);
        if (m_stopped)
            return;
        m_stopped = true;
        m_done.reset();
    }
    // A camera access question still open must not hold its worker past exit either.
    cancelCameraAccessRequests();
    m_scheduler->shutdown();
    {
        // Stopping the pipeline also wakes a capture waiting for a frame.
        std::lock_guard lock(m_lock);
        if (m_session && m_running)
            gst_element_set_state(m_session.get(), GST_STATE_NULL);
        m_running = false;
    }
    m_captureQ.shutdown();
    std::lock_guard lock(m_lock);
    // Released here, so the pipeline's threads are gone with the camera.
    if (m_session)
        gst_element_set_state(m_session.get(), GST_STATE_NULL);
}

Camera::Status Camera::status() const
{
    std::lock_guard lock(m_lock);
    return Status { bool(m_session), m_running, m_devId, m_builds };
}

} // namespace mrv
