// CIM-XML (DSP0201) writer shared by the client (requests) and the simulator (responses).
//
// Everything is appended to a caller-owned std::string. Element text and attribute values are
// escaped (& < > " ' and control characters as &#N;). Paths pick their element by what they carry:
// a reference with a host is an INSTANCEPATH, one with a namespace a LOCALINSTANCEPATH, else an
// INSTANCENAME (CLASSPATH / LOCALCLASSPATH / CLASSNAME when the path has no keys).
//
// Typical request:
//     std::string doc;
//     CimXmlWriter w(doc);
//     w.beginMessage("1001");
//     w.beginIMethodCall("GetInstance", ns);
//     w.beginIParamValue("InstanceName"); w.writeInstanceName(path); w.endIParamValue();
//     w.writeIParamBoolean("LocalOnly", false);
//     w.endIMethodCall();
//     w.endMessage();
// Typical response (simulator):
//     w.beginMessage(id); w.beginIMethodResponse("EnumerateInstanceNames");
//     w.beginIReturnValue(); for (...) w.writeInstanceName(p); w.endIReturnValue();
//     w.endIMethodResponse(); w.endMessage();
#pragma once

#include "cim/CIMClass.h"
#include "cim/CIMInstance.h"
#include "cim/CIMName.h"
#include "cim/CIMObjectPath.h"
#include "cim/CIMParamValue.h"
#include "cim/CIMProperty.h"
#include "cim/CIMPropertyList.h"
#include "cim/CIMValue.h"
#include "cim/String.h"

#include <cstddef>
#include <string>

namespace kxcim {
namespace xml {

// Appends text escaped for XML element content and attribute values.
void appendEscaped(std::string& out, const char* text, std::size_t size);
inline void appendEscaped(std::string& out, const std::string& text) { appendEscaped(out, text.data(), text.size()); }
inline void appendEscaped(std::string& out, const String& text) { appendEscaped(out, text.str()); }
// The text of a VALUE or KEYVALUE: escaped, with the blanks at its edges written as character
// references (a reader trims white space written raw at the edges).
void appendEscapedValue(std::string& out, const char* text, std::size_t size);
inline void appendEscapedValue(std::string& out, const std::string& text) { appendEscapedValue(out, text.data(), text.size()); }

// Writes the text form of a scalar value as it goes into a VALUE element (no escaping, no tags):
// TRUE/FALSE, decimal integers, reals with enough digits to round-trip, char16 as UTF-8, strings raw,
// datetimes in their 25-character form. Not for references, objects or arrays.
void appendValueText(std::string& out, const CIMValue& scalar);

class CimXmlWriter {
public:
    // Compact: what goes on the wire. Printed: the text form of an embedded object's value
    // (CIMValue::toString): the same elements, attributes and escapes, one element a line (a path in
    // a value stays on its line), a blank after the attribute naming an instance, class, property,
    // method or parameter, and a class held by an object written as its CLASS.
    enum class Layout { Compact, Printed };

    explicit CimXmlWriter(std::string& out, Layout layout = Layout::Compact)
        : out_(out), printed_(layout == Layout::Printed) {}
    std::string& buffer() { return out_; }

    // ---- values -------------------------------------------------------------------------
    // VALUE, VALUE.ARRAY, VALUE.REFERENCE or VALUE.REFARRAY by the value's type; nothing for a
    // null value. Embedded objects and instances are written as a VALUE holding the escaped
    // INSTANCE text (marked as an instance wherever it goes): an object holding a class throws
    // TypeMismatchException, except in the printed layout, which writes its CLASS.
    void writeValue(const CIMValue& value);
    // VALUE.REFERENCE holding the path's element (see above).
    void writeValueReference(const CIMObjectPath& path);

    // ---- paths --------------------------------------------------------------------------
    void writeNamespacePath(const String& host, const CIMNamespaceName& nameSpace);   // NAMESPACEPATH
    void writeLocalNamespacePath(const CIMNamespaceName& nameSpace);                  // LOCALNAMESPACEPATH
    void writeClassName(const CIMName& className);                                    // CLASSNAME
    void writeInstanceName(const CIMObjectPath& path);       // INSTANCENAME (host and namespace not written)
    void writeInstancePath(const CIMObjectPath& path);       // INSTANCEPATH (NAMESPACEPATH + INSTANCENAME)
    void writeLocalInstancePath(const CIMObjectPath& path);  // LOCALINSTANCEPATH (path's namespace)
    void writeClassPath(const CIMObjectPath& path);          // CLASSPATH
    void writeLocalClassPath(const CIMObjectPath& path);     // LOCALCLASSPATH
    // OBJECTPATH holding INSTANCEPATH (or CLASSPATH for a keyless path).
    void writeObjectPath(const CIMObjectPath& path);

    // ---- objects ------------------------------------------------------------------------
    void writeProperty(const CIMProperty& property);   // PROPERTY / PROPERTY.ARRAY / PROPERTY.REFERENCE
    void writeInstance(const CIMInstance& instance);   // INSTANCE (properties in order)
    // CLASS NAME [SUPERCLASS]: properties (with their default values), then METHODs with their
    // PARAMETER, PARAMETER.ARRAY, PARAMETER.REFERENCE or PARAMETER.REFARRAY elements.
    void writeClass(const CIMClass& cls);
    // The INSTANCE of an object, or the CLASS it holds.
    void writeObject(const CIMObject& object);
    // VALUE.NAMEDINSTANCE: INSTANCENAME of the instance's path, then the INSTANCE.
    void writeNamedInstance(const CIMInstance& instance);
    // VALUE.OBJECTWITHPATH: INSTANCEPATH (or LOCALINSTANCEPATH without host), then the INSTANCE.
    void writeObjectWithPath(const CIMInstance& instance);
    // VALUE.OBJECTWITHLOCALPATH: LOCALINSTANCEPATH, then the INSTANCE.
    void writeObjectWithLocalPath(const CIMInstance& instance);

    // ---- parameters ---------------------------------------------------------------------
    // PARAMVALUE NAME=.. [PARAMTYPE=..] with the value (no child for a null value). PARAMTYPE is
    // written for a typed parameter; for a reference it is "reference".
    void writeParamValue(const CIMParamValue& param);
    // RETURNVALUE PARAMTYPE=.. with the value (no child when null).
    void writeReturnValue(const CIMValue& value);
    // ERROR CODE=.. [DESCRIPTION=..] (no DESCRIPTION attribute when empty).
    void writeError(Uint32 code, const String& description);

    // ---- message framing ----------------------------------------------------------------
    // <?xml ...?><CIM CIMVERSION="2.0" DTDVERSION="2.0"><MESSAGE ID=.. PROTOCOLVERSION="1.0">
    void beginMessage(const String& messageId);
    void endMessage();

    // SIMPLEREQ + IMETHODCALL NAME=.. + LOCALNAMESPACEPATH
    void beginIMethodCall(const char* name, const CIMNamespaceName& nameSpace);
    void endIMethodCall();
    // SIMPLEREQ + METHODCALL NAME=.. + LOCALINSTANCEPATH (LOCALCLASSPATH for a keyless path), the
    // namespace taken from the argument.
    void beginMethodCall(const CIMName& methodName, const CIMNamespaceName& nameSpace, const CIMObjectPath& target);
    void endMethodCall();

    void beginIParamValue(const char* name);
    void endIParamValue();
    // IPARAMVALUE holding a VALUE of TRUE/FALSE.
    void writeIParamBoolean(const char* name, bool value);
    // IPARAMVALUE holding a VALUE (nothing written when the text is empty and skipEmpty).
    void writeIParamString(const char* name, const String& value, bool skipEmpty = true);
    // IPARAMVALUE holding a CLASSNAME (nothing written for a null name).
    void writeIParamClassName(const char* name, const CIMName& className);
    // IPARAMVALUE holding a VALUE.ARRAY of the names; nothing for a null list, an empty VALUE.ARRAY
    // for an empty one.
    void writeIParamPropertyList(const char* name, const CIMPropertyList& propertyList);

    // SIMPLERSP + IMETHODRESPONSE NAME=..
    void beginIMethodResponse(const char* name);
    void endIMethodResponse();
    void beginIReturnValue();
    void endIReturnValue();
    // SIMPLERSP + METHODRESPONSE NAME=..
    void beginMethodResponse(const char* name);
    void endMethodResponse();

    // A whole error response document (SIMPLERSP, IMETHODRESPONSE or METHODRESPONSE, ERROR).
    static std::string errorResponse(const String& messageId, const char* methodName, bool intrinsic,
                                     Uint32 code, const String& description);

private:
    void open(const char* tag);
    void close(const char* tag);
    void attr(const char* name, const String& value);
    void attr(const char* name, const char* value);
    void embeddedObjectAttributes(const CIMValue& value);
    void writeKeyBindings(const CIMObjectPath& path);
    void writePathElement(const CIMObjectPath& path);
    void writeScalarValue(const CIMValue& value);
    template <class T>
    void writeEmbeddedArray(const CIMValue& value);
    // An embedded instance or object as the escaped text of a VALUE.
    void writeEmbedded(const CIMInstance& instance);
    void writeEmbedded(const CIMObject& object);
    // Printed layout: the line ends here; a blank after the naming attribute.
    void endLine() { if (printed_) out_.push_back('\n'); }
    void nameGap() { if (printed_) out_.push_back(' '); }

    std::string& out_;
    bool printed_;
};

}  // namespace xml
}  // namespace kxcim
