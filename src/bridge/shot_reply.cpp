#include "bridge/shot_reply.h"

#include <glib.h>

#include "platform/glib_ptr.h"

namespace mrv {

CommandResult shotReply(const std::optional<std::string>& jpeg, const std::optional<std::string>& error)
{
    if (jpeg && !jpeg->empty()) {
        GCharPtr b64(g_base64_encode(reinterpret_cast<const guchar*>(jpeg->data()), jpeg->size()));
        return CommandResult { { "ok", true }, { "jpg_b64", b64.get() }, { "jpg_ext", "jpg" } };
    }
    // An empty error says nothing either; the page still gets a message to show.
    return failure(error && !error->empty() ? *error : std::string("사진 실패"));
}

} // namespace mrv
