#include "bridge/command_env.h"
#include "bridge/dispatcher.h"
#include "camera/camera.h"
#include "camera/camera_auth.h"
#include "monitor/monitor.h"
#include "platform/usb_devices.h"

namespace mrv {

// Commands: usb, cams, camAsk. None keeps state: every call asks the system afresh.
void registerDeviceCommands(Dispatcher& d, const CommandEnv& env)
{
    d.add("usb", [sysRoot = env.sysRoot, devRoot = env.devRoot, mon = &env.mon](const BridgeMessage&) {
        Json usb = Json::array();
        for (const UsbDevice& dev : UsbDevices(sysRoot).list()) {
            usb.push_back({ { "name", dev.name }, { "vid", dev.vid }, { "pid", dev.pid }, { "vendor", dev.vendor },
                { "serial", dev.serial }, { "speed", dev.speed } });
        }
        return CommandResult { { "ok", true }, { "usb", std::move(usb) }, { "ports", listSerialPorts(devRoot) },
            { "monitor", { { "on", mon->on() }, { "port", mon->port() } } } };
    });

    d.add("cams", [devRoot = env.devRoot](const BridgeMessage&) {
        Json cams = Json::array();
        for (const CaptureDevice& dev : Camera::devices()) {
            cams.push_back({ { "id", dev.uniqueID }, { "name", dev.localizedName }, { "kind", Camera::kind(dev) } });
        }
        return CommandResult { { "ok", true }, { "auth", cameraAuthStatus(devRoot) }, { "cams", std::move(cams) } };
    });

    // Blocks its worker until the desktop answers; a refusal is "ok" false without "error".
    d.add("camAsk", [devRoot = env.devRoot](const BridgeMessage&) {
        return CommandResult { { "ok", requestCameraAccess(devRoot) } };
    });
}

} // namespace mrv
