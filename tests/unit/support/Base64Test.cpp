/*
 * Pins down the base64 helpers in both directions: the standard and URL alphabets, line-broken
 * output, lenient and refused input, and round trips. The expected texts are written out by hand,
 * so a mistake shared by encoder and decoder would still show; the round trips then cover more
 * lengths.
 */
#include "support/Base64.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(Base64, Encode) {
    // url selects "-" and "_" in place of "+" and "/", and "." in place of "=" as padding. The
    // bytes fb ff bf split into the six-bit values 62, 63, 62, 63, which are exactly the
    // characters that differ. data is a std::string so that it can hold zero bytes, which need an
    // explicit length.
    const struct {
        std::string data;
        bool url;
        const char* encoded;
    } cases[] = {
        {"", false, ""},
        {"a", false, "YQ=="},
        {"ab", false, "YWI="},
        {"ab", true, "YWI."},
        {"abc", false, "YWJj"},
        {"abcd", true, "YWJjZA.."},
        {"\xfb\xff\xbf", false, "+/+/"},
        {"\xfb\xff\xbf", true, "-_-_"},
        {std::string("\0\0\0", 3), false, "AAAA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        // The same data goes through the string, string_view and pointer-with-length overloads,
        // which have to agree.
        EXPECT_EQ(base64_encode(c.data, c.url), c.encoded);
        EXPECT_EQ(base64_encode(std::string_view(c.data), c.url), c.encoded);
        EXPECT_EQ(base64_encode(reinterpret_cast<const unsigned char*>(c.data.data()), c.data.size(), c.url),
                  c.encoded);
    }
}

TEST(Base64, LineBrokenForms) {
    EXPECT_EQ(base64_encode_pem(std::string()), "");
    // 48 bytes make 48 / 3 * 4 = 64 characters, exactly one line, and a full last line gets no
    // break.
    const std::string pem48 = base64_encode_pem(std::string(48, 'x'));
    EXPECT_EQ(pem48.size(), 64u);
    EXPECT_EQ(pem48.find('\n'), std::string::npos);

    // One byte more starts a new group of four: 64 characters, a line feed, then 4 characters with
    // padding, 69 in all.
    const std::string pem49 = base64_encode_pem(std::string(49, 'x'));
    ASSERT_EQ(pem49.size(), 64u + 1 + 4);
    EXPECT_EQ(pem49[64], '\n');

    // Line feeds at 64, 129, 194 for pem and 76, 153 for mime; none at the very end.
    const std::string pem = base64_encode_pem(std::string_view(std::string(144, 'y')));  // 192 characters
    // 192 characters are three lines of 64 and need two breaks. The second is at 129 because the
    // first line feed takes up a position itself.
    EXPECT_EQ(pem.size(), 192u + 2);
    EXPECT_EQ(pem[64], '\n');
    EXPECT_EQ(pem[129], '\n');
    EXPECT_NE(pem.back(), '\n');

    const std::string mime = base64_encode_mime(std::string(114, 'z'));  // 152 characters
    EXPECT_EQ(mime.size(), 152u + 1);
    EXPECT_EQ(mime[76], '\n');
    // The second argument makes the decoder skip line feeds; without it the text would be refused.
    EXPECT_EQ(base64_decode(mime, true), std::string(114, 'z'));
}

// The decoder needs no word on the alphabet: "+/-_" mixes both and still decodes. Padding may be
// "=", "." or left out.
TEST(Base64, Decode) {
    const struct {
        const char* text;
        bool strip;
        std::string decoded;
    } cases[] = {
        {"", false, ""},
        {"YWJj", false, "abc"},
        {"YWI=", false, "ab"},
        {"YWI.", false, "ab"},
        {"YWI", false, "ab"},
        {"YQ==", false, "a"},
        {"YQ", false, "a"},
        {"+/-_", false, "\xfb\xff\xbf"},
        {"YW\nJj", true, "abc"},
        {"YWJjZGVm\n", true, "abcdef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64_decode(std::string(c.text), c.strip), c.decoded);
    }
}

TEST(Base64, DecodeRejectsMalformedInput) {
    // "YWJjZ" leaves one character over, six bits, too few for a byte, and "Y===" has the same
    // lack. "YW\nJj" is refused here because stripping is off by default, while the same text
    // decodes above with it on.
    for (const char* text : {"YW*j", "YWJjZ", "YW\nJj", "=AAA", "Y===", "YWJ j"}) {
        SCOPED_TRACE(text);
        try {
            base64_decode(std::string(text));
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Input is not valid base64-encoded data.");
        }
    }
}

TEST(Base64, RoundTripOfEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    for (bool url : {false, true}) {
        // 37 leaves a remainder of 1 when divided by 3, so the lengths 0, 37, 74 and on pass
        // through each remainder, and with it each amount of padding.
        for (std::size_t n = 0; n <= all.size(); n += 37) {
            const std::string part = all.substr(0, n);
            EXPECT_EQ(base64_decode(base64_encode(part, url)), part);
        }
    }
}

} // namespace
