#include "bridge/device_commands.h"

#include <optional>
#include <string>

#include "bridge/shot_reply.h"
#include "camera/camera.h"
#include "camera/camera_auth.h"
#include "monitor/monitor.h"
#include "platform/usb_devices.h"

namespace mrv {

CommandResult usbCommand(const CommandEnv& env, CommandCall&)
{
    Json usb = Json::array();
    for (const UsbDevice& dev : UsbDevices(env.sysRoot).list()) {
        usb.push_back({ { "name", dev.name }, { "vid", dev.vid }, { "pid", dev.pid }, { "vendor", dev.vendor },
            { "serial", dev.serial }, { "speed", dev.speed } });
    }
    return CommandResult { { "ok", true }, { "usb", std::move(usb) }, { "ports", listSerialPorts(env.devRoot) },
        { "monitor", { { "on", env.mon.on() }, { "port", env.mon.port() } } } };
}

CommandResult camsCommand(const CommandEnv& env, CommandCall&)
{
    Json cams = Json::array();
    for (const CaptureDevice& dev : captureDevices())
        cams.push_back({ { "id", dev.uniqueID }, { "name", dev.localizedName }, { "kind", captureDeviceKind(dev) } });
    return CommandResult { { "ok", true }, { "auth", cameraAuthStatus(env.devRoot) }, { "cams", std::move(cams) } };
}

CommandResult camAskCommand(const CommandEnv& env, CommandCall&)
{
    return CommandResult { { "ok", requestCameraAccess(env.devRoot) } };
}

CommandResult shotCommand(const CommandEnv& env, CommandCall& call)
{
    std::optional<std::string> dev = argText(call.msg, "cam");
    // Taken on a later turn of the main loop, as the camera expects.
    call.later([cam = &env.cam, dev = std::move(dev), replier = call.replier()] {
        cam->shot(dev, [replier](std::optional<std::string> jpeg, std::optional<std::string> error) {
            replier(shotReply(jpeg, error));
        });
    });
    return {};
}

} // namespace mrv
