#include "camera/camera_auth.h"

namespace mrv {

// Placeholder until the camera permission lands.
int cameraAuthStatus()
{
    return 0;
}

bool requestCameraAccess()
{
    return false;
}

} // namespace mrv
