/*
 * Builds instances, classes and methods element by element and finds the elements again by name.
 * The checked adds first run one shared linear search and throw on a match before touching the
 * array, so a refused add changes nothing. A class wrapped in CIMObject is held twice: its name
 * and properties copied into an instance, and the whole class behind a shared pointer.
 */
#include "cim/CIMClass.h"
#include "cim/CIMInstance.h"

#include "cim/Exception.h"

#include <utility>

namespace kxcim {

namespace {
template <class T>
Uint32 findByName(const Array<T>& items, const CIMName& name) {
    // CIMName equality ignores case, so "Name" finds "NAME"; the first match wins.
    for (Uint32 i = 0; i < items.size(); ++i)
        if (items[i].getName() == name) return i;
    return PEG_NOT_FOUND;
}
} // namespace

CIMInstance& CIMInstance::addProperty(const CIMProperty& x) {
    if (findByName(_properties, x.getName()) != PEG_NOT_FOUND)
        throw AlreadyExistsException("property \"" + x.getName().getString() + "\"");
    _properties.append(x);
    _initialized = true;
    return *this;
}

CIMInstance& CIMInstance::addProperty(CIMProperty&& x) {
    // The name is read for the check and the message before x is moved from below.
    if (findByName(_properties, x.getName()) != PEG_NOT_FOUND)
        throw AlreadyExistsException("property \"" + x.getName().getString() + "\"");
    _properties.append(std::move(x));
    _initialized = true;
    return *this;
}

Uint32 CIMInstance::findProperty(const CIMName& name) const { return findByName(_properties, name); }

Boolean CIMInstance::identical(const CIMInstance& x) const {
    // Equal sizes are settled first, so index i is valid in both arrays below. The initialized
    // flag takes no part.
    if (_className != x._className || _path != x._path || _properties.size() != x._properties.size())
        return false;
    for (Uint32 i = 0; i < _properties.size(); ++i)
        if (!_properties[i].identical(x._properties[i])) return false;
    return true;
}

CIMMethod& CIMMethod::addParameter(const CIMParameter& x) {
    if (findByName(_parameters, x.getName()) != PEG_NOT_FOUND)
        throw AlreadyExistsException("parameter \"" + x.getName().getString() + "\"");
    _parameters.append(x);
    return *this;
}

Uint32 CIMMethod::findParameter(const CIMName& name) const { return findByName(_parameters, name); }

CIMClass& CIMClass::addProperty(const CIMProperty& x) {
    if (findByName(_properties, x.getName()) != PEG_NOT_FOUND)
        throw AlreadyExistsException("property \"" + x.getName().getString() + "\"");
    _properties.append(x);
    return *this;
}

Uint32 CIMClass::findProperty(const CIMName& name) const { return findByName(_properties, name); }

CIMClass& CIMClass::addMethod(const CIMMethod& x) {
    if (findByName(_methods, x.getName()) != PEG_NOT_FOUND)
        throw AlreadyExistsException("method \"" + x.getName().getString() + "\"");
    _methods.append(x);
    return *this;
}

Uint32 CIMClass::findMethod(const CIMName& name) const { return findByName(_methods, name); }

// Later property changes through the object reach the instance copy, not the const class.
CIMObject::CIMObject(const CIMClass& x) : _instance(x.getClassName()), _class(std::make_shared<const CIMClass>(x)) {
    for (Uint32 i = 0; i < x.getPropertyCount(); ++i) _instance.addProperty(x.getProperty(i));
}

const CIMClass& CIMObject::getClass() const {
    // A static object, so the returned reference stays valid after the call.
    static const CIMClass none;
    return _class ? *_class : none;
}

Boolean CIMObject::identical(const CIMObject& x) const {
    // Once both sides agree on holding a class, x._class can be dereferenced below whenever _class
    // is set.
    if (bool(_class) != bool(x._class) || !_instance.identical(x._instance)) return false;
    return !_class || (_class->getSuperClassName() == x._class->getSuperClassName() &&
                       _class->getMethodCount() == x._class->getMethodCount());
}

} // namespace kxcim
