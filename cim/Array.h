// Growable array of the CIM object model, with checked indexing.
#ifndef KXCIM_ARRAY_H
#define KXCIM_ARRAY_H

#include "cim/Config.h"
#include "cim/Exception.h"

#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

namespace kxcim {

namespace detail {
// std::vector<bool> packs bits; a one-byte box keeps getData() a real array.
struct BoolBox {
    // Holds nothing but the bool, because Array casts a slot's address to bool* and relies on
    // equal size.
    bool v;
    BoolBox() : v(false) {}
    BoolBox(bool b) : v(b) {}
    friend bool operator==(const BoolBox& a, const BoolBox& b) { return a.v == b.v; }
};
// Chooses what the vector stores: T itself, except for bool, which is stored as a BoolBox.
template <class T> struct ArraySlot { typedef T type; };
template <> struct ArraySlot<bool> { typedef BoolBox type; };
} // namespace detail

// Keeps its elements in a vector of slots and hands them out as T through casts. Adding elements
// may move the storage, so references, getData() pointers and iterators taken earlier must not be
// used afterwards.
template <class T>
class Array {
    typedef typename detail::ArraySlot<T>::type Slot;

public:
    typedef T value_type;

    Array() = default;
    // Makes `size` value-initialised elements. Parentheses and braces differ: Array<Uint32>(3)
    // holds three zeros, while Array<Uint32>{3} holds the single element 3.
    explicit Array(Uint32 size) : _v(size) {}
    Array(Uint32 size, const T& x) : _v(size, Slot(x)) {}
    Array(const T* items, Uint32 size) { append(items, size); }
    Array(std::initializer_list<T> items) { for (const T& x : items) _v.push_back(Slot(x)); }
    Array(const Array&) = default;
    Array(Array&&) noexcept = default;
    Array& operator=(const Array&) = default;
    Array& operator=(Array&&) noexcept = default;

    Uint32 size() const { return Uint32(_v.size()); }
    Uint32 getCapacity() const { return Uint32(_v.capacity()); }
    void reserveCapacity(Uint32 n) { _v.reserve(n); }
    void clear() { _v.clear(); }

    // Checked access; throws IndexOutOfBoundsException.
    T& operator[](Uint32 i) { check(i); return ref(i); }
    const T& operator[](Uint32 i) const { check(i); return ref(i); }

    void append(const T& x) { _v.push_back(Slot(x)); }
    void append(T&& x) { _v.push_back(Slot(std::move(x))); }
    void append(const T* items, Uint32 n) {
        // A null pointer appends nothing, whatever n says; the pointer constructor gets the same
        // behaviour through this call.
        if (!items) return;
        _v.reserve(_v.size() + n);
        for (Uint32 i = 0; i < n; ++i) _v.push_back(Slot(items[i]));
    }
    void appendArray(const Array& x) { _v.insert(_v.end(), x._v.begin(), x._v.end()); }
    void prepend(const T& x) { _v.insert(_v.begin(), Slot(x)); }
    // Inserts before index (index == size() appends).
    void insert(Uint32 index, const T& x) {
        if (index > _v.size()) throw IndexOutOfBoundsException();
        _v.insert(_v.begin() + index, Slot(x));
    }
    void remove(Uint32 index) { remove(index, 1); }
    void remove(Uint32 index, Uint32 n) {
        // The count is compared by subtraction so that index + n cannot wrap around. With 5
        // elements, remove(3, 3) throws because 3 > 2, while remove(5, 0) is allowed and does
        // nothing.
        if (index > _v.size() || n > _v.size() - index) throw IndexOutOfBoundsException();
        _v.erase(_v.begin() + index, _v.begin() + index + n);
    }
    // Appends n copies of x.
    void grow(Uint32 n, const T& x) { _v.insert(_v.end(), n, Slot(x)); }
    void swap(Array& x) { _v.swap(x._v); }

    // Contiguous elements (nullptr or any pointer when empty).
    const T* getData() const { return reinterpret_cast<const T*>(_v.data()); }
    T* getData() { return reinterpret_cast<T*>(_v.data()); }

    T* begin() { return getData(); }
    T* end() { return getData() + _v.size(); }
    const T* begin() const { return getData(); }
    const T* end() const { return getData() + _v.size(); }

    friend bool operator==(const Array& a, const Array& b) { return a._v == b._v; }
    friend bool operator!=(const Array& a, const Array& b) { return !(a._v == b._v); }

private:
    // An index equal to size() is refused, so on an empty array even index 0 throws.
    void check(Uint32 i) const { if (i >= _v.size()) throw IndexOutOfBoundsException(); }
    T& ref(Uint32 i) {
        // The cast below reads a slot as a T, which needs both to have the same size. This stops
        // compilation if a new ArraySlot specialisation breaks that.
        static_assert(sizeof(Slot) == sizeof(T), "array slot must have the element's layout");
        return reinterpret_cast<T&>(_v[i]);
    }
    const T& ref(Uint32 i) const { return reinterpret_cast<const T&>(_v[i]); }

    std::vector<Slot> _v;
};

} // namespace kxcim

#endif
