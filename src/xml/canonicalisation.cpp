// The implementation of what canonicalisation.hpp declares;
// it may use core, crypto, asn1, x509, cms, libxml2 and OpenSSL.
#include "xml/canonicalisation.hpp"

namespace tavrel::xml {
namespace {

// What libxml2's canonicaliser calls back with: the node set it asks about, the sink it writes to.
struct C14nCallbacks {
    const NodeSet &set;
    ByteSink &sink;
    // Holds what a callback throws, since an exception must not unwind through libxml2's C frames;
    // canonicalize rethrows it once libxml2 is done.
    core::CallbackGuard guard;
};

int visible(const NodeSet *set, xmlNodePtr node, xmlNodePtr parent) {
    if (node == nullptr) return 0;
    // Namespace nodes are xmlNs records; they and attributes belong to the element given as parent.
    if (node->type == XML_NAMESPACE_DECL || node->type == XML_ATTRIBUTE_NODE) {
        // The answer is the owning element's, so leaving an element out also leaves out its
        // attributes and namespace declarations; without a parent they are not visible.
        return parent != nullptr && set->contains(parent) ? 1 : 0;
    }
    // Comments need two permissions: this flag of the node set and withComments of the method,
    // which libxml2 applies itself.
    if (node->type == XML_COMMENT_NODE && !set->comments) return 0;
    return set->contains(node) ? 1 : 0;
}

int isVisible(void *context, xmlNodePtr node, xmlNodePtr parent) {
    auto *callbacks = static_cast<C14nCallbacks *>(context);
    return callbacks->guard.run([&] { return visible(&callbacks->set, node, parent); }, 0);
}

// libxml2 expects the number of bytes taken, so a sink's refusal or an exception becomes -1 and
// counts as a write error.
int writeToSink(void *context, const char *buffer, int length) {
    auto *callbacks = static_cast<C14nCallbacks *>(context);
    return callbacks->guard.run(
        [&] { return callbacks->sink.write(buffer, static_cast<std::size_t>(length)) ? length : -1; }, -1);
}

}  // namespace

bool canonicalize(xmlDoc *doc, const NodeSet &set, const C14nMethod &method, ByteSink &sink) {
    // Must outlive the output buffer, because closing the buffer can still call writeToSink.
    C14nCallbacks callbacks{set, sink, {}};
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(writeToSink, nullptr, &callbacks, nullptr);
    if (out == nullptr) return false;
    std::vector<xmlChar *> prefixes;
    for (const auto &prefix : method.inclusivePrefixes) {
        prefixes.push_back(const_cast<xmlChar *>(xml(prefix.c_str())));
    }
    // libxml2 finds the end of the list by this null. The entries borrow the strings of `method`,
    // which stays alive throughout the call.
    prefixes.push_back(nullptr);
    const int written =
        xmlC14NExecute(doc, isVisible, &callbacks, method.mode,
                       method.inclusivePrefixes.empty() ? nullptr : prefixes.data(), method.withComments ? 1 : 0, out);
    // Closing flushes the last bytes into the sink and frees the buffer, so it comes before
    // rethrow, which could otherwise leak it, and before finish, which must see the complete
    // output.
    const int closed = xmlOutputBufferClose(out);
    callbacks.guard.rethrow();
    return written >= 0 && closed >= 0 && sink.finish();
}

// The text nodes of a node set in document order, as the base64 transform reads its input.
bool writeText(const NodeSet &set, ByteSink &sink) {
    bool ok = true;
    walk(set.apex, [&](xmlNode *node) {
        if (!ok || set.isExcluded(node)) return false;
        // CDATA counts as text; comments and processing instructions add nothing.
        if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && node->content != nullptr) {
            ok = sink.write(str(node->content), std::strlen(str(node->content)));
        }
        return true;
    });
    return ok && sink.finish();
}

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
        // The whole URI must match, so a "#WithComments" form is never taken for its plain one.
        if (algorithm != k.uri) continue;
        C14nMethod method{k.mode, k.comments, {}};
        if (k.mode == XML_C14N_EXCLUSIVE_1_0) {
            const auto inclusive = childrenWhere(
                element, [](const xmlNode *n) { return isElement(n, kExcC14nNs, "InclusiveNamespaces"); });
            if (!inclusive.empty()) {
                // A missing PrefixList reads as empty and leaves no prefixes, for which
                // canonicalize passes null.
                const std::string list = attribute(inclusive.front(), "PrefixList").value_or("");
                std::size_t pos = 0;
                // For "ds  xs", the first pass takes 0 to 2, the second skips to 4 and takes "xs".
                while (pos < list.size()) {
                    while (pos < list.size() && isXmlSpace(list[pos])) ++pos;
                    std::size_t end = pos;
                    while (end < list.size() && !isXmlSpace(list[end])) ++end;
                    // Trailing white space leaves end equal to pos, and no empty prefix is added.
                    if (end > pos) method.inclusivePrefixes.push_back(list.substr(pos, end - pos));
                    pos = end;
                }
            }
        }
        return method;
    }
    return std::nullopt;
}

}  // namespace tavrel::xml
