/*
 * Raises signatures to the long-term levels in three forms: CMS, XAdES and PDF. Each path first
 * collects validation data for the signer's certificate, then embeds it, and for the archive
 * levels asks context.stamp for a timestamp over the result; the order matters because each
 * timestamp is made over what was added before it. The functions return the level reached, which
 * can differ from the one asked for. Failed collecting or stamping comes back as a failed result,
 * while unusable input is thrown as FormatError, which extendSignatureFile turns into a failed
 * result as well.
 */
#include "signing/long_term_extension.hpp"

#include <fstream>
#include <memory>
#include <sstream>

#include "cms/cms_oids.hpp"
#include "cms/cms_parser.hpp"
#include "cms/cms_verifier.hpp"
#include "cms/complete_references.hpp"
#include "cms/long_term_cms.hpp"
#include "core/format_error.hpp"
#include "crypto/digest.hpp"
#include "pdf/pades_extractor.hpp"
#include "pdf/pades_helper.hpp"
#include "platform/atomic_file.hpp"
#include "platform/pending_file.hpp"
#include "xml/xades_builder.hpp"
#include "xml/xades_verifier.hpp"

namespace tavrel::signing {
namespace fs = std::filesystem;

namespace {

core::Result<ValidationData> collect(core::ByteView signer, const std::vector<core::Bytes> &carried,
                                     const LongTermContext &context) {
    return ValidationDataCollector::collect(signer, carried, context.at, context.validation);
}

// The first signer of a CMS and its certificate.
struct CmsSigner {
    cms::ParsedCms parsed;
    core::Bytes certificate;
};

// Only signerInfos[0] is looked at, so further signers of the same CMS are ignored. The
// certificate is copied out, which lets callers pass it on apart from the parsed structure.
CmsSigner signerOf(core::ByteView der) {
    CmsSigner out{cms::CmsParser::parse(der), {}};
    if (out.parsed.signerInfos.empty()) throw core::FormatError("The signature has no signer.");
    const auto index = cms::CmsVerifier::findSignerCertificate(out.parsed.signerInfos[0], out.parsed.certificates);
    if (!index) throw core::FormatError("The signature does not carry its signer's certificate.");
    out.certificate = out.parsed.certificates[*index];
    return out;
}

core::Bytes readAll(const fs::path &file) {
    // Binary mode keeps the DER bytes as they are; text mode would translate line ends on Windows.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw core::FormatError("Cannot read " + file.string() + ".");
    std::ostringstream text;
    text << in.rdbuf();
    return core::toBytes(text.str());
}

}  // namespace

bool wantsValidationData(core::SignatureLevel level) {
    using L = core::SignatureLevel;
    // Defined by exclusion: the extended levels count as well, and so would a level added to the
    // enum later.
    return level != L::baseline_b && level != L::baseline_t;
}

bool wantsArchiveTimestamp(core::SignatureLevel level) {
    // Both members take the same route below, and a request for either is reported back as
    // baseline_lta.
    return level == core::SignatureLevel::baseline_lta || level == core::SignatureLevel::baseline_lta_tsa;
}

bool isExtendedLevel(core::SignatureLevel level) {
    using L = core::SignatureLevel;
    return level == L::extended_c || level == L::extended_x || level == L::extended_xl;
}

namespace {

// The signer's path with the answer that vouched for each certificate, as the complete references
// name them.
cms::ValidatedPath validatedPath(const ValidationData &data) {
    // revocationOf runs parallel to certificates but may be shorter or have gaps; each entry holds
    // a kind and an index into that kind's list. With three certificates and the entries {ocsp,
    // 0}, {crl, 0}, the first gets ocspResponses[0], the second crls[0], and the third stays in
    // the path with no answer.
    cms::ValidatedPath path;
    for (std::size_t i = 0; i < data.certificates.size(); ++i) {
        cms::ValidatedCertificate c{data.certificates[i], {}, {}};
        if (i < data.revocationOf.size() && data.revocationOf[i]) {
            const auto &source = *data.revocationOf[i];
            if (source.ocsp) {
                // at() turns an index outside the list into an exception instead of a read past
                // its end.
                c.ocspResponses.push_back(data.ocspResponses.at(source.index));
            } else {
                c.crls.push_back(data.crls.at(source.index));
            }
        }
        path.push_back(std::move(c));
    }
    return path;
}

// CAdES-C, -X and -X-L on the first signer, each on top of the one before.
core::Result<core::SignatureLevel> extendCmsExtended(core::Bytes &cms, const ValidationData &data,
                                                     core::SignatureLevel level, const LongTermContext &context) {
    using L = core::SignatureLevel;
    using cms::CompleteReferences;
    namespace oids = cms::oids;
    const auto path = validatedPath(data);
    // Only the certificates go in here; the revocation answers are left out of this call and enter
    // as attribute values at the X-L step.
    cms = cms::LongTermCms::addValidationValues(cms, {data.certificates, {}, {}});
    cms = cms::LongTermCms::addUnsignedAttribute(cms, oids::certificateRefs,
                                                 CompleteReferences::certificateRefs(path, context.hash));
    cms = cms::LongTermCms::addUnsignedAttribute(cms, oids::revocationRefs,
                                                 CompleteReferences::revocationRefs(path, context.hash));
    if (level == L::extended_c) return L::extended_c;
    // The input is formed from `cms` as it now stands, so both reference attributes must already
    // be in it. If stamping fails, `cms` keeps those additions and the caller has to discard it,
    // as extendSignatureFile does by writing nothing.
    auto token = context.stamp(crypto::Hasher::digest(context.hash, cms::LongTermCms::escTimestampInput(cms)));
    if (token.isFailure()) return token.exception();
    cms = cms::LongTermCms::addUnsignedAttribute(cms, oids::escTimeStamp, token.value().der);
    if (level == L::extended_x) return L::extended_x;
    cms = cms::LongTermCms::addUnsignedAttribute(cms, oids::certValues, CompleteReferences::certificateValues(path));
    cms =
        cms::LongTermCms::addUnsignedAttribute(cms, oids::revocationValues, CompleteReferences::revocationValues(path));
    return L::extended_xl;
}

}  // namespace

// Changes `cms` in place, also when a later step fails. `contentDigest` has to be made with
// context.hash; extendSignatureFile sees to that by hashing the file with the algorithm it puts
// into the context.
core::Result<core::SignatureLevel> extendCms(core::Bytes &cms, core::ByteView contentDigest, core::ByteView signer,
                                             const std::vector<core::Bytes> &carried, core::SignatureLevel level,
                                             const LongTermContext &context) {
    auto data = collect(signer, carried, context);
    if (data.isFailure()) return data.exception();
    const auto &d = data.value();
    if (isExtendedLevel(level)) return extendCmsExtended(cms, d, level, context);
    cms = cms::LongTermCms::addValidationValues(cms, {d.certificates, d.crls, d.ocspResponses});
    if (!wantsArchiveTimestamp(level)) return core::SignatureLevel::baseline_lt;
    // Computed after the validation values went in, so that the archive timestamp takes them into
    // account. The hash index belongs to this very input and must travel with the token made for
    // its digest.
    const auto input = cms::LongTermCms::archiveTimestampInput(cms, contentDigest, context.hash);
    auto token = context.stamp(input.digest);
    if (token.isFailure()) return token.exception();
    cms = cms::LongTermCms::addArchiveTimestamp(cms, token.value().der, input.hashIndex);
    return core::SignatureLevel::baseline_lta;
}

core::Result<core::SignatureLevel> extendXades(xml::XadesPrepared &prepared, core::ByteView signatureValue,
                                               const fs::path &file, core::ByteView signer, core::SignatureLevel level,
                                               const LongTermContext &context) {
    using L = core::SignatureLevel;
    auto data = collect(signer, {}, context);
    if (data.isFailure()) return data.exception();
    const auto &d = data.value();
    if (isExtendedLevel(level)) {
        // The first certificate is the signer's own and is left out, so a path of three gives two
        // authorities. The list must not be empty, or begin() + 1 would point past its end.
        const std::vector<core::Bytes> authorities(d.certificates.begin() + 1, d.certificates.end());
        xml::XadesBuilder::addCompleteReferences(prepared, authorities, d.crls, d.ocspResponses);
        if (level == L::extended_c) return L::extended_c;
        auto token = context.stamp(crypto::Hasher::digest(
            context.hash, core::asBytes(xml::XadesBuilder::sigAndRefsTimeStampInput(prepared, signatureValue))));
        if (token.isFailure()) return token.exception();
        xml::XadesBuilder::addSigAndRefsTimeStamp(prepared, token.value().der);
        if (level == L::extended_x) return L::extended_x;
    }
    // Reached by X-L after its timestamp and by the baseline levels directly; C and X have
    // returned before this.
    xml::XadesBuilder::addValidationValues(prepared, d.certificates, d.crls, d.ocspResponses);
    if (level == L::extended_xl) return L::extended_xl;
    if (!wantsArchiveTimestamp(level)) return L::baseline_lt;
    auto token = context.stamp(xml::XadesBuilder::archiveTimeStampDigest(prepared, signatureValue, file));
    if (token.isFailure()) return token.exception();
    xml::XadesBuilder::addArchiveTimeStamp(prepared, token.value().der);
    return L::baseline_lta;
}

// Writes into `file` step by step, so a failure can leave it half extended; extendSignatureFile
// therefore passes a copy. The extended levels have no branch of their own here: they get the
// validation data and return baseline_lt.
core::Result<core::SignatureLevel> extendPdf(const fs::path &file, core::ByteView cms, core::ByteView signer,
                                             const std::vector<core::Bytes> &carried, core::SignatureLevel level,
                                             const LongTermContext &context) {
    auto data = collect(signer, carried, context);
    if (data.isFailure()) return data.exception();
    const auto &d = data.value();
    if (auto dss = pdf::PadesHelper::appendDss(file, {d.certificates, d.ocspResponses, d.crls},
                                               {core::Bytes(cms.begin(), cms.end())});
        dss.isFailure()) {
        return dss.exception();
    }
    if (!wantsArchiveTimestamp(level)) return core::SignatureLevel::baseline_lt;
    // The validation data is already in the file, so the document timestamp covers it. Digest,
    // length and offset describe the file as prepared; nothing may write to it before
    // embedSignature puts the token in.
    auto prepared = pdf::PadesHelper::prepareDocumentTimestamp(context.hash, file);
    if (prepared.isFailure()) return prepared.exception();
    auto token = context.stamp(prepared.value().digest);
    if (token.isFailure()) return token.exception();
    if (auto embedded = pdf::PadesHelper::embedSignature(token.value().der, file, prepared.value().hexStringLength,
                                                         prepared.value().contentsOffset);
        embedded.isFailure()) {
        return embedded.exception();
    }
    return core::SignatureLevel::baseline_lta;
}

namespace {

// An XAdES document raised step by step: each step appends unsigned signature properties into a
// fresh temporary copy beside the document; the document itself changes only at commit().
class XadesSteps {
public:
    explicit XadesSteps(fs::path document) : document_(std::move(document)) {}

    const fs::path &current() const { return copy_ ? copy_->path() : document_; }

    // Reads the signature as it stands now; `hash` makes the archive digest.
    xml::XadesExtensionInputs read(core::HashAlgorithm hash) const {
        return xml::XadesVerifier::extensionInputsFile(current(), hash);
    }

    // Appends the properties `made` added to a scratch preparation (written as the builder writes them).
    void append(const xml::XadesPrepared &made) {
        std::string text;
        for (const auto &property : made.unsignedSignatureProperties) text += property.written;
        // A new copy is written from current(), which may be the previous copy, so copy_ is
        // replaced only afterwards. If appending throws, the previous step is still in place. Each
        // copy is opened for document_, so whichever is last can be committed onto it.
        auto next = std::make_unique<platform::PendingFile>(document_);
        xml::XadesBuilder::appendUnsignedSignatureProperties(current(), next->path(), text);
        copy_ = std::move(next);
    }

    void commit() {
        if (!copy_) return;
        if (auto ec = copy_->commit())
            throw core::FormatError("Cannot write " + document_.string() + ": " + ec.message());
    }

private:
    fs::path document_;
    // Null until the first append; then the result of the latest step.
    std::unique_ptr<platform::PendingFile> copy_;
};

// A scratch preparation whose property list collects what one step adds.
xml::XadesPrepared scratch(core::HashAlgorithm hash) {
    xml::XadesPrepared p;
    p.hashAlgorithm = hash;
    return p;
}

// The one signature of an XAdES document, raised in place: what extendXades adds while signing,
// appended to the unsigned signature properties it already has.
core::Result<core::SignatureLevel> extendXadesDocument(const fs::path &file, core::SignatureLevel level,
                                                       const LongTermContext &context) {
    using L = core::SignatureLevel;
    XadesSteps steps(file);
    const auto before = steps.read(context.hash);
    const auto &signature = before.signature;
    if (!signature.referencesValid || !signature.signatureValid || !signature.certificate) {
        // The first recorded problem is the most telling reason; without one, a failed signature
        // value is named, and otherwise the message goes without a reason.
        const std::string why = !signature.problems.empty() ? " (" + signature.problems.front().text + ")"
                                : !signature.signatureValid ? " (its signature value does not verify)"
                                                            : "";
        throw core::FormatError("The XAdES signature is not intact" + why + "; it cannot be extended.");
    }
    if (signature.signatureTimestamps.empty()) {
        throw core::FormatError(
            "The XAdES signature has no signature timestamp; only a signature at level T or above can be extended.");
    }
    // append() inserts text exactly as the builder wrote it, so its prefixes must already stand
    // for the same namespaces in the document.
    if (!before.prefixesAsWritten) {
        throw core::FormatError(
            "The XAdES document names the XML-DSig and XAdES namespaces with other prefixes than ds and xades; "
            "Tavrel cannot extend it.");
    }
    // Certificates from both places in the signature are offered to the collector as candidates
    // for the signer's path.
    std::vector<core::Bytes> carried = signature.otherCertificates;
    carried.insert(carried.end(), signature.certificateValues.begin(), signature.certificateValues.end());
    auto data = collect(*signature.certificate, carried, context);
    if (data.isFailure()) return data.exception();
    const auto &d = data.value();
    if (isExtendedLevel(level)) {
        auto refs = scratch(context.hash);
        const std::vector<core::Bytes> authorities(d.certificates.begin() + 1, d.certificates.end());
        xml::XadesBuilder::addCompleteReferences(refs, authorities, d.crls, d.ocspResponses);
        steps.append(refs);
        if (level != L::extended_c) {
            // Read again from the copy that now holds the references, since the timestamp is made
            // over them; `before` describes the document without them.
            const auto input = steps.read(context.hash).sigAndRefsInput;
            if (input.empty()) throw core::FormatError("The references' timestamp input could not be formed.");
            auto token = context.stamp(crypto::Hasher::digest(context.hash, core::asBytes(input)));
            if (token.isFailure()) return token.exception();
            auto stamp = scratch(context.hash);
            xml::XadesBuilder::addSigAndRefsTimeStamp(stamp, token.value().der);
            steps.append(stamp);
        }
    }
    L made = L::baseline_lt;
    // `made` follows what was really added. C and X end without validation values; X-L adds them
    // after its timestamp; the baseline levels start as baseline_lt and become baseline_lta only
    // once the archive timestamp below is in.
    if (level == L::extended_c || level == L::extended_x) {
        made = level;
    } else {
        auto values = scratch(context.hash);
        xml::XadesBuilder::addValidationValues(values, d.certificates, d.crls, d.ocspResponses);
        steps.append(values);
        if (level == L::extended_xl) made = L::extended_xl;
    }
    if (wantsArchiveTimestamp(level)) {
        // Another fresh read, so that the digest includes the values just appended.
        const auto digest = steps.read(context.hash).archiveDigest;
        if (digest.empty()) throw core::FormatError("The archive timestamp's input could not be formed.");
        auto token = context.stamp(digest);
        if (token.isFailure()) return token.exception();
        auto archive = scratch(context.hash);
        xml::XadesBuilder::addArchiveTimeStamp(archive, token.value().der);
        steps.append(archive);
        made = L::baseline_lta;
    }
    // What was added must read back as part of this signature, and leave it intact.
    const auto after = steps.read(context.hash).signature;
    // Counts are compared with the first read because the document may have been extended before:
    // going from 3 certificate values to 3 means nothing was recognised, and one archive timestamp
    // must have become at least two. C and X add no values, so their references are checked
    // instead.
    const bool added = (made == L::extended_c || made == L::extended_x)
                           ? after.hasCompleteCertificateRefs
                           : after.certificateValues.size() > signature.certificateValues.size();
    if (!after.referencesValid || !after.signatureValid || !added ||
        (made == L::baseline_lta && after.archiveTimestamps.size() <= signature.archiveTimestamps.size())) {
        throw core::FormatError("The extended XAdES document did not read back as intended; it was left unchanged.");
    }
    // The document's only change; every earlier exit leaves it as it was.
    steps.commit();
    return made;
}

// Whether a file (not a PDF) is an XML document: its first character past blanks and a byte order mark.
bool looksLikeXml(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::string head(1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than 1024 bytes makes read() fail, yet gcount() still tells how much arrived.
    // A file that is empty or cannot be opened leaves `head` empty and so counts as not XML. For
    // the bytes EF BB BF 0A 3C, the mark is erased, the line feed skipped and '<' found at
    // position 1.
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (head.rfind("\xEF\xBB\xBF", 0) == 0) head.erase(0, 3);
    const auto first = head.find_first_not_of(" \t\r\n");
    return first != std::string::npos && head[first] == '<' && !pdf::PadesExtractor::looksLikePdf(core::asBytes(head));
}

}  // namespace

core::Result<core::SigningResult> extendSignatureFile(const fs::path &file, const std::optional<fs::path> &signature,
                                                      core::SignatureLevel level, const LongTermContext &context) {
    try {
        // A given signature file is treated as a detached CMS over `file`; otherwise the content
        // of `file` decides between XML and PDF.
        if (signature) {
            auto cms = readAll(*signature);
            const auto found = signerOf(cms);
            const auto hash = cms::hashAlgorithmForOid(found.parsed.signerInfos[0].digestAlgorithmOid);
            if (!hash) throw core::FormatError("The signature's digest algorithm is not one we support.");
            // The context is copied because the signer's digest algorithm replaces the caller's
            // choice, both for hashing the file and for the timestamps.
            LongTermContext own = context;
            own.hash = *hash;
            auto made =
                extendCms(cms, crypto::hashFile(file, *hash), found.certificate, found.parsed.certificates, level, own);
            if (made.isFailure()) return made.exception();
            // The extension was built in memory, so the signature file is replaced only once it is
            // complete.
            if (auto ec = platform::replaceFileAtomically(*signature, core::toString(cms))) {
                throw core::FormatError("Cannot write " + signature->string() + ": " + ec.message());
            }
            return core::SigningResult{true, signature->string(), made.value(), {}};
        }
        if (looksLikeXml(file)) {
            auto made = extendXadesDocument(file, level, context);
            if (made.isFailure()) return made.exception();
            return core::SigningResult{true, file.string(), made.value(), {}};
        }
        const auto signatures = pdf::PadesExtractor::extractAllFile(file);
        // Document timestamps are passed over, since they are not a signer's signature; the first
        // other entry in the extractor's order is the one extended.
        const auto newest =
            std::find_if(signatures.begin(), signatures.end(), [](const auto &s) { return !s.documentTimestamp; });
        if (newest == signatures.end()) {
            throw core::FormatError(
                "The file holds no PDF signature to extend; a detached signature is given with "
                "--signature.");
        }
        const auto found = signerOf(newest->cms);
        // The file changes only once the whole extension succeeded.
        platform::PendingFile copy(file);
        // Overwriting is allowed because a file may already exist at the pending path.
        fs::copy_file(file, copy.path(), fs::copy_options::overwrite_existing);
        auto made = extendPdf(copy.path(), newest->cms, found.certificate, found.parsed.certificates, level, context);
        if (made.isFailure()) return made.exception();
        if (auto ec = copy.commit()) throw core::FormatError("Cannot write " + file.string() + ": " + ec.message());
        return core::SigningResult{true, file.string(), made.value(), {}};
    } catch (const std::exception &e) {
        // Only thrown errors get this prefix; failures returned by collecting or stamping have
        // already left above in their own words.
        return core::SigningException(std::string("Extending the signature failed: ") + e.what());
    }
}

}  // namespace tavrel::signing
