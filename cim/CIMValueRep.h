// The representation of a CIM value: for CIMValue.cpp, and for the model's tests, which bound its size.
#ifndef KXCIM_CIMVALUEREP_H
#define KXCIM_CIMVALUEREP_H

#include "cim/CIMInstance.h"
#include "cim/CIMObjectPath.h"
#include "cim/CIMValue.h"

#include <memory>
#include <utility>
#include <variant>

namespace kxcim {

namespace valuerep {

// An object or an instance held behind one pointer, so that the alternatives every value pays for stay
// the size of a path. Copies are deep, as copies of the held object are.
template <class T>
class Boxed {
public:
    explicit Boxed(const T& x) : _p(new T(x)) {}
    explicit Boxed(T&& x) : _p(new T(std::move(x))) {}
    Boxed(const Boxed& x) : _p(x._p ? new T(*x._p) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& x) {
        if (this != &x) _p.reset(x._p ? new T(*x._p) : nullptr);
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    const T& get() const { return *_p; }
    friend bool operator==(const Boxed& a, const Boxed& b) { return a.get() == b.get(); }

private:
    std::unique_ptr<T> _p;
};

// A null value: its type and array-ness alone.
struct NullOf {
    CIMType type;
    bool isArray;
    friend bool operator==(const NullOf& a, const NullOf& b) { return a.type == b.type && a.isArray == b.isArray; }
};

}  // namespace valuerep

// A null value holds NullOf, any other its value, whose alternative tells its type and array-ness: a
// value takes the room of its largest alternative (a path) and no more.
struct CIMValue::Rep {
    typedef std::variant<valuerep::NullOf, Boolean, Uint8, Sint8, Uint16, Sint16, Uint32, Sint32, Uint64,
                         Sint64, Real32, Real64, Char16, String, CIMDateTime, CIMObjectPath,
                         valuerep::Boxed<CIMObject>, valuerep::Boxed<CIMInstance>,
                         Array<Boolean>, Array<Uint8>, Array<Sint8>, Array<Uint16>, Array<Sint16>, Array<Uint32>,
                         Array<Sint32>, Array<Uint64>, Array<Sint64>, Array<Real32>, Array<Real64>, Array<Char16>,
                         Array<String>, Array<CIMDateTime>, Array<CIMObjectPath>, Array<CIMObject>,
                         Array<CIMInstance>>
        Data;

    Data data;
};

}  // namespace kxcim

#endif
