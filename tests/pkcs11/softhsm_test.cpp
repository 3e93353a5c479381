// The real thing: a SoftHSM2 token made by scripts/demo-token in a temporary support folder
// (its own SOFTHSM2_CONF), read through Pkcs11Library, Pkcs11TokenProvider and tavrel-cli, and
// checked against what pkcs11-tool lists and what OpenSSL verifies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "crypto/encoding.hpp"
#include "pkcs11/pkcs11_token_provider.hpp"
#include "pkcs11_test_util.hpp"
#include "support/demo_token.hpp"
#include "support/test_support.hpp"

namespace tavrel::pkcs11 {
namespace {

using Bytes = core::Bytes;

using test::DemoToken;

const DemoToken &demo() {
    return test::demoToken();
}

// Puts the program name and the --module option in front of the caller's arguments, so that
// {"--list-slots"} runs as pkcs11-tool --module <path> --list-slots. The vector is taken by value
// because it is changed here.
test::ProcessResult pkcs11Tool(std::vector<std::string> args) {
    args.insert(args.begin(), {"pkcs11-tool", "--module", demo().module});
    return test::runProcess(args);
}

// One slot of the listing. The id is the hexadecimal number in parentheses, not the index printed
// after "Slot", since the provider's "slot-N" ids are built from the former.
struct ToolSlot {
    unsigned long id;
    std::string label;
    std::string serial;
};

// The text after "<key>" and its colon on a line of pkcs11-tool's listing, or none.
std::optional<std::string> fieldOf(const std::string &line, const std::string &key) {
    const auto start = line.find_first_not_of(' ');
    // The key has to open the line once its indent is skipped, so "label" does not match "  token
    // label : ...". A blank line must be turned away first, because compare() throws when its
    // start is npos.
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) return std::nullopt;
    // The search for the colon starts behind the key and passes over whatever lies between, so
    // "serial num" finds its value both with padding before the colon and in a longer name such as
    // "serial number".
    const auto colon = line.find(':', start + key.size());
    if (colon == std::string::npos) return std::nullopt;
    const auto value = line.find_first_not_of(' ', colon + 1);
    // A field that is present with nothing after its colon gives an empty string, which callers
    // can tell from the nullopt of a line without the field.
    return value == std::string::npos ? std::string() : line.substr(value);
}

// "Slot 0 (0x107c129f): ..." followed by "  token label        : Tavrel Demo" and "  serial num  : ..."
std::vector<ToolSlot> toolSlots() {
    const auto r = pkcs11Tool({"--list-slots"});
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a function that
    // returns void. A failed run is reported and whatever it printed is still parsed.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<ToolSlot> slots;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.find(" (0x");
        if (line.rfind("Slot ", 0) == 0 && open != std::string::npos) {
            // The marker " (0x" is four characters long, so the text handed over starts at the
            // digits, and stoul in base 16 stops by itself at the closing parenthesis.
            slots.push_back(ToolSlot{std::stoul(line.substr(open + 4), nullptr, 16), "", ""});
        } else if (!slots.empty()) {
            // Field lines belong to the slot pushed last, and lines before the first slot header
            // are passed over. A slot without these fields keeps its empty strings.
            if (auto label = fieldOf(line, "token label")) slots.back().label = *label;
            if (auto serial = fieldOf(line, "serial num")) slots.back().serial = *serial;
        }
    }
    return slots;
}

struct ToolCert {
    std::string label;
    std::string idHex;
};

// Builds the list as toolSlots does: a header line opens an entry and the lines after it fill that
// entry, until the next header.
std::vector<ToolCert> toolCertificates() {
    const auto r = pkcs11Tool({"--list-objects", "--type", "cert"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<ToolCert> certs;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Certificate Object", 0) == 0) certs.emplace_back();
        // Calling back() on an empty vector is undefined, so nothing is read before the first
        // header. The header line itself goes on to the field checks and matches neither.
        if (certs.empty()) continue;
        if (auto label = fieldOf(line, "label")) certs.back().label = *label;
        if (auto id = fieldOf(line, "ID")) certs.back().idHex = *id;
    }
    return certs;
}

// The table of loaded modules outlives a single test, so it is emptied before and after each one.
// Every test then starts with a module that has no sessions and no login left over.
class SoftHsmTest : public ::testing::Test {
protected:
    void SetUp() override {
        demo();
        Pkcs11TokenProvider::disposeSharedLibraries();
    }
    void TearDown() override { Pkcs11TokenProvider::disposeSharedLibraries(); }

    // Finds the token by its label, so that no slot number is written into the tests. The provider
    // is local to the call and only the id string leaves it, so callers make a provider of their
    // own.
    std::string demoTokenId() {
        Pkcs11TokenProvider provider(demo().module);
        const auto tokens = provider.getAvailableTokens();
        for (const auto &t : tokens.value()) {
            if (t.label == "Tavrel Demo") return t.id;
        }
        ADD_FAILURE() << "no demo token";
        return {};
    }
    // As a member it is built before SetUp and destroyed after TearDown, so it also holds the
    // lines logged while the module is loaded and disposed of.
    testing::DiagnosticCapture diagnostics;
};

TEST_F(SoftHsmTest, TokensAreWhatPkcs11ToolLists) {
    Pkcs11TokenProvider provider(demo().module);
    const auto tokens = provider.getAvailableTokens();
    ASSERT_TRUE(tokens.isSuccess()) << tokens.exception().message();
    const auto expected = toolSlots();
    // Fatal, since the loop below indexes both lists by position. The provider therefore has to
    // keep the tool's order as well as its slots.
    ASSERT_EQ(tokens.value().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The tool prints the number in hexadecimal and the id carries it in decimal: 0x107c129f
        // becomes "slot-276566687".
        EXPECT_EQ(tokens.value()[i].id, "slot-" + std::to_string(expected[i].id));
        EXPECT_EQ(tokens.value()[i].label, expected[i].label);
        EXPECT_EQ(tokens.value()[i].serialNumber, expected[i].serial);
        EXPECT_EQ(tokens.value()[i].manufacturer, "SoftHSM project");
        EXPECT_TRUE(tokens.value()[i].isHardware);
    }
}

TEST_F(SoftHsmTest, CertificatesAreWhatPkcs11ToolListsWithTheirDer) {
    Pkcs11TokenProvider provider(demo().module);
    const auto certs = provider.getCertificates(demoTokenId());
    ASSERT_TRUE(certs.isSuccess()) << certs.exception().message();
    const auto expected = toolCertificates();
    ASSERT_EQ(certs.value().size(), expected.size());
    // The map holds pointers into the provider's result, so that result has to stay alive and
    // unchanged while the map is in use. Matching by id leaves the order of the two lists free.
    std::map<std::string, const core::CertificateInfo *> byId;
    for (const auto &c : certs.value()) byId[c.id] = &c;
    for (const auto &e : expected) {
        // Checked before the lookup, because operator[] on an absent id would insert a null
        // pointer that the next line dereferences.
        ASSERT_EQ(byId.count(e.idHex), 1u) << e.idHex;
        EXPECT_EQ(byId[e.idHex]->subjectCN(), e.label);
    }
    const auto pki = demo().support.path() / "demo-token" / "pki";
    const auto rsaDer = test::readFile(pki / "rsa.der");
    EXPECT_EQ(std::string(byId["01"]->derBytes.begin(), byId["01"]->derBytes.end()), rsaDer);
    EXPECT_EQ(byId["01"]->keyAlgorithm, "RSA");
    EXPECT_EQ(byId["01"]->keySize, 2048);
    EXPECT_EQ(byId["02"]->keySize, 256);
}

// Takes the document and not its hash, as EVP_DigestVerify does the SHA-256 itself. The key comes
// out of the listed certificate, so a pass also shows that the private key used belongs to that
// certificate.
bool verifies(const Bytes &certificateDer, const Bytes &data, const Bytes &derSignature) {
    // d2i_X509 advances the pointer it is given, hence a separate variable.
    const unsigned char *p = certificateDer.data();
    X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size()));
    if (cert == nullptr) return false;
    // The get0 call only lends the key: it belongs to the certificate, so it is not freed here and
    // the certificate is freed after the last use.
    EVP_PKEY *key = X509_get0_pubkey(cert);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // Only 1 means success. A mismatch gives 0 and an error may give a negative number, which
    // would count as true without the comparison.
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, derSignature.data(), derSignature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    X509_free(cert);
    return ok;
}

Bytes sha256(const Bytes &data) {
    Bytes digest(32);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

// r||s as the token gives it, in the DER form OpenSSL verifies.
Bytes ecdsaDer(const Bytes &raw) {
    const int half = static_cast<int>(raw.size() / 2);
    ECDSA_SIG *sig = ECDSA_SIG_new();
    // For a 64-byte signature r is bytes 0 to 31 and s is bytes 32 to 63. ECDSA_SIG_set0 takes
    // over both numbers, so freeing sig frees them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), half, nullptr), BN_bin2bn(raw.data() + half, half, nullptr));
    unsigned char *out = nullptr;
    // With a null output pointer i2d_ECDSA_SIG allocates the buffer itself, which is why it is
    // released with OPENSSL_free once copied.
    const int length = i2d_ECDSA_SIG(sig, &out);
    Bytes der(out, out + length);
    OPENSSL_free(out);
    ECDSA_SIG_free(sig);
    return der;
}

TEST_F(SoftHsmTest, LoginFindKeyAndSignWithBothKeys) {
    const std::string tokenId = demoTokenId();
    Pkcs11TokenProvider provider(demo().module);
    const auto wrong = provider.login(tokenId, core::SecureString("0000"));
    ASSERT_TRUE(wrong.isFailure());
    EXPECT_EQ(wrong.exception().message(), "Incorrect PIN");
    ASSERT_TRUE(provider.login(tokenId, core::SecureString("1234")).isSuccess());
    ASSERT_TRUE(provider.login(tokenId, core::SecureString("1234")).isSuccess());  // already logged in (0x100)

    const auto certs = provider.getCertificates(tokenId).value();
    auto library = provider.library();
    auto session = provider.getSession(*Pkcs11TokenProvider::_parseSlotId(tokenId));
    ASSERT_TRUE(session && session->loggedIn());
    const Bytes document = core::toBytes("Tavrel signs this contract.");
    const Bytes hash = sha256(document);
    // The lookups and signatures below go to the library directly, so the test takes the module's
    // lock itself and holds it to the end of the scope.
    const auto lock = library->lock();
    for (const auto &cert : certs) {
        SCOPED_TRACE(cert.id);
        // A key is tied to its certificate by a shared CKA_ID. The provider gives that id as hex
        // text, so "02" is turned back into the single byte 0x02.
        const auto key = library->findPrivateKeyForCert(*session, *crypto::fromHex(cert.id));
        ASSERT_TRUE(key.isSuccess()) << key.exception().message();
        if (cert.keyAlgorithm == "RSA") {
            Bytes digestInfo = *crypto::fromHex("3031300d060960864801650304020105000420");
            // CKM_RSA_PKCS pads its input but neither hashes it nor names the hash, so the 32 hash
            // bytes follow a 19-byte prefix and 51 bytes are signed. CKM_ECDSA below takes the
            // bare hash.
            digestInfo.insert(digestInfo.end(), hash.begin(), hash.end());
            const auto signature = library->sign(*session, key.value().handle, digestInfo, CKM_RSA_PKCS);
            ASSERT_TRUE(signature.isSuccess()) << signature.exception().message();
            // An RSA signature is as long as the modulus: 2048 bits are 256 bytes.
            EXPECT_EQ(signature.value().size(), 256u);
            EXPECT_TRUE(verifies(cert.derBytes, document, signature.value()));
        } else {
            const auto signature = library->sign(*session, key.value().handle, hash, CKM_ECDSA);
            ASSERT_TRUE(signature.isSuccess()) << signature.exception().message();
            ASSERT_EQ(signature.value().size(), 64u);  // raw r||s, unchanged
            EXPECT_TRUE(verifies(cert.derBytes, document, ecdsaDer(signature.value())));
        }
    }
    // The handle is the module's choice, so the expected line is built from another lookup of the
    // same id.
    EXPECT_TRUE(diagnostics.has("[PKCS11] private key matched by CKA_ID strict template, handle=" +
                                std::to_string(library->findPrivateKeyForCert(*session, Bytes{0x02}).value().handle)));
    ASSERT_TRUE(provider.logout(tokenId).isSuccess());
    EXPECT_FALSE(session->loggedIn());
    // The key was found by this same id while logged in. After the logout the private objects are
    // hidden, and the error points at the login instead of reporting a key that does not match.
    EXPECT_EQ(library->findPrivateKeyForCert(*session, Bytes{0x01}).exception().message(),
              "No private key objects visible on token. Ensure PIN login succeeded.");
}

TEST_F(SoftHsmTest, CliListsWhatPkcs11ToolLists) {
    test::TempDir support;
    auto cli = [&](std::vector<std::string> args) {
        // --verbose: the "[PKCS11]" lines are written only when asked for.
        args.insert(args.begin(), {TAVREL_CLI, "--support-dir", support.path().string(), "--json", "--verbose"});
        return test::runProcess(args);
    };
    auto r = cli({"tokens", "--module", demo().module});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("[PKCS11]"), std::string::npos);  // diagnostics stay on standard error
    EXPECT_NE(r.err.find("[PKCS11] library initialized from "), std::string::npos);
    // Parsing the whole of standard output also proves that nothing but the JSON was written
    // there, even with --verbose on.
    const auto tokens = nlohmann::json::parse(r.out);
    const auto slots = toolSlots();
    ASSERT_EQ(tokens.size(), slots.size());
    std::string demoId;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(tokens[i]["id"], "slot-" + std::to_string(slots[i].id));
        EXPECT_EQ(tokens[i]["label"], slots[i].label);
        EXPECT_EQ(tokens[i]["serialNumber"], slots[i].serial);
        EXPECT_EQ(tokens[i]["state"], "tokenPresent");
        // The id passed to the next command is the one the CLI printed itself, so the test also
        // covers the round trip of an id from one process to another.
        if (slots[i].label == "Tavrel Demo") demoId = tokens[i]["id"];
    }

    r = cli({"certs", "--token", demoId, "--module", demo().module});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto certs = nlohmann::json::parse(r.out);
    const auto expected = toolCertificates();
    ASSERT_EQ(certs.size(), expected.size());
    // Certificates are compared by position here, so the CLI has to print them in the order of the
    // tool's listing.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(certs[i]["id"], expected[i].idHex);
        EXPECT_EQ(certs[i]["subject"], "C=TR,O=Tavrel Demo,CN=" + expected[i].label);
        EXPECT_EQ(certs[i]["tokenId"], demoId);
    }

    r = cli({"certs", "--token", "slot-", "--module", demo().module});
    EXPECT_EQ(r.exitCode, 1);
    // Verbose lines may come first, so the comparison starts at the last occurrence of the message
    // and requires it to end the output.
    EXPECT_EQ(r.err.substr(r.err.rfind("Invalid token ID")), "Invalid token ID\n");
    // The leading space is deliberate: the path is used as given, and the message quotes it with
    // the space still in place.
    r = cli({"tokens", "--module", " /nonexistent/module.so"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("PKCS#11 driver file not found at \" /nonexistent/module.so\""), std::string::npos);
}

}  // namespace
}  // namespace tavrel::pkcs11
