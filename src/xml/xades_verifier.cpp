// XML signature check on libxml2: parsing without network or entity expansion, reference digests
// through the standard transforms, canonicalisation streamed into the hash.
#include "xml/xades_verifier.hpp"

#include <libxml/c14n.h>
#include <libxml/dict.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>

#include "cms/cms_builder.hpp"
#include "cms/cms_verifier.hpp"
#include "core/hasher.hpp"
#include "core/uuid.hpp"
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

private:
    static void handle(void *self, xmlErrorPtr error) {
        auto *capture = static_cast<ErrorCapture *>(self);
        if (error == nullptr || error->level < XML_ERR_ERROR || capture->first_) return;
        std::string message = error->message != nullptr ? error->message : "unknown error";
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        capture->first_ = "XML syntax error: " + message + " (line " + std::to_string(error->line) + ")";
    }

    xmlStructuredErrorFunc previous_;
    void *previousContext_;
    std::optional<std::string> first_;
};

// No network, no external DTD, no entity substitution; text nodes beyond libxml2's default limit
// are accepted because an enveloped file of any size is one Base64 text node.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_HUGE;

void initialiseLibxml() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

DocPtr parse(xmlInputReadCallback read, void *input, const ErrorCapture &errors) {
    initialiseLibxml();
    std::unique_ptr<xmlParserCtxt, ParserFree> parser(xmlNewParserCtxt());
    if (!parser) throw std::bad_alloc();
    DocPtr doc(xmlCtxtReadIO(parser.get(), read, nullptr, input, nullptr, nullptr, kParseOptions));
    if (!doc || parser->wellFormed == 0 || parser->nsWellFormed == 0) {
        throw XadesVerifyException(errors.firstError().value_or("XML syntax error: document is not well-formed"));
    }
    return doc;
}

// ---------------------------------------------------------------------------------------------
// Tree helpers. Elements are found by local name whatever their namespace; attributes of the
// signature syntax carry no namespace.

bool isElement(const xmlNode *node, const char *localName) {
    return node != nullptr && node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, xml(localName)) != 0;
}

xmlNode *firstChild(xmlNode *parent, const char *localName) {
    if (parent == nullptr) return nullptr;
    for (xmlNode *child = parent->children; child != nullptr; child = child->next) {
        if (isElement(child, localName)) return child;
    }
    return nullptr;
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

xmlNode *firstDescendant(xmlNode *top, const char *localName) {
    xmlNode *found = nullptr;
    if (top == nullptr) return nullptr;
    walk(top, [&](xmlNode *node) {
        if (found != nullptr) return false;
        if (node != top && isElement(node, localName)) found = node;
        return found == nullptr;
    });
    return found;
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
            throw XadesVerifyException("Entity references are not supported (line " +
                                       std::to_string(xmlGetLineNo(node)) + ").");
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
        in_.open(path, std::ios::binary);
        if (!in_) throw XadesVerifyException("Cannot open " + path.string() + ".");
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

int readSource(void *context, char *buffer, int length) {
    return static_cast<DocumentSource *>(context)->read(buffer, static_cast<std::size_t>(length));
}

// Feeds the parser through a LargeTextFilter.
class FilteredReader {
public:
    FilteredReader(DocumentSource &source, std::string marker) : source_(source), filter_(std::move(marker)) {}

    static int read(void *context, char *buffer, int length) {
        return static_cast<FilteredReader *>(context)->next(buffer, static_cast<std::size_t>(length));
    }
    const LargeTextFilter &filter() const { return filter_; }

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
        if (failed_) throw XadesVerifyException(source_.unreadable());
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
        DocPtr doc = parse(FilteredReader::read, &reader, errors);
        if (!reader.filter().collided()) {
            std::unique_ptr<Restorer> restorer;
            if (!reader.filter().runs().empty()) restorer = std::make_unique<Restorer>(reader.filter(), source);
            return {std::move(doc), std::move(restorer)};
        }
    } catch (const XadesVerifyException &) {
        if (!reader.filter().collided()) throw;
    }
    // The document holds the marker itself: it is parsed again as it stands.
    if (!source.rewind()) throw XadesVerifyException(source.unreadable());
    errors.clear();
    return {parse(readSource, &source, errors), nullptr};
}

// ---------------------------------------------------------------------------------------------
// Node sets and canonicalisation

// A same-document node set: everything below `apex` (an element, or the document node) except
// the `excluded` subtrees, and comments only when asked for.
struct NodeSet {
    xmlNode *apex = nullptr;
    std::vector<const xmlNode *> excluded;
    bool comments = false;

    bool contains(const xmlNode *node) const {
        for (const xmlNode *n = node; n != nullptr; n = n->parent) {
            if (std::find(excluded.begin(), excluded.end(), n) != excluded.end()) return false;
            if (n == apex) return true;
        }
        return false;
    }
};

int isVisible(void *userData, xmlNodePtr node, xmlNodePtr parent) {
    const auto *set = static_cast<const NodeSet *>(userData);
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
            if (xmlNode *inclusive = firstChild(element, "InclusiveNamespaces")) {
                const std::string list = attribute(inclusive, "PrefixList").value_or("");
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

int writeToSink(void *context, const char *buffer, int length) {
    return static_cast<ByteSink *>(context)->write(buffer, static_cast<std::size_t>(length)) ? length : -1;
}

bool canonicalize(xmlDoc *doc, const NodeSet &set, const C14nMethod &method, ByteSink &sink) {
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(writeToSink, nullptr, &sink, nullptr);
    if (out == nullptr) return false;
    std::vector<xmlChar *> prefixes;
    for (const auto &prefix : method.inclusivePrefixes) {
        prefixes.push_back(const_cast<xmlChar *>(xml(prefix.c_str())));
    }
    prefixes.push_back(nullptr);
    const int written =
        xmlC14NExecute(doc, isVisible, const_cast<NodeSet *>(&set), method.mode,
                       method.inclusivePrefixes.empty() ? nullptr : prefixes.data(), method.withComments ? 1 : 0, out);
    const int closed = xmlOutputBufferClose(out);
    return written >= 0 && closed >= 0 && sink.finish();
}

// The text nodes of a node set in document order, as the base64 transform reads its input.
bool writeText(const NodeSet &set, ByteSink &sink) {
    bool ok = true;
    walk(set.apex, [&](xmlNode *node) {
        if (!ok || std::find(set.excluded.begin(), set.excluded.end(), node) != set.excluded.end()) return false;
        if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && node->content != nullptr) {
            ok = sink.write(str(node->content), std::strlen(str(node->content)));
        }
        return true;
    });
    return ok && sink.finish();
}

// ---------------------------------------------------------------------------------------------
// Algorithms

struct SignatureMethod {
    HashAlgorithm hash;
    bool ecdsa;
};

std::optional<SignatureMethod> signatureMethod(std::string_view algorithm) {
    struct Known {
        std::string_view suffix;
        SignatureMethod method;
    };
    static constexpr Known known[] = {
        {"ecdsa-sha256", {HashAlgorithm::sha256, true}}, {"ecdsa-sha384", {HashAlgorithm::sha384, true}},
        {"ecdsa-sha512", {HashAlgorithm::sha512, true}}, {"rsa-sha256", {HashAlgorithm::sha256, false}},
        {"rsa-sha384", {HashAlgorithm::sha384, false}},  {"rsa-sha512", {HashAlgorithm::sha512, false}},
    };
    for (const auto &k : known) {
        if (algorithm.ends_with(k.suffix)) return k.method;
    }
    return std::nullopt;
}

constexpr std::string_view kEnvelopedSignature = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr std::string_view kBase64 = "http://www.w3.org/2000/09/xmldsig#base64";

// ---------------------------------------------------------------------------------------------
// The check

class Verification {
public:
    Verification(xmlDoc *doc, Restorer *restorer) : doc_(doc), root_(xmlDocGetRootElement(doc)), restorer_(restorer) {}

    XadesVerifyResult run() {
        signature_ = isElement(root_, "Signature") ? root_ : firstDescendant(root_, "Signature");
        if (signature_ == nullptr) throw XadesVerifyException("No <ds:Signature> element found.");
        xmlNode *signedInfo = firstChild(signature_, "SignedInfo");
        if (signedInfo == nullptr) throw XadesVerifyException("Missing <ds:SignedInfo>.");
        xmlNode *signatureValue = firstChild(signature_, "SignatureValue");
        if (signatureValue == nullptr) throw XadesVerifyException("Missing <ds:SignatureValue>.");

        XadesVerifyResult result;
        const xmlNode *methodElement = firstChild(signedInfo, "SignatureMethod");
        const auto method = methodElement != nullptr
                                ? signatureMethod(attribute(methodElement, "Algorithm").value_or(""))
                                : std::nullopt;
        signatureHash_ = method ? method->hash : fallbackHash(signedInfo);

        result.certificate = certificate();

        std::size_t references = 0;
        walk(signedInfo, [&](xmlNode *node) {
            if (node == signedInfo || !isElement(node, "Reference")) return true;
            ++references;
            if (auto problem = checkReference(node)) result.problems.push_back(*problem);
            return false;
        });
        // A signature over no reference signs nothing but itself.
        if (references == 0) result.problems.emplace_back("No <ds:Reference> in <ds:SignedInfo>.");
        result.signingTime = signingTime();
        result.referencesValid = result.problems.empty();

        result.signatureValid = method && result.certificate &&
                                checkSignatureValue(signedInfo, signatureValue, *method, *result.certificate);
        return result;
    }

private:
    // Used for references whose digest method is not recognised when the signature method is
    // not either: the first reference's digest method, else SHA-256.
    static HashAlgorithm fallbackHash(xmlNode *signedInfo) {
        xmlNode *reference = firstDescendant(signedInfo, "Reference");
        xmlNode *digestMethod = firstChild(reference, "DigestMethod");
        if (digestMethod == nullptr) return HashAlgorithm::sha256;
        return XadesVerifier::_hashAlgorithmFromDigestMethod(attribute(digestMethod, "Algorithm").value_or(""))
            .value_or(HashAlgorithm::sha256);
    }

    // The text of an element as the document has it, long runs included.
    std::string text(xmlNode *element) const {
        std::string parsed = textOf(element);
        if (restorer_ == nullptr) return parsed;
        StringSink original;
        RestoringSink restoring(*restorer_, original);
        const bool restored = restoring.write(parsed.data(), parsed.size()) && restoring.finish();
        restorer_->check();
        if (!restored)
            throw XadesVerifyException("The text of <" + std::string(str(element->name)) + "> cannot be read.");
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

    std::optional<core::Bytes> certificate() const {
        xmlNode *x509 = firstChild(firstChild(firstChild(signature_, "KeyInfo"), "X509Data"), "X509Certificate");
        if (x509 == nullptr) return std::nullopt;
        auto der = core::base64Decode(withoutWhitespace(text(x509)));
        if (!der || der->empty()) return std::nullopt;
        return der;
    }

    // Only a signing time the signature covers: one inside an element that a matching reference
    // digested (SignedProperties, as XAdES has it). Anyone can write an unsigned one.
    std::optional<core::DateTime> signingTime() const {
        xmlNode *properties = firstDescendant(signature_, "QualifyingProperties");
        xmlNode *time = properties != nullptr ? firstDescendant(properties, "SigningTime") : nullptr;
        if (time == nullptr) return std::nullopt;
        bool signedTime = false;
        for (const xmlNode *node = time; node != nullptr && !signedTime; node = node->parent) {
            signedTime = std::find(covered_.begin(), covered_.end(), node) != covered_.end();
        }
        if (!signedTime) return std::nullopt;
        return core::parseIso8601(trimmed(text(time)));
    }

    std::optional<std::string> checkReference(xmlNode *reference) {
        const std::string uri = attribute(reference, "URI").value_or("");
        const std::string name = "Reference(" + uri + "): ";
        xmlNode *digestMethod = firstChild(reference, "DigestMethod");
        xmlNode *digestValue = firstChild(reference, "DigestValue");
        if (digestValue == nullptr) return name + "missing DigestValue.";
        const std::string expected = withoutWhitespace(text(digestValue));

        NodeSet nodes;
        if (uri.starts_with("#")) {
            const auto carriers = elementsWithId(uri.substr(1));
            if (carriers.size() > 1) return name + "identifier is not unique.";
            if (carriers.empty() || carriers.front() == root_) return name + "target element not found.";
            nodes.apex = carriers.front();
        } else if (!uri.empty()) {
            return name + "external content not provided.";
        }

        xmlNode *transforms = firstChild(reference, "Transforms");
        std::vector<xmlNode *> steps;
        for (xmlNode *t = transforms != nullptr ? transforms->children : nullptr; t != nullptr; t = t->next) {
            if (isElement(t, "Transform")) steps.push_back(t);
        }
        if (uri.empty()) {
            if (steps.empty()) {
                // Without transforms the root element is digested with every signature below it left out.
                nodes.apex = root_;
                walk(root_, [&](xmlNode *node) {
                    if (node != root_ && isElement(node, "Signature")) {
                        nodes.excluded.push_back(node);
                        return false;
                    }
                    return true;
                });
            } else {
                nodes.apex = reinterpret_cast<xmlNode *>(doc_);
            }
        }

        // The transforms turn the node set into octets once: by canonicalisation or by taking its
        // text for Base64 decoding. Further Base64 transforms decode those octets again.
        std::optional<C14nMethod> canonical;
        bool asText = false;
        int decodes = 0;
        for (xmlNode *step : steps) {
            const std::string algorithm = attribute(step, "Algorithm").value_or("");
            const bool octets = canonical.has_value() || asText;
            if (algorithm == kEnvelopedSignature && !octets) {
                nodes.excluded.push_back(signature_);
            } else if (auto method = c14nMethod(algorithm, step); method && !octets) {
                canonical = std::move(method);
            } else if (algorithm == kBase64) {
                if (!octets) asText = true;
                ++decodes;
            } else {
                return name + "unsupported transform " + algorithm + ".";
            }
        }

        const auto hash = XadesVerifier::_hashAlgorithmFromDigestMethod(
                              digestMethod != nullptr ? attribute(digestMethod, "Algorithm").value_or("") : "")
                              .value_or(signatureHash_);
        HashSink digest(hash);
        std::vector<std::unique_ptr<Base64DecodeSink>> decoders;
        ByteSink *head = &digest;
        for (int i = 0; i < decodes; ++i) {
            decoders.push_back(std::make_unique<Base64DecodeSink>(*head));
            head = decoders.back().get();
        }
        const C14nMethod c14n = canonical.value_or(C14nMethod{});
        const bool written = output(nodes, asText ? nullptr : &c14n, *head);
        if (!written) return name + "transforms failed.";
        if (core::base64Encode(digest.digest()) != expected) return name + "digest mismatch.";
        // Only a whole element counts as covered (no signature left out of it by a transform).
        if (uri.starts_with("#") && nodes.excluded.empty()) covered_.push_back(nodes.apex);
        return std::nullopt;
    }

    // Every element carrying the identifier in an Id, id or ID attribute, the root included: a
    // second carrier anywhere makes the reference ambiguous, which is how wrapping attacks work.
    std::vector<xmlNode *> elementsWithId(const std::string &identifier) const {
        std::vector<xmlNode *> carriers;
        walk(root_, [&](xmlNode *node) {
            if (node->type != XML_ELEMENT_NODE) return false;
            for (const char *name : {"Id", "id", "ID"}) {
                if (attribute(node, name) == identifier) {
                    carriers.push_back(node);
                    break;
                }
            }
            return true;
        });
        return carriers;
    }

    bool checkSignatureValue(xmlNode *signedInfo, xmlNode *signatureValue, const SignatureMethod &method,
                             const core::Bytes &certificate) const {
        const auto value = core::base64Decode(withoutWhitespace(text(signatureValue)));
        if (!value || value->empty()) return false;

        xmlNode *c14nElement = firstChild(signedInfo, "CanonicalizationMethod");
        std::optional<C14nMethod> c14n = C14nMethod{};
        if (c14nElement != nullptr) c14n = c14nMethod(attribute(c14nElement, "Algorithm").value_or(""), c14nElement);
        if (!c14n) return false;
        NodeSet nodes;
        nodes.apex = signedInfo;
        nodes.comments = true;  // SignedInfo is taken whole; the method decides about comments
        StringSink canonical;
        if (!output(nodes, &*c14n, canonical)) return false;

        const core::ByteView signedBytes = core::asBytes(canonical.text);
        if (method.ecdsa) {
            if (value->size() % 2 != 0) return false;
            return cms::CmsVerifier::verifyEcdsaSignature(cms::CmsBuilder::rawEcdsaToDer(*value),
                                                          cms::CmsVerifier::computeHash(signedBytes, method.hash),
                                                          certificate);
        }
        return cms::CmsVerifier::verifyRsaSignature(method.hash, *value, signedBytes, certificate);
    }

    xmlDoc *doc_;
    xmlNode *root_;
    Restorer *restorer_;
    xmlNode *signature_ = nullptr;
    HashAlgorithm signatureHash_ = HashAlgorithm::sha256;
    // The elements that references with a matching digest covered whole.
    std::vector<const xmlNode *> covered_;
};

XadesVerifyResult verifyParsed(const ParsedDocument &parsed) {
    prepare(parsed.doc.get());
    return Verification(parsed.doc.get(), parsed.restorer.get()).run();
}

}  // namespace

std::optional<HashAlgorithm> XadesVerifier::_hashAlgorithmFromDigestMethod(std::string_view algorithm) {
    if (algorithm.ends_with("#sha256") || algorithm.ends_with("#SHA256")) return HashAlgorithm::sha256;
    if (algorithm.ends_with("#sha384") || algorithm.ends_with("#SHA384")) return HashAlgorithm::sha384;
    if (algorithm.ends_with("#sha512") || algorithm.ends_with("#SHA512")) return HashAlgorithm::sha512;
    return std::nullopt;
}

XadesVerifyResult XadesVerifier::verify(std::string_view document) {
    ErrorCapture errors;
    MemorySource source(document);
    return verifyParsed(parseDocument(source, errors));
}

XadesVerifyResult XadesVerifier::verifyFile(const std::filesystem::path &document) {
    ErrorCapture errors;
    FileSource source(document);
    ParsedDocument parsed;
    try {
        parsed = parseDocument(source, errors);
    } catch (const XadesVerifyException &) {
        if (source.failed()) throw XadesVerifyException(source.unreadable());
        throw;
    }
    return verifyParsed(parsed);
}

}  // namespace tavrel::xml
