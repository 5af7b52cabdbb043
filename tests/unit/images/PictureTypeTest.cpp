/*
 * Checks that the picture type is read from the first bytes of the content, and that unknown or
 * cut-off content gives an empty type.
 */
#include "images/PictureType.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

// Bodies containing a zero byte need the s suffix, since a plain literal would end at the first
// zero.
TEST(PictureType, BySignatureNotByName) {
    const struct {
        const char* name;
        std::string body;
        const char* type;
    } cases[] = {
        {"png", "\x89PNG\r\n\x1a\n\0\0"s, "png"},
        {"jpeg", "\xFF\xD8\xFF\xE0", "jpeg"},
        {"gif 87a", "GIF87a..", "gif"},
        {"gif 89a", "GIF89a..", "gif"},
        {"webp", "RIFF\x10\0\0\0WEBPVP8 "s, "webp"},
        {"riff that is no webp", "RIFF\x10\0\0\0WAVEfmt "s, ""},
        {"truncated webp", "RIFF\x10\0\0"s, ""},
        {"gif without its version", "GIF8", ""},
        {"an error page", "<html>404</html>", ""},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Images::pictureType(c.body), c.type);
    }
}

} // namespace
