#include "app/frame_buffers.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/main_loop.h"

using namespace mrv;
using namespace std::chrono_literals;

namespace {

/// How many whole pages inside [p, p + n) are resident; none when the range is unmapped.
[[maybe_unused]] size_t residentPages(const void* p, size_t n)
{
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) / page * page;
    if (end <= first)
        return 0;
    std::vector<unsigned char> in((end - first) / page);
    if (mincore(reinterpret_cast<void*>(first), end - first, in.data()) != 0)
        return 0;
    return static_cast<size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
}

} // namespace

struct KeptCase {
    const char* name;
    bool keepDrawing; ///< the window draws every frame, as under an animation that never stops
};

void PrintTo(const KeptCase& c, std::ostream* os)
{
    *os << c.name;
}

class FrameBuffersKept : public ::testing::TestWithParam<KeptCase> { };

// Needs a display: registered to run under Xvfb, skipped elsewhere. The sanitizers bring
// their own allocator, whose figures mean nothing here.
TEST_P(FrameBuffersKept, AFreedBufferIsKeptForTheNextFrameAndGivenBackLater)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers replace the allocator";
#else
    if (!gtk_init_check())
        GTEST_SKIP() << "no display";
    const bool keepDrawing = GetParam().keepDrawing;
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

    // What a frame drawn in memory does: a window-sized buffer, filled and freed. Whether
    // its pages stay with the process is asked of the kernel, wherever in the heap the
    // allocator put it.
    constexpr size_t kBuffer = 16 << 20;
    auto* buffer = static_cast<char*>(std::malloc(kBuffer));
    ASSERT_NE(buffer, nullptr);
    std::memset(buffer, 1, kBuffer);
    const size_t filled = residentPages(buffer, kBuffer);
    ASSERT_GT(filled, 0u);
    std::free(buffer);
    EXPECT_GE(residentPages(buffer, kBuffer), filled / 2) << "the freed buffer went back to the system at once";

    guint ticking = 0;
    if (keepDrawing) {
        ticking = gtk_widget_add_tick_callback(
            area,
            [](GtkWidget* w, GdkFrameClock*, gpointer) -> gboolean {
                gtk_widget_queue_draw(w);
                return G_SOURCE_CONTINUE;
            },
            nullptr, nullptr);
        // A few frames later the buffer is still kept: drawing goes on without faults.
        const int seen = draws;
        ASSERT_TRUE(test::runMainUntil([&] { return draws >= seen + 5; }, 30s));
        EXPECT_GE(residentPages(buffer, kBuffer), filled / 2) << "kept memory went back between frames";
    } else {
        gtk_widget_queue_draw(area);
    }
    size_t resident = filled;
    const int before = draws;
    EXPECT_TRUE(test::runMainUntil(
        [&] {
            resident = residentPages(buffer, kBuffer);
            return resident < filled / 4;
        },
        30s))
        << "kept memory was not given back: " << resident << " of " << filled << " pages still resident";
    if (keepDrawing) {
        EXPECT_GT(draws, before + 5) << "the window stopped drawing, so this did not test drawing without a pause";
    }
    if (ticking)
        gtk_widget_remove_tick_callback(area, ticking);
    gtk_window_destroy(GTK_WINDOW(win));
    test::runMainUntil([] { return false; }, 50ms);
#endif
}

INSTANTIATE_TEST_SUITE_P(FrameBuffers, FrameBuffersKept,
    ::testing::Values(KeptCase { "WindowGoesStill", false }, KeptCase { "WindowNeverStopsDrawing", true }),
    [](const ::testing::TestParamInfo<KeptCase>& info) { return std::string(info.param.name); });
