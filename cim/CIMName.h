// Validated CIM element and namespace names.
#ifndef KXCIM_CIMNAME_H
#define KXCIM_CIMNAME_H

#include "cim/Config.h"
#include "cim/String.h"

#include <atomic>
#include <iosfwd>
#include <utility>

namespace kxcim {

// A CIM name: first character a letter, '_' or non-ASCII, then letters,
// digits, '_' or non-ASCII. Equality ignores case. The empty text gives the
// null name; any other illegal text throws InvalidNameException.
//
// The text lives in immutable storage shared by every copy and freed with
// the last of them (an atomic count), so copying a name never allocates and
// copies may cross threads. The null name holds no storage.
class CIMName {
public:
    CIMName() = default;
    CIMName(const String& name);
    CIMName(String&& name);
    CIMName(const char* name);
    CIMName(const CIMName& x) noexcept : _rep(x._rep) { acquire(_rep); }
    CIMName(CIMName&& x) noexcept : _rep(x._rep) { x._rep = nullptr; }
    CIMName& operator=(const CIMName& x) noexcept {
        acquire(x._rep);
        release(_rep);
        _rep = x._rep;
        return *this;
    }
    CIMName& operator=(CIMName&& x) noexcept {
        Rep* old = _rep;
        _rep = x._rep;
        x._rep = nullptr;
        release(old);
        return *this;
    }
    ~CIMName() { release(_rep); }

    // A name from text the caller has already checked with legal() (or that
    // is empty, giving the null name): no second check. For decoders that
    // validate each distinct name once and copy the result; illegal text
    // passed here is kept as it is.
    static CIMName fromValidated(const String& name);
    static CIMName fromValidated(String&& name);

    const String& getString() const { return _rep ? _rep->text : nullText(); }
    bool isNull() const { return !_rep; }
    void clear() { release(_rep); _rep = nullptr; }
    bool equal(const CIMName& x) const {
        if (_rep == x._rep) return true;  // copies of one name, or both null
        if (!_rep || !x._rep) return false;
        return String::equalNoCase(_rep->text, x._rep->text);
    }

    static bool legal(const String& name);
    static bool legal(const char* s, std::size_t n);

private:
    // The shared text and the number of names holding it.
    struct Rep {
        explicit Rep(String&& t) : text(std::move(t)) {}
        std::atomic<long> refs{1};
        const String text;
    };
    static void acquire(Rep* r) noexcept {
        if (r) r->refs.fetch_add(1, std::memory_order_relaxed);
    }
    static void release(Rep* r) noexcept {
        if (r && r->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete r;
    }
    static const String& nullText();

    // Never holds an empty text: the null name has no storage.
    Rep* _rep = nullptr;
};

inline bool operator==(const CIMName& a, const CIMName& b) { return a.equal(b); }
inline bool operator!=(const CIMName& a, const CIMName& b) { return !a.equal(b); }
std::ostream& operator<<(std::ostream& os, const CIMName& n);

// A namespace name: CIM-like names ("root", "cimv2") separated by '/', a
// leading '/' dropped. Equality ignores case. Empty text gives the null
// name; other illegal text throws InvalidNamespaceNameException.
class CIMNamespaceName {
public:
    CIMNamespaceName() = default;
    CIMNamespaceName(const String& name);
    CIMNamespaceName(const char* name);

    const String& getString() const { return _name; }
    bool isNull() const { return _name.empty(); }
    void clear() { _name.clear(); }
    bool equal(const CIMNamespaceName& x) const { return String::equalNoCase(_name, x._name); }

    // Legal as given (a leading '/' is allowed).
    static bool legal(const String& name);

private:
    String _name;
};

inline bool operator==(const CIMNamespaceName& a, const CIMNamespaceName& b) { return a.equal(b); }
inline bool operator!=(const CIMNamespaceName& a, const CIMNamespaceName& b) { return !a.equal(b); }
std::ostream& operator<<(std::ostream& os, const CIMNamespaceName& n);

} // namespace kxcim

#endif
