#pragma once

#include <chrono>
#include <functional>

#include <glib.h>

namespace mrv::test {

/// Runs the default main context until `done` holds or `timeout` passes.
/// Returns whether `done` held. Every main-loop wait in a test goes through here.
inline bool runMainUntil(
    const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Blocks at most until the next source is ready; a short timeout keeps the deadline honest.
        guint tick = g_timeout_add(
            10, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        GSource* s = g_main_context_find_source_by_id(nullptr, tick);
        if (s)
            g_source_destroy(s);
    }
    return true;
}

} // namespace mrv::test
