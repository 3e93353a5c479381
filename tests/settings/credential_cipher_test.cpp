/*
 * Checks the credential cipher against fixed vectors and through round trips. The vectors pin the
 * stored text for a given salt, the key stream test looks at the bytes underneath, and the damage
 * test shows that decrypt answers none instead of garbled text. Those tests pass kSalt explicitly,
 * so their expected values do not depend on the configured salt, which the last test uses.
 */
#include <gtest/gtest.h>

#include "core/bytes.hpp"
#include "crypto/encoding.hpp"
#include "settings/credential_cipher.hpp"

namespace tavrel::settings {
namespace {

// Vectors computed independently (Python hashlib/base64) for this salt.
constexpr std::string_view kSalt = "tvl-cred-2024-Rk7pQ2wZ9mX4nL";

TEST(CredentialCipher, KnownVectors) {
    struct Row {
        std::string plain, stored;
    };
    // Apart from the empty text, which stays empty, the stored form is four bytes longer than the
    // UTF-8 text: "user" gives 12 characters with one pad, which is 8 bytes.
    const Row rows[] = {
        {"", ""},
        {"user", "BPiZbTj_zLc="},
        {"şifre-ğüİı", "rXPZLogTwKNbnl5dAS-HYTwyAw=="},  // key stream as long as the UTF-8 bytes
        {std::string(40, 'x'), "vZE_9jX00b1Rgwvh5pRD3fSOym_4ofvilbywtgox0GX6iZIUM3WjxmY87ME="},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(CredentialCipher::encrypt(row.plain, kSalt), row.stored);
        EXPECT_EQ(CredentialCipher::decrypt(row.stored, kSalt), row.plain);
    }
}

TEST(CredentialCipher, KeyStreamSpansTwoDigestBlocks) {
    // 40 bytes take one whole 32-byte digest and 8 bytes of the next. The shorter stream below
    // must be a prefix of this one.
    const auto stream = CredentialCipher::_keyStream(40, kSalt);
    EXPECT_EQ(crypto::toHexLower(stream),
              "4d8ca9c529fb73999eec3ba58cf6b21780d9839aedc4c8ce7249a81d82f1ea6c4b0ddbbe1e4494b9");
    const auto shorter = CredentialCipher::_keyStream(7, kSalt);
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), stream.begin()));
    EXPECT_TRUE(CredentialCipher::_keyStream(0, kSalt).empty());
}

TEST(CredentialCipher, DamagedOrForeignValuesDecryptToNone) {
    const std::string stored = CredentialCipher::encrypt("parola", kSalt);
    EXPECT_EQ(CredentialCipher::decrypt(std::nullopt, kSalt), std::nullopt);
    EXPECT_EQ(CredentialCipher::decrypt(std::string("parola"), kSalt), std::nullopt);  // stored in the clear
    EXPECT_EQ(CredentialCipher::decrypt(std::string("AAA="), kSalt), std::nullopt);    // 2 bytes
    EXPECT_EQ(CredentialCipher::decrypt(std::string("not base64!"), kSalt), std::nullopt);
    EXPECT_EQ(CredentialCipher::decrypt(stored, "another-salt-of-28-characters"), std::nullopt);
    // Exactly four bytes: the empty text only when they are the start of SHA-256 of nothing.
    EXPECT_EQ(CredentialCipher::decrypt(std::string("47DEQg=="), kSalt), "");
    EXPECT_EQ(CredentialCipher::decrypt(std::string("47DEQw=="), kSalt), std::nullopt);

    // Changing any one character gives none unless the decoded bytes stay the same.
    const auto original = crypto::base64Decode(stored, crypto::Base64Alphabet::urlSafe);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] == '=') continue;
        std::string tampered = stored;
        tampered[i] = tampered[i] == 'A' ? 'B' : 'A';
        const auto decoded = crypto::base64Decode(tampered, crypto::Base64Alphabet::urlSafe);
        // The 6 letters of "parola" make 10 bytes, so the last character before the padding
        // carries two data bits and four spare ones. A change confined to the spare bits can
        // decode to the same bytes and is skipped.
        if (decoded && decoded == original) continue;
        EXPECT_EQ(CredentialCipher::decrypt(tampered, kSalt), std::nullopt) << tampered;
    }
}

TEST(CredentialCipher, RoundTripsWithTheConfiguredSalt) {
    EXPECT_EQ(CredentialCipher::configuredSalt().size(), 28u);
    for (const std::string &text :
         std::vector<std::string>{"a", "Kullanıcı Adı", "p@ss:w0rd/with=all+chars", std::string(100, 'z')}) {
        EXPECT_EQ(CredentialCipher::decrypt(CredentialCipher::encrypt(text)), text);
    }
}

}  // namespace
}  // namespace tavrel::settings
