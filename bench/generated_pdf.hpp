// A generated one-page classic PDF of a chosen size, for the PDF benchmarks.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tavrel::bench {

// A one-page classic PDF whose bulk is one stream of `megabytes` MB, written in chunks.
inline void generatePdf(const std::filesystem::path &file, long megabytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // Byte offsets of objects 1 to 4 in number order, as the xref table needs them.
    std::vector<long> offsets;
    // The comment line with bytes above 127 tells tools to treat the file as binary.
    std::string head = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    out << head;
    // Counts the bytes written so far, and has to be advanced with each write before the xref
    // table.
    long pos = static_cast<long>(head.size());
    auto object = [&](const std::string &text) {
        offsets.push_back(pos);
        out << text;
        pos += static_cast<long>(text.size());
    };
    object("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    object("2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n");
    object("3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>\nendobj\n");
    const long length = megabytes * 1024 * 1024;
    const std::string streamHead = "4 0 obj\n<< /Length " + std::to_string(length) + " >>\nstream\n";
    // Object 4 bypasses the helper because its body is written in chunks, so its offset is
    // recorded here.
    offsets.push_back(pos);
    out << streamHead;
    pos += static_cast<long>(streamHead.size());
    std::string chunk;
    // A percent sign starts a comment in a content stream, so the page stays blank. The cut to
    // exactly 1 MiB makes the chunks add up to the declared Length.
    for (int i = 0; chunk.size() < 1024 * 1024; ++i) chunk += "% filler line " + std::to_string(i) + "\n";
    chunk.resize(1024 * 1024);
    for (long i = 0; i < megabytes; ++i) out << chunk;
    const std::string streamTail = "\nendstream\nendobj\n";
    out << streamTail;
    pos += length + static_cast<long>(streamTail.size());
    out << "xref\n0 " << offsets.size() + 1 << "\n0000000000 65535 f \n";
    for (long o : offsets) {
        char line[32];
        // The format requires 20 bytes per entry: 10 + 1 + 5 + 1 + 1 and a two-byte line end.
        std::snprintf(line, sizeof line, "%010ld 00000 n \n", o);
        out << line;
    }
    out << "trailer\n<< /Size " << offsets.size() + 1 << " /Root 1 0 R >>\nstartxref\n" << pos << "\n%%EOF\n";
}

}  // namespace tavrel::bench
