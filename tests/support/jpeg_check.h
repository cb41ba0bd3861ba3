#pragma once

#include <array>
#include <optional>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace mrv::test {

struct DecodedImage {
    int width = 0;
    int height = 0;
    GdkPixbuf* pixbuf = nullptr; // owned

    DecodedImage() = default;
    DecodedImage(const DecodedImage&) = delete;
    DecodedImage& operator=(const DecodedImage&) = delete;
    DecodedImage(DecodedImage&& o) noexcept
        : width(o.width)
        , height(o.height)
        , pixbuf(o.pixbuf)
    {
        o.pixbuf = nullptr;
    }
    ~DecodedImage()
    {
        if (pixbuf)
            g_object_unref(pixbuf);
    }
    /// The RGB value at (x, y).
    std::array<int, 3> at(int x, int y) const
    {
        const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf)
            + x * gdk_pixbuf_get_n_channels(pixbuf);
        return { p[0], p[1], p[2] };
    }
};

/// Decodes bytes with an independent decoder and checks that they are a JPEG.
inline std::optional<DecodedImage> decodeJpeg(const std::string& bytes)
{
    if (bytes.size() < 3 || bytes.compare(0, 3, "\xFF\xD8\xFF") != 0)
        return std::nullopt;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
    if (!loader)
        return std::nullopt;
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    std::optional<DecodedImage> out;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) {
        out.emplace();
        out->pixbuf = static_cast<GdkPixbuf*>(g_object_ref(pixbuf));
        out->width = gdk_pixbuf_get_width(pixbuf);
        out->height = gdk_pixbuf_get_height(pixbuf);
    }
    g_object_unref(loader);
    return out;
}

} // namespace mrv::test
