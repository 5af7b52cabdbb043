#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Real PNG and WebP files made in memory, for the fake content host of tests, the gallery and the
// benchmarks.
namespace SamplePictures {

struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width x 4 bytes per row
};

// An opaque picture: a diagonal colour gradient with a lighter disc (a face) in the middle.
Rgba avatar(int width, int height, std::uint32_t seed);

// PNG of the picture in the given colour type and bit depth (libpng's PNG_COLOR_TYPE_* values).
// Palette pictures are reduced to at most 256 colours; grey ones use the green channel. With
// transparentKey set, a tRNS chunk makes the colour of the top-left pixel transparent.
std::string png(const Rgba& picture, int colorType, int bitDepth, bool transparentKey = false);
// Lossless WebP with alpha.
std::string webp(const Rgba& picture);

} // namespace SamplePictures
