// The implementation of what enums.hpp declares;
// it may use the standard library and OpenSSL (random numbers, wiping memory) only.
#include "core/enums.hpp"

namespace tavrel::core {
namespace {

// Supplies the display texts, OIDs and digest lengths of the enumerations. Apart from
// digestLength, which uses a switch, the functions go through pick(), which uses the member's
// declaration position as index into a constant table. The tables must therefore follow the
// declaration order in enums.hpp, and the returned views stay valid because they point at string
// literals.
template <typename E, std::size_t N>
std::string_view pick(const std::array<std::string_view, N> &table, E value) noexcept {
    // Compares the table's declared size with the number of names in EnumTraits, so a new member
    // stops the build until its tables are resized. Entries left out of an initializer would still
    // compile as empty views.
    static_assert(N == enumCount<E>(), "one entry per member");
    // The index is not checked; stored numbers should come through fromPosition().
    return table[static_cast<std::size_t>(value)];
}

constexpr std::array<std::string_view, 3> kTypeLabels{"PAdES", "XAdES", "CAdES"};
constexpr std::array<std::string_view, 3> kTypeDescriptions{
    "PDF Advanced Electronic Signature", "XML Advanced Electronic Signature", "CMS Advanced Electronic Signature"};
// For example, baseline_lta_tsa is at position 7 and so gets "LTATSA".
constexpr std::array<std::string_view, 8> kLevelLabels{"B", "T", "LT", "LTA", "C", "X", "XL", "LTATSA"};
constexpr std::array<std::string_view, 8> kLevelDescriptions{"Basic",
                                                             "With Timestamp",
                                                             "Long Term",
                                                             "Long Term with Archive",
                                                             "Complete (CRL/OCSP refs)",
                                                             "Timestamped References",
                                                             "Extended Long Form",
                                                             "Long Term Archive + TSA"};
// These differ from the member names: fromName() knows "sha256", not "SHA-256".
constexpr std::array<std::string_view, 3> kHashNames{"SHA-256", "SHA-384", "SHA-512"};
constexpr std::array<std::string_view, 3> kHashOids{"2.16.840.1.101.3.4.2.1", "2.16.840.1.101.3.4.2.2",
                                                    "2.16.840.1.101.3.4.2.3"};
constexpr std::array<std::string_view, 4> kLogLabels{"DEBUG", "INFO", "WARNING", "ERROR"};

}  // namespace

std::string_view label(SignatureType t) noexcept {
    return pick(kTypeLabels, t);
}
std::string_view description(SignatureType t) noexcept {
    return pick(kTypeDescriptions, t);
}
std::string_view label(SignatureLevel l) noexcept {
    return pick(kLevelLabels, l);
}
std::string_view description(SignatureLevel l) noexcept {
    return pick(kLevelDescriptions, l);
}
std::string_view algorithm(HashAlgorithm h) noexcept {
    return pick(kHashNames, h);
}
std::string_view oid(HashAlgorithm h) noexcept {
    return pick(kHashOids, h);
}
std::size_t digestLength(HashAlgorithm h) noexcept {
    switch (h) {
        case HashAlgorithm::sha256: return 32;
        case HashAlgorithm::sha384: return 48;
        case HashAlgorithm::sha512: return 64;
    }
    // Reached only by a value that is no enumerator, such as one made by a cast.
    return 32;
}
std::string_view label(LogLevel l) noexcept {
    return pick(kLogLabels, l);
}

}  // namespace tavrel::core
