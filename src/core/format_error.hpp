// The one exception of the document readers and writers (CMS, PDF, XML): a document, or the file
// that holds it, that cannot be read or written as what it should be. what() is a whole sentence
// the user reads as it stands; the provider boundary turns it into a Failure. Depends on the
// standard library only.
#pragma once

#include <stdexcept>

namespace tavrel::core {

class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tavrel::core
