/*
 * Builds a small certificate hierarchy with OpenSSL for tests to use: a self-signed root, an
 * intermediate under it, and leaf certificates that differ in key, name encoding, extensions and
 * dates. The TestPki constructor fills in a CertSpec, takes a key from generateKey and passes both
 * to issue, which signs, writes the files and returns a TestCert kept in certs_ under its name.
 * Issuers must be in certs_ before what they sign, so root comes first and inter second.
 * TestPki::shared keeps one hierarchy per process in a temporary folder, and makeCrl signs
 * revocation lists in memory. Failed OpenSSL calls surface as exceptions.
 */
#include "support/test_pki.hpp"

#include <fstream>
#include <random>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace tavrel::test {
namespace {

// Takes a result already computed, so callers chain a null test and the call that uses the pointer
// with &&: the call is skipped when the pointer is null, and both failures end here.
void check(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(crypto::drainOpensslErrors(what));
}

// A null curve or zero bits leaves that setting alone: "EC" passes a curve, "RSA" passes bits, and
// "ED25519" passes neither because its size is fixed. The settings must come after keygen_init,
// which prepares the context for them.
crypto::EvpPkeyPtr keygen(const char *type, const char *curve, unsigned bits) {
    std::unique_ptr<EVP_PKEY_CTX, crypto::OpensslDeleter<EVP_PKEY_CTX_free>> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    check(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1, "keygen init");
    if (curve) check(EVP_PKEY_CTX_set_group_name(ctx.get(), curve) == 1, "curve");
    if (bits) check(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) == 1, "bits");
    // Must start as null, which makes EVP_PKEY_keygen allocate the key; the returned smart pointer
    // then owns it.
    EVP_PKEY *key = nullptr;
    check(EVP_PKEY_keygen(ctx.get(), &key) == 1, "keygen");
    return crypto::EvpPkeyPtr(key);
}

std::string pemOf(const X509 *cert) {
    std::unique_ptr<BIO, crypto::OpensslDeleter<BIO_free>> bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), const_cast<X509 *>(cert)) == 1, "PEM_write_bio_X509");
    char *data = nullptr;
    // The pointer leads into the BIO's own buffer, which has no terminating zero and goes away
    // with the BIO, so the text is copied by length before returning.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

// Writes the key unencrypted (no cipher, no passphrase), so generateKey can read it back without a
// prompt. The file is closed on return, before generateKey renames it.
void writeKey(const std::filesystem::path &file, const EVP_PKEY *key) {
    std::unique_ptr<BIO, crypto::OpensslDeleter<BIO_free>> bio(BIO_new_file(file.string().c_str(), "w"));
    check(bio && PEM_write_bio_PrivateKey(bio.get(), const_cast<EVP_PKEY *>(key), nullptr, nullptr, 0, nullptr,
                                          nullptr) == 1,
          "PEM_write_bio_PrivateKey");
}

// Binary mode matters for DER: on Windows, text mode would put a 0x0D before each 0x0A byte and
// break the encoding.
void writeBytes(const std::filesystem::path &file, const void *data, std::size_t size) {
    std::ofstream out(file, std::ios::binary);
    out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The usual end-entity subject and extensions. Callers change the copy they get, often replacing
// the whole extension list, so what is set here isn't guaranteed in the certificate.
CertSpec signerSpec(const std::string &cn) {
    CertSpec s;
    s.subject = {
        {"C", V_ASN1_PRINTABLESTRING, "TR"}, {"O", V_ASN1_UTF8STRING, "Tavrel Test"}, {"CN", V_ASN1_UTF8STRING, cn}};
    s.extensions = {{"basicConstraints", "critical,CA:FALSE"},
                    {"keyUsage", "critical,digitalSignature,nonRepudiation"},
                    {"subjectKeyIdentifier", "hash"}};
    return s;
}

}  // namespace

namespace {

// "RSA-PSS" is a key type of its own in OpenSSL, marked for PSS signatures only, unlike a plain
// RSA key that may also be used with PSS.
crypto::EvpPkeyPtr freshKey(KeyKind kind) {
    switch (kind) {
        case KeyKind::rsa2048: return keygen("RSA", nullptr, 2048);
        case KeyKind::rsa3072: return keygen("RSA", nullptr, 3072);
        case KeyKind::rsa4096: return keygen("RSA", nullptr, 4096);
        case KeyKind::p256: return keygen("EC", "P-256", 0);
        case KeyKind::p384: return keygen("EC", "P-384", 0);
        case KeyKind::p521: return keygen("EC", "P-521", 0);
        case KeyKind::rsaPss: return keygen("RSA-PSS", nullptr, 2048);
        case KeyKind::ed25519: return keygen("ED25519", nullptr, 0);
    }
    // Reached only by a value that matches none of the enumerators above.
    throw std::logic_error("key kind");
}

}  // namespace

// Keys are slow to make (RSA 4096 above all) and do not age, so test programs share them through a
// folder in the build tree; certificates are always made fresh.
crypto::EvpPkeyPtr generateKey(KeyKind kind) {
#ifdef TAVREL_TEST_KEY_CACHE
    const std::filesystem::path cache(TAVREL_TEST_KEY_CACHE);
    // The name holds the enumerator's number, so value 3 gives key-3.pem. Renumbering KeyKind
    // calls for an emptied cache folder, since a loaded key is returned by file name alone.
    const auto file = cache / ("key-" + std::to_string(static_cast<int>(kind)) + ".pem");
    {
        // The inner block closes the file before the rename below may replace it; Windows can
        // refuse to replace an open file.
        std::unique_ptr<BIO, crypto::OpensslDeleter<BIO_free>> in(BIO_new_file(file.string().c_str(), "r"));
        if (in) {
            if (EVP_PKEY *key = PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr))
                return crypto::EvpPkeyPtr(key);
        }
        // A missing file is normal on the first run. Its errors are dropped from OpenSSL's queue
        // so that they don't turn up in the message of a later, unrelated failure.
        ERR_clear_error();
    }
    auto key = freshKey(kind);
    std::error_code ec;
    std::filesystem::create_directories(cache, ec);
    std::random_device rd;
    // The random name keeps parallel programs from writing into each other's file, and the same
    // folder keeps the rename within one file system. If the rename fails, the key is still
    // returned, just not cached.
    const auto temporary = cache / ("tmp-" + std::to_string(rd()));
    writeKey(temporary, key.get());
    std::filesystem::rename(temporary, file, ec);  // atomic: parallel test programs never see half a key
    return key;
#else
    return freshKey(kind);
#endif
}

// These must stay names that the constructor issues. The rsapss and ed25519 signers exist too but
// are not listed here.
const std::vector<std::string> &TestPki::signerNames() {
    static const std::vector<std::string> names{"rsa2048", "rsa3072", "rsa4096", "p256", "p384", "p521"};
    return names;
}

// Makes one certificate and its PEM, DER and key files. The key is the subject's; with a null
// issuer it also signs, giving a self-signed certificate. All fields must be in place before
// X509_sign, as the signature covers them. The caller keeps its own hold on the key.
TestCert TestPki::issue(const std::string &name, const CertSpec &spec, const EVP_PKEY *key, const TestCert *issuer) {
    crypto::X509Ptr cert(X509_new());
    check(cert != nullptr, "X509_new");
    check(X509_set_version(cert.get(), spec.v1 ? X509_VERSION_1 : X509_VERSION_3) == 1, "version");

    core::Bytes serial = spec.serial;
    if (serial.empty()) {
        serial.resize(16);
        check(RAND_bytes(serial.data(), 16) == 1, "RAND_bytes");
        // Clearing the top bit avoids a leading zero byte in DER, and setting the lowest bit keeps
        // the first byte from being zero: 0x80 becomes 0x01, 0xFF becomes 0x7F. The serial is thus
        // positive and exactly 16 bytes long.
        serial[0] &= 0x7F;
        serial[0] |= 0x01;
    }
    crypto::BignumPtr bn(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
    check(bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");

    X509_NAME *subject = X509_get_subject_name(cert.get());
    for (const auto &e : spec.subject) {
        // The type is an ASN.1 tag, so the bytes are stored as given, without conversion. The
        // explicit length lets BMP strings contain zero bytes; -1 appends, and 0 starts a new RDN
        // for each entry.
        check(X509_NAME_add_entry_by_txt(subject, e.field.c_str(), e.type,
                                         reinterpret_cast<const unsigned char *>(e.bytes.data()),
                                         static_cast<int>(e.bytes.size()), -1, 0) == 1,
              "name entry");
    }
    // Has to follow the loop above: a self-signed certificate copies its own subject, which would
    // still be empty before it.
    check(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer->cert.get()) : subject) == 1,
          "issuer");

    if (spec.notBefore) {
        // The form of the string picks the type: two year digits give a UTCTime, four a
        // GeneralizedTime.
        check(ASN1_TIME_set_string(X509_getm_notBefore(cert.get()), spec.notBefore->c_str()) == 1, "notBefore");
    } else {
        // One day back (86400 seconds), so the certificate is already valid when made; the default
        // end is 365 days ahead.
        check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400) != nullptr, "notBefore");
    }
    if (spec.notAfter) {
        check(ASN1_TIME_set_string(X509_getm_notAfter(cert.get()), spec.notAfter->c_str()) == 1, "notAfter");
    } else {
        check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 86400) != nullptr, "notAfter");
    }
    check(X509_set_pubkey(cert.get(), const_cast<EVP_PKEY *>(key)) == 1, "pubkey");

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // A self-signed certificate stands as its own issuer here. The context supplies the key that
    // "hash" digests, so the public key must be set first, and the issuer's key identifier that
    // "keyid" copies.
    X509V3_set_ctx(&ctx, issuer ? issuer->cert.get() : cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto &[extName, value] : spec.extensions) {
        std::unique_ptr<X509_EXTENSION, crypto::OpensslDeleter<X509_EXTENSION_free>> ext(
            X509V3_EXT_nconf(nullptr, &ctx, extName.c_str(), value.c_str()));
        // X509_add_ext stores a copy, so the smart pointer still frees its own; -1 keeps the order
        // of the spec.
        check(ext && X509_add_ext(cert.get(), ext.get(), -1) == 1, extName.c_str());
    }
    // The value goes into the extension as it is, without parsing, so a test can place any bytes
    // there. The 1 given to OBJ_txt2obj accepts dotted numbers only, and these extensions are not
    // critical.
    for (const auto &[oid, value] : spec.rawExtensions) {
        std::unique_ptr<ASN1_OBJECT, crypto::OpensslDeleter<ASN1_OBJECT_free>> obj(OBJ_txt2obj(oid.c_str(), 1));
        std::unique_ptr<ASN1_OCTET_STRING, crypto::OpensslDeleter<ASN1_OCTET_STRING_free>> octets(
            ASN1_OCTET_STRING_new());
        check(obj && octets && ASN1_OCTET_STRING_set(octets.get(), value.data(), static_cast<int>(value.size())) == 1,
              "raw extension");
        std::unique_ptr<X509_EXTENSION, crypto::OpensslDeleter<X509_EXTENSION_free>> ext(
            X509_EXTENSION_create_by_OBJ(nullptr, obj.get(), 0, octets.get()));
        check(ext && X509_add_ext(cert.get(), ext.get(), -1) == 1, "raw extension");
    }

    // The digest follows the signing key, not the subject's: the ed25519 leaf is signed by the
    // P-384 intermediate and so uses SHA-256.
    const EVP_PKEY *signKey = issuer ? issuer->key.get() : key;
    // Ed25519 signs without a separate digest.
    const EVP_MD *md = EVP_PKEY_get_id(signKey) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
    check(X509_sign(cert.get(), const_cast<EVP_PKEY *>(signKey), md) > 0, "X509_sign");

    TestCert out;
    // Null makes i2d_X509 allocate the buffer, which must then go back through OPENSSL_free.
    unsigned char *der = nullptr;
    const int length = i2d_X509(cert.get(), &der);
    check(length > 0, "i2d_X509");
    out.der.assign(der, der + length);
    OPENSSL_free(der);
    // Takes a second reference before the result adopts the pointer; otherwise the caller's smart
    // pointer and this one would both release the same reference.
    check(EVP_PKEY_up_ref(const_cast<EVP_PKEY *>(key)) == 1, "up_ref");
    out.key.reset(const_cast<EVP_PKEY *>(key));
    out.cert = std::move(cert);
    out.pemFile = dir_ / (name + ".pem");
    out.keyFile = dir_ / (name + ".key.pem");
    out.derFile = dir_ / (name + ".der");
    const std::string pem = pemOf(out.cert.get());
    writeBytes(out.pemFile, pem.data(), pem.size());
    writeBytes(out.derFile, out.der.data(), out.der.size());
    writeKey(out.keyFile, key);
    return out;
}

TestPki::TestPki(std::filesystem::path dir) : dir_(std::move(dir)) {
    // issue writes into this folder, so it must exist before the first certificate.
    std::filesystem::create_directories(dir_);
    const auto rootKey = generateKey(KeyKind::rsa2048);
    CertSpec root;
    root.subject = {{"C", V_ASN1_PRINTABLESTRING, "TR"},
                    {"O", V_ASN1_UTF8STRING, "Tavrel Test"},
                    {"CN", V_ASN1_UTF8STRING, "Tavrel Test Root"}};
    root.extensions = {{"basicConstraints", "critical,CA:TRUE"},
                       {"keyUsage", "critical,keyCertSign,cRLSign"},
                       {"subjectKeyIdentifier", "hash"}};
    certs_.emplace("root", issue("root", root, rootKey.get(), nullptr));

    const auto interKey = generateKey(KeyKind::p384);
    // Copies the root's CA extensions and changes only the last subject entry, so CN must stay
    // last in root.subject.
    CertSpec inter = root;
    inter.subject.back().bytes = "Tavrel Test Intermediate";
    inter.extensions.emplace_back("authorityKeyIdentifier", "keyid");
    certs_.emplace("inter", issue("inter", inter, interKey.get(), &certs_.at("root")));
    // Kept across many later emplace calls, so certs_ needs a container whose elements stay in
    // place, as those of std::map do.
    const TestCert *ca = &certs_.at("inter");

    const std::pair<const char *, KeyKind> signers[] = {{"rsa2048", KeyKind::rsa2048}, {"rsa3072", KeyKind::rsa3072},
                                                        {"rsa4096", KeyKind::rsa4096}, {"p256", KeyKind::p256},
                                                        {"p384", KeyKind::p384},       {"p521", KeyKind::p521},
                                                        {"rsapss", KeyKind::rsaPss},   {"ed25519", KeyKind::ed25519}};
    // The name serves as map key, file name and part of the CN, for example "Signer p256". With
    // the key cache, one kind gives one key, so the rsa2048 signer can share the root's key and
    // p384 the intermediate's.
    for (const auto &[name, kind] : signers) {
        const auto key = generateKey(kind);
        certs_.emplace(name, issue(name, signerSpec(std::string("Signer ") + name), key.get(), ca));
    }
    // Most special cases below reuse this key, since they vary the certificate and not the key.
    const EVP_PKEY *rsa = certs_.at("rsa2048").key.get();

    CertSpec v1 = signerSpec("Version One");
    v1.v1 = true;
    // X.509 version 1 has no extensions field.
    v1.extensions.clear();
    certs_.emplace("v1", issue("v1", v1, rsa, &certs_.at("root")));

    CertSpec topBit = signerSpec("Top Bit Serial");
    // The top bit of 0x80 would make the DER integer negative, so it is encoded with a 00 in
    // front: nine serial bytes become ten.
    topBit.serial = {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    certs_.emplace("topbit", issue("topbit", topBit, rsa, ca));

    // Turkish names as the card issuers write them: T.61 with ISO-8859-9 bytes, BMP, UTF-8.
    CertSpec t61;
    // Letters such as e and a are written \x65 and \x61 after an escape because C++ would
    // otherwise read them as further hex digits: "\xDEe" is one escape, not two characters.
    t61.subject = {{"C", V_ASN1_PRINTABLESTRING, "TR"},
                   {"L", V_ASN1_T61STRING, "\xDDSTANBUL"},
                   {"O", V_ASN1_T61STRING, "\xDE\x65ker A.\xDE."},
                   {"CN", V_ASN1_T61STRING, "\xC7\x61\xF0r\xFD \xD0\xFCl\xFE\x65n \xD6z\xE7\x65lik"}};
    certs_.emplace("t61", issue("t61", t61, rsa, ca));

    CertSpec bmp;
    // Two bytes per character, high byte first: 00 41 01 5F is "Aş", and the ten bytes of the CN
    // are "İzmir". The lengths are needed because a plain literal would end at its first zero
    // byte.
    bmp.subject = {{"C", V_ASN1_PRINTABLESTRING, "TR"},
                   {"O", V_ASN1_BMPSTRING, std::string("\x00\x41\x01\x5F", 4)},
                   {"CN", V_ASN1_BMPSTRING, std::string("\x01\x30\x00\x7A\x00\x6D\x00\x69\x00\x72", 10)}};
    certs_.emplace("bmp", issue("bmp", bmp, rsa, ca));

    CertSpec utf8;
    // Attribute types may be given by name or dotted number. The source must be compiled as UTF-8,
    // as the literal's bytes go into the certificate unconverted.
    utf8.subject = {{"C", V_ASN1_PRINTABLESTRING, "TR"},
                    {"serialNumber", V_ASN1_PRINTABLESTRING, "TCKN12345678901"},
                    {"2.5.4.97", V_ASN1_UTF8STRING, "VATTR-1234567890"},
                    {"CN", V_ASN1_UTF8STRING, "Şükrü Çağlayan İğdeli"},
                    {"emailAddress", V_ASN1_IA5STRING, "sukru@example.com.tr"},
                    {"1.3.6.1.4.1.99999.1", V_ASN1_UTF8STRING, "custom"}};
    certs_.emplace("utf8", issue("utf8", utf8, rsa, ca));

    CertSpec comma;
    // The comma is part of the value; a name printed in RFC 4514 form has to escape it.
    comma.subject = {{"C", V_ASN1_PRINTABLESTRING, "TR"}, {"CN", V_ASN1_UTF8STRING, "Yılmaz, Ahmet"}};
    certs_.emplace("comma", issue("comma", comma, rsa, ca));

    CertSpec noCn;
    // Without a CN, a display name has to come from another attribute or be absent.
    noCn.subject = {{"C", V_ASN1_PRINTABLESTRING, "TR"}, {"O", V_ASN1_UTF8STRING, "Ad Soyad Yok"}};
    certs_.emplace("nocn", issue("nocn", noCn, rsa, ca));

    CertSpec qc = signerSpec("Qualified Signer");
    qc.rawExtensions = {{"1.3.6.1.5.5.7.1.3", {0x30, 0x00}}};  // qcStatements with no statements
    certs_.emplace("qc", issue("qc", qc, rsa, ca));

    CertSpec kuAll = signerSpec("All Usages");
    // All nine bits of KeyUsage: decipherOnly is bit 8, which pushes the bit string into a second
    // byte.
    kuAll.extensions = {{"keyUsage",
                         "digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyAgreement,"
                         "keyCertSign,cRLSign,encipherOnly,decipherOnly"}};
    certs_.emplace("kuall", issue("kuall", kuAll, rsa, ca));
    CertSpec kuEnc = signerSpec("Encipherment Only");
    // Neither digitalSignature nor nonRepudiation is set, unlike in signerSpec.
    kuEnc.extensions = {{"keyUsage", "keyEncipherment,dataEncipherment"}};
    certs_.emplace("kuenc", issue("kuenc", kuEnc, rsa, ca));

    CertSpec tsa = signerSpec("Tavrel Test TSA");
    // RFC 3161 wants timeStamping as the sole extended usage, marked critical.
    tsa.extensions = {{"basicConstraints", "critical,CA:FALSE"},
                      {"keyUsage", "critical,digitalSignature"},
                      {"extendedKeyUsage", "critical,timeStamping"}};
    certs_.emplace("tsa", issue("tsa", tsa, rsa, ca));

    // The same P-256 key with explicit curve parameters instead of the named curve.
    auto explicitKey = generateKey(KeyKind::p256);
    // Changes how this key object is encoded, not the key itself, and must come before issue,
    // which copies that encoding into the certificate.
    check(EVP_PKEY_set_utf8_string_param(explicitKey.get(), "encoding", "explicit") == 1, "explicit parameters");
    certs_.emplace("p256explicit", issue("p256explicit", signerSpec("Explicit Curve"), explicitKey.get(), ca));

    // The UTCTime century rule at its edges, and a GeneralizedTime.
    CertSpec y2049 = signerSpec("Until 2049");
    // Two-digit years from 50 up mean 19YY and those below mean 20YY: 76 is 1976 and 49 is 2049.
    // Years from 2050 on need the four-digit form, as in gentime.
    y2049.notBefore = "760101000000Z";
    y2049.notAfter = "491231235959Z";
    certs_.emplace("y2049", issue("y2049", y2049, rsa, ca));
    CertSpec gen = signerSpec("Generalized Time");
    gen.notAfter = "20610704120000Z";
    certs_.emplace("gentime", issue("gentime", gen, rsa, ca));
}

// Built on the first call and shared for the rest of the process. Its files are deleted at normal
// exit, so their paths must not be used after that.
const TestPki &TestPki::shared() {
    struct Holder {
        std::filesystem::path dir;
        std::optional<TestPki> pki;
        Holder() {
            std::random_device rd;
            dir =
                std::filesystem::temp_directory_path() / ("tavrel-pki-" + std::to_string(rd()) + std::to_string(rd()));
            pki.emplace(dir);
        }
        ~Holder() {
            pki.reset();
            // The error code keeps remove_all from throwing out of a destructor.
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    };
    static Holder holder;
    return *holder.pki;
}

namespace {
void checkCrl(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(crypto::drainOpensslErrors(what));
}
}  // namespace

// Gives back a signed CRL in DER form. Times are seconds from now, negative for the past; no
// nextUpdate leaves the field out. The key is separate from the issuer, so the name and the
// signature can be made to disagree. An Ed25519 key needs a null md.
core::Bytes makeCrl(const TestCert &issuer, const EVP_PKEY *key, const EVP_MD *md,
                    const std::vector<std::uint64_t> &revokedSerials, long lastUpdateFromNow,
                    std::optional<long> nextUpdateFromNow) {
    std::unique_ptr<X509_CRL, crypto::OpensslDeleter<X509_CRL_free>> crl(X509_CRL_new());
    checkCrl(crl && X509_CRL_set_version(crl.get(), X509_CRL_VERSION_2) == 1, "crl version");
    checkCrl(X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer.cert.get())) == 1, "crl issuer");
    // A null first argument makes OpenSSL allocate the time. The CRL takes a copy, and the same
    // time serves below as each entry's revocation date.
    std::unique_ptr<ASN1_TIME, crypto::OpensslDeleter<ASN1_TIME_free>> last(
        X509_gmtime_adj(nullptr, lastUpdateFromNow));
    checkCrl(last && X509_CRL_set1_lastUpdate(crl.get(), last.get()) == 1, "crl last update");
    if (nextUpdateFromNow) {
        std::unique_ptr<ASN1_TIME, crypto::OpensslDeleter<ASN1_TIME_free>> next(
            X509_gmtime_adj(nullptr, *nextUpdateFromNow));
        checkCrl(next && X509_CRL_set1_nextUpdate(crl.get(), next.get()) == 1, "crl next update");
    }
    for (const auto serial : revokedSerials) {
        // A raw pointer because X509_CRL_add0_revoked hands the entry to the CRL, which then frees
        // it; the serial and date are copied into it.
        X509_REVOKED *entry = X509_REVOKED_new();
        std::unique_ptr<ASN1_INTEGER, crypto::OpensslDeleter<ASN1_INTEGER_free>> number(ASN1_INTEGER_new());
        checkCrl(entry && number && ASN1_INTEGER_set_uint64(number.get(), serial) == 1 &&
                     X509_REVOKED_set_serialNumber(entry, number.get()) == 1 &&
                     X509_REVOKED_set_revocationDate(entry, last.get()) == 1 &&
                     X509_CRL_add0_revoked(crl.get(), entry) == 1,
                 "crl entry");
    }
    // Puts the entries in serial order, before signing because the order is part of the signed
    // bytes.
    checkCrl(X509_CRL_sort(crl.get()) == 1, "crl sort");
    checkCrl(X509_CRL_sign(crl.get(), const_cast<EVP_PKEY *>(key), md) > 0, "crl sign");
    unsigned char *der = nullptr;
    const int n = i2d_X509_CRL(crl.get(), &der);
    checkCrl(n > 0, "i2d_X509_CRL");
    core::Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

}  // namespace tavrel::test
