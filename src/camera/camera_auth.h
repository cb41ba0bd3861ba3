#pragma once

#include <filesystem>

typedef struct _GDBusConnection GDBusConnection;

namespace mrv {

/// Camera permission state: 0 not determined, 1 restricted, 2 denied, 3 authorized.
/// Read from the access rights on the video device nodes in `devRoot`: 3 when one of
/// them can be opened for reading and writing, 2 when there are nodes but none can, 0
/// when there are none. (The desktop portal cannot be asked for the state without asking
/// the user; it only answers requests.)
int cameraAuthStatus(const std::filesystem::path& devRoot);
int cameraAuthStatus();

/// Asks for camera access; true when granted. Blocks until the answer comes, which may
/// take as long as the desktop's question stays open. Asks the desktop portal on the
/// session bus where one answers, otherwise applies the device-node rule above.
bool requestCameraAccess();
/// The same with the device-node rule applied to `devRoot`.
bool requestCameraAccess(const std::filesystem::path& devRoot);
/// The same on a given bus connection (none: no portal) and device folder.
bool requestCameraAccess(GDBusConnection* bus, const std::filesystem::path& devRoot);

/// Ends every camera access request that is still waiting (at exit); they answer false.
void cancelCameraAccessRequests();

} // namespace mrv
