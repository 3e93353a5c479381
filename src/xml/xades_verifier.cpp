// XML signature check: the document's identifiers and signatures, and for each signature its
// references resolved through their transforms and digested, its signature value checked with the
// KeyInfo certificate (crypto/signature_check) and its signed properties compared with that
// certificate. Parsing is in xml_tree, the document's bytes in document_source, canonicalisation in
// canonicalisation, the algorithms in signature_algorithms and issuer names in issuer_name.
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
#include "cms/cms_builder.hpp"
#include "cms/cms_oids.hpp"
#include "cms/timestamp_verifier.hpp"
#include "core/callback_guard.hpp"
#include "core/uuid.hpp"
#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "crypto/openssl.hpp"
#include "crypto/signature_check.hpp"
#include "x509/x509_parser.hpp"
#include "xml/canonicalisation.hpp"
#include "xml/document_source.hpp"
#include "xml/issuer_name.hpp"
#include "xml/key_value.hpp"
#include "xml/large_text_filter.hpp"
#include "xml/signature_algorithms.hpp"
#include "xml/xml_tree.hpp"
#include "xml/xpath_transforms.hpp"

namespace tavrel::xml {
namespace {

using core::HashAlgorithm;

// ---------------------------------------------------------------------------------------------
// The document: its identifiers and signatures, found once for all signatures in it

struct IdCarrier {
    xmlNode *element;
    std::string attribute;
};

// How a reference turned its node set into the octets it digested.
struct ReferenceInput {
    NodeSet nodes;
    std::optional<C14nMethod> c14n;  // none: the node set's text, for a Base64 transform
    int decodes = 0;
};

struct KeyInfoCertificate {
    core::Bytes der;
    crypto::X509Ptr x509;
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
            referenceCount_ = references.size();
            for (xmlNode *reference : references) checkReference(reference);
            // A signature over no reference signs nothing but itself.
            if (references.empty()) problem("No <ds:Reference> in <ds:SignedInfo>.");
        }
        readQualifyingProperties();
        if (values.size() == 1) readSignatureTimestamps(values.front());
        if (values.size() == 1 && signedInfos.size() == 1) {
            readLongTermProperties(signedInfos.front(), values.front(),
                                   keyInfos.size() == 1 ? keyInfos.front() : nullptr);
        }

        // The signer: the KeyInfo certificate whose key verifies the signature value, preferring
        // the one the signed properties name when several keys do; without one, the first.
        std::vector<std::size_t> verifying;
        if (method && signedInfoBytes && values.size() == 1 && !certificates_.empty()) {
            const auto value = crypto::base64Decode(withoutWhitespace(d_.text(values.front())));
            if (value && !value->empty()) {
                for (std::size_t k = 0; k < certificates_.size(); ++k) {
                    if (verifies(*method, *signedInfoBytes, *value, certificates_[k])) verifying.push_back(k);
                }
            }
        }
        // A signature that names its key but no certificate: its integrity can be judged, its
        // signer cannot be known.
        if (method && signedInfoBytes && values.size() == 1 && certificates_.empty() && keyInfos.size() == 1) {
            const auto value = crypto::base64Decode(withoutWhitespace(d_.text(values.front())));
            for (xmlNode *keyValue : dsigChildren(keyInfos.front(), "KeyValue")) {
                auto key = keyValuePublicKey(keyValue);
                if (!key || !value || value->empty()) continue;
                if (verifies(*method, *signedInfoBytes, *value, KeyInfoCertificate{std::move(*key), nullptr})) {
                    result_.signatureValid = true;
                    result_.keyValueOnly = true;
                    break;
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
        result_.signatureValid = result_.signatureValid || !verifying.empty();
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

    // What a timestamp added after the last unsigned signature property covers, with exclusive
    // canonicalisation. Call after run(), which resolved the references.
    void extensionInputs(HashAlgorithm hash, XadesExtensionInputs &out) const {
        const auto holders = unsignedSignatureProperties();
        const auto signedInfos = dsigChildren(signature_, "SignedInfo");
        const auto values = dsigChildren(signature_, "SignatureValue");
        const auto keyInfos = dsigChildren(signature_, "KeyInfo");
        if (holders.size() != 1 || signedInfos.size() != 1 || values.size() != 1 || keyInfos.size() > 1) return;
        xmlNode *holder = holders.front();
        out.hasUnsignedSignatureProperties = true;
        const auto bound = [&](const char *prefix, const char *uri) {
            const xmlNs *ns = xmlSearchNs(holder->doc, holder, BAD_CAST prefix);
            return ns != nullptr && xmlStrEqual(ns->href, BAD_CAST uri) != 0;
        };
        out.prefixesAsWritten = bound("ds", kDsigNs) && bound("xades", kXades132Ns);
        const auto exclusive = c14nMethod("http://www.w3.org/2001/10/xml-exc-c14n#", holder);
        if (!exclusive) return;
        StringSink covered;
        bool formed = true;
        for (xmlNode *element : sigAndRefsCovered(holder, values.front())) {
            NodeSet nodes;
            nodes.apex = element;
            nodes.comments = true;
            formed = formed && d_.output(nodes, &*exclusive, covered);
        }
        if (formed) out.sigAndRefsInput = std::move(covered.text);
        const auto properties = childrenWhere(holder, [](const xmlNode *n) { return n->type == XML_ELEMENT_NODE; });
        out.archiveDigest = archiveDigest(
            hash, *exclusive, {signedInfos.front(), values.front(), keyInfos.empty() ? nullptr : keyInfos.front()},
            properties);
    }

private:
    // A part of the document that a reference covered, and how: `structure` when its canonical
    // form was digested (markup included), not only its text.
    struct Coverage {
        NodeSet nodes;
        bool structure;
    };

    // A format fault unless said otherwise.
    void problem(std::string text, core::SubIndication sub = core::SubIndication::formatFailure) {
        result_.problems.push_back({sub, std::move(text)});
    }
    void weak(crypto::Digest digest) {
        if (!digest.weak()) return;
        auto &found = result_.weakDigests;
        if (std::find(found.begin(), found.end(), digest) == found.end()) found.push_back(digest);
    }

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
                auto der = crypto::base64Decode(withoutWhitespace(d_.text(element)));
                KeyInfoCertificate certificate;
                if (der && !der->empty()) {
                    const unsigned char *p = der->data();
                    certificate.x509.reset(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
                    if (certificate.x509 && p != der->data() + der->size()) certificate.x509.reset();
                }
                if (!certificate.x509) {
                    (void)crypto::drainOpensslErrors("certificate");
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
            if (entry.uri != uri) continue;
            if (entry.method.padding != Padding::eddsa) weak(entry.method.hash);
            return entry.method;
        }
        problem("Unsupported signature method " + uri + ".", core::SubIndication::cryptoConstraintsFailureNoPoe);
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
            problem("Unsupported canonicalization method " + uri + ".", core::SubIndication::signedDataNotFound);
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
            problem(name + "target element not found.", core::SubIndication::signedDataNotFound);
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
            problem("A reference without a URI names content that the document does not hold.",
                    core::SubIndication::signedDataNotFound);
            return;
        }
        xmlNode *digestMethod = dsigChild(reference, "DigestMethod");
        xmlNode *digestValue = dsigChild(reference, "DigestValue");
        if (digestMethod == nullptr) return problem(name + "missing DigestMethod.");
        if (digestValue == nullptr) return problem(name + "missing DigestValue.");
        const std::string digestUri = attribute(digestMethod, "Algorithm").value_or("");
        const auto hash = xml::digestMethod(digestUri);
        if (!hash)
            return problem(name + "unsupported digest method " + digestUri + ".",
                           core::SubIndication::cryptoConstraintsFailureNoPoe);
        weak(*hash);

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
            return problem(name + "unsupported XPointer expression.", core::SubIndication::signedDataNotFound);
        } else {
            return problem(name + "external content not provided.", core::SubIndication::signedDataNotFound);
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
            } else if (algorithm == kXPathTransform || algorithm == kXPathFilter2) {
                if (octets) {
                    return problem(name + "the transform " + algorithm + " cannot follow the transforms before it.");
                }
                const auto failed = applyXPath(d_.doc(), step, algorithm, nodes, [&](const std::string &id) {
                    const auto *carriers = d_.carriers(id);
                    return carriers != nullptr && carriers->size() == 1 ? carriers->front().element : nullptr;
                });
                if (failed) return problem(name + *failed, core::SubIndication::signedDataNotFound);
            } else if (algorithm != kEnvelopedSignature && !method) {
                return problem(name + "unsupported transform " + algorithm + ".",
                               core::SubIndication::signedDataNotFound);
            } else if (octets) {
                // Both need a node set, which would mean parsing the octets again.
                return problem(name + "the transform " + algorithm + " cannot follow the transforms before it.");
            } else if (method) {
                canonical = std::move(method);
            } else {
                // The transform takes this whole signature out of the node set. Content that a
                // wrapping attack moved inside the signature (into an Object) would then be
                // nothing at all: what was signed is no longer where the reference points.
                for (const xmlNode *n = nodes.apex; n != nullptr; n = n->parent) {
                    if (n == signature_) {
                        return problem(name +
                                       "the referenced element lies inside its own signature, which the "
                                       "enveloped-signature transform removes: nothing of what was signed is left.");
                    }
                }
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
        ReferenceInput input{nodes, asText ? std::nullopt : std::optional(canonical.value_or(C14nMethod{})), decodes};
        if (!replay(input, digest)) return problem(name + "transforms failed.");
        if (crypto::base64Decode(withoutWhitespace(d_.text(digestValue))) != digest.digest()) {
            return problem(name + "digest mismatch.", core::SubIndication::hashFailure);
        }
        if (std::find(result_.scope.begin(), result_.scope.end(), scope) == result_.scope.end()) {
            result_.scope.push_back(scope);
        }
        referenceInputs_.push_back(std::move(input));
        coverage_.push_back({std::move(nodes), !asText});
    }

    // A reference's data as its transforms make it, into `sink`.
    bool replay(const ReferenceInput &input, ByteSink &sink) const {
        std::vector<std::unique_ptr<Base64DecodeSink>> decoders;
        ByteSink *head = &sink;
        for (int k = 0; k < input.decodes; ++k) {
            decoders.push_back(std::make_unique<Base64DecodeSink>(*head));
            head = decoders.back().get();
        }
        return d_.output(input.nodes, input.c14n ? &*input.c14n : nullptr, *head);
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
            // What the properties say is still bound by the reference that covers them; a Target
            // that names another Id is a producer's slip, which keeps the signature from being
            // confirmed without proving it wrong.
            return problem("The qualifying properties name another signature (" + *target + ") as their target.",
                           core::SubIndication::sigConstraintsFailure);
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
        for (xmlNode *holder : unsignedSignatureProperties()) {
            for (xmlNode *timestamp : xadesChildren(holder, "SignatureTimeStamp")) {
                readTimestamp(timestamp, {signatureValue}, result_.signatureTimestamps);
            }
            readCompleteReferences(holder, signatureValue);
        }
    }

    std::vector<xmlNode *> unsignedSignatureProperties() const {
        std::vector<xmlNode *> holders;
        for (xmlNode *object : dsigChildren(signature_, "Object")) {
            for (xmlNode *properties : xadesChildren(object, "QualifyingProperties")) {
                for (xmlNode *unsignedProperties : xadesChildren(properties, "UnsignedProperties")) {
                    for (xmlNode *holder : xadesChildren(unsignedProperties, "UnsignedSignatureProperties")) {
                        holders.push_back(holder);
                    }
                }
            }
        }
        return holders;
    }

    // The Base64 values of the `inner` elements of each `list` child of `parent`.
    std::vector<core::Bytes> encapsulated(xmlNode *parent, const char *list, const char *inner) const {
        std::vector<core::Bytes> out;
        for (xmlNode *holder : list == nullptr ? std::vector<xmlNode *>{parent} : xadesChildren(parent, list)) {
            for (xmlNode *value : xadesChildren(holder, inner)) {
                if (auto der = crypto::base64Decode(withoutWhitespace(d_.text(value))); der && !der->empty()) {
                    out.push_back(std::move(*der));
                }
            }
        }
        return out;
    }

    // CertificateValues, RevocationValues and the archive timestamps, in the order they were added.
    void readLongTermProperties(xmlNode *signedInfo, xmlNode *signatureValue, xmlNode *keyInfo) {
        for (xmlNode *holder : unsignedSignatureProperties()) {
            std::vector<xmlNode *> before;
            for (xmlNode *property = holder->children; property != nullptr; property = property->next) {
                if (property->type != XML_ELEMENT_NODE) continue;
                if (isXades(property, "CertificateValues")) {
                    result_.hasCertificateValues = true;
                    for (auto &c : encapsulated(property, nullptr, "EncapsulatedX509Certificate"))
                        result_.certificateValues.push_back(std::move(c));
                } else if (isXades(property, "RevocationValues")) {
                    result_.hasRevocationValues = true;
                    for (auto &o : encapsulated(property, "OCSPValues", "EncapsulatedOCSPValue"))
                        result_.ocspValues.push_back(std::move(o));
                    for (auto &c : encapsulated(property, "CRLValues", "EncapsulatedCRLValue"))
                        result_.crlValues.push_back(std::move(c));
                } else if (isXades(property, "ArchiveTimeStamp")) {
                    readArchiveTimestamp(property, {signedInfo, signatureValue, keyInfo}, before);
                }
                before.push_back(property);
            }
        }
    }

    // The canonicalisation a XAdES timestamp names; without its own method it takes inclusive
    // canonicalisation 1.0. None for a method we do not know.
    static std::optional<C14nMethod> timestampMethod(xmlNode *timestamp) {
        std::string uri = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
        xmlNode *method = dsigChild(timestamp, "CanonicalizationMethod");
        if (method != nullptr) uri = attribute(method, "Algorithm").value_or("");
        return c14nMethod(uri, method != nullptr ? method : timestamp);
    }

    // The DER token of an EncapsulatedTimeStamp; empty when it is not Base64.
    core::Bytes tokenOf(xmlNode *encapsulated) const {
        auto der = crypto::base64Decode(withoutWhitespace(d_.text(encapsulated)));
        return der ? std::move(*der) : core::Bytes{};
    }

    void readArchiveTimestamp(xmlNode *timestamp, const std::array<xmlNode *, 3> &signatureParts,
                              const std::vector<xmlNode *> &before) {
        const auto c14n = timestampMethod(timestamp);
        for (xmlNode *encapsulatedStamp : xadesChildren(timestamp, "EncapsulatedTimeStamp")) {
            XadesArchiveTimestamp found;
            found.token = tokenOf(encapsulatedStamp);
            found.hash = cms::TimestampVerifier::read(found.token).imprintHash;
            // An empty digest matches no imprint: a reference that failed, or a method we do not
            // know, fails the archive timestamp.
            if (found.hash && c14n) found.coveredDigest = archiveDigest(*found.hash, *c14n, signatureParts, before);
            result_.archiveTimestamps.push_back(std::move(found));
        }
    }

    // What an archive timestamp after the properties `before` covers: the data of each reference,
    // then SignedInfo, SignatureValue and KeyInfo, then those properties, each element
    // canonicalised on its own. Empty when a part could not be formed.
    core::Bytes archiveDigest(crypto::Digest hash, const C14nMethod &c14n,
                              const std::array<xmlNode *, 3> &signatureParts,
                              const std::vector<xmlNode *> &before) const {
        if (referenceInputs_.size() != referenceCount_) return {};
        HashSink digest(hash);
        bool formed = true;
        for (const auto &input : referenceInputs_) formed = formed && replay(input, digest);
        std::vector<xmlNode *> elements(signatureParts.begin(), signatureParts.end());
        elements.insert(elements.end(), before.begin(), before.end());
        for (xmlNode *element : elements) {
            if (element == nullptr || !formed) continue;
            NodeSet nodes;
            nodes.apex = element;
            nodes.comments = true;
            formed = d_.output(nodes, &c14n, digest);
        }
        return formed ? digest.digest() : core::Bytes{};
    }

    // A timestamp property's tokens and what each must cover: the elements `covered`, each
    // canonicalised on its own by the timestamp's method, concatenated.
    void readTimestamp(xmlNode *timestamp, const std::vector<xmlNode *> &covered,
                       std::vector<XadesSignatureTimestamp> &into) {
        const auto c14n = timestampMethod(timestamp);
        for (xmlNode *encapsulated : xadesChildren(timestamp, "EncapsulatedTimeStamp")) {
            XadesSignatureTimestamp found;
            found.token = tokenOf(encapsulated);
            StringSink canonical;
            bool ok = c14n.has_value();
            for (xmlNode *element : covered) {
                NodeSet nodes;
                nodes.apex = element;
                nodes.comments = true;  // the element is taken whole; the method decides about comments
                ok = ok && d_.output(nodes, &*c14n, canonical);
            }
            // An empty `covered` matches no imprint, so an unusable method fails the timestamp.
            if (ok) found.covered.assign(canonical.text.begin(), canonical.text.end());
            into.push_back(std::move(found));
        }
    }

    // XAdES-C and -X: the digests the complete references give, and the SigAndRefsTimeStamp
    // tokens with what they cover (SignatureValue, the signature timestamps, both references).
    void readCompleteReferences(xmlNode *holder, xmlNode *signatureValue) {
        const auto digestOf = [&](xmlNode *parent, const char *name) {
            XadesReferenceDigest out;
            xmlNode *digest = xadesChild(parent, name);
            xmlNode *method = dsigChild(digest, "DigestMethod");
            xmlNode *value = dsigChild(digest, "DigestValue");
            if (method != nullptr) out.digestMethod = attribute(method, "Algorithm").value_or("");
            if (value != nullptr)
                out.digest = crypto::base64Decode(withoutWhitespace(d_.text(value))).value_or(core::Bytes{});
            return out;
        };
        // Every `item` of every `list` of `refs`, by the digest in its child `digest`.
        const auto collect = [&](xmlNode *refs, const char *list, const char *item, const char *digest,
                                 std::vector<XadesReferenceDigest> &into) {
            for (xmlNode *l : xadesChildren(refs, list)) {
                for (xmlNode *ref : xadesChildren(l, item)) into.push_back(digestOf(ref, digest));
            }
        };
        for (xmlNode *refs : xadesChildren(holder, "CompleteCertificateRefs")) {
            result_.hasCompleteCertificateRefs = true;
            collect(refs, "CertRefs", "Cert", "CertDigest", result_.certificateRefs);
        }
        for (xmlNode *refs : xadesChildren(holder, "CompleteRevocationRefs")) {
            result_.hasCompleteRevocationRefs = true;
            collect(refs, "CRLRefs", "CRLRef", "DigestAlgAndValue", result_.crlRefs);
            collect(refs, "OCSPRefs", "OCSPRef", "DigestAlgAndValue", result_.ocspRefs);
        }
        const auto covered = sigAndRefsCovered(holder, signatureValue);
        for (xmlNode *timestamp : xadesChildren(holder, "SigAndRefsTimeStamp")) {
            readTimestamp(timestamp, covered, result_.sigAndRefsTimestamps);
        }
    }

    // What a xades:SigAndRefsTimeStamp covers, in this order: SignatureValue, every
    // SignatureTimeStamp, the complete references (and attribute references, were there any).
    static std::vector<xmlNode *> sigAndRefsCovered(xmlNode *holder, xmlNode *signatureValue) {
        std::vector<xmlNode *> covered{signatureValue};
        for (const char *name : {"SignatureTimeStamp", "CompleteCertificateRefs", "CompleteRevocationRefs",
                                 "AttributeCertificateRefs", "AttributeRevocationRefs"}) {
            for (xmlNode *element : xadesChildren(holder, name)) covered.push_back(element);
        }
        return covered;
    }

    std::vector<xmlNode *> signingCertificateElements() const {
        std::vector<xmlNode *> elements = xadesChildren(signedProperties_, "SigningCertificate");
        for (xmlNode *v2 : xadesChildren(signedProperties_, "SigningCertificateV2")) elements.push_back(v2);
        return elements;
    }

    // The Cert of a SigningCertificate(V2) whose digest is that of `certificate`; problems for
    // digests that cannot be computed go to `problems`.
    xmlNode *namingCert(xmlNode *signingCertificate, const KeyInfoCertificate &certificate,
                        std::vector<core::Finding> &problems) const {
        for (xmlNode *cert : xadesChildren(signingCertificate, "Cert")) {
            xmlNode *certDigest = xadesChild(cert, "CertDigest");
            // XAdES 1.1.1 puts the digest's method and value in its own namespace.
            xmlNode *method = dsigChild(certDigest, "DigestMethod");
            xmlNode *value = dsigChild(certDigest, "DigestValue");
            if (method == nullptr) method = xadesChild(certDigest, "DigestMethod");
            if (value == nullptr) value = xadesChild(certDigest, "DigestValue");
            if (method == nullptr || value == nullptr) {
                problems.push_back({core::SubIndication::formatFailure,
                                    "A certificate in the signed properties is given without its digest."});
                continue;
            }
            const std::string uri = attribute(method, "Algorithm").value_or("");
            const auto digest = certificateDigest(uri, certificate.der);
            if (!digest) {
                problems.push_back({core::SubIndication::cryptoConstraintsFailureNoPoe,
                                    "The signed properties give a certificate digest with the unsupported digest "
                                    "method " +
                                        uri + "."});
                continue;
            }
            if (crypto::base64Decode(withoutWhitespace(d_.text(value))) == *digest) return cert;
        }
        return nullptr;
    }

    bool namedBySignedProperties(const KeyInfoCertificate &certificate) const {
        const auto elements = signingCertificateElements();
        std::vector<core::Finding> ignored;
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
            const auto der = crypto::base64Decode(withoutWhitespace(d_.text(issuerSerial)));
            return der && issuerSerialDerMatches(*der, certificate.x509.get());
        }
        return true;
    }

    void checkSigningCertificate(const KeyInfoCertificate &signer) {
        for (xmlNode *element : signingCertificateElements()) {
            std::vector<core::Finding> problems;
            xmlNode *cert = namingCert(element, signer, problems);
            for (auto &found : problems) problem(std::move(found.text), found.subIndication);
            if (cert == nullptr) {
                problem(kNotTheSigner, core::SubIndication::noSigningCertificateFound);
            } else if (!issuerSerialMatches(cert, signer)) {
                problem(kIssuerSerialMismatch, core::SubIndication::noSigningCertificateFound);
            }
        }
    }

    bool verifies(const SignatureMethod &method, const std::string &signedInfo, const core::Bytes &value,
                  const KeyInfoCertificate &certificate) const {
        if (method.padding == Padding::eddsa) {
            return crypto::verifyMessageSignature(certificate.der, core::asBytes(signedInfo), value);
        }
        const auto digest = crypto::Hasher::digest(method.hash, core::asBytes(signedInfo));
        switch (method.padding) {
            case Padding::pkcs1: return crypto::verifyDigestSignature(certificate.der, method.hash, digest, value);
            case Padding::pss:
                return crypto::verifyPssDigestSignature(certificate.der, method.hash, digest, value,
                                                        {method.hash, static_cast<int>(method.hash.length())});
            case Padding::ecdsa:
            case Padding::dsa: {
                // XML signatures carry r and s side by side, each as long as the key's order.
                const auto der = crypto::plainEcdsaToDer(value);
                return der && crypto::verifyDigestSignature(certificate.der, method.hash, digest, *der);
            }
            case Padding::eddsa: break;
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
    // What each reference of SignedInfo digested, in order, for the archive timestamps' input.
    std::vector<ReferenceInput> referenceInputs_;
    std::size_t referenceCount_ = 0;
    const xmlNode *propertiesObject_ = nullptr;
    std::vector<const xmlNode *> warned_;
};

XadesExtensionInputs extensionInputsOf(const ParsedDocument &parsed, HashAlgorithm hash) {
    prepare(parsed.doc.get());
    const Document document(parsed.doc.get(), parsed.restorer.get());
    if (document.signatures().empty()) throw core::FormatError("No <ds:Signature> element found.");
    if (document.signatures().size() > 1) {
        throw core::FormatError(
            "The document holds more than one signature; only a document with one can be extended.");
    }
    SignatureCheck check(document, document.signatures().front());
    XadesExtensionInputs out;
    out.signature = check.run();
    check.extensionInputs(hash, out);
    return out;
}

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

std::optional<crypto::Digest> XadesVerifier::_hashAlgorithmFromDigestMethod(std::string_view algorithm) {
    return digestMethod(algorithm);
}

bool XadesVerifier::_issuerNameMatches(std::string_view text, core::ByteView certificateDer) {
    const unsigned char *p = certificateDer.data();
    crypto::X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size())));
    if (!certificate) {
        (void)crypto::drainOpensslErrors("certificate");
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

XadesExtensionInputs XadesVerifier::extensionInputsFile(const std::filesystem::path &document,
                                                        core::HashAlgorithm hash) {
    ErrorCapture errors;
    FileSource source(document);
    return extensionInputsOf(parseFile(source, errors), hash);
}

XadesVerifyResult XadesVerifier::verify(std::string_view document) {
    return std::move(verifyAll(document).front());
}

XadesVerifyResult XadesVerifier::verifyFile(const std::filesystem::path &document) {
    return std::move(verifyAllFile(document).front());
}

}  // namespace tavrel::xml
