// Object paths (instance names) and their key bindings.
#ifndef KXCIM_CIMOBJECTPATH_H
#define KXCIM_CIMOBJECTPATH_H

#include "cim/Array.h"
#include "cim/CIMName.h"
#include "cim/CIMValue.h"
#include "cim/Config.h"
#include "cim/String.h"

#include <cstddef>
#include <iosfwd>

namespace kxcim {

class CIMObjectPath;

// One key of an object path: a name, the value's text and its kind.
class CIMKeyBinding {
public:
    enum Type { BOOLEAN, STRING, NUMERIC, REFERENCE };

    CIMKeyBinding() : _type(STRING) {}
    // Keeps the text as given.
    CIMKeyBinding(const CIMName& name, const String& value, Type type)
        : _name(name), _value(value), _type(type) {}
    // Boolean -> BOOLEAN (TRUE/FALSE); char16, string, datetime -> STRING;
    // reference -> REFERENCE; numbers -> NUMERIC (value's text form). Arrays,
    // objects and instances throw TypeMismatchException.
    CIMKeyBinding(const CIMName& name, const CIMValue& value);

    const CIMName& getName() const { return _name; }
    void setName(const CIMName& name) { _name = name; }
    const String& getValue() const { return _value; }
    void setValue(const String& value) { _value = value; }
    Type getType() const { return _type; }
    void setType(Type type) { _type = type; }

    // Equal to the key binding made from the value (same rules as ==).
    Boolean equal(const CIMValue& value) const;

    // True for the text of a negative whole number (decimal or 0x hex) below -2^63, the lowest
    // numeric key value: the path parser and the CIM-XML reader refuse it alike.
    static bool belowNumericMinimum(const char* text, std::size_t size);

    // Names ignoring case, same type, values by type: strings exactly,
    // booleans ignoring case, numbers as integers, references as paths.
    friend bool operator==(const CIMKeyBinding& a, const CIMKeyBinding& b);
    friend bool operator!=(const CIMKeyBinding& a, const CIMKeyBinding& b) { return !(a == b); }

private:
    CIMName _name;
    String _value;
    Type _type;
};

class CIMObjectPath {
public:
    // The empty path (prints as "").
    CIMObjectPath() = default;
    // Parses the text form; throws MalformedObjectNameException.
    CIMObjectPath(const String& objectName);
    // From parts; keys are sorted. A non-empty host must be a legal host
    // (MalformedObjectNameException otherwise).
    CIMObjectPath(const String& host, const CIMNamespaceName& nameSpace, const CIMName& className,
                  const Array<CIMKeyBinding>& keyBindings = Array<CIMKeyBinding>());

    void clear();
    // Parses the text form; on error throws and leaves the path unchanged.
    void set(const String& objectName);
    void set(const String& host, const CIMNamespaceName& nameSpace, const CIMName& className,
             const Array<CIMKeyBinding>& keyBindings = Array<CIMKeyBinding>());

    const String& getHost() const { return _host; }
    void setHost(const String& host);
    const CIMNamespaceName& getNameSpace() const { return _nameSpace; }
    void setNameSpace(const CIMNamespaceName& nameSpace) { _nameSpace = nameSpace; }
    const CIMName& getClassName() const { return _className; }
    void setClassName(const CIMName& className) { _className = className; }
    const Array<CIMKeyBinding>& getKeyBindings() const { return _keyBindings; }
    // Sorts the keys by name ignoring case; reference values are re-parsed
    // so that their own keys are sorted too.
    void setKeyBindings(const Array<CIMKeyBinding>& keyBindings);

    // //host/namespace:Class.key=value,... (see the rules in the .cpp).
    String toString() const;

    // Same as ==.
    Boolean identical(const CIMObjectPath& x) const;
    // Hash consistent with ==.
    Uint32 makeHashCode() const;

    // A legal host: host name, dotted IPv4 or [IPv6], optional :port.
    static bool legalHost(const String& host);

private:
    String _host;
    CIMNamespaceName _nameSpace;
    CIMName _className;
    Array<CIMKeyBinding> _keyBindings;
};

bool operator==(const CIMObjectPath& a, const CIMObjectPath& b);
inline bool operator!=(const CIMObjectPath& a, const CIMObjectPath& b) { return !(a == b); }
std::ostream& operator<<(std::ostream& os, const CIMObjectPath& p);

} // namespace kxcim

#endif
