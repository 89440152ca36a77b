// Minimal class definitions: properties and methods with their parameters.
#ifndef KXCIM_CIMCLASS_H
#define KXCIM_CIMCLASS_H

#include "cim/Array.h"
#include "cim/CIMName.h"
#include "cim/CIMObjectPath.h"
#include "cim/CIMProperty.h"
#include "cim/CIMType.h"
#include "cim/Config.h"

namespace kxcim {

// Describes one parameter of a method. Name and type can be changed later, whereas the array flag,
// array size and reference class are set by the constructor and have no setters. The array size is
// stored as given and is not checked against the flag.
class CIMParameter {
public:
    CIMParameter() = default;
    CIMParameter(const CIMName& name, CIMType type, Boolean isArray = false, Uint32 arraySize = 0,
                 const CIMName& referenceClassName = CIMName())
        : _name(name), _type(type), _isArray(isArray), _arraySize(arraySize),
          _referenceClassName(referenceClassName) {}

    const CIMName& getName() const { return _name; }
    void setName(const CIMName& name) { _name = name; }
    CIMType getType() const { return _type; }
    void setType(CIMType type) { _type = type; }
    Boolean isArray() const { return _isArray; }
    Uint32 getArraySize() const { return _arraySize; }
    const CIMName& getReferenceClassName() const { return _referenceClassName; }
    Boolean isUninitialized() const { return _name.isNull(); }

private:
    CIMName _name;
    CIMType _type = CIMTYPE_BOOLEAN;
    Boolean _isArray = false;
    Uint32 _arraySize = 0;
    CIMName _referenceClassName;
};

// Owns its parameters in a list whose positions serve as the indexes of the accessors below. A
// null name marks a method that has not been set up yet.
class CIMMethod {
public:
    CIMMethod() = default;
    CIMMethod(const CIMName& name, CIMType type) : _name(name), _type(type) {}

    const CIMName& getName() const { return _name; }
    void setName(const CIMName& name) { _name = name; }
    CIMType getType() const { return _type; }
    void setType(CIMType type) { _type = type; }

    // Throws AlreadyExistsException for a duplicate name (ignoring case).
    CIMMethod& addParameter(const CIMParameter& x);
    // Indexes hold only until the list changes: after removeParameter(0), the parameter that was
    // at 2 is at 1, so look it up again after a removal.
    Uint32 findParameter(const CIMName& name) const;
    // Goes through the checked Array access, so an index outside the list throws
    // IndexOutOfBoundsException. The reference points into the list and must not be kept across an
    // add or remove.
    const CIMParameter& getParameter(Uint32 index) const { return _parameters[index]; }
    void removeParameter(Uint32 index) { _parameters.remove(index); }
    Uint32 getParameterCount() const { return _parameters.size(); }
    Boolean isUninitialized() const { return _name.isNull(); }

private:
    CIMName _name;
    CIMType _type = CIMTYPE_UINT32;
    Array<CIMParameter> _parameters;
};

// Holds properties and methods in two separate lists, each with its own indexes. The superclass is
// kept as a name, not as a link to its definition. There is no setter for the class name; it
// changes by assigning another CIMClass.
class CIMClass {
public:
    CIMClass() = default;
    // Leaves the path at its default; whoever needs getPath() has to call setPath() first.
    explicit CIMClass(const CIMName& className, const CIMName& superClassName = CIMName())
        : _className(className), _superClassName(superClassName) {}

    Boolean isUninitialized() const { return _className.isNull(); }
    const CIMName& getClassName() const { return _className; }
    const CIMName& getSuperClassName() const { return _superClassName; }
    void setSuperClassName(const CIMName& n) { _superClassName = n; }
    const CIMObjectPath& getPath() const { return _path; }
    void setPath(const CIMObjectPath& path) { _path = path; }

    // Throw AlreadyExistsException for a duplicate name (ignoring case).
    CIMClass& addProperty(const CIMProperty& x);
    Uint32 findProperty(const CIMName& name) const;
    const CIMProperty& getProperty(Uint32 index) const { return _properties[index]; }
    // Later properties move down by one, so a loop that removes while it walks should run from the
    // highest index to 0.
    void removeProperty(Uint32 index) { _properties.remove(index); }
    Uint32 getPropertyCount() const { return _properties.size(); }

    CIMClass& addMethod(const CIMMethod& x);
    Uint32 findMethod(const CIMName& name) const;
    const CIMMethod& getMethod(Uint32 index) const { return _methods[index]; }
    void removeMethod(Uint32 index) { _methods.remove(index); }
    Uint32 getMethodCount() const { return _methods.size(); }

    // A member-wise copy. The lists are copied with it, so adding or removing entries in the clone
    // leaves this object's lists as they were.
    CIMClass clone() const { return *this; }

private:
    CIMName _className;
    CIMName _superClassName;
    CIMObjectPath _path;
    Array<CIMProperty> _properties;
    Array<CIMMethod> _methods;
};

} // namespace kxcim

#endif
