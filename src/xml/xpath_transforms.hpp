// The XPath transforms of XML signatures, on libxml2's XPath: the XPath transform (a boolean
// expression asked of every node of the input) and XPath Filter 2.0 (intersect and subtract of
// the subtrees an expression selects). An expression sees the namespaces in scope of its element,
// here() and an id() that finds only identifiers that occur once; no other extension function,
// no variable and no outside document exist, and an operation limit bounds every evaluation.
// Internal to the XML verifier. Depends on core and libxml2.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "xml/canonicalisation.hpp"

namespace tavrel::xml {

inline constexpr std::string_view kXPathTransform = "http://www.w3.org/TR/1999/REC-xpath-19991116";
inline constexpr std::string_view kXPathFilter2 = "http://www.w3.org/2002/06/xmldsig-filter2";

// The element an identifier names when it names exactly one; otherwise none.
using IdLookup = std::function<xmlNode *(const std::string &)>;

// Narrows `nodes` by the ds:Transform element `transform` of either kind. None on success,
// otherwise why the transform cannot be applied.
std::optional<std::string> applyXPath(xmlDoc *doc, xmlNode *transform, std::string_view algorithm, NodeSet &nodes,
                                      const IdLookup &ids);

}  // namespace tavrel::xml
