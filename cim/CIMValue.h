// A typed CIM value: scalar or array of any CIM type, possibly null.
#ifndef KXCIM_CIMVALUE_H
#define KXCIM_CIMVALUE_H

#include "cim/Array.h"
#include "cim/CIMDateTime.h"
#include "cim/CIMType.h"
#include "cim/Config.h"
#include "cim/String.h"

#include <iosfwd>
#include <memory>

namespace kxcim {

class CIMObjectPath;
class CIMObject;
class CIMInstance;

class CIMValue {
public:
    // Null boolean scalar.
    CIMValue();
    // Null value of the type (array form when isArray).
    CIMValue(CIMType type, Boolean isArray, Uint32 arraySize = 0);

    CIMValue(Boolean x);
    CIMValue(Uint8 x);
    CIMValue(Sint8 x);
    CIMValue(Uint16 x);
    CIMValue(Sint16 x);
    CIMValue(Uint32 x);
    CIMValue(Sint32 x);
    CIMValue(Uint64 x);
    CIMValue(Sint64 x);
    CIMValue(Real32 x);
    CIMValue(Real64 x);
    CIMValue(const Char16& x);
    CIMValue(const String& x);
    CIMValue(String&& x);
    CIMValue(const char* x);
    CIMValue(const CIMDateTime& x);
    CIMValue(const CIMObjectPath& x);
    CIMValue(const CIMObject& x);
    CIMValue(const CIMInstance& x);
    CIMValue(const Array<Boolean>& x);
    CIMValue(const Array<Uint8>& x);
    CIMValue(const Array<Sint8>& x);
    CIMValue(const Array<Uint16>& x);
    CIMValue(const Array<Sint16>& x);
    CIMValue(const Array<Uint32>& x);
    CIMValue(const Array<Sint32>& x);
    CIMValue(const Array<Uint64>& x);
    CIMValue(const Array<Sint64>& x);
    CIMValue(const Array<Real32>& x);
    CIMValue(const Array<Real64>& x);
    CIMValue(const Array<Char16>& x);
    CIMValue(const Array<String>& x);
    CIMValue(Array<String>&& x);
    CIMValue(const Array<CIMDateTime>& x);
    CIMValue(const Array<CIMObjectPath>& x);
    CIMValue(const Array<CIMObject>& x);
    CIMValue(const Array<CIMInstance>& x);

    CIMValue(const CIMValue& x);
    CIMValue(CIMValue&& x) noexcept;
    CIMValue& operator=(const CIMValue& x);
    CIMValue& operator=(CIMValue&& x) noexcept;
    ~CIMValue();

    void assign(const CIMValue& x) { *this = x; }
    // Back to the null boolean scalar.
    void clear();

    CIMType getType() const;
    Boolean isArray() const;
    Boolean isNull() const;
    // Element count of an array value (0 for a null array or a scalar).
    Uint32 getArraySize() const;
    // Same type and array-ness.
    Boolean typeCompatible(const CIMValue& x) const;

    // Make the value null of the given type.
    void setNullValue(CIMType type, Boolean isArray, Uint32 arraySize = 0);

    void set(Boolean x);
    void set(Uint8 x);
    void set(Sint8 x);
    void set(Uint16 x);
    void set(Sint16 x);
    void set(Uint32 x);
    void set(Sint32 x);
    void set(Uint64 x);
    void set(Sint64 x);
    void set(Real32 x);
    void set(Real64 x);
    void set(const Char16& x);
    void set(const String& x);
    void set(String&& x);
    void set(const char* x);
    void set(const CIMDateTime& x);
    void set(const CIMObjectPath& x);
    void set(const CIMObject& x);
    void set(const CIMInstance& x);
    void set(const Array<Boolean>& x);
    void set(const Array<Uint8>& x);
    void set(const Array<Sint8>& x);
    void set(const Array<Uint16>& x);
    void set(const Array<Sint16>& x);
    void set(const Array<Uint32>& x);
    void set(const Array<Sint32>& x);
    void set(const Array<Uint64>& x);
    void set(const Array<Sint64>& x);
    void set(const Array<Real32>& x);
    void set(const Array<Real64>& x);
    void set(const Array<Char16>& x);
    void set(const Array<String>& x);
    void set(const Array<CIMDateTime>& x);
    void set(const Array<CIMObjectPath>& x);
    void set(const Array<CIMObject>& x);
    void set(const Array<CIMInstance>& x);

    // Typed reads: throw TypeMismatchException unless the value has exactly
    // that type and array-ness; a null value leaves x unchanged.
    void get(Boolean& x) const;
    void get(Uint8& x) const;
    void get(Sint8& x) const;
    void get(Uint16& x) const;
    void get(Sint16& x) const;
    void get(Uint32& x) const;
    void get(Sint32& x) const;
    void get(Uint64& x) const;
    void get(Sint64& x) const;
    void get(Real32& x) const;
    void get(Real64& x) const;
    void get(Char16& x) const;
    void get(String& x) const;
    void get(CIMDateTime& x) const;
    void get(CIMObjectPath& x) const;
    void get(CIMObject& x) const;
    void get(CIMInstance& x) const;
    void get(Array<Boolean>& x) const;
    void get(Array<Uint8>& x) const;
    void get(Array<Sint8>& x) const;
    void get(Array<Uint16>& x) const;
    void get(Array<Sint16>& x) const;
    void get(Array<Uint32>& x) const;
    void get(Array<Sint32>& x) const;
    void get(Array<Uint64>& x) const;
    void get(Array<Sint64>& x) const;
    void get(Array<Real32>& x) const;
    void get(Array<Real64>& x) const;
    void get(Array<Char16>& x) const;
    void get(Array<String>& x) const;
    void get(Array<CIMDateTime>& x) const;
    void get(Array<CIMObjectPath>& x) const;
    void get(Array<CIMObject>& x) const;
    void get(Array<CIMInstance>& x) const;

    // Text form: "" when null; TRUE/FALSE; integers in decimal; reals as
    // %.16e; char16 as the character; strings raw; datetimes in their
    // 25-character form; references as the path text; arrays with every
    // element followed by one blank.
    String toString() const;

    // Same type, array-ness, null-ness and elements.
    Boolean equal(const CIMValue& x) const;

    struct Rep;

private:
    std::unique_ptr<Rep> _rep;
};

inline bool operator==(const CIMValue& a, const CIMValue& b) { return a.equal(b); }
inline bool operator!=(const CIMValue& a, const CIMValue& b) { return !a.equal(b); }
std::ostream& operator<<(std::ostream& os, const CIMValue& v);

} // namespace kxcim

#endif
