// Canonicalisation by libxml2 of a same-document node set, streamed into a sink: the node sets a
// reference's transforms select, the canonicalisation methods by exact URI, and the text a base64
// transform reads. Internal to the XML verifier. Depends on core, libxml2 and document_source.
#pragma once

#include <libxml/c14n.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "xml/document_source.hpp"
#include "xml/xml_tree.hpp"

namespace tavrel::xml {

// Node sets and canonicalisation

// A same-document node set: everything below `apex` (an element, or the document node) except
// the excluded subtrees, and comments only when asked for; XPath transforms narrow it further to
// the nodes of `only` and to what lies inside a subtree of each set of `within`.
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
        if (only && only->count(node) == 0) return false;
        for (const auto &roots : within) {
            const xmlNode *n = node;
            while (n != nullptr && roots->count(n) == 0) n = n->parent;
            if (n == nullptr) return false;
        }
        return inSubtree(node);
    }

    using Nodes = std::unordered_set<const xmlNode *>;
    std::shared_ptr<const Nodes> only;
    std::vector<std::shared_ptr<const Nodes>> within;

private:
    bool inSubtree(const xmlNode *node) const {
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

    std::unordered_set<const xmlNode *> excluded_;
    mutable std::unordered_map<const xmlNode *, bool> answers_;
};

struct C14nMethod {
    int mode = XML_C14N_1_0;
    bool withComments = false;
    std::vector<std::string> inclusivePrefixes;  // exclusive canonicalisation only
};

// The method an algorithm URI names, with the InclusiveNamespaces of `element` for exclusive
// canonicalisation; none for any other URI.
std::optional<C14nMethod> c14nMethod(const std::string &algorithm, xmlNode *element);
// The canonical form of `set` into `sink`; false when libxml2 or the sink fails.
bool canonicalize(xmlDoc *doc, const NodeSet &set, const C14nMethod &method, ByteSink &sink);
// The text nodes of a node set in document order, as the base64 transform reads its input.
bool writeText(const NodeSet &set, ByteSink &sink);

}  // namespace tavrel::xml
