#pragma once

// Reducing a captured frame to the photo the page receives: longer side at most
// kMaxSide pixels (never enlarged), JPEG at quality kQuality.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GstSample GstSample;

namespace mrv {

/// What a capture hands to its completion: JPEG bytes, or an error text, or (when the
/// final encoding produced nothing) neither.
struct PhotoResult {
    std::optional<std::string> jpeg;
    std::optional<std::string> error;
};

inline constexpr int kMaxSide = 1600;
inline constexpr int kQuality = 80;
inline constexpr std::string_view kPhotoFailed = "사진 실패";
inline constexpr std::string_view kReduceFailed = "사진 줄이기 실패";

struct PixelSize {
    int w = 0;
    int h = 0;
    bool operator==(const PixelSize&) const = default;
};

/// The reduced size of a w × h image: scale min(kMaxSide / max(w, h), 1), each side
/// truncated toward zero (so a very thin image can get a side of 0). Exact: no rounding
/// error can turn 1200 into 1199.
PixelSize reducedSize(int w, int h);

/// Encodes interleaved 8-bit RGB rows as JPEG; nothing when the encoder fails.
std::optional<std::string> encodeJpeg(const uint8_t* rgb, int w, int h, size_t stride, int quality);

/// Decodes a JPEG, reduces it and encodes it again at kQuality. Undecodable data gives
/// kPhotoFailed, a target side of 0 gives kReduceFailed.
PhotoResult reduceJpeg(std::string_view jpeg);

/// Reduces one captured frame: a raw video frame in any format GStreamer can convert,
/// or a JPEG frame. Anything else, or a frame without data, gives kPhotoFailed.
PhotoResult reducePhoto(GstSample* sample);

} // namespace mrv
