// The property list of an operation: null (all properties) or a list of
// names (possibly empty: no properties).
#ifndef KXCIM_CIMPROPERTYLIST_H
#define KXCIM_CIMPROPERTYLIST_H

#include "cim/Array.h"
#include "cim/CIMName.h"
#include "cim/Config.h"

namespace kxcim {

class CIMPropertyList {
public:
    CIMPropertyList() = default;
    CIMPropertyList(const Array<CIMName>& names) : _names(names), _isNull(false) {}

    void set(const Array<CIMName>& names) { _names = names; _isNull = false; }
    void append(const CIMName& name) { _names.append(name); _isNull = false; }
    // Back to null.
    void clear() { _names.clear(); _isNull = true; }

    Boolean isNull() const { return _isNull; }
    Uint32 size() const { return _names.size(); }
    // Checked; throws IndexOutOfBoundsException.
    const CIMName& operator[](Uint32 index) const { return _names[index]; }
    const Array<CIMName>& getPropertyNameArray() const { return _names; }
    // True when null or when the name is in the list (ignoring case).
    Boolean contains(const CIMName& name) const {
        if (_isNull) return true;
        for (const CIMName& n : _names)
            if (n == name) return true;
        return false;
    }

private:
    Array<CIMName> _names;
    Boolean _isNull = true;
};

} // namespace kxcim

#endif
