// Small PDFs written by hand for tests: a classic file with a correct cross-reference table, and
// incremental updates appended to one.
#pragma once

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "crypto/encoding.hpp"

namespace tavrel::test {

// Objects 1..N with the given bodies, a cross-reference table and a trailer with the entries given.
inline std::string classicPdf(const std::vector<std::string> &bodies, const std::string &trailerEntries,
                              bool endsWithLineFeed = true) {
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const auto xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (auto o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< " + trailerEntries + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF";
    if (endsWithLineFeed) pdf += "\n";
    return pdf;
}

// An incremental update: the objects given (number -> body), a cross-reference section for them
// and a trailer linked to the previous one.
inline std::string withUpdate(const std::string &pdf, const std::map<int, std::string> &objects, int size,
                              const std::string &root = "1 0 R") {
    const auto startxref = pdf.rfind("startxref");
    const auto previous = std::stoull(pdf.substr(startxref + 9));
    std::string out = pdf;
    std::map<int, std::size_t> offsets;
    for (const auto &[number, body] : objects) {
        offsets[number] = out.size();
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const auto xref = out.size();
    out += "xref\n";
    for (const auto &[number, offset] : offsets) {
        char line[64];
        std::snprintf(line, sizeof line, "%d 1\n%010zu 00000 n \n", number, offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(size) + " /Root " + root + " /Prev " + std::to_string(previous) +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// An incremental update of `pdf` with `objects`, one of which holds "@SIGNATURE@" where its
// signature dictionary's /ByteRange and /Contents go; the ranges are filled in for the finished
// file and /Contents with the CMS or token that `makeCms` returns for the signed bytes. Signs what
// our signer cannot write: document timestamps, visible widgets, several fields at once.
template <typename MakeCms>
std::string withSignatureUpdate(const std::string &pdf, std::map<int, std::string> objects, int size, MakeCms makeCms) {
    constexpr std::size_t hexDigits = 8192;
    const std::string numbers = "0 0000000000 0000000000 0000000000";
    for (auto &[number, body] : objects) {
        const auto at = body.find("@SIGNATURE@");
        if (at != std::string::npos) {
            body.replace(at, 11, "/ByteRange [" + numbers + "] /Contents <" + std::string(hexDigits, '0') + ">");
        }
    }
    auto out = withUpdate(pdf, objects, size);
    const auto range = out.rfind("/ByteRange [" + numbers + "]");
    const auto b = out.find('<', range);
    const auto c = b + hexDigits + 2;
    char text[64];
    std::snprintf(text, sizeof text, "0 %10zu %10zu %10zu", b, c, out.size() - c);
    out.replace(range + 12, numbers.size(), text);
    const auto hex = crypto::toHexLower(makeCms(out.substr(0, b) + out.substr(c)));
    if (hex.size() > hexDigits) throw std::length_error("the signature does not fit its /Contents");
    out.replace(b + 1, hex.size(), hex);
    return out;
}

}  // namespace tavrel::test
