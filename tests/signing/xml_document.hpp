// A signed XML document read with libxml2, an implementation independent of our writer: XPath
// with the ds and xades prefixes, element text, and canonical forms of elements.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <libxml/c14n.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

namespace tavrel::signing {

// Parses a file once and keeps the libxml2 tree for the life of the object. select() evaluates
// XPath on that tree, text() builds on select(), and canonical() serialises a subtree, with
// inside() deciding which nodes belong to it. Elements handed out are owned by the tree, so they
// must not be used after this object is gone.
class XmlDocument {
public:
    explicit XmlDocument(const std::filesystem::path &file)
        : doc_(xmlReadFile(file.string().c_str(), nullptr, XML_PARSE_HUGE), xmlFreeDoc) {
        if (!doc_) throw std::runtime_error("libxml2 cannot read " + file.string());
    }

    std::vector<xmlNodePtr> select(const std::string &xpath, xmlNodePtr from = nullptr) const {
        std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(doc_.get()),
                                                                             xmlXPathFreeContext);
        xmlXPathRegisterNs(ctx.get(), BAD_CAST "ds", BAD_CAST "http://www.w3.org/2000/09/xmldsig#");
        xmlXPathRegisterNs(ctx.get(), BAD_CAST "xades", BAD_CAST "http://uri.etsi.org/01903/v1.3.2#");
        xmlXPathRegisterNs(ctx.get(), BAD_CAST "xades141", BAD_CAST "http://uri.etsi.org/01903/v1.4.1#");
        // Relative paths start here, while a path beginning with "/" still searches from the
        // document root.
        if (from != nullptr) ctx->node = from;
        std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> found(
            xmlXPathEvalExpression(BAD_CAST xpath.c_str(), ctx.get()), xmlXPathFreeObject);
        std::vector<xmlNodePtr> nodes;
        // A failed evaluation gives a null object and a non-node result such as count() a null
        // node set; both end as an empty vector, the same as no match.
        if (found && found->nodesetval != nullptr) {
            for (int i = 0; i < found->nodesetval->nodeNr; ++i) nodes.push_back(found->nodesetval->nodeTab[i]);
        }
        return nodes;
    }

    std::string text(xmlNodePtr from, const std::string &xpath) const {
        const auto nodes = select(xpath, from);
        // Two matches give an empty string just as none does, so a non-empty result also shows
        // that the match was unique.
        if (nodes.size() != 1) return {};
        std::unique_ptr<xmlChar, decltype(xmlFree)> content(xmlNodeGetContent(nodes[0]), xmlFree);
        return content ? reinterpret_cast<const char *>(content.get()) : "";
    }

    // The element and everything inside it, as Canonical XML 1.0 (inclusive or exclusive).
    std::string canonical(xmlNodePtr element, xmlC14NMode mode) const {
        xmlOutputBufferPtr buffer = xmlAllocOutputBuffer(nullptr);
        // The null prefix list and the 0 mean no inclusive namespace prefixes and no comments in
        // the output.
        if (xmlC14NExecute(doc_.get(), &XmlDocument::inside, element, mode, nullptr, 0, buffer) < 0) {
            xmlOutputBufferClose(buffer);
            throw std::runtime_error("libxml2 cannot canonicalise");
        }
        // Copied by length before the close below frees the buffer.
        std::string text(reinterpret_cast<const char *>(xmlOutputBufferGetContent(buffer)),
                         xmlOutputBufferGetSize(buffer));
        xmlOutputBufferClose(buffer);
        return text;
    }

private:
    // Climbs the parent links until it meets the root: an attribute of a child goes attribute,
    // child, root and yields 1. A namespace node has no parent link, so its climb starts at the
    // element libxml2 passes along.
    static int inside(void *root, xmlNodePtr node, xmlNodePtr parent) {
        // A namespace node is visible where its element is.
        for (xmlNodePtr n = node->type == XML_NAMESPACE_DECL ? parent : node; n != nullptr; n = n->parent) {
            if (n == root) return 1;
        }
        return 0;
    }

    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc_;
};

}  // namespace tavrel::signing
