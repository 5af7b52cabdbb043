#pragma once

#include "images/DrawArgs.h"

#include <cstddef>
#include <string>

// Pictures that live on Discord's servers, turned into data: URLs that a face can embed. Both
// fetchers block the calling thread for the download on a cache miss and keep every result for as
// long as it is used at least once an hour.
namespace Images {

// "data:image/<type>;base64," + the fetched bytes as they are (type png, jpeg or gif by the bytes'
// signature, webp otherwise); the placeholder when the download failed; "" for an empty URL.
std::string queryBase64Image(const std::string& url);
// The avatar decoded (PNG or WebP), cut round with a soft rim and re-encoded as WebP.
std::string queryRoundedBase64Image(const std::string& url);
// Whether the fetchers above would answer from their cache (an empty URL counts as at hand).
bool hasBase64Image(const std::string& url);
bool hasRoundedBase64Image(const std::string& url);

// Faces are 144 pixels wide and avatars are asked for at 128. A picture whose header claims much
// more is refused before it is decoded: a file of a few bytes can describe gigabytes of pixels.
constexpr int kMaxPictureSide = 1024;

// A PNG decoded to 8-bit RGBA rows (width x 4 bytes each, no padding). All zero when decoding
// failed or the picture is wider or taller than kMaxPictureSide. Owns its pixel block.
struct DecodedPng {
    int width = 0;
    int height = 0;
    unsigned char colorType = 0;  // as in the file's header
    unsigned char bitDepth = 0;   // as in the file's header
    std::size_t dataSize = 0;
    void* block = nullptr;        // row pointers followed by the rows; C allocator
    unsigned char* pixels = nullptr;

    DecodedPng() = default;
    DecodedPng(DecodedPng&& other) noexcept;
    DecodedPng& operator=(DecodedPng&& other) noexcept;
    DecodedPng(const DecodedPng&) = delete;
    DecodedPng& operator=(const DecodedPng&) = delete;
    ~DecodedPng();
};

DecodedPng read_png_rgba(const unsigned char* data, std::size_t size);

// Cuts the RGBA picture to a circle by scaling its alpha bytes: opaque inside, a one-pixel linear
// fade on the rim, transparent outside.
void roundAlpha(unsigned char* rgba, int width, int height);
// Decode (PNG or WebP), round and encode as lossy WebP; "" when the body is not a picture or is
// larger than kMaxPictureSide either way.
std::string roundedWebp(const std::string& body);

// The round avatar with speaking rings, dimming and the mute and deafen badges: a fragment for the
// 144 x 144 canvas.
std::string drawRichProfilePicture(const DrawVoiceStateArgs& args);

} // namespace Images
