// The implementation of what xpath_transforms.hpp declares; it may use core and libxml2.
#include "xml/xpath_transforms.hpp"

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tavrel::xml {
namespace {

// Narrows a node set by an XPath expression that the document itself supplies. applyXPath picks
// one of two routes, and both get their evaluation context from contextFor, whose userData leads
// here() and id() back to the expression's element and the identifier lookup. xpathTransform asks
// one compiled expression about each candidate node and stores the survivors in `nodes.only`;
// xpathFilter2 runs each of its expressions once and records whole subtrees to keep or exclude.
// None means success, and a returned sentence says why the transform was refused.
constexpr const char *kFilter2Namespace = "http://www.w3.org/2002/06/xmldsig-filter2";
// Enough for any expression a signature needs over any document we read; a hostile expression
// stops here instead of running for hours.
constexpr unsigned long kOperationLimit = 50'000'000;

// Handed to the libxml2 callbacks as a raw pointer in userData, so it must outlive the XPath
// context; both transforms declare it before the context for that reason.
struct Context {
    xmlNode *expressionElement = nullptr;
    const IdLookup *ids = nullptr;
};

// here(): the node that holds the expression (XML Signature, section 6.6.3).
void hereFunction(xmlXPathParserContextPtr parser, int arguments) {
    if (arguments != 0) {
        xmlXPathErr(parser, XPATH_INVALID_ARITY);
        return;
    }
    const auto *context = static_cast<const Context *>(parser->context->userData);
    // An expression element without children has no text node to return, so the element itself
    // stands in.
    xmlNode *holder = context->expressionElement->children != nullptr ? context->expressionElement->children
                                                                      : context->expressionElement;
    valuePush(parser, xmlXPathNewNodeSet(holder));
}

// id(): the element carrying an identifier, found as the rest of the verifier finds it.
void idFunction(xmlXPathParserContextPtr parser, int arguments) {
    if (arguments != 1) {
        xmlXPathErr(parser, XPATH_INVALID_ARITY);
        return;
    }
    // The popped string belongs to this function and is freed once copied; a null becomes an empty
    // identifier.
    xmlChar *text = xmlXPathPopString(parser);
    const std::string identifier = text != nullptr ? reinterpret_cast<const char *>(text) : "";
    xmlFree(text);
    const auto *context = static_cast<const Context *>(parser->context->userData);
    // When the lookup finds no element, the null it returns becomes an empty node set, not an
    // error.
    valuePush(parser, xmlXPathNewNodeSet((*context->ids)(identifier)));
}

struct XPathContextFree {
    void operator()(xmlXPathContext *c) const noexcept { xmlXPathFreeContext(c); }
};
struct XPathCompFree {
    void operator()(xmlXPathCompExpr *c) const noexcept { xmlXPathFreeCompExpr(c); }
};
struct XPathObjectFree {
    void operator()(xmlXPathObject *o) const noexcept { xmlXPathFreeObject(o); }
};

// A context for the expression in `element`: its namespaces, here() and id(), nothing else.
std::unique_ptr<xmlXPathContext, XPathContextFree> contextFor(xmlDoc *doc, xmlNode *element, Context &data) {
    std::unique_ptr<xmlXPathContext, XPathContextFree> context(xmlXPathNewContext(doc));
    if (!context) return nullptr;
    context->opLimit = kOperationLimit;
    context->userData = &data;
    // The array ends with a null entry and is ours to free; the namespaces it points to stay with
    // the tree.
    if (xmlNs **in = xmlGetNsList(doc, element)) {
        for (xmlNs **ns = in; *ns != nullptr; ++ns) {
            // XPath 1.0 reads an unprefixed name as being in no namespace, so a default namespace
            // is left out.
            if ((*ns)->prefix != nullptr) xmlXPathRegisterNs(context.get(), (*ns)->prefix, (*ns)->href);
        }
        xmlFree(in);
    }
    xmlXPathRegisterFunc(context.get(), reinterpret_cast<const xmlChar *>("here"), hereFunction);
    // The built-in id() knows only DTD and xml:id identifiers: it gives way to ours (a null
    // function removes an entry).
    xmlXPathRegisterFunc(context.get(), reinterpret_cast<const xmlChar *>("id"), nullptr);
    xmlXPathRegisterFunc(context.get(), reinterpret_cast<const xmlChar *>("id"), idFunction);
    return context;
}

// Every node a node set may hold that the canonicaliser asks about, below `apex`.
void collect(xmlNode *node, std::vector<xmlNode *> &out) {
    // Siblings are followed by the loop and children by recursion, which yields document order.
    // The stack grows by one call per element level, and parse() refuses documents nested more
    // than 256 deep.
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE || node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE ||
            node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE) {
            out.push_back(node);
        }
        if (node->type == XML_ELEMENT_NODE) collect(node->children, out);
    }
}

const std::string kLimit = "the XPath expression takes more work than any signature needs.";

std::optional<std::string> xpathTransform(xmlDoc *doc, xmlNode *transform, NodeSet &nodes, const IdLookup &ids) {
    const auto elements = dsigChildren(transform, "XPath");
    if (elements.size() != 1) return "the XPath transform does not hold exactly one <ds:XPath>.";
    Context data{elements.front(), &ids};
    auto context = contextFor(doc, elements.front(), data);
    // Compiled once, then run for every candidate. A missing context also leaves this null, so the
    // check below covers both failures.
    const std::unique_ptr<xmlXPathCompExpr, XPathCompFree> expression(
        context
            ? xmlXPathCtxtCompile(context.get(), reinterpret_cast<const xmlChar *>(textOf(elements.front()).c_str()))
            : nullptr);
    if (!expression) return "the XPath expression cannot be read.";
    std::vector<xmlNode *> candidates;
    if (nodes.apex->type == XML_DOCUMENT_NODE) {
        collect(nodes.apex->children, candidates);
    } else {
        // collect() moves on to the siblings of the node it is given, so the apex is added alone
        // and only its children are handed over.
        candidates.push_back(nodes.apex);
        collect(nodes.apex->children, candidates);
    }
    auto kept = std::make_shared<NodeSet::Nodes>();
    // One budget for the whole transform, however many nodes ask the expression.
    unsigned long spent = 0;
    for (xmlNode *node : candidates) {
        context->node = node;
        context->opCount = 0;
        // Each node gets what the earlier ones left: with 30,000,000 operations spent, the next
        // may use 20,000,000. The minimum taken below keeps `spent` within the limit, so this
        // unsigned subtraction cannot wrap.
        context->opLimit = kOperationLimit - spent;
        const int verdict = xmlXPathCompiledEvalToBoolean(expression.get(), context.get());
        spent += std::min(context->opCount, context->opLimit);
        if (verdict < 0) return spent >= kOperationLimit ? kLimit : "the XPath expression failed.";
        // Stops even after a good verdict: the next node would be given a limit of 0, which
        // libxml2 takes as no limit at all.
        if (spent >= kOperationLimit) return kLimit;
        if (verdict == 1) kept->insert(node);
    }
    // An earlier restriction stays in force: if `only` held a and b and the expression kept b and
    // c, just b remains. `nodes` is untouched until here, so a failed transform leaves it as it
    // was.
    if (nodes.only) {
        for (auto it = kept->begin(); it != kept->end();)
            it = nodes.only->count(*it) != 0 ? std::next(it) : kept->erase(it);
    }
    nodes.only = std::move(kept);
    return std::nullopt;
}

std::optional<std::string> xpathFilter2(xmlDoc *doc, xmlNode *transform, NodeSet &nodes, const IdLookup &ids) {
    const auto elements =
        childrenWhere(transform, [](const xmlNode *n) { return isElement(n, kFilter2Namespace, "XPath"); });
    if (elements.empty()) return "the XPath Filter 2.0 transform holds no <XPath>.";
    for (xmlNode *element : elements) {
        // A missing attribute reads as an empty operation and is refused like an unknown one.
        const std::string filter = attribute(element, "Filter").value_or("");
        if (filter != "intersect" && filter != "subtract") {
            return "the XPath Filter 2.0 operation \"" + filter + "\" is not supported.";
        }
        // Every <XPath> gets its own context and with it a full operation budget, unlike the
        // single budget of xpathTransform.
        Context data{element, &ids};
        auto context = contextFor(doc, element, data);
        if (!context) return "the XPath expression cannot be evaluated.";
        context->node = reinterpret_cast<xmlNode *>(doc);
        const std::unique_ptr<xmlXPathObject, XPathObjectFree> result(
            xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(textOf(element).c_str()), context.get()));
        if (!result) return context->opCount >= context->opLimit ? kLimit : "the XPath expression failed.";
        if (result->type != XPATH_NODESET) return "the XPath Filter 2.0 expression does not select nodes.";
        auto roots = std::make_shared<NodeSet::Nodes>();
        if (result->nodesetval != nullptr) {
            for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
                xmlNode *node = result->nodesetval->nodeTab[i];
                // Attributes and namespaces head no subtree. libxml2 also keeps namespace entries
                // as copies owned by the result, so such a pointer would dangle once the result is
                // freed; the other nodes belong to the document.
                if (node->type == XML_ATTRIBUTE_NODE || node->type == XML_NAMESPACE_DECL) continue;
                roots->insert(node);
            }
        }
        // An empty selection is recorded too, since intersecting with nothing is not the same as
        // having no filter.
        if (filter == "intersect") {
            nodes.within.push_back(std::move(roots));
            continue;
        }
        for (const xmlNode *root : *roots) {
            // A subtree that holds the apex takes everything.
            for (const xmlNode *n = nodes.apex; n != nullptr; n = n->parent) {
                if (n == root) nodes.exclude(nodes.apex);
            }
            nodes.exclude(root);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> applyXPath(xmlDoc *doc, xmlNode *transform, std::string_view algorithm, NodeSet &nodes,
                                      const IdLookup &ids) {
    // Any algorithm other than Filter 2.0 is treated as the XPath transform, so the caller has to
    // pass one of the two.
    return algorithm == kXPathFilter2 ? xpathFilter2(doc, transform, nodes, ids)
                                      : xpathTransform(doc, transform, nodes, ids);
}

}  // namespace tavrel::xml
