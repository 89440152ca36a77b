/*
 * Checks element and namespace names byte by byte and builds the shared storage behind CIMName.
 * The constructors check legality before they allocate, while fromValidated leaves that check to
 * its caller; on both routes empty text gives the null name. Namespace names reuse the element
 * name check for each part between slashes.
 */
#include "cim/CIMName.h"

#include "cim/Exception.h"

#include <ostream>
#include <utility>

namespace kxcim {

namespace {
inline bool nameStart(unsigned char c) {
    // Takes unsigned char because a plain char may be signed, and then no byte would reach 0x80.
    // UTF-8 sequences pass byte by byte without being decoded.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
inline bool nameChar(unsigned char c) { return nameStart(c) || (c >= '0' && c <= '9'); }
} // namespace

bool CIMName::legal(const char* s, std::size_t n) {
    if (n == 0 || !nameStart(static_cast<unsigned char>(s[0]))) return false;
    for (std::size_t i = 1; i < n; ++i)
        if (!nameChar(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

bool CIMName::legal(const String& name) { return legal(name.str().data(), name.str().size()); }

CIMName::CIMName(const String& name) {
    if (name.empty()) return;
    if (!legal(name)) throw InvalidNameException(name);
    _rep = new Rep(String(name));
}

CIMName::CIMName(String&& name) {
    if (name.empty()) return;
    // The check comes before the move, so the exception still gets the full text.
    if (!legal(name)) throw InvalidNameException(name);
    _rep = new Rep(std::move(name));
}

CIMName CIMName::fromValidated(const String& name) {
    CIMName n;
    if (!name.empty()) n._rep = new Rep(String(name));
    return n;
}

CIMName CIMName::fromValidated(String&& name) {
    CIMName n;
    if (!name.empty()) n._rep = new Rep(std::move(name));
    return n;
}

const String& CIMName::nullText() {
    // One static text serves the null names, so getString can return a reference.
    static const String empty;
    return empty;
}

CIMName::CIMName(const char* name) : CIMName(String(name)) {}

std::ostream& operator<<(std::ostream& os, const CIMName& n) { return os << n.getString(); }

bool CIMNamespaceName::legal(const String& name) {
    const std::string& s = name.str();
    std::size_t i = (!s.empty() && s[0] == '/') ? 1 : 0;
    if (i >= s.size()) return false;
    for (;;) {
        std::size_t end = s.find('/', i);
        if (end == std::string::npos) end = s.size();
        // An empty part is illegal, which refuses "root/" and "a//b"; "/root/cimv2" checks "root",
        // then "cimv2".
        if (!CIMName::legal(s.data() + i, end - i)) return false;
        if (end == s.size()) return true;
        i = end + 1;
    }
}

CIMNamespaceName::CIMNamespaceName(const String& name) {
    if (name.empty()) return;
    if (!legal(name)) throw InvalidNamespaceNameException(name);
    // Dropping the slash makes "/root" and "root" equal.
    _name = name.str()[0] == '/' ? name.subString(1) : name;
}

CIMNamespaceName::CIMNamespaceName(const char* name) : CIMNamespaceName(String(name)) {}

std::ostream& operator<<(std::ostream& os, const CIMNamespaceName& n) { return os << n.getString(); }

} // namespace kxcim
