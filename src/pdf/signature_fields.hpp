// The signature fields of a PDF's form, found as a reader finds them: by the form's field tree,
// each with its full name, walked with bounds a crafted tree cannot get round. Depends on core and
// qpdf.
#pragma once

#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace tavrel::pdf {

// A signature field's value found in the form, with the full name of its field.
struct FoundSignature {
    std::string fieldName;
    QPDFObjectHandle field;
    QPDFObjectHandle value;
};

// The signed signature fields of the form, in the order of its field tree.
std::vector<FoundSignature> signatureFields(QPDF &pdf);

}  // namespace tavrel::pdf
