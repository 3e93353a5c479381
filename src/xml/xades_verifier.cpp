// XML signature check on libxml2: parsing without network or entity expansion, reference digests
// through the standard transforms, canonicalisation streamed into the hash.
#include "xml/xades_verifier.hpp"

#include <libxml/SAX2.h>
#include <libxml/c14n.h>
#include <libxml/dict.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <openssl/bio.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "asn1/der_reader.hpp"
#include "asn1/openssl_util.hpp"
#include "cms/cms_builder.hpp"
#include "cms/cms_oids.hpp"
#include "cms/cms_verifier.hpp"
#include "core/callback_guard.hpp"
#include "core/hasher.hpp"
#include "core/uuid.hpp"
#include "x509/x509_parser.hpp"
#include "xml/large_text_filter.hpp"

namespace tavrel::xml {
namespace {

using core::HashAlgorithm;

const xmlChar *xml(const char *text) {
    return reinterpret_cast<const xmlChar *>(text);
}
const char *str(const xmlChar *text) {
    return reinterpret_cast<const char *>(text);
}

// ---------------------------------------------------------------------------------------------
// libxml2 plumbing

struct DocFree {
    void operator()(xmlDoc *doc) const noexcept { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

struct ParserFree {
    void operator()(xmlParserCtxt *context) const noexcept { xmlFreeParserCtxt(context); }
};

// Routes this thread's libxml2 diagnostics to us while a document is checked: nothing is printed,
// and the first error of the parse can be reported. Restores the previous handler afterwards.
class ErrorCapture {
public:
    ErrorCapture() : previous_(xmlStructuredError), previousContext_(xmlStructuredErrorContext) {
        xmlSetStructuredErrorFunc(this, &ErrorCapture::handle);
    }
    ~ErrorCapture() { xmlSetStructuredErrorFunc(previousContext_, previous_); }
    ErrorCapture(const ErrorCapture &) = delete;
    ErrorCapture &operator=(const ErrorCapture &) = delete;

    const std::optional<std::string> &firstError() const { return first_; }
    void clear() { first_.reset(); }
    // What the handler could not do (it runs inside libxml2), once the libxml2 call has returned.
    void rethrow() { guard_.rethrow(); }

private:
    static void handle(void *self, xmlErrorPtr error) {
        auto *capture = static_cast<ErrorCapture *>(self);
        capture->guard_.run([&] { capture->record(error); });
    }
    void record(const xmlError *error) {
        if (error == nullptr || error->level < XML_ERR_ERROR || first_) return;
        std::string message = error->message != nullptr ? error->message : "unknown error";
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        first_ = "XML syntax error: " + message + " (line " + std::to_string(error->line) + ")";
    }

    xmlStructuredErrorFunc previous_;
    void *previousContext_;
    std::optional<std::string> first_;
    core::CallbackGuard guard_;
};

// No network, no external DTD, no entity substitution; text nodes beyond libxml2's default limit
// are accepted because an enveloped file of any size is one Base64 text node.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_HUGE;

void initialiseLibxml() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// XML_PARSE_HUGE also lifts libxml2's own nesting limit, and the canonicaliser recurses once per
// level: a small file nested deeply enough would exhaust the stack. Signed documents are shallow,
// so nesting is refused past this depth while the document is still being read.
constexpr int kMaxNesting = 256;

void startElementWithinNesting(void *context, const xmlChar *localName, const xmlChar *prefix, const xmlChar *uri,
                               int namespaceCount, const xmlChar **namespaces, int attributeCount, int defaulted,
                               const xmlChar **attributes) {
    auto *parser = static_cast<xmlParserCtxtPtr>(context);
    if (parser->nodeNr >= kMaxNesting) {
        *static_cast<bool *>(parser->_private) = true;
        xmlStopParser(parser);
        return;
    }
    xmlSAX2StartElementNs(context, localName, prefix, uri, namespaceCount, namespaces, attributeCount, defaulted,
                          attributes);
}

// `inputGuard`: the guard of the read callback, when it can throw.
DocPtr parse(xmlInputReadCallback read, void *input, ErrorCapture &errors, core::CallbackGuard *inputGuard = nullptr) {
    initialiseLibxml();
    std::unique_ptr<xmlParserCtxt, ParserFree> parser(xmlNewParserCtxt());
    if (!parser) throw std::bad_alloc();
    bool tooDeep = false;
    parser->_private = &tooDeep;
    parser->sax->startElementNs = startElementWithinNesting;
    DocPtr doc(xmlCtxtReadIO(parser.get(), read, nullptr, input, nullptr, nullptr, kParseOptions));
    if (inputGuard != nullptr) inputGuard->rethrow();
    errors.rethrow();
    if (tooDeep) {
        throw core::FormatError("The XML document is nested more than " + std::to_string(kMaxNesting) +
                                " levels deep.");
    }
    if (!doc || parser->wellFormed == 0 || parser->nsWellFormed == 0) {
        throw core::FormatError(errors.firstError().value_or("XML syntax error: document is not well-formed"));
    }
    return doc;
}

// ---------------------------------------------------------------------------------------------
// Tree helpers. Elements of the signature syntax are found by namespace URI and local name: a
// prefix is the document's choice, and an element of another vocabulary that happens to share a
// local name must never stand in for ours. Attributes of the signature syntax carry no namespace.

constexpr const char *kDsigNs = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char *kXades132Ns = "http://uri.etsi.org/01903/v1.3.2#";
constexpr const char *kXades141Ns = "http://uri.etsi.org/01903/v1.4.1#";
constexpr const char *kExcC14nNs = "http://www.w3.org/2001/10/xml-exc-c14n#";

bool inNamespace(const xmlNode *node, const char *ns) {
    return node->ns != nullptr && node->ns->href != nullptr && xmlStrEqual(node->ns->href, xml(ns)) != 0;
}

bool isElement(const xmlNode *node, const char *ns, const char *localName) {
    return node != nullptr && node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, xml(localName)) != 0 &&
           inNamespace(node, ns);
}

bool isDsig(const xmlNode *node, const char *localName) {
    return isElement(node, kDsigNs, localName);
}

// XAdES elements live in the 1.3.2 namespace; 1.4.1 adds a few of its own.
bool isXades(const xmlNode *node, const char *localName) {
    return isElement(node, kXades132Ns, localName) || isElement(node, kXades141Ns, localName);
}

template <typename Match>
std::vector<xmlNode *> childrenWhere(xmlNode *parent, Match match) {
    std::vector<xmlNode *> found;
    for (xmlNode *child = parent != nullptr ? parent->children : nullptr; child != nullptr; child = child->next) {
        if (match(child)) found.push_back(child);
    }
    return found;
}

std::vector<xmlNode *> dsigChildren(xmlNode *parent, const char *localName) {
    return childrenWhere(parent, [&](const xmlNode *n) { return isDsig(n, localName); });
}

std::vector<xmlNode *> xadesChildren(xmlNode *parent, const char *localName) {
    return childrenWhere(parent, [&](const xmlNode *n) { return isXades(n, localName); });
}

xmlNode *dsigChild(xmlNode *parent, const char *localName) {
    const auto found = dsigChildren(parent, localName);
    return found.empty() ? nullptr : found.front();
}

xmlNode *xadesChild(xmlNode *parent, const char *localName) {
    const auto found = xadesChildren(parent, localName);
    return found.empty() ? nullptr : found.front();
}

// Visits `top` and every node below it in document order (attributes aside). `visit` returns false
// to skip a node's subtree. Iterative, so document depth never becomes our stack depth.
template <typename Visit>
void walk(xmlNode *top, Visit visit) {
    xmlNode *node = top;
    while (node != nullptr) {
        const bool descend = visit(node) && (node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE);
        if (descend && node->children != nullptr) {
            node = node->children;
            continue;
        }
        while (node != top && node->next == nullptr) node = node->parent;
        if (node == top) return;
        node = node->next;
    }
}

// Where an element is, as a reader finds it: qualified names as the document writes them, with
// the position among siblings of the same expanded name when there are several.
std::string pathOf(const xmlNode *element) {
    std::vector<std::string> steps;
    for (const xmlNode *n = element; n != nullptr && n->type == XML_ELEMENT_NODE; n = n->parent) {
        std::string step = n->ns != nullptr && n->ns->prefix != nullptr
                               ? std::string(str(n->ns->prefix)) + ":" + str(n->name)
                               : std::string(str(n->name));
        const auto same = [&](const xmlNode *other) {
            return other->type == XML_ELEMENT_NODE && xmlStrEqual(other->name, n->name) != 0 &&
                   (n->ns == nullptr ? other->ns == nullptr
                                     : other->ns != nullptr && xmlStrEqual(other->ns->href, n->ns->href) != 0);
        };
        std::size_t position = 1;
        std::size_t count = 0;
        for (const xmlNode *s = n->parent != nullptr ? n->parent->children : n; s != nullptr; s = s->next) {
            if (!same(s)) continue;
            ++count;
            if (s == n) position = count;
        }
        if (count > 1) step += "[" + std::to_string(position) + "]";
        steps.push_back(std::move(step));
    }
    std::string path;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) path += "/" + *it;
    return path;
}

// The text of an element and everything below it (text and CDATA).
std::string textOf(xmlNode *element) {
    std::string text;
    walk(element, [&](xmlNode *node) {
        if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && node->content != nullptr) {
            text += str(node->content);
        }
        return true;
    });
    return text;
}

std::optional<std::string> attribute(const xmlNode *element, const char *name) {
    for (const xmlAttr *attr = element->properties; attr != nullptr; attr = attr->next) {
        if (attr->ns != nullptr || xmlStrEqual(attr->name, xml(name)) == 0) continue;
        std::string value;
        for (const xmlNode *part = attr->children; part != nullptr; part = part->next) {
            if (part->content != nullptr) value += str(part->content);
        }
        return value;
    }
    return std::nullopt;
}

bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string withoutWhitespace(std::string text) {
    std::erase_if(text, isXmlSpace);
    return text;
}

std::string trimmed(const std::string &text) {
    const auto begin = std::find_if_not(text.begin(), text.end(), isXmlSpace);
    const auto end = std::find_if_not(text.rbegin(), text.rend(), isXmlSpace).base();
    return begin < end ? std::string(begin, end) : std::string();
}

// ---------------------------------------------------------------------------------------------
// Preparing the parsed document

constexpr std::size_t kTextPiece = std::size_t{1} << 20;

// libxml2's canonicaliser escapes each text node into a new buffer of the node's full size, so a
// data object of 100 MB would be held twice while it is digested. Adjacent text nodes canonicalise
// to the concatenation of their texts, so a large node is cut into pieces, working from its end
// and giving the memory of each cut back at once.
void splitLargeText(xmlDoc *doc, xmlNode *node) {
    if (node->type != XML_TEXT_NODE && node->type != XML_CDATA_SECTION_NODE) return;
    xmlChar *content = node->content;
    if (content == nullptr || content == reinterpret_cast<xmlChar *>(&node->properties)) return;
    if (doc->dict != nullptr && xmlDictOwns(doc->dict, content) != 0) return;
    std::size_t length = std::strlen(str(content));
    if (length <= 2 * kTextPiece) return;
    while (length > kTextPiece) {
        std::size_t start = length - kTextPiece;
        while (start > 0 && (content[start] & 0xC0) == 0x80) --start;  // not inside a UTF-8 sequence
        const int pieceLength = static_cast<int>(length - start);
        xmlNode *piece = node->type == XML_TEXT_NODE ? xmlNewDocTextLen(doc, content + start, pieceLength)
                                                     : xmlNewCDataBlock(doc, content + start, pieceLength);
        if (piece == nullptr) return;  // the text stays whole: still correct, only larger
        // Linked by hand: libxml2's own insertion merges adjacent text nodes back together.
        piece->parent = node->parent;
        piece->prev = node;
        piece->next = node->next;
        if (node->next != nullptr) {
            node->next->prev = piece;
        } else if (node->parent != nullptr) {
            node->parent->last = piece;
        }
        node->next = piece;
        content[start] = 0;
        if (auto *smaller = static_cast<xmlChar *>(xmlRealloc(content, start + 1))) content = smaller;
        node->content = content;
        length = start;
    }
}

bool holdsEntityReference(const xmlNode *node) {
    if (node->type == XML_ENTITY_REF_NODE) return true;
    if (node->type != XML_ELEMENT_NODE) return false;
    for (const xmlAttr *attr = node->properties; attr != nullptr; attr = attr->next) {
        for (const xmlNode *part = attr->children; part != nullptr; part = part->next) {
            if (part->type == XML_ENTITY_REF_NODE) return true;
        }
    }
    return false;
}

// Entities are not expanded (an entity can pull in files or grow without bound), and an
// unexpanded reference would drop out of the canonical form: text shown to a reader could then
// be added to signed content without changing its digest. Such documents are refused.
void prepare(xmlDoc *doc) {
    walk(reinterpret_cast<xmlNode *>(doc), [&](xmlNode *node) {
        if (holdsEntityReference(node)) {
            throw core::FormatError("Entity references are not supported (line " + std::to_string(xmlGetLineNo(node)) +
                                    ").");
        }
        splitLargeText(doc, node);
        return true;
    });
}

// ---------------------------------------------------------------------------------------------
// Byte sinks: where canonical forms and decoded data go, piece by piece.

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool write(const char *data, std::size_t size) = 0;
    virtual bool finish() = 0;
};

class HashSink : public ByteSink {
public:
    explicit HashSink(HashAlgorithm algorithm) : hasher_(algorithm) {}
    bool write(const char *data, std::size_t size) override {
        hasher_.update(std::string_view(data, size));
        return true;
    }
    bool finish() override { return true; }
    core::Bytes digest() { return hasher_.finish(); }

private:
    core::Hasher hasher_;
};

class StringSink : public ByteSink {
public:
    bool write(const char *data, std::size_t size) override {
        text.append(data, size);
        return true;
    }
    bool finish() override { return true; }
    std::string text;
};

// Base64 decoding as the base64 transform does it: line breaks and spaces are ignored, anything
// else outside the alphabet, or data after the padding, is an error.
class Base64DecodeSink : public ByteSink {
public:
    explicit Base64DecodeSink(ByteSink &next) : next_(next) {}

    bool write(const char *data, std::size_t size) override {
        for (std::size_t i = 0; i < size; ++i) {
            const char c = data[i];
            if (isXmlSpace(c)) continue;
            if (c == '=') {
                if (++padding_ > 2) return false;
                continue;
            }
            const int value = valueOf(c);
            if (value < 0 || padding_ > 0) return false;
            ++symbols_;
            bits_ = (bits_ << 6) | static_cast<std::uint32_t>(value);
            bitCount_ += 6;
            if (bitCount_ >= 8) {
                bitCount_ -= 8;
                out_[used_++] = static_cast<char>((bits_ >> bitCount_) & 0xFF);
                if (used_ == out_.size() && !flush()) return false;
            }
        }
        return true;
    }

    bool finish() override {
        if (symbols_ % 4 == 1) return false;
        if (padding_ > 0 && (symbols_ + padding_) % 4 != 0) return false;
        return flush() && next_.finish();
    }

private:
    static int valueOf(char c) {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    }
    bool flush() {
        const bool ok = used_ == 0 || next_.write(out_.data(), used_);
        used_ = 0;
        return ok;
    }

    ByteSink &next_;
    std::array<char, 48 * 1024> out_{};
    std::size_t used_ = 0;
    std::uint32_t bits_ = 0;
    int bitCount_ = 0;
    std::size_t symbols_ = 0;
    int padding_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Document bytes: read once in order for the parser, and again by range for the long text runs
// the parser was shown placeholders for.

class DocumentSource {
public:
    virtual ~DocumentSource() = default;
    // The next bytes in order; 0 at the end, -1 when they cannot be read.
    virtual int read(char *buffer, std::size_t length) = 0;
    virtual bool rewind() = 0;
    // Hands the `length` bytes from `offset` to `chunk` piece by piece; false when they cannot be
    // read or `chunk` says stop.
    virtual bool readRange(std::uint64_t offset, std::uint64_t length,
                           const std::function<bool(std::string_view)> &chunk) = 0;
    // Why the document cannot be checked after a failed read, in a sentence.
    virtual std::string unreadable() const = 0;
};

class MemorySource : public DocumentSource {
public:
    explicit MemorySource(std::string_view document) : document_(document) {}
    int read(char *buffer, std::size_t length) override {
        const std::size_t count = std::min(length, document_.size() - position_);
        std::memcpy(buffer, document_.data() + position_, count);
        position_ += count;
        return static_cast<int>(count);
    }
    bool rewind() override {
        position_ = 0;
        return true;
    }
    bool readRange(std::uint64_t offset, std::uint64_t length,
                   const std::function<bool(std::string_view)> &chunk) override {
        if (offset > document_.size() || length > document_.size() - offset) return false;
        return chunk(document_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
    }
    std::string unreadable() const override { return "The document changed while it was checked."; }

private:
    std::string_view document_;
    std::size_t position_ = 0;
};

class FileSource : public DocumentSource {
public:
    explicit FileSource(const std::filesystem::path &path) : path_(path) {
        // A folder opens as a stream on some systems and fails only on the first read, with the
        // C library's words; a person is told what it is instead.
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            throw core::FormatError(path.string() + " is a folder, not an XML document.");
        }
        in_.open(path, std::ios::binary);
        if (!in_) throw core::FormatError("Cannot open " + path.string() + ".");
        if (std::filesystem::file_size(path, error) == 0 && !error) {
            throw core::FormatError(path.string() + " is empty.");
        }
    }
    int read(char *buffer, std::size_t length) override {
        in_.read(buffer, static_cast<std::streamsize>(length));
        if (in_.bad()) {
            failed_ = true;
            return -1;
        }
        return static_cast<int>(in_.gcount());
    }
    bool rewind() override {
        in_.clear();
        return static_cast<bool>(in_.seekg(0));
    }
    bool readRange(std::uint64_t offset, std::uint64_t length,
                   const std::function<bool(std::string_view)> &chunk) override {
        in_.clear();
        if (!in_.seekg(static_cast<std::streamoff>(offset))) return false;
        buffer_.resize(std::size_t{1} << 20);
        while (length > 0) {
            const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(length, buffer_.size()));
            in_.read(buffer_.data(), want);
            if (in_.gcount() != want) return false;
            if (!chunk(std::string_view(buffer_.data(), static_cast<std::size_t>(want)))) return false;
            length -= static_cast<std::uint64_t>(want);
        }
        return true;
    }
    std::string unreadable() const override { return "Cannot read " + path_.string() + "."; }
    bool failed() const { return failed_; }

private:
    std::filesystem::path path_;
    std::ifstream in_;
    std::vector<char> buffer_;
    bool failed_ = false;
};

// The sources' reads do not throw (the streams report failure by state), so this needs no guard.
int readSource(void *context, char *buffer, int length) {
    return static_cast<DocumentSource *>(context)->read(buffer, static_cast<std::size_t>(length));
}

// Feeds the parser through a LargeTextFilter.
class FilteredReader {
public:
    FilteredReader(DocumentSource &source, std::string marker) : source_(source), filter_(std::move(marker)) {}

    static int read(void *context, char *buffer, int length) {
        auto *self = static_cast<FilteredReader *>(context);
        return self->guard_.run([&] { return self->next(buffer, static_cast<std::size_t>(length)); }, -1);
    }
    const LargeTextFilter &filter() const { return filter_; }
    core::CallbackGuard &guard() { return guard_; }

private:
    int next(char *buffer, std::size_t length) {
        while (position_ == out_.size()) {
            if (ended_) return 0;
            out_.clear();
            position_ = 0;
            block_.resize(kBlock);
            const int got = source_.read(block_.data(), block_.size());
            if (got < 0) return -1;
            if (got == 0) {
                filter_.finish(out_);
                ended_ = true;
            } else {
                filter_.feed(std::string_view(block_.data(), static_cast<std::size_t>(got)), out_);
            }
        }
        const std::size_t count = std::min(length, out_.size() - position_);
        std::memcpy(buffer, out_.data() + position_, count);
        position_ += count;
        return static_cast<int>(count);
    }

    static constexpr std::size_t kBlock = std::size_t{256} << 10;
    DocumentSource &source_;
    LargeTextFilter filter_;
    std::vector<char> block_;
    std::string out_;
    std::size_t position_ = 0;
    bool ended_ = false;
    core::CallbackGuard guard_;
};

// The long text runs of a parsed document and where their characters are.
class Restorer {
public:
    Restorer(const LargeTextFilter &filter, DocumentSource &source)
        : marker_(filter.marker()), runs_(filter.runs()), source_(source) {}

    const std::string &marker() const { return marker_; }
    const std::vector<TextRun> &runs() const { return runs_; }

    // Sends run `index` to `sink`. The characters are checked again on the way: if the document
    // changed after it was parsed, what is digested is no longer what was parsed.
    bool copy(std::size_t index, ByteSink &sink) {
        const TextRun &run = runs_[index];
        bool clean = true;
        std::uint64_t lineFeeds = 0;
        bool sinkOk = true;
        const bool read = source_.readRange(run.offset, run.length, [&](std::string_view chunk) {
            clean = LargeTextFilter::runPrefix(chunk) == chunk.size();
            lineFeeds += static_cast<std::uint64_t>(std::count(chunk.begin(), chunk.end(), '\n'));
            sinkOk = clean && sink.write(chunk.data(), chunk.size());
            return sinkOk;
        });
        if (!clean || (read && lineFeeds != run.lineFeeds) || (!read && sinkOk)) failed_ = true;
        return read && !failed_;
    }

    // Throws when a run could not be read back as it was parsed.
    void check() const {
        if (failed_) throw core::FormatError(source_.unreadable());
    }

private:
    std::string marker_;
    std::vector<TextRun> runs_;
    DocumentSource &source_;
    bool failed_ = false;
};

// Puts the original characters back where a placeholder stands, and drops the line feeds that
// followed it in the parsed text (they were the run's own).
class RestoringSink : public ByteSink {
public:
    RestoringSink(Restorer &restorer, ByteSink &next) : restorer_(restorer), next_(next) {}

    bool write(const char *data, std::size_t size) override {
        const std::string &marker = restorer_.marker();
        std::size_t i = 0;
        while (i < size) {
            if (skip_ > 0) {
                if (data[i] != '\n') return false;
                --skip_;
                ++i;
            } else if (matched_ == 0) {
                const void *first = std::memchr(data + i, marker[0], size - i);
                const std::size_t end =
                    first != nullptr ? static_cast<std::size_t>(static_cast<const char *>(first) - data) : size;
                if (end > i && !next_.write(data + i, end - i)) return false;
                if (first == nullptr) return true;
                matched_ = 1;
                i = end + 1;
            } else if (matched_ < marker.size()) {
                if (data[i] == marker[matched_]) {
                    ++matched_;
                    ++i;
                } else {
                    // The characters held back were the document's own.
                    if (!next_.write(marker.data(), matched_)) return false;
                    matched_ = 0;
                }
            } else {
                const int digit = hexDigit(data[i++]);
                if (digit < 0) return false;
                index_ = index_ * 16 + static_cast<std::size_t>(digit);
                if (++digits_ == LargeTextFilter::kIndexDigits) {
                    if (index_ >= restorer_.runs().size() || !restorer_.copy(index_, next_)) return false;
                    skip_ = restorer_.runs()[index_].lineFeeds;
                    matched_ = digits_ = index_ = 0;
                }
            }
        }
        return true;
    }

    bool finish() override {
        if (skip_ > 0 || matched_ == restorer_.marker().size()) return false;
        if (matched_ > 0 && !next_.write(restorer_.marker().data(), matched_)) return false;
        matched_ = 0;
        return next_.finish();
    }

private:
    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }

    Restorer &restorer_;
    ByteSink &next_;
    std::size_t matched_ = 0;  // marker characters seen and held back
    std::size_t digits_ = 0;
    std::size_t index_ = 0;
    std::uint64_t skip_ = 0;
};

// A parsed document with what is needed to read its text: `restorer` is empty when no run was
// replaced.
struct ParsedDocument {
    DocPtr doc;
    std::unique_ptr<Restorer> restorer;
};

// A marker no document can be made to contain in advance: a letter that lowercase hex digits
// never repeat, and 122 random bits.
std::string newMarker() {
    std::string random = core::uuidV4();
    std::erase(random, '-');
    return "Q" + random;
}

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

// ---------------------------------------------------------------------------------------------
// Node sets and canonicalisation

// A same-document node set: everything below `apex` (an element, or the document node) except
// the excluded subtrees, and comments only when asked for.
struct NodeSet {
    xmlNode *apex = nullptr;
    bool comments = false;

    void exclude(const xmlNode *subtree) {
        excluded_.insert(subtree);
        answers_.clear();
    }
    bool isExcluded(const xmlNode *node) const { return excluded_.count(node) != 0; }

    // The canonicaliser asks about every node, parents before children: each answer is kept, so
    // a question costs one lookup instead of a walk to the apex, and canonicalisation stays linear
    // in the size of the document whatever its depth.
    bool contains(const xmlNode *node) const {
        std::vector<const xmlNode *> unanswered;
        bool inside = false;
        for (const xmlNode *n = node; n != nullptr; n = n->parent) {
            if (const auto known = answers_.find(n); known != answers_.end()) {
                inside = known->second;
                break;
            }
            unanswered.push_back(n);
            if (isExcluded(n)) break;
            if (n == apex) {
                inside = true;
                break;
            }
        }
        // Walking back down: an excluded node takes its subtree out of the set.
        for (auto it = unanswered.rbegin(); it != unanswered.rend(); ++it) {
            if (isExcluded(*it)) inside = false;
            answers_.emplace(*it, inside);
        }
        return inside;
    }

private:
    std::unordered_set<const xmlNode *> excluded_;
    mutable std::unordered_map<const xmlNode *, bool> answers_;
};

// What libxml2's canonicaliser calls back with: the node set it asks about, the sink it writes to.
struct C14nCallbacks {
    const NodeSet &set;
    ByteSink &sink;
    core::CallbackGuard guard;
};

int visible(const NodeSet *set, xmlNodePtr node, xmlNodePtr parent) {
    if (node == nullptr) return 0;
    // Namespace nodes are xmlNs records; they and attributes belong to the element given as parent.
    if (node->type == XML_NAMESPACE_DECL || node->type == XML_ATTRIBUTE_NODE) {
        return parent != nullptr && set->contains(parent) ? 1 : 0;
    }
    if (node->type == XML_COMMENT_NODE && !set->comments) return 0;
    return set->contains(node) ? 1 : 0;
}

struct C14nMethod {
    int mode = XML_C14N_1_0;
    bool withComments = false;
    std::vector<std::string> inclusivePrefixes;  // exclusive canonicalisation only
};

std::optional<C14nMethod> c14nMethod(const std::string &algorithm, xmlNode *element) {
    struct Known {
        const char *uri;
        int mode;
        bool comments;
    };
    static constexpr Known known[] = {
        {"http://www.w3.org/TR/2001/REC-xml-c14n-20010315", XML_C14N_1_0, false},
        {"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments", XML_C14N_1_0, true},
        {"http://www.w3.org/2006/12/xml-c14n11", XML_C14N_1_1, false},
        {"http://www.w3.org/2006/12/xml-c14n11#WithComments", XML_C14N_1_1, true},
        {"http://www.w3.org/2001/10/xml-exc-c14n#", XML_C14N_EXCLUSIVE_1_0, false},
        {"http://www.w3.org/2001/10/xml-exc-c14n#WithComments", XML_C14N_EXCLUSIVE_1_0, true},
    };
    for (const auto &k : known) {
        if (algorithm != k.uri) continue;
        C14nMethod method{k.mode, k.comments, {}};
        if (k.mode == XML_C14N_EXCLUSIVE_1_0) {
            const auto inclusive = childrenWhere(
                element, [](const xmlNode *n) { return isElement(n, kExcC14nNs, "InclusiveNamespaces"); });
            if (!inclusive.empty()) {
                const std::string list = attribute(inclusive.front(), "PrefixList").value_or("");
                std::size_t pos = 0;
                while (pos < list.size()) {
                    while (pos < list.size() && isXmlSpace(list[pos])) ++pos;
                    std::size_t end = pos;
                    while (end < list.size() && !isXmlSpace(list[end])) ++end;
                    if (end > pos) method.inclusivePrefixes.push_back(list.substr(pos, end - pos));
                    pos = end;
                }
            }
        }
        return method;
    }
    return std::nullopt;
}

int isVisible(void *context, xmlNodePtr node, xmlNodePtr parent) {
    auto *callbacks = static_cast<C14nCallbacks *>(context);
    return callbacks->guard.run([&] { return visible(&callbacks->set, node, parent); }, 0);
}

int writeToSink(void *context, const char *buffer, int length) {
    auto *callbacks = static_cast<C14nCallbacks *>(context);
    return callbacks->guard.run(
        [&] { return callbacks->sink.write(buffer, static_cast<std::size_t>(length)) ? length : -1; }, -1);
}

bool canonicalize(xmlDoc *doc, const NodeSet &set, const C14nMethod &method, ByteSink &sink) {
    C14nCallbacks callbacks{set, sink, {}};
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(writeToSink, nullptr, &callbacks, nullptr);
    if (out == nullptr) return false;
    std::vector<xmlChar *> prefixes;
    for (const auto &prefix : method.inclusivePrefixes) {
        prefixes.push_back(const_cast<xmlChar *>(xml(prefix.c_str())));
    }
    prefixes.push_back(nullptr);
    const int written =
        xmlC14NExecute(doc, isVisible, &callbacks, method.mode,
                       method.inclusivePrefixes.empty() ? nullptr : prefixes.data(), method.withComments ? 1 : 0, out);
    const int closed = xmlOutputBufferClose(out);
    callbacks.guard.rethrow();
    return written >= 0 && closed >= 0 && sink.finish();
}

// The text nodes of a node set in document order, as the base64 transform reads its input.
bool writeText(const NodeSet &set, ByteSink &sink) {
    bool ok = true;
    walk(set.apex, [&](xmlNode *node) {
        if (!ok || set.isExcluded(node)) return false;
        if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && node->content != nullptr) {
            ok = sink.write(str(node->content), std::strlen(str(node->content)));
        }
        return true;
    });
    return ok && sink.finish();
}

// ---------------------------------------------------------------------------------------------
// Algorithms, by exact URI: a near miss is an unknown algorithm, never a guess.

// SHA-1 is refused for reference digests and signature methods (collisions can be bought), and
// accepted only where a certificate is named by its digest: that certificate must also have made
// the signature, so a collision gains nothing there.
constexpr std::string_view kSha1Digest = "http://www.w3.org/2000/09/xmldsig#sha1";
constexpr std::string_view kSha1SignatureMethods[] = {
    "http://www.w3.org/2000/09/xmldsig#rsa-sha1",
    "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha1",
};

struct DigestMethodEntry {
    std::string_view uri;
    HashAlgorithm hash;
};
constexpr DigestMethodEntry kDigestMethods[] = {
    {"http://www.w3.org/2001/04/xmlenc#sha256", HashAlgorithm::sha256},
    {"http://www.w3.org/2001/04/xmldsig-more#sha384", HashAlgorithm::sha384},
    {"http://www.w3.org/2001/04/xmlenc#sha512", HashAlgorithm::sha512},
};

enum class Padding { pkcs1, pss, ecdsa };

struct SignatureMethod {
    HashAlgorithm hash;
    Padding padding;
};

struct SignatureMethodEntry {
    std::string_view uri;
    SignatureMethod method;
};
constexpr SignatureMethodEntry kSignatureMethods[] = {
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", {HashAlgorithm::sha256, Padding::pkcs1}},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha384", {HashAlgorithm::sha384, Padding::pkcs1}},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512", {HashAlgorithm::sha512, Padding::pkcs1}},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256", {HashAlgorithm::sha256, Padding::ecdsa}},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha384", {HashAlgorithm::sha384, Padding::ecdsa}},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha512", {HashAlgorithm::sha512, Padding::ecdsa}},
    // RSASSA-PSS with MGF1 of the same hash and a salt as long as the hash.
    {"http://www.w3.org/2007/05/xmldsig-more#sha256-rsa-MGF1", {HashAlgorithm::sha256, Padding::pss}},
    {"http://www.w3.org/2007/05/xmldsig-more#sha384-rsa-MGF1", {HashAlgorithm::sha384, Padding::pss}},
    {"http://www.w3.org/2007/05/xmldsig-more#sha512-rsa-MGF1", {HashAlgorithm::sha512, Padding::pss}},
};

constexpr std::string_view kEnvelopedSignature = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr std::string_view kBase64 = "http://www.w3.org/2000/09/xmldsig#base64";

// The digest that names a certificate in the signed properties (SHA-1 allowed, see above).
std::optional<core::Bytes> certificateDigest(std::string_view method, core::ByteView der) {
    if (method == kSha1Digest) return asn1::digest("SHA1", der);
    for (const auto &entry : kDigestMethods) {
        if (entry.uri == method) return asn1::digest(cms::digestName(entry.hash), der);
    }
    return std::nullopt;
}

bool verifyPss(HashAlgorithm hash, core::ByteView signature, core::ByteView message, X509 *certificate) {
    EVP_PKEY *key = X509_get0_pubkey(certificate);
    if (key == nullptr) return false;
    const int type = EVP_PKEY_get_base_id(key);
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_RSA_PSS) return false;
    asn1::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX *pctx = nullptr;  // owned by ctx
    const bool ready =
        ctx && EVP_DigestVerifyInit_ex(ctx.get(), &pctx, cms::digestName(hash), nullptr, nullptr, key, nullptr) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1 &&
        EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, cms::digestName(hash), nullptr) == 1;
    const bool verified =
        ready && EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
    if (!verified) (void)asn1::drainOpensslErrors("signature check");
    return verified;
}

// ---------------------------------------------------------------------------------------------
// Issuer names and serial numbers as the signed properties give them

using X509NamePtr = std::unique_ptr<X509_NAME, asn1::OpensslDeleter<X509_NAME_free>>;
using AsnObjectPtr = std::unique_ptr<ASN1_OBJECT, asn1::OpensslDeleter<ASN1_OBJECT_free>>;
using AsnIntegerPtr = std::unique_ptr<ASN1_INTEGER, asn1::OpensslDeleter<ASN1_INTEGER_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, asn1::OpensslDeleter<GENERAL_NAMES_free>>;

struct NameAttribute {
    std::string type;
    std::string value;
    bool continuesRdn = false;  // joined to the one before by "+"
};

// Reads "CN=Some CA, O=Example\, Inc., C=TR" as RFC 4514 writes it, also with ";" separators,
// quoted values and spaces around the separators, as the producers we meet write it. Values in
// the "#" hexadecimal form are not read.
std::optional<std::vector<NameAttribute>> parseNameText(std::string_view text) {
    std::vector<NameAttribute> attributes;
    std::size_t i = 0;
    const auto skipSpaces = [&] {
        while (i < text.size() && isXmlSpace(text[i])) ++i;
    };
    const auto hexValue = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    bool continues = false;
    skipSpaces();
    if (i == text.size()) return std::nullopt;
    while (i < text.size()) {
        NameAttribute attribute;
        attribute.continuesRdn = continues;
        skipSpaces();
        while (i < text.size() && text[i] != '=') attribute.type += text[i++];
        if (i == text.size()) return std::nullopt;
        ++i;
        attribute.type = trimmed(attribute.type);
        if (attribute.type.empty()) return std::nullopt;
        skipSpaces();
        if (i < text.size() && text[i] == '#') return std::nullopt;
        const bool quoted = i < text.size() && text[i] == '"';
        if (quoted) ++i;
        std::size_t keep = 0;  // the value's length up to its last escaped or quoted character
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (quoted && c == '"') {
                ++i;
                break;
            }
            if (!quoted && (c == ',' || c == ';' || c == '+')) break;
            if (c == '\\') {
                if (i + 1 >= text.size()) return std::nullopt;
                const int high = hexValue(text[i + 1]);
                const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
                if (high >= 0 && low >= 0) {
                    attribute.value += static_cast<char>(high * 16 + low);
                    i += 2;
                } else {
                    attribute.value += text[++i];
                }
                keep = attribute.value.size();
                continue;
            }
            attribute.value += c;
            if (quoted || !isXmlSpace(c)) keep = attribute.value.size();
        }
        attribute.value.resize(keep);
        skipSpaces();
        continues = false;
        if (i < text.size()) {
            if (text[i] == '+')
                continues = true;
            else if (text[i] != ',' && text[i] != ';')
                return std::nullopt;
            ++i;
            if (i == text.size()) return std::nullopt;
        }
        attributes.push_back(std::move(attribute));
    }
    return attributes;
}

// Attribute type names as OpenSSL knows them, plus those other producers write.
AsnObjectPtr attributeType(std::string type) {
    if (type.size() > 4 && (type.starts_with("OID.") || type.starts_with("oid."))) type.erase(0, 4);
    if (AsnObjectPtr known{OBJ_txt2obj(type.c_str(), 0)}) return known;
    std::string lower = type;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::pair<std::string_view, const char *> aliases[] = {
        {"cn", "CN"},
        {"c", "C"},
        {"o", "O"},
        {"ou", "OU"},
        {"l", "L"},
        {"st", "ST"},
        {"s", "ST"},
        {"street", "street"},
        {"dc", "DC"},
        {"uid", "UID"},
        {"e", "emailAddress"},
        {"email", "emailAddress"},
        {"emailaddress", "emailAddress"},
        {"serialnumber", "serialNumber"},
        {"t", "title"},
        {"title", "title"},
        {"g", "GN"},
        {"gn", "GN"},
        {"givenname", "GN"},
        {"surname", "SN"},
        {"organizationidentifier", "2.5.4.97"},
    };
    for (const auto &[alias, name] : aliases) {
        if (lower == alias) return AsnObjectPtr(OBJ_txt2obj(name, 0));
    }
    return nullptr;
}

// The name built from the attributes, in the order given or reversed (RFC 4514 writes the most
// specific attribute first, the certificate the other way round).
X509NamePtr buildName(const std::vector<NameAttribute> &attributes, bool reversed) {
    // RDNs are reversed as wholes; the attributes inside a multi-valued RDN keep their order.
    std::vector<std::vector<const NameAttribute *>> rdns;
    for (const auto &attribute : attributes) {
        if (!attribute.continuesRdn || rdns.empty()) rdns.emplace_back();
        rdns.back().push_back(&attribute);
    }
    if (reversed) std::reverse(rdns.begin(), rdns.end());
    X509NamePtr name(X509_NAME_new());
    if (!name) return nullptr;
    for (const auto &rdn : rdns) {
        for (std::size_t k = 0; k < rdn.size(); ++k) {
            const AsnObjectPtr type = attributeType(rdn[k]->type);
            if (!type || X509_NAME_add_entry_by_OBJ(name.get(), type.get(), MBSTRING_UTF8,
                                                    reinterpret_cast<const unsigned char *>(rdn[k]->value.data()),
                                                    static_cast<int>(rdn[k]->value.size()), -1, k == 0 ? 0 : -1) != 1) {
                (void)asn1::drainOpensslErrors("issuer name");
                return nullptr;
            }
        }
    }
    return name;
}

// A comparison of last resort for a text we cannot read as a name: both sides in RFC 2253 form,
// without spaces after separators and in lower case.
std::string normalisedNameText(std::string text) {
    std::string out;
    bool afterSeparator = true;
    for (const char c : text) {
        if (afterSeparator && c == ' ') continue;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        afterSeparator = c == ',' || c == ';' || c == '+';
        if (c == ';') out.back() = ',';
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string rfc2253(const X509_NAME *name) {
    std::unique_ptr<BIO, asn1::OpensslDeleter<BIO_free>> bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) return {};
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// Trimmed, runs of white space as one space, ASCII in lower case: what OpenSSL's name comparison
// ignores too.
std::string normalisedValue(std::string_view value) {
    std::string out;
    for (const char c : trimmed(std::string(value))) {
        if (isXmlSpace(c) && !out.empty() && out.back() == ' ') continue;
        out += isXmlSpace(c) ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Attribute by attribute, with values decoded as the certificate parser decodes them. OpenSSL
// reads a T.61 string as Latin-1, while the card issuers we meet write Turkish Latin-5 in it and
// producers of the issuer text (our own builder among them) decode it so.
bool attributesMatch(const std::vector<NameAttribute> &given, const X509_NAME *issuer) {
    unsigned char *der = nullptr;
    const int length = i2d_X509_NAME(const_cast<X509_NAME *>(issuer), &der);
    struct OpensslFree {
        void operator()(unsigned char *q) const noexcept { OPENSSL_free(q); }
    };
    const std::unique_ptr<unsigned char, OpensslFree> owner(der);
    if (length <= 0) return false;
    try {
        using Rdn = std::vector<std::pair<std::string, std::string>>;  // type OID, normalised value
        std::vector<Rdn> actual;
        for (const auto &rdn : asn1::children(asn1::decodeExact(core::ByteView(der, static_cast<std::size_t>(length))),
                                              asn1::tag::sequence)) {
            actual.emplace_back();
            for (const auto &attribute : asn1::children(rdn, asn1::tag::set)) {
                const auto parts = asn1::children(attribute, asn1::tag::sequence);
                if (parts.size() != 2) return false;
                actual.back().emplace_back(asn1::readOid(parts[0]),
                                           normalisedValue(x509::X509Parser::_decodeAsn1String(parts[1])));
            }
        }
        std::vector<Rdn> named;
        for (const auto &attribute : given) {
            const AsnObjectPtr type = attributeType(attribute.type);
            char oid[128];
            if (!type || OBJ_obj2txt(oid, sizeof oid, type.get(), 1) <= 0) return false;
            if (!attribute.continuesRdn || named.empty()) named.emplace_back();
            named.back().emplace_back(oid, normalisedValue(attribute.value));
        }
        return named == actual || std::equal(named.rbegin(), named.rend(), actual.begin(), actual.end());
    } catch (const asn1::DerError &) {
        return false;
    }
}

bool nameTextMatches(std::string_view text, const X509_NAME *issuer) {
    if (const auto attributes = parseNameText(text)) {
        for (const bool reversed : {true, false}) {
            const X509NamePtr name = buildName(*attributes, reversed);
            if (name && X509_NAME_cmp(name.get(), issuer) == 0) return true;
        }
        if (attributesMatch(*attributes, issuer)) return true;
    }
    const std::string ours = rfc2253(issuer);
    return !ours.empty() && normalisedNameText(std::string(text)) == normalisedNameText(ours);
}

bool decimalSerialMatches(const std::string &text, const ASN1_INTEGER *serial) {
    BIGNUM *raw = nullptr;
    const int read = BN_dec2bn(&raw, text.c_str());
    asn1::BignumPtr given(raw);
    asn1::BignumPtr actual(ASN1_INTEGER_to_BN(serial, nullptr));
    return read > 0 && static_cast<std::size_t>(read) == text.size() && given && actual &&
           BN_cmp(given.get(), actual.get()) == 0;
}

// IssuerSerial of RFC 5035: SEQUENCE { issuer GeneralNames, serialNumber INTEGER, ... }. The issuer
// matches when one of its directory names is the certificate's issuer.
bool issuerSerialDerMatches(core::ByteView der, X509 *certificate) {
    try {
        const auto parts = asn1::children(asn1::decodeExact(der), asn1::tag::sequence);
        if (parts.size() < 2 || !parts[1].is(asn1::tag::integer)) return false;
        const unsigned char *p = parts[0].encoded.data();
        GeneralNamesPtr names(d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(parts[0].encoded.size())));
        p = parts[1].encoded.data();
        AsnIntegerPtr serial(d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(parts[1].encoded.size())));
        if (!names || !serial) {
            (void)asn1::drainOpensslErrors("issuer serial");
            return false;
        }
        if (ASN1_INTEGER_cmp(serial.get(), X509_get0_serialNumber(certificate)) != 0) return false;
        for (int k = 0; k < sk_GENERAL_NAME_num(names.get()); ++k) {
            const GENERAL_NAME *name = sk_GENERAL_NAME_value(names.get(), k);
            if (name->type == GEN_DIRNAME &&
                X509_NAME_cmp(name->d.directoryName, X509_get_issuer_name(certificate)) == 0)
                return true;
        }
        return false;
    } catch (const asn1::DerError &) {
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// The document: its identifiers and signatures, found once for all signatures in it

struct IdCarrier {
    xmlNode *element;
    std::string attribute;
};

struct KeyInfoCertificate {
    core::Bytes der;
    asn1::X509Ptr x509;
};

class Document {
public:
    Document(xmlDoc *doc, Restorer *restorer) : doc_(doc), root_(xmlDocGetRootElement(doc)), restorer_(restorer) {
        walk(root_, [&](xmlNode *node) {
            if (node->type != XML_ELEMENT_NODE) return false;
            if (isDsig(node, "Signature")) signatures_.push_back(node);
            for (const xmlAttr *attr = node->properties; attr != nullptr; attr = attr->next) {
                const bool plain = attr->ns == nullptr &&
                                   (xmlStrEqual(attr->name, xml("Id")) != 0 ||
                                    xmlStrEqual(attr->name, xml("ID")) != 0 || xmlStrEqual(attr->name, xml("id")) != 0);
                const bool xmlId = attr->ns != nullptr && xmlStrEqual(attr->ns->href, XML_XML_NAMESPACE) != 0 &&
                                   xmlStrEqual(attr->name, xml("id")) != 0;
                if (!plain && !xmlId) continue;
                auto &carriers = ids_[attributeValue(attr)];
                // One element carrying the same value twice still names one element.
                if (carriers.empty() || carriers.back().element != node) {
                    carriers.push_back({node, xmlId ? "xml:id" : str(attr->name)});
                }
            }
            return true;
        });
    }

    xmlDoc *doc() const { return doc_; }
    xmlNode *root() const { return root_; }
    const std::vector<xmlNode *> &signatures() const { return signatures_; }

    const std::vector<IdCarrier> *carriers(const std::string &identifier) const {
        const auto found = ids_.find(identifier);
        return found != ids_.end() ? &found->second : nullptr;
    }

    // The text of an element as the document has it, long runs included.
    std::string text(xmlNode *element) const {
        std::string parsed = textOf(element);
        if (restorer_ == nullptr) return parsed;
        StringSink original;
        RestoringSink restoring(*restorer_, original);
        const bool restored = restoring.write(parsed.data(), parsed.size()) && restoring.finish();
        restorer_->check();
        if (!restored) throw core::FormatError("The text of <" + std::string(str(element->name)) + "> cannot be read.");
        return original.text;
    }

    // Canonical form or text of a node set, with long runs restored on the way to `sink`.
    bool output(const NodeSet &nodes, const C14nMethod *canonical, ByteSink &sink) const {
        std::optional<RestoringSink> restoring;
        ByteSink *head = &sink;
        if (restorer_ != nullptr) head = &restoring.emplace(*restorer_, sink);
        const bool written =
            canonical != nullptr ? canonicalize(doc_, nodes, *canonical, *head) : writeText(nodes, *head);
        if (restorer_ != nullptr) restorer_->check();
        return written;
    }

private:
    static std::string attributeValue(const xmlAttr *attr) {
        std::string value;
        for (const xmlNode *part = attr->children; part != nullptr; part = part->next) {
            if (part->content != nullptr) value += str(part->content);
        }
        return value;
    }

    xmlDoc *doc_;
    xmlNode *root_;
    Restorer *restorer_;
    std::vector<xmlNode *> signatures_;
    std::map<std::string, std::vector<IdCarrier>> ids_;
};

xmlNode *enclosingSignature(xmlNode *node) {
    for (xmlNode *n = node; n != nullptr; n = n->parent) {
        if (isDsig(n, "Signature")) return n;
    }
    return nullptr;
}

const std::string kNotTheSigner =
    "The signing certificate named in the signed properties is not the certificate that made the signature.";
const std::string kIssuerSerialMismatch =
    "The issuer and serial number of the signing certificate in the signed properties are not those of the "
    "certificate that made the signature.";

// ---------------------------------------------------------------------------------------------
// One signature

class SignatureCheck {
public:
    SignatureCheck(const Document &document, xmlNode *signature) : d_(document), signature_(signature) {}

    XadesVerifyResult run() {
        const auto id = attribute(signature_, "Id");
        result_.label = id && !id->empty() ? *id : pathOf(signature_);

        // One of each: a second SignedInfo, SignatureValue or KeyInfo would be a second answer to
        // what was signed, and by whom.
        const auto signedInfos = dsigChildren(signature_, "SignedInfo");
        const auto values = dsigChildren(signature_, "SignatureValue");
        const auto keyInfos = dsigChildren(signature_, "KeyInfo");
        if (signedInfos.empty()) problem("Missing <ds:SignedInfo>.");
        if (values.empty()) problem("Missing <ds:SignatureValue>.");
        for (const auto &[found, name] : {std::pair{&signedInfos, "SignedInfo"}, std::pair{&values, "SignatureValue"},
                                          std::pair{&keyInfos, "KeyInfo"}}) {
            if (found->size() > 1) problem("The signature has more than one <ds:" + std::string(name) + ">.");
        }
        if (keyInfos.size() == 1) readCertificates(keyInfos.front());

        std::optional<SignatureMethod> method;
        std::optional<std::string> signedInfoBytes;
        if (signedInfos.size() == 1) {
            xmlNode *signedInfo = signedInfos.front();
            method = signatureMethod(signedInfo);
            signedInfoBytes = canonicalSignedInfo(signedInfo);
            const auto references = dsigChildren(signedInfo, "Reference");
            for (xmlNode *reference : references) checkReference(reference);
            // A signature over no reference signs nothing but itself.
            if (references.empty()) problem("No <ds:Reference> in <ds:SignedInfo>.");
        }
        readQualifyingProperties();
        if (values.size() == 1) readSignatureTimestamps(values.front());

        // The signer: the KeyInfo certificate whose key verifies the signature value, preferring
        // the one the signed properties name when several keys do; without one, the first.
        std::vector<std::size_t> verifying;
        if (method && signedInfoBytes && values.size() == 1 && !certificates_.empty()) {
            const auto value = core::base64Decode(withoutWhitespace(d_.text(values.front())));
            if (value && !value->empty()) {
                for (std::size_t k = 0; k < certificates_.size(); ++k) {
                    if (verifies(*method, *signedInfoBytes, *value, certificates_[k])) verifying.push_back(k);
                }
            }
        }
        std::size_t signer = verifying.empty() ? 0 : verifying.front();
        for (const std::size_t k : verifying) {
            if (namedBySignedProperties(certificates_[k])) {
                signer = k;
                break;
            }
        }
        result_.signatureValid = !verifying.empty();
        for (std::size_t k = 0; k < certificates_.size(); ++k) {
            if (k == signer) {
                result_.certificate = certificates_[k].der;
            } else {
                result_.otherCertificates.push_back(certificates_[k].der);
            }
        }
        if (!certificates_.empty()) checkSigningCertificate(certificates_[signer]);

        warnAboutUnsignedParts();
        result_.referencesValid = result_.problems.empty();
        return std::move(result_);
    }

private:
    // A part of the document that a reference covered, and how: `structure` when its canonical
    // form was digested (markup included), not only its text.
    struct Coverage {
        NodeSet nodes;
        bool structure;
    };

    void problem(std::string text) { result_.problems.push_back(std::move(text)); }

    void warnNotSigned(const xmlNode *element) {
        if (std::find(warned_.begin(), warned_.end(), element) != warned_.end()) return;
        warned_.push_back(element);
        result_.showsUnsignedContent = true;
        const auto id = attribute(element, "Id");
        result_.warnings.push_back("Part of the document is not signed: " + pathOf(element) +
                                   (id ? " (#" + *id + ")" : std::string()) + ".");
    }

    void readCertificates(xmlNode *keyInfo) {
        for (xmlNode *data : dsigChildren(keyInfo, "X509Data")) {
            for (xmlNode *element : dsigChildren(data, "X509Certificate")) {
                auto der = core::base64Decode(withoutWhitespace(d_.text(element)));
                KeyInfoCertificate certificate;
                if (der && !der->empty()) {
                    const unsigned char *p = der->data();
                    certificate.x509.reset(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
                    if (certificate.x509 && p != der->data() + der->size()) certificate.x509.reset();
                }
                if (!certificate.x509) {
                    (void)asn1::drainOpensslErrors("certificate");
                    result_.warnings.push_back("A certificate in <ds:KeyInfo> cannot be read and was left out.");
                    continue;
                }
                certificate.der = std::move(*der);
                certificates_.push_back(std::move(certificate));
            }
        }
    }

    std::optional<SignatureMethod> signatureMethod(xmlNode *signedInfo) {
        xmlNode *element = dsigChild(signedInfo, "SignatureMethod");
        if (element == nullptr) {
            problem("Missing <ds:SignatureMethod>.");
            return std::nullopt;
        }
        const std::string uri = attribute(element, "Algorithm").value_or("");
        for (const auto &entry : kSignatureMethods) {
            if (entry.uri == uri) return entry.method;
        }
        if (std::find(std::begin(kSha1SignatureMethods), std::end(kSha1SignatureMethods), uri) !=
            std::end(kSha1SignatureMethods)) {
            problem("The signature method " + uri + " uses SHA-1, which is no longer accepted.");
        } else {
            problem("Unsupported signature method " + uri + ".");
        }
        return std::nullopt;
    }

    std::optional<std::string> canonicalSignedInfo(xmlNode *signedInfo) {
        xmlNode *element = dsigChild(signedInfo, "CanonicalizationMethod");
        if (element == nullptr) {
            problem("Missing <ds:CanonicalizationMethod>.");
            return std::nullopt;
        }
        const std::string uri = attribute(element, "Algorithm").value_or("");
        const auto c14n = c14nMethod(uri, element);
        if (!c14n) {
            problem("Unsupported canonicalization method " + uri + ".");
            return std::nullopt;
        }
        NodeSet nodes;
        nodes.apex = signedInfo;
        nodes.comments = true;  // SignedInfo is taken whole; the method decides about comments
        StringSink canonical;
        if (!d_.output(nodes, &*c14n, canonical)) {
            problem("<ds:SignedInfo> cannot be canonicalized.");
            return std::nullopt;
        }
        return std::move(canonical.text);
    }

    // Resolves a same-document identifier to its one element, or says why not.
    xmlNode *target(const std::string &identifier, const std::string &name) {
        const auto *carriers = identifier.empty() ? nullptr : d_.carriers(identifier);
        if (carriers == nullptr) {
            problem(name + "target element not found.");
            return nullptr;
        }
        if (carriers->size() > 1) {
            std::string where;
            for (const auto &carrier : *carriers) {
                where += (where.empty() ? "" : ", ") + carrier.attribute + " on " + pathOf(carrier.element);
            }
            problem(name + "the identifier \"" + identifier + "\" occurs more than once in the document (" + where +
                    ").");
            return nullptr;
        }
        return carriers->front().element;
    }

    void checkReference(xmlNode *reference) {
        const auto uriAttribute = attribute(reference, "URI");
        const std::string uri = uriAttribute.value_or("");
        const std::string name = "Reference(" + uri + "): ";
        if (!uriAttribute) {
            problem("A reference without a URI names content that the document does not hold.");
            return;
        }
        xmlNode *digestMethod = dsigChild(reference, "DigestMethod");
        xmlNode *digestValue = dsigChild(reference, "DigestValue");
        if (digestMethod == nullptr) return problem(name + "missing DigestMethod.");
        if (digestValue == nullptr) return problem(name + "missing DigestValue.");
        const std::string digestUri = attribute(digestMethod, "Algorithm").value_or("");
        std::optional<HashAlgorithm> hash;
        for (const auto &entry : kDigestMethods) {
            if (entry.uri == digestUri) hash = entry.hash;
        }
        if (!hash) {
            return problem(digestUri == kSha1Digest
                               ? name + "the digest method " + digestUri + " uses SHA-1, which is no longer accepted."
                               : name + "unsupported digest method " + digestUri + ".");
        }

        // Dereferencing: the whole document or one element; bare names and the empty URI leave
        // comments out, the XPointer forms keep them.
        NodeSet nodes;
        std::string scope;
        const auto xpointerId = [&]() -> std::optional<std::string> {
            for (const char quote : {'\'', '"'}) {
                const std::string open = std::string("#xpointer(id(") + quote;
                const std::string close = std::string(1, quote) + "))";
                if (uri.starts_with(open) && uri.ends_with(close) && uri.size() > open.size() + close.size()) {
                    return uri.substr(open.size(), uri.size() - open.size() - close.size());
                }
            }
            return std::nullopt;
        }();
        if (uri.empty() || uri == "#xpointer(/)") {
            nodes.apex = reinterpret_cast<xmlNode *>(d_.doc());
            nodes.comments = !uri.empty();
        } else if (xpointerId || (uri.starts_with("#") && uri.find('(') == std::string::npos)) {
            const std::string identifier = xpointerId ? *xpointerId : uri.substr(1);
            nodes.apex = target(identifier, name);
            if (nodes.apex == nullptr) return;
            nodes.comments = xpointerId.has_value();
            scope = pathOf(nodes.apex) + " (#" + identifier + ")";
        } else if (uri.starts_with("#")) {
            return problem(name + "unsupported XPointer expression.");
        } else {
            return problem(name + "external content not provided.");
        }
        if (nodes.apex == reinterpret_cast<xmlNode *>(d_.doc()) || nodes.apex == d_.root()) {
            scope = "the whole document";
        }

        // The transforms turn the node set into octets once: by canonicalisation or by taking its
        // text for Base64 decoding. Further Base64 transforms decode those octets again.
        std::optional<C14nMethod> canonical;
        bool asText = false;
        int decodes = 0;
        xmlNode *transforms = dsigChild(reference, "Transforms");
        for (xmlNode *step = transforms != nullptr ? transforms->children : nullptr; step != nullptr;
             step = step->next) {
            if (step->type != XML_ELEMENT_NODE) continue;
            if (!isDsig(step, "Transform")) {
                return problem(name + "unexpected element <" + std::string(str(step->name)) + "> in <ds:Transforms>.");
            }
            const std::string algorithm = attribute(step, "Algorithm").value_or("");
            const bool octets = canonical.has_value() || asText;
            auto method = c14nMethod(algorithm, step);
            if (algorithm == kBase64) {
                if (!octets) asText = true;
                ++decodes;
            } else if (algorithm != kEnvelopedSignature && !method) {
                return problem(name + "unsupported transform " + algorithm + ".");
            } else if (octets) {
                // Both need a node set, which would mean parsing the octets again.
                return problem(name + "the transform " + algorithm + " cannot follow the transforms before it.");
            } else if (method) {
                canonical = std::move(method);
            } else {
                nodes.exclude(signature_);
            }
        }
        // A reference whose input holds its own signature digests its own DigestValue: it can
        // never match, and saying so beats a bare mismatch.
        if (nodes.contains(signature_)) {
            return problem(name +
                           "the reference covers its own signature without the enveloped-signature "
                           "transform.");
        }

        HashSink digest(*hash);
        std::vector<std::unique_ptr<Base64DecodeSink>> decoders;
        ByteSink *head = &digest;
        for (int k = 0; k < decodes; ++k) {
            decoders.push_back(std::make_unique<Base64DecodeSink>(*head));
            head = decoders.back().get();
        }
        const C14nMethod c14n = canonical.value_or(C14nMethod{});
        if (!d_.output(nodes, asText ? nullptr : &c14n, *head)) return problem(name + "transforms failed.");
        if (core::base64Decode(withoutWhitespace(d_.text(digestValue))) != digest.digest()) {
            return problem(name + "digest mismatch.");
        }
        if (std::find(result_.scope.begin(), result_.scope.end(), scope) == result_.scope.end()) {
            result_.scope.push_back(scope);
        }
        coverage_.push_back({std::move(nodes), !asText});
    }

    bool covered(const xmlNode *node, bool structure) const {
        return std::any_of(coverage_.begin(), coverage_.end(),
                           [&](const Coverage &c) { return (c.structure || !structure) && c.nodes.contains(node); });
    }

    // This signature's XAdES properties: the one QualifyingProperties in its objects, which must
    // name this signature, and its SignedProperties when a reference covered their markup.
    void readQualifyingProperties() {
        std::vector<std::pair<xmlNode *, xmlNode *>> found;  // object, QualifyingProperties
        for (xmlNode *object : dsigChildren(signature_, "Object")) {
            for (xmlNode *properties : xadesChildren(object, "QualifyingProperties"))
                found.emplace_back(object, properties);
        }
        if (found.empty()) return;
        if (found.size() > 1) return problem("The signature has more than one <xades:QualifyingProperties>.");
        xmlNode *object = found.front().first;
        xmlNode *properties = found.front().second;
        const auto target = attribute(properties, "Target");
        const auto id = attribute(signature_, "Id");
        if (target && (!id || *target != "#" + *id)) {
            return problem("The qualifying properties name another signature (" + *target + ") as their target.");
        }
        xmlNode *signedProperties = xadesChild(properties, "SignedProperties");
        if (signedProperties == nullptr || !covered(signedProperties, true)) return;
        signedProperties_ = xadesChild(signedProperties, "SignedSignatureProperties");
        // The object holding the properties counts as signed when it holds nothing else: its
        // unsigned properties are unsigned by design.
        const auto others = childrenWhere(object, [&](const xmlNode *n) {
            const bool text = n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE;
            return n != properties && (n->type == XML_ELEMENT_NODE || (text && !trimmed(str(n->content)).empty()));
        });
        if (others.empty()) propertiesObject_ = object;

        if (xmlNode *time = xadesChild(signedProperties_, "SigningTime")) {
            result_.signingTime = core::parseIso8601(trimmed(d_.text(time)));
        }
    }

    // The tokens of xades:SignatureTimeStamp. They are unsigned properties: a token that cannot be
    // read is the timestamp's failure, reported by whoever checks it, not the signature's.
    void readSignatureTimestamps(xmlNode *signatureValue) {
        for (xmlNode *object : dsigChildren(signature_, "Object")) {
            for (xmlNode *properties : xadesChildren(object, "QualifyingProperties")) {
                for (xmlNode *unsignedProperties : xadesChildren(properties, "UnsignedProperties")) {
                    for (xmlNode *holder : xadesChildren(unsignedProperties, "UnsignedSignatureProperties")) {
                        for (xmlNode *timestamp : xadesChildren(holder, "SignatureTimeStamp")) {
                            readSignatureTimestamp(timestamp, signatureValue);
                        }
                    }
                }
            }
        }
    }

    void readSignatureTimestamp(xmlNode *timestamp, xmlNode *signatureValue) {
        // Without its own method the timestamp takes inclusive canonicalisation 1.0.
        std::string uri = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
        xmlNode *method = dsigChild(timestamp, "CanonicalizationMethod");
        if (method != nullptr) uri = attribute(method, "Algorithm").value_or("");
        const auto c14n = c14nMethod(uri, method != nullptr ? method : timestamp);
        for (xmlNode *encapsulated : xadesChildren(timestamp, "EncapsulatedTimeStamp")) {
            XadesSignatureTimestamp found;
            if (auto der = core::base64Decode(withoutWhitespace(d_.text(encapsulated)))) found.token = std::move(*der);
            NodeSet nodes;
            nodes.apex = signatureValue;
            nodes.comments = true;  // the element is taken whole; the method decides about comments
            StringSink canonical;
            // An empty `covered` matches no imprint, so an unusable method fails the timestamp.
            if (c14n && d_.output(nodes, &*c14n, canonical))
                found.covered.assign(canonical.text.begin(), canonical.text.end());
            result_.signatureTimestamps.push_back(std::move(found));
        }
    }

    std::vector<xmlNode *> signingCertificateElements() const {
        std::vector<xmlNode *> elements = xadesChildren(signedProperties_, "SigningCertificate");
        for (xmlNode *v2 : xadesChildren(signedProperties_, "SigningCertificateV2")) elements.push_back(v2);
        return elements;
    }

    // The Cert of a SigningCertificate(V2) whose digest is that of `certificate`; problems for
    // digests that cannot be computed go to `problems`.
    xmlNode *namingCert(xmlNode *signingCertificate, const KeyInfoCertificate &certificate,
                        std::vector<std::string> &problems) const {
        for (xmlNode *cert : xadesChildren(signingCertificate, "Cert")) {
            xmlNode *certDigest = xadesChild(cert, "CertDigest");
            xmlNode *method = dsigChild(certDigest, "DigestMethod");
            xmlNode *value = dsigChild(certDigest, "DigestValue");
            if (method == nullptr || value == nullptr) {
                problems.push_back("A certificate in the signed properties is given without its digest.");
                continue;
            }
            const std::string uri = attribute(method, "Algorithm").value_or("");
            const auto digest = certificateDigest(uri, certificate.der);
            if (!digest) {
                problems.push_back(
                    "The signed properties give a certificate digest with the unsupported digest "
                    "method " +
                    uri + ".");
                continue;
            }
            if (core::base64Decode(withoutWhitespace(d_.text(value))) == *digest) return cert;
        }
        return nullptr;
    }

    bool namedBySignedProperties(const KeyInfoCertificate &certificate) const {
        const auto elements = signingCertificateElements();
        std::vector<std::string> ignored;
        return !elements.empty() && std::all_of(elements.begin(), elements.end(), [&](xmlNode *e) {
            return namingCert(e, certificate, ignored) != nullptr;
        });
    }

    bool issuerSerialMatches(xmlNode *cert, const KeyInfoCertificate &certificate) const {
        if (xmlNode *issuerSerial = xadesChild(cert, "IssuerSerial")) {
            xmlNode *issuer = dsigChild(issuerSerial, "X509IssuerName");
            xmlNode *serial = dsigChild(issuerSerial, "X509SerialNumber");
            if (issuer == nullptr || serial == nullptr) return false;
            return nameTextMatches(trimmed(d_.text(issuer)), X509_get_issuer_name(certificate.x509.get())) &&
                   decimalSerialMatches(trimmed(d_.text(serial)), X509_get0_serialNumber(certificate.x509.get()));
        }
        if (xmlNode *issuerSerial = xadesChild(cert, "IssuerSerialV2")) {
            const auto der = core::base64Decode(withoutWhitespace(d_.text(issuerSerial)));
            return der && issuerSerialDerMatches(*der, certificate.x509.get());
        }
        return true;
    }

    void checkSigningCertificate(const KeyInfoCertificate &signer) {
        for (xmlNode *element : signingCertificateElements()) {
            std::vector<std::string> problems;
            xmlNode *cert = namingCert(element, signer, problems);
            for (auto &text : problems) problem(std::move(text));
            if (cert == nullptr) {
                problem(kNotTheSigner);
            } else if (!issuerSerialMatches(cert, signer)) {
                problem(kIssuerSerialMismatch);
            }
        }
    }

    bool verifies(const SignatureMethod &method, const std::string &signedInfo, const core::Bytes &value,
                  const KeyInfoCertificate &certificate) const {
        const core::ByteView signedBytes = core::asBytes(signedInfo);
        switch (method.padding) {
            case Padding::pkcs1:
                return cms::CmsVerifier::verifyRsaSignature(method.hash, value, signedBytes, certificate.der);
            case Padding::pss: return verifyPss(method.hash, value, signedBytes, certificate.x509.get());
            case Padding::ecdsa:
                // XML signatures carry r and s side by side, each as long as the curve's order.
                if (value.size() % 2 != 0) return false;
                return cms::CmsVerifier::verifyEcdsaSignature(cms::CmsBuilder::rawEcdsaToDer(value),
                                                              cms::CmsVerifier::computeHash(signedBytes, method.hash),
                                                              certificate.der);
        }
        return false;
    }

    bool coveredForReaders(const xmlNode *node) const { return node == propertiesObject_ || covered(node, false); }

    // What a reader sees but this signature does not cover.
    //
    // Every ds:Object of the signature must be covered by a reference (the one holding the
    // qualifying properties counts when their signed part is covered and it holds nothing else).
    //
    // Wrapping: a reader finds content by where it stands, not by identifier, and is shown the
    // first element of a name. So for every element a reference covers by identifier, each
    // element of the same expanded name that comes before it in document order and that this
    // signature does not cover is reported: that is where a forged element is put when the signed
    // one has been moved aside. Elements inside another ds:Signature belong to that signature and
    // are not compared. The rule errs towards warning: a document where only the second of two
    // same-named elements is signed gets the warning too, which is true of it.
    void warnAboutUnsignedParts() {
        for (xmlNode *object : dsigChildren(signature_, "Object")) {
            if (!coveredForReaders(object)) warnNotSigned(object);
        }
        for (const auto &coverage : coverage_) {
            xmlNode *signedElement = coverage.nodes.apex;
            if (signedElement == nullptr || signedElement->type != XML_ELEMENT_NODE || signedElement == d_.root()) {
                continue;
            }
            const xmlNode *home = enclosingSignature(signedElement);
            bool reached = false;  // only what comes before the signed element is looked at
            walk(d_.root(), [&](xmlNode *node) {
                reached = reached || node == signedElement;
                if (reached || node->type != XML_ELEMENT_NODE) return false;
                const bool sameName =
                    xmlStrEqual(node->name, signedElement->name) != 0 &&
                    (signedElement->ns == nullptr
                         ? node->ns == nullptr
                         : node->ns != nullptr && xmlStrEqual(node->ns->href, signedElement->ns->href) != 0);
                if (sameName && enclosingSignature(node) == home && !coveredForReaders(node)) warnNotSigned(node);
                return true;
            });
        }
    }

    const Document &d_;
    xmlNode *signature_;
    XadesVerifyResult result_;
    std::vector<KeyInfoCertificate> certificates_;
    std::vector<Coverage> coverage_;
    xmlNode *signedProperties_ = nullptr;  // SignedSignatureProperties, when covered
    const xmlNode *propertiesObject_ = nullptr;
    std::vector<const xmlNode *> warned_;
};

std::vector<XadesVerifyResult> verifyParsed(const ParsedDocument &parsed) {
    prepare(parsed.doc.get());
    const Document document(parsed.doc.get(), parsed.restorer.get());
    if (document.signatures().empty()) throw core::FormatError("No <ds:Signature> element found.");
    std::vector<XadesVerifyResult> results;
    for (xmlNode *signature : document.signatures()) results.push_back(SignatureCheck(document, signature).run());
    return results;
}

ParsedDocument parseFile(FileSource &source, ErrorCapture &errors) {
    try {
        return parseDocument(source, errors);
    } catch (const core::FormatError &) {
        if (source.failed()) throw core::FormatError(source.unreadable());
        throw;
    }
}

}  // namespace

std::optional<HashAlgorithm> XadesVerifier::_hashAlgorithmFromDigestMethod(std::string_view algorithm) {
    for (const auto &entry : kDigestMethods) {
        if (entry.uri == algorithm) return entry.hash;
    }
    return std::nullopt;
}

bool XadesVerifier::_issuerNameMatches(std::string_view text, core::ByteView certificateDer) {
    const unsigned char *p = certificateDer.data();
    asn1::X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size())));
    if (!certificate) {
        (void)asn1::drainOpensslErrors("certificate");
        return false;
    }
    return nameTextMatches(text, X509_get_issuer_name(certificate.get()));
}

std::vector<XadesVerifyResult> XadesVerifier::verifyAll(std::string_view document) {
    ErrorCapture errors;
    MemorySource source(document);
    return verifyParsed(parseDocument(source, errors));
}

std::vector<XadesVerifyResult> XadesVerifier::verifyAllFile(const std::filesystem::path &document) {
    ErrorCapture errors;
    FileSource source(document);
    return verifyParsed(parseFile(source, errors));
}

XadesVerifyResult XadesVerifier::verify(std::string_view document) {
    return std::move(verifyAll(document).front());
}

XadesVerifyResult XadesVerifier::verifyFile(const std::filesystem::path &document) {
    return std::move(verifyAllFile(document).front());
}

}  // namespace tavrel::xml
