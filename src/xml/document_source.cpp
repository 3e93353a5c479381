// The implementation of what document_source.hpp declares;
// it may use core, crypto, asn1, x509, cms, libxml2 and OpenSSL.
#include "xml/document_source.hpp"

#include "core/uuid.hpp"

namespace tavrel::xml {
namespace {

// The sources' reads do not throw (the streams report failure by state), so this needs no guard.
int readSource(void *context, char *buffer, int length) {
    return static_cast<DocumentSource *>(context)->read(buffer, static_cast<std::size_t>(length));
}

// A marker no document can be made to contain in advance: a letter that lowercase hex digits
// never repeat, and 122 random bits.
std::string newMarker() {
    std::string random = core::uuidV4();
    std::erase(random, '-');
    return "Q" + random;
}

}  // namespace

ParsedDocument parseDocument(DocumentSource &source, ErrorCapture &errors) {
    FilteredReader reader(source, newMarker());
    try {
        DocPtr doc = parse(FilteredReader::read, &reader, errors, &reader.guard());
        if (!reader.filter().collided()) {
            std::unique_ptr<Restorer> restorer;
            if (!reader.filter().runs().empty()) restorer = std::make_unique<Restorer>(reader.filter(), source);
            return {std::move(doc), std::move(restorer)};
        }
    } catch (const core::FormatError &) {
        if (!reader.filter().collided()) throw;
    }
    // The document holds the marker itself: it is parsed again as it stands.
    if (!source.rewind()) throw core::FormatError(source.unreadable());
    errors.clear();
    return {parse(readSource, &source, errors), nullptr};
}

}  // namespace tavrel::xml
