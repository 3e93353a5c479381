// The parsed XML document as the signature checks see it: libxml2 set up without network or
// entities, its diagnostics captured, elements of the signature syntax found by namespace and
// local name, and the document readied for canonicalisation. Internal to the XML verifier.
// Depends on core and libxml2.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/callback_guard.hpp"

namespace tavrel::xml {

inline const xmlChar *xml(const char *text) {
    return reinterpret_cast<const xmlChar *>(text);
}
inline const char *str(const xmlChar *text) {
    return reinterpret_cast<const char *>(text);
}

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

// A parsed document from `read`, without network, DTD or entity substitution, and refused past a
// nesting depth no signed document needs. Throws core::FormatError with the first error of the parse.
// `inputGuard`: the guard of the read callback, when it can throw.
DocPtr parse(xmlInputReadCallback read, void *input, ErrorCapture &errors, core::CallbackGuard *inputGuard = nullptr);

// Tree helpers. Elements of the signature syntax are found by namespace URI and local name: a
// prefix is the document's choice, and an element of another vocabulary that happens to share a
// local name must never stand in for ours. Attributes of the signature syntax carry no namespace.

inline constexpr const char *kDsigNs = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr const char *kXades132Ns = "http://uri.etsi.org/01903/v1.3.2#";
inline constexpr const char *kXades141Ns = "http://uri.etsi.org/01903/v1.4.1#";
// Older producers write the earlier versions, whose elements we read the same way.
inline constexpr const char *kXades122Ns = "http://uri.etsi.org/01903/v1.2.2#";
inline constexpr const char *kXades111Ns = "http://uri.etsi.org/01903/v1.1.1#";
inline constexpr const char *kExcC14nNs = "http://www.w3.org/2001/10/xml-exc-c14n#";

template <typename Match>
std::vector<xmlNode *> childrenWhere(xmlNode *parent, Match match) {
    std::vector<xmlNode *> found;
    for (xmlNode *child = parent != nullptr ? parent->children : nullptr; child != nullptr; child = child->next) {
        if (match(child)) found.push_back(child);
    }
    return found;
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

bool inNamespace(const xmlNode *node, const char *ns);

bool isElement(const xmlNode *node, const char *ns, const char *localName);

bool isDsig(const xmlNode *node, const char *localName);

// XAdES elements live in the 1.3.2 namespace (1.1.1 and 1.2.2 in older documents); 1.4.1 adds a
// few of its own.
bool isXades(const xmlNode *node, const char *localName);

std::vector<xmlNode *> dsigChildren(xmlNode *parent, const char *localName);

std::vector<xmlNode *> xadesChildren(xmlNode *parent, const char *localName);

xmlNode *dsigChild(xmlNode *parent, const char *localName);

xmlNode *xadesChild(xmlNode *parent, const char *localName);

// Where an element is, as a reader finds it: qualified names as the document writes them, with
// the position among siblings of the same expanded name when there are several.
std::string pathOf(const xmlNode *element);

// The text of an element and everything below it (text and CDATA).
std::string textOf(xmlNode *element);

std::optional<std::string> attribute(const xmlNode *element, const char *name);

bool isXmlSpace(char c);

std::string withoutWhitespace(std::string text);

std::string trimmed(const std::string &text);

// Readies a parsed document for checking: long text nodes cut into pieces (so canonicalising them
// does not hold them twice), and a document with entity references refused (core::FormatError).
void prepare(xmlDoc *doc);

}  // namespace tavrel::xml
