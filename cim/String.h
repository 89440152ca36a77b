// UTF-8 text type of the CIM object model.
#ifndef KXCIM_STRING_H
#define KXCIM_STRING_H

#include "cim/Config.h"

#include <cstring>
#include <iosfwd>
#include <string>
#include <utility>

namespace kxcim {

// A NUL-terminated copy of a String's text, convertible to const char*.
class CString {
public:
    CString() = default;
    explicit CString(std::string s) : _s(std::move(s)) {}
    operator const char*() const { return _s.c_str(); }
    const char* c_str() const { return _s.c_str(); }

private:
    std::string _s;
};

// Text held as UTF-8. Sizes and indexes count bytes.
class String {
public:
    static const String EMPTY;

    String() = default;
    String(const char* s) : _s(s ? s : "") {}
    String(const char* s, Uint32 n) : _s(s ? std::string(s, n) : std::string()) {}
    String(const std::string& s) : _s(s) {}
    String(std::string&& s) : _s(std::move(s)) {}
    // First n bytes of s (all of it when n is larger).
    String(const String& s, Uint32 n) : _s(s._s, 0, n) {}
    String(const String&) = default;
    String(String&&) noexcept = default;
    String& operator=(const String&) = default;
    String& operator=(String&&) noexcept = default;
    String& operator=(const char* s) { _s = s ? s : ""; return *this; }

    String& assign(const String& s) { _s = s._s; return *this; }
    String& assign(const char* s) { _s = s ? s : ""; return *this; }
    String& assign(const char* s, Uint32 n) { _s.assign(s ? s : "", s ? n : 0); return *this; }

    void clear() { _s.clear(); }
    void reserveCapacity(Uint32 n) { _s.reserve(n); }
    Uint32 size() const { return Uint32(_s.size()); }
    bool empty() const { return _s.empty(); }

    CString getCString() const { return CString(_s); }
    // Our own code's access to the text.
    const std::string& str() const { return _s; }
    const char* c_str() const { return _s.c_str(); }

    // Checked access; throws IndexOutOfBoundsException.
    char operator[](Uint32 index) const;

    String& append(const String& s) { _s += s._s; return *this; }
    String& append(const char* s) { if (s) _s += s; return *this; }
    String& append(const char* s, Uint32 n) { if (s) _s.append(s, n); return *this; }
    String& append(char c) { _s += c; return *this; }
    String& append(Char16 c);  // appended as UTF-8

    // Removes n bytes from index (to the end with PEG_NOT_FOUND); throws
    // IndexOutOfBoundsException when the range is outside the text.
    void remove(Uint32 index, Uint32 n = PEG_NOT_FOUND);
    // Up to n bytes from index; index past the end gives "".
    String subString(Uint32 index, Uint32 n = PEG_NOT_FOUND) const;

    Uint32 find(char c, Uint32 pos = 0) const;
    Uint32 find(Uint32 pos, char c) const { return find(c, pos); }
    Uint32 find(const String& s, Uint32 pos = 0) const;
    Uint32 find(const char* s, Uint32 pos = 0) const { return find(String(s), pos); }
    Uint32 reverseFind(char c) const;

    // ASCII case conversion in place.
    void toLower();
    void toUpper();

    static int compare(const String& a, const String& b);
    static int compare(const String& a, const String& b, Uint32 n);
    static int compareNoCase(const String& a, const String& b);
    static bool equal(const String& a, const String& b) { return a._s == b._s; }
    // ASCII letters compare ignoring case; other bytes exactly.
    static bool equalNoCase(const String& a, const String& b);

    String& operator+=(const String& s) { return append(s); }
    String& operator+=(const char* s) { return append(s); }
    String& operator+=(char c) { return append(c); }

private:
    std::string _s;
};

inline bool operator==(const String& a, const String& b) { return a.str() == b.str(); }
inline bool operator==(const String& a, const char* b) { return a.str() == (b ? b : ""); }
inline bool operator==(const char* a, const String& b) { return b == a; }
inline bool operator!=(const String& a, const String& b) { return !(a == b); }
inline bool operator!=(const String& a, const char* b) { return !(a == b); }
inline bool operator!=(const char* a, const String& b) { return !(b == a); }
inline bool operator<(const String& a, const String& b) { return a.str() < b.str(); }
inline bool operator<=(const String& a, const String& b) { return a.str() <= b.str(); }
inline bool operator>(const String& a, const String& b) { return a.str() > b.str(); }
inline bool operator>=(const String& a, const String& b) { return a.str() >= b.str(); }

inline String operator+(const String& a, const String& b) { return String(a.str() + b.str()); }
inline String operator+(const String& a, const char* b) { return String(a.str() + (b ? b : "")); }
inline String operator+(const char* a, const String& b) { return String((a ? a : "") + b.str()); }
inline String operator+(const String& a, char b) { return String(a.str() + b); }

std::ostream& operator<<(std::ostream& os, const String& s);

} // namespace kxcim

#endif
