#pragma once

// The language server protocol's framing: a "Content-Length: N" header block, an empty
// line, then N bytes of JSON.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mrv {

/// The largest message either side may send; a larger one is refused, never buffered.
inline constexpr size_t kLspMaxMessage = size_t(16) << 20;

/// `body` with its header, ready for the server's input.
std::string lspFrame(std::string_view body);

/// Cuts a byte stream into message bodies. Bytes may arrive in any pieces. A message
/// announced larger than kLspMaxMessage is skipped (its bytes are read and dropped) and
/// counted in `refused`; a header block without a usable length is dropped up to its end.
class LspFrameReader {
public:
    /// Adds bytes; appends every body they complete to `out`, in order.
    void feed(std::string_view bytes, std::vector<std::string>& out);

    size_t refused() const { return m_refused; }
    size_t malformed() const { return m_malformed; }

private:
    std::string m_buf; ///< bytes of the header or body in progress
    size_t m_need = 0; ///< body length once the header is read; 0 while reading a header
    bool m_inBody = false;
    size_t m_skip = 0; ///< bytes of a refused body still to drop
    size_t m_refused = 0;
    size_t m_malformed = 0;
};

} // namespace mrv
