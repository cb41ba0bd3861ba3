#include "bridge/main_ops.h"

#include "bridge/shot_reply.h"

#include <glib.h>

#include <filesystem>
#include <string>

#include "app/app_del.h"
#include "platform/desktop.h"
#include "platform/glib_ptr.h"

namespace mrv {

MainOps::MainOps(AppDel& del, Desktop& desktop, CheckUpdate checkUpdate)
    : m_del(del)
    , m_desktop(desktop)
    , m_checkUpdate(std::move(checkUpdate))
{
}

bool usableUrl(std::string_view text)
{
    if (text.empty())
        return false;
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F)
            return false;
    }
    std::string s(text);
    return g_uri_split(
        s.c_str(), G_URI_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void MainOps::openWork()
{
    std::error_code ec;
    std::filesystem::create_directories(m_del.cfg().WORK, ec);
    GCharPtr uri(g_filename_to_uri(m_del.cfg().WORK.c_str(), nullptr, nullptr));
    if (uri)
        m_desktop.openUri(uri.get());
}

bool MainOps::take(const CheckedMessage& m)
{
    if (m.op == "update") {
        if (m_checkUpdate)
            m_checkUpdate(false);
        return true;
    }
    if (m.op == "openUrl") {
        auto url = argText(m.msg, "url");
        if (!url || !usableUrl(*url))
            return false;
        m_desktop.openUri(*url);
        return true;
    }
    if (m.op == "openWork") {
        openWork();
        return true;
    }
    if (m.op == "openPrefs") {
        m_desktop.openCameraPrefs();
        return true;
    }
    if (m.op == "shot") {
        std::optional<std::string> dev = argText(m.msg, "cam");
        // Taken on a later turn of the main loop, as the camera expects; every call of
        // its completion, on whatever thread, is one reply.
        MainQueue::post([del = &m_del, dev = std::move(dev), id = m.id] {
            del->cam.shot(dev, [del, id](std::optional<std::string> jpeg, std::optional<std::string> error) {
                del->reply(id, shotReply(jpeg, error));
            });
        });
        return true;
    }
    return false;
}

} // namespace mrv
