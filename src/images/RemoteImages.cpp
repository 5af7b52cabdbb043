/*
 * Turns picture URLs into data: URLs and draws the avatar fragment from them. Each fetcher looks
 * in its own process-wide cache, downloads on a miss, converts the body and stores the result. The
 * round form goes through roundedWebp, which picks a decoder by signature, fades the alpha in
 * place and encodes again. No lock is held across a download, so two threads that miss on the same
 * URL both fetch it and the later store wins. The badges come from the strings that loadImages()
 * fills, so that must run before any drawing.
 */
#include "images/RemoteImages.h"

#include "auth/Http.h"
#include "images/ImageAssets.h"
#include "images/PictureType.h"
#include "images/QueryImageCache.h"
#include "images/SvgWriter.h"
#include "support/Base64.h"

#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

namespace Images {

namespace {

const char kWebpPrefix[] = "data:image/webp;base64,";

// Renderers that trust the declared type show nothing for a PNG declared as WebP, so the type
// comes from the signature. Anything unrecognised keeps the WebP label.
std::string mediaTypeOf(const std::string& body) {
    const std::string type = pictureType(body);
    return type.empty() ? "webp" : type;
}
const char kDimStyle[] = "fill:#000000;fill-opacity:.5;stroke:none";

// Never destroyed: downloads finishing on other threads while the process exits still store here.
QueryImageCache& plainCache() {
    static QueryImageCache& cache = *new QueryImageCache;
    return cache;
}

// Kept apart from plainCache because both use the bare URL as key: in one map the square and round
// forms would overwrite each other.
QueryImageCache& roundedCache() {
    static QueryImageCache& cache = *new QueryImageCache;
    return cache;
}

// A read cursor over bytes that the caller owns and must keep alive. position never exceeds size,
// so size - position cannot wrap.
struct PngSource {
    const unsigned char* data;
    std::size_t size;
    std::size_t position;
    bool overrun;
};

void read_png_callback(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    const std::size_t left = source->size - source->position;
    if (length > left) {
        source->overrun = true;
        std::memcpy(out, source->data + source->position, left);
        source->position = source->size;
        // libpng must not go on with bytes that were never read.
        png_error(png, "read past the end of the data");
    }
    // Reached only with enough bytes left, since png_error does not return.
    std::memcpy(out, source->data + source->position, length);
    source->position += length;
}

// Brings every colour type to 8-bit RGBA; call it between png_read_info and png_read_update_info.
// A 4-bit grey picture, for example, is expanded to 8 bits, given an opaque alpha byte and then
// spread to three channels. Where tRNS already supplied alpha, libpng skips the filler.
void applyTransforms(png_structp png, png_infop info, int colorType, int bitDepth) {
    if (bitDepth == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
}

// C-style on purpose: libpng reports errors by long jump, which must not cross a C++ destructor.
bool decodePng(png_structp png, png_infop info, PngSource* source, DecodedPng* out) {
    // Volatile because it changes after setjmp: an ordinary local would be indeterminate after the
    // jump, and the free below could get a wrong pointer.
    void* volatile block = nullptr;
    // Returns zero at first, then non-zero when silentPngError jumps back from any libpng call
    // below.
    if (setjmp(png_jmpbuf(png))) {
        std::free(block);
        return false;
    }
    png_set_read_fn(png, source, read_png_callback);
    // Checked as the header is read, so an oversized picture fails before any row is inflated.
    png_set_user_limits(png, kMaxPictureSide, kMaxPictureSide);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    applyTransforms(png, info, colorType, bitDepth);
    png_read_update_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    // roundAlpha and the encoder both step four bytes per pixel without padding, so any other row
    // size is refused.
    if (rowBytes != static_cast<std::size_t>(width) * 4) return false;
    const std::size_t tableBytes = sizeof(png_bytep) * height;
    // Written as a division so that the test itself cannot overflow.
    if (rowBytes != 0 && height > (std::numeric_limits<std::size_t>::max() - tableBytes) / rowBytes) return false;
    // Row table and pixels share one block, so a single free releases both. At 1024 x 1024 that is
    // 4 MiB of pixels plus, with 8-byte pointers, 8 KiB of table.
    block = std::malloc(tableBytes + rowBytes * height);
    if (!block) return false;
    auto* rows = static_cast<png_bytep*>(block);
    auto* first = static_cast<unsigned char*>(block) + tableBytes;
    for (png_uint_32 r = 0; r < height; ++r) rows[r] = first + rowBytes * r;
    // Needs all the row pointers at once because an interlaced picture visits its rows in several
    // passes.
    png_read_image(png, rows);
    // Filled in only after the last call that can jump. Earlier, a failure frees the block here
    // and leaves out empty, so the block never has two owners.
    out->width = static_cast<int>(width);
    out->height = static_cast<int>(height);
    out->colorType = static_cast<unsigned char>(colorType);
    out->bitDepth = static_cast<unsigned char>(bitDepth);
    out->dataSize = rowBytes * height;
    out->block = block;
    out->pixels = first;
    return true;
}

void silentPngWarning(png_structp, png_const_charp) {}

// A broken picture is an expected input here, not something to print on the standard error.
[[noreturn]] void silentPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

} // namespace

// The member initialisers have already set block to null, so the free inside the assignment does
// nothing.
DecodedPng::DecodedPng(DecodedPng&& other) noexcept { *this = std::move(other); }

DecodedPng& DecodedPng::operator=(DecodedPng&& other) noexcept {
    // Without this test a self-move would free the block and then lose it.
    if (this == &other) return *this;
    std::free(block);
    width = std::exchange(other.width, 0);
    height = std::exchange(other.height, 0);
    colorType = std::exchange(other.colorType, 0);
    bitDepth = std::exchange(other.bitDepth, 0);
    dataSize = std::exchange(other.dataSize, 0);
    block = std::exchange(other.block, nullptr);
    pixels = std::exchange(other.pixels, nullptr);
    return *this;
}

// pixels points into block and is not freed on its own.
DecodedPng::~DecodedPng() { std::free(block); }

DecodedPng read_png_rgba(const unsigned char* data, std::size_t size) {
    DecodedPng result;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, silentPngError, silentPngWarning);
    if (!png) return result;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return result;
    }
    PngSource source{data, size, 0, false};
    // Lives out here so that a jump inside decodePng does not skip its destructor.
    DecodedPng decoded;
    if (decodePng(png, info, &source, &decoded)) result = std::move(decoded);
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

// Works in doubled coordinates, which keeps the centre of an even-sided picture on whole numbers:
// x is four times the squared distance. The circle is centred and spans the shorter side. At 128 x
// 128, m is 127 and outside is 16383; the top-row pixel at column 64 has x = 16130 and d of about
// 63.502, so alpha 255 becomes 126, while the corner, at 32258, becomes 0. Existing transparency
// is scaled, not replaced.
void roundAlpha(unsigned char* rgba, int width, int height) {
    if (width <= 0 || height <= 0) return;
    const long long m = std::min(width, height) - 1;
    const long long outside = m * m + 2 * m;
    const long long rimStart = m * m - 4 * m;
    const long long halfM = m / 2;
    unsigned char* alpha = rgba + 3;
    for (long long r = 0; r < height; ++r) {
        const long long dy = 2 * r - (height - 1);
        for (long long c = 0; c < width; ++c, alpha += 4) {
            const long long dx = 2 * c - (width - 1);
            const long long x = dy * dy + dx * dx;
            if (x > outside) {
                *alpha = 0;
                continue;
            }
            // Spares the square root for the pixels well inside the circle.
            if (x < rimStart) continue;
            const double d = std::sqrt(static_cast<double>(x)) / 2;
            if (d <= static_cast<double>(halfM)) continue;
            const double scaled = *alpha * (std::floor(d) - d + 1);
            *alpha = static_cast<unsigned char>(std::clamp(static_cast<long long>(scaled), 0LL, 255LL));
        }
    }
}

std::string roundedWebp(const std::string& body) {
    // One picture at a time: the encoder's working set (about 1 MiB, most of it for the alpha
    // plane) is several times the picture's, and the two download threads would otherwise hold
    // two at once when the keys first appear. The downloads themselves still overlap. Never
    // destroyed: a picture thread may still be converting while the process exits.
    static std::mutex& converting = *new std::mutex;
    std::lock_guard<std::mutex> guard(converting);
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
    int width = 0;
    int height = 0;
    // Borrowed from png or webpPixels, whichever decoded the body; null when neither did.
    unsigned char* pixels = nullptr;
    DecodedPng png;
    uint8_t* webpPixels = nullptr;
    // Looks at no more than the first eight bytes, and an empty body does not match.
    if (png_sig_cmp(bytes, 0, body.size()) == 0) {
        png = read_png_rgba(bytes, body.size());
        width = png.width;
        height = png.height;
        pixels = png.pixels;
    } else if (WebPGetInfo(bytes, body.size(), &width, &height) && width <= kMaxPictureSide &&
               height <= kMaxPictureSide) {
        // Runs only after the header's size has passed the limit, because this call allocates the
        // whole picture.
        webpPixels = WebPDecodeRGBA(bytes, body.size(), &width, &height);
        pixels = webpPixels;
    }
    if (!pixels) width = height = 0;
    std::string encoded;
    if (pixels && width > 0 && height > 0) {
        roundAlpha(pixels, width, height);
        uint8_t* output = nullptr;
        // The stride is in bytes, and 75 is the lossy quality on libwebp's scale of 0 to 100.
        const std::size_t length = WebPEncodeRGBA(pixels, width, height, width * 4, 75, &output);
        if (output) encoded.assign(reinterpret_cast<const char*>(output), length);
        WebPFree(output);
    }
    WebPFree(webpPixels);
    return encoded;
}

std::string queryBase64Image(const std::string& url) {
    if (url.empty()) return {};
    std::string value = plainCache().get(url);
    // An empty string means a miss, so whatever is stored must not be empty.
    if (!value.empty()) return value;
    const std::string body = Http::get(url, "");
    if (body.empty()) {
        // Stored without renewal, so the download is tried again after an hour even if the face is
        // redrawn constantly.
        plainCache().set(url, dummyImage, false);
        return dummyImage;
    }
    value = std::string("data:image/") + mediaTypeOf(body) + ";base64," + base64_encode(body);
    plainCache().set(url, value);
    return value;
}

std::string queryRoundedBase64Image(const std::string& url) {
    if (url.empty()) return {};
    std::string value = roundedCache().get(url);
    if (!value.empty()) return value;
    const std::string body = Http::get(url, "");
    if (body.empty()) {
        roundedCache().set(url, dummyImage, false);
        return dummyImage;
    }
    // The prefix keeps the value non-empty even when roundedWebp returns "", so an undecodable
    // body is cached like a picture and not downloaded on every redraw.
    value = kWebpPrefix + base64_encode(roundedWebp(body));
    roundedCache().set(url, value);
    return value;
}

// Later elements cover earlier ones, so the order is avatar, dimming, rings, badges. Blocks for a
// download when the avatar is not cached.
std::string drawRichProfilePicture(const DrawVoiceStateArgs& a) {
    std::string out = svgNewGroup("", "");
    out += svgImage(queryRoundedBase64Image(a.avatarUrl), 0, 0, 144, 144, svgAspectRatio::None, "");
    if (a.dimmed) out += svgCircle(72, 72, 72, kDimStyle, "");
    if (a.speaking) {
        const std::string width = "fill:none;stroke-width:" + std::to_string(8);
        out += svgCircle(72, 72, 64, width + ";stroke:#111111;stroke-opacity:1", "");
        // Covers radii 64 to 72, up to the canvas edge, and hides the outer half of the dark ring,
        // which stays visible from 60 to 64.
        out += svgCircle(72, 72, 68, width + ";stroke:#24a459;stroke-opacity:1", "");
    }
    double offset = 0;
    if (a.deafened) {
        out += svgNewGroup(svgTranslate(92.0, 92.0), "") + badge::deafened + "</g>";
        offset = 48;
    }
    if (a.mutedByUs || a.mutedByThem) {
        // Alone, the mute badge sits at 144 - 0 - 48 - 4 = 92, the corner place. Beside the deafen
        // badge it moves to 44, one 48-unit step to the left.
        out += svgNewGroup(svgTranslate(144 - offset - 48 - 4, 92.0), "");
        // When both mutes apply, our own is the one shown.
        out += a.mutedByUs ? badge::mutedByUs : badge::mutedByThem;
        out += "</g>";
    }
    out += "</g>";
    return out;
}

// Looks through get(), so asking also renews a fetched picture's hour. A placeholder counts as
// present until it expires.
bool hasBase64Image(const std::string& url) { return url.empty() || !plainCache().get(url).empty(); }

bool hasRoundedBase64Image(const std::string& url) { return url.empty() || !roundedCache().get(url).empty(); }

} // namespace Images
