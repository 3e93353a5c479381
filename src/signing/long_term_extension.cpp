#include "signing/long_term_extension.hpp"

#include <fstream>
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

CmsSigner signerOf(core::ByteView der) {
    CmsSigner out{cms::CmsParser::parse(der), {}};
    if (out.parsed.signerInfos.empty()) throw core::FormatError("The signature has no signer.");
    const auto index = cms::CmsVerifier::findSignerCertificate(out.parsed.signerInfos[0], out.parsed.certificates);
    if (!index) throw core::FormatError("The signature does not carry its signer's certificate.");
    out.certificate = out.parsed.certificates[*index];
    return out;
}

core::Bytes readAll(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw core::FormatError("Cannot read " + file.string() + ".");
    std::ostringstream text;
    text << in.rdbuf();
    return core::toBytes(text.str());
}

}  // namespace

bool wantsValidationData(core::SignatureLevel level) {
    using L = core::SignatureLevel;
    return level != L::baseline_b && level != L::baseline_t;
}

bool wantsArchiveTimestamp(core::SignatureLevel level) {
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
    cms::ValidatedPath path;
    for (std::size_t i = 0; i < data.certificates.size(); ++i) {
        cms::ValidatedCertificate c{data.certificates[i], {}, {}};
        if (i < data.revocationOf.size() && data.revocationOf[i]) {
            const auto &source = *data.revocationOf[i];
            if (source.ocsp) {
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
    cms = cms::LongTermCms::addValidationValues(cms, {data.certificates, {}, {}});
    cms = cms::LongTermCms::addUnsignedAttribute(cms, oids::certificateRefs,
                                                 CompleteReferences::certificateRefs(path, context.hash));
    cms = cms::LongTermCms::addUnsignedAttribute(cms, oids::revocationRefs,
                                                 CompleteReferences::revocationRefs(path, context.hash));
    if (level == L::extended_c) return L::extended_c;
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

core::Result<core::SignatureLevel> extendCms(core::Bytes &cms, core::ByteView contentDigest, core::ByteView signer,
                                             const std::vector<core::Bytes> &carried, core::SignatureLevel level,
                                             const LongTermContext &context) {
    auto data = collect(signer, carried, context);
    if (data.isFailure()) return data.exception();
    const auto &d = data.value();
    if (isExtendedLevel(level)) return extendCmsExtended(cms, d, level, context);
    cms = cms::LongTermCms::addValidationValues(cms, {d.certificates, d.crls, d.ocspResponses});
    if (!wantsArchiveTimestamp(level)) return core::SignatureLevel::baseline_lt;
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
        const std::vector<core::Bytes> authorities(d.certificates.begin() + 1, d.certificates.end());
        xml::XadesBuilder::addCompleteReferences(prepared, authorities, d.crls, d.ocspResponses);
        if (level == L::extended_c) return L::extended_c;
        auto token = context.stamp(crypto::Hasher::digest(
            context.hash, core::asBytes(xml::XadesBuilder::sigAndRefsTimeStampInput(prepared, signatureValue))));
        if (token.isFailure()) return token.exception();
        xml::XadesBuilder::addSigAndRefsTimeStamp(prepared, token.value().der);
        if (level == L::extended_x) return L::extended_x;
    }
    xml::XadesBuilder::addValidationValues(prepared, d.certificates, d.crls, d.ocspResponses);
    if (level == L::extended_xl) return L::extended_xl;
    if (!wantsArchiveTimestamp(level)) return L::baseline_lt;
    auto token = context.stamp(xml::XadesBuilder::archiveTimeStampDigest(prepared, signatureValue, file));
    if (token.isFailure()) return token.exception();
    xml::XadesBuilder::addArchiveTimeStamp(prepared, token.value().der);
    return L::baseline_lta;
}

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

core::Result<core::SigningResult> extendSignatureFile(const fs::path &file, const std::optional<fs::path> &signature,
                                                      core::SignatureLevel level, const LongTermContext &context) {
    try {
        if (signature) {
            auto cms = readAll(*signature);
            const auto found = signerOf(cms);
            const auto hash = cms::hashAlgorithmForOid(found.parsed.signerInfos[0].digestAlgorithmOid);
            if (!hash) throw core::FormatError("The signature's digest algorithm is not one we support.");
            LongTermContext own = context;
            own.hash = *hash;
            auto made =
                extendCms(cms, crypto::hashFile(file, *hash), found.certificate, found.parsed.certificates, level, own);
            if (made.isFailure()) return made.exception();
            if (auto ec = platform::replaceFileAtomically(*signature, core::toString(cms))) {
                throw core::FormatError("Cannot write " + signature->string() + ": " + ec.message());
            }
            return core::SigningResult{true, signature->string(), made.value(), {}};
        }
        const auto signatures = pdf::PadesExtractor::extractAllFile(file);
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
        fs::copy_file(file, copy.path(), fs::copy_options::overwrite_existing);
        auto made = extendPdf(copy.path(), newest->cms, found.certificate, found.parsed.certificates, level, context);
        if (made.isFailure()) return made.exception();
        if (auto ec = copy.commit()) throw core::FormatError("Cannot write " + file.string() + ": " + ec.message());
        return core::SigningResult{true, file.string(), made.value(), {}};
    } catch (const std::exception &e) {
        return core::SigningException(std::string("Extending the signature failed: ") + e.what());
    }
}

}  // namespace tavrel::signing
