// A named parameter value of an extrinsic method call.
#ifndef KXCIM_CIMPARAMVALUE_H
#define KXCIM_CIMPARAMVALUE_H

#include "cim/CIMValue.h"
#include "cim/Config.h"
#include "cim/String.h"

namespace kxcim {

// Pairs a parameter's name with its value and a flag for whether the type travels along. A
// default-constructed object counts as uninitialized until a name or a value is set; either one
// alone is enough.
class CIMParamValue {
public:
    CIMParamValue() = default;
    // isTyped: the parameter travels with its CIM type (PARAMTYPE).
    CIMParamValue(const String& parameterName, const CIMValue& value, Boolean isTyped = true)
        : _name(parameterName), _value(value), _isTyped(isTyped), _initialized(true) {}

    const String& getParameterName() const { return _name; }
    void setParameterName(const String& name) { _name = name; _initialized = true; }
    const CIMValue& getValue() const { return _value; }
    void setValue(const CIMValue& value) { _value = value; _initialized = true; }
    Boolean isTyped() const { return _isTyped; }
    // Does not mark the object initialized: a default object with only this flag set still reports
    // isUninitialized().
    void setIsTyped(Boolean isTyped = true) { _isTyped = isTyped; }

    Boolean isUninitialized() const { return !_initialized; }
    CIMParamValue clone() const { return *this; }

private:
    String _name;
    CIMValue _value;
    Boolean _isTyped = true;
    Boolean _initialized = false;
};

// The initialized flag takes no part, so a default object equals one built from an empty name and
// a null boolean value.
inline bool operator==(const CIMParamValue& a, const CIMParamValue& b) {
    return a.getParameterName() == b.getParameterName() && a.getValue() == b.getValue() &&
           a.isTyped() == b.isTyped();
}
inline bool operator!=(const CIMParamValue& a, const CIMParamValue& b) { return !(a == b); }

} // namespace kxcim

#endif
