/*
 * Checks that decoding reads a leading length byte and then undoes an XOR with a repeating key
 * table, first on bytes the test encodes itself and then on the sample array from the included
 * header.
 */
#include "auth/Secrets.h"

#include <gtest/gtest.h>

#include "SecretsData.h"
#include "SecretsSample.h"

#include <vector>

namespace {

TEST(Secrets, DecodeUndoesTheKeyTable) {
    const std::string value = "client-id-0123456789-and-a-value-longer-than-the-key-table-of-sixty-four-bytes";
    // The length takes a single byte, so the value must stay below 256 characters; this one has
    // 78.
    std::vector<unsigned char> encoded = {static_cast<unsigned char>(value.size())};
    for (std::size_t i = 0; i < value.size(); ++i)
        encoded.push_back(static_cast<unsigned char>(value[i]) ^ SecretsData::kKey[i % sizeof(SecretsData::kKey)]);
    EXPECT_EQ(Secrets::decode(encoded.data(), encoded.size()), value);
    const unsigned char empty[] = {0};
    EXPECT_EQ(Secrets::decode(empty, sizeof empty), "");
}

TEST(Secrets, BuildStepAndProgramAgree) {
    // kSample is what the build's obfuscation step made of "sample-client-secret-for-tests".
    const std::string plain = "sample-client-secret-for-tests";
    ASSERT_EQ(kSample[0], plain.size());
    const std::string stored(reinterpret_cast<const char*>(kSample + 1), sizeof kSample - 1);
    EXPECT_EQ(stored.find("secret"), std::string::npos) << "the value is in the program in plain text";
    EXPECT_EQ(Secrets::decode(kSample, sizeof kSample), plain);
}

} // namespace
