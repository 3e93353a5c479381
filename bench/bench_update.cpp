// The update path's heavy steps on their own, for bench/update-benchmark to time against curl +
// openssl dgst and against unzip:
//   bench_update download URL SHA256 STAGING   streams the package to STAGING with its digest
//   bench_update extract ZIP STAGING           unpacks ZIP into STAGING/unpacked
// The pinned bundle is found as in the program ($TAVREL_ASSETS_DIR/tls/cacert.pem).
#include <cstdio>
#include <cstring>
#include <string>

#include "update/update_service.hpp"

int main(int argc, char **argv) {
    using namespace tavrel;
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_update download URL SHA256 STAGING | extract ZIP STAGING\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "download" && argc == 5) {
        const std::filesystem::path staging = argv[4];
        // The executable's folder must be writable for a download to start: the staging folder's parent is.
        const update::UpdateService service("127.0.0.1", "0.0.0", {staging, staging.parent_path() / "tavrel"});
        update::UpdateInfo info;
        info.available = true;
        info.latest = "9.9.9";
        info.downloadUrl = argv[2];
        info.sha256 = argv[3];
        std::uint64_t last = 0;
        auto file = service.download(info, [&](std::uint64_t received, std::uint64_t) { last = received; });
        if (file.isFailure()) {
            std::fprintf(stderr, "%s\n", file.exception().message().c_str());
            return 1;
        }
        std::printf("%llu bytes\n", static_cast<unsigned long long>(last));
        return 0;
    }
    if (mode == "extract") {
        const std::filesystem::path staging = argv[3];
        const update::UpdateService service("127.0.0.1", "0.0.0", {staging, staging.parent_path() / "tavrel"});
        auto folder = service.extract(argv[2]);
        if (folder.isFailure()) {
            std::fprintf(stderr, "%s\n", folder.exception().message().c_str());
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
