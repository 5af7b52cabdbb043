// A downloaded picture decoded the way an avatar is (PNG or WebP), cut round and encoded as WebP.
// A picture too large for a key is refused before it is decoded, so no input may take much memory
// or time.
#include "images/RemoteImages.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const Images::DecodedPng png = Images::read_png_rgba(data, size);
    if (png.width > Images::kMaxPictureSide || png.height > Images::kMaxPictureSide) std::abort();
    if (png.pixels) Images::roundAlpha(png.pixels, png.width, png.height);
    const std::string webp = Images::roundedWebp(body);
    if (!webp.empty() && webp.compare(0, 4, "RIFF") != 0) std::abort();
    return 0;
}
