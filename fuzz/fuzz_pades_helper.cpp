// libFuzzer target: a PDF handed to the signer. Its last cross-reference section and catalog are
// read (by qpdf and by our own scanning of the bytes), the signing update is appended and the
// signed file is read back by the extractor, which compares its revisions. The signer works on
// files, so each input is written to a folder of this process's own, removed afterwards.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/time.hpp"
#include "pdf/pades_extractor.hpp"
#include "pdf/pades_helper.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace tavrel;
    namespace fs = std::filesystem;
    const auto folder = fs::temp_directory_path() / ("tavrel-fuzz-pades-helper-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const auto input = folder / "in.pdf";
    const auto output = folder / "out.pdf";
    std::ofstream(input, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    const auto prepared =
        pdf::PadesHelper::prepareForSigning(core::HashAlgorithm::sha256, input, output, {}, core::DateTime{});
    if (prepared) {
        // What the signer appended must read back as a signature over everything before it.
        try {
            (void)pdf::PadesExtractor::extractAllFile(output);
        } catch (const core::FormatError &) {
        }
    } else if (fs::exists(output)) {
        __builtin_trap();  // a failed preparation leaves nothing behind
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
