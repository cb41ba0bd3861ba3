#pragma once

// The workshop's side of the simulated board: the simulator program as a child process
// (no shell, its own process group, ended with the program), its events handed on as
// page scripts, pin reports coalesced so that at most one waits at any time.

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/child_process.h"

namespace mrv {

class SimHost {
public:
    /// Where events go: `post` adds a script to the page's ordered outgoing list, `later`
    /// runs a task in its place in that list (on the main thread). Both thread-safe.
    struct Sink {
        std::function<void(std::string script)> post;
        std::function<void(std::function<void()> task)> later;
    };

    struct Status {
        bool on = false;
        std::string board; ///< the board it stands in for, as its fully qualified name
        std::string port; ///< its serial port
        double speed = 0; ///< simulated time over real time, last second
        nlohmann::json pins; ///< the last pin report, null before the first
        nlohmann::json crash; ///< the last crash while it still stands, null when running
    };

    /// `exe` is the simulator program.
    explicit SimHost(std::filesystem::path exe = {});
    ~SimHost();
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    void setSink(Sink sink);
    /// Sets the simulator program, for the starts to come.
    void setProgram(std::filesystem::path exe);

    /// Starts the simulator for `board` unless it runs already (then only the board name
    /// changes). An error text in Korean when it cannot start.
    std::optional<std::string> start(const std::string& board);
    /// Loads a firmware file and waits for the answer: null when loaded, else the refusal
    /// as the simulator gave it ({"code", "detail"}).
    nlohmann::json load(const std::filesystem::path& firmware);
    /// Sends one control line (reset, pin, analog). False when the simulator is not running.
    bool send(const std::string& line);
    /// Ends the simulator and waits for it (bounded).
    void stop();
    Status status() const;

    /// How long the simulator may take to start, or to answer a load.
    static constexpr auto kAnswerTime = std::chrono::seconds(5);

    /// Which boards it stands in for: the ATmega328P boards at 16 MHz.
    static bool boardFits(const std::string& fqbn);

private:
    void readEvents(int fd);
    void handle(const std::string& line);
    void flushPins();
    void post(const nlohmann::json& event);

    mutable std::mutex m_mutex; ///< guards everything below
    std::filesystem::path m_exe;
    std::condition_variable m_answered;
    Sink m_sink;
    ChildHandle m_child; ///< empty when not running
    int m_in = -1; ///< the simulator's control input
    std::thread m_reader;
    Status m_status;
    nlohmann::json m_loadAnswer; ///< the answer to the load in progress
    bool m_loadDone = false;
    uint64_t m_generation = 0; ///< counts starts, so a stale reader's events are dropped
    nlohmann::json m_pendingPins; ///< a pin report not yet handed on
    bool m_pinsScheduled = false;
};

} // namespace mrv
