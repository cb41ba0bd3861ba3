/*
 * Appends one timed line per message step to the file MRV_LSP_TRACE names, or returns at once when
 * tracing is off. The path and the open file are function-local statics, set up on first use and
 * shared by all threads.
 */
#include "lsp/lsp_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace mrv {

namespace {

constexpr size_t kHead = 96;

struct TraceFile {
    std::mutex lock;
    std::FILE* file = nullptr;

    TraceFile()
    {
        if (const auto& path = lspTracePath())
            file = std::fopen(path->c_str(), "ae");
    }
    ~TraceFile()
    {
        if (file)
            std::fclose(file);
    }
};

TraceFile& traceFile()
{
    static TraceFile t;
    return t;
}

} // namespace

const std::optional<std::string>& lspTracePath()
{
    static const std::optional<std::string> path = []() -> std::optional<std::string> {
        const char* p = std::getenv("MRV_LSP_TRACE");
        if (!p || !*p)
            return std::nullopt;
        return std::string(p);
    }();
    return path;
}

void lspTrace(std::string_view step, std::string_view message)
{
    if (!lspTracePath())
        return;
    // Taken before the lock, so lines from competing threads can stand slightly out of time order.
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    std::string line = std::to_string(us) + ' ' + std::string(step) + ' ';
    // The cut counts bytes, so it may split a UTF-8 character; line breaks become spaces to keep
    // one line per step.
    for (char c : message.substr(0, kHead))
        line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    TraceFile& t = traceFile();
    std::lock_guard guard(t.lock);
    if (t.file) {
        std::fputs(line.c_str(), t.file);
        std::fflush(t.file);
    }
}

} // namespace mrv
