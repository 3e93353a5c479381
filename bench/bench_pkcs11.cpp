// What our token layer costs on top of the raw Cryptoki calls, on the SoftHSM2 demo token.
//
//   bench_pkcs11       Google Benchmark, in pairs:
//     Tokens+Certificates/Provider  getAvailableTokens + getCertificates (parsing included)
//     Tokens+Certificates/Raw       the same Cryptoki calls made directly: slot list, token info,
//                                   certificate search, CKA_VALUE/CKA_ID/CKA_LABEL reads
//     Sign/Provider                 login, private-key lookup, C_Sign (RSA-2048), logout
//     Sign/Raw                      C_Login, key search by CKA_ID, C_SignInit/C_Sign, C_Logout
//     Sign/pkcs11-tool              `pkcs11-tool --sign` doing the same work as a process of its own
//
// The demo token is made in a temporary folder by scripts/demo-token; SoftHSM2 must be installed.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>

#include "crypto/encoding.hpp"
#include "pkcs11/pkcs11_diagnostics.hpp"
#include "pkcs11/pkcs11_token_provider.hpp"

namespace {

namespace fs = std::filesystem;
using tavrel::core::Bytes;

// Filled once by demo() and read-only afterwards. Both slot and tokenId are kept because the raw
// calls and pkcs11-tool address the token by slot number, while getCertificates takes the id.
struct Demo {
    fs::path dir;
    std::string module;
    std::string tokenId;
    CK_SLOT_ID slot = 0;
};

// Runs a command through the shell and returns its standard output; standard error is not
// captured. A command that fails throws, so its partial output is never returned.
std::string run(const std::string &command) {
    std::string out;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("popen");
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    // pclose waits for the command and returns its wait status, so zero means a normal exit with
    // code 0.
    if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed");
    return out;
}

const Demo &demo() {
    // The static's initialiser runs the script on the first call, and later calls return the same
    // object. The benchmarks first reach demo() before their timing loops, so this setup is not in
    // the figures.
    static const Demo d = [] {
        Demo demo;
        demo.dir = fs::temp_directory_path() / ("tavrel-bench-pkcs11-" + std::to_string(::getpid()));
        std::istringstream lines(
            run(std::string(TAVREL_SOURCE_DIR) + "/scripts/demo-token --support-dir '" + demo.dir.string() + "'"));
        for (std::string line; std::getline(lines, line);) {
            // Both prefixes are 14 characters long, so substr(14) is the value after the equals
            // sign. The variable must be set before the module is loaded below, because SoftHSM2
            // finds its token folder through it; the pkcs11-tool processes inherit it too.
            if (line.rfind("SOFTHSM2_CONF=", 0) == 0) ::setenv("SOFTHSM2_CONF", line.substr(14).c_str(), 1);
            if (line.rfind("PKCS11_MODULE=", 0) == 0) demo.module = line.substr(14);
        }
        tavrel::pkcs11::Pkcs11TokenProvider provider(demo.module);
        const auto tokens = provider.getAvailableTokens();
        for (const auto &t : tokens.value()) {
            // The slot is looked up by label because SoftHSM2 picks the slot number of an
            // initialised token itself. The comma operator puts both assignments under the if.
            if (t.label == "Tavrel Demo") demo.tokenId = t.id, demo.slot = static_cast<CK_SLOT_ID>(t.slotIndex);
        }
        return demo;
    }();
    return d;
}

// The module's functions, straight from its function list.
CK_FUNCTION_LIST_PTR rawModule() {
    static CK_FUNCTION_LIST_PTR list = [] {
        // The call to demo() has also set SOFTHSM2_CONF by the time the module loads.
        // RTLD_NODELETE keeps the library mapped even if another handle to it is closed, so the
        // function pointers in the static list stay valid.
        void *handle = ::dlopen(demo().module.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        auto get = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"));
        CK_FUNCTION_LIST_PTR l = nullptr;
        get(&l);
        const CK_RV rv = l->C_Initialize(nullptr);
        // Cryptoki is initialised once per process, and the provider in demo() uses the same
        // module, so finding it already initialised is as good as success.
        if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) throw std::runtime_error("C_Initialize");
        return l;
    }();
    return list;
}

void BM_TokensAndCertificates_Provider(benchmark::State &state) {
    // Constructed before the loop, so only the two calls inside it are timed.
    tavrel::pkcs11::Pkcs11TokenProvider provider(demo().module);
    for (auto _ : state) {
        auto tokens = provider.getAvailableTokens();
        auto certs = provider.getCertificates(demo().tokenId);
        // The demo token is expected to hold two certificates. The raw benchmark makes the same
        // check, so both rows stand for the same work.
        if (certs.isFailure() || certs.value().size() != 2) state.SkipWithError("certificates");
        benchmark::DoNotOptimize(tokens);
    }
}

void BM_TokensAndCertificates_Raw(benchmark::State &state) {
    CK_FUNCTION_LIST_PTR f = rawModule();
    CK_SESSION_HANDLE session = 0;
    // One session serves all iterations and its opening is not timed. Cryptoki requires
    // CKF_SERIAL_SESSION on every C_OpenSession.
    f->C_OpenSession(demo().slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    for (auto _ : state) {
        CK_ULONG count = 0;
        // With a null buffer the call only reports how many slots have a token present; the second
        // call fills the vector and sets count to the number written.
        f->C_GetSlotList(CK_TRUE, nullptr, &count);
        std::vector<CK_SLOT_ID> slots(count);
        f->C_GetSlotList(CK_TRUE, slots.data(), &count);
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_TOKEN_INFO info{};
            f->C_GetTokenInfo(slots[i], &info);
        }
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        // A template with the class alone matches every certificate object the session can see.
        CK_ATTRIBUTE templ{CKA_CLASS, &cls, sizeof cls};
        f->C_FindObjectsInit(session, &templ, 1);
        CK_OBJECT_HANDLE handles[32];
        CK_ULONG found = 0;
        f->C_FindObjects(session, handles, 32, &found);
        // The search has to be closed before the next iteration, since a session allows one active
        // search and another C_FindObjectsInit would be refused.
        f->C_FindObjectsFinal(session);
        for (CK_ULONG i = 0; i < found; ++i) {
            // Buffers of a fixed size let each attribute be read with one call, without asking for
            // its length first. The sizes are upper limits: a longer value would not be delivered.
            Bytes value(8192), id(256), label(256);
            CK_ATTRIBUTE a{CKA_VALUE, value.data(), 8192};
            f->C_GetAttributeValue(session, handles[i], &a, 1);
            CK_ATTRIBUTE b{CKA_ID, id.data(), 256};
            f->C_GetAttributeValue(session, handles[i], &b, 1);
            CK_ATTRIBUTE c{CKA_LABEL, label.data(), 256};
            f->C_GetAttributeValue(session, handles[i], &c, 1);
        }
        if (found != 2) state.SkipWithError("certificates");
    }
    f->C_CloseSession(session);
}

// CKM_RSA_PKCS pads its input but does not hash it or name the hash, so the prefix has to be part
// of the data. The 19 prefix bytes and 32 filler bytes make 51, well under the 245 that an
// RSA-2048 key accepts with this padding (256 - 11).
const Bytes &digestInfo() {
    static const Bytes d = [] {
        Bytes b = *tavrel::crypto::fromHex("3031300d060960864801650304020105000420");
        b.resize(b.size() + 32, 0x5A);
        return b;
    }();
    return d;
}

void BM_Sign_Provider(benchmark::State &state) {
    tavrel::pkcs11::Pkcs11TokenProvider provider(demo().module);
    // The same key id is used in the raw search and in pkcs11-tool's --id, so all three rows sign
    // with one key.
    const Bytes keyId{0x01};
    const tavrel::core::SecureString pin("1234");
    auto sessions = provider.tokenSessions();
    if (sessions.isFailure()) state.SkipWithError("load");
    for (auto _ : state) {
        // One signing operation as the product runs it: log in, find the key, sign, log out.
        auto signature = sessions.value()->withLoggedInSession(
            demo().slot, pin, [&](tavrel::pkcs11::SignerSession &token) -> tavrel::core::Result<Bytes> {
                auto key = token.findPrivateKeyForCert(keyId);
                // value() may be read only after this check; the lookup's error becomes the result
                // of the whole operation.
                if (key.isFailure()) return key.exception();
                return token.sign(key.value().handle, digestInfo(), CKM_RSA_PKCS);
            });
        if (signature.isFailure()) state.SkipWithError("sign");
    }
}

void BM_Sign_Raw(benchmark::State &state) {
    CK_FUNCTION_LIST_PTR f = rawModule();
    CK_SESSION_HANDLE session = 0;
    f->C_OpenSession(demo().slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    // C_Login takes the length separately, so the PIN needs no terminating zero.
    CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
    for (auto _ : state) {
        // Login and logout stay inside the loop because they are part of the operation being
        // compared.
        f->C_Login(session, CKU_USER, pin, 4);
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_BYTE id = 0x01;
        CK_ATTRIBUTE templ[2] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, &id, 1}};
        f->C_FindObjectsInit(session, templ, 2);
        CK_OBJECT_HANDLE key = 0;
        CK_ULONG found = 0;
        // At most one handle is requested, so the first key matching both class and id is used.
        f->C_FindObjects(session, &key, 1, &found);
        f->C_FindObjectsFinal(session);
        CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
        f->C_SignInit(session, &mechanism, key);
        Bytes data = digestInfo();
        CK_ULONG length = 0;
        // The null buffer makes this call return only the signature length, 256 bytes for
        // RSA-2048, and leaves the signing operation active. The second call produces the
        // signature and ends the operation.
        f->C_Sign(session, data.data(), static_cast<CK_ULONG>(data.size()), nullptr, &length);
        Bytes signature(length);
        if (f->C_Sign(session, data.data(), static_cast<CK_ULONG>(data.size()), signature.data(), &length) != CKR_OK) {
            state.SkipWithError("sign");
        }
        // Without the logout, the next iteration's C_Login would report that the user is already
        // logged in.
        f->C_Logout(session);
    }
    f->C_CloseSession(session);
}

void BM_Sign_Pkcs11Tool(benchmark::State &state) {
    // The input file is written once, before timing, and holds the same bytes the other two
    // signing benchmarks use.
    const fs::path input = demo().dir / "digest-info.bin";
    {
        FILE *out = std::fopen(input.c_str(), "wb");
        std::fwrite(digestInfo().data(), 1, digestInfo().size(), out);
        std::fclose(out);
    }
    const std::string command = "pkcs11-tool --module '" + demo().module + "' --slot " + std::to_string(demo().slot) +
                                " --login --pin 1234 --sign --mechanism RSA-PKCS --id 01 --input-file '" +
                                input.string() + "' --output-file /dev/null 2>/dev/null";
    // Each iteration pays for a shell, a new process and loading the module. A non-zero exit makes
    // run() throw.
    for (auto _ : state) run(command);
}

BENCHMARK(BM_TokensAndCertificates_Provider)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TokensAndCertificates_Raw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sign_Provider)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sign_Raw)->Unit(benchmark::kMicrosecond);
// The iteration count is fixed at 20 because each one starts a process; the library would
// otherwise choose the count itself.
BENCHMARK(BM_Sign_Pkcs11Tool)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char **argv) {
    // The diagnostics are part of the cost a user pays, so they stay on; only their text is dropped.
    tavrel::pkcs11::setDiagnosticSink([](std::string_view line) { benchmark::DoNotOptimize(line.size()); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Comes after the last benchmark, when no provider object is left in use.
    tavrel::pkcs11::Pkcs11TokenProvider::disposeSharedLibraries();
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing, so leftovers do
    // not change the exit code.
    fs::remove_all(demo().dir, ec);
    return 0;
}
