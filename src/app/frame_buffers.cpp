#include "app/frame_buffers.h"

#include <malloc.h>

#include "platform/glib_ptr.h"

namespace mrv {

void keepFrameBuffers()
{
    // Setting either value turns off the allocator's own sliding threshold, so both are
    // set: blocks up to the limit come from the heap, and the heap keeps that much free.
    mallopt(M_MMAP_THRESHOLD, kKeptFrameBufferBytes);
    mallopt(M_TRIM_THRESHOLD, kKeptFrameBufferBytes);
}

namespace {

struct StillWatch {
    GRef<GdkFrameClock> clock;
    gulong painted = 0;
    guint timer = 0;
    gint64 lastPaint = 0;
    gint64 lastTrim = g_get_monotonic_time();

    ~StillWatch()
    {
        if (timer)
            g_source_remove(timer);
        if (painted)
            g_signal_handler_disconnect(clock.get(), painted);
    }

    void arm(guint ms) { timer = g_timeout_add(ms, &StillWatch::check, this); }

    static gboolean check(gpointer data)
    {
        auto* w = static_cast<StillWatch*>(data);
        w->timer = 0;
        const gint64 now = g_get_monotonic_time();
        const gint64 stillMs = (now - w->lastPaint) / 1000;
        const bool still = stillMs >= kStillWindowMs;
        if (still || (now - w->lastTrim) / 1000 >= kMostKeptWhileDrawingMs) {
            malloc_trim(0);
            w->lastTrim = now;
        }
        if (!still)
            w->arm(static_cast<guint>(kStillWindowMs - stillMs));
        return G_SOURCE_REMOVE;
    }

    static void onPaint(GdkFrameClock*, gpointer data)
    {
        // One timer for a run of frames: each frame only moves the time it looks back to.
        auto* w = static_cast<StillWatch*>(data);
        w->lastPaint = g_get_monotonic_time();
        if (!w->timer)
            w->arm(kStillWindowMs);
    }
};

constexpr const char* kWatchKey = "mrv-still-watch";

void watch(GtkWidget* window)
{
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    if (!clock)
        return;
    auto* w = new StillWatch;
    w->clock = GRef<GdkFrameClock>::ref(clock);
    w->painted = g_signal_connect(clock, "after-paint", G_CALLBACK(&StillWatch::onPaint), w);
    // A new surface brings a new clock; the old watch goes with the old surface.
    g_object_set_data_full(G_OBJECT(window), kWatchKey, w, [](gpointer p) { delete static_cast<StillWatch*>(p); });
}

} // namespace

void releaseFrameBuffersWhenStill(GtkWidget* window)
{
    g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) { watch(w); }), nullptr);
    g_signal_connect(window, "unrealize",
        G_CALLBACK(+[](GtkWidget* w, gpointer) { g_object_set_data(G_OBJECT(w), kWatchKey, nullptr); }), nullptr);
    if (gtk_widget_get_realized(window))
        watch(window);
}

} // namespace mrv
