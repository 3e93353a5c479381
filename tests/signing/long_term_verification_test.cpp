// Long-term signatures as the verifier judges them: made by our signing provider with the long-term
// fixture's PKI, verified with every responder silent, after the signer has expired, and with the
// parts an attacker can touch (unsigned attributes, the PDF's store, XAdES unsigned properties)
// changed. A verdict of "valid" must be out of reach for every forgery.
#include <algorithm>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cms/cms_parser.hpp"
#include "cms/long_term_cms.hpp"
#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "long_term_fixture.hpp"
#include "net/tsa_client.hpp"
#include "pdf/pades_extractor.hpp"
#include "pdf/pades_helper.hpp"
#include "verify/real_verification_provider.hpp"
#include "verify/timestamp_tokens.hpp"

namespace tavrel::signing {

using core::SignatureLevel;
using core::SignatureType;
using core::VerificationStatus;

namespace {

// What a verification said, one line each, for assertions that show it all when they fail.
std::string said(const core::VerificationResult &v) {
    std::string text;
    for (const auto &w : v.warnings) text += w + "\n";
    for (const auto &e : v.errors) text += "error: " + e + "\n";
    for (const auto &s : v.signatures) {
        for (const auto &t : s.timestamps) {
            text += "timestamp " + t.kind + " " + std::string(core::name(t.status)) + "\n";
            for (const auto &e : t.errors) text += "  error: " + e + "\n";
        }
    }
    return text;
}

class LongTermVerification : public LongTermSigningTest {
protected:
    fs::path signFile(const fs::path &input, SignatureType type, SignatureLevel level, const test::LocalTsa &tsa) {
        auto result = provider(tsa).sign(request(input, type, level), core::SecureString("1234"));
        if (result.isFailure()) throw std::runtime_error(result.exception().message());
        return result.value().outputPath;
    }

    // An OCSP answer made by `openssl ocsp` in responder mode from a one-line index, about the
    // certificate in `certificatePem` issued by the intermediate, signed by `responder`.
    core::Bytes ocspAnswer(const std::string &name, const std::string &indexLine, const fs::path &certificatePem,
                           const test::TestCert &responder) const {
        const auto index = dir / (name + ".idx");
        const auto out = dir / (name + ".der");
        test::writeFile(index, indexLine);
        const auto r = test::runProcess({"openssl", "ocsp", "-index", index.string(), "-CA",
                                         env->inter.pemFile.string(), "-rsigner", responder.pemFile.string(), "-rkey",
                                         responder.keyFile.string(), "-issuer", env->inter.pemFile.string(), "-cert",
                                         certificatePem.string(), "-respout", out.string(), "-ndays", "1"});
        if (r.exitCode != 0) throw std::runtime_error("openssl ocsp: " + r.err);
        return core::toBytes(test::readFile(out));
    }
};

struct OfflineCase {
    SignatureType type;
    SignatureLevel level;
    bool afterExpiry;  // verified two years on, when the signer's certificate has long expired
    VerificationStatus status;
    std::string note;         // a text one of the warnings contains
    const char *archiveKind;  // the kind of the timestamp that keeps the signature, if any
};

TEST_F(LongTermVerification, LongTermSignaturesVerifyFromTheirOwnDataWhenNothingAnswers) {
    test::LocalTsa tsa;
    const std::string embedded =
        "The revocation status comes from the validation data embedded in the signature (OCSP), as the network did "
        "not answer.";
    const std::string expired = "The signer's certificate has expired since the signature was made; it was judged at ";
    const std::string required = "Revocation must be checked for a valid verdict, and it could not be.";
    const std::vector<OfflineCase> cases = {
        {SignatureType::cades, SignatureLevel::baseline_t, false, VerificationStatus::indeterminate, required, nullptr},
        {SignatureType::cades, SignatureLevel::baseline_lt, false, VerificationStatus::valid, embedded, nullptr},
        {SignatureType::cades, SignatureLevel::baseline_lta, false, VerificationStatus::valid, embedded, "archive"},
        {SignatureType::cades, SignatureLevel::baseline_lta, true, VerificationStatus::valid, expired, "archive"},
        {SignatureType::pades, SignatureLevel::baseline_t, false, VerificationStatus::indeterminate, required, nullptr},
        {SignatureType::pades, SignatureLevel::baseline_lt, false, VerificationStatus::valid, embedded, nullptr},
        {SignatureType::pades, SignatureLevel::baseline_lta, true, VerificationStatus::valid, expired, "document"},
        {SignatureType::xades, SignatureLevel::baseline_t, false, VerificationStatus::indeterminate, required, nullptr},
        {SignatureType::xades, SignatureLevel::baseline_lt, false, VerificationStatus::valid, embedded, nullptr},
        {SignatureType::xades, SignatureLevel::baseline_lta, true, VerificationStatus::valid, expired, "archive"},
        // The extended forms: references alone prove nothing offline; XL carries the values, and
        // its references timestamp proves time as an archive timestamp does.
        {SignatureType::cades, SignatureLevel::extended_c, false, VerificationStatus::indeterminate, required, nullptr},
        {SignatureType::cades, SignatureLevel::extended_x, false, VerificationStatus::indeterminate, required,
         "references"},
        {SignatureType::cades, SignatureLevel::extended_xl, false, VerificationStatus::valid, embedded, "references"},
        {SignatureType::cades, SignatureLevel::extended_xl, true, VerificationStatus::valid, expired, "references"},
        {SignatureType::xades, SignatureLevel::extended_c, false, VerificationStatus::indeterminate, required, nullptr},
        {SignatureType::xades, SignatureLevel::extended_x, false, VerificationStatus::indeterminate, required,
         "references"},
        {SignatureType::xades, SignatureLevel::extended_xl, true, VerificationStatus::valid, expired, "references"},
    };
    const auto text = dir / "agreement.txt";
    test::writeFile(text, "Uzun s\xC3\xBCreli imza: 7 y\xC4\xB1l saklan\xC4\xB1r.\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(core::name(c.type)) + " " + std::string(core::name(c.level)) +
                     (c.afterExpiry ? " after expiry" : ""));
        const auto input = c.type == SignatureType::pades ? pdfCopy("classic-pdftex.pdf") : text;
        const auto output = signFile(input, c.type, c.level, tsa);
        const auto at = core::nowUtc() + (c.afterExpiry ? std::chrono::hours(24 * 365 * 2) : std::chrono::hours(0));
        const auto v = c.type == SignatureType::cades ? verifyOffline(text, output, c.type, at)
                                                      : verifyOffline(output, std::nullopt, c.type, at);
        EXPECT_EQ(v.status, c.status) << said(v);
        EXPECT_NE(said(v).find(c.note), std::string::npos) << said(v);
        // The signature itself, not a document timestamp after it.
        const auto signature =
            std::find_if(v.signatures.begin(), v.signatures.end(), [](const auto &s) { return !s.documentTimestamp; });
        ASSERT_NE(signature, v.signatures.end());
        const auto &report = *signature;
        ASSERT_TRUE(report.level.has_value());
        EXPECT_EQ(*report.level, c.level);
        const auto archive = std::find_if(report.timestamps.begin(), report.timestamps.end(),
                                          [&](const auto &t) { return c.archiveKind && t.kind == c.archiveKind; });
        EXPECT_EQ(archive != report.timestamps.end(), c.archiveKind != nullptr) << said(v);
        if (archive != report.timestamps.end()) {
            EXPECT_EQ(archive->status, VerificationStatus::valid) << said(v);
        }
        // The store and the document timestamp are later revisions that change nothing signed.
        EXPECT_EQ(said(v).find(pdf::PadesExtractor::changedWarning), std::string::npos) << said(v);
    }
}

// A forgery: what it does to a genuine long-term signature, and the words the verdict must use.
struct Attack {
    std::string what;
    std::function<fs::path()> forge;  // writes the forged file and gives the one to verify
    SignatureType type;
    // The verdict due: a forged timestamp is named and left out, and the signature judged on what
    // remains (valid when it holds without it); forged revocation data never proves a status.
    std::optional<VerificationStatus> status;
    std::string finding;  // a text among the warnings and errors
    // The forged data is about the signer's status: it must never be named as its source.
    bool forgedStatus = false;
};

TEST_F(LongTermVerification, ForgedLongTermPartsNeverCount) {
    test::LocalTsa tsa;
    const auto text = dir / "order.txt";
    test::writeFile(text, "Sipari\xC5\x9F no 42: 1000 adet.\n");
    const auto digest = crypto::Hasher::digest(core::HashAlgorithm::sha256, core::asBytes(test::readFile(text)));
    const auto stamp = [&](core::ByteView over) {
        auto token =
            net::TsaClient::requestTimestamp(over, core::HashAlgorithm::sha256, tsa.url(), std::nullopt, std::nullopt);
        if (token.isFailure()) throw std::runtime_error(token.exception().message());
        return token.value().der;
    };

    // A timestamped signature, and the validation data a genuine LT signature of it carries.
    const auto timestamped =
        core::toBytes(test::readFile(signFile(text, SignatureType::cades, SignatureLevel::baseline_t, tsa)));
    const auto genuine = cms::CmsParser::parse(
        core::toBytes(test::readFile(signFile(text, SignatureType::cades, SignatureLevel::baseline_lt, tsa))));
    const cms::ValidationValues values{genuine.certificates, genuine.crls, genuine.ocspResponses};
    const auto lt = cms::LongTermCms::addValidationValues(timestamped, values);
    const auto input = cms::LongTermCms::archiveTimestampInput(lt, digest, core::HashAlgorithm::sha256);
    const auto p7s = [&](const core::Bytes &bytes) {
        const auto file = dir / "order.txt.p7s";
        test::writeFile(file, core::toString(bytes));
        return file;
    };

    const auto revoked = [&] {
        return ocspAnswer("revoked", "R\t491231235959Z\t200101000000Z\t1001\tkeyCompromise\t/CN=Long Term Signer\n",
                          env->signer.pemFile, env->inter);
    };
    // Another certificate of the same issuer, with a genuine answer about it.
    test::CertSpec otherSpec;
    otherSpec.subject = {{"CN", V_ASN1_UTF8STRING, "Someone Else"}};
    otherSpec.serial = {0x20, 0x02};
    otherSpec.extensions = {{"keyUsage", "critical,digitalSignature"}};
    const auto otherKey = test::generateKey(test::KeyKind::p256);
    const auto other = env->pki->issue("lt-other", otherSpec, otherKey.get(), &env->inter);
    // A responder nobody authorised: its own key, its own certificate.
    test::CertSpec forgerSpec;
    forgerSpec.subject = {{"CN", V_ASN1_UTF8STRING, "Long Term Sub CA"}};
    const auto forgerKey = test::generateKey(test::KeyKind::p256);
    const auto forger = env->pki->issue("lt-forger", forgerSpec, forgerKey.get(), nullptr);

    // A B-T PDF with a store holding `ocsp` for its signature.
    const auto pdfWithStore = [&](const core::Bytes &ocsp) {
        const auto pdf = signFile(pdfCopy("classic-pdftex.pdf"), SignatureType::pades, SignatureLevel::baseline_t, tsa);
        const auto cms = pdf::PadesExtractor::extractFile(pdf).cms;
        const auto added = pdf::PadesHelper::appendDss(pdf, {values.certificates, {ocsp}, {}}, {cms});
        if (added.isFailure()) throw std::runtime_error(added.exception().message());
        return pdf;
    };
    // An XAdES signature of `level` with one element's Base64 content replaced.
    const auto xadesWith = [&](SignatureLevel level, const std::string &element, std::string replacement) {
        const auto xml = signFile(text, SignatureType::xades, level, tsa);
        auto document = test::readFile(xml);
        const auto open = document.find("<xades:" + element);
        const auto start = document.find('>', open) + 1;
        const auto close = document.find("</xades:" + element + ">", open);
        if (open == std::string::npos || close == std::string::npos) throw std::runtime_error("no " + element);
        document.replace(start, close - start, replacement);
        test::writeFile(xml, document);
        return fs::path(xml);
    };

    const std::vector<Attack> attacks = {
        {"an archive timestamp over other bytes",
         [&] {
             const core::Bytes elsewhere(32, 0x5A);
             return p7s(cms::LongTermCms::addArchiveTimestamp(lt, stamp(elsewhere), input.hashIndex));
         },
         SignatureType::cades, VerificationStatus::valid,
         "The archive timestamp does not cover the signature and its validation data as they are now."},
        {"an archive timestamp whose index names revocation values removed afterwards",
         [&] {
             // Stamped over the signature with its revocation values, which are then taken away:
             // what the timestamp covers directly is unchanged, only its index can tell.
             const auto stripped = cms::LongTermCms::addValidationValues(timestamped, {values.certificates, {}, {}});
             return p7s(cms::LongTermCms::addArchiveTimestamp(stripped, stamp(input.digest), input.hashIndex));
         },
         SignatureType::cades, VerificationStatus::indeterminate,
         "The archive timestamp's hash index names a revocation value that the signature no longer holds."},
        {"an archive timestamp from a TSA nobody trusts",
         [&] {
             const auto &pki = test::TestPki::shared();
             const auto token = test::opensslTimestamp(dir / "rogue-tsa", input.digest, core::HashAlgorithm::sha256,
                                                       pki.get("tsa").pemFile, pki.get("tsa").keyFile);
             return p7s(cms::LongTermCms::addArchiveTimestamp(lt, token, input.hashIndex));
         },
         SignatureType::cades, VerificationStatus::valid, "The TSA certificate does not anchor to a trusted CA."},
        {"an embedded answer that the signer is revoked",
         [&] {
             return p7s(cms::LongTermCms::addValidationValues(timestamped, {values.certificates, {}, {revoked()}}));
         },
         SignatureType::cades, VerificationStatus::invalid,
         "The signer's certificate was revoked on 2020-01-01T00:00:00.000Z (OCSP)"},
        {"a store whose OCSP answer is about another certificate",
         [&] {
             return pdfWithStore(ocspAnswer("other", "V\t491231235959Z\t\t2002\tunknown\t/CN=Someone Else\n",
                                            other.pemFile, env->inter));
         },
         SignatureType::pades, VerificationStatus::indeterminate,
         "Revocation must be checked for a valid verdict, and it could not be.", true},
        {"a store that says the signer is revoked", [&] { return pdfWithStore(revoked()); }, SignatureType::pades,
         VerificationStatus::invalid, "The signer's certificate was revoked on 2020-01-01T00:00:00.000Z (OCSP)"},
        {"RevocationValues with an answer its responder did not sign",
         [&] {
             const auto forged = ocspAnswer("forged", "V\t491231235959Z\t\t1001\tunknown\t/CN=Long Term Signer\n",
                                            env->signer.pemFile, forger);
             return xadesWith(SignatureLevel::baseline_lt, "EncapsulatedOCSPValue", crypto::base64Encode(forged));
         },
         SignatureType::xades, VerificationStatus::indeterminate,
         "Revocation must be checked for a valid verdict, and it could not be.", true},
        {"complete references changed under a CAdES-C-time-stamp",
         [&] {
             auto x =
                 core::toBytes(test::readFile(signFile(text, SignatureType::cades, SignatureLevel::extended_x, tsa)));
             const auto refs = *cms::CmsParser::parse(x).signerInfos.at(0).completeCertificateRefs;
             const auto at = std::search(x.begin(), x.end(), refs.begin(), refs.end());
             if (at == x.end()) throw std::runtime_error("the references are not in the signature");
             *(at + static_cast<std::ptrdiff_t>(refs.size()) - 1) ^= 0x01;  // the root's serial number
             return p7s(x);
         },
         SignatureType::cades, VerificationStatus::indeterminate,
         "The timestamp does not cover this signature's value."},
        {"a SigAndRefsTimeStamp over references that were changed",
         [&] {
             const auto xml = signFile(text, SignatureType::xades, SignatureLevel::extended_x, tsa);
             auto document = test::readFile(xml);
             const auto refs = document.find("<xades:CompleteCertificateRefs");
             const auto open = document.find("<ds:X509SerialNumber", refs);
             if (refs == std::string::npos || open == std::string::npos) {
                 throw std::runtime_error("no certificate reference");
             }
             const auto serial = document.find('>', open) + 1;
             document.insert(serial, "1");
             test::writeFile(xml, document);
             return fs::path(xml);
         },
         SignatureType::xades, VerificationStatus::indeterminate,
         "The timestamp does not cover this signature's value."},
        {"CertificateValues emptied under an ArchiveTimeStamp",
         [&] { return xadesWith(SignatureLevel::baseline_lta, "CertificateValues", ""); }, SignatureType::xades,
         VerificationStatus::indeterminate,
         "The archive timestamp does not cover the signature and its validation data as they are now."},
    };
    for (const auto &attack : attacks) {
        SCOPED_TRACE(attack.what);
        const auto forged = attack.forge();
        const auto v = attack.type == SignatureType::cades ? verifyOffline(text, forged, attack.type)
                                                           : verifyOffline(forged, std::nullopt, attack.type);
        if (attack.status) {
            EXPECT_EQ(v.status, *attack.status) << said(v);
        }
        EXPECT_NE(said(v).find(attack.finding), std::string::npos) << said(v);
        if (attack.forgedStatus) {
            EXPECT_EQ(said(v).find("comes from the validation data embedded"), std::string::npos) << said(v);
        }
    }
}

// A signature timestamp whose TSA certificate has expired since is worth only what a later
// archive timestamp proves: with one, the signature stands two years on; without, the timestamp
// proves nothing and the long-expired signer fails.
TEST_F(LongTermVerification, AnArchiveTimestampKeepsASignatureTimestampWhoseTsaHasExpired) {
    test::LocalTsa tsa;
    const auto &pki = test::TestPki::shared();
    const std::string content = "Ar\xC5\x9Fiv kayd\xC4\xB1 12.\n";
    const auto text = dir / "record.txt";
    test::writeFile(text, content);
    // Signed and timestamped with the shared test PKI, whose certificates last a year.
    const auto signature = test::timestampedSignature(content, [&](core::ByteView value) {
        return test::opensslTimestamp(dir / "ts", crypto::Hasher::digest(core::HashAlgorithm::sha256, value),
                                      core::HashAlgorithm::sha256, pki.get("tsa").pemFile, pki.get("tsa").keyFile);
    });
    const auto digest = crypto::Hasher::digest(core::HashAlgorithm::sha256, core::asBytes(content));
    const auto input = cms::LongTermCms::archiveTimestampInput(signature, digest, core::HashAlgorithm::sha256);
    auto token = net::TsaClient::requestTimestamp(input.digest, core::HashAlgorithm::sha256, tsa.url(), std::nullopt,
                                                  std::nullopt);
    ASSERT_TRUE(token.isSuccess()) << token.exception().message();
    std::string openssl;
    EXPECT_TRUE(test::opensslVerifiesToken(token.value().der, input.digest, openssl)) << openssl;

    for (const bool archived : {true, false}) {
        SCOPED_TRACE(archived ? "with an archive timestamp" : "without");
        const auto p7s = dir / "record.txt.p7s";
        test::writeFile(p7s, core::toString(archived ? cms::LongTermCms::addArchiveTimestamp(
                                                           signature, token.value().der, input.hashIndex)
                                                     : signature));
        test::ManualClock clock(core::nowUtc() + std::chrono::hours(24 * 365 * 2));
        // The test TSA's token carries its certificate alone: its issuer is anchored too.
        const std::vector<core::CertificateInfo> trusted{
            x509::X509Parser::parse(pki.get("root").der, "", {}).value(),
            x509::X509Parser::parse(pki.get("inter").der, "", {}).value(),
            x509::X509Parser::parse(test::serverPkiCertificate("ca"), "", {}).value()};
        verify::VerificationOptions options;
        options.trustedCertificates = [&] { return trusted; };
        options.revocation.fetcher = silentResponders();
        options.clock = &clock;
        auto result =
            verify::RealVerificationProvider(options).verify({text.string(), p7s.string(), SignatureType::cades});
        ASSERT_TRUE(result.isSuccess()) << result.exception().message();
        const auto &v = result.value();
        // Without a proven time the expired signer is judged now, and cannot be confirmed.
        EXPECT_EQ(v.status, archived ? VerificationStatus::valid : VerificationStatus::indeterminate) << said(v);
        EXPECT_EQ(v.subIndication, archived ? std::nullopt : std::optional(core::SubIndication::outOfBoundsNoPoe));
        EXPECT_EQ(said(v).find("The TSA certificate has expired since the timestamp was made") != std::string::npos,
                  !archived)
            << said(v);
        ASSERT_EQ(v.signatures.at(0).timestamps.size(), archived ? 2u : 1u);
        EXPECT_EQ(v.signatures[0].timestamps[0].status,
                  archived ? VerificationStatus::valid : VerificationStatus::indeterminate);
    }
}

// The command a person runs: `tavrel-cli extend` raises timestamped signatures (CAdES, PAdES and
// XAdES) to LT and then LTA, and `tavrel-cli verify` finds them valid at LTA with every responder
// stopped. A suite of its own, since it stops the fixture's servers.
class LongTermCli : public LongTermSigningTest {
protected:
    test::ProcessResult cli(std::vector<std::string> args) const {
        args.insert(args.begin(), {TAVREL_CLI, "--support-dir", (dir / "support").string()});
        return test::runProcess(args);
    }
};

TEST_F(LongTermCli, ExtendRaisesToLtaAndVerifyFindsItWithTheRespondersStopped) {
    test::LocalTsa tsa;
    const auto text = dir / "lease.txt";
    test::writeFile(text, "Kira s\xC3\xB6zle\xC5\x9Fmesi, 2026.\n");
    auto cades =
        provider(tsa).sign(request(text, SignatureType::cades, SignatureLevel::baseline_t), core::SecureString("1234"));
    auto pades =
        provider(tsa).sign(request(pdfCopy("xrefstream-luatex.pdf"), SignatureType::pades, SignatureLevel::baseline_t),
                           core::SecureString("1234"));
    auto xades =
        provider(tsa).sign(request(text, SignatureType::xades, SignatureLevel::baseline_t), core::SecureString("1234"));
    ASSERT_TRUE(cades.isSuccess() && pades.isSuccess() && xades.isSuccess());
    const std::string p7s = cades.value().outputPath, pdf = pades.value().outputPath, xml = xades.value().outputPath;

    ASSERT_EQ(cli({"settings", "set", "timestampServerUrl", tsa.url()}).exitCode, 0);
    test::writeFile(dir / "tsa-ca.pem", test::readFile(test::serverPki() / "ca.pem"));
    for (const auto &anchor : {env->root.pemFile, dir / "tsa-ca.pem"}) {
        const auto added = cli({"trust", "add", anchor.string()});
        ASSERT_EQ(added.exitCode, 0) << added.err;
    }
    for (const char *level : {"LT", "LTA"}) {
        SCOPED_TRACE(level);
        auto r = cli({"extend", text.string(), "--signature", p7s, "--level", level});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        for (const auto &file : {pdf, xml}) {
            r = cli({"extend", file, "--level", level});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_NE(r.out.find(std::string("Signature level: ") + level + "\n"), std::string::npos) << r.out;
        }
    }

    env->ocsp->stop();
    env->routes.clear();  // neither the CRL nor the issuer's certificate can be fetched any more
    const std::vector<std::vector<std::string>> verifications = {
        {"verify", text.string(), "--signature", p7s}, {"verify", pdf}, {"verify", xml}};
    for (const auto &command : verifications) {
        SCOPED_TRACE(command[1]);
        auto args = command;
        args.insert(args.begin(), "--json");
        const auto r = cli(args);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const auto json = nlohmann::json::parse(r.out);
        EXPECT_EQ(json["status"], "valid") << r.out;
        const auto signature = std::find_if(json["signatures"].begin(), json["signatures"].end(),
                                            [](const auto &s) { return !s["documentTimestamp"].template get<bool>(); });
        ASSERT_NE(signature, json["signatures"].end());
        EXPECT_EQ((*signature)["level"], "baseline_lta") << r.out;
        EXPECT_NE(r.out.find("comes from the validation data embedded in the signature"), std::string::npos) << r.out;

        const auto shown = cli(command);
        EXPECT_NE(shown.out.find("Signature level: LTA (Long Term with Archive)\n"), std::string::npos) << shown.out;
    }
}

}  // namespace
}  // namespace tavrel::signing
