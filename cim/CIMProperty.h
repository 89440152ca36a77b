// A named, typed property of an instance or class.
#ifndef KXCIM_CIMPROPERTY_H
#define KXCIM_CIMPROPERTY_H

#include "cim/CIMName.h"
#include "cim/CIMType.h"
#include "cim/CIMValue.h"
#include "cim/Config.h"

namespace kxcim {

// Ties a name to a CIMValue and carries the property's declaration details beside it. Type and
// array-ness are not stored separately but read from the value, so replacing the value can change
// the property's type. The name alone decides whether the property counts as initialized.
class CIMProperty {
public:
    // Uninitialized (no name).
    CIMProperty() = default;
    CIMProperty(const CIMName& name, const CIMValue& value, Uint32 arraySize = 0,
                const CIMName& referenceClassName = CIMName(), const CIMName& classOrigin = CIMName(),
                Boolean propagated = false)
        : _name(name), _value(value), _arraySize(arraySize), _referenceClassName(referenceClassName),
          _classOrigin(classOrigin), _propagated(propagated) {}
    // Takes over the value's representation instead of copying it; the other attributes keep their
    // member defaults.
    CIMProperty(const CIMName& name, CIMValue&& value)
        : _name(name), _value(std::move(value)) {}

    const CIMName& getName() const { return _name; }
    void setName(const CIMName& name) { _name = name; }
    const CIMValue& getValue() const { return _value; }
    // The old type is not enforced: a uint32 property given a string value becomes a string
    // property.
    void setValue(const CIMValue& value) { _value = value; }
    CIMType getType() const { return _value.getType(); }
    Boolean isArray() const { return _value.isArray(); }
    // Declared size of a fixed-size array property (0: variable).
    Uint32 getArraySize() const { return _arraySize; }
    const CIMName& getReferenceClassName() const { return _referenceClassName; }
    void setReferenceClassName(const CIMName& n) { _referenceClassName = n; }
    const CIMName& getClassOrigin() const { return _classOrigin; }
    void setClassOrigin(const CIMName& n) { _classOrigin = n; }
    Boolean getPropagated() const { return _propagated; }
    void setPropagated(Boolean p) { _propagated = p; }

    // A default object that was given only a value still counts as uninitialized.
    Boolean isUninitialized() const { return _name.isNull(); }
    CIMProperty clone() const { return *this; }
    // Same name (ignoring case), value and attributes.
    Boolean identical(const CIMProperty& x) const {
        // The value comparison covers type and array-ness too, so a null uint8 and a null string
        // make two properties differ.
        return _name == x._name && _value == x._value && _arraySize == x._arraySize &&
               _referenceClassName == x._referenceClassName && _classOrigin == x._classOrigin &&
               _propagated == x._propagated;
    }

private:
    CIMName _name;
    CIMValue _value;
    Uint32 _arraySize = 0;
    CIMName _referenceClassName;
    CIMName _classOrigin;
    Boolean _propagated = false;
};

} // namespace kxcim

#endif
