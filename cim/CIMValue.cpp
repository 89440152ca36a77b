/*
 * Implements CIMValue on a heap-allocated variant: a Rep holds a scalar, an Array, or a NullOf
 * that records the type of a null. Having no Rep at all stands for the null boolean scalar, so
 * code that reads _rep must allow for a null pointer. Constructors and setters build a new Rep,
 * getters check type and array-ness before copying out, and printing and counting visit the active
 * alternative.
 */
#include "cim/CIMValue.h"

#include "cim/CIMInstance.h"
#include "cim/CIMObjectPath.h"
#include "cim/CIMValueRep.h"
#include "cim/Exception.h"
#include "cim/xml/CimXmlWriter.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <ostream>
#include <type_traits>
#include <utility>
#include <variant>

namespace kxcim {

using valuerep::Boxed;
using valuerep::NullOf;

namespace {

// How a value of type T is kept in the representation.
template <class T> struct Slot {
    typedef T type;
    static const T& get(const T& x) { return x; }
};
// Scalar objects and instances sit in the variant inside a Boxed wrapper; get() unwraps it so that
// getAs can assign the plain type. Arrays of them use the general template and are stored as they
// are.
template <> struct Slot<CIMObject> {
    typedef Boxed<CIMObject> type;
    static const CIMObject& get(const type& x) { return x.get(); }
};
template <> struct Slot<CIMInstance> {
    typedef Boxed<CIMInstance> type;
    static const CIMInstance& get(const type& x) { return x.get(); }
};

// Has no general definition, so a type without a listed code fails to compile instead of getting a
// wrong one.
template <class T> struct TypeOf;
#define KX_TYPEOF(T, CODE) \
    template <> struct TypeOf<T> { static const CIMType value = CODE; };
KX_TYPEOF(Boolean, CIMTYPE_BOOLEAN)
KX_TYPEOF(Uint8, CIMTYPE_UINT8)
KX_TYPEOF(Sint8, CIMTYPE_SINT8)
KX_TYPEOF(Uint16, CIMTYPE_UINT16)
KX_TYPEOF(Sint16, CIMTYPE_SINT16)
KX_TYPEOF(Uint32, CIMTYPE_UINT32)
KX_TYPEOF(Sint32, CIMTYPE_SINT32)
KX_TYPEOF(Uint64, CIMTYPE_UINT64)
KX_TYPEOF(Sint64, CIMTYPE_SINT64)
KX_TYPEOF(Real32, CIMTYPE_REAL32)
KX_TYPEOF(Real64, CIMTYPE_REAL64)
KX_TYPEOF(Char16, CIMTYPE_CHAR16)
KX_TYPEOF(String, CIMTYPE_STRING)
KX_TYPEOF(CIMDateTime, CIMTYPE_DATETIME)
KX_TYPEOF(CIMObjectPath, CIMTYPE_REFERENCE)
KX_TYPEOF(CIMObject, CIMTYPE_OBJECT)
KX_TYPEOF(CIMInstance, CIMTYPE_INSTANCE)
KX_TYPEOF(Boxed<CIMObject>, CIMTYPE_OBJECT)
KX_TYPEOF(Boxed<CIMInstance>, CIMTYPE_INSTANCE)
KX_TYPEOF(NullOf, CIMTYPE_BOOLEAN)  // not read: a null value carries its own
#undef KX_TYPEOF

template <class T> struct ElementOf { typedef T type; static const bool isArray = false; };
// Strips one Array level: Array<Uint8> gives type Uint8 and isArray true, so TypeOf needs no
// entries for arrays.
template <class T> struct ElementOf<Array<T>> { typedef T type; static const bool isArray = true; };

// Type and array-ness of each alternative of the representation, by its index.
struct Kind {
    CIMType type;
    bool isArray;
};
// Builds one Kind per variant alternative in the variant's own order, at compile time, so a lookup
// by data.index() stays right if the alternatives are reordered.
template <std::size_t... I>
constexpr std::array<Kind, sizeof...(I)> kindTable(std::index_sequence<I...>) {
    return {{Kind{TypeOf<typename ElementOf<std::variant_alternative_t<I, CIMValue::Rep::Data>>::type>::value,
                  ElementOf<std::variant_alternative_t<I, CIMValue::Rep::Data>>::isArray}...}};
}
constexpr std::array<Kind, std::variant_size_v<CIMValue::Rep::Data>> kKinds =
    kindTable(std::make_index_sequence<std::variant_size_v<CIMValue::Rep::Data>>());

// A value without a representation is the null boolean scalar.
Kind kindOf(const CIMValue::Rep* rep) {
    if (!rep) return Kind{CIMTYPE_BOOLEAN, false};
    // Must come before the table lookup: a null string array would otherwise be reported as a
    // boolean scalar.
    if (const NullOf* n = std::get_if<NullOf>(&rep->data)) return Kind{n->type, n->isArray};
    return kKinds[rep->data.index()];
}

// Naming the alternative through in_place_type rules out an implicit conversion to another one,
// such as a Uint8 landing in a wider integer.
template <class T>
std::unique_ptr<CIMValue::Rep> makeRep(const T& x) {
    return std::unique_ptr<CIMValue::Rep>(
        new CIMValue::Rep{CIMValue::Rep::Data(std::in_place_type<typename Slot<T>::type>, x)});
}

// Call with an rvalue only: for an lvalue T would be deduced as a reference, which cannot be a
// variant alternative.
template <class T>
std::unique_ptr<CIMValue::Rep> makeRepMoved(T&& x) {
    return std::unique_ptr<CIMValue::Rep>(
        new CIMValue::Rep{CIMValue::Rep::Data(std::in_place_type<typename Slot<T>::type>, std::move(x))});
}

// The kind is checked before null-ness, so reading a null uint32 into a String throws, while
// reading it into a Uint32 returns with x untouched. Nothing is widened: a uint8 value cannot be
// read into a Uint32.
template <class T>
void getAs(const CIMValue::Rep* rep, T& x) {
    const Kind k = kindOf(rep);
    if (k.type != TypeOf<typename ElementOf<T>::type>::value || k.isArray != ElementOf<T>::isArray)
        throw TypeMismatchException();
    if (!rep) return;
    // For a NullOf, get_if yields a null pointer, and that is what leaves x unchanged for a typed
    // null.
    if (const auto* held = std::get_if<typename Slot<T>::type>(&rep->data)) x = Slot<T>::get(*held);
}

// Seventeen significant digits are enough to tell any two doubles apart. A Real32 is widened
// first, so 0.1f prints as 1.0000000149011612e-01. The longest finite result has 24 characters,
// well within the buffer.
void appendReal(String& out, double d) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.16e", d);
    out.append(buf);
}

template <class T>
void appendInteger(String& out, T v) {
    out.append(String(std::to_string(v)));
}

// An embedded instance or object prints as the writer writes it, in the printed layout: the instance's
// CIM-XML one element a line (a class held by an object as its CLASS).
void appendPrinted(String& out, const CIMObject& object) {
    std::string x;
    xml::CimXmlWriter(x, xml::CimXmlWriter::Layout::Printed).writeObject(object);
    out.append(String(std::move(x)));
}

void appendPrinted(String& out, const CIMInstance& instance) {
    std::string x;
    xml::CimXmlWriter(x, xml::CimXmlWriter::Layout::Printed).writeInstance(instance);
    out.append(String(std::move(x)));
}

// Appends one scalar or one array element. The Boxed overloads serve scalar objects and instances,
// the plain ones the elements of their arrays.
struct ScalarText {
    String& out;
    void operator()(Boolean v) const { out.append(v ? "TRUE" : "FALSE"); }
    void operator()(Uint8 v) const { appendInteger(out, unsigned(v)); }
    void operator()(Sint8 v) const { appendInteger(out, int(v)); }
    void operator()(Uint16 v) const { appendInteger(out, unsigned(v)); }
    void operator()(Sint16 v) const { appendInteger(out, int(v)); }
    void operator()(Uint32 v) const { appendInteger(out, v); }
    void operator()(Sint32 v) const { appendInteger(out, v); }
    void operator()(Uint64 v) const { appendInteger(out, v); }
    void operator()(Sint64 v) const { appendInteger(out, v); }
    void operator()(Real32 v) const { appendReal(out, double(v)); }
    void operator()(Real64 v) const { appendReal(out, v); }
    void operator()(Char16 v) const { out.append(v); }
    void operator()(const String& v) const { out.append(v); }
    void operator()(const CIMDateTime& v) const { out.append(v.c_text()); }
    void operator()(const CIMObjectPath& v) const { out.append(v.toString()); }
    void operator()(const CIMObject& v) const { appendPrinted(out, v); }
    void operator()(const CIMInstance& v) const { appendPrinted(out, v); }
    void operator()(const Boxed<CIMObject>& v) const { appendPrinted(out, v.get()); }
    void operator()(const Boxed<CIMInstance>& v) const { appendPrinted(out, v.get()); }
};

// Overload resolution prefers the NullOf and Array forms to the general one. An array of 1 and 2
// prints as "1 2 " with the trailing blank; an empty array prints as "", the same text as a null.
struct ValueText {
    String& out;
    void operator()(const NullOf&) const {}
    template <class T>
    void operator()(const Array<T>& a) const {
        for (const T& x : a) {
            ScalarText{out}(x);
            out.append(' ');
        }
    }
    template <class T>
    void operator()(const T& v) const { ScalarText{out}(v); }
};

} // namespace

CIMValue::CIMValue() = default;

CIMValue::CIMValue(CIMType type, Boolean isArray, Uint32 arraySize) { setNullValue(type, isArray, arraySize); }

CIMValue::CIMValue(const CIMValue& x) : _rep(x._rep ? new Rep(*x._rep) : nullptr) {}
// The moved-from value is left without a Rep and so reads as a null boolean scalar.
CIMValue::CIMValue(CIMValue&& x) noexcept = default;
CIMValue& CIMValue::operator=(const CIMValue& x) {
    // The new Rep is built before reset() frees the old one, so an exception while copying leaves
    // this value as it was.
    if (this != &x) _rep.reset(x._rep ? new Rep(*x._rep) : nullptr);
    return *this;
}
CIMValue& CIMValue::operator=(CIMValue&& x) noexcept = default;
CIMValue::~CIMValue() = default;

CIMValue::CIMValue(const char* x) : _rep(makeRep(String(x))) {}
void CIMValue::set(const char* x) { _rep = makeRep(String(x)); }
CIMValue::CIMValue(String&& x) : _rep(makeRepMoved(std::move(x))) {}
CIMValue::CIMValue(Array<String>&& x) : _rep(makeRepMoved(std::move(x))) {}
void CIMValue::set(String&& x) { _rep = makeRepMoved(std::move(x)); }

// Each use defines the scalar and array constructors, setters and getters of one type. The BYVAL
// form differs only in taking the scalar by value, as the header declares it.
#define KX_VALUE_TYPE(T)                                                    \
    CIMValue::CIMValue(const T& x) : _rep(makeRep(x)) {}                    \
    CIMValue::CIMValue(const Array<T>& x) : _rep(makeRep(x)) {}             \
    void CIMValue::set(const T& x) { _rep = makeRep(x); }                   \
    void CIMValue::set(const Array<T>& x) { _rep = makeRep(x); }            \
    void CIMValue::get(T& x) const { getAs(_rep.get(), x); }                \
    void CIMValue::get(Array<T>& x) const { getAs(_rep.get(), x); }
#define KX_VALUE_TYPE_BYVAL(T)                                              \
    CIMValue::CIMValue(T x) : _rep(makeRep(x)) {}                           \
    CIMValue::CIMValue(const Array<T>& x) : _rep(makeRep(x)) {}             \
    void CIMValue::set(T x) { _rep = makeRep(x); }                          \
    void CIMValue::set(const Array<T>& x) { _rep = makeRep(x); }            \
    void CIMValue::get(T& x) const { getAs(_rep.get(), x); }                \
    void CIMValue::get(Array<T>& x) const { getAs(_rep.get(), x); }

// A new type needs a line here, a TypeOf entry, variant alternatives for its scalar and array
// forms, and the matching declarations in the header.
KX_VALUE_TYPE_BYVAL(Boolean)
KX_VALUE_TYPE_BYVAL(Uint8)
KX_VALUE_TYPE_BYVAL(Sint8)
KX_VALUE_TYPE_BYVAL(Uint16)
KX_VALUE_TYPE_BYVAL(Sint16)
KX_VALUE_TYPE_BYVAL(Uint32)
KX_VALUE_TYPE_BYVAL(Sint32)
KX_VALUE_TYPE_BYVAL(Uint64)
KX_VALUE_TYPE_BYVAL(Sint64)
KX_VALUE_TYPE_BYVAL(Real32)
KX_VALUE_TYPE_BYVAL(Real64)
KX_VALUE_TYPE(Char16)
KX_VALUE_TYPE(String)
KX_VALUE_TYPE(CIMDateTime)
KX_VALUE_TYPE(CIMObjectPath)
KX_VALUE_TYPE(CIMObject)
KX_VALUE_TYPE(CIMInstance)
#undef KX_VALUE_TYPE
#undef KX_VALUE_TYPE_BYVAL

void CIMValue::clear() { _rep.reset(); }

CIMType CIMValue::getType() const { return kindOf(_rep.get()).type; }
Boolean CIMValue::isArray() const { return kindOf(_rep.get()).isArray; }
Boolean CIMValue::isNull() const { return !_rep || std::holds_alternative<NullOf>(_rep->data); }

Uint32 CIMValue::getArraySize() const {
    if (!_rep) return 0;
    return std::visit(
        [](const auto& v) -> Uint32 {
            // The test has to be made at compile time, because the branch calling size() is
            // instantiated only for arrays. A String counts as a scalar here, so its length is not
            // reported.
            if constexpr (ElementOf<std::decay_t<decltype(v)>>::isArray) {
                return v.size();
            } else {
                return 0;
            }
        },
        _rep->data);
}

Boolean CIMValue::typeCompatible(const CIMValue& x) const {
    return getType() == x.getType() && isArray() == x.isArray();
}

void CIMValue::setNullValue(CIMType type, Boolean isArray, Uint32) {
    // Throws before _rep is touched, so a code outside 0..16 leaves the former value in place.
    if (int(type) < 0 || int(type) > int(CIMTYPE_INSTANCE)) throw TypeMismatchException("unknown CIM type");
    _rep.reset(new Rep{Rep::Data(std::in_place_type<NullOf>, NullOf{type, isArray})});
}

String CIMValue::toString() const {
    String out;
    if (_rep) std::visit(ValueText{out}, _rep->data);
    return out;
}

Boolean CIMValue::equal(const CIMValue& x) const {
    // Once both checks have passed, both values are non-null and have a Rep, which the last line
    // relies on. A default value without a Rep still equals an explicit null boolean scalar, since
    // neither check looks at the pointer itself.
    if (!typeCompatible(x) || isNull() != x.isNull()) return false;
    if (isNull()) return true;
    // Scalar reals compare with the language's ==, so a real64 NaN does not equal even its own
    // copy.
    return _rep->data == x._rep->data;
}

std::ostream& operator<<(std::ostream& os, const CIMValue& v) { return os << v.toString(); }

} // namespace kxcim
