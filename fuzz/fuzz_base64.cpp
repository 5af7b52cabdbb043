// Base64 decoding of any text, both alphabets, with and without line feeds. Whatever decodes must
// encode and decode back to the same bytes, and any bytes must survive encoding and decoding.
#include "support/Base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

void decodeAndBack(const std::string& text, bool stripLineFeeds) {
    std::string bytes;
    try {
        bytes = base64_decode(text, stripLineFeeds);
    } catch (const std::runtime_error&) {
        return;
    }
    check(base64_decode(base64_encode(bytes)) == bytes);
    check(base64_decode(base64_encode(bytes, true)) == bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    decodeAndBack(input, false);
    decodeAndBack(input, true);
    check(base64_decode(base64_encode(input)) == input);
    check(base64_decode(base64_encode(input, true)) == input);
    check(base64_decode(base64_encode_mime(input), true) == input);
    check(base64_decode(base64_encode_pem(input), true) == input);
    return 0;
}
