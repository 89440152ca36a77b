// Validated CIM element and namespace names.
#ifndef KXCIM_CIMNAME_H
#define KXCIM_CIMNAME_H

#include "cim/Config.h"
#include "cim/String.h"

#include <iosfwd>

namespace kxcim {

// A CIM name: first character a letter, '_' or non-ASCII, then letters,
// digits, '_' or non-ASCII. Equality ignores case. The empty text gives the
// null name; any other illegal text throws InvalidNameException.
class CIMName {
public:
    CIMName() = default;
    CIMName(const String& name);
    CIMName(const char* name);

    const String& getString() const { return _name; }
    bool isNull() const { return _name.empty(); }
    void clear() { _name.clear(); }
    bool equal(const CIMName& x) const { return String::equalNoCase(_name, x._name); }

    static bool legal(const String& name);
    static bool legal(const char* s, std::size_t n);

private:
    String _name;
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
