// The implementation of what revision_comparison.hpp declares;
// it may use core, crypto, asn1, platform and qpdf.
#include "pdf/revision_comparison.hpp"

#include <functional>
#include <vector>

namespace tavrel::pdf {

namespace {

// Bounds the walks through crafted structures; real documents stay far below.
constexpr int maxDepth = 64;

bool sameEntry(const QPDFXRefEntry &a, const QPDFXRefEntry &b) {
    if (a.getType() != b.getType()) return false;
    if (a.getType() == 1) return a.getOffset() == b.getOffset();
    if (a.getType() == 2) {
        return a.getObjStreamNumber() == b.getObjStreamNumber() && a.getObjStreamIndex() == b.getObjStreamIndex();
    }
    return true;
}

std::string unparsed(QPDFObjectHandle h) {
    return h.isIndirect() ? h.unparse() : h.unparseResolved();
}

bool hasName(QPDFObjectHandle dict, const char *key, const char *value) {
    if (!dict.isDictionary()) return false;
    auto v = dict.getKey(key);
    return v.isName() && v.getName() == value;
}

std::set<std::string> keys(QPDFObjectHandle dict) {
    return dict.isDictionary() ? dict.getKeys() : std::set<std::string>{};
}

// The keys whose values differ between two versions of a dictionary.
std::set<std::string> differingKeys(QPDFObjectHandle a, QPDFObjectHandle b) {
    std::set<std::string> all = keys(a);
    for (const auto &k : keys(b)) all.insert(k);
    std::set<std::string> differing;
    for (const auto &k : all) {
        const bool inA = a.isDictionary() && a.hasKey(k);
        const bool inB = b.isDictionary() && b.hasKey(k);
        if (inA != inB || (inA && unparsed(a.getKey(k)) != unparsed(b.getKey(k)))) differing.insert(k);
    }
    return differing;
}

// A widget a reader does not show: hidden, or placed in a rectangle without area.
bool isInvisible(QPDFObjectHandle widget) {
    auto flags = widget.getKey("/F");
    if (flags.isInteger() && (flags.getIntValue() & 2) != 0) return true;
    auto rect = widget.getKey("/Rect");
    if (!rect.isArray() || rect.getArrayNItems() != 4) return false;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        auto item = rect.getArrayItem(i);
        if (!item.isNumber()) return false;
        v[i] = item.getNumericValue();
    }
    return v[0] == v[2] || v[1] == v[3];
}

// The array `b` keeps every item of `a` (which may be absent) and adds only items that `allowed`
// accepts.
bool keptAndAdded(QPDFObjectHandle a, QPDFObjectHandle b, const std::function<bool(QPDFObjectHandle)> &allowed) {
    if (!b.isArray() || (!a.isNull() && !a.isArray())) return false;
    std::multiset<std::string> before;
    if (a.isArray()) {
        for (auto item : a.aitems()) before.insert(unparsed(item));
    }
    for (auto item : b.aitems()) {
        auto at = before.find(unparsed(item));
        if (at != before.end()) {
            before.erase(at);
        } else if (!allowed(item)) {
            return false;
        }
    }
    return before.empty();
}

// The container `b` holds everything `a` held, references to the same objects and direct values
// that are equal or themselves only grew. Streams never count as grown: their data is opaque.
bool onlyGrew(QPDFObjectHandle a, QPDFObjectHandle b, int depth = 0) {
    if (depth > maxDepth || a.isStream() || b.isStream()) return false;
    if (a.isArray()) return keptAndAdded(a, b, [](QPDFObjectHandle) { return true; });
    if (!a.isDictionary() || !b.isDictionary()) return false;
    for (const auto &key : a.getKeys()) {
        if (!b.hasKey(key)) return false;
        auto va = a.getKey(key);
        auto vb = b.getKey(key);
        if (unparsed(va) == unparsed(vb)) continue;
        if (va.isIndirect() || vb.isIndirect() || !onlyGrew(va, vb, depth + 1)) return false;
    }
    return true;
}

}  // namespace

RevisionComparison::RevisionComparison(QPDF &signedPdf, QPDF &wholePdf)
    : a_(signedPdf), b_(wholePdf), xrefA_(a_.getXRefTable()), xrefB_(b_.getXRefTable()) {
    if (xrefB_.size() > maxObjects) throw LimitExceeded(tooManyObjects);
}

bool RevisionComparison::onlyAddsSignatures() {
    for (const auto &[og, entry] : xrefA_) {
        if (!xrefB_.count(og)) return false;  // an object was deleted
    }
    for (const auto &[og, entry] : xrefB_) {
        auto at = xrefA_.find(og);
        if (at == xrefA_.end() || !sameEntry(at->second, entry)) changed_.insert(og);
    }
    // Bytes after the signed revision that change no object are no update a reader would show;
    // they are not a signature either.
    if (changed_.empty()) return false;
    if (!trailersAgree()) return false;
    if (refersToLaterObjects()) return false;
    collectShown();

    auto rootA = a_.getRoot();
    auto rootB = b_.getRoot();
    if (!checkCatalog(rootA, rootB)) return false;
    if (!checkForm(rootA.getKey("/AcroForm"), rootB.getKey("/AcroForm"))) return false;
    if (!checkSignedPlaceholders()) return false;
    if (!checkSecurityStore(rootA.getKey("/DSS"), rootB.getKey("/DSS"))) return false;
    if (!checkPages()) return false;
    for (const auto &og : changed_) {
        // New objects matter only through what refers to them: a changed object, which must be
        // explained here, or a signed one, which refersToLaterObjects rules out.
        if (isNew(og) || explained_.count(og) || rewrittenAsItWas(og)) continue;
        return false;
    }
    return true;
}

// Some signers write objects again unchanged, or only with a new modification date in the
// document information.
bool RevisionComparison::rewrittenAsItWas(QPDFObjGen og) {
    auto a = a_.getObjectByObjGen(og);
    auto b = b_.getObjectByObjGen(og);
    if (a.isStream() || b.isStream()) return false;
    if (a.unparseResolved() == b.unparseResolved()) return true;
    const bool isInfo =
        a_.getTrailer().getKey("/Info").isIndirect() && a_.getTrailer().getKey("/Info").getObjGen() == og;
    return isInfo && differingKeys(a, b) == std::set<std::string>{"/ModDate"};
}

// `b` holds everything `a` holds, unchanged or itself only added to; the added values are new
// objects or direct ones.
bool RevisionComparison::onlyAddsTo(QPDFObjectHandle a, QPDFObjectHandle b) {
    if (a.isNull()) return true;
    if (!a.isDictionary() || !b.isDictionary()) return false;
    if (a.isIndirect() && (!b.isIndirect() || a.getObjGen() != b.getObjGen())) return false;
    if (a.isIndirect() && isChanged(a.getObjGen())) explained_.insert(a.getObjGen());
    for (const auto &key : differingKeys(a, b)) {
        if (!a.hasKey(key)) continue;
        if (!b.hasKey(key) || !onlyAddsTo(a.getKey(key), b.getKey(key))) return false;
    }
    return true;
}

bool RevisionComparison::trailersAgree() {
    auto ta = a_.getTrailer();
    auto tb = b_.getTrailer();
    for (const char *key : {"/Root", "/Info", "/Encrypt"}) {
        if (unparsed(ta.getKey(key)) != unparsed(tb.getKey(key))) return false;
    }
    return true;
}

namespace {

// The direct values inside `h` (a stream's dictionary, a dictionary's values, an array's items)
// onto a walk's list, one level deeper.
void pushValues(QPDFObjectHandle h, int depth, std::vector<std::pair<QPDFObjectHandle, int>> &pending) {
    if (h.isStream()) h = h.getDict();
    if (h.isDictionary()) {
        for (auto [key, value] : h.ditems()) pending.emplace_back(value, depth + 1);
    } else if (h.isArray()) {
        for (auto item : h.aitems()) pending.emplace_back(item, depth + 1);
    }
}

}  // namespace

// An object of the signed revision that refers to an object number it does not hold would pick
// up whatever a later revision puts there, without any change to the signed objects.
bool RevisionComparison::refersToLaterObjects() {
    // Direct values only: a reference ends the walk, so no object is entered twice and the list
    // holds no more than the values of one object.
    const auto refersOnward = [&](QPDFObjectHandle top) {
        std::vector<std::pair<QPDFObjectHandle, int>> pending{{top, 0}};
        while (!pending.empty()) {
            auto [h, depth] = pending.back();
            pending.pop_back();
            if (depth > maxDepth) return true;
            if (h.isIndirect()) {
                const auto og = h.getObjGen();
                if (isNew(og) && xrefB_.count(og) != 0) return true;
                continue;
            }
            pushValues(h, depth, pending);
        }
        return false;
    };
    for (auto [key, value] : a_.getTrailer().ditems()) {
        if (refersOnward(value)) return true;
    }
    for (auto object : a_.getAllObjects()) {
        // The object itself is indirect; its contents are what refers onwards.
        auto direct = object.isStream() ? object.getDict() : object.shallowCopy();
        if (refersOnward(direct)) return true;
    }
    return false;
}

// Everything of the signed revision that the document reaches other than through its validation
// data: an object shared with /DSS must not change under the cover of validation data.
void RevisionComparison::collectShown() {
    std::vector<QPDFObjectHandle> pending;
    auto root = a_.getRoot();
    if (root.isIndirect()) shown_.insert(root.getObjGen());
    for (auto [key, value] : root.ditems()) {
        if (key != "/DSS") pending.push_back(value);
    }
    auto info = a_.getTrailer().getKey("/Info");
    pending.push_back(info);
    while (!pending.empty()) {
        auto h = pending.back();
        pending.pop_back();
        if (h.isIndirect() && !shown_.insert(h.getObjGen()).second) continue;
        if (h.isStream()) h = h.getDict();
        if (h.isDictionary()) {
            for (auto [key, value] : h.ditems()) pending.push_back(value);
        } else if (h.isArray()) {
            for (auto item : h.aitems()) pending.push_back(item);
        }
    }
}

// Marks the objects new in the later revisions that hang below `h`, not following the keys that
// point back up into the document (a widget's page, a field's parent).
void RevisionComparison::explainNewBelow(QPDFObjectHandle h) {
    std::vector<std::pair<QPDFObjectHandle, int>> pending{{h, 0}};
    while (!pending.empty()) {
        auto [item, depth] = pending.back();
        pending.pop_back();
        if (depth > maxDepth) continue;
        if (item.isIndirect()) {
            const auto og = item.getObjGen();
            if (!isNew(og) || !explained_.insert(og).second) continue;
            item = b_.getObjectByObjGen(og);
        }
        if (item.isStream()) item = item.getDict();
        if (item.isDictionary()) {
            for (auto [key, value] : item.ditems()) {
                if (key != "/P" && key != "/Parent") pending.emplace_back(value, depth + 1);
            }
        } else if (item.isArray()) {
            for (auto value : item.aitems()) pending.emplace_back(value, depth + 1);
        }
    }
}

// The catalog may change only where it links the form, the security store and extensions.
bool RevisionComparison::checkCatalog(QPDFObjectHandle rootA, QPDFObjectHandle rootB) {
    const auto og = rootB.getObjGen();
    if (!isChanged(og)) return true;
    for (const auto &key : differingKeys(rootA, rootB)) {
        if (key != "/AcroForm" && key != "/DSS" && key != "/Extensions") return false;
        if (key == "/Extensions") {
            if (!onlyAddsTo(rootA.getKey(key), rootB.getKey(key))) return false;
            explainNewBelow(rootB.getKey(key));
        }
    }
    explained_.insert(og);
    return true;
}

// The form may gain signature fields; nothing else of it may change, except its signature flags
// and, where it had none, its default appearance and resources.
bool RevisionComparison::checkForm(QPDFObjectHandle formA, QPDFObjectHandle formB) {
    const bool formChanged = (formB.isIndirect() && isChanged(formB.getObjGen())) || unparsed(formA) != unparsed(formB);
    auto fieldsA = formA.isDictionary() ? formA.getKey("/Fields") : QPDFObjectHandle::newNull();
    auto fieldsB = formB.isDictionary() ? formB.getKey("/Fields") : QPDFObjectHandle::newNull();
    const bool fieldsChanged = (fieldsB.isIndirect() && isChanged(fieldsB.getObjGen())) || formChanged;
    if (!formChanged && !fieldsChanged) return true;
    if (!formB.isDictionary()) return false;
    for (const auto &key : differingKeys(formA, formB)) {
        if (key == "/Fields" || key == "/SigFlags") continue;
        if (key == "/DA" && !(formA.isDictionary() && formA.hasKey(key))) continue;
        // Default resources may gain the fonts of a new signature's appearance.
        if (key == "/DR" &&
            onlyAddsTo(formA.isDictionary() ? formA.getKey(key) : QPDFObjectHandle::newNull(), formB.getKey(key))) {
            continue;
        }
        return false;
    }
    if (!keptAndAdded(fieldsA, fieldsB, [&](QPDFObjectHandle field) { return checkNewField(field); })) return false;
    if (formB.isIndirect()) explained_.insert(formB.getObjGen());
    if (fieldsB.isIndirect()) explained_.insert(fieldsB.getObjGen());
    return true;
}

// A new signature field. Unsigned, its widgets must be ones no reader shows: a visible one could
// paint anything over the signed page with nobody answering for it. Signed, it may show its
// stamp, as a second signer's does: that signature is verified and reported in its own right, and
// the document is only as good as its worst signature. Its kids must be new as well: taking in a
// field of the signed form would change the form's tree.
bool RevisionComparison::checkNewField(QPDFObjectHandle field) {
    if (!field.isIndirect() || !hasName(field, "/FT", "/Sig")) return false;
    const bool isSigned = field.getKey("/V").isDictionary();
    // Each object is looked at once: a crafted /Kids list may point back up or repeat a kid.
    std::set<QPDFObjGen> seen;
    std::vector<std::pair<QPDFObjectHandle, int>> pending{{field, 0}};
    while (!pending.empty()) {
        auto [h, depth] = pending.back();
        pending.pop_back();
        if (!h.isIndirect() || !isNew(h.getObjGen())) return false;
        if (!seen.insert(h.getObjGen()).second) continue;
        if (depth > maxDepth || !h.isDictionary()) return false;
        signatureFields_.insert(h.getObjGen());
        if (isSigned) signedFields_.insert(h.getObjGen());
        if (!isSigned && hasName(h, "/Subtype", "/Widget") && !isInvisible(h)) return false;
        if (auto kids = h.getKey("/Kids"); kids.isArray()) {
            for (auto kid : kids.aitems()) pending.emplace_back(kid, depth + 1);
        }
    }
    explainNewBelow(field);
    return true;
}

// An empty signature field that was already there may receive its signature: it gains the value
// and, when it cannot be seen, an appearance.
bool RevisionComparison::checkSignedPlaceholders() {
    for (const auto &og : changed_) {
        if (isNew(og) || explained_.count(og)) continue;
        auto a = a_.getObjectByObjGen(og);
        auto b = b_.getObjectByObjGen(og);
        if (!hasName(a, "/FT", "/Sig") || a.hasKey("/V") || !b.isDictionary() || !b.getKey("/V").isDictionary()) {
            continue;
        }
        for (const auto &key : differingKeys(a, b)) {
            if (key == "/V" || (key == "/AP" && isInvisible(b))) continue;
            return false;
        }
        explained_.insert(og);
        explainNewBelow(b.getKey("/V"));
        explainNewBelow(b.getKey("/AP"));
    }
    return true;
}

// Validation data: new objects below the security store, and its own dictionaries and arrays
// growing. An object that the rest of the document also reaches must not change.
bool RevisionComparison::checkSecurityStore(QPDFObjectHandle storeA, QPDFObjectHandle storeB) {
    if (storeB.isNull()) return storeA.isNull();
    std::set<QPDFObjGen> visited;
    std::vector<std::pair<QPDFObjectHandle, int>> pending{{storeB, 0}};
    while (!pending.empty()) {
        auto [h, depth] = pending.back();
        pending.pop_back();
        if (depth > maxDepth) return false;
        if (h.isIndirect()) {
            const auto og = h.getObjGen();
            if (!visited.insert(og).second) continue;
            if (isChanged(og)) {
                if (!isNew(og) && (shown_.count(og) || !onlyGrew(a_.getObjectByObjGen(og), b_.getObjectByObjGen(og)))) {
                    return false;
                }
                explained_.insert(og);
            }
            h = b_.getObjectByObjGen(og);
        }
        pushValues(h, depth, pending);
    }
    return true;
}

// The pages of the signed revision, found with a list of our own and each node of the page tree
// once: qpdf's own page walk recurses per level, and a tree nested tens of thousands deep (a
// valid file of a few megabytes) would exhaust the stack.
std::vector<QPDFObjectHandle> RevisionComparison::signedPages() {
    std::vector<QPDFObjectHandle> pages;
    std::set<QPDFObjGen> visited;
    std::vector<std::pair<QPDFObjectHandle, int>> pending{{a_.getRoot().getKey("/Pages"), 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node.isDictionary()) continue;
        if (node.isIndirect() && !visited.insert(node.getObjGen()).second) continue;
        if (depth > maxPageTreeDepth) throw LimitExceeded(pageTreeTooDeep);
        if (visited.size() > maxObjects) throw LimitExceeded(tooManyObjects);
        auto kids = node.getKey("/Kids");
        if (!kids.isArray()) {
            pages.push_back(node);
            continue;
        }
        const auto items = kids.getArrayAsVector();
        for (auto it = items.rbegin(); it != items.rend(); ++it) pending.emplace_back(*it, depth + 1);
    }
    return pages;
}

// A page may only gain the widgets of new signature fields in its annotations: invisible ones, or
// those of a field that holds a signature.
bool RevisionComparison::checkPages() {
    for (auto pageA : signedPages()) {
        const auto og = pageA.getObjGen();
        auto pageB = b_.getObjectByObjGen(og);
        auto annotsA = pageA.getKey("/Annots");
        auto annotsB = pageB.getKey("/Annots");
        const bool annotsObjectChanged = annotsB.isIndirect() && isChanged(annotsB.getObjGen());
        if (!isChanged(og) && !annotsObjectChanged) continue;
        for (const auto &key : differingKeys(pageA, pageB)) {
            if (key != "/Annots") return false;
        }
        const bool onlyWidgetsAdded = keptAndAdded(annotsA, annotsB, [&](QPDFObjectHandle annot) {
            return annot.isIndirect() && isSignatureWidget(annot) && (isInvisible(annot) || isSignedFieldWidget(annot));
        });
        if (!onlyWidgetsAdded) return false;
        if (isChanged(og)) explained_.insert(og);
        if (annotsObjectChanged) explained_.insert(annotsB.getObjGen());
    }
    return true;
}

// A widget that is, or belongs to, a signature field added by the later revisions.
bool RevisionComparison::isSignatureWidget(QPDFObjectHandle annot) {
    if (!hasName(annot, "/Subtype", "/Widget") || !isNew(annot.getObjGen())) return false;
    if (signatureFields_.count(annot.getObjGen())) return true;
    auto parent = annot.getKey("/Parent");
    return parent.isIndirect() && signatureFields_.count(parent.getObjGen()) != 0;
}

bool RevisionComparison::isSignedFieldWidget(QPDFObjectHandle annot) {
    if (signedFields_.count(annot.getObjGen())) return true;
    auto parent = annot.getKey("/Parent");
    return parent.isIndirect() && signedFields_.count(parent.getObjGen()) != 0;
}

}  // namespace tavrel::pdf
