/*
 * Checks the address chosen for a user's avatar: the uploaded picture when there is a hash,
 * otherwise one of the numbered default pictures.
 */
#include "images/AvatarURL.h"

#include "support/Configuration.h"

#include <gtest/gtest.h>

namespace {

// Without a hash, a non-zero discriminator gives its remainder by 5, so 1337 gives 2.
// Discriminator "0" uses the id shifted right by 22 bits, modulo 6, so 4194304 gives 1. Text that
// is not a plain number falls back to picture 0.
TEST(AvatarURLTest, Paths) {
    const std::string cdn = Configuration::discordCdnBase();
    const struct {
        const char* id;
        const char* hash;
        const char* discriminator;
        const char* path;
    } cases[] = {
        {"123456789012345678", "abc123", "1337", "/avatars/123456789012345678/abc123.webp?size=128"},
        {"123456789012345678", "a_anim", "0", "/avatars/123456789012345678/a_anim.webp?size=128"},
        {"123456789012345678", "", "1337", "/embed/avatars/2.png"},
        {"123456789012345678", "", "0", "/embed/avatars/0.png"},
        {"80351110224678912", "", "0", "/embed/avatars/5.png"},
        {"4194304", "", "0", "/embed/avatars/1.png"},
        {"", "", "0004", "/embed/avatars/4.png"},
        {"not a number", "", "0", "/embed/avatars/0.png"},
        {"12x", "", "0", "/embed/avatars/0.png"},
        {"1", "", "abc", "/embed/avatars/0.png"},
        {"1", "", "-3", "/embed/avatars/0.png"},
        {"1", "", "", "/embed/avatars/0.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.hash + " " + c.discriminator);
        EXPECT_EQ(DiscordAPI::GetAvatarURL(c.id, c.hash, c.discriminator), cdn + c.path);
    }
}

} // namespace
