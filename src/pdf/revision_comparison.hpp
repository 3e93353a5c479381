// What the revisions appended after a signature change, judged object by object against the
// signed revision. Allowed are only additions that change nothing a reader is shown: validation
// data below /DSS (new objects, and its own containers growing), further signatures and document
// timestamps with their fields, and signature widgets that cannot be seen.
// Depends on core, crypto, asn1, platform and qpdf.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrel::pdf {

class RevisionComparison {
public:
    // Beyond these a file is not compared; what cannot be compared cannot be shown harmless.
    static constexpr std::size_t maxObjects = 1000000;
    static constexpr int maxPageTreeDepth = 256;
    static constexpr const char *tooManyObjects = "The PDF holds more than 1,000,000 objects.";
    static constexpr const char *pageTreeTooDeep = "The page tree of the PDF is nested more than 256 levels deep.";

    // Thrown by the constructor and onlyAddsSignatures when a limit above is passed.
    class LimitExceeded : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    RevisionComparison(QPDF &signedPdf, QPDF &wholePdf);

    // True when every change is one of the allowed additions above.
    bool onlyAddsSignatures();

private:
    bool isNew(QPDFObjGen og) const { return !xrefA_.count(og); }
    bool isChanged(QPDFObjGen og) const { return changed_.count(og) != 0; }

    bool rewrittenAsItWas(QPDFObjGen og);
    bool onlyAddsTo(QPDFObjectHandle a, QPDFObjectHandle b);
    bool trailersAgree();
    bool refersToLaterObjects();
    void explainNewBelow(QPDFObjectHandle h);
    bool checkCatalog(QPDFObjectHandle rootA, QPDFObjectHandle rootB);
    bool checkForm(QPDFObjectHandle formA, QPDFObjectHandle formB);
    bool checkNewField(QPDFObjectHandle field);
    bool checkSignedPlaceholders();
    bool checkSecurityStore(QPDFObjectHandle storeA, QPDFObjectHandle storeB);
    bool checkPages();
    std::vector<QPDFObjectHandle> signedPages();
    bool isSignatureWidget(QPDFObjectHandle annot);
    bool isSignedFieldWidget(QPDFObjectHandle annot);
    void collectShown();

    QPDF &a_;
    QPDF &b_;
    std::map<QPDFObjGen, QPDFXRefEntry> xrefA_, xrefB_;
    std::set<QPDFObjGen> changed_, explained_, signatureFields_, signedFields_;
    // Objects of the signed revision that the pages reach: what a reader is shown.
    std::set<QPDFObjGen> shown_;
};

}  // namespace tavrel::pdf
