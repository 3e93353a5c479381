// The implementation of what xml_tree.hpp declares;
// it may use core, crypto, asn1, x509, cms, libxml2 and OpenSSL.
#include "xml/xml_tree.hpp"

#include <libxml/SAX2.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/format_error.hpp"

namespace tavrel::xml {
namespace {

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

}  // namespace

// `inputGuard`: the guard of the read callback, when it can throw.
DocPtr parse(xmlInputReadCallback read, void *input, ErrorCapture &errors, core::CallbackGuard *inputGuard) {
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

bool isXades(const xmlNode *node, const char *localName) {
    return isElement(node, kXades132Ns, localName) || isElement(node, kXades141Ns, localName) ||
           isElement(node, kXades122Ns, localName) || isElement(node, kXades111Ns, localName);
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
        if (count > 1) {
            step += '[';
            step += std::to_string(position);
            step += ']';
        }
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

// Preparing the parsed document

constexpr std::size_t kTextPiece = std::size_t{1} << 20;

namespace {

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

}  // namespace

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

}  // namespace tavrel::xml
