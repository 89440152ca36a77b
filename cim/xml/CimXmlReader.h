// CIM-XML (DSP0201) reader of whole documents: the simulator's requests, embedded instances, and
// responses held in memory. The client decodes its responses while they arrive (CimXmlResponse.h), with
// the same element readers and texts.
//
// Documents are parsed with pugixml after a nesting-depth check (a hostile document is refused
// before it reaches any recursive code). Decoding walks the DOM; a missing or unexpected element, an
// attribute that is required but absent or a value that does not fit its type throws
// CIMClientXmlException with a message naming what is wrong. Nothing here crashes on bad input.
//
// Decoded object paths keep the server's key text; a KEYVALUE without VALUETYPE is a string key.
#pragma once

#include "cim/CIMInstance.h"
#include "cim/CIMName.h"
#include "cim/CIMObjectPath.h"
#include "cim/CIMParamValue.h"
#include "cim/CIMPropertyList.h"
#include "cim/CIMType.h"
#include "cim/CIMValue.h"
#include "cim/Exception.h"
#include "cim/String.h"

#include <pugixml.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace kxcim {
namespace xml {

// Deepest element nesting accepted in a document.
constexpr unsigned kMaxXmlDepth = 64;

// Throws CIMClientXmlException when the text holds a character XML 1.0 forbids raw (controls other
// than tab, newline and carriage return) or is not valid UTF-8.
void checkXmlCharacters(const char* data, std::size_t size);
// Throws CIMClientXmlException when an element of the text is nested deeper than maxDepth.
void checkXmlDepth(const char* data, std::size_t size, unsigned maxDepth = kMaxXmlDepth);

// A parsed document. parseInPlace works on the caller's buffer (no copy; the buffer must outlive the
// document and is modified); parse copies.
class CimXmlDocument {
public:
    CimXmlDocument() = default;
    CimXmlDocument(const CimXmlDocument&) = delete;
    CimXmlDocument& operator=(const CimXmlDocument&) = delete;

    void parseInPlace(std::string& buffer, unsigned maxDepth = kMaxXmlDepth);
    void parse(const char* data, std::size_t size, unsigned maxDepth = kMaxXmlDepth);

    // The CIM element (checked to be the root).
    pugi::xml_node cim() const;
    pugi::xml_document& dom() { return doc_; }

private:
    pugi::xml_document doc_;
};

// ---- element helpers ------------------------------------------------------------------------
// First element child of `parent` (text and comments skipped), null when none.
pugi::xml_node firstElement(pugi::xml_node parent);
pugi::xml_node nextElement(pugi::xml_node node);
// The child element of that name; throws when absent.
pugi::xml_node requireChild(pugi::xml_node parent, const char* name);
// An attribute's value; throws when absent.
const char* requireAttribute(pugi::xml_node node, const char* name);
[[noreturn]] void throwXml(const std::string& message);

// ---- values ---------------------------------------------------------------------------------
// Decodes the text of a VALUE element, written raw, as a scalar of the type (trimmed of surrounding white
// space; object and instance values decoded from their embedded INSTANCE text). Not for references.
CIMValue readScalar(const char* text, CIMType type);
// Decodes VALUE, VALUE.ARRAY, VALUE.REFERENCE or VALUE.REFARRAY as a value of the type. A null node
// gives the null value of the type (array form when isArray).
CIMValue readValue(pugi::xml_node node, CIMType type, bool isArray);
// VALUE.REFERENCE -> path (CLASSPATH, LOCALCLASSPATH, CLASSNAME, INSTANCEPATH, LOCALINSTANCEPATH,
// INSTANCENAME).
CIMObjectPath readValueReference(pugi::xml_node valueReference);

// ---- paths ----------------------------------------------------------------------------------
CIMNamespaceName readLocalNamespacePath(pugi::xml_node localNamespacePath);
// NAMESPACEPATH: host (HOST text) and namespace.
void readNamespacePath(pugi::xml_node namespacePath, String& host, CIMNamespaceName& nameSpace);
CIMName readClassName(pugi::xml_node className);          // CLASSNAME
CIMObjectPath readInstanceName(pugi::xml_node instanceName);   // INSTANCENAME (no host, no namespace)
CIMObjectPath readInstancePath(pugi::xml_node instancePath);   // INSTANCEPATH
CIMObjectPath readLocalInstancePath(pugi::xml_node localInstancePath);
CIMObjectPath readClassPath(pugi::xml_node classPath);         // CLASSPATH
CIMObjectPath readLocalClassPath(pugi::xml_node localClassPath);
// Any of the path elements above, by name (CLASSNAME gives a keyless path).
CIMObjectPath readAnyPath(pugi::xml_node pathElement);
// OBJECTPATH (INSTANCEPATH or CLASSPATH inside).
CIMObjectPath readObjectPath(pugi::xml_node objectPath);

// ---- objects --------------------------------------------------------------------------------
CIMProperty readProperty(pugi::xml_node property);     // PROPERTY / PROPERTY.ARRAY / PROPERTY.REFERENCE
CIMInstance readInstance(pugi::xml_node instance);     // INSTANCE (path: class name only)
// VALUE.NAMEDINSTANCE: instance with the INSTANCENAME path (no host, no namespace).
CIMInstance readNamedInstance(pugi::xml_node namedInstance);
// VALUE.OBJECTWITHPATH: instance with the INSTANCEPATH path (host and namespace kept).
CIMInstance readObjectWithPath(pugi::xml_node objectWithPath);
// VALUE.OBJECTWITHLOCALPATH: instance with the LOCALINSTANCEPATH path (namespace kept).
CIMInstance readObjectWithLocalPath(pugi::xml_node objectWithLocalPath);

// ---- parameters -----------------------------------------------------------------------------
// PARAMVALUE: typed when it has PARAMTYPE or holds a reference; an untyped VALUE is a string, an
// untyped VALUE.ARRAY a string array; no child is a null value (of PARAMTYPE, or string).
CIMParamValue readParamValue(pugi::xml_node paramValue);
// RETURNVALUE: the value of its PARAMTYPE (string when absent; reference for VALUE.REFERENCE).
CIMValue readReturnValue(pugi::xml_node returnValue);

// ---- client side: responses -----------------------------------------------------------------
// Checks CIM / MESSAGE / SIMPLERSP and the response element of `methodName` (IMETHODRESPONSE when
// intrinsic, METHODRESPONSE otherwise) and returns that element. The message id must equal
// expectedId and the protocol version match 1.x; an ERROR element throws CIMException with its CODE
// (CIM_ERR_FAILED for a code past 28) and DESCRIPTION (verbatim, empty when absent).
pugi::xml_node openResponse(const CimXmlDocument& doc, const String& expectedId, const char* methodName,
                            bool intrinsic);

// ---- server side: requests ------------------------------------------------------------------
// One IPARAMVALUE of an intrinsic call, as sent.
struct IParamValue {
    enum Kind {
        Null,           // no child
        Value,          // VALUE: text
        ValueArray,     // VALUE.ARRAY: texts
        Reference,      // VALUE.REFERENCE: path
        RefArray,       // VALUE.REFARRAY: paths
        ClassName,      // CLASSNAME: path with the class name only
        InstanceName,   // INSTANCENAME: path
        Instance,       // INSTANCE: instance
        NamedInstance,  // VALUE.NAMEDINSTANCE: instance with its path
        Other           // anything else (the element name is in `element`)
    };
    String name;
    Kind kind = Null;
    String element;
    String text;
    Array<String> texts;
    CIMObjectPath path;
    Array<CIMObjectPath> paths;
    CIMInstance instance;
};

struct CimRequest {
    String messageId;
    String protocolVersion;
    bool intrinsic = true;
    String methodName;                // NAME of IMETHODCALL / METHODCALL
    CIMNamespaceName nameSpace;       // from LOCALNAMESPACEPATH or the target's local path
    CIMObjectPath target;             // extrinsic: the instance or class path (namespace set)
    bool targetIsClass = false;       // extrinsic on LOCALCLASSPATH
    std::vector<IParamValue> iparams; // intrinsic parameters in order
    Array<CIMParamValue> params;      // extrinsic parameters in order

    // The intrinsic parameter of that name (ignoring case), nullptr when absent.
    const IParamValue* findIParam(const char* name) const;
    // A boolean intrinsic parameter: `dflt` when absent or null; throws CIMClientXmlException when
    // it is not TRUE/FALSE.
    bool booleanIParam(const char* name, bool dflt) const;
    // PropertyList: null list when absent or null, else the names (empty list for an empty array).
    CIMPropertyList propertyListIParam(const char* name) const;
};

// Parses a request document (CIM / MESSAGE / SIMPLEREQ / IMETHODCALL or METHODCALL). Throws
// CIMClientXmlException when it is not one.
CimRequest parseRequest(const CimXmlDocument& doc);

}  // namespace xml
}  // namespace kxcim
