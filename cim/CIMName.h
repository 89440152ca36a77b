// Validated CIM element and namespace names.
#ifndef KXCIM_CIMNAME_H
#define KXCIM_CIMNAME_H

#include "cim/Config.h"
#include "cim/String.h"

#include <iosfwd>
#include <memory>

namespace kxcim {

// A CIM name: first character a letter, '_' or non-ASCII, then letters,
// digits, '_' or non-ASCII. Equality ignores case. The empty text gives the
// null name; any other illegal text throws InvalidNameException.
//
// The text lives in immutable, reference-counted storage shared by every
// copy, so copying a name never allocates; copies may cross threads. The
// null name holds no storage.
class CIMName {
public:
    CIMName() = default;
    CIMName(const String& name);
    CIMName(String&& name);
    CIMName(const char* name);

    // A name from text the caller has already checked with legal() (or that
    // is empty, giving the null name): no second check. For decoders that
    // validate each distinct name once and copy the result; illegal text
    // passed here is kept as it is.
    static CIMName fromValidated(const String& name);
    static CIMName fromValidated(String&& name);

    const String& getString() const { return _text ? *_text : nullText(); }
    bool isNull() const { return !_text; }
    void clear() { _text.reset(); }
    bool equal(const CIMName& x) const {
        if (_text == x._text) return true;  // copies of one name, or both null
        if (!_text || !x._text) return false;
        return String::equalNoCase(*_text, *x._text);
    }

    static bool legal(const String& name);
    static bool legal(const char* s, std::size_t n);

private:
    static const String& nullText();

    // Never holds an empty text: the null name has no storage.
    std::shared_ptr<const String> _text;
};

inline bool operator==(const CIMName& a, const CIMName& b) { return a.equal(b); }
inline bool operator!=(const CIMName& a, const CIMName& b) { return !a.equal(b); }
std::ostream& operator<<(std::ostream& os, const CIMName& n);

// A namespace name: CIM-like names ("root", "cimv2") separated by '/', a
// leading '/' dropped. Equality ignores case. Empty text gives the null
// name; other illegal text throws InvalidNamespaceNameException.
class CIMNamespaceName {
public:
    CIMNamespaceName() = default;
    CIMNamespaceName(const String& name);
    CIMNamespaceName(const char* name);

    const String& getString() const { return _name; }
    bool isNull() const { return _name.empty(); }
    void clear() { _name.clear(); }
    bool equal(const CIMNamespaceName& x) const { return String::equalNoCase(_name, x._name); }

    // Legal as given (a leading '/' is allowed).
    static bool legal(const String& name);

private:
    String _name;
};

inline bool operator==(const CIMNamespaceName& a, const CIMNamespaceName& b) { return a.equal(b); }
inline bool operator!=(const CIMNamespaceName& a, const CIMNamespaceName& b) { return !a.equal(b); }
std::ostream& operator<<(std::ostream& os, const CIMNamespaceName& n);

} // namespace kxcim

#endif
