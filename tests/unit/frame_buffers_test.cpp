#include "app/frame_buffers.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "support/main_loop.h"

using namespace mrv;
using namespace std::chrono_literals;

// Needs a display: registered to run under Xvfb, skipped elsewhere. The sanitizers bring
// their own allocator, whose figures mean nothing here.
TEST(FrameBuffers, AFreedBufferIsKeptForTheNextFrameAndGivenBackOnceTheWindowIsStill)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers replace the allocator";
#else
    if (!gtk_init_check())
        GTEST_SKIP() << "no display";
    keepFrameBuffers();
    GtkWidget* win = gtk_window_new();
    GtkWidget* area = gtk_drawing_area_new();
    int draws = 0;
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(area), [](GtkDrawingArea*, cairo_t*, int, int, gpointer n) { ++*static_cast<int*>(n); },
        &draws, nullptr);
    gtk_window_set_child(GTK_WINDOW(win), area);
    gtk_window_set_default_size(GTK_WINDOW(win), 400, 300);
    releaseFrameBuffersWhenStill(win);
    gtk_window_present(GTK_WINDOW(win));
    ASSERT_TRUE(test::runMainUntil([&] { return draws > 0; }, 30s));

    // What a frame drawn in memory does: a window-sized buffer, filled and freed. The heap
    // starts with nothing free at its end, so the freed buffer alone is what may be kept.
    malloc_trim(0);
    constexpr size_t kBuffer = 16 << 20;
    auto* buffer = static_cast<char*>(std::malloc(kBuffer));
    ASSERT_NE(buffer, nullptr);
    std::memset(buffer, 1, kBuffer);
    std::free(buffer);
    EXPECT_GE(mallinfo2().keepcost, kBuffer / 2) << "the freed buffer went back to the system at once";

    gtk_widget_queue_draw(area);
    EXPECT_TRUE(test::runMainUntil([&] { return mallinfo2().keepcost < kBuffer / 4; }, 30s))
        << "kept memory was not given back after the window stopped drawing";
    gtk_window_destroy(GTK_WINDOW(win));
    test::runMainUntil([] { return false; }, 50ms);
#endif
}
