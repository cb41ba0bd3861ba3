#include "camera/camera.h"

namespace mrv {

// Placeholder until capture lands: there is never a camera.
Camera::Camera() = default;
Camera::~Camera() = default;

void Camera::shot(std::optional<std::string>, Completion done)
{
    done(std::nullopt, std::string("카메라가 없어요"));
}

void Camera::stop()
{
}

} // namespace mrv
