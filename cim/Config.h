// Basic types of the CIM object model.
#ifndef KXCIM_CONFIG_H
#define KXCIM_CONFIG_H

#include <cstdint>

namespace kxcim {

typedef bool Boolean;
typedef std::uint8_t Uint8;
typedef std::int8_t Sint8;
typedef std::uint16_t Uint16;
typedef std::int16_t Sint16;
typedef std::uint32_t Uint32;
typedef std::int32_t Sint32;
typedef std::uint64_t Uint64;
typedef std::int64_t Sint64;
typedef float Real32;
typedef double Real64;

// "Not found" index answered by find functions.
static const Uint32 PEG_NOT_FOUND = Uint32(-1);

// A UTF-16 code unit. A class of its own so that CIM char16 values are not
// confused with uint16 values in overloads.
class Char16 {
public:
    Char16() : _code(0) {}
    Char16(Uint16 code) : _code(code) {}
    operator Uint16() const { return _code; }
    Uint16 getCode() const { return _code; }
    friend bool operator==(Char16 a, Char16 b) { return a._code == b._code; }
    friend bool operator!=(Char16 a, Char16 b) { return a._code != b._code; }
    friend bool operator<(Char16 a, Char16 b) { return a._code < b._code; }

private:
    Uint16 _code;
};

} // namespace kxcim

#endif
