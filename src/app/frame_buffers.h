#pragma once

#include <gtk/gtk.h>

namespace mrv {

/// Without a graphics device every frame is drawn in memory: each redraw allocates
/// window-sized buffers and frees them again. The allocator would hand freed buffers of
/// that size straight back to the system, so the next frame first faults in megabytes of
/// fresh pages (on some virtual machines several microseconds a page, which halves the
/// frame rate). This keeps freed memory up to `kKeptFrameBufferBytes` in the process.
void keepFrameBuffers();

/// The most freed memory kept for the next frame: two buffers of a full-HD window.
inline constexpr int kKeptFrameBufferBytes = 32 << 20;

/// How long the window must have drawn nothing before kept memory goes back.
inline constexpr unsigned kStillWindowMs = 500;

/// How long kept memory may stay while the window draws without a pause (an animation, a
/// monitor that never stops): then it goes back anyway. The next frame pays for its fresh
/// pages once, a few milliseconds in this many seconds.
inline constexpr unsigned kMostKeptWhileDrawingMs = 5000;

/// Gives the memory `keepFrameBuffers` keeps back to the system once `window` has drawn
/// no frame for `kStillWindowMs`, so an idle program holds no more than it would without
/// it, and at least every `kMostKeptWhileDrawingMs` while it keeps drawing. Lasts as long
/// as the window.
void releaseFrameBuffersWhenStill(GtkWidget* window);

} // namespace mrv
