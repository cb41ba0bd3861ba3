#pragma once

#include <functional>
#include <optional>
#include <string>

namespace mrv {

/// Photo capture and the camera catalogue.
class Camera {
public:
    /// Receives the JPEG bytes or nothing, and an error text or nothing. May run on any thread.
    using Completion = std::function<void(std::optional<std::string> jpeg, std::optional<std::string> error)>;

    Camera();
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    /// Takes one photo with the device `devId` (or a chosen one). Called on the main thread.
    void shot(std::optional<std::string> devId, Completion done);
    /// Stops any running session (at exit).
    void stop();
};

} // namespace mrv
