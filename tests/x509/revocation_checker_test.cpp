// Revocation checks in two halves. Answers handed in through the fetcher, made with OpenSSL's OCSP
// and CRL APIs at chosen dates, show which answers count and in what order endpoints are asked.
// Real endpoints on 127.0.0.1 show the same through the program's own fetcher: OpenSSL's OCSP
// responder (signing as the CA, as a delegated responder, and as responders that must not be
// believed), CRLs served over HTTP, and endpoints that fail in the ways real ones do.
#include "x509/revocation_checker.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <map>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ocsp.h>
#include <openssl/x509v3.h>

#include "crypto/openssl.hpp"
#include "net/revocation_fetcher.hpp"
#include "revocation_fixture.hpp"
#include "support/local_servers.hpp"
#include "support/test_pki.hpp"
#include "support/test_support.hpp"
#include "x509/signature_policy.hpp"

namespace tavrel::x509 {

// Lets failures show the whole status.
void PrintTo(const RevocationStatus &s, std::ostream *os) {
    *os << "{checked=" << s.checked << " revoked=" << s.revoked << " source=" << s.source << " message=\"" << s.message
        << "\"}";
}

namespace {

using namespace std::chrono_literals;
using test::CertSpec;
using test::makeCrl;
using test::TestCert;

// Accepts connections (the kernel completes them) and never answers.
class SilentEndpoint {
public:
    // Listening without ever calling accept is enough: the kernel finishes the handshake from the
    // backlog, so a client connects, sends its request and then waits until its own timeout runs
    // out. That is a different failure from a refused connection, which a client notices at once.
    SilentEndpoint() {
#ifdef _WIN32
        WSADATA data;
        // Winsock has to be started before the first socket call. Each successful start needs one
        // WSACleanup, which the destructor makes.
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("cannot start Windows sockets");
        using Length = int;
#else
        using Length = socklen_t;
#endif
        socket_ = socket(AF_INET, SOCK_STREAM, 0);
        // The braces zero the structure, so sin_port stays 0 and the system picks a free port.
        // Parallel test runs therefore cannot collide on a fixed one.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Length length = sizeof addr;
        // The order matters: bind assigns the port, listen lets the kernel complete connections,
        // and getsockname then overwrites addr with the address really in use. The || chain stops
        // at the first step that fails.
        if (socket_ == kNoSocket || bind(socket_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(socket_, 16) != 0 || getsockname(socket_, reinterpret_cast<sockaddr *>(&addr), &length) != 0) {
            throw std::runtime_error("cannot open a silent endpoint");
        }
        // The port comes back in network byte order and has to be converted before url() prints it
        // as a decimal number.
        port_ = ntohs(addr.sin_port);
    }
    ~SilentEndpoint() {
#ifdef _WIN32
        // The socket is closed while Winsock is still running; after WSACleanup the call could
        // fail.
        closesocket(socket_);
        WSACleanup();
#else
        close(socket_);
#endif
    }
    // The destructor closes the socket, so a copy would close the same descriptor a second time,
    // perhaps after the system had given it to something else.
    SilentEndpoint(const SilentEndpoint &) = delete;
    SilentEndpoint &operator=(const SilentEndpoint &) = delete;
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
#ifdef _WIN32
    using Socket = SOCKET;
    // SOCKET is an unsigned type on Windows, so the failure value is its own constant there and
    // not a test for a negative number.
    static constexpr Socket kNoSocket = INVALID_SOCKET;
#else
    using Socket = int;
    static constexpr Socket kNoSocket = -1;
#endif
    Socket socket_ = kNoSocket;
    int port_ = 0;
};

// The checker takes the program's fetcher as it is.
static_assert(std::is_same_v<net::RevocationFetchFunction, RevocationFetcher>);

using OcspResponsePtr = std::unique_ptr<OCSP_RESPONSE, crypto::OpensslDeleter<OCSP_RESPONSE_free>>;

// With a null output pointer i2d_OCSP_RESPONSE allocates the buffer itself. The bytes are copied
// out, and the buffer goes back through OPENSSL_free, the counterpart of OpenSSL's own allocation.
core::Bytes toDer(OCSP_RESPONSE *response) {
    unsigned char *der = nullptr;
    const int n = i2d_OCSP_RESPONSE(response, &der);
    if (n <= 0) throw std::runtime_error("i2d_OCSP_RESPONSE");
    core::Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

// An OCSP answer without a body: tryLater, internalError and the like.
core::Bytes ocspRefusal(int responseStatus) {
    // Passing no basic response leaves only the status in the encoding, so there is nothing signed
    // in it for the checker to verify.
    OcspResponsePtr r(OCSP_response_create(responseStatus, nullptr));
    return toDer(r.get());
}

// Built from the byte range and not from a C string, so zero bytes inside DER survive on the way
// into an HTTP body.
std::string asText(const core::Bytes &b) {
    return std::string(b.begin(), b.end());
}

// The first two values are checked and revoked. A definite "not revoked" is {true, false}, while
// {false, false} means that no usable answer was found.
const RevocationStatus goodOcsp{true, false, "OCSP", "OCSP indicates not revoked."};
// The status without the moment of revocation, which each answer dates its own way.
RevocationStatus undated(RevocationStatus status) {
    // Works on its own copy, so a test can still look at revokedAt in the status it passed in.
    status.revokedAt.reset();
    return status;
}

// These carry no revokedAt, so a revoked result has to go through undated() before it is compared
// with them.
const RevocationStatus revokedOcsp{true, true, "OCSP", "OCSP indicates revoked."};
const RevocationStatus revokedCrl{true, true, "CRL", "Serial number found in CRL."};
const RevocationStatus goodCrl{true, false, "CRL", "Not in CRL."};

// Expects the reasons already joined by "; " and without a final stop, in the order the endpoints
// were asked. The tests thus pin the wording and the order together.
RevocationStatus nothing(const std::string &tried) {
    return RevocationStatus::notChecked("No revocation endpoint answered: " + tried + ".");
}

// The first two serials must agree with the hexadecimal serials written to index.txt in
// SetUpTestSuite. The third is left out of that index on purpose, so the responders answer
// "unknown" for it.
constexpr std::uint64_t kGood = 0x1001;
constexpr std::uint64_t kRevoked = 0x1002;
constexpr std::uint64_t kUnknownToResponder = 0x1003;

// One environment serves every test of the suite, since making keys and starting responders is
// slow. Tests therefore share the HTTP server's request log and must count from where it stood
// when they began, and they must leave the routes as they are.
class RevocationCheckerTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order of declaration. The directory comes first so that it
    // outlives the servers and responders, which were given paths inside it or serve the routes
    // declared above them.
    struct Env {
        test::TempDir dir;
        std::unique_ptr<test::TestPki> pki;
        TestCert ca;
        TestCert other;  // a CA of its own, whose responder must not speak for `ca`
        std::map<std::string, std::pair<int, std::string>> routes;
        std::unique_ptr<test::LocalHttpServer> http;
        std::unique_ptr<test::OcspResponder> caSigned, delegated, withoutOcspSigning, foreign;
        SilentEndpoint silent;
        // Grows with every leaf issued, which gives each one its own name in the PKI directory.
        int issued = 0;
    };
    // Static, so that the static helpers and the lambdas without captures, the HTTP handler among
    // them, can reach it. It is valid only between SetUpTestSuite and TearDownTestSuite.
    static inline Env *env = nullptr;

    // Builds things in the order they depend on each other: the CA, the responder certificates it
    // issues, the index the responders read, the responders themselves, and last the routes and
    // the server that reads them.
    static void SetUpTestSuite() {
        env = new Env;
        env->pki = std::make_unique<test::TestPki>(env->dir.path() / "pki");
        auto &pki = *env->pki;
        const auto caKey = test::generateKey(test::KeyKind::rsa2048);
        // The three responder certificates below share this key. What separates a believed
        // responder from the others is thus the certificate alone: its extended key usage or its
        // issuer.
        const auto responderKey = test::generateKey(test::KeyKind::p256);
        CertSpec caSpec;
        caSpec.subject = {{"O", V_ASN1_UTF8STRING, "Tavrel Test"}, {"CN", V_ASN1_UTF8STRING, "Revocation CA"}};
        // cRLSign lets this CA sign the lists served below. The subject key identifier is what
        // "authorityKeyIdentifier = keyid" copies into the responder certificates.
        caSpec.extensions = {{"basicConstraints", "critical,CA:TRUE"},
                             {"keyUsage", "critical,keyCertSign,cRLSign"},
                             {"subjectKeyIdentifier", "hash"}};
        env->ca = pki.issue("revocation-ca", caSpec, caKey.get(), nullptr);
        // The certificate is duplicated, and the key slot starts out null because the key is
        // shared, not copied; the lines below fill it.
        env->other = TestCert{crypto::X509Ptr(X509_dup(pki.get("inter").cert.get())),
                              nullptr,
                              pki.get("inter").der,
                              pki.get("inter").pemFile,
                              pki.get("inter").keyFile,
                              pki.get("inter").derFile};
        // Two owners will each free this key, so the reference count goes up before the second one
        // takes the pointer. Without it the key would be freed twice at teardown.
        EVP_PKEY_up_ref(pki.get("inter").key.get());
        env->other.key.reset(pki.get("inter").key.get());

        // Only the common name and the extended key usage vary. Everything else is equal, so a
        // refusal can be traced to one of them or to the issuer passed to issue().
        auto responderSpec = [](const std::string &cn, const std::string &eku) {
            CertSpec s;
            s.subject = {{"CN", V_ASN1_UTF8STRING, cn}};
            s.extensions = {{"basicConstraints", "critical,CA:FALSE"},
                            {"keyUsage", "critical,digitalSignature"},
                            {"extendedKeyUsage", eku},
                            {"authorityKeyIdentifier", "keyid"}};
            return s;
        };
        const auto responder =
            pki.issue("responder", responderSpec("OCSP Responder", "OCSPSigning"), responderKey.get(), &env->ca);
        const auto clientOnly =
            pki.issue("client-only", responderSpec("Not A Responder", "clientAuth"), responderKey.get(), &env->ca);
        // Same subject, usage and key as the accepted responder, but issued by the other CA. A
        // checker that looked only at the OCSPSigning usage would wrongly believe it.
        const auto foreign =
            pki.issue("foreign", responderSpec("OCSP Responder", "OCSPSigning"), responderKey.get(), &env->other);

        const auto index = env->dir.path() / "index.txt";
        // This is OpenSSL's CA database: status, expiry, revocation time with reason, serial, file
        // name and subject, separated by tabs. A valid entry has an empty revocation field, hence
        // the two tabs in a row on the first line. Two-digit years below 50 mean 20xx, so 49
        // stands for 2049.
        test::writeFile(index,
                        "V\t491231235959Z\t\t1001\tunknown\t/CN=Good\n"
                        "R\t491231235959Z\t240101000000Z,keyCompromise\t1002\tunknown\t/CN=Revoked\n");
        const auto &dir = env->dir.path();
        // All four responders read the same index and speak for the same CA; only the signing
        // certificate and key differ. Here the CA's own file appears twice, as issuer and as
        // signer.
        env->caSigned = std::make_unique<test::OcspResponder>(dir, "ca-signed", index, env->ca.pemFile, env->ca.pemFile,
                                                              env->ca.keyFile);
        env->delegated = std::make_unique<test::OcspResponder>(dir, "delegated", index, env->ca.pemFile,
                                                               responder.pemFile, responder.keyFile);
        env->withoutOcspSigning = std::make_unique<test::OcspResponder>(dir, "client-only", index, env->ca.pemFile,
                                                                        clientOnly.pemFile, clientOnly.keyFile);
        env->foreign = std::make_unique<test::OcspResponder>(dir, "foreign", index, env->ca.pemFile, foreign.pemFile,
                                                             foreign.keyFile);

        // Signs forged.crl, which is made for the real CA. Only verifying the signature can tell
        // that list from a genuine one.
        const auto rogueKey = test::generateKey(test::KeyKind::rsa3072);
        auto crl = [](const core::Bytes &b) { return std::make_pair(200, asText(b)); };
        // The listed serial sits between two others, so a lookup that read only the first or last
        // entry would miss it. The forged and SHA-1 lists are empty: if either were believed, a
        // revoked certificate would come out as not revoked and the tests would notice. The routes
        // are filled before the server starts, because its handler reads them without a lock.
        env->routes = {
            {"/listed.crl", crl(makeCrl(env->ca, env->ca.key.get(), EVP_sha256(), {0x2000, kRevoked, 0x3000}))},
            {"/empty.crl", crl(makeCrl(env->ca, env->ca.key.get(), EVP_sha384(), {}))},
            {"/forged.crl", crl(makeCrl(env->ca, rogueKey.get(), EVP_sha256(), {}))},
            {"/sha1.crl", crl(makeCrl(env->ca, env->ca.key.get(), EVP_sha1(), {}))},
            {"/error", {500, "internal error"}},
            {"/trylater", {200, asText(ocspRefusal(OCSP_RESPONSE_STATUS_TRYLATER))}},
            {"/garbage", {200, "not DER at all"}},
        };
        env->http = std::make_unique<test::LocalHttpServer>([](const httplib::Request &req, httplib::Response &res) {
            const auto it = env->routes.find(req.path);
            // Any path without a route gives 404; the tests use /missing for that.
            if (it == env->routes.end()) {
                res.status = 404;
                return;
            }
            res.status = it->second.first;
            res.set_content(it->second.second, "application/octet-stream");
        });
    }
    static void TearDownTestSuite() {
        delete env;
        env = nullptr;
    }

    // An end-entity certificate of the revocation CA with the given endpoints.
    static core::Bytes leaf(std::uint64_t serial, const std::vector<std::string> &aia,
                            const std::vector<std::string> &crls) {
        CertSpec spec;
        spec.subject = {{"CN", V_ASN1_UTF8STRING, "Subject " + std::to_string(serial)}};
        // Big-endian, two bytes: 0x1002 becomes {0x10, 0x02}. Higher bits are dropped, so serials
        // have to fit in 16 bits.
        spec.serial = {static_cast<std::uint8_t>(serial >> 8), static_cast<std::uint8_t>(serial & 0xFF)};
        std::string access;
        for (const auto &a : aia) access += (access.empty() ? "" : ",") + a;
        // With no entries the extension is left out altogether, which is how the tests get a
        // certificate without endpoints.
        if (!access.empty()) spec.extensions.emplace_back("authorityInfoAccess", access);
        std::string points;
        // Two URLs a and b become "URI:a,URI:b", which OpenSSL turns into two distribution points
        // in that order.
        for (const auto &c : crls) points += (points.empty() ? "URI:" : ",URI:") + c;
        if (!points.empty()) spec.extensions.emplace_back("crlDistributionPoints", points);
        const auto key = test::generateKey(test::KeyKind::p256);
        // Only the DER is returned. The leaf's key is dropped here, since the checks never sign
        // anything with it.
        return env->pki->issue("leaf" + std::to_string(env->issued++), spec, key.get(), &env->ca).der;
    }
    static std::string crlUrl(const std::string &path) { return env->http->url(path); }
    static std::string ocsp(const std::string &url) { return "OCSP;URI:" + url; }
    // Asking the real endpoints through the program's own fetcher.
    static RevocationOptions overHttp(const core::Clock *clock = nullptr) {
        // The short timeout keeps the cases with silent endpoints quick: each of them has to be
        // waited out in full. The endpoints are local, so those that do answer need little of it.
        return {300ms, clock, 24h, net::defaultRevocationFetcher()};
    }

    // An OCSP answer of the revocation CA about the serial number, dated from now.
    static core::Bytes ocspAnswer(std::uint64_t serial, int certStatus, std::chrono::seconds thisUpdate,
                                  std::optional<std::chrono::seconds> nextUpdate) {
        using Time = std::unique_ptr<ASN1_TIME, crypto::OpensslDeleter<ASN1_TIME_free>>;
        std::unique_ptr<ASN1_INTEGER, crypto::OpensslDeleter<ASN1_INTEGER_free>> number(ASN1_INTEGER_new());
        ASN1_INTEGER_set_uint64(number.get(), serial);
        // An OCSP certificate id is made of hashes of the issuer's name and key plus the serial.
        // SHA-1 only identifies the issuer here; the answer itself is signed with SHA-256 below.
        std::unique_ptr<OCSP_CERTID, crypto::OpensslDeleter<OCSP_CERTID_free>> id(
            OCSP_cert_id_new(EVP_sha1(), X509_get_subject_name(env->ca.cert.get()),
                             X509_get0_pubkey_bitstr(env->ca.cert.get()), number.get()));
        std::unique_ptr<OCSP_BASICRESP, crypto::OpensslDeleter<OCSP_BASICRESP_free>> basic(OCSP_BASICRESP_new());
        // Offsets are seconds from the current time, negative for the past: -1h becomes -3600.
        const Time thisTime(X509_gmtime_adj(nullptr, static_cast<long>(thisUpdate.count())));
        // A null time leaves nextUpdate out of the answer, so the checker can judge it only by its
        // age.
        const Time nextTime(nextUpdate ? X509_gmtime_adj(nullptr, static_cast<long>(nextUpdate->count())) : nullptr);
        const Time revokedAt(X509_gmtime_adj(nullptr, -30 * 86400));
        const bool revoked = certStatus == V_OCSP_CERTSTATUS_REVOKED;
        // A revocation time and reason belong only to a revoked status; for the others the reason
        // is -1 and the time null. The call copies the id and the times, so the smart pointers
        // above still free their own. OCSP_basic_sign stamps producedAt with the current time, so
        // only thisUpdate and nextUpdate vary between the cases.
        if (!id || !basic ||
            !OCSP_basic_add1_status(basic.get(), id.get(), certStatus, revoked ? OCSP_REVOKED_STATUS_KEYCOMPROMISE : -1,
                                    revoked ? revokedAt.get() : nullptr, thisTime.get(), nextTime.get()) ||
            OCSP_basic_sign(basic.get(), env->ca.cert.get(), env->ca.key.get(), EVP_sha256(), nullptr, 0) != 1) {
            throw std::runtime_error("cannot make an OCSP answer");
        }
        // The basic response is encoded into the new object, not handed over, so both keep their
        // own owner.
        OcspResponsePtr response(OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()));
        return toDer(response.get());
    }
};

// Answers handed in by URL, as the verifier's fetcher would bring them; a URL without one is an
// endpoint that is down. Remembers what was asked, in order.
class HandedInAnswers {
public:
    explicit HandedInAnswers(std::map<std::string, std::optional<core::Bytes>> answers)
        : answers_(std::move(answers)) {}
    // The returned function holds a pointer to this object and writes to its log, so the object
    // must outlive every check that uses it. Timeout and size limit are ignored, since nothing is
    // really transferred.
    RevocationFetcher fetcher() {
        return [this](const std::string &url, const core::Bytes *ocspRequest, std::chrono::milliseconds,
                      std::size_t) -> std::optional<core::Bytes> {
            asked.push_back((ocspRequest ? "POST " : "GET ") + url);
            const auto it = answers_.find(url);
            // A URL missing from the map and one mapped to no answer look the same to the checker:
            // an endpoint that is down.
            return it == answers_.end() ? std::nullopt : it->second;
        };
    }
    std::vector<std::string> asked;

private:
    std::map<std::string, std::optional<core::Bytes>> answers_;
};

// The certificate is the same in every case, and the answers deliberately contradict each other:
// most OCSP answers say good while the current list names it as revoked. The resulting status
// therefore tells which answer was believed, and the log tells where the asking stopped.
TEST_F(RevocationCheckerTest, CountsOnlyCurrentAnswersAndAsksEveryEndpointInOrder) {
    constexpr int good = V_OCSP_CERTSTATUS_GOOD;
    constexpr int revoked = V_OCSP_CERTSTATUS_REVOKED;
    constexpr auto day = 24h;
    const auto fresh = ocspAnswer(kRevoked, good, -1h, day);
    const auto freshRevoked = ocspAnswer(kRevoked, revoked, -1h, day);
    // Valid from three days ago until yesterday, so it has expired by its own dates, whatever the
    // maximum age.
    const auto pastNextUpdate = ocspAnswer(kRevoked, good, -3 * day, -day);
    const auto yearsOld = ocspAnswer(kRevoked, good, -400 * day, std::nullopt);
    // Without a next update the 24-hour maximum age decides: 25 hours is too old, while the
    // 23-hour answer below still counts. The hour on either side keeps a slow run from tipping a
    // case over.
    const auto dayOld = ocspAnswer(kRevoked, good, -25h, std::nullopt);
    const auto nearlyDayOld = ocspAnswer(kRevoked, good, -23h, std::nullopt);
    // Together with the next answer this brackets the clock skew the checker forgives: 4 minutes
    // ahead is accepted, 10 minutes is not.
    const auto tenMinutesAhead = ocspAnswer(kRevoked, good, 10min, day);
    const auto fourMinutesAhead = ocspAnswer(kRevoked, good, 4min, day);
    const auto tryLater = ocspRefusal(OCSP_RESPONSE_STATUS_TRYLATER);
    const auto internalError = ocspRefusal(OCSP_RESPONSE_STATUS_INTERNALERROR);
    // Times are offsets in seconds from now. The extra entry 0x2000 keeps each list from being
    // empty, so an absent serial gives "Not in CRL." and not the separate message for a list
    // without entries.
    auto crl = [](std::uint64_t serial, long lastUpdate, std::optional<long> nextUpdate) {
        return makeCrl(env->ca, env->ca.key.get(), EVP_sha256(), {0x2000, serial}, lastUpdate, nextUpdate);
    };
    const auto listed = crl(kRevoked, -3600, 86400);
    const auto notListed = crl(0x3000, -3600, 86400);
    // Out of date, yet it still proves revocation for a serial it lists. Its twin below, just as
    // old, proves nothing because the serial is absent.
    const auto staleListed = crl(kRevoked, -3 * 86400, -86400);
    const auto staleNotListed = crl(0x3000, -3 * 86400, -86400);
    const auto oldWithoutNextUpdate = crl(0x3000, -2 * 86400, std::nullopt);

    // Spells out the message for ten dead responders: eight reasons, each ending in "; ", and then
    // the count of those passed over, 10 - 8 = 2.
    std::string eightDown;
    for (int i = 1; i <= 8; ++i)
        eightDown += "the OCSP responder at http://ocsp.test/" + std::to_string(i) + " gave no answer; ";
    eightDown += "2 more were not asked";
    using Answers = std::vector<std::optional<core::Bytes>>;  // none: the endpoint is down
    struct Case {
        const char *what;
        Answers ocsp;
        Answers crls;
        RevocationStatus expected;
        std::size_t asked;  // how many endpoints were asked, responders first
        std::chrono::hours maxAge = 24h;
    };
    // An asked count smaller than the number of endpoints shows that a decisive answer ended the
    // search. In "a current answer ends the check" the second responder would say revoked, but the
    // count of 1 proves it was not consulted. Where no answer is usable, the count covers all the
    // endpoints, as in 4 responders + 2 lists = 6, unless the limit of eight cuts it short.
    const std::vector<Case> cases = {
        {"OCSP answer past its next update", {pastNextUpdate}, {listed}, revokedCrl, 2},
        {"OCSP answer 400 days old without next update", {yearsOld}, {listed}, revokedCrl, 2},
        {"OCSP answer 25 hours old without next update", {dayOld}, {listed}, revokedCrl, 2},
        {"OCSP answer 23 hours old without next update", {nearlyDayOld}, {listed}, goodOcsp, 1},
        {"a longer maximum age takes the 25-hour answer", {dayOld}, {listed}, goodOcsp, 1, 48h},
        {"OCSP answer dated 10 minutes ahead", {tenMinutesAhead}, {listed}, revokedCrl, 2},
        {"OCSP answer dated 4 minutes ahead is within skew", {fourMinutesAhead}, {listed}, goodOcsp, 1},
        {"tryLater, then the second responder", {tryLater, freshRevoked}, {notListed}, revokedOcsp, 2},
        {"tryLater, then the CRL", {tryLater}, {notListed}, goodCrl, 2},
        {"internalError and a responder that is down, then the CRL",
         {internalError, std::nullopt},
         {listed},
         revokedCrl,
         3},
        {"a current answer ends the check", {fresh, freshRevoked}, {listed}, goodOcsp, 1},
        {"a stale CRL, then a current one", {}, {staleNotListed, notListed}, goodCrl, 2},
        {"a stale CRL that lists the certificate", {}, {staleListed, notListed}, revokedCrl, 1},
        {"both endpoints down",
         {std::nullopt},
         {std::nullopt},
         nothing("the OCSP responder at http://ocsp.test/1 gave no answer; the CRL at http://crl.test/1.crl could "
                 "not be downloaded"),
         2},
        {"only answers that are not current",
         {tryLater, pastNextUpdate, yearsOld, tenMinutesAhead},
         {staleNotListed, oldWithoutNextUpdate},
         nothing("the OCSP responder at http://ocsp.test/1 asked to try later; the OCSP responder at "
                 "http://ocsp.test/2 sent an answer that is out of date; the OCSP responder at http://ocsp.test/3 "
                 "sent an answer older than 24 hours that names no next update; the OCSP responder at "
                 "http://ocsp.test/4 sent an answer dated in the future; the CRL at http://crl.test/1.crl is out "
                 "of date; the CRL at http://crl.test/2.crl is older than 24 hours and names no next update"),
         6},
        {"ten responders down: eight are asked", Answers(10, std::nullopt), {}, nothing(eightDown), 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::optional<core::Bytes>> answers;
        std::vector<std::string> aia, points, order;
        // Endpoints are numbered from 1 to match the URLs in the expected messages. The order list
        // takes in every endpoint, responders before lists, and is cut down after the check.
        for (std::size_t i = 0; i < c.ocsp.size(); ++i) {
            const auto url = "http://ocsp.test/" + std::to_string(i + 1);
            answers[url] = c.ocsp[i];
            aia.push_back(ocsp(url));
            order.push_back("POST " + url);
        }
        for (std::size_t i = 0; i < c.crls.size(); ++i) {
            const auto url = "http://crl.test/" + std::to_string(i + 1) + ".crl";
            answers[url] = c.crls[i];
            points.push_back(url);
            order.push_back("GET " + url);
        }
        HandedInAnswers handedIn(answers);
        // The certificate has to be issued anew for each case, since the endpoint URLs are part of
        // it.
        const auto status = RevocationChecker::check(leaf(kRevoked, aia, points), env->ca.der,
                                                     {8s, nullptr, c.maxAge, handedIn.fetcher()});
        // A revoked certificate comes with the moment of its revocation.
        EXPECT_EQ(status.revokedAt.has_value(), status.revoked);
        EXPECT_EQ(undated(status), c.expected);
        order.resize(c.asked);
        EXPECT_EQ(handedIn.asked, order);
    }

    // Without a fetcher nothing is asked, and the status says why.
    EXPECT_EQ(undated(RevocationChecker::check(leaf(kRevoked, {ocsp("http://ocsp.test/1")}, {}), env->ca.der)),
              RevocationStatus::notChecked("The revocation endpoints were not asked, since this check runs offline."));
}

// Source and message show who was believed even where responder and list agree: a revoked
// certificate gives "OCSP" if the responder's answer counted and "CRL" if the check had to move
// on.
TEST_F(RevocationCheckerTest, AsksTheResponderThenTheDistributionPoints) {
    // A list without entries has a message of its own, distinct from a list that merely lacks the
    // serial.
    const RevocationStatus emptyCrl{true, false, "CRL", "CRL has no revoked entries."};

    struct Case {
        const char *what;
        std::uint64_t serial;
        std::string ocspUrl;
        std::vector<std::string> crls;
        RevocationStatus expected;
        std::chrono::hours clockOffset{0};
    };
    // URLs are asked for at run time because the silent endpoint's port, for one, is chosen by the
    // system when it starts.
    const auto listed = crlUrl("/listed.crl");
    const auto silentCrl = env->silent.url("/a.crl");
    // The delegated, revoked case has no list to fall back on, so its verdict can come only from
    // the responder. The two cases with a clock offset use a genuine answer dated now: at -24h the
    // checker sees it a day in the future, at 25h it is an hour past the maximum age.
    const std::vector<Case> cases = {
        {"CA signs, good", kGood, env->caSigned->url(), {listed}, goodOcsp},
        {"CA signs, revoked", kRevoked, env->caSigned->url(), {listed}, revokedOcsp},
        {"delegated responder, good", kGood, env->delegated->url(), {listed}, goodOcsp},
        {"delegated responder, revoked", kRevoked, env->delegated->url(), {}, revokedOcsp},
        {"responder without OCSP signing is not believed",
         kRevoked,
         env->withoutOcspSigning->url(),
         {listed},
         revokedCrl},
        {"responder of another CA is not believed", kGood, env->foreign->url(), {listed}, goodCrl},
        {"status unknown counts as no answer",
         kUnknownToResponder,
         env->caSigned->url(),
         {crlUrl("/empty.crl")},
         emptyCrl},
        {"an answer from the future is not current",
         kGood,
         env->caSigned->url(),
         {},
         nothing("the OCSP responder at " + env->caSigned->url() + " sent an answer dated in the future"),
         -24h},
        // The responder names no next update, and the listing CRL is a day past its own.
        {"an answer more than a day old is passed over", kRevoked, env->caSigned->url(), {listed}, revokedCrl, 25h},
        {"HTTP 500 moves on to the CRLs", kRevoked, crlUrl("/error"), {listed}, revokedCrl},
        {"unreadable answer moves on to the CRLs", kGood, crlUrl("/garbage"), {listed}, goodCrl},
        {"tryLater moves on to the CRLs", kRevoked, crlUrl("/trylater"), {listed}, revokedCrl},
        {"responder that never answers", kRevoked, env->silent.url("/ocsp"), {listed}, revokedCrl},
        {"every endpoint silent",
         kGood,
         env->silent.url("/ocsp"),
         {silentCrl},
         nothing("the OCSP responder at " + env->silent.url("/ocsp") + " gave no answer; the CRL at " + silentCrl +
                 " could not be downloaded")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto cert = leaf(c.serial, {ocsp(c.ocspUrl)}, c.crls);
        // Only the checker's idea of the time moves; the responders keep using the system clock.
        // The options hold a pointer to this clock, so it has to live until the check returns.
        test::ManualClock clock(core::nowUtc() + c.clockOffset);
        const auto status = RevocationChecker::check(cert, env->ca.der, overHttp(&clock));
        EXPECT_EQ(undated(status), c.expected);
    }
}

TEST_F(RevocationCheckerTest, PassesOverUnusableCrlsInOrder) {
    // The server's log already holds requests from earlier tests, so only those after this point
    // belong to this check.
    const auto before = env->http->requests().size();
    // Four unusable lists come first: wrong key, SHA-1, HTTP 500 and 404. The fifth decides. The
    // sixth is a valid empty list, which must not be asked once the serial has been found, and the
    // log below ends before it.
    const auto cert = leaf(kRevoked, {},
                           {crlUrl("/forged.crl"), crlUrl("/sha1.crl"), crlUrl("/error"), crlUrl("/missing"),
                            crlUrl("/listed.crl"), crlUrl("/empty.crl")});
    EXPECT_EQ(undated(RevocationChecker::check(cert, env->ca.der, overHttp())), revokedCrl);
    const auto requests = env->http->requests();
    std::vector<std::string> asked;
    for (auto i = before; i < requests.size(); ++i) asked.push_back(requests[i].method + " " + requests[i].path);
    EXPECT_EQ(asked, (std::vector<std::string>{"GET /forged.crl", "GET /sha1.crl", "GET /error", "GET /missing",
                                               "GET /listed.crl"}));

    // A CRL signed by another key, or with SHA-1, is no answer at all.
    const auto onlyBad = leaf(kGood, {}, {crlUrl("/forged.crl"), crlUrl("/sha1.crl")});
    // Compared without undated(), so this also shows that a check without a verdict carries no
    // moment of revocation.
    EXPECT_EQ(
        RevocationChecker::check(onlyBad, env->ca.der, overHttp()),
        nothing("the CRL at " + crlUrl("/forged.crl") + " is not signed by the certificate's issuer; the CRL at " +
                crlUrl("/sha1.crl") + " is signed with an algorithm we do not accept"));
}

TEST_F(RevocationCheckerTest, UsesOnlyHttpEndpoints) {
    // The caIssuers entry is an HTTP URL under another access method, so it must not be taken for
    // a responder. The capital HTTPS shows that the scheme is matched without regard to case and
    // that the URL comes back as it was written.
    const auto mixed = leaf(kGood,
                            {"caIssuers;URI:http://127.0.0.1:1/ca.crt", ocsp("ldap://ldap.example/cn=ocsp"),
                             ocsp("http://127.0.0.1:2/first"), ocsp("HTTPS://127.0.0.1:3/second")},
                            {"ldap://ldap.example/cn=crl", "http://127.0.0.1:4/a.crl"});
    EXPECT_EQ(RevocationChecker::_extractOcspUrls(mixed),
              (std::vector<std::string>{"http://127.0.0.1:2/first", "HTTPS://127.0.0.1:3/second"}));
    EXPECT_EQ(RevocationChecker::_extractCdpUrls(mixed), std::vector<std::string>{"http://127.0.0.1:4/a.crl"});

    struct Case {
        const char *what;
        std::vector<std::string> aia;
        std::vector<std::string> crls;
        std::string message;
    };
    // Endpoints with other schemes are dropped before anything is asked, so they do not show up
    // among the reasons. A certificate with nothing but LDAP endpoints gets the same message as
    // one with none.
    const std::vector<Case> cases = {
        {"LDAP-only responder, unreachable CRL",
         {ocsp("ldap://ldap.example/cn=ocsp")},
         {"http://127.0.0.1:1/none.crl"},
         "No revocation endpoint answered: the CRL at http://127.0.0.1:1/none.crl could not be downloaded."},
        {"LDAP-only responder and CRL",
         {ocsp("ldap://ldap.example/cn=ocsp")},
         {"ldap://ldap.example/cn=crl"},
         "No CRL/OCSP endpoints in certificate."},
        {"no endpoints at all", {}, {}, "No CRL/OCSP endpoints in certificate."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(undated(RevocationChecker::check(leaf(kGood, c.aia, c.crls), env->ca.der, overHttp())),
                  RevocationStatus::notChecked(c.message));
    }
}

// "not DER at all" is 14 bytes: the program's fetcher takes an answer of up to its limit and stops
// at one byte more, and POSTs the OCSP request with its content type.
TEST_F(RevocationCheckerTest, TheProgramsFetcherStopsAtItsLimit) {
    const auto url = crlUrl("/garbage");
    // An empty DER SEQUENCE. Its second byte is zero, which makes a body cut off at the first NUL
    // visible in the last check.
    const core::Bytes request{0x30, 0x00};
    const auto fetch = net::defaultRevocationFetcher();
    const std::string body = "not DER at all";
    EXPECT_EQ(fetch(url, nullptr, 2s, 14), core::Bytes(body.begin(), body.end()));
    // One byte too many loses the whole answer: the result is nothing, not the first 13 bytes.
    EXPECT_EQ(fetch(url, nullptr, 2s, 13), std::nullopt);
    // The limit is generous here, so it is the 404 status that makes the result empty.
    EXPECT_EQ(fetch(crlUrl("/missing"), nullptr, 2s, 1000), std::nullopt);
    const auto before = env->http->requests().size();
    EXPECT_TRUE(fetch(url, &request, 2s, 14).has_value());
    const auto requests = env->http->requests();
    // An assertion that stops the test, because the lines after it read the last request.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().method, "POST");
    EXPECT_EQ(requests.back().header("Content-Type"), "application/ocsp-request");
    // The length is given explicitly; without it the string would end at the zero byte and hold
    // only "\x30".
    EXPECT_EQ(requests.back().body, std::string("\x30\x00", 2));
}

// Compares whole encodings, so the certificate id, its hash algorithm and the absence of optional
// fields all have to agree with what the openssl tool writes.
TEST_F(RevocationCheckerTest, RequestIsTheOneOpensslWrites) {
    const auto cert = leaf(kGood, {}, {});
    const auto certFile = env->dir.path() / "request-subject.der";
    test::writeFile(certFile, std::string(cert.begin(), cert.end()));
    const auto out = env->dir.path() / "request.der";
    // A nonce is random and would make the two requests differ on every run. Without a responder
    // URL the tool only writes the request to the file and contacts nobody.
    const auto r = test::runProcess({"openssl", "ocsp", "-issuer", env->ca.pemFile.string(), "-cert", certFile.string(),
                                     "-no_nonce", "-reqout", out.string()});
    // openssl reads -cert as PEM; convert first when it refuses DER.
    if (r.exitCode != 0) {
        const auto pem = env->dir.path() / "request-subject.pem";
        ASSERT_EQ(
            test::runProcess({"openssl", "x509", "-inform", "DER", "-in", certFile.string(), "-out", pem.string()})
                .exitCode,
            0);
        ASSERT_EQ(test::runProcess({"openssl", "ocsp", "-issuer", env->ca.pemFile.string(), "-cert", pem.string(),
                                    "-no_nonce", "-reqout", out.string()})
                      .exitCode,
                  0);
    }
    const auto ours = RevocationChecker::_buildOcspRequest(cert, env->ca.der);
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(test::readFile(out), std::string(ours->begin(), ours->end()));
    // An empty SEQUENCE is well-formed DER but no certificate, so the builder returns nothing
    // instead of a request.
    EXPECT_FALSE(RevocationChecker::_buildOcspRequest(core::Bytes{0x30, 0x00}, env->ca.der).has_value());
}

// Needs none of the suite's servers: stored answers go straight to the two reading functions.
// These return only the bare reason, such as "asked to try later"; the full check puts the
// endpoint's name in front of it.
TEST(RevocationSeedsTest, SeedAnswersReachTheirVerdicts) {
    const core::ByteView certificate(fuzz::kRevocationCertificate);
    const core::ByteView issuer(fuzz::kRevocationIssuer);
    // A minute after the seeds were made, so they are neither dated ahead nor old. Using their own
    // time and not the system clock keeps the test from expiring.
    const core::DateTime now{std::chrono::seconds{fuzz::kRevocationSeedsMadeAt + 60}};
    auto seed = [](const std::string &name) {
        const auto text = test::readFile(std::filesystem::path(TAVREL_REVOCATION_SEEDS) / name);
        return core::Bytes(text.begin(), text.end());
    };
    EXPECT_EQ(undated(RevocationChecker::_readOcspResponse(seed("ocsp-ca.der"), certificate, issuer, now)),
              revokedOcsp);
    EXPECT_EQ(undated(RevocationChecker::_readOcspResponse(seed("ocsp-delegated.der"), certificate, issuer, now)),
              revokedOcsp);
    EXPECT_EQ(undated(RevocationChecker::_readOcspResponse(seed("ocsp-trylater.der"), certificate, issuer, now)),
              (RevocationStatus{false, false, "OCSP", "asked to try later"}));
    // The responder names no next update: a day later its answer is no longer current.
    EXPECT_EQ(undated(RevocationChecker::_readOcspResponse(seed("ocsp-ca.der"), certificate, issuer, now + 25h)),
              (RevocationStatus{false, false, "OCSP", "sent an answer older than 24 hours that names no next update"}));
    // The same answer at the same moment as above, but about 25 hours of age now falls within the
    // 26 allowed.
    EXPECT_EQ(undated(RevocationChecker::_readOcspResponse(seed("ocsp-ca.der"), certificate, issuer, now + 25h, 26h)),
              revokedOcsp);
    // One that names its next update is current until then, whatever the maximum age.
    EXPECT_EQ(undated(RevocationChecker::_readOcspResponse(seed("ocsp-next-update.der"), certificate, issuer, now, 0h)),
              revokedOcsp);
    // Here the answer's own next update has passed, so the reason is that it is out of date, not
    // that it is too old.
    EXPECT_EQ(
        undated(RevocationChecker::_readOcspResponse(seed("ocsp-next-update.der"), certificate, issuer, now + 25h)),
        (RevocationStatus{false, false, "OCSP", "sent an answer that is out of date"}));
    EXPECT_EQ(undated(RevocationChecker::_readCrl(seed("crl-listed.der"), certificate, issuer, now)), revokedCrl);
    EXPECT_EQ(undated(RevocationChecker::_readCrl(seed("crl-empty.der"), certificate, issuer, now)),
              (RevocationStatus{true, false, "CRL", "CRL has no revoked entries."}));
    // Long after their next update, the lists still prove a listed certificate revoked, but say
    // nothing about one they do not list.
    const core::DateTime muchLater = now + std::chrono::hours(24 * 365 * 200);  // the seeds last a century
    EXPECT_EQ(undated(RevocationChecker::_readCrl(seed("crl-listed.der"), certificate, issuer, muchLater)), revokedCrl);
    EXPECT_EQ(undated(RevocationChecker::_readCrl(seed("crl-empty.der"), certificate, issuer, muchLater)),
              (RevocationStatus{false, false, "CRL", "is out of date"}));

    // One changed digit of the first time in the signed part (producedAt, thisUpdate) leaves each
    // answer readable but no longer signed by the issuer or its responder.
    for (const auto *name : {"ocsp-ca.der", "ocsp-delegated.der", "crl-listed.der"}) {
        SCOPED_TRACE(name);
        auto bytes = seed(name);
        const bool crl = std::string(name).starts_with("crl");
        // Tag and length of the time to look for: CRLs made here use UTCTime (0x17) with 13
        // characters, OCSP uses GeneralizedTime (0x18) with 15.
        const core::Bytes tag = crl ? core::Bytes{0x17, 0x0d} : core::Bytes{0x18, 0x0f};
        const auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
        ASSERT_NE(at, bytes.end());
        // The 2 skips tag and length. In YYMMDDHHMMSSZ the last digit of the seconds is at index
        // 11, in YYYYMMDDHHMMSSZ at index 13.
        auto &lastSecondDigit = *(at + 2 + (crl ? 11 : 13));
        // The result is a digit whatever stood there: 0 becomes 1, and 7 becomes 0. The time stays
        // well-formed and moves by at most nine seconds, so neither parsing nor the date checks
        // can be what refuses the answer.
        lastSecondDigit = lastSecondDigit == '0' ? '1' : '0';
        const auto read = crl ? RevocationChecker::_readCrl(bytes, certificate, issuer, now)
                              : RevocationChecker::_readOcspResponse(bytes, certificate, issuer, now);
        const RevocationStatus refused =
            crl ? RevocationStatus{false, false, "CRL", "is not signed by the certificate's issuer"}
                : RevocationStatus{false, false, "OCSP", "sent an answer whose signature does not verify"};
        // Compared whole, so even for the answers that say revoked no moment of revocation may
        // leak out of an unverified signature.
        EXPECT_EQ(read, refused);
    }
}

}  // namespace
}  // namespace tavrel::x509
