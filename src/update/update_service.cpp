// The implementation of what update_service.hpp declares.
#include "update/update_service.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <memory>
#include <vector>

#include "core/format_error.hpp"
#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "net/secure_http.hpp"
#include "platform/atomic_file.hpp"
#include "platform/executable_path.hpp"
#include "platform/support_folder.hpp"
#include "platform/update_script.hpp"
#include "trust/trust_store_service.hpp"

namespace tavrel::update {
namespace {

constexpr std::chrono::seconds kManifestTimeout{15};
// Bytes asked for per zip_fread call; extractZip allocates one buffer of this size and reuses it
// for each file.
constexpr std::size_t kChunk = 64 * 1024;

// Lets download() compare digests as text whatever case the manifest uses. The unsigned char
// parameter matters: std::tolower is undefined for negative values other than EOF.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Query values here are versions and fixed words; anything else is percent-encoded.
std::string queryValue(const std::string &v) {
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that the byte 0xE9 shifts to 14 and masks to 9 and comes out as %E9; a negative
    // char would index hex out of range.
    for (const unsigned char c : v) {
        if (std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// zip_discard closes an archive without writing changes, which suits one opened read-only, and it
// has no failure to report, so it fits a destructor.
struct ZipCloser {
    void operator()(zip_t *z) const noexcept { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t *f) const noexcept { zip_fclose(f); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

// The entry's relative path when it stays inside the target folder; throws otherwise.
std::filesystem::path safeEntryPath(const std::string &name) {
    // Throws whenever it is called, so the checks below need no return and may rely on the earlier
    // ones: front() is reached only with a name that is not empty.
    const auto refuse = [&name](const char *why) {
        throw core::FormatError("The update package holds an entry \"" + name + "\" that " + why +
                                "; nothing was unpacked.");
    };
    if (name.empty()) refuse("has no name");
    if (name.find('\0') != std::string::npos) refuse("has a NUL character in its name");
    if (name.front() == '/' || name.front() == '\\') refuse("is an absolute path");
    if (name.find(':') != std::string::npos) refuse("names a drive");
    std::filesystem::path relative;
    std::size_t start = 0;
    // Splits at both kinds of slash and drops empty and "." parts, so "a//./b\c" becomes a/b/c on
    // every platform. A trailing slash gives one last empty part at start == size; end + 1 then
    // passes the size and ends the loop.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string part = name.substr(start, end - start);
        // Refused wherever it stands, even in "a/../b", which would stay inside; the result
        // therefore needs no normalising before it is joined to the target.
        if (part == "..") refuse("leaves the unpacked folder");
        if (!part.empty() && part != ".") relative /= part;
        start = end + 1;
    }
    // Names made only of dropped parts, such as "./", arrive here with nothing left.
    if (relative.empty()) refuse("has no name");
    return relative;
}

bool isSymlinkEntry(zip_t *zip, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) != 0) return false;
    if (system != ZIP_OPSYS_UNIX) return false;
    constexpr zip_uint32_t kTypeMask = 0170000;
    constexpr zip_uint32_t kSymlink = 0120000;
    // For a Unix entry the mode sits in the upper 16 bits of the attributes. A link with mode
    // 0120777 masks to 0120000 and matches; a regular file with 0100644 masks to 0100000 and does
    // not.
    return ((attributes >> 16) & kTypeMask) == kSymlink;
}

// Whether the archive says the entry is a program: a Unix mode with the owner's execute bit.
bool isExecutableEntry(zip_t *zip, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) != 0) return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0100) != 0;
}

// What the first pass of extractZip learned about an entry, kept for the second, which writes. The
// path has passed safeEntryPath, index finds the data again in the same open archive, and
// executable is never true for a directory.
struct Entry {
    zip_uint64_t index;
    std::filesystem::path relative;
    bool directory;
    bool executable;
};

}  // namespace

// Works in two passes over one open archive: the first checks and collects the entries, the second
// writes them in archive order. A read or write error in the second pass throws with earlier files
// already on disk; extract() removes the folder in that case.
void extractZip(const std::filesystem::path &archive, const std::filesystem::path &target) {
    int error = 0;
    ZipPtr zip(zip_open(archive.string().c_str(), ZIP_RDONLY, &error));
    if (!zip) throw core::FormatError("The update package is not a ZIP archive.");
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    std::vector<Entry> entries;
    // The count is signed; the clamp keeps a negative one from becoming a huge size after the
    // cast.
    entries.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
    // Every name is checked before anything is written, so a bad archive leaves no half tree.
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // The raw flag returns the stored bytes without conversion, and the path written later is
        // built from these same checked bytes.
        const char *raw = zip_get_name(zip.get(), index, ZIP_FL_ENC_RAW);
        if (raw == nullptr) throw core::FormatError("The update package has an unreadable entry.");
        const std::string name(raw);
        auto relative = safeEntryPath(name);
        if (isSymlinkEntry(zip.get(), index)) {
            throw core::FormatError("The update package holds a symbolic link \"" + name +
                                    "\", which could point outside the unpacked folder; nothing was unpacked.");
        }
        // back() is valid because safeEntryPath has refused an empty name. ZIP marks a folder by a
        // trailing slash, as in "docs/"; the relative path has lost that slash, so it must be read
        // from the name.
        const bool directory = name.back() == '/' || name.back() == '\\';
        entries.push_back({index, std::move(relative), directory, !directory && isExecutableEntry(zip.get(), index)});
    }

    std::vector<char> buffer(kChunk);
    for (const auto &entry : entries) {
        const auto path = target / entry.relative;
        std::error_code ec;
        if (entry.directory) {
            std::filesystem::create_directories(path, ec);
            if (ec) throw core::FormatError("Cannot create the folder " + path.string() + ": " + ec.message() + ".");
            continue;
        }
        // An archive need not list its folders, or may list them after their files, so each file
        // makes its own parents. A folder that already exists is no error.
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) throw core::FormatError("Cannot create the folder " + path.parent_path().string() + ".");
        ZipFilePtr file(zip_fopen_index(zip.get(), entry.index, 0));
        if (!file) throw core::FormatError("Cannot read " + entry.relative.string() + " from the update package.");
        // Truncates, so if two entries lead to the same path, the later one replaces the earlier.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) throw core::FormatError("Cannot write " + path.string() + ".");
        for (;;) {
            const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
            // libzip checks an entry's CRC when it reaches the end of the data, so corrupted
            // content shows up as a negative count here and not only as a short file.
            if (n < 0) {
                throw core::FormatError("The entry " + entry.relative.string() + " of the update package is damaged.");
            }
            if (n == 0) break;
            out.write(buffer.data(), static_cast<std::streamsize>(n));
        }
        // Pushes buffered bytes out before the stream is tested; otherwise a full disk could go
        // unnoticed until the close.
        out.flush();
        if (!out) throw core::FormatError("Cannot write " + path.string() + ".");
        out.close();
        // Only two modes, whatever else the archive says: a program 0755, anything else 0644.
        namespace fs = std::filesystem;
        const auto readable =
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
        const auto program = readable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        // Replacing sets the mode outright instead of adding to it, so neither the umask nor a
        // set-user-ID bit in the archive affects the result.
        fs::permissions(path, entry.executable ? program : readable, fs::perm_options::replace, ec);
        if (ec) throw core::FormatError("Cannot set the rights of " + path.string() + ": " + ec.message() + ".");
    }
}

// Turns each version into a list of numbers, pads the shorter list with zeros and lets the first
// difference decide. "1.4" against "1.4.1" becomes 1,4,0 against 1,4,1 and gives -1; "2" and "2.0"
// are equal. An empty string or a part without leading digits counts as 0.
int compareVersions(std::string_view a, std::string_view b) {
    const auto parts = [](std::string_view v) {
        std::vector<std::uint64_t> out;
        std::size_t i = 0;
        while (i <= v.size()) {
            const std::size_t end = std::min(v.find('.', i), v.size());
            std::uint64_t n = 0;
            for (std::size_t k = i; k < end && v[k] >= '0' && v[k] <= '9'; ++k) {
                // Capped after each digit, so the next n * 10 + 9 stays far below the 64-bit limit
                // however long the part is. Two parts that both reach the cap compare as equal.
                n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(v[k] - '0'), 1'000'000'000'000ULL);
            }
            out.push_back(n);
            i = end + 1;
        }
        return out;
    };
    auto pa = parts(a);
    auto pb = parts(b);
    const std::size_t n = std::max(pa.size(), pb.size());
    pa.resize(n, 0);
    pb.resize(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    }
    return 0;
}

// Checks neither signature nor freshness; check() does both before it calls this. Members are read
// by kind only, so a record can lack its URL or digest, and download() tests for those.
UpdateInfo readUpdateManifest(const nlohmann::json &manifest) {
    if (!manifest.is_object()) throw core::FormatError("The update manifest is not a JSON object.");
    using namespace net::manifest;
    UpdateInfo info;
    info.available = isTrue(manifest, "available");
    info.latest = optionalText(manifest, "latest");
    info.downloadUrl = optionalText(manifest, "downloadUrl");
    info.size = integerOr(manifest, "size", 0);
    info.sha256 = optionalText(manifest, "sha256");
    info.releaseNotes = optionalText(manifest, "releaseNotes");
    info.forceUpdate = isTrue(manifest, "forceUpdate");
    // Read for their kind only: a manifest that holds them must hold texts.
    for (const char *name : {"current", "platform", "channel", "minRequired", "message", "publishedAt"}) {
        (void)optionalText(manifest, name);
    }
    return info;
}

UpdateLocations UpdateLocations::ofRunningProgram() {
    return {platform::supportFolder() / "update-staging", platform::executablePath()};
}

std::string UpdateService::runningVersion() {
    return TAVREL_VERSION;
}

UpdateService::UpdateService(std::string serverHost, std::string currentVersion, UpdateLocations locations,
                             net::ManifestKeys keys)
    : serverHost_(std::move(serverHost)),
      currentVersion_(std::move(currentVersion)),
      locations_(std::move(locations)),
      keys_(std::move(keys)) {}

std::filesystem::path UpdateService::sequencesFile() const {
    // Beside the staging folder and not in it, because download() deletes that folder with all it
    // holds, and the record of accepted sequences has to outlive it.
    return locations_.stagingFolder.parent_path() / "manifest-sequences.json";
}

// Tries a real write beside the executable, since permission bits alone do not tell about access
// lists or a read-only mount. A probe that cannot be removed still counts as writable.
bool UpdateService::installationWritable() const {
    const auto folder = locations_.executable.parent_path();
    const auto probe = platform::temporarySibling(folder / ".tavrel-update-probe");
    {
        std::ofstream out(probe, std::ios::binary);
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::remove(probe, ec);
    return true;
}

// Passes the answer through fixed steps: JSON object, signature, freshness against the last
// accepted sequence, then the kinds of the members. The sequence is recorded after all of them, so
// a refused manifest does not change what later ones are measured against.
core::Result<UpdateInfo> UpdateService::check() const {
    const std::string url = "https://" + serverHost_ +
                            "/updates.php?platform=" + queryValue(platform::updatePlatformName()) +
                            "&channel=stable&current=" + queryValue(currentVersion_);
    auto response = net::SecureHttp::get(url, std::chrono::duration_cast<std::chrono::milliseconds>(kManifestTimeout));
    if (response.isFailure()) return response.exception();
    const auto &r = response.value();
    if (r.status != 200) {
        return core::AppException("HTTP " + std::to_string(r.status) + ": " +
                                  std::string(r.body.begin(), r.body.end()));
    }
    // With the last argument false, a syntax error gives a discarded value instead of an
    // exception, which the next test catches.
    const auto json = nlohmann::json::parse(r.body.begin(), r.body.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return core::AppException("The update manifest is not a JSON object.");
    UpdateInfo info;
    const net::ManifestSequences sequences(sequencesFile());
    try {
        if (!keys_.accepts(json)) return core::AppException("Signature mismatch on update manifest");
        const net::ManifestFreshness freshness{"update", core::nowUtc(), sequences.last("update"),
                                               platform::updatePlatformName(), "stable"};
        if (const auto refusal = net::manifestRefusal(json, freshness)) return core::AppException(*refusal);
        // Read before the sequence is recorded, so a manifest with a member of the wrong kind
        // leaves the record as it was.
        info = readUpdateManifest(json);
    } catch (const core::FormatError &e) {
        return core::AppException(e.what());
    } catch (const nlohmann::json::exception &) {
        return core::AppException("The manifest member \"signature\" is not a text.");
    }
    (void)sequences.accept("update", json["sequence"].get<std::int64_t>());
    // Whatever "available" says, nothing older than or equal to what runs is offered.
    if (info.available && (!info.latest || compareVersions(*info.latest, currentVersion_) <= 0)) info.available = false;
    // A "latest" of 1.4 offered to a running 1.4.0 gets here with available false, as the two
    // compare equal; the other members stay as the manifest gave them.
    return info;
}

// Refuses a missing URL, a missing digest or an unusable version before it touches the disk, then
// writes and hashes the same chunks in one pass. Once the request has been sent, each failure path
// removes the package, and only a file whose digest matches is returned. It does not look at
// info.available; that decision is the caller's.
core::Result<std::filesystem::path> UpdateService::download(const UpdateInfo &info,
                                                            const core::ProgressCallback &onProgress) const {
    if (!info.downloadUrl || info.downloadUrl->empty()) return core::AppException("Update has no download URL");
    if (!info.sha256 || info.sha256->empty()) {
        return core::AppException("Update has no SHA-256 digest; a package that cannot be checked is not installed.");
    }
    // The version goes into the package's file name below, where a slash would point the path into
    // another folder.
    if (!info.latest || !trust::isPlainFileName(*info.latest)) {
        return core::AppException("Update version \"" + info.latest.value_or("") +
                                  "\" cannot be part of a file name; the update was refused.");
    }
    // An installation a package manager owns is never replaced behind its back, whoever runs this
    // (root can write /usr/bin, and the next upgrade would then fight ours).
    if (const auto owner = platform::packageManagerOwning(locations_.executable)) {
        return core::AppException("Tavrel was installed by " + *owner + "; update it there.");
    }
    if (!installationWritable()) {
        return core::AppException("Tavrel was installed by the system's package manager; update it there.");
    }

    const auto &staging = locations_.stagingFolder;
    std::error_code ec;
    // Clears what an earlier attempt left: its package, its unpacked tree, its script and its log.
    std::filesystem::remove_all(staging, ec);
    std::filesystem::create_directories(staging, ec);
    if (ec) return core::AppException("Cannot create the folder " + staging.string() + ": " + ec.message() + ".");
    const auto package = staging / ("release-" + *info.latest + ".zip");

    std::ofstream out(package, std::ios::binary | std::ios::trunc);
    if (!out) return core::AppException("Cannot write " + package.string() + ".");
    crypto::Hasher hasher(core::HashAlgorithm::sha256);
    long status = 0;
    // The manifest's size is the first figure for progress, and a readable Content-Length replaces
    // it. It stays 0 when neither is known, so a progress callback must not divide by it blindly.
    std::uint64_t total = info.size > 0 ? static_cast<std::uint64_t>(info.size) : 0;
    std::uint64_t received = 0;
    bool writeFailed = false;

    net::HttpRequest request;
    request.url = *info.downloadUrl;
    // Hands the status to the sink, which sees only body bytes. Until a head has arrived the
    // status is 0, and the sink writes nothing.
    request.onHead = [&](const net::HttpResponse &head) {
        status = head.status;
        const auto length = head.headers.find("content-length");
        if (length == head.headers.end()) return;
        std::uint64_t n = 0;
        bool digits = !length->second.empty();
        for (const char c : length->second) {
            // Tested before each step: n up to (UINT64_MAX - 9) / 10 leaves room for n * 10 + 9. A
            // larger value or a character that is no digit clears the flag, and total keeps its
            // earlier figure.
            if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
                digits = false;
                break;
            }
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (digits) total = n;
    };
    const net::BodySink sink = [&](core::ByteView chunk) {
        if (status != 200) return true;  // an error page is read and dropped
        out.write(reinterpret_cast<const char *>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        if (!out) {
            writeFailed = true;
            return false;
        }
        hasher.update(chunk);
        received += chunk.size();
        if (onProgress) onProgress(received, total);
        return true;
    };
    auto response = net::SecureHttp::send(request, sink);
    // Closed before discard() can run, since Windows does not normally remove an open file, and
    // before extract() opens the package.
    out.close();
    const auto discard = [&package] {
        std::error_code ignored;
        std::filesystem::remove(package, ignored);
    };
    // Comes before the test of the response: the sink stopped the transfer itself, and the disk is
    // the cause worth reporting.
    if (writeFailed) {
        discard();
        return core::AppException("Cannot write " + package.string() + "; is the disk full?");
    }
    if (response.isFailure()) {
        discard();
        return response.exception();
    }
    if (response.value().status != 200) {
        discard();
        return core::AppException("Download failed: HTTP " + std::to_string(response.value().status));
    }
    const std::string computed = crypto::toHexLower(hasher.finish());
    const std::string expected = lower(*info.sha256);
    if (computed != expected) {
        discard();
        return core::AppException("SHA-256 mismatch (expected " + expected + ", got " + computed + ")");
    }
    return package;
}

// Empties the folder first, so files of an earlier package cannot mix with the new ones and be
// installed with them. Creating it again also meets extractZip's need for an existing target.
core::Result<std::filesystem::path> UpdateService::extract(const std::filesystem::path &file) const {
    const auto folder = unpackedFolder();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    if (ec) return core::AppException("Cannot create the folder " + folder.string() + ": " + ec.message() + ".");
    try {
        extractZip(file, folder);
    } catch (const core::FormatError &e) {
        // Writing may have stopped halfway, so the partial tree is removed and cannot be taken for
        // a complete one.
        std::filesystem::remove_all(folder, ec);
        return core::AppException(e.what());
    }
    return folder;
}

// The last step, after download() and extract(), whose returned folder it takes. The script and
// its log live in the staging folder, so a later download() would delete them.
core::Result<std::filesystem::path> UpdateService::launchInstaller(const std::filesystem::path &folder) const {
    const auto &staging = locations_.stagingFolder;
    platform::UpdateScriptValues values;
    values.log = staging / "apply-update.log";
    values.executable = locations_.executable;
    values.unpacked = folder;
    values.installFolder = locations_.executable.parent_path();
    values.staging = staging;
    const auto script = staging / platform::updateScriptFileName();
    // Tests true on failure, here and for the start below. The script is started only after it has
    // been written in full.
    if (const auto error = platform::replaceFileAtomically(script, platform::updateScript(values))) {
        return core::AppException("Cannot write the update script " + script.string() + ": " + error.message() + ".");
    }
    if (const auto error = platform::startUpdateScript(script)) {
        return core::AppException("Cannot start the update script: " + error.message() + ".");
    }
    return script;
}

}  // namespace tavrel::update
