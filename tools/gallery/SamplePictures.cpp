/*
 * Makes a picture from a seed and encodes it in memory as PNG or WebP, with the same pixels for
 * the same seed. For PNG, png() first works out the palette, the transparent colour and all packed
 * rows, then hands them to writePng in one PngJob. That split matters because libpng reports
 * errors with a long jump, which must not skip the destructors of C++ objects.
 */
#include "SamplePictures.h"

#include <png.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace SamplePictures {

namespace {

// The io pointer is the string passed to png_set_write_fn. Appending by length keeps the zero
// bytes that PNG data contains.
void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// A string needs no flushing, but passing null would make libpng use its default flush, which
// takes the io pointer for a FILE*.
void flushNothing(png_structp) {}

// png() takes the grey transparent colour from this same channel; change both together, or the key
// matches no pixel.
int grey(const std::uint8_t* p) { return p[1]; }

// One row in the file's sample layout.
std::vector<std::uint8_t> encodeRow(const std::uint8_t* rgba, int width, int colorType, int bitDepth,
                                    const std::map<std::uint32_t, int>& palette) {
    std::vector<int> samples;
    for (int c = 0; c < width; ++c) {
        const std::uint8_t* p = rgba + 4 * c;
        switch (colorType) {
        case PNG_COLOR_TYPE_GRAY: samples.push_back(grey(p)); break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: samples.insert(samples.end(), {grey(p), p[3]}); break;
        case PNG_COLOR_TYPE_RGB: samples.insert(samples.end(), {p[0], p[1], p[2]}); break;
        case PNG_COLOR_TYPE_RGB_ALPHA: samples.insert(samples.end(), {p[0], p[1], p[2], p[3]}); break;
        case PNG_COLOR_TYPE_PALETTE:
            // The key ignores alpha, just as in png(), which has entered every colour of the
            // picture; at() would throw for a colour not entered.
            samples.push_back(palette.at((std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]));
            break;
        }
    }
    std::vector<std::uint8_t> row;
    if (bitDepth == 16) {
        // Writing the byte twice multiplies it by 257, so 250 becomes 64250 and 255 the full
        // 65535.
        for (int s : samples) row.insert(row.end(), {std::uint8_t(s), std::uint8_t(s)});
        return row;
    }
    if (bitDepth == 8) return std::vector<std::uint8_t>(samples.begin(), samples.end());
    // Packed samples, high bits first; grey values keep their top bits.
    int bits = 0;
    std::uint8_t current = 0;
    for (int s : samples) {
        // A palette index already fits the bit depth. Grey is shifted down: at 2 bits, 200 >> 6
        // gives 3.
        const int value = colorType == PNG_COLOR_TYPE_PALETTE ? s : s >> (8 - bitDepth);
        // At 2 bits the samples 3, 1, 0, 2 are shifted by 6, 4, 2 and 0 and make the byte 0xD2.
        current = std::uint8_t(current | (value << (8 - bitDepth - bits)));
        bits += bitDepth;
        if (bits == 8) {
            row.push_back(current);
            current = 0;
            bits = 0;
        }
    }
    // A PNG row starts on a byte boundary, so a part-filled last byte is written with zeros in its
    // low bits.
    if (bits) row.push_back(current);
    return row;
}

} // namespace

Rgba avatar(int width, int height, std::uint32_t seed) {
    Rgba picture{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    // Seed 3 gives the base colour 201, 197, 87.
    const int r0 = int(seed * 67 % 256), g0 = int(seed * 151 % 256), b0 = int(seed * 29 % 256);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &picture.pixels[(std::size_t(y) * width + x) * 4];
            // The centre lies between pixels when a side is even: 63.5 for a width of 128, with a
            // disc radius of 32.
            const double dx = x - (width - 1) / 2.0, dy = y - (height - 1) / 2.0;
            const bool face = std::sqrt(dx * dx + dy * dy) < std::min(width, height) / 4.0;
            // Runs from 0 at the top left to at most 95. The sums below wrap at 256, so a red base
            // of 201 ends at 296 - 256 = 40.
            const int shade = (x + y) * 96 / std::max(1, width + height);
            p[0] = std::uint8_t(face ? 250 : (r0 + shade) % 256);
            p[1] = std::uint8_t(face ? 235 : (g0 + shade) % 256);
            p[2] = std::uint8_t(face ? 200 : (b0 + 2 * shade) % 256);
            p[3] = 255;
        }
    }
    return picture;
}

namespace {

// Everything libpng needs, prepared before the long jump target exists.
struct PngJob {
    const Rgba* picture;
    int colorType;
    int bitDepth;
    std::vector<png_color> colors;
    bool transparentKey;
    bool keyIsPaletteIndex;
    png_color_16 keyColor;
    std::vector<std::vector<std::uint8_t>> rows;
    // Points to the string in png(), as picture points to its argument; the job owns neither.
    std::string* out;
};

bool writePng(PngJob* job) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // One entry covers palette index 0, the colour of the first pixel; the entries after it stay
    // opaque.
    static png_byte paletteAlpha[1] = {0};
    // A libpng error in the calls below jumps back here with a nonzero value. The writer is freed
    // and false is returned, so that png() can throw outside libpng's frames.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, job->out, appendBytes, flushNothing);
    png_set_IHDR(png, info, png_uint_32(job->picture->width), png_uint_32(job->picture->height), job->bitDepth,
                 job->colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (job->colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, job->colors.data(), int(job->colors.size()));
    if (job->transparentKey) {
        if (job->keyIsPaletteIndex)
            png_set_tRNS(png, info, paletteAlpha, 1, nullptr);
        else
            png_set_tRNS(png, info, nullptr, 0, &job->keyColor);
    }
    png_write_info(png, info);
    for (auto& row : job->rows) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

std::string png(const Rgba& picture, int colorType, int bitDepth, bool transparentKey) {
    std::string out;
    PngJob job{&picture, colorType, bitDepth, {}, transparentKey, colorType == PNG_COLOR_TYPE_PALETTE, {}, {}, &out};
    std::map<std::uint32_t, int> palette;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
            const std::uint32_t key = (std::uint32_t(picture.pixels[i]) << 16) |
                                      (std::uint32_t(picture.pixels[i + 1]) << 8) | picture.pixels[i + 2];
            if (palette.count(key)) continue;
            // A depth of 4 allows 16 colours; the seventeenth different one throws.
            if (palette.size() >= (1u << bitDepth)) throw std::runtime_error("too many colours for the palette");
            // The index is taken before the colour is added, so the first pixel's colour gets 0.
            palette[key] = int(job.colors.size());
            job.colors.push_back({picture.pixels[i], picture.pixels[i + 1], picture.pixels[i + 2]});
        }
    }
    if (transparentKey && !job.keyIsPaletteIndex) {
        // The first pixel's colour, in the file's sample depth.
        const std::uint8_t* first = picture.pixels.data();
        const int scale = bitDepth == 16 ? 257 : 1;
        // Must match the shift in encodeRow: a green value of 200 at 2 bits becomes 3 in both
        // places.
        const int shift = (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) ? 8 - bitDepth : 0;
        job.keyColor.red = png_uint_16(first[0] * scale);
        job.keyColor.green = png_uint_16(first[1] * scale);
        job.keyColor.blue = png_uint_16(first[2] * scale);
        job.keyColor.gray = png_uint_16((first[1] >> shift) * scale);
    }
    for (int y = 0; y < picture.height; ++y)
        job.rows.push_back(encodeRow(&picture.pixels[std::size_t(y) * picture.width * 4], picture.width, colorType,
                                     bitDepth, palette));
    if (!writePng(&job)) throw std::runtime_error("PNG encoding failed");
    return out;
}

std::string webp(const Rgba& picture) {
    std::uint8_t* output = nullptr;
    const std::size_t size =
        WebPEncodeLosslessRGBA(picture.pixels.data(), picture.width, picture.height, picture.width * 4, &output);
    std::string out(reinterpret_cast<const char*>(output), size);
    // The encoder allocated this buffer, so it goes back through WebPFree once its bytes are
    // copied.
    WebPFree(output);
    return out;
}

} // namespace SamplePictures
