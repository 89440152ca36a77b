/*
 * Turns object path text into host, namespace, class name and typed key bindings and back, and
 * compares and hashes paths by meaning rather than spelling. Text is parsed into a local Parts,
 * which is moved into the path once the whole text is accepted; bindings given directly are
 * copied, their references rewritten in canonical text, and sorted. Equality walks two key arrays
 * in step, so both routes must leave keys sorted by name. The hash comes from a canonical text
 * that must agree with equality: a change to a comparison rule needs a matching change in
 * appendCanonical.
 */
#include "cim/CIMObjectPath.h"

#include "cim/Exception.h"

#include <arpa/inet.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

namespace kxcim {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string lowered(const std::string& s) {
    std::string r(s);
    for (char& c : r) c = lowerAscii(c);
    return r;
}

// An integer key value: optional '-', then decimal without leading zeros or
// 0x hex, magnitude at most 2^64-1.
bool parseNumber(const std::string& s, bool& negative, Uint64& magnitude) {
    std::size_t i = 0;
    negative = false;
    if (i < s.size() && s[i] == '-') {
        negative = true;
        ++i;
    }
    if (i >= s.size()) return false;
    Uint64 v = 0;
    // A bare "0x" is too short for this branch and is refused below as a leading zero, so at least
    // one character follows the prefix here.
    if (s.size() - i > 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        for (i += 2; i < s.size(); ++i) {
            const char c = s[i];
            if (!isHexDigit(c)) return false;
            // The shift by four would lose the top four bits, so they must still be clear. Sixteen
            // significant hex digits fit and a seventeenth is refused, while zeros after the
            // prefix cost nothing.
            if (v > (~Uint64(0) >> 4)) return false;
            const unsigned d = isDigit(c) ? unsigned(c - '0') : unsigned(lowerAscii(c) - 'a' + 10);
            v = (v << 4) | d;
        }
    } else {
        if (s[i] == '0' && s.size() - i > 1) return false;  // leading zero
        for (; i < s.size(); ++i) {
            const char c = s[i];
            if (!isDigit(c)) return false;
            const unsigned d = unsigned(c - '0');
            // Tests before multiplying, so v never wraps. With v at 1844674407370955161 a last
            // digit 5 gives exactly 2^64-1 and passes, while for 6 the bound drops to
            // 1844674407370955160 and the number is refused.
            if (v > (~Uint64(0) - d) / 10) return false;
            v = v * 10 + d;
        }
    }
    // The magnitude is written on success only. "-0" comes out as negative with magnitude 0, so
    // callers that compare signs must treat zero apart.
    magnitude = v;
    return true;
}

bool legalHostName(const std::string& name) {
    if (name.empty()) return false;
    // Dotted IPv4: four decimal parts of at most 255.
    {
        int parts = 0;
        bool ok = true;
        std::size_t i = 0;
        while (ok) {
            std::size_t end = name.find('.', i);
            if (end == std::string::npos) end = name.size();
            const std::size_t len = end - i;
            // At most three digits per part keeps v at 999 or less, so the int cannot overflow
            // before the test against 255.
            if (len == 0 || len > 3) {
                ok = false;
                break;
            }
            int v = 0;
            for (std::size_t k = i; k < end; ++k) {
                if (!isDigit(name[k])) {
                    ok = false;
                    break;
                }
                v = v * 10 + (name[k] - '0');
            }
            if (!ok || v > 255) {
                ok = false;
                break;
            }
            ++parts;
            if (end == name.size()) break;
            i = end + 1;
        }
        if (ok && parts == 4) return true;
    }
    // Host name: labels of letters, digits, '_', '-', not starting with '-';
    // the last label is not all digits.
    std::size_t i = 0;
    for (;;) {
        std::size_t end = name.find('.', i);
        if (end == std::string::npos) end = name.size();
        // An empty label is tested first, so name[i] is a character of the label. This also
        // refuses a trailing dot, which leaves an empty last label.
        if (end == i || name[i] == '-') return false;
        bool allDigits = true;
        for (std::size_t k = i; k < end; ++k) {
            const char c = name[k];
            const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!alpha && !isDigit(c) && c != '_' && c != '-') return false;
            if (!isDigit(c)) allDigits = false;
        }
        if (end == name.size()) return !allDigits;
        i = end + 1;
    }
}

bool legalPort(const std::string& port) {
    // Five digits give at most 99999, so v cannot overflow. Empty text leaves v at 0 and passes,
    // so a host followed by a bare colon is accepted.
    if (port.size() > 5) return false;
    Uint32 v = 0;
    for (char c : port) {
        if (!isDigit(c)) return false;
        v = v * 10 + Uint32(c - '0');
    }
    return v <= 65535;
}

// Splits the text into an address and a rest, which must be empty or a colon and port. Brackets
// mark an IPv6 address, whose own colons would otherwise be taken for the start of the port.
bool legalHostText(const std::string& h) {
    if (h.empty()) return false;
    std::string rest;
    if (h[0] == '[') {
        const std::size_t close = h.find(']');
        if (close == std::string::npos) return false;
        std::string addr = h.substr(1, close - 1);
        // A link-local address may name its interface: fe80::1%eth0.
        const std::size_t zone = addr.find('%');
        if (zone != std::string::npos) {
            if (zone + 1 == addr.size()) return false;
            for (std::size_t i = zone + 1; i < addr.size(); ++i) {
                const char c = addr[i];
                const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
                if (!letter && !isDigit(c) && c != '-' && c != '_' && c != '.' && c != '~') return false;
            }
            // The zone is checked by hand above and cut off here, because inet_pton takes the bare
            // address: "[fe80::1%eth0]:5989" is tested as "fe80::1", leaving ":5989" as the rest.
            addr.resize(zone);
        }
        unsigned char buf[16];
        if (addr.empty() || inet_pton(AF_INET6, addr.c_str(), buf) != 1) return false;
        rest = h.substr(close + 1);
    } else {
        const std::size_t colon = h.find(':');
        // Without a colon, find gives npos and substr takes the whole text.
        if (!legalHostName(h.substr(0, colon))) return false;
        if (colon != std::string::npos) rest = h.substr(colon);
    }
    if (rest.empty()) return true;
    // The colon test refuses text stuck to the bracket, such as "[::1]80".
    return rest[0] == ':' && legalPort(rest.substr(1));
}

struct Parts {
    String host;
    CIMNamespaceName nameSpace;
    CIMName className;
    Array<CIMKeyBinding> keys;
};

void sortKeys(Array<CIMKeyBinding>& keys) {
    if (keys.size() < 2) return;
    // The order ignores case, as name equality does, so paths that list the same keys in another
    // order or case line up index by index. The stable sort keeps bindings of the same name in
    // their given order.
    std::stable_sort(keys.begin(), keys.end(), [](const CIMKeyBinding& a, const CIMKeyBinding& b) {
        return String::compareNoCase(a.getName().getString(), b.getName().getString()) < 0;
    });
}

void appendPathText(std::string& out, const String& host, const CIMNamespaceName& ns, const CIMName& cls,
                    const Array<CIMKeyBinding>& keys) {
    if (!host.empty()) {
        out += "//";
        out += host.str();
        out += '/';
    }
    // The colon is written whenever there is a host, even with a null namespace, so the class name
    // cannot be read as part of the namespace.
    if (!ns.isNull() || !host.empty()) {
        out += ns.getString().str();
        out += ':';
    }
    out += cls.getString().str();
    for (Uint32 i = 0; i < keys.size(); ++i) {
        const CIMKeyBinding& k = keys[i];
        out += i == 0 ? '.' : ',';
        out += k.getName().getString().str();
        out += '=';
        if (k.getType() == CIMKeyBinding::STRING || k.getType() == CIMKeyBinding::REFERENCE) {
            out += '"';
            for (char c : k.getValue().str()) {
                // Escapes exactly the two characters that parsePath unescapes. A reference holding
                // A.k="x" under key r is written r="A.k=\"x\"", and each further nesting level
                // escapes the text again.
                if (c == '\\' || c == '"') out += '\\';
                out += c;
            }
            out += '"';
        } else {
            out += k.getValue().str();
        }
    }
}

// Parses the text form; on error fills reason and answers false.
bool parsePath(const std::string& in, Parts& out, std::string& reason) {
    const std::size_t n = in.size();
    std::size_t p = 0;
    // As an example, //h/root:A.b=1,a="x" gives host h, namespace root and class A, then a numeric
    // b and a string a. After sorting it is written back as //h/root:A.a="x",b=1.
    if (in.compare(0, 2, "//") == 0) {
        const std::size_t slash = in.find('/', 2);
        if (slash == std::string::npos) {
            reason = "missing slash after hostname";
            return false;
        }
        const std::string host = in.substr(2, slash - 2);
        if (!legalHostText(host)) {
            reason = "invalid hostname";
            return false;
        }
        out.host = String(host);
        p = slash + 1;
    }

    // Both searches start behind the host, so dots in the host name and the colon before a port do
    // not count.
    const std::size_t dot = in.find('.', p);
    const std::size_t colon = in.find(':', p);
    // A colon ends the namespace only when it comes before the first dot; a later one belongs to
    // the keys, as in A.k="x:y".
    if (colon != std::string::npos && (dot == std::string::npos || colon < dot)) {
        const std::string ns = in.substr(p, colon - p);
        if (ns.empty() && !out.host.empty()) {
            reason = "host specified, missing namespace";
            return false;
        }
        if (!CIMNamespaceName::legal(String(ns))) {
            reason = "invalid namespace name";
            return false;
        }
        out.nameSpace = CIMNamespaceName(String(ns));
        p = colon + 1;
    } else if (!out.host.empty()) {
        reason = "host specified, missing namespace";
        return false;
    }

    const std::size_t classEnd = dot == std::string::npos ? n : dot;
    const std::string cls = in.substr(p, classEnd - p);
    if (!CIMName::legal(cls.data(), cls.size())) {
        reason = "class name " + cls + " not a legal CIM name";
        return false;
    }
    out.className = CIMName(String(cls));

    std::size_t q = classEnd == n ? n : classEnd + 1;
    while (q < n) {
        const std::size_t eq = in.find('=', q);
        if (eq == std::string::npos) {
            reason = "invalid key-value pair, missing equal sign";
            return false;
        }
        const std::string name = in.substr(q, eq - q);
        if (!CIMName::legal(name.data(), name.size())) {
            reason = "invalid key-value pair, invalid key name:" + name;
            return false;
        }
        q = eq + 1;
        std::string value;
        CIMKeyBinding::Type type;
        if (q < n && in[q] == '"') {
            ++q;
            bool closed = false;
            while (q < n) {
                const char c = in[q];
                if (c == '"') {
                    closed = true;
                    ++q;
                    break;
                }
                if (c == '\\') {
                    // A lone backslash at the end of the text leaves closed false and is reported
                    // as a missing quote.
                    if (q + 1 >= n) break;
                    const char e = in[q + 1];
                    if (e != '\\' && e != '"') {
                        reason = "invalid key-value pair, malformed value";
                        return false;
                    }
                    value += e;
                    q += 2;
                    continue;
                }
                value += c;
                ++q;
            }
            if (!closed) {
                reason = "invalid key-value pair, missing quote in key value";
                return false;
            }
            type = CIMKeyBinding::STRING;
            // Quoted text alone does not tell a string from a reference, so a value containing '='
            // is parsed as a path on trial. It becomes a REFERENCE only if that succeeds with at
            // least one key: "A.k=1" does, while "a=b" stays a STRING because it is no legal class
            // name. The nested text is always shorter than the input, so the recursion ends.
            if (value.find('=') != std::string::npos) {
                Parts nested;
                std::string ignored;
                if (parsePath(value, nested, ignored) && nested.keys.size() > 0) {
                    type = CIMKeyBinding::REFERENCE;
                    value.clear();
                    // Rewriting from the parsed parts sorts the nested keys and puts booleans in
                    // upper case, so the stored value no longer depends on how it was written.
                    appendPathText(value, nested.host, nested.nameSpace, nested.className, nested.keys);
                }
            }
        } else {
            std::size_t end = in.find(',', q);
            if (end == std::string::npos) end = n;
            value = in.substr(q, end - q);
            q = end;
            const char first = value.empty() ? '\0' : value[0];
            // The first letter picks the boolean branch, since no accepted number starts with t or
            // f. An empty unquoted value goes to parseNumber, which refuses it.
            if (first == 't' || first == 'T' || first == 'f' || first == 'F') {
                const std::string up = lowered(value);
                if (up != "true" && up != "false") {
                    reason = "invalid key-value pair, value should be TRUE or FALSE";
                    return false;
                }
                value = up == "true" ? "TRUE" : "FALSE";
                type = CIMKeyBinding::BOOLEAN;
            } else {
                bool neg;
                Uint64 mag;
                if (!parseNumber(value, neg, mag)) {
                    reason = value == "-" ? "invalid key-value pair, invalid negative number value -"
                                          : "invalid key-value pair, invalid number value " + value;
                    return false;
                }
                // parseNumber allows any magnitude up to 2^64-1 under either sign. This check
                // narrows the negative side, so accepted values run from -2^63 to 2^64-1.
                if (CIMKeyBinding::belowNumericMinimum(value.data(), value.size())) {
                    reason = "invalid key-value pair, invalid negative number value " + value;
                    return false;
                }
                type = CIMKeyBinding::NUMERIC;
            }
        }
        out.keys.append(CIMKeyBinding(CIMName(String(name)), String(std::move(value)), type));
        if (q < n) {
            // An unquoted value ends at a comma or at the end of the text, so this can fail only
            // after a closing quote, as in k="x"y.
            if (in[q] != ',') {
                reason = "invalid key-value pair, next key-value pair has to start with comma";
                return false;
            }
            ++q;
        }
    }
    // Equality, hashing and the written text rely on this order.
    sortKeys(out.keys);
    return true;
}

// Reference values are stored in the canonical text of the nested path; a value that is no path
// is refused as its parse refuses it.
void canonicalizeReferences(Array<CIMKeyBinding>& keys) {
    // Works in place and may throw after rewriting some of the keys, so callers hand in their own
    // copy. Unlike the trial parse of a quoted value, it accepts a path without keys, because the
    // type is already given as REFERENCE.
    for (CIMKeyBinding& k : keys) {
        if (k.getType() != CIMKeyBinding::REFERENCE) continue;
        Parts nested;
        std::string reason;
        if (!parsePath(k.getValue().str(), nested, reason)) throw MalformedObjectNameException(k.getValue(), String(reason));
        std::string text;
        appendPathText(text, nested.host, nested.nameSpace, nested.className, nested.keys);
        k.setValue(String(std::move(text)));
    }
}

} // namespace

// Answers true only for a well-formed negative decimal or hex integer whose magnitude exceeds
// 2^63. Positive numbers, a lone "-" and malformed text give false, which means not below the
// minimum rather than valid.
bool CIMKeyBinding::belowNumericMinimum(const char* text, std::size_t size) {
    if (size < 2 || text[0] != '-') return false;
    const char* p = text + 1;
    const char* const end = text + size;
    const bool hex = end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (hex) p += 2;
    if (p == end) return false;
    const Uint64 limit = Uint64(1) << 63;
    const unsigned base = hex ? 16 : 10;
    Uint64 v = 0;
    bool over = false;
    for (; p < end; ++p) {
        unsigned d;
        if (isDigit(*p)) d = unsigned(*p - '0');
        else if (hex && isHexDigit(*p)) d = unsigned(lowerAscii(*p) - 'a' + 10);
        else return false;  // no number: refused, if at all, for what it is
        // With v at 922337203685477580, a last digit 8 reaches exactly 2^63 and is allowed, while
        // 9 sets over. The scan then goes on without adding to v, because a bad character further
        // on must still turn the answer to false.
        if (!over && v > (limit - d) / base) over = true;
        if (!over) v = v * base + d;
    }
    return over;
}

namespace {

bool keyValuesEqual(CIMKeyBinding::Type type, const String& a, const String& b) {
    switch (type) {
    case CIMKeyBinding::STRING:
        return a == b;
    case CIMKeyBinding::BOOLEAN:
        return String::equalNoCase(a, b);
    case CIMKeyBinding::NUMERIC: {
        bool na, nb;
        Uint64 ma, mb;
        // Integers compare by value, so "0x10" equals "16" and "-0" equals "0". Text that
        // parseNumber refuses, such as a real "1.5", is compared as text.
        if (parseNumber(a.str(), na, ma) && parseNumber(b.str(), nb, mb))
            return ma == mb && (ma == 0 || na == nb);
        return a == b;
    }
    case CIMKeyBinding::REFERENCE: {
        // Building full paths brings in their own equality, so nested references are compared by
        // the same rules at every depth. Values that do not parse are compared as text.
        Parts pa, pb;
        std::string reason;
        if (parsePath(a.str(), pa, reason) && parsePath(b.str(), pb, reason))
            return CIMObjectPath(pa.host, pa.nameSpace, pa.className, pa.keys) ==
                   CIMObjectPath(pb.host, pb.nameSpace, pb.className, pb.keys);
        return a == b;
    }
    }
    return false;
}

// Text that equal paths share, for hashing.
void appendCanonical(std::string& out, const CIMObjectPath& p) {
    // The parts whose equality ignores case are lowered here. The control characters keep
    // neighbouring fields apart, so that "ab" next to "c" does not read like "a" next to "bc".
    out += lowered(p.getHost().str());
    out += '\x01';
    out += lowered(p.getNameSpace().getString().str());
    out += '\x01';
    out += lowered(p.getClassName().getString().str());
    for (const CIMKeyBinding& k : p.getKeyBindings()) {
        out += '\x02';
        out += lowered(k.getName().getString().str());
        out += '\x03';
        // The type is part of the text because bindings of different types are unequal even when
        // their values read alike, as the string "1" and the number 1 do.
        out += char('0' + int(k.getType()));
        std::string v = k.getValue().str();
        switch (k.getType()) {
        case CIMKeyBinding::STRING:
            break;
        case CIMKeyBinding::BOOLEAN:
            v = lowered(v);
            break;
        case CIMKeyBinding::NUMERIC: {
            bool neg;
            Uint64 mag;
            // Gives equal integers one spelling: "0x10" becomes "16" and "-0" becomes "0". Other
            // numeric text stays as it is, as in keyValuesEqual.
            if (parseNumber(v, neg, mag)) v = (neg && mag != 0 ? "-" : "") + std::to_string(mag);
            break;
        }
        case CIMKeyBinding::REFERENCE: {
            Parts nested;
            std::string reason;
            // The nested path is made canonical in the same way, so equal references add equal
            // text.
            if (parsePath(v, nested, reason)) {
                v.clear();
                appendCanonical(v, CIMObjectPath(nested.host, nested.nameSpace, nested.className, nested.keys));
            }
            break;
        }
        }
        out += '\x04';
        out += v;
        out += '\x05';
    }
}

} // namespace

// ---- CIMKeyBinding ---------------------------------------------------------

CIMKeyBinding::CIMKeyBinding(const CIMName& name, const CIMValue& value) : _name(name), _type(STRING) {
    // A key holds a single value, so arrays are refused before the type is looked at. Types not
    // listed in the switch are refused with the same exception.
    if (value.isArray()) throw TypeMismatchException();
    switch (value.getType()) {
    case CIMTYPE_BOOLEAN:
        _type = BOOLEAN;
        break;
    case CIMTYPE_UINT8:
    case CIMTYPE_SINT8:
    case CIMTYPE_UINT16:
    case CIMTYPE_SINT16:
    case CIMTYPE_UINT32:
    case CIMTYPE_SINT32:
    case CIMTYPE_UINT64:
    case CIMTYPE_SINT64:
    case CIMTYPE_REAL32:
    case CIMTYPE_REAL64:
        _type = NUMERIC;
        break;
    case CIMTYPE_CHAR16:
    case CIMTYPE_STRING:
    case CIMTYPE_DATETIME:
        _type = STRING;
        break;
    case CIMTYPE_REFERENCE:
        _type = REFERENCE;
        break;
    default:
        throw TypeMismatchException();
    }
    _value = value.toString();
}

Boolean CIMKeyBinding::equal(const CIMValue& value) const {
    try {
        // The temporary binding takes this binding's own name, so the result rests on type and
        // value. A value that cannot be a key compares unequal instead of throwing.
        return *this == CIMKeyBinding(_name, value);
    } catch (const TypeMismatchException&) {
        return false;
    }
}

bool operator==(const CIMKeyBinding& a, const CIMKeyBinding& b) {
    return a.getName() == b.getName() && a.getType() == b.getType() &&
           keyValuesEqual(a.getType(), a.getValue(), b.getValue());
}

// ---- CIMObjectPath -----------------------------------------------------------

CIMObjectPath::CIMObjectPath(const String& objectName) { set(objectName); }

CIMObjectPath::CIMObjectPath(const String& host, const CIMNamespaceName& nameSpace, const CIMName& className,
                             const Array<CIMKeyBinding>& keyBindings) {
    set(host, nameSpace, className, keyBindings);
}

void CIMObjectPath::clear() {
    _host.clear();
    _nameSpace.clear();
    _className.clear();
    _keyBindings.clear();
}

void CIMObjectPath::set(const String& objectName) {
    Parts parts;
    std::string reason;
    // The members are assigned only after this check, so malformed text throws and leaves the path
    // as it was.
    if (!parsePath(objectName.str(), parts, reason)) throw MalformedObjectNameException(objectName, String(reason));
    _host = std::move(parts.host);
    _nameSpace = std::move(parts.nameSpace);
    _className = std::move(parts.className);
    _keyBindings = std::move(parts.keys);
}

void CIMObjectPath::set(const String& host, const CIMNamespaceName& nameSpace, const CIMName& className,
                        const Array<CIMKeyBinding>& keyBindings) {
    // The steps that validate come before the first assignment: references are checked on the
    // copy, then setHost checks the host before storing it. A malformed reference or host
    // therefore leaves the old path whole.
    Array<CIMKeyBinding> keys(keyBindings);
    canonicalizeReferences(keys);
    sortKeys(keys);
    setHost(host);
    _nameSpace = nameSpace;
    _className = className;
    _keyBindings = std::move(keys);
}

void CIMObjectPath::setHost(const String& host) {
    // Empty text means no host and must be let through here, since legalHost refuses it.
    if (!host.empty() && !legalHost(host)) throw MalformedObjectNameException(host, "invalid hostname");
    _host = host;
}

void CIMObjectPath::setKeyBindings(const Array<CIMKeyBinding>& keyBindings) {
    Array<CIMKeyBinding> keys(keyBindings);
    // Must run before the assignment below, so that a malformed reference throws with the old
    // bindings still in place.
    canonicalizeReferences(keys);
    sortKeys(keys);
    _keyBindings = std::move(keys);
}

String CIMObjectPath::toString() const {
    std::string out;
    appendPathText(out, _host, _nameSpace, _className, _keyBindings);
    return String(std::move(out));
}

Boolean CIMObjectPath::identical(const CIMObjectPath& x) const { return *this == x; }

Uint32 CIMObjectPath::makeHashCode() const {
    std::string canon;
    appendCanonical(canon, *this);
    const std::size_t h = std::hash<std::string>()(canon);
    // Folds the upper half into the lower, so a 64-bit hash is not simply cut off. The cast to
    // Uint64 keeps the shift by 32 defined where size_t has 32 bits.
    return Uint32(h ^ (Uint64(h) >> 32));
}

bool CIMObjectPath::legalHost(const String& host) { return legalHostText(host.str()); }

bool operator==(const CIMObjectPath& a, const CIMObjectPath& b) {
    if (!String::equalNoCase(a.getHost(), b.getHost()) || a.getNameSpace() != b.getNameSpace() ||
        a.getClassName() != b.getClassName())
        return false;
    const Array<CIMKeyBinding>& ka = a.getKeyBindings();
    const Array<CIMKeyBinding>& kb = b.getKeyBindings();
    // Both arrays are kept sorted by name, so comparing index by index is enough: A.a=1,b=2 equals
    // A.b=2,a=1.
    if (ka.size() != kb.size()) return false;
    for (Uint32 i = 0; i < ka.size(); ++i)
        if (ka[i] != kb[i]) return false;
    return true;
}

std::ostream& operator<<(std::ostream& os, const CIMObjectPath& p) { return os << p.toString(); }

} // namespace kxcim
