// The CIM-XML element readers, written once for both kinds of node: a pugixml node of a parsed
// document, and a FragmentNode of a streamed response item. Used by CimXmlReader.cpp and the streaming
// decoder; not for other callers (the functions of CimXmlReader.h and CimXmlResponse.h are the API).
#pragma once

#include "cim/Exception.h"
#include "cim/xml/CimXmlFragment.h"
#include "cim/xml/CimXmlReader.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kxcim {
namespace xml {
namespace detail {

// Forward declarations: the readers call each other.
template <class N> N firstElement(N parent);
template <class N> N nextElement(N node);
template <class N> N requireChild(N parent, const char* name);
template <class N> const char* requireAttribute(N node, const char* name);
template <class N> CIMValue readValue(N node, CIMType type, bool isArray);
template <class N> CIMObjectPath readValueReference(N n);
template <class N> CIMNamespaceName readLocalNamespacePath(N n);
template <class N> void readNamespacePath(N n, String& host, CIMNamespaceName& nameSpace);
template <class N> CIMName readClassName(N n);
template <class N> CIMObjectPath readInstanceName(N n);
template <class N> CIMObjectPath readInstancePath(N n);
template <class N> CIMObjectPath readLocalInstancePath(N n);
template <class N> CIMObjectPath readClassPath(N n);
template <class N> CIMObjectPath readLocalClassPath(N n);
template <class N> CIMObjectPath readAnyPath(N c);
template <class N> CIMObjectPath readObjectPath(N n);
template <class N> CIMProperty readProperty(N n, Uint32& nameId);
template <class N> CIMInstance readInstanceBody(N n, bool classPath);
template <class N> CIMInstance readInstance(N n);

// Short names compared inline: the reader does this for every element and attribute it visits.
inline bool same(const char* a, const char* b) {
    // Stops at the first difference or at the end of a. If b ends first, its terminator differs
    // from the current character of a, so neither string is read past its end. The last comparison
    // holds only when both ended together.
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

template <class N>
inline bool is(N n, const char* name) { return same(n.name(), name); }

// The CIM type named by a TYPE / PARAMTYPE attribute.
inline bool typeFromName(const char* s, CIMType& t) {
    // The first letter picks the candidates, so a lookup makes at most five string comparisons.
    // Matching is case-sensitive. A name that starts with one of these letters but matches none is
    // refused here; other first letters, and empty text, go to cimTypeFromString().
    switch (s[0]) {
    case 's':
        if (same(s, "string")) { t = CIMTYPE_STRING; return true; }
        if (same(s, "sint8")) { t = CIMTYPE_SINT8; return true; }
        if (same(s, "sint16")) { t = CIMTYPE_SINT16; return true; }
        if (same(s, "sint32")) { t = CIMTYPE_SINT32; return true; }
        if (same(s, "sint64")) { t = CIMTYPE_SINT64; return true; }
        return false;
    case 'u':
        if (same(s, "uint16")) { t = CIMTYPE_UINT16; return true; }
        if (same(s, "uint32")) { t = CIMTYPE_UINT32; return true; }
        if (same(s, "uint64")) { t = CIMTYPE_UINT64; return true; }
        if (same(s, "uint8")) { t = CIMTYPE_UINT8; return true; }
        return false;
    case 'b': if (same(s, "boolean")) { t = CIMTYPE_BOOLEAN; return true; } return false;
    case 'd': if (same(s, "datetime")) { t = CIMTYPE_DATETIME; return true; } return false;
    case 'r':
        if (same(s, "real64")) { t = CIMTYPE_REAL64; return true; }
        if (same(s, "real32")) { t = CIMTYPE_REAL32; return true; }
        if (same(s, "reference")) { t = CIMTYPE_REFERENCE; return true; }
        return false;
    case 'c': if (same(s, "char16")) { t = CIMTYPE_CHAR16; return true; } return false;
    default: return cimTypeFromString(s, t);
    }
}

// Exactly the four characters XML counts as white space. Unlike std::isspace, the result does not
// depend on the locale and is defined for negative char values.
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A short, printable excerpt of untrusted text for an error message.
inline std::string excerpt(const char* text) {
    // Counts bytes, not characters: 70 bytes of text give the first 64 and then "...", while
    // exactly 64 are shown whole. The cast keeps UTF-8 bytes, negative where char is signed, from
    // being taken for control characters and turned into '?'.
    std::string s;
    for (const char* p = text; *p && s.size() < 64; ++p) s.push_back((unsigned char)*p < 0x20 ? '?' : *p);
    if (std::strlen(text) > 64) s.append("...");
    return s;
}

// Being noreturn, this lets callers such as parseDateTime() end on it without returning a value.
[[noreturn]] inline void badValue(const char* text, CIMType type) {
    throwXml(std::string("Invalid ") + cimTypeToString(type) + " value \"" + excerpt(text) + "\"");
}

// References (`&amp;`, `&#32;`) in text as written, decoded; throws for an unknown entity or a character
// XML refuses. Defined with the tree reader, which leaves them for the readers to decode.
std::string decodeReferences(const char* text, std::size_t size);

// One text node of an element: its characters, and how many white-space characters at its start and end
// were written raw (those are trimmed; white space written as a character reference or inside a CDATA
// section is kept).
struct TextPiece {
    const char* p = "";  // the node's own text, unless decoded
    // Length of data(), after decoding. lead and trail count inside that length, and for a piece
    // of nothing but raw white space each covers all of it.
    std::size_t n = 0;
    std::size_t lead = 0;
    std::size_t trail = 0;
    bool own = false;     // the text is `decoded` (a piece may move: no pointer into it is kept)
    std::string decoded;
    const char* data() const { return own ? decoded.c_str() : p; }
    bool empty() const { return lead >= n; }  // nothing but raw white space
};

// Comments and processing instructions are neither kind, so ValueText passes over them.
inline bool isText(pugi::xml_node_type t) { return t == pugi::node_pcdata || t == pugi::node_cdata; }

// A streamed item's text is decoded as it arrives, with its raw edges counted.
inline void textPiece(FragmentNode c, TextPiece& t) {
    // The characters are borrowed from the node, not copied, so the piece is usable only while the
    // streamed item is.
    t.p = c.value();
    t.n = c.valueSize();
    t.lead = c.rawLead();
    t.trail = c.rawTrail();
}
// A parsed document's character data keeps its references (a CDATA section has none, and no white
// space of it is trimmed).
inline void textPiece(pugi::xml_node c, TextPiece& t) {
    const char* v = c.value();
    const std::size_t n = std::strlen(v);
    // lead and trail stay 0 here, so a CDATA section holding one space counts as data, while an
    // empty one has lead >= n and counts as empty.
    if (c.type() == pugi::node_cdata) {
        t.p = v;
        t.n = n;
        return;
    }
    // The edges are counted in the text as written, before references are decoded. For " &#32;a "
    // lead and trail are both 1; the text decodes to four characters, and cutting one at each end
    // leaves " a", with the referenced space kept. Counting after decoding would lose it.
    std::size_t lead = 0;
    while (lead < n && isSpace(v[lead])) ++lead;
    // The bound n - lead keeps a character already counted in lead from being counted again.
    std::size_t trail = 0;
    while (trail < n - lead && isSpace(v[n - 1 - trail])) ++trail;
    t.lead = lead;
    // In all-white text the loop above finds nothing left to count, so trail is set to the full
    // length by hand.
    t.trail = lead == n ? n : trail;
    // Decoding makes a copy, so it is done only when there is a '&' to decode. Text without one
    // stays borrowed from the node.
    if (c.type() == pugi::node_pcdata && std::memchr(v, '&', n)) {
        t.decoded = decodeReferences(v, n);
        t.own = true;
        // The decoded text is usually shorter than the written one, so the length must be taken
        // again. lead and trail remain right, because raw white space decodes to itself.
        t.n = t.decoded.size();
    } else {
        t.p = v;
        t.n = n;
    }
}

// The character data of an element (all pieces when split by CDATA sections, comments or processing
// instructions), without the white space written raw at its edges: before its first piece of data and
// after its last, however comments split that white space. Data is any character other than raw white
// space, a reference, or a CDATA section with content; white space between two pieces of data is kept.
// Not copied when it is a single piece with nothing to trim.
struct ValueText {
    // Filled only when the text had to be trimmed, decoded or joined; otherwise p points into the
    // node, which must then outlive this object. As p may also point into owned, a copied or moved
    // ValueText could keep a pointer into the other object. Use it as a local, in place.
    std::string owned;
    const char* p = "";
    template <class N>
    explicit ValueText(N n) {
        N c = n.first_child();
        // For an element without children p keeps pointing at "", so readers never have to check
        // it for null.
        if (!c) return;
        // The common case, one text node, is handled without a vector. A single child that is an
        // element or a comment fails this test and is dealt with by the loop below.
        if (!c.next_sibling() && isText(c.type())) {
            TextPiece t;
            textPiece(c, t);
            if (t.empty()) return;
            // Decoded text must not take this path: it lives in t, which is destroyed on return.
            if (t.lead == 0 && t.trail == 0 && !t.own) {
                p = t.p;
                return;
            }
            // For "  42 " lead is 2, trail is 1 and n is 5, so two characters are copied from
            // offset 2.
            owned.assign(t.data() + t.lead, t.n - t.lead - t.trail);
            p = owned.c_str();
            return;
        }
        // The pieces are collected first, because whether white space is an edge or lies between
        // data is known only once the last piece with data has been found.
        std::vector<TextPiece> pieces;
        for (; c; c = c.next_sibling()) {
            // A value holds text only. A lone child element is refused here as well, since the
            // short path above takes text nodes only.
            if (c.type() == pugi::node_element) throwXml(std::string("Unexpected element ") + c.name() + " in " + n.name());
            if (!isText(c.type())) continue;
            pieces.emplace_back();
            textPiece(c, pieces.back());
        }
        // Narrows the range to the pieces from the first to the last that hold data. With the
        // pieces "  ", " 7 " and a CDATA "8", first becomes 1 and last stays 3; the loop below
        // appends "7 " and then "8", giving "7 8".
        std::size_t first = 0;
        std::size_t last = pieces.size();
        while (first < last && pieces[first].empty()) ++first;
        while (last > first && pieces[last - 1].empty()) --last;
        for (std::size_t i = first; i < last; ++i) {
            const TextPiece& t = pieces[i];
            // Only the outer edges are cut: the lead of the first piece and the trail of the last.
            // A piece that is both loses both, and one in between is taken whole, even when it is
            // all white space.
            const std::size_t from = i == first ? t.lead : 0;
            const std::size_t to = i + 1 == last ? t.n - t.trail : t.n;
            owned.append(t.data() + from, to - from);
        }
        // Set after the last append, since appending may move the buffer. When no piece held data,
        // owned is empty and p is the empty string.
        p = owned.c_str();
    }
};

// Text of an element, as ValueText reads it.
template <class N>
std::string elementText(N n) {
    ValueText t(n);
    // An empty owned means either that the text was borrowed or that there is none. p is a valid
    // string in both cases, so copying from it covers them.
    return t.owned.empty() ? std::string(t.p) : std::move(t.owned);
}

// Sets [b, e) to the text without white space at its ends. Nothing is copied and e is not a
// terminator, so callers must work with the range. All-white or empty text gives b == e. Element
// text reaches the parsers already cut of raw white space; this also drops white space written as
// references, and serves attribute values, which do not pass through ValueText.
inline void trimmed(const char* text, const char*& b, const char*& e) {
    b = text;
    e = text + std::strlen(text);
    while (b < e && isSpace(*b)) ++b;
    while (e > b && isSpace(e[-1])) --e;
}

// Accepts TRUE and FALSE in any mix of cases, and nothing else: "1" or "yes" fails. out is written
// only on success.
inline bool parseBoolean(const char* text, Boolean& out) {
    const char *b, *e;
    trimmed(text, b, e);
    // Clearing bit 0x20 turns a lower-case ASCII letter into its capital, as 't' (0x74) into 'T'
    // (0x54). The words compared hold capitals only, so no character other than the letter in
    // either case can match.
    auto eq = [&](const char* w) {
        std::size_t n = std::strlen(w);
        if (std::size_t(e - b) != n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if ((b[i] & ~0x20) != w[i]) return false;
        return true;
    };
    if (eq("TRUE")) out = true;
    else if (eq("FALSE")) out = false;
    else return false;
    return true;
}

// Reads a decimal or 0x number that must fill the whole trimmed text, and writes out only on
// success. Signed types take a sign and leading zeros, unsigned ones neither: "+5" and "007" are 5
// and 7 as Sint32 but are refused as Uint32.
template <class T>
bool parseInteger(const char* text, T& out) {
    const char *b, *e;
    trimmed(text, b, e);
    bool neg = false;
    if (b < e && (*b == '+' || *b == '-')) {
        if (std::is_unsigned<T>::value) return false;  // an unsigned number carries no sign
        neg = *b == '-';
        ++b;
    }
    int base = 10;
    // The prefix counts only with at least one digit after it; a bare "0x" is refused further on.
    // It is looked for after the sign, so "-0x10" is -16 for a signed type, and zeros behind the
    // prefix are allowed for unsigned types too.
    if (e - b > 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) {
        base = 16;
        b += 2;
    } else if (std::is_unsigned<T>::value && e - b > 1 && b[0] == '0') {
        return false;  // nor leading zeros
    }
    if (b == e) return false;
    // The magnitude is read apart from the sign, in 64 bits for every T, so one parse serves all
    // widths and the range of T is checked afterwards.
    Uint64 mag = 0;
    auto r = std::from_chars(b, e, mag, base);
    // from_chars stops at the first character that is no digit, so r.ptr != e refuses "12a". A
    // second sign, as in "+-5", is an error for an unsigned target, and a number past 64 bits
    // comes back as out of range.
    if (r.ec != std::errc() || r.ptr != e) return false;
    if (std::is_unsigned<T>::value) {
        if (neg && mag != 0) return false;
        // Must come before the conversion: as Uint8, "256" would otherwise turn into 0.
        if (mag > Uint64(std::numeric_limits<T>::max())) return false;
        out = T(mag);
    } else {
        // Two's complement reaches one further on the negative side: for Sint8 the limit is 128
        // with a minus and 127 without.
        Uint64 limit = neg ? Uint64(std::numeric_limits<T>::max()) + 1 : Uint64(std::numeric_limits<T>::max());
        if (mag > limit) return false;
        // The detour through mag - 1 avoids overflow at the minimum: for -2^63 the magnitude does
        // not fit Sint64, but mag - 1 does, and negating it and subtracting 1 gives the value. For
        // Sint8 "-128" that is -127 - 1. Zero is handled first because mag - 1 would wrap, so "-0"
        // gives 0.
        if (!neg || mag == 0) out = T(mag);
        else out = T(-Sint64(mag - 1) - 1);
    }
    return true;
}

template <class T>
bool parseReal(const char* text, T& out) {
    const char *b, *e;
    trimmed(text, b, e);
    // from_chars does not accept a leading plus, so it is stepped over here.
    if (b < e && *b == '+') ++b;
    if (b == e) return false;
    double d = 0;
    // from_chars ignores the locale, so the decimal point is '.' whatever the process has set.
    // Text left over after the number, as in "1.5x", is refused by the pointer check below.
    auto r = std::from_chars(b, e, d);
    // A number outside the range of double, such as 1e400, is refused rather than turned into
    // infinity.
    if (r.ec == std::errc::result_out_of_range) return false;
    if (r.ec != std::errc() || r.ptr != e) return false;
    out = T(d);
    return true;
}

inline bool parseChar16(const char* text, Char16& out) {
    // The text is not trimmed here, because a space is itself a valid char16 when written as a
    // reference. Unsigned bytes are needed for the comparisons with the UTF-8 lead patterns.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    if (!*p) return false;  // exactly one character
    Uint32 cp;
    int n;
    if (p[0] < 0x80) { cp = p[0]; n = 1; }
    else if ((p[0] & 0xE0) == 0xC0) { cp = p[0] & 0x1F; n = 2; }
    else if ((p[0] & 0xF0) == 0xE0) { cp = p[0] & 0x0F; n = 3; }
    else return false;  // beyond the 16-bit range or not UTF-8
    // Each continuation byte adds six bits: E2 82 AC starts with 0x02, becomes 0x82 and then
    // 0x20AC. The terminating zero is no continuation byte, so a sequence cut short fails here and
    // nothing past the end is read.
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (p[n] != 0) return false;  // exactly one character
    out = Char16(Uint16(cp));
    return true;
}

inline CIMDateTime parseDateTime(const char* text) {
    const char *b, *e;
    trimmed(text, b, e);
    try {
        // The constructor decides what a valid datetime is. Its exception is replaced by the XML
        // error, so callers see the same kind of failure as for the other types.
        return CIMDateTime(String(b, Uint32(e - b)));
    } catch (const Exception&) {
        badValue(text, CIMTYPE_DATETIME);
    }
}

// An empty type that only selects the parseAs() overload. Overloads cannot differ by result type
// alone, so readArrayOf<T> passes Tag<T>() to reach the parser for its element type.
template <class T> struct Tag {};


// Defined with the tree reader: an embedded object is a small document of its own, one INSTANCE (or,
// where classAllowed, one CLASS).
CIMObject readEmbeddedObject(const char* text, bool classAllowed);

// In this family the helper's false result goes to badValue(), which throws, so the returned value
// is always one that was parsed. ty serves the message only.
inline Boolean parseAs(const char* t, Tag<Boolean>, CIMType ty) { Boolean v = false; if (!parseBoolean(t, v)) badValue(t, ty); return v; }
template <class T>
T parseIntAs(const char* t, CIMType ty) { T v = 0; if (!parseInteger(t, v)) badValue(t, ty); return v; }
inline Uint8 parseAs(const char* t, Tag<Uint8>, CIMType ty) { return parseIntAs<Uint8>(t, ty); }
inline Sint8 parseAs(const char* t, Tag<Sint8>, CIMType ty) { return parseIntAs<Sint8>(t, ty); }
inline Uint16 parseAs(const char* t, Tag<Uint16>, CIMType ty) { return parseIntAs<Uint16>(t, ty); }
inline Sint16 parseAs(const char* t, Tag<Sint16>, CIMType ty) { return parseIntAs<Sint16>(t, ty); }
inline Uint32 parseAs(const char* t, Tag<Uint32>, CIMType ty) { return parseIntAs<Uint32>(t, ty); }
inline Sint32 parseAs(const char* t, Tag<Sint32>, CIMType ty) { return parseIntAs<Sint32>(t, ty); }
inline Uint64 parseAs(const char* t, Tag<Uint64>, CIMType ty) { return parseIntAs<Uint64>(t, ty); }
inline Sint64 parseAs(const char* t, Tag<Sint64>, CIMType ty) { return parseIntAs<Sint64>(t, ty); }
inline Real32 parseAs(const char* t, Tag<Real32>, CIMType ty) { Real32 v = 0; if (!parseReal(t, v)) badValue(t, ty); return v; }
inline Real64 parseAs(const char* t, Tag<Real64>, CIMType ty) { Real64 v = 0; if (!parseReal(t, v)) badValue(t, ty); return v; }
inline Char16 parseAs(const char* t, Tag<Char16>, CIMType ty) { Char16 v; if (!parseChar16(t, v)) badValue(t, ty); return v; }
// Strings come trimmed of the white space written raw at their edges (ValueText).
inline String parseAs(const char* t, Tag<String>, CIMType) { return String(t); }
// With classAllowed false a CLASS is already refused by readEmbeddedObject(), so getInstance() is
// asked only of an object that was read from an INSTANCE.
inline CIMInstance parseAs(const char* t, Tag<CIMInstance>, CIMType) { return readEmbeddedObject(t, false).getInstance(); }
inline CIMObject parseAs(const char* t, Tag<CIMObject>, CIMType) { return readEmbeddedObject(t, true); }
inline CIMDateTime parseAs(const char* t, Tag<CIMDateTime>, CIMType) { return parseDateTime(t); }

template <class T, class N>
CIMValue readArrayOf(N valueArray, CIMType type) {
    // T chooses the parser, while type is passed along for the error text. A VALUE.ARRAY without
    // children gives an array of length zero.
    Array<T> a;
    for (N c = firstElement(valueArray); c; c = nextElement(c)) {
        if (is(c, "VALUE")) {
            // t must stay alive until the element is parsed, since t.p may point into its own
            // buffer.
            ValueText t(c);
            a.append(parseAs(t.p, Tag<T>(), type));
        } else if (is(c, "VALUE.NULL")) {
            throwXml("VALUE.NULL in VALUE.ARRAY: an array element cannot be null");
        } else {
            throwXml(std::string("Unexpected element ") + c.name() + " in VALUE.ARRAY");
        }
    }
    return CIMValue(a);
}

template <class N>
CIMValue readArray(N valueArray, CIMType type) {
    // Turns the run-time type into the template argument of readArrayOf(), so a new CIM type needs
    // a case here and in readScalar(). Without one it falls to the default and is read as strings.
    switch (type) {
    case CIMTYPE_BOOLEAN: return readArrayOf<Boolean>(valueArray, type);
    case CIMTYPE_UINT8: return readArrayOf<Uint8>(valueArray, type);
    case CIMTYPE_SINT8: return readArrayOf<Sint8>(valueArray, type);
    case CIMTYPE_UINT16: return readArrayOf<Uint16>(valueArray, type);
    case CIMTYPE_SINT16: return readArrayOf<Sint16>(valueArray, type);
    case CIMTYPE_UINT32: return readArrayOf<Uint32>(valueArray, type);
    case CIMTYPE_SINT32: return readArrayOf<Sint32>(valueArray, type);
    case CIMTYPE_UINT64: return readArrayOf<Uint64>(valueArray, type);
    case CIMTYPE_SINT64: return readArrayOf<Sint64>(valueArray, type);
    case CIMTYPE_REAL32: return readArrayOf<Real32>(valueArray, type);
    case CIMTYPE_REAL64: return readArrayOf<Real64>(valueArray, type);
    case CIMTYPE_CHAR16: return readArrayOf<Char16>(valueArray, type);
    case CIMTYPE_DATETIME: return readArrayOf<CIMDateTime>(valueArray, type);
    // A PROPERTY.ARRAY of type reference that holds a VALUE.ARRAY passes the element check in
    // readProperty() and is refused here; reference arrays go through readRefArray().
    case CIMTYPE_REFERENCE: throwXml("VALUE.ARRAY used for a reference array");
    case CIMTYPE_OBJECT: return readArrayOf<CIMObject>(valueArray, type);
    case CIMTYPE_INSTANCE: return readArrayOf<CIMInstance>(valueArray, type);
    default: return readArrayOf<String>(valueArray, CIMTYPE_STRING);
    }
}

template <class N>
CIMValue readRefArray(N refArray) {
    Array<CIMObjectPath> a;
    for (N c = firstElement(refArray); c; c = nextElement(c)) {
        if (is(c, "VALUE.REFERENCE")) a.append(readValueReference(c));
        else if (is(c, "VALUE.NULL")) throwXml("VALUE.NULL in VALUE.REFARRAY: an array element cannot be null");
        else throwXml(std::string("Unexpected element ") + c.name() + " in VALUE.REFARRAY");
    }
    return CIMValue(a);
}

// A string marked as an embedded object (EmbeddedObject or EMBEDDEDOBJECT, "object" or "instance")
// is decoded as that object.
template <class N>
CIMType embeddedType(N n, CIMType t) {
    // Both spellings of the attribute are accepted, and the mixed-case one wins when both are
    // present. The values are compared with case.
    auto a = n.attribute("EmbeddedObject");
    if (!a) a = n.attribute("EMBEDDEDOBJECT");
    if (!a) return t;
    // Embedded objects travel as string text, so the mark is valid on a string only. With
    // TYPE="uint32" it is an error, not ignored.
    if (t != CIMTYPE_STRING) throwXml(std::string("EmbeddedObject on a ") + cimTypeToString(t) + " value in " + n.name());
    if (same(a.value(), "instance")) return CIMTYPE_INSTANCE;
    if (same(a.value(), "object")) return CIMTYPE_OBJECT;
    throwXml("Invalid EmbeddedObject \"" + excerpt(a.value()) + "\"");
}

template <class N>
CIMType typeAttribute(N n, const char* attrName, CIMType dflt, bool& present) {
    auto a = n.attribute(attrName);
    // present tells the caller whether the type came from the attribute or is only the default.
    // The embedded-object mark is applied in both cases: without PARAMTYPE but with
    // EmbeddedObject="instance", a string default becomes CIMTYPE_INSTANCE and present stays
    // false.
    present = bool(a);
    if (!a) return embeddedType(n, dflt);
    CIMType t;
    if (!typeFromName(a.value(), t)) throwXml(std::string("Invalid ") + attrName + " \"" + excerpt(a.value()) + "\"");
    return embeddedType(n, t);
}

inline CIMName nameOf(const char* text, const char* what) {
    try {
        // The CIMName constructor refuses illegal names with its own exception; it is turned into
        // an XML error that says which attribute (what) held the text.
        return CIMName(String(text));
    } catch (const Exception&) {
        throwXml(std::string("Invalid ") + what + " \"" + excerpt(text) + "\"");
    }
}


// ---- what differs between a parsed document and a streamed item ------------------------------
// A parsed document decodes each name on its own and adds properties with the instance's own check; a
// streamed item interns names in the response's table and checks duplicates by name number.
inline CIMName nameIn(pugi::xml_node, const char* text, const char* what, Uint32* = nullptr) {
    // The number is left unset for a parsed document; the matching addDecoded() does not use it.
    return nameOf(text, what);
}
inline CIMName nameIn(FragmentNode n, const char* text, const char* what, Uint32* nameId = nullptr) {
    const CimXmlFragment* f = n.fragment();
    // Empty text and a node without a fragment bypass the table, and *nameId then keeps the
    // caller's value.
    if (!*text || !f) return nameOf(text, what);
    const NameTable::Entry* e = f->names().intern(text);
    if (!e) return nameOf(text, what);  // not a legal name: refused with the usual text
    // This number is what addDecoded() later hands to seenBefore(), which spares a comparison of
    // the names themselves.
    if (nameId) *nameId = e->id;
    return e->name;
}
inline void beginInstance(CIMInstance&, pugi::xml_node) {}
inline void addDecoded(CIMInstance& inst, CIMProperty&& p, Uint32, pugi::xml_node) { inst.addProperty(std::move(p)); }
inline void beginInstance(CIMInstance& inst, FragmentNode n) {
    // Counts all child elements, QUALIFIERs included, so the reservation is an upper bound on the
    // number of properties and the list need not grow while it is filled.
    Uint32 count = 0;
    for (FragmentNode c = n.first_child(); c; c = c.next_sibling()) count += c.type() == pugi::node_element;
    inst.reserveProperties(count);
    // Has to run before the first addDecoded() of the instance, because duplicates are checked
    // within one instance, not across the response.
    n.fragment()->newInstance();
}
inline void addDecoded(CIMInstance& inst, CIMProperty&& p, Uint32 nameId, FragmentNode n) {
    // The append below makes no check of its own, so this test is what keeps a property name from
    // appearing twice in a streamed instance.
    if (n.fragment()->seenBefore(nameId))
        throw AlreadyExistsException("property \"" + p.getName().getString() + "\"");
    inst.appendPropertyUnchecked(std::move(p));
}

template <class N>
CIMName requireName(N n, const char* attrName) {
    // A missing attribute is reported by requireAttribute(), an empty one by the next line, so the
    // two cases have different messages.
    const char* v = requireAttribute(n, attrName);
    if (!*v) throwXml(std::string("Empty ") + attrName + " attribute of " + n.name());
    return nameIn(n, v, attrName);
}

inline CIMObjectPath makePath(const String& host, const CIMNamespaceName& ns, const CIMName& cls,
                       const Array<CIMKeyBinding>& keys) {
    // Only the host can be refused here (names and keys are checked as they are read). The path
    // library's "malformed object name" text is not passed on: callers take "malformed" for a text
    // that is no object path, not for a response that cannot be decoded.
    try {
        // An XML error passes through as it is; its handler has to stand before the general one,
        // which would otherwise relabel it as a bad host.
        return CIMObjectPath(host, ns, cls, keys);
    } catch (const CIMClientXmlException&) {
        throw;
    } catch (const Exception&) {
        throwXml("Invalid HOST \"" + excerpt(host.c_str()) + "\" in object path");
    }
}

// A key as sent (its text kept); a negative number must fit 64 bits.
inline CIMKeyBinding keyBinding(const CIMName& name, std::string text, CIMKeyBinding::Type type) {
    if (type == CIMKeyBinding::NUMERIC) {
        // b and e point into text, so the check has to be finished before text is moved into the
        // key below.
        const char *b, *e;
        trimmed(text.c_str(), b, e);
        if (CIMKeyBinding::belowNumericMinimum(b, std::size_t(e - b)))
            throwXml("Numeric key value \"" + excerpt(text.c_str()) + "\" below -2^63");
    }
    return CIMKeyBinding(name, String(std::move(text)), type);
}

template <class N>
Array<CIMKeyBinding> readKeyBindings(N instanceName) {
    // Handles three forms: named KEYBINDINGs, a bare KEYVALUE and a bare VALUE.REFERENCE. An
    // INSTANCENAME without children gives an empty list, not an error.
    Array<CIMKeyBinding> keys;
    for (N c = firstElement(instanceName); c; c = nextElement(c)) {
        if (is(c, "KEYBINDING")) {
            CIMName name = requireName(c, "NAME");
            N v = firstElement(c);
            if (!v) throwXml("Expected KEYVALUE or VALUE.REFERENCE element in KEYBINDING");
            if (is(v, "KEYVALUE")) {
                const char* vt = v.attribute("VALUETYPE").value();
                CIMKeyBinding::Type type = CIMKeyBinding::STRING;
                // A KEYVALUE without VALUETYPE, or with an empty one, is a string key.
                if (!*vt || std::strcmp(vt, "string") == 0) type = CIMKeyBinding::STRING;
                else if (std::strcmp(vt, "boolean") == 0) type = CIMKeyBinding::BOOLEAN;
                else if (std::strcmp(vt, "numeric") == 0) type = CIMKeyBinding::NUMERIC;
                else throwXml(std::string("Invalid VALUETYPE \"") + excerpt(vt) + "\"");
                keys.append(keyBinding(name, elementText(v), type));
            } else if (is(v, "VALUE.REFERENCE")) {
                // A reference key is stored as the text of its path. The path is still decoded
                // first, so a malformed one is refused here.
                keys.append(CIMKeyBinding(name, readValueReference(v).toString(), CIMKeyBinding::REFERENCE));
            } else {
                throwXml(std::string("Unexpected element ") + v.name() + " in KEYBINDING");
            }
        } else if (is(c, "KEYVALUE")) {
            // A single key without a name.
            const char* vt = c.attribute("VALUETYPE").value();
            CIMKeyBinding::Type type = std::strcmp(vt, "boolean") == 0   ? CIMKeyBinding::BOOLEAN
                                       : std::strcmp(vt, "numeric") == 0 ? CIMKeyBinding::NUMERIC
                                                                         : CIMKeyBinding::STRING;
            // No KEYBINDING surrounds this key to name it, so it is stored under an empty CIMName.
            keys.append(keyBinding(CIMName(), elementText(c), type));
        } else if (is(c, "VALUE.REFERENCE")) {
            keys.append(CIMKeyBinding(CIMName(), readValueReference(c).toString(), CIMKeyBinding::REFERENCE));
        } else {
            throwXml(std::string("Unexpected element ") + c.name() + " in INSTANCENAME");
        }
    }
    return keys;
}

template <class N>
N firstElement(N parent) {
    // Passes over text, comments and processing instructions. When no element is left the result
    // is a null node, which is what ends the loops written over firstElement() and nextElement().
    N c = parent.first_child();
    while (c && c.type() != pugi::node_element) c = c.next_sibling();
    return c;
}

template <class N>
N nextElement(N node) {
    N c = node.next_sibling();
    while (c && c.type() != pugi::node_element) c = c.next_sibling();
    return c;
}

template <class N>
N requireChild(N parent, const char* name) {
    // Returns the first child element of that name wherever it stands and ignores the others. Use
    // leadingPath() where the element has to come first.
    for (N c = firstElement(parent); c; c = nextElement(c))
        if (is(c, name)) return c;
    throwXml(std::string("Expected ") + name + " element in " + parent.name());
}

template <class N>
const char* requireAttribute(N node, const char* name) {
    // Only absence is an error; an attribute that is present but empty returns "". The pointer
    // belongs to the node, so copy the text if it must outlive it.
    auto a = node.attribute(name);
    if (!a) throwXml(std::string("Missing ") + name + " attribute in " + node.name() + " element");
    return a.value();
}
// ---- values ---------------------------------------------------------------------------------

inline CIMValue readScalar(const char* text, CIMType type) {
    switch (type) {
    case CIMTYPE_BOOLEAN: return CIMValue(parseAs(text, Tag<Boolean>(), type));
    case CIMTYPE_UINT8: return CIMValue(parseAs(text, Tag<Uint8>(), type));
    case CIMTYPE_SINT8: return CIMValue(parseAs(text, Tag<Sint8>(), type));
    case CIMTYPE_UINT16: return CIMValue(parseAs(text, Tag<Uint16>(), type));
    case CIMTYPE_SINT16: return CIMValue(parseAs(text, Tag<Sint16>(), type));
    case CIMTYPE_UINT32: return CIMValue(parseAs(text, Tag<Uint32>(), type));
    case CIMTYPE_SINT32: return CIMValue(parseAs(text, Tag<Sint32>(), type));
    case CIMTYPE_UINT64: return CIMValue(parseAs(text, Tag<Uint64>(), type));
    case CIMTYPE_SINT64: return CIMValue(parseAs(text, Tag<Sint64>(), type));
    case CIMTYPE_REAL32: return CIMValue(parseAs(text, Tag<Real32>(), type));
    case CIMTYPE_REAL64: return CIMValue(parseAs(text, Tag<Real64>(), type));
    case CIMTYPE_CHAR16: return CIMValue(parseAs(text, Tag<Char16>(), type));
    case CIMTYPE_DATETIME: return CIMValue(parseDateTime(text));
    // References arrive as VALUE.REFERENCE, which readValue() handles on its own, so plain text
    // for one is an error.
    case CIMTYPE_REFERENCE: throwXml("VALUE used for a reference");
    case CIMTYPE_OBJECT: return CIMValue(parseAs(text, Tag<CIMObject>(), type));
    case CIMTYPE_INSTANCE: return CIMValue(parseAs(text, Tag<CIMInstance>(), type));
    default: return CIMValue(parseAs(text, Tag<String>(), type));
    }
}

template <class N>
CIMValue readValue(N node, CIMType type, bool isArray) {
    // A null node stands for an element without a value: the result is a null value that still
    // carries the declared type and whether it is an array.
    if (!node) return CIMValue(type, isArray);
    if (is(node, "VALUE")) {
        if (isArray) throwXml("Expected VALUE.ARRAY element, got VALUE");
        ValueText t(node);
        // An embedded object with no text is a null one.
        if ((type == CIMTYPE_OBJECT || type == CIMTYPE_INSTANCE) && !*t.p) return CIMValue(type, false);
        // Only embedded objects treat empty text as null. An empty VALUE of type string is an
        // empty string, and one of a numeric type is refused by its parser.
        return readScalar(t.p, type);
    }
    if (is(node, "VALUE.ARRAY")) {
        if (!isArray) throwXml("Expected VALUE element, got VALUE.ARRAY");
        return readArray(node, type);
    }
    if (is(node, "VALUE.REFERENCE")) {
        // The element has to agree with the declared type as well as with isArray, so a
        // VALUE.REFERENCE under a string type is refused.
        if (type != CIMTYPE_REFERENCE || isArray) throwXml("Unexpected VALUE.REFERENCE element");
        return CIMValue(readValueReference(node));
    }
    if (is(node, "VALUE.REFARRAY")) {
        if (type != CIMTYPE_REFERENCE || !isArray) throwXml("Unexpected VALUE.REFARRAY element");
        return readRefArray(node);
    }
    if (is(node, "VALUE.NULL")) return CIMValue(type, isArray);
    throwXml(std::string("Unexpected element ") + node.name() + ", expected a value");
}

template <class N>
CIMObjectPath readValueReference(N n) {
    // Exactly one path element is allowed; which of the path forms it is gets decided in
    // readAnyPath().
    N c = firstElement(n);
    if (!c) throwXml("Expected a path element in VALUE.REFERENCE");
    if (nextElement(c)) throwXml("More than one path element in VALUE.REFERENCE");
    return readAnyPath(c);
}

// ---- paths ----------------------------------------------------------------------------------

template <class N>
CIMNamespaceName readLocalNamespacePath(N n) {
    std::string ns;
    for (N c = firstElement(n); c; c = nextElement(c)) {
        if (!is(c, "NAMESPACE")) throwXml(std::string("Unexpected element ") + c.name() + " in LOCALNAMESPACEPATH");
        // Joins the parts with slashes: NAMESPACE elements named root and cimv2 give "root/cimv2".
        // The test on ns keeps a slash from the front.
        if (!ns.empty()) ns.push_back('/');
        ns.append(requireAttribute(c, "NAME"));
    }
    // Reached without any NAMESPACE child, and also when all the names were empty.
    if (ns.empty()) throwXml("Expected NAMESPACE element in LOCALNAMESPACEPATH");
    try {
        return CIMNamespaceName(String(ns));
    } catch (const Exception&) {
        throwXml("Invalid namespace \"" + excerpt(ns.c_str()) + "\"");
    }
}

template <class N>
void readNamespacePath(N n, String& host, CIMNamespaceName& nameSpace) {
    // The order is fixed, HOST first and LOCALNAMESPACEPATH directly after it, unlike the readers
    // that search with requireChild().
    N h = firstElement(n);
    if (!h || !is(h, "HOST")) throwXml("Expected HOST element in NAMESPACEPATH");
    N l = nextElement(h);
    if (!l || !is(l, "LOCALNAMESPACEPATH")) throwXml("Expected LOCALNAMESPACEPATH element in NAMESPACEPATH");
    // b and e point into this copy, so it has to live until host has been built from them.
    std::string text = elementText(h);
    const char *b, *e;
    trimmed(text.c_str(), b, e);
    if (b == e) throwXml("Empty HOST element in NAMESPACEPATH");
    host = String(b, Uint32(e - b));
    nameSpace = readLocalNamespacePath(l);
}

template <class N>
CIMName readClassName(N n) { return requireName(n, "NAME"); }

template <class N>
CIMObjectPath readInstanceName(N n) {
    if (!is(n, "INSTANCENAME")) throwXml(std::string("Expected INSTANCENAME element, got ") + n.name());
    CIMName cls = requireName(n, "CLASSNAME");
    // The bare name has neither host nor namespace; the path readers below add those they have
    // read.
    return makePath(String(), CIMNamespaceName(), cls, readKeyBindings(n));
}

template <class N>
CIMObjectPath readInstancePath(N n) {
    String host;
    CIMNamespaceName ns;
    readNamespacePath(requireChild(n, "NAMESPACEPATH"), host, ns);
    CIMObjectPath p = readInstanceName(requireChild(n, "INSTANCENAME"));
    // Rebuilt through makePath() rather than changed in place, so that a bad host is reported as
    // an XML error.
    return makePath(host, ns, p.getClassName(), p.getKeyBindings());
}

template <class N>
CIMObjectPath readLocalInstancePath(N n) {
    CIMNamespaceName ns = readLocalNamespacePath(requireChild(n, "LOCALNAMESPACEPATH"));
    CIMObjectPath p = readInstanceName(requireChild(n, "INSTANCENAME"));
    // A local path has no host that could be refused, so setting the namespace on the path already
    // read is enough.
    p.setNameSpace(ns);
    return p;
}

template <class N>
CIMObjectPath readClassPath(N n) {
    String host;
    CIMNamespaceName ns;
    readNamespacePath(requireChild(n, "NAMESPACEPATH"), host, ns);
    return makePath(host, ns, readClassName(requireChild(n, "CLASSNAME")), Array<CIMKeyBinding>());
}

template <class N>
CIMObjectPath readLocalClassPath(N n) {
    CIMNamespaceName ns = readLocalNamespacePath(requireChild(n, "LOCALNAMESPACEPATH"));
    return makePath(String(), ns, readClassName(requireChild(n, "CLASSNAME")), Array<CIMKeyBinding>());
}

template <class N>
CIMObjectPath readAnyPath(N c) {
    // The accepted forms differ in how much they carry: INSTANCENAME and CLASSNAME leave host and
    // namespace empty, the LOCAL forms leave only the host empty, and INSTANCEPATH and CLASSPATH
    // fill both.
    if (is(c, "INSTANCENAME")) return readInstanceName(c);
    if (is(c, "LOCALINSTANCEPATH")) return readLocalInstancePath(c);
    if (is(c, "INSTANCEPATH")) return readInstancePath(c);
    if (is(c, "CLASSNAME")) return makePath(String(), CIMNamespaceName(), readClassName(c), Array<CIMKeyBinding>());
    if (is(c, "LOCALCLASSPATH")) return readLocalClassPath(c);
    if (is(c, "CLASSPATH")) return readClassPath(c);
    throwXml(std::string("Unexpected element ") + c.name() + ", expected a path");
}

template <class N>
CIMObjectPath readObjectPath(N n) {
    // Only the two full forms are taken here; a local path or a bare name is refused although
    // readAnyPath() would read it.
    N c = firstElement(n);
    if (!c) throwXml("Expected INSTANCEPATH or CLASSPATH element in OBJECTPATH");
    if (is(c, "INSTANCEPATH")) return readInstancePath(c);
    if (is(c, "CLASSPATH")) return readClassPath(c);
    throwXml(std::string("Unexpected element ") + c.name() + " in OBJECTPATH");
}

// ---- objects --------------------------------------------------------------------------------

// The property; nameId receives the number of its name (see nameIn).
template <class N>
CIMProperty readProperty(N n, Uint32& nameId) {
    // The kind of element decides three things below: whether TYPE is needed, which value element
    // fits, and whether ARRAYSIZE or REFERENCECLASS applies.
    enum { Scalar, Arr, Ref } kind;
    if (is(n, "PROPERTY")) kind = Scalar;
    else if (is(n, "PROPERTY.ARRAY")) kind = Arr;
    else if (is(n, "PROPERTY.REFERENCE")) kind = Ref;
    else throwXml(std::string("Unexpected element ") + n.name() + ", expected a property");

    // One pass over the attributes.
    const char* nameText = nullptr;
    // A null pointer means the attribute is absent, which is kept apart from an empty value. The
    // texts stay in the node and are not copied.
    const char* typeText = nullptr;
    const char* classOriginText = nullptr;
    const char* refClassText = nullptr;
    const char* arraySizeText = nullptr;
    // Set by the exact text "true" only.
    bool propagated = false;
    // Attribute names are compared with case and unknown ones are ignored. EmbeddedObject is not
    // picked up here; embeddedType() looks for it later.
    for (auto a = n.first_attribute(); a; a = a.next_attribute()) {
        const char* an = a.name();
        if (same(an, "NAME")) nameText = a.value();
        else if (same(an, "TYPE")) typeText = a.value();
        else if (same(an, "CLASSORIGIN")) classOriginText = a.value();
        else if (same(an, "PROPAGATED")) propagated = same(a.value(), "true");
        else if (same(an, "REFERENCECLASS")) refClassText = a.value();
        else if (same(an, "ARRAYSIZE")) arraySizeText = a.value();
    }
    if (!nameText) throwXml(std::string("Missing NAME attribute in ") + n.name() + " element");
    if (!*nameText) throwXml(std::string("Empty NAME attribute of ") + n.name());
    CIMName name = nameIn(n, nameText, "NAME", &nameId);

    CIMType type = CIMTYPE_STRING;
    // A PROPERTY.REFERENCE needs no TYPE, as its element already fixes the type.
    if (kind == Ref) {
        type = CIMTYPE_REFERENCE;
    } else {
        if (!typeText) throwXml(std::string("Missing TYPE attribute in ") + n.name() + " element");
        if (!typeFromName(typeText, type)) throwXml("Invalid TYPE \"" + excerpt(typeText) + "\"");
        // Must come before the value is read: it turns string into object or instance, and so
        // makes readValue() decode the text as an embedded object.
        type = embeddedType(n, type);
    }

    // The value element (QUALIFIERs are skipped).
    N v;
    for (N c = firstElement(n); c; c = nextElement(c)) {
        if (is(c, "QUALIFIER")) continue;
        // At most one value element is allowed, with QUALIFIERs permitted before and after it. If
        // none is found v stays null and the property gets a null value.
        if (v) throwXml(std::string("Unexpected element ") + c.name() + " in " + n.name());
        v = c;
    }
    if (v) {
        bool fits = kind == Scalar ? is(v, "VALUE")
                    : kind == Arr  ? (is(v, "VALUE.ARRAY") || (type == CIMTYPE_REFERENCE && is(v, "VALUE.REFARRAY")))
                                   : is(v, "VALUE.REFERENCE");
        if (!fits) throwXml(std::string("Unexpected element ") + v.name() + " in " + n.name());
    }

    Uint32 arraySize = 0;
    // Read as an unsigned number, so "-1" and "03" are refused. On a PROPERTY or
    // PROPERTY.REFERENCE the attribute is ignored.
    if (arraySizeText && kind == Arr && !parseInteger(arraySizeText, arraySize))
        throwXml("Invalid ARRAYSIZE \"" + excerpt(arraySizeText) + "\"");
    CIMValue value = readValue(v, type, kind == Arr);
    // ARRAYSIZE="3" with two VALUE elements is an error. A null array has no elements to compare
    // and is let through, with its declared size kept.
    if (arraySizeText && kind == Arr && !value.isNull() && value.getArraySize() != arraySize)
        throwXml("ARRAYSIZE " + std::to_string(arraySize) + " of " + excerpt(nameText) + " does not match its " +
                 std::to_string(value.getArraySize()) + " elements");
    // An absent ARRAYSIZE and ARRAYSIZE="0" both give a property without a fixed size. The value
    // is moved away here, so the checks that read it have to stay above.
    CIMProperty p = arraySize ? CIMProperty(name, std::move(value), arraySize) : CIMProperty(name, std::move(value));
    // Called without &nameId on purpose: passing it would overwrite the property's number with
    // that of the class origin and break the duplicate check.
    if (classOriginText) p.setClassOrigin(nameIn(n, classOriginText, "CLASSORIGIN"));
    if (propagated) p.setPropagated(true);
    if (refClassText && kind == Ref) p.setReferenceClassName(nameIn(n, refClassText, "REFERENCECLASS"));
    return p;
}



// The instance; its path is the class name only when classPath, else left for the caller to set.
template <class N>
CIMInstance readInstanceBody(N n, bool classPath) {
    if (!is(n, "INSTANCE")) throwXml(std::string("Expected INSTANCE element, got ") + n.name());
    CIMName cls = requireName(n, "CLASSNAME");
    CIMInstance inst(cls);
    // Runs before any property is read, because for a streamed item it also prepares the duplicate
    // check that addDecoded() relies on.
    beginInstance(inst, n);
    for (N c = firstElement(n); c; c = nextElement(c)) {
        if (is(c, "QUALIFIER")) continue;
        // XML errors already say what is wrong and pass unchanged. Other failures, such as a
        // duplicate property, are reported as XML errors that name the property, so the caller
        // sees one kind of exception for an instance that cannot be decoded.
        try {
            Uint32 nameId = 0;
            CIMProperty p = readProperty(c, nameId);
            addDecoded(inst, std::move(p), nameId, n);
        } catch (const CIMClientXmlException&) {
            throw;
        } catch (const Exception& e) {
            throwXml("Bad property " + excerpt(c.attribute("NAME").value()) + " in INSTANCE: " + e.getMessage().str());
        }
    }
    // This path has a class name but no keys, host or namespace.
    if (classPath) inst.setPath(makePath(String(), CIMNamespaceName(), cls, Array<CIMKeyBinding>()));
    return inst;
}

template <class N>
CIMInstance readInstance(N n) { return readInstanceBody(n, true); }

// The INSTANCE child of n, given path.
template <class N>
CIMInstance instanceWithPath(N n, const CIMObjectPath& path) {
    // Passes false because the path is set below; building the one from the class name first would
    // be wasted work.
    CIMInstance inst = readInstanceBody(requireChild(n, "INSTANCE"), false);
    // The class is named twice, in the path and in the INSTANCE, and the two have to agree.
    // Otherwise the object would carry a path that belongs to another class.
    if (!(path.getClassName() == inst.getClassName()))
        throwXml("Path of class " + path.getClassName().getString().str() + " for an INSTANCE of class " +
                 inst.getClassName().getString().str() + " in " + n.name());
    inst.setPath(path);
    return inst;
}

// The first child element of n, which must be an `element` (where names n in the message).
template <class N>
N leadingPath(N n, const char* element, const char* where) {
    // Stricter than requireChild(): the path has to be the first child element, not just present
    // somewhere.
    N p = firstElement(n);
    if (!p || !is(p, element)) throwXml(std::string("Expected ") + element + " element in " + where);
    return p;
}

template <class N>
CIMInstance readNamedInstance(N n) {
    // The name gives class and keys only, so the resulting path has no host or namespace.
    return instanceWithPath(n, readInstanceName(requireChild(n, "INSTANCENAME")));
}

template <class N>
CIMInstance readObjectWithPath(N n) {
    // The path is read before the INSTANCE, so when both are bad the error reported is the one in
    // the path.
    return instanceWithPath(n, readInstancePath(leadingPath(n, "INSTANCEPATH", "VALUE.OBJECTWITHPATH")));
}

template <class N>
CIMInstance readObjectWithLocalPath(N n) {
    return instanceWithPath(
        n, readLocalInstancePath(leadingPath(n, "LOCALINSTANCEPATH", "VALUE.OBJECTWITHLOCALPATH")));
}

// ---- parameters -----------------------------------------------------------------------------

template <class N>
CIMParamValue readParamValue(N n) {
    String name(requireAttribute(n, "NAME"));
    bool typed;
    // typed goes into the result so that the caller can tell a string declared by the server from
    // the string assumed when PARAMTYPE is missing.
    CIMType t = typeAttribute(n, "PARAMTYPE", CIMTYPE_STRING, typed);
    N v = firstElement(n);
    if (v && nextElement(v)) throwXml("More than one value in PARAMVALUE " + excerpt(name.c_str()));
    // Without a value element there is nothing to show whether the parameter is an array, so the
    // null value is a scalar one.
    if (!v) return CIMParamValue(name, CIMValue(t, false), typed);
    if (is(v, "VALUE")) return CIMParamValue(name, readValue(v, t, false), typed);
    // The element alone decides between scalar and array, so the flag handed to readValue() always
    // matches it.
    if (is(v, "VALUE.ARRAY")) return CIMParamValue(name, readValue(v, t, true), typed);
    // A reference carries its type: typed with or without PARAMTYPE.
    if (is(v, "VALUE.REFERENCE")) return CIMParamValue(name, CIMValue(readValueReference(v)), true);
    // Calls readRefArray() directly: readValue() would refuse the element when PARAMTYPE is
    // missing, since t is then string and not reference.
    if (is(v, "VALUE.REFARRAY")) return CIMParamValue(name, readRefArray(v), true);
    throwXml(std::string("Unexpected element ") + v.name() + " in PARAMVALUE");
}

template <class N>
CIMValue readReturnValue(N n) {
    // Filled because typeAttribute() needs somewhere to report it; a return value does not pass it
    // on.
    bool typed;
    CIMType t = typeAttribute(n, "PARAMTYPE", CIMTYPE_STRING, typed);
    N v = firstElement(n);
    if (!v) return CIMValue(t, false);
    if (is(v, "VALUE.REFERENCE")) return CIMValue(readValueReference(v));
    if (is(v, "VALUE")) return readValue(v, t, false);
    // Arrays end up here too: a return value is a scalar or a reference.
    throwXml(std::string("Unexpected element ") + v.name() + " in RETURNVALUE");
}


// ---- responses ------------------------------------------------------------------------------

// MESSAGE: protocol version 1.x and the message id of the request.
template <class N>
void checkMessage(N msg, const String& expectedId) {
    const char* version = requireAttribute(msg, "PROTOCOLVERSION");
    // 1.x: a '1', a '.', then one or more digits.
    bool versionOk = version[0] == '1' && version[1] == '.' && version[2] != 0;
    // Accepts "1.0" and "1.10", refuses "1.", "1.x" and "2.0". versionOk is tested before the
    // character is read, so a text too short to have a third character is not read past its end.
    for (const char* p = version + 2; versionOk && *p; ++p)
        if (*p < '0' || *p > '9') versionOk = false;
    if (!versionOk)
        throw CIMClientResponseException(String(std::string("Received unsupported protocol version \"") + excerpt(version) +
                                                "\", expected \"1.[0-9]+\""));
    const char* id = requireAttribute(msg, "ID");
    // The id has to match exactly, case included. The version is checked first, so an unsupported
    // version is reported even when the id is wrong as well.
    if (expectedId.str() != id)
        throw CIMClientResponseException(String("Mismatched response message ID:  Got \"" + excerpt(id) + "\", expected \"" +
                                                expectedId.str() + "\"."));
}

// IMETHODRESPONSE / METHODRESPONSE: answers the method called.
template <class N>
void checkResponseName(N r, const char* methodName) {
    const char* name = requireAttribute(r, "NAME");
    // Method names are compared without case, so a server that answers with another capitalisation
    // is accepted.
    if (!String::equalNoCase(String(name), String(methodName)))
        throwXml(std::string(r.name()) + " for \"" + excerpt(name) + "\", expected \"" + methodName + "\"");
}

// An intrinsic answer holds one IRETURNVALUE or one ERROR: either after an IRETURNVALUE contradicts it.
inline void checkAfterReturnValue(const char* name) {
    if (same(name, "ERROR") || same(name, "IRETURNVALUE"))
        throwXml(std::string(name) + " after IRETURNVALUE in IMETHODRESPONSE");
}

// The first element of the response: an ERROR throws CIMException with its CODE (CIM_ERR_FAILED for
// a code past 28) and DESCRIPTION (verbatim, empty when absent).
template <class N>
void throwIfError(N first) {
    // Returns quietly for a null node or any other element, so the caller can go on reading the
    // same node as a normal answer.
    if (!first || !is(first, "ERROR")) return;
    Uint32 code = 0;
    // A missing or unreadable CODE is an XML error, not a CIMException: without a code the
    // server's status is unknown.
    if (!parseInteger(requireAttribute(first, "CODE"), code)) throwXml("Invalid CODE attribute in ERROR");
    // The range is checked on the number before the cast, so 28 is kept as it is while 29 becomes
    // CIM_ERR_FAILED.
    CIMStatusCode status = code <= Uint32(CIM_ERR_SERVER_IS_SHUTTING_DOWN) ? CIMStatusCode(code) : CIM_ERR_FAILED;
    throw CIMException(status, String(first.attribute("DESCRIPTION").value()));
}

}  // namespace detail
}  // namespace xml
}  // namespace kxcim
