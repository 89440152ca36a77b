/*
 * Implements the parts of String that check ranges, convert text or search it. Positions and
 * lengths count bytes, not characters, so a range can split a multi-byte UTF-8 sequence. Searches
 * turn std::string::npos into PEG_NOT_FOUND, since their results are 32 bits wide. Case handling
 * touches only ASCII letters and ignores the locale.
 */
#include "cim/String.h"

#include "cim/Exception.h"

#include <algorithm>
#include <ostream>

namespace kxcim {

const String String::EMPTY;

namespace {
inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
inline char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
} // namespace

char String::operator[](Uint32 index) const {
    if (index >= _s.size()) throw IndexOutOfBoundsException();
    return _s[index];
}

String& String::append(Char16 c) {
    Uint32 u = c.getCode();
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;  // a lone surrogate has no UTF-8 form
    if (u < 0x80) {
        _s += char(u);
    } else if (u < 0x800) {
        _s += char(0xC0 | (u >> 6));
        _s += char(0x80 | (u & 0x3F));
    } else {
        // The three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
        _s += char(0xE0 | (u >> 12));
        _s += char(0x80 | ((u >> 6) & 0x3F));
        _s += char(0x80 | (u & 0x3F));
    }
    return *this;
}

void String::remove(Uint32 index, Uint32 n) {
    if (index > _s.size()) throw IndexOutOfBoundsException();
    if (n == PEG_NOT_FOUND) n = Uint32(_s.size() - index);
    // Compared against the bytes left, since index + n could wrap around in 32 bits; index equal
    // to the size is allowed with n of 0.
    if (n > _s.size() - index) throw IndexOutOfBoundsException();
    _s.erase(index, n);
}

String String::subString(Uint32 index, Uint32 n) const {
    // Unlike in remove, a start at or past the end is no error here.
    if (index >= _s.size()) return String();
    return String(_s.substr(index, n == PEG_NOT_FOUND ? std::string::npos : std::size_t(n)));
}

Uint32 String::find(char c, Uint32 pos) const {
    std::size_t r = _s.find(c, pos);
    return r == std::string::npos ? PEG_NOT_FOUND : Uint32(r);
}

Uint32 String::find(const String& s, Uint32 pos) const {
    if (pos > _s.size()) return PEG_NOT_FOUND;
    std::size_t r = _s.find(s._s, pos);
    return r == std::string::npos ? PEG_NOT_FOUND : Uint32(r);
}

Uint32 String::reverseFind(char c) const {
    std::size_t r = _s.rfind(c);
    return r == std::string::npos ? PEG_NOT_FOUND : Uint32(r);
}

void String::toLower() {
    for (char& c : _s) c = lowerAscii(c);
}

void String::toUpper() {
    for (char& c : _s) c = upperAscii(c);
}

int String::compare(const String& a, const String& b) {
    int r = a._s.compare(b._s);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int String::compare(const String& a, const String& b, Uint32 n) {
    // Each side is cut to its first n bytes, so "abc" and "abd" are equal for n = 2.
    int r = a._s.compare(0, n, b._s, 0, n);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int String::compareNoCase(const String& a, const String& b) {
    std::size_t n = std::min(a._s.size(), b._s.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned so that bytes from 0x80 up sort after ASCII whether or not char is
        // signed.
        unsigned char x = static_cast<unsigned char>(lowerAscii(a._s[i]));
        unsigned char y = static_cast<unsigned char>(lowerAscii(b._s[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    // With an equal common part the shorter text sorts first: "AB" before "abc".
    if (a._s.size() == b._s.size()) return 0;
    return a._s.size() < b._s.size() ? -1 : 1;
}

bool String::equalNoCase(const String& a, const String& b) {
    if (a._s.size() != b._s.size()) return false;
    for (std::size_t i = 0; i < a._s.size(); ++i)
        if (lowerAscii(a._s[i]) != lowerAscii(b._s[i])) return false;
    return true;
}

std::ostream& operator<<(std::ostream& os, const String& s) { return os << s.str(); }

} // namespace kxcim
