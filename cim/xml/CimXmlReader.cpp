/*
 * Turns CIM-XML text into CIM objects: pugixml builds a tree and the readers here walk it. Both
 * parse methods of CimXmlDocument check characters and nesting on the raw text, load it, then
 * decode references in attribute values, so readers see attributes decoded but character data
 * still escaped. On top of that tree, parseRequest fills a CimRequest and openResponse finds the
 * response element a client goes on to read. Most of the public read functions only forward to
 * detail::, while classes, embedded objects and request parameters are read here. Bad input ends
 * in throwXml, which throws, so code after a failed test relies on the test having passed.
 */
#include "cim/xml/CimXmlReader.h"

#include "cim/CIMClass.h"
#include "cim/xml/CimXmlDecode.h"
#include "cim/xml/CimXmlStream.h"

#include <charconv>
#include <cstring>

namespace kxcim {
namespace xml {

using namespace detail;

namespace {

// Accepts four element names. The type starts as CIMTYPE_REFERENCE, which is what the two
// reference forms keep; only PARAMETER and PARAMETER.ARRAY must have a TYPE, and it replaces that
// start value.
CIMParameter readParameter(pugi::xml_node n) {
    const CIMName name = requireName(n, "NAME");
    const bool array = is(n, "PARAMETER.ARRAY") || is(n, "PARAMETER.REFARRAY");
    CIMType type = CIMTYPE_REFERENCE;
    if (is(n, "PARAMETER") || is(n, "PARAMETER.ARRAY")) {
        const char* t = requireAttribute(n, "TYPE");
        if (!typeFromName(t, type)) throwXml("Invalid TYPE \"" + excerpt(t) + "\"");
    } else if (!is(n, "PARAMETER.REFERENCE") && !is(n, "PARAMETER.REFARRAY")) {
        throwXml(std::string("Unexpected element ") + n.name() + " in METHOD");
    }
    Uint32 size = 0;
    const char* sizeText = n.attribute("ARRAYSIZE").value();
    // pugixml returns an empty string for a missing attribute, so an array without ARRAYSIZE keeps
    // size 0. The array test comes first, which means ARRAYSIZE on a scalar parameter is not even
    // parsed.
    if (array && *sizeText && !parseInteger(sizeText, size)) throwXml("Invalid ARRAYSIZE \"" + excerpt(sizeText) + "\"");
    const char* refClass = n.attribute("REFERENCECLASS").value();
    return CIMParameter(name, type, array, size, *refClass ? nameOf(refClass, "REFERENCECLASS") : CIMName());
}

// A METHOD without TYPE, or with an empty one, is taken to return uint32; a TYPE that is present
// but unknown throws. Children other than QUALIFIER go to readParameter, which rejects element
// names it does not know.
CIMMethod readMethod(pugi::xml_node n) {
    CIMType type = CIMTYPE_UINT32;
    const char* t = n.attribute("TYPE").value();
    if (*t && !typeFromName(t, type)) throwXml("Invalid TYPE \"" + excerpt(t) + "\"");
    CIMMethod m(requireName(n, "NAME"), type);
    for (pugi::xml_node c = firstElement(n); c; c = nextElement(c))
        if (!is(c, "QUALIFIER")) m.addParameter(readParameter(c));
    return m;
}

// CLASS: its name, superclass, properties (with their default values) and methods.
CIMClass readClass(pugi::xml_node n) {
    const char* super = n.attribute("SUPERCLASS").value();
    CIMClass cls(requireName(n, "NAME"), *super ? nameOf(super, "SUPERCLASS") : CIMName());
    for (pugi::xml_node c = firstElement(n); c; c = nextElement(c)) {
        // Qualifiers are skipped, METHOD goes to readMethod, and whatever else is found goes to
        // the property reader, so a new kind of child needs its own branch before that last one.
        if (is(c, "QUALIFIER")) continue;
        try {
            if (is(c, "METHOD")) {
                cls.addMethod(readMethod(c));
            } else {
                // Needed only as the second argument of detail::readProperty; its value is not
                // used for a class.
                Uint32 nameId = 0;
                cls.addProperty(detail::readProperty(c, nameId));
            }
        } catch (const CIMClientXmlException&) {
            // XML errors already carry their own message and pass through unchanged. Other
            // exceptions, such as one raised while adding a member, are turned into the same XML
            // exception type with the NAME of the offending element added, so callers have one
            // type to handle.
            throw;
        } catch (const Exception& e) {
            throwXml("Bad element " + excerpt(c.attribute("NAME").value()) + " in CLASS: " + e.getMessage().str());
        }
    }
    return cls;
}

}  // namespace

// Reads an object that is carried as XML text inside a value. The text is trimmed, parsed as a
// document of its own and must have exactly one top-level element. INSTANCE is accepted in either
// mode, CLASS only when classAllowed is set; no element, two elements or another name reach the
// final throw.
CIMObject detail::readEmbeddedObject(const char* text, bool classAllowed) {
    const char *b, *e;
    trimmed(text, b, e);
    // The tree lives only until this function returns, so the returned object must not keep
    // pugixml nodes or pointers to their text. Nesting is counted afresh for this document, not
    // added to the depth of the one that held it.
    CimXmlDocument doc;
    doc.parse(b, std::size_t(e - b));
    pugi::xml_node root = firstElement(pugi::xml_node(doc.dom()));
    if (root && !nextElement(root)) {
        if (is(root, "INSTANCE")) return CIMObject(readInstance(root));
        if (classAllowed && is(root, "CLASS")) return CIMObject(readClass(root));
    }
    throwXml(classAllowed ? "Embedded object is not one INSTANCE or CLASS element"
                          : "Embedded object is not one INSTANCE element");
}

// Replaces the five predefined entities and numeric character references by their UTF-8 bytes in a
// single pass. Output is never scanned again, so "&amp;lt;" gives the four characters "&lt;" and
// not "<".
std::string detail::decodeReferences(const char* text, std::size_t size) {
    std::string out;
    out.reserve(size);
    const char* p = text;
    const char* end = text + size;
    while (p < end) {
        // Text between references is copied in whole stretches. When no ampersand is left, the
        // remainder is appended and the loop ends.
        const char* amp = static_cast<const char*>(std::memchr(p, '&', std::size_t(end - p)));
        if (!amp) {
            out.append(p, std::size_t(end - p));
            break;
        }
        out.append(p, std::size_t(amp - p));
        const char* semi = static_cast<const char*>(std::memchr(amp, ';', std::size_t(end - amp)));
        if (!semi) throwXml("XML document is not well-formed");
        // The name excludes both delimiters: for "&#x41;" it is "#x41", and the digits start at
        // index 2, or at index 1 for a decimal reference such as "&#65;".
        const std::string name(amp + 1, std::size_t(semi - amp - 1));
        p = semi + 1;
        if (name == "lt") out.push_back('<');
        else if (name == "gt") out.push_back('>');
        else if (name == "amp") out.push_back('&');
        else if (name == "quot") out.push_back('"');
        else if (name == "apos") out.push_back('\'');
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const char* b = name.c_str() + (hex ? 2 : 1);
            const char* e = name.c_str() + name.size();
            Uint32 cp = 0;
            auto r = std::from_chars(b, e, cp, hex ? 16 : 10);
            // The whole name has to be consumed as digits. "&#x;" fails because b equals e,
            // "&#12z;" because parsing stops before e, and a number too large for Uint32 because
            // from_chars reports an error.
            if (b == e || r.ec != std::errc() || r.ptr != e || *b == '+' || *b == '-')
                throwXml("XML document is not well-formed");
            // Control characters are accepted: requests carry them as references.
            if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                throwXml("Character not allowed in an XML document");
            // Encodes the code point as one to four UTF-8 bytes, with six bits in each
            // continuation byte. For 0x20AC the three-byte branch gives 0xE0|0x2, 0x80|0x02 and
            // 0x80|0x2C, that is E2 82 AC.
            if (cp < 0x80) {
                out.push_back(char(cp));
            } else if (cp < 0x800) {
                out.push_back(char(0xC0 | (cp >> 6)));
                out.push_back(char(0x80 | (cp & 0x3F)));
            } else if (cp < 0x10000) {
                out.push_back(char(0xE0 | (cp >> 12)));
                out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
                out.push_back(char(0x80 | (cp & 0x3F)));
            } else {
                out.push_back(char(0xF0 | (cp >> 18)));
                out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
                out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
                out.push_back(char(0x80 | (cp & 0x3F)));
            }
        } else {
            throwXml("Unknown entity in XML document");
        }
    }
    return out;
}

namespace {

// Sorts a parameter by its first child element: kind tells which of text, texts, path, paths or
// instance was filled. With no child element, the result carries just the name.
IParamValue readIParam(pugi::xml_node n) {
    IParamValue p;
    p.name = String(requireAttribute(n, "NAME"));
    pugi::xml_node c = firstElement(n);
    if (!c) return p;
    p.element = String(c.name());
    if (is(c, "VALUE")) {
        p.kind = IParamValue::Value;
        p.text = String(elementText(c));
    } else if (is(c, "VALUE.ARRAY")) {
        p.kind = IParamValue::ValueArray;
        // Entries keep their document order, and a child other than VALUE makes the whole request
        // fail instead of being skipped, so positions in texts match those in the XML.
        for (pugi::xml_node v = firstElement(c); v; v = nextElement(v)) {
            if (!is(v, "VALUE")) throwXml(std::string("Unexpected element ") + v.name() + " in VALUE.ARRAY");
            p.texts.append(String(elementText(v)));
        }
    } else if (is(c, "VALUE.REFERENCE")) {
        p.kind = IParamValue::Reference;
        p.path = readValueReference(c);
    } else if (is(c, "VALUE.REFARRAY")) {
        p.kind = IParamValue::RefArray;
        for (pugi::xml_node v = firstElement(c); v; v = nextElement(v)) {
            if (!is(v, "VALUE.REFERENCE")) throwXml(std::string("Unexpected element ") + v.name() + " in VALUE.REFARRAY");
            p.paths.append(readValueReference(v));
        }
    } else if (is(c, "CLASSNAME")) {
        p.kind = IParamValue::ClassName;
        // A class name is stored as a path with an empty host, an empty namespace and no keys, so
        // it shares the path field with instance names; kind tells the two apart.
        p.path = makePath(String(), CIMNamespaceName(), readClassName(c), Array<CIMKeyBinding>());
    } else if (is(c, "INSTANCENAME")) {
        p.kind = IParamValue::InstanceName;
        p.path = readInstanceName(c);
    } else if (is(c, "INSTANCE")) {
        p.kind = IParamValue::Instance;
        p.instance = readInstance(c);
    } else if (is(c, "VALUE.NAMEDINSTANCE")) {
        p.kind = IParamValue::NamedInstance;
        p.instance = readNamedInstance(c);
    } else {
        // An unfamiliar element is not an error at this point: its name stays in p.element, so
        // code that handles the request can decide what to do with it.
        p.kind = IParamValue::Other;
    }
    return p;
}


}  // namespace

// ---- documents ------------------------------------------------------------------------------

void throwXml(const std::string& message) { throw CIMClientXmlException(String(message)); }

// Scans the raw text for markup and throws once more than maxDepth elements are open. It is not a
// well-formedness check: tag names are not matched, and input that breaks off merely ends the scan
// and is left to the parser.
void checkXmlDepth(const char* data, std::size_t size, unsigned maxDepth) {
    const char* p = data;
    const char* end = data + size;
    unsigned depth = 0;
    // Returns the position just after the token, or end when the token does not occur; returning
    // end also stops the outer loop.
    auto skipPast = [&](const char* from, const char* token) -> const char* {
        std::size_t n = std::strlen(token);
        for (const char* q = from; q + n <= end; ++q) {
            q = static_cast<const char*>(std::memchr(q, token[0], std::size_t(end - q)));
            if (!q || q + n > end) return end;
            if (std::memcmp(q, token, n) == 0) return q + n;
        }
        return end;
    };
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, '<', std::size_t(end - p)));
        if (!p) break;
        ++p;
        if (p >= end) break;
        if (*p == '/') {
            // Depth is unsigned, so a stray end tag at depth 0 must not decrement it; wrapping
            // round would make the next start tag look fine or far too deep.
            if (depth > 0) --depth;
            p = skipPast(p, ">");
        } else if (*p == '?') {
            p = skipPast(p, "?>");
        } else if (*p == '!') {
            // Comments and CDATA sections are passed over as a whole because they may contain '<'
            // and '>' as plain text: "<![CDATA[<a><b>]]>" adds nothing to the depth.
            if (end - p >= 3 && p[1] == '-' && p[2] == '-') p = skipPast(p + 3, "-->");
            else if (end - p >= 8 && std::memcmp(p, "![CDATA[", 8) == 0) p = skipPast(p + 8, "]]>");
            else p = skipPast(p, ">");
        } else {
            // Start tag: find its end, skipping quoted attribute values.
            char quote = 0;
            const char* q = p;
            for (; q < end; ++q) {
                if (quote) {
                    // Only the quote character that opened the value closes it, so in x="it's > 1"
                    // neither the apostrophe nor the '>' ends the tag.
                    if (*q == quote) quote = 0;
                } else if (*q == '"' || *q == '\'') {
                    quote = *q;
                } else if (*q == '>') {
                    break;
                }
            }
            if (q >= end) break;  // unterminated: the parser reports it
            // A tag ending in "/>" opens nothing and is not counted. With maxDepth 1,
            // "<a><b/></a>" passes while "<a><b></b></a>" throws at b, where depth becomes 2.
            if (q[-1] != '/') {
                if (++depth > maxDepth)
                    throwXml("XML document nested deeper than " + std::to_string(maxDepth) + " elements");
            }
            p = q + 1;
        }
    }
}

void checkXmlCharacters(const char* data, std::size_t size) {
    XmlCharacterCheck check;
    check.check(data, size);
    check.finish();
}

namespace {
// References are left in character data for the readers, which trim only the white space written raw
// at the edges (ValueText); white space alone is kept as a node, since between two CDATA sections or
// comments it is data. Attribute values are decoded once parsed (decodeAttributes). The DOCTYPE is kept
// to be checked.
const unsigned kParseOptions =
    (pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_doctype) & ~unsigned(pugi::parse_escapes);

// Decodes the references in every attribute value; refuses entity declarations, as a streamed response
// does.
void decodeAttributes(pugi::xml_node n) {
    // Starts from the children, so calling it with the document itself covers the top level, where
    // the DOCTYPE is. It calls itself once per element level, which is why the depth check has to
    // come before it.
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_doctype && std::strstr(c.value(), "<!ENTITY"))
            throwXml("Entity declaration in XML document");
        if (c.type() != pugi::node_element) continue;
        // Values without an ampersand are left untouched, which avoids a copy. Passing the result
        // as a C string loses nothing, since decodeReferences refuses code point 0. A second run
        // over the same tree would decode twice and corrupt values such as "&amp;lt;".
        for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute())
            if (std::strchr(a.value(), '&')) a.set_value(decodeReferences(a.value(), std::strlen(a.value())).c_str());
        decodeAttributes(c);
    }
}

// The parser's own message, without the offset: the callers classify failures by words and numbers
// in the message ("HTTP", "401", ...), which a position in the document must not supply by chance.
void checkResult(const pugi::xml_parse_result& r) {
    if (!r) throwXml(r.description());
}
}  // namespace

// pugixml parses inside the caller's buffer and its nodes point into it, so the buffer must stay
// alive and unmodified as long as this document is used. The checks come first because parsing
// overwrites the text they read.
void CimXmlDocument::parseInPlace(std::string& buffer, unsigned maxDepth) {
    checkXmlCharacters(buffer.data(), buffer.size());
    checkXmlDepth(buffer.data(), buffer.size(), maxDepth);
    checkResult(doc_.load_buffer_inplace(&buffer[0], buffer.size(), kParseOptions, pugi::encoding_utf8));
    decodeAttributes(doc_);
}

// Same steps as parseInPlace, but load_buffer works on its own copy, so data may be released after
// the call.
void CimXmlDocument::parse(const char* data, std::size_t size, unsigned maxDepth) {
    checkXmlCharacters(data, size);
    checkXmlDepth(data, size, maxDepth);
    checkResult(doc_.load_buffer(data, size, kParseOptions, pugi::encoding_utf8));
    decodeAttributes(doc_);
}

// The returned node is a handle into doc_ and is valid only while this document exists and is not
// parsed again.
pugi::xml_node CimXmlDocument::cim() const {
    pugi::xml_node root = firstElement(pugi::xml_node(doc_));
    if (!root || !is(root, "CIM")) throwXml("Expected CIM element");
    return root;
}


// The detail:: qualifier in these forwarding functions matters: the plain name would also find the
// function being defined.
pugi::xml_node firstElement(pugi::xml_node parent) { return detail::firstElement(parent); }
pugi::xml_node nextElement(pugi::xml_node node) { return detail::nextElement(node); }
pugi::xml_node requireChild(pugi::xml_node parent, const char* name) { return detail::requireChild(parent, name); }
const char* requireAttribute(pugi::xml_node node, const char* name) { return detail::requireAttribute(node, name); }

// ---- values, paths, objects, parameters ------------------------------------------------------

CIMValue readScalar(const char* text, CIMType type) {
    const char *b, *e;
    trimmed(text, b, e);
    // The trimmed range is not zero-terminated at e, hence the temporary string; it lives until
    // the end of the full expression, long enough for the call.
    return detail::readScalar(std::string(b, e).c_str(), type);
}
CIMValue readValue(pugi::xml_node n, CIMType type, bool isArray) { return detail::readValue(n, type, isArray); }
CIMObjectPath readValueReference(pugi::xml_node n) { return detail::readValueReference(n); }
CIMNamespaceName readLocalNamespacePath(pugi::xml_node n) { return detail::readLocalNamespacePath(n); }
void readNamespacePath(pugi::xml_node n, String& host, CIMNamespaceName& nameSpace) {
    detail::readNamespacePath(n, host, nameSpace);
}
CIMName readClassName(pugi::xml_node n) { return detail::readClassName(n); }
CIMObjectPath readInstanceName(pugi::xml_node n) { return detail::readInstanceName(n); }
CIMObjectPath readInstancePath(pugi::xml_node n) { return detail::readInstancePath(n); }
CIMObjectPath readLocalInstancePath(pugi::xml_node n) { return detail::readLocalInstancePath(n); }
CIMObjectPath readClassPath(pugi::xml_node n) { return detail::readClassPath(n); }
CIMObjectPath readLocalClassPath(pugi::xml_node n) { return detail::readLocalClassPath(n); }
CIMObjectPath readAnyPath(pugi::xml_node n) { return detail::readAnyPath(n); }
CIMObjectPath readObjectPath(pugi::xml_node n) { return detail::readObjectPath(n); }
CIMProperty readProperty(pugi::xml_node n) {
    Uint32 nameId = 0;
    return detail::readProperty(n, nameId);
}
CIMInstance readInstance(pugi::xml_node n) { return detail::readInstance(n); }
CIMInstance readNamedInstance(pugi::xml_node n) { return detail::readNamedInstance(n); }
CIMInstance readObjectWithPath(pugi::xml_node n) { return detail::readObjectWithPath(n); }
CIMInstance readObjectWithLocalPath(pugi::xml_node n) { return detail::readObjectWithLocalPath(n); }
CIMParamValue readParamValue(pugi::xml_node n) { return detail::readParamValue(n); }
CIMValue readReturnValue(pugi::xml_node n) { return detail::readReturnValue(n); }

// ---- responses ------------------------------------------------------------------------------

pugi::xml_node openResponse(const CimXmlDocument& doc, const String& expectedId, const char* methodName,
                            bool intrinsic) {
    // Walks CIM, MESSAGE, SIMPLERSP and the response element, throwing at the first one that does
    // not fit. The message and method name are checked before throwIfError, so an error element is
    // looked at only once the response has been matched to the call.
    pugi::xml_node msg = requireChild(doc.cim(), "MESSAGE");
    checkMessage(msg, expectedId);
    pugi::xml_node rsp = firstElement(msg);
    if (!rsp || !is(rsp, "SIMPLERSP")) throwXml("Expected SIMPLERSP element in MESSAGE");
    const char* tag = intrinsic ? "IMETHODRESPONSE" : "METHODRESPONSE";
    pugi::xml_node r = firstElement(rsp);
    if (!r || !is(r, tag)) throwXml(std::string("Expected ") + tag + " element in SIMPLERSP");
    checkResponseName(r, methodName);
    pugi::xml_node first = firstElement(r);
    throwIfError(first);
    // For an intrinsic call, the elements after the first one are checked by name here, before the
    // caller decodes anything; an empty response has nothing to check.
    if (intrinsic && first)
        for (pugi::xml_node later = nextElement(first); later; later = nextElement(later)) checkAfterReturnValue(later.name());
    return r;
}

// ---- requests -------------------------------------------------------------------------------

const IParamValue* CimRequest::findIParam(const char* name) const {
    // Names are compared ignoring case and the first match wins when a name is repeated. The
    // pointer refers into iparams and becomes invalid if that vector grows.
    for (const IParamValue& p : iparams)
        if (String::equalNoCase(p.name, String(name))) return &p;
    return nullptr;
}

bool CimRequest::booleanIParam(const char* name, bool dflt) const {
    const IParamValue* p = findIParam(name);
    // A parameter that is absent and one of kind Null both give the default. Any other kind, or
    // text that is not a boolean, throws instead of falling back to it.
    if (!p || p->kind == IParamValue::Null) return dflt;
    Boolean b = false;
    if (p->kind != IParamValue::Value || !parseBoolean(p->text.c_str(), b))
        throwXml(std::string("Invalid boolean parameter ") + name);
    return b;
}

CIMPropertyList CimRequest::propertyListIParam(const char* name) const {
    const IParamValue* p = findIParam(name);
    // No list and an empty list take different paths: absent or Null returns a default-constructed
    // CIMPropertyList, while a VALUE.ARRAY without entries builds one from an empty array.
    if (!p || p->kind == IParamValue::Null) return CIMPropertyList();
    if (p->kind != IParamValue::ValueArray) throwXml(std::string("Invalid property list parameter ") + name);
    Array<CIMName> names;
    for (Uint32 i = 0; i < p->texts.size(); ++i) names.append(nameOf(p->texts[i].c_str(), "property name"));
    return CIMPropertyList(names);
}

// Reads the message header, then one of two call forms. In both, the first child must be the path
// that says where the call goes, and the loops start at its next sibling, so parameters placed
// before the path are rejected.
CimRequest parseRequest(const CimXmlDocument& doc) {
    CimRequest r;
    pugi::xml_node msg = requireChild(doc.cim(), "MESSAGE");
    r.messageId = String(requireAttribute(msg, "ID"));
    r.protocolVersion = String(requireAttribute(msg, "PROTOCOLVERSION"));
    pugi::xml_node req = firstElement(msg);
    if (!req || !is(req, "SIMPLEREQ")) throwXml("Expected SIMPLEREQ element in MESSAGE");
    pugi::xml_node call = firstElement(req);
    if (!call) throwXml("Expected IMETHODCALL or METHODCALL element in SIMPLEREQ");
    if (is(call, "IMETHODCALL")) {
        r.intrinsic = true;
        r.methodName = String(requireAttribute(call, "NAME"));
        pugi::xml_node c = firstElement(call);
        if (!c || !is(c, "LOCALNAMESPACEPATH")) throwXml("Expected LOCALNAMESPACEPATH element in IMETHODCALL");
        r.nameSpace = readLocalNamespacePath(c);
        for (c = nextElement(c); c; c = nextElement(c)) {
            if (!is(c, "IPARAMVALUE")) throwXml(std::string("Unexpected element ") + c.name() + " in IMETHODCALL");
            r.iparams.push_back(readIParam(c));
        }
    } else if (is(call, "METHODCALL")) {
        r.intrinsic = false;
        r.methodName = String(requireAttribute(call, "NAME"));
        pugi::xml_node c = firstElement(call);
        if (c && is(c, "LOCALINSTANCEPATH")) {
            r.target = readLocalInstancePath(c);
        } else if (c && is(c, "LOCALCLASSPATH")) {
            r.target = readLocalClassPath(c);
            r.targetIsClass = true;
        } else {
            throwXml("Expected LOCALINSTANCEPATH or LOCALCLASSPATH element in METHODCALL");
        }
        // An extrinsic call has no separate namespace element, so the namespace is taken from the
        // target path; this has to follow the reading of the target.
        r.nameSpace = r.target.getNameSpace();
        for (c = nextElement(c); c; c = nextElement(c)) {
            if (!is(c, "PARAMVALUE")) throwXml(std::string("Unexpected element ") + c.name() + " in METHODCALL");
            r.params.append(readParamValue(c));
        }
    } else {
        throwXml(std::string("Unexpected element ") + call.name() + " in SIMPLEREQ");
    }
    return r;
}

}  // namespace xml
}  // namespace kxcim
