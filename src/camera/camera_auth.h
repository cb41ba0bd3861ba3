#pragma once

namespace mrv {

/// Camera permission state: 0 not determined, 1 restricted, 2 denied, 3 authorized.
int cameraAuthStatus();

/// Asks for camera access where the desktop can be asked; true when granted. May block.
bool requestCameraAccess();

} // namespace mrv
