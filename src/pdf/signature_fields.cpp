// The implementation of what signature_fields.hpp declares;
// it may use core, crypto, asn1, platform and qpdf.
#include "pdf/signature_fields.hpp"

#include <set>
#include <utility>

namespace tavrel::pdf {
namespace {

// Field trees deeper or larger than any real document has.
constexpr int maxFieldDepth = 32;
constexpr std::size_t maxFieldNodes = 100000;

// A field's full name and type as a reader takes them: the partial names and the first /FT up
// the field's /Parent chain, whatever path through /Kids led to it.
std::pair<std::string, std::string> nameAndType(QPDFObjectHandle field) {
    std::string name;
    std::string type;
    std::set<QPDFObjGen> seen;
    for (int depth = 0; field.isDictionary() && depth <= maxFieldDepth; ++depth) {
        if (field.isIndirect() && !seen.insert(field.getObjGen()).second) break;
        if (auto t = field.getKey("/T"); t.isString() && !t.getUTF8Value().empty()) {
            name = name.empty() ? t.getUTF8Value() : t.getUTF8Value() + "." + name;
        }
        if (auto ft = field.getKey("/FT"); type.empty() && ft.isName()) type = ft.getName();
        field = field.getKey("/Parent");
    }
    return {name, type};
}

}  // namespace

// The tree is walked with a list of its own, not by recursion, and each field visited once, so that a crafted tree
// (a cycle, a depth of thousands) costs bounded time and stack.
std::vector<FoundSignature> signatureFields(QPDF &pdf) {
    std::vector<FoundSignature> found;
    auto form = pdf.getRoot().getKey("/AcroForm");
    auto fields = form.isDictionary() ? form.getKey("/Fields") : QPDFObjectHandle::newNull();
    if (!fields.isArray()) return found;
    std::vector<std::pair<QPDFObjectHandle, int>> pending;  // field, depth
    auto push = [&](QPDFObjectHandle list, int depth) {
        const auto items = list.getArrayAsVector();
        for (auto it = items.rbegin(); it != items.rend(); ++it) pending.emplace_back(*it, depth);
    };
    push(fields, 0);
    std::set<QPDFObjGen> seen, values;
    std::size_t visited = 0;
    while (!pending.empty() && visited++ < maxFieldNodes) {
        auto [field, depth] = pending.back();
        pending.pop_back();
        if (!field.isDictionary() || depth > maxFieldDepth) continue;
        if (field.isIndirect() && !seen.insert(field.getObjGen()).second) continue;
        auto value = field.getKey("/V");
        if (value.isDictionary()) {
            auto [name, type] = nameAndType(field);
            // Two fields sharing one signature dictionary hold one signature.
            if (type == "/Sig" && (!value.isIndirect() || values.insert(value.getObjGen()).second)) {
                found.push_back({name, field, value});
            }
            if (type == "/Sig") continue;
        }
        if (auto kids = field.getKey("/Kids"); kids.isArray()) push(kids, depth + 1);
    }
    return found;
}

}  // namespace tavrel::pdf
