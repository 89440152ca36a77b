// CIM instances, and CIMObject, which wraps an instance (or, decoded from
// an embedded object, a class).
#ifndef KXCIM_CIMINSTANCE_H
#define KXCIM_CIMINSTANCE_H

#include "cim/Array.h"
#include "cim/CIMName.h"
#include "cim/CIMObjectPath.h"
#include "cim/CIMProperty.h"
#include "cim/Config.h"

#include <memory>
#include <utility>

namespace kxcim {

class CIMClass;
class CIMObject;

class CIMInstance {
public:
    // Uninitialized: empty class name, no properties; every read works.
    CIMInstance() = default;
    explicit CIMInstance(const CIMName& className) : _className(className), _initialized(true) {}
    explicit CIMInstance(const CIMObject& x);

    Boolean isUninitialized() const { return !_initialized; }

    const CIMName& getClassName() const { return _className; }
    void setClassName(const CIMName& className) { _className = className; _initialized = true; }
    const CIMObjectPath& getPath() const { return _path; }
    void setPath(const CIMObjectPath& path) { _path = path; _initialized = true; }

    // Throws AlreadyExistsException when a property of that name (ignoring
    // case) is already there.
    CIMInstance& addProperty(const CIMProperty& x);
    CIMInstance& addProperty(CIMProperty&& x);
    // Appends x without looking for a property of the same name: the
    // caller guarantees no property of that name (ignoring case) is there
    // yet. Marks the instance initialized, as addProperty does.
    CIMInstance& appendPropertyUnchecked(CIMProperty&& x) {
        _properties.append(std::move(x));
        _initialized = true;
        return *this;
    }
    // Room for n properties in all, so that adding up to n does not regrow.
    void reserveProperties(Uint32 n) { _properties.reserveCapacity(n); }
    // Index of the first property of that name (ignoring case), or
    // PEG_NOT_FOUND.
    Uint32 findProperty(const CIMName& name) const;
    // Checked; throw IndexOutOfBoundsException.
    const CIMProperty& getProperty(Uint32 index) const { return _properties[index]; }
    CIMProperty& getProperty(Uint32 index) { return _properties[index]; }
    void removeProperty(Uint32 index) { _properties.remove(index); }
    Uint32 getPropertyCount() const { return _properties.size(); }

    CIMInstance clone() const { return *this; }
    // Same class name, path and properties in the same order.
    Boolean identical(const CIMInstance& x) const;

private:
    CIMName _className;
    CIMObjectPath _path;
    Array<CIMProperty> _properties;
    Boolean _initialized = false;
};

class CIMObject {
public:
    CIMObject() = default;
    CIMObject(const CIMInstance& x) : _instance(x) {}
    // A class: its name and properties read as an instance's would; the whole class from getClass().
    CIMObject(const CIMClass& x);

    Boolean isUninitialized() const { return _instance.isUninitialized(); }
    Boolean isInstance() const { return !_instance.isUninitialized() && !_class; }
    Boolean isClass() const { return bool(_class); }
    // The class held (an empty one when this is no class).
    const CIMClass& getClass() const;

    const CIMName& getClassName() const { return _instance.getClassName(); }
    const CIMObjectPath& getPath() const { return _instance.getPath(); }
    void setPath(const CIMObjectPath& path) { _instance.setPath(path); }

    CIMObject& addProperty(const CIMProperty& x) { _instance.addProperty(x); return *this; }
    Uint32 findProperty(const CIMName& name) const { return _instance.findProperty(name); }
    const CIMProperty& getProperty(Uint32 index) const { return _instance.getProperty(index); }
    CIMProperty& getProperty(Uint32 index) { return _instance.getProperty(index); }
    void removeProperty(Uint32 index) { _instance.removeProperty(index); }
    Uint32 getPropertyCount() const { return _instance.getPropertyCount(); }

    const CIMInstance& getInstance() const { return _instance; }
    CIMObject clone() const { return *this; }
    Boolean identical(const CIMObject& x) const;

private:
    CIMInstance _instance;
    std::shared_ptr<const CIMClass> _class;  // set for a class only: an instance pays one pointer
};

inline CIMInstance::CIMInstance(const CIMObject& x) : CIMInstance(x.getInstance()) {}

inline bool operator==(const CIMInstance& a, const CIMInstance& b) { return a.identical(b); }
inline bool operator!=(const CIMInstance& a, const CIMInstance& b) { return !a.identical(b); }
inline bool operator==(const CIMObject& a, const CIMObject& b) { return a.identical(b); }
inline bool operator!=(const CIMObject& a, const CIMObject& b) { return !a.identical(b); }

} // namespace kxcim

#endif
