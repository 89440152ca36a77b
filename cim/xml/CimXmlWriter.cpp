/*
 * Appends CIM-XML to a string the caller supplies: values, object paths, instances, classes,
 * parameters and the message frames around them. No tree is built and nothing checks nesting, so
 * the order of calls is the order of the document and a begin call needs its matching end call. A
 * value goes from writeValue, by its type, to the templates at the top, which escape it;
 * references go through the path methods. An embedded instance is written by a second writer into
 * its own string, then escaped like a plain string. The printed layout adds line ends and also
 * accepts embedded classes.
 */
#include "cim/xml/CimXmlWriter.h"

#include "cim/Exception.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kxcim {
namespace xml {

namespace {

// 0: copy as is; 1: needs an entity or a character reference.
struct EscapeTable {
    // Indexed by unsigned byte. Bytes from 0x80 up stay 0, so UTF-8 sequences are copied through
    // untouched.
    unsigned char t[256];
    EscapeTable() {
        std::memset(t, 0, sizeof t);
        for (int c = 0; c < 0x20; ++c) t[c] = 1;
        // Both quote characters are included so that the same escaping serves attribute values and
        // element text.
        t[unsigned('&')] = t[unsigned('<')] = t[unsigned('>')] = t[unsigned('"')] = t[unsigned('\'')] = 1;
    }
};
// Filled once during static initialization and only read afterwards, so all writers share it.
const EscapeTable kEscape;

// Appends an integer in decimal, independent of the locale. The longest 64-bit value takes 20
// characters, sign included, so the 32-byte buffer cannot run out and the error code of to_chars
// is not looked at.
template <class T>
void appendInt(std::string& out, T v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, std::size_t(r.ptr - buf));
}

template <class T>
void appendReal(std::string& out, T v) {
    // NaN and the infinities are handled first because to_chars would spell them in lower case
    // ("nan", "inf"), not as the "NaN", "INF" and "-INF" written here.
    if (std::isnan(v)) {
        out.append("NaN");
    } else if (std::isinf(v)) {
        out.append(v < 0 ? "-INF" : "INF");
    } else {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back exactly
        out.append(buf, std::size_t(r.ptr - buf));
    }
}

// Goes through String so that its append turns the character into the byte form that str() holds.
void appendChar16(std::string& out, Char16 c) {
    String s;
    s.append(c);
    out.append(s.str());
}

// The appendText overloads give the bare text of a value, without markup or escaping. They must
// stay above the templates that call them: for built-in types a template finds only the functions
// declared before it.
void appendText(std::string& out, Boolean v) { out.append(v ? "TRUE" : "FALSE"); }
void appendText(std::string& out, Uint8 v) { appendInt(out, unsigned(v)); }
void appendText(std::string& out, Sint8 v) { appendInt(out, int(v)); }
void appendText(std::string& out, Uint16 v) { appendInt(out, v); }
void appendText(std::string& out, Sint16 v) { appendInt(out, v); }
void appendText(std::string& out, Uint32 v) { appendInt(out, v); }
void appendText(std::string& out, Sint32 v) { appendInt(out, v); }
void appendText(std::string& out, Uint64 v) { appendInt(out, v); }
void appendText(std::string& out, Sint64 v) { appendInt(out, v); }
void appendText(std::string& out, Real32 v) { appendReal(out, v); }
void appendText(std::string& out, Real64 v) { appendReal(out, v); }
void appendText(std::string& out, Char16 v) { appendChar16(out, v); }
void appendText(std::string& out, const String& v) { out.append(v.str()); }
// Copies exactly 25 characters without looking for a terminator, so c_text() must supply at least
// that many.
void appendText(std::string& out, const CIMDateTime& v) { out.append(v.c_text(), 25); }

// Escaped VALUE element of one scalar.
template <class T>
void appendValueElement(std::string& out, const T& v) {
    // Reached for Char16 and CIMDateTime; the other scalar types have a non-template overload
    // below, which wins over this template. The text is built apart first because escaping has to
    // see the whole value to find blanks at its edges.
    out.append("<VALUE>");
    std::string text;
    appendText(text, v);
    appendEscapedValue(out, text);
    out.append("</VALUE>");
}
// This overload and those after it must be declared before appendScalar and appendArray. Moved
// below them, the ones for built-in types would no longer be found there and the generic template
// would be used instead.
void appendValueElement(std::string& out, Boolean v) { out.append(v ? "<VALUE>TRUE</VALUE>" : "<VALUE>FALSE</VALUE>"); }
void appendValueElement(std::string& out, const String& v) {
    out.append("<VALUE>");
    appendEscapedValue(out, v.str());
    out.append("</VALUE>");
}
// Writes straight into the output, without the temporary string of the generic form. Reals also
// come this way: a sign, a point, an exponent or the names NaN and INF hold no character that the
// escape table marks.
template <class T>
void appendNumberElement(std::string& out, T v) {
    out.append("<VALUE>");
    appendText(out, v);  // digits only: nothing to escape
    out.append("</VALUE>");
}
void appendValueElement(std::string& out, Uint8 v) { appendNumberElement(out, v); }
void appendValueElement(std::string& out, Sint8 v) { appendNumberElement(out, v); }
void appendValueElement(std::string& out, Uint16 v) { appendNumberElement(out, v); }
void appendValueElement(std::string& out, Sint16 v) { appendNumberElement(out, v); }
void appendValueElement(std::string& out, Uint32 v) { appendNumberElement(out, v); }
void appendValueElement(std::string& out, Sint32 v) { appendNumberElement(out, v); }
void appendValueElement(std::string& out, Uint64 v) { appendNumberElement(out, v); }
void appendValueElement(std::string& out, Sint64 v) { appendNumberElement(out, v); }
void appendValueElement(std::string& out, Real32 v) { appendNumberElement(out, v); }
void appendValueElement(std::string& out, Real64 v) { appendNumberElement(out, v); }

// T has to match the type v holds; writeScalarValue picks it from getType().
template <class T>
void appendScalar(std::string& out, const CIMValue& v) {
    T x{};
    v.get(x);
    appendValueElement(out, x);
}

// `eol` follows each element: "" or, printed, a line feed.
template <class T>
void appendArray(std::string& out, const CIMValue& v, const char* eol) {
    // An empty array still gives an opening and a closing VALUE.ARRAY, which keeps it apart from a
    // null value, for which writeValue writes nothing.
    Array<T> a;
    v.get(a);
    out.append("<VALUE.ARRAY>").append(eol);
    for (Uint32 i = 0; i < a.size(); ++i) {
        // The conversion to T makes the argument exactly T, whatever a[i] returns, so the overload
        // meant for that type is chosen.
        appendValueElement(out, T(a[i]));
        out.append(eol);
    }
    out.append("</VALUE.ARRAY>").append(eol);
}

// REFERENCE would fall into the default here, but writeKeyBindings handles reference keys before
// it asks for a type name.
const char* keyValueType(CIMKeyBinding::Type t) {
    switch (t) {
    case CIMKeyBinding::BOOLEAN: return "boolean";
    case CIMKeyBinding::NUMERIC: return "numeric";
    default: return "string";
    }
}

// Type name for TYPE / PARAMTYPE attributes: embedded objects travel as strings.
const char* wireTypeName(CIMType t) {
    if (t == CIMTYPE_OBJECT || t == CIMTYPE_INSTANCE) return "string";
    return cimTypeToString(t);
}

}  // namespace

// Copies in runs: `run` marks the first byte not yet written, and a run is flushed only when a
// marked byte turns up. For "a<b" the loop stops at i = 1, appends "a" and "&lt;" and sets run to
// 2; the append after the loop adds "b".
void appendEscaped(std::string& out, const char* text, std::size_t size) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!kEscape.t[c]) continue;
        out.append(text + run, i - run);
        run = i + 1;
        switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&quot;"); break;
        case '\'': out.append("&apos;"); break;
        // Control characters are left for this case and become decimal references: a tab is
        // written as "&#9;". Written raw in an attribute, a tab or line feed would be read back as
        // a space.
        default:
            out.append("&#");
            appendInt(out, unsigned(c));
            out.push_back(';');
        }
    }
    out.append(text + run, size - run);
}

// For element content, where white space belongs to the value. A reader built on
// CimXmlStreamHandler gets a blank written as a reference through reference(), so it can tell it
// from white space that is only layout.
void appendEscapedValue(std::string& out, const char* text, std::size_t size) {
    // Tab, line feed and carriage return are always written as references; blanks at the edges too.
    std::size_t lead = 0;
    while (lead < size && text[lead] == ' ') ++lead;
    // The bound size - lead keeps a blank from being counted twice. Text of two blanks gives lead
    // 2 and trail 0, so two references are written, not four. For "  a " lead is 2 and trail 1,
    // which gives "&#32;&#32;a&#32;".
    std::size_t trail = 0;
    while (trail < size - lead && text[size - 1 - trail] == ' ') ++trail;
    for (std::size_t i = 0; i < lead; ++i) out.append("&#32;");
    appendEscaped(out, text + lead, size - lead - trail);
    for (std::size_t i = 0; i < trail; ++i) out.append("&#32;");
}

// Gives the plain text of a scalar, not escaped, so a caller that puts it into XML has to escape
// it. Nulls, arrays, references and embedded objects add nothing, and the caller gets no sign of
// that.
void appendValueText(std::string& out, const CIMValue& v) {
    if (v.isNull() || v.isArray()) return;
    switch (v.getType()) {
    case CIMTYPE_BOOLEAN: { Boolean x = false; v.get(x); appendText(out, x); break; }
    case CIMTYPE_UINT8: { Uint8 x = 0; v.get(x); appendText(out, x); break; }
    case CIMTYPE_SINT8: { Sint8 x = 0; v.get(x); appendText(out, x); break; }
    case CIMTYPE_UINT16: { Uint16 x = 0; v.get(x); appendText(out, x); break; }
    case CIMTYPE_SINT16: { Sint16 x = 0; v.get(x); appendText(out, x); break; }
    case CIMTYPE_UINT32: { Uint32 x = 0; v.get(x); appendText(out, x); break; }
    case CIMTYPE_SINT32: { Sint32 x = 0; v.get(x); appendText(out, x); break; }
    case CIMTYPE_UINT64: { Uint64 x = 0; v.get(x); appendText(out, x); break; }
    case CIMTYPE_SINT64: { Sint64 x = 0; v.get(x); appendText(out, x); break; }
    case CIMTYPE_REAL32: { Real32 x = 0; v.get(x); appendText(out, x); break; }
    case CIMTYPE_REAL64: { Real64 x = 0; v.get(x); appendText(out, x); break; }
    case CIMTYPE_CHAR16: { Char16 x; v.get(x); appendText(out, x); break; }
    case CIMTYPE_STRING: { String x; v.get(x); appendText(out, x); break; }
    case CIMTYPE_DATETIME: { CIMDateTime x; v.get(x); appendText(out, x); break; }
    default: break;
    }
}

// Only for elements without attributes; those with attributes are put together from a raw "<NAME",
// calls to attr and a closing bracket. The tag is not escaped.
void CimXmlWriter::open(const char* tag) {
    out_.push_back('<');
    out_.append(tag);
    out_.push_back('>');
}

void CimXmlWriter::close(const char* tag) {
    out_.append("</");
    out_.append(tag);
    out_.push_back('>');
}

// Valid only between the element name and its closing bracket: it writes a leading blank and does
// not check where it stands. Only the value is escaped, not the name.
void CimXmlWriter::attr(const char* name, const String& value) {
    out_.push_back(' ');
    out_.append(name);
    out_.append("=\"");
    appendEscaped(out_, value.str());
    out_.push_back('"');
}

void CimXmlWriter::attr(const char* name, const char* value) {
    out_.push_back(' ');
    out_.append(name);
    out_.append("=\"");
    // The length comes from strlen, so value must not be null.
    appendEscaped(out_, value, std::strlen(value));
    out_.push_back('"');
}

// ---- values -----------------------------------------------------------------------------

void CimXmlWriter::writeScalarValue(const CIMValue& v) {
    // Expects a value that is neither null nor an array; writeValue sorts those out first. Each
    // case reads the value with the C++ type that belongs to its CIM type.
    switch (v.getType()) {
    case CIMTYPE_BOOLEAN: appendScalar<Boolean>(out_, v); break;
    case CIMTYPE_UINT8: appendScalar<Uint8>(out_, v); break;
    case CIMTYPE_SINT8: appendScalar<Sint8>(out_, v); break;
    case CIMTYPE_UINT16: appendScalar<Uint16>(out_, v); break;
    case CIMTYPE_SINT16: appendScalar<Sint16>(out_, v); break;
    case CIMTYPE_UINT32: appendScalar<Uint32>(out_, v); break;
    case CIMTYPE_SINT32: appendScalar<Sint32>(out_, v); break;
    case CIMTYPE_UINT64: appendScalar<Uint64>(out_, v); break;
    case CIMTYPE_SINT64: appendScalar<Sint64>(out_, v); break;
    case CIMTYPE_REAL32: appendScalar<Real32>(out_, v); break;
    case CIMTYPE_REAL64: appendScalar<Real64>(out_, v); break;
    case CIMTYPE_CHAR16: appendScalar<Char16>(out_, v); break;
    case CIMTYPE_STRING: appendScalar<String>(out_, v); break;
    case CIMTYPE_DATETIME: appendScalar<CIMDateTime>(out_, v); break;
    case CIMTYPE_REFERENCE: {
        CIMObjectPath p;
        v.get(p);
        writeValueReference(p);
        break;
    }
    case CIMTYPE_OBJECT: {
        CIMObject o;
        v.get(o);
        writeEmbedded(o);
        break;
    }
    case CIMTYPE_INSTANCE: {
        CIMInstance i;
        v.get(i);
        writeEmbedded(i);
        break;
    }
    }
    endLine();
}

// The instance travels as text inside a VALUE, so its markup is escaped as a whole: "<" becomes
// "&lt;", and one level deeper "&amp;lt;". Line feeds inside it go out as "&#10;". The inner
// writer takes over the layout, so nested levels follow the same rules as the outer one.
void CimXmlWriter::writeEmbedded(const CIMInstance& i) {
    std::string inner;
    CimXmlWriter(inner, printed_ ? Layout::Printed : Layout::Compact).writeInstance(i);
    appendValueElement(out_, String(std::move(inner)));
}

// Every embedded value goes out marked as an instance, which a class is not: sending one as an
// instance would drop its superclass and methods.
void CimXmlWriter::writeEmbedded(const CIMObject& o) {
    // Only the printed layout accepts a class here. When this throws, start tags of the enclosing
    // elements may already be in out_, so the text there is left incomplete.
    if (o.isClass() && !printed_)
        throw TypeMismatchException("an object holding the class " + o.getClassName().getString() +
                                    " cannot be written as an embedded instance");
    std::string inner;
    CimXmlWriter(inner, printed_ ? Layout::Printed : Layout::Compact).writeObject(o);
    appendValueElement(out_, String(std::move(inner)));
}

template <class T>
void CimXmlWriter::writeEmbeddedArray(const CIMValue& v) {
    // The overload of writeEmbedded follows from T. Elements are escaped one by one, each in its
    // own VALUE, and a class among CIMObject elements is refused only when its turn comes, after
    // the earlier ones were written.
    Array<T> a;
    v.get(a);
    open("VALUE.ARRAY");
    endLine();
    for (Uint32 i = 0; i < a.size(); ++i) {
        writeEmbedded(a[i]);
        endLine();
    }
    close("VALUE.ARRAY");
    endLine();
}

void CimXmlWriter::writeValue(const CIMValue& v) {
    // A null adds nothing at all; the caller decides how the enclosing element shows it.
    // writeProperty leaves an empty pair of tags, writeParamValue and writeReturnValue close the
    // tag at once.
    if (v.isNull()) return;
    if (!v.isArray()) {
        writeScalarValue(v);
        return;
    }
    // appendArray is a free function and cannot see the layout, so the line end is handed to it.
    const char* eol = printed_ ? "\n" : "";
    switch (v.getType()) {
    case CIMTYPE_BOOLEAN: appendArray<Boolean>(out_, v, eol); break;
    case CIMTYPE_UINT8: appendArray<Uint8>(out_, v, eol); break;
    case CIMTYPE_SINT8: appendArray<Sint8>(out_, v, eol); break;
    case CIMTYPE_UINT16: appendArray<Uint16>(out_, v, eol); break;
    case CIMTYPE_SINT16: appendArray<Sint16>(out_, v, eol); break;
    case CIMTYPE_UINT32: appendArray<Uint32>(out_, v, eol); break;
    case CIMTYPE_SINT32: appendArray<Sint32>(out_, v, eol); break;
    case CIMTYPE_UINT64: appendArray<Uint64>(out_, v, eol); break;
    case CIMTYPE_SINT64: appendArray<Sint64>(out_, v, eol); break;
    case CIMTYPE_REAL32: appendArray<Real32>(out_, v, eol); break;
    case CIMTYPE_REAL64: appendArray<Real64>(out_, v, eol); break;
    case CIMTYPE_CHAR16: appendArray<Char16>(out_, v, eol); break;
    case CIMTYPE_STRING: appendArray<String>(out_, v, eol); break;
    case CIMTYPE_DATETIME: appendArray<CIMDateTime>(out_, v, eol); break;
    // References have their own array element, VALUE.REFARRAY, holding VALUE.REFERENCE elements in
    // place of VALUE.
    case CIMTYPE_REFERENCE: {
        Array<CIMObjectPath> a;
        v.get(a);
        open("VALUE.REFARRAY");
        endLine();
        for (Uint32 i = 0; i < a.size(); ++i) {
            writeValueReference(a[i]);
            endLine();
        }
        close("VALUE.REFARRAY");
        endLine();
        break;
    }
    case CIMTYPE_OBJECT: writeEmbeddedArray<CIMObject>(v); break;
    case CIMTYPE_INSTANCE: writeEmbeddedArray<CIMInstance>(v); break;
    }
}

// Picks the fullest of six forms that the path can fill. The host is looked at first, then the
// namespace, and a path without keys counts as a class. A namespace and one key but no host give
// LOCALINSTANCEPATH; a bare class name gives CLASSNAME.
void CimXmlWriter::writePathElement(const CIMObjectPath& p) {
    bool keyless = p.getKeyBindings().size() == 0;
    if (!p.getHost().empty()) {
        if (keyless) writeClassPath(p);
        else writeInstancePath(p);
    } else if (!p.getNameSpace().isNull()) {
        if (keyless) writeLocalClassPath(p);
        else writeLocalInstancePath(p);
    } else {
        if (keyless) writeClassName(p.getClassName());
        else writeInstanceName(p);
    }
}

// Recursive through writeKeyBindings: a key of the path may itself be a reference. Adds no line
// end, so callers that want one write it themselves.
void CimXmlWriter::writeValueReference(const CIMObjectPath& path) {
    open("VALUE.REFERENCE");
    writePathElement(path);
    close("VALUE.REFERENCE");
}

// ---- paths ------------------------------------------------------------------------------

void CimXmlWriter::writeLocalNamespacePath(const CIMNamespaceName& ns) {
    // Splits the namespace at slashes into one NAMESPACE element per part. For "root/cimv2" the
    // first pass writes "root" and sets start to 5; the second finds no slash, writes "cimv2" and
    // leaves the loop.
    open("LOCALNAMESPACEPATH");
    const std::string& s = ns.getString().str();
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t slash = s.find('/', start);
        std::size_t end = slash == std::string::npos ? s.size() : slash;
        // Empty parts are skipped, so a leading, doubled or trailing slash does not produce a
        // NAMESPACE with an empty name.
        if (end > start) {
            out_.append("<NAMESPACE NAME=\"");
            appendEscaped(out_, s.data() + start, end - start);
            out_.append("\"/>");
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    close("LOCALNAMESPACEPATH");
}

// HOST must come before LOCALNAMESPACEPATH, as the CIM-XML document type fixes the order of these
// children.
void CimXmlWriter::writeNamespacePath(const String& host, const CIMNamespaceName& ns) {
    open("NAMESPACEPATH");
    open("HOST");
    appendEscaped(out_, host.str());
    close("HOST");
    writeLocalNamespacePath(ns);
    close("NAMESPACEPATH");
}

void CimXmlWriter::writeClassName(const CIMName& className) {
    out_.append("<CLASSNAME");
    attr("NAME", className.getString());
    out_.append("/>");
}

void CimXmlWriter::writeKeyBindings(const CIMObjectPath& p) {
    const Array<CIMKeyBinding>& keys = p.getKeyBindings();
    for (Uint32 i = 0; i < keys.size(); ++i) {
        const CIMKeyBinding& k = keys[i];
        out_.append("<KEYBINDING");
        attr("NAME", k.getName().getString());
        out_.push_back('>');
        if (k.getType() == CIMKeyBinding::REFERENCE) {
            // A reference key holds its path as text. It is parsed back into a CIMObjectPath so
            // that it goes out as nested elements and not as an escaped string.
            writeValueReference(CIMObjectPath(k.getValue()));
        } else {
            out_.append("<KEYVALUE VALUETYPE=\"");
            out_.append(keyValueType(k.getType()));
            out_.append("\">");
            // The key value is text already, also for boolean and numeric keys, and is written as
            // it stands apart from escaping; VALUETYPE tells the reader how to take it.
            appendEscapedValue(out_, k.getValue().str());
            out_.append("</KEYVALUE>");
        }
        out_.append("</KEYBINDING>");
    }
}

void CimXmlWriter::writeInstanceName(const CIMObjectPath& p) {
    out_.append("<INSTANCENAME");
    attr("CLASSNAME", p.getClassName().getString());
    // Without keys the element closes itself, which names the class alone.
    if (p.getKeyBindings().size() == 0) {
        out_.append("/>");
        return;
    }
    out_.push_back('>');
    writeKeyBindings(p);
    close("INSTANCENAME");
}

void CimXmlWriter::writeInstancePath(const CIMObjectPath& p) {
    open("INSTANCEPATH");
    writeNamespacePath(p.getHost(), p.getNameSpace());
    writeInstanceName(p);
    close("INSTANCEPATH");
}

void CimXmlWriter::writeLocalInstancePath(const CIMObjectPath& p) {
    open("LOCALINSTANCEPATH");
    writeLocalNamespacePath(p.getNameSpace());
    writeInstanceName(p);
    close("LOCALINSTANCEPATH");
}

void CimXmlWriter::writeClassPath(const CIMObjectPath& p) {
    open("CLASSPATH");
    writeNamespacePath(p.getHost(), p.getNameSpace());
    writeClassName(p.getClassName());
    close("CLASSPATH");
}

void CimXmlWriter::writeLocalClassPath(const CIMObjectPath& p) {
    open("LOCALCLASSPATH");
    writeLocalNamespacePath(p.getNameSpace());
    writeClassName(p.getClassName());
    close("LOCALCLASSPATH");
}

// Uses the full forms whatever the path holds: unlike writePathElement it does not look at host or
// namespace, and an empty host gives an empty HOST element.
void CimXmlWriter::writeObjectPath(const CIMObjectPath& p) {
    open("OBJECTPATH");
    if (p.getKeyBindings().size() == 0) writeClassPath(p);
    else writeInstancePath(p);
    close("OBJECTPATH");
}

// ---- objects ----------------------------------------------------------------------------

void CimXmlWriter::writeProperty(const CIMProperty& p) {
    const CIMValue& v = p.getValue();
    const CIMType t = v.getType();
    // Only a single reference gets PROPERTY.REFERENCE. An array of references is a PROPERTY.ARRAY
    // with a TYPE attribute, and writeValue puts a VALUE.REFARRAY inside it.
    const char* tag = t == CIMTYPE_REFERENCE && !v.isArray() ? "PROPERTY.REFERENCE"
                      : v.isArray()                          ? "PROPERTY.ARRAY"
                                                             : "PROPERTY";
    out_.push_back('<');
    out_.append(tag);
    attr("NAME", p.getName().getString());
    nameGap();
    if (t == CIMTYPE_REFERENCE && !v.isArray()) {
        if (!p.getReferenceClassName().isNull()) attr("REFERENCECLASS", p.getReferenceClassName().getString());
    } else {
        attr("TYPE", wireTypeName(t));
        // An array size of 0 leaves the attribute out.
        if (v.isArray() && p.getArraySize() != 0) {
            out_.append(" ARRAYSIZE=\"");
            appendInt(out_, p.getArraySize());
            out_.push_back('"');
        }
        // TYPE says "string" for embedded objects, so these attributes are what tells the reader
        // to parse the text as an object.
        if (t == CIMTYPE_OBJECT || t == CIMTYPE_INSTANCE) embeddedObjectAttributes(v);
    }
    if (!p.getClassOrigin().isNull()) attr("CLASSORIGIN", p.getClassOrigin().getString());
    if (p.getPropagated()) attr("PROPAGATED", "true");
    out_.push_back('>');
    endLine();
    // A null property is written in start/end form: some clients do not read the self-closing form.
    if (!v.isNull()) writeValue(v);
    close(tag);
    endLine();
}

// Writes the class name and the properties but not the path. The path goes out only through the
// wrappers writeNamedInstance, writeObjectWithPath and writeObjectWithLocalPath.
void CimXmlWriter::writeInstance(const CIMInstance& inst) {
    out_.append("<INSTANCE");
    attr("CLASSNAME", inst.getClassName().getString());
    nameGap();
    out_.push_back('>');
    endLine();
    for (Uint32 i = 0; i < inst.getPropertyCount(); ++i) writeProperty(inst.getProperty(i));
    close("INSTANCE");
    endLine();
}

void CimXmlWriter::writeClass(const CIMClass& cls) {
    out_.append("<CLASS");
    attr("NAME", cls.getClassName().getString());
    nameGap();
    if (!cls.getSuperClassName().isNull()) attr("SUPERCLASS", cls.getSuperClassName().getString());
    out_.push_back('>');
    endLine();
    // Properties come before methods, the order the CIM-XML document type asks for within CLASS.
    for (Uint32 i = 0; i < cls.getPropertyCount(); ++i) writeProperty(cls.getProperty(i));
    for (Uint32 i = 0; i < cls.getMethodCount(); ++i) {
        const CIMMethod& m = cls.getMethod(i);
        out_.append("<METHOD");
        attr("NAME", m.getName().getString());
        nameGap();
        attr("TYPE", wireTypeName(m.getType()));
        out_.push_back('>');
        endLine();
        for (Uint32 j = 0; j < m.getParameterCount(); ++j) {
            const CIMParameter& a = m.getParameter(j);
            const bool ref = a.getType() == CIMTYPE_REFERENCE;
            // The element name carries both whether the parameter is a reference and whether it is
            // an array, so references get no TYPE and may name their class through REFERENCECLASS.
            out_.append(ref ? (a.isArray() ? "<PARAMETER.REFARRAY" : "<PARAMETER.REFERENCE")
                            : (a.isArray() ? "<PARAMETER.ARRAY" : "<PARAMETER"));
            attr("NAME", a.getName().getString());
            nameGap();
            if (!ref) attr("TYPE", wireTypeName(a.getType()));
            if (ref && !a.getReferenceClassName().isNull()) attr("REFERENCECLASS", a.getReferenceClassName().getString());
            if (a.isArray() && a.getArraySize() != 0) {
                out_.append(" ARRAYSIZE=\"");
                appendInt(out_, a.getArraySize());
                out_.push_back('"');
            }
            out_.append("/>");
            endLine();
        }
        close("METHOD");
        endLine();
    }
    close("CLASS");
    endLine();
}

void CimXmlWriter::writeObject(const CIMObject& o) {
    if (o.isClass()) writeClass(o.getClass());
    else writeInstance(o.getInstance());
}

void CimXmlWriter::writeNamedInstance(const CIMInstance& inst) {
    open("VALUE.NAMEDINSTANCE");
    // A null class name in the path is taken to mean that the instance has no path. INSTANCENAME
    // is needed in this element, so it is then built from the class of the instance itself.
    if (inst.getPath().getClassName().isNull()) {
        // An instance without a path: its class name, no keys.
        out_.append("<INSTANCENAME");
        attr("CLASSNAME", inst.getClassName().getString());
        out_.append("/>");
    } else {
        writeInstanceName(inst.getPath());
    }
    writeInstance(inst);
    close("VALUE.NAMEDINSTANCE");
}

void CimXmlWriter::writeObjectWithPath(const CIMInstance& inst) {
    open("VALUE.OBJECTWITHPATH");
    // Without a host the local form is used, so no empty HOST is written.
    if (inst.getPath().getHost().empty()) writeLocalInstancePath(inst.getPath());
    else writeInstancePath(inst.getPath());
    writeInstance(inst);
    close("VALUE.OBJECTWITHPATH");
}

void CimXmlWriter::writeObjectWithLocalPath(const CIMInstance& inst) {
    open("VALUE.OBJECTWITHLOCALPATH");
    // The local form is used even when the path has a host, which is then dropped.
    writeLocalInstancePath(inst.getPath());
    writeInstance(inst);
    close("VALUE.OBJECTWITHLOCALPATH");
}

// ---- parameters -------------------------------------------------------------------------

// Both spellings: the document type names the attribute EmbeddedObject, and providers differ in which
// one they read.
// Printed, a value holding a class is marked as the object it is.
void CimXmlWriter::embeddedObjectAttributes(const CIMValue& v) {
    bool holdsClass = false;
    // Only the printed layout can hold a class, as writeEmbedded refuses one otherwise, so a
    // compact writer skips reading the value here. A null also ends up marked as "instance".
    if (printed_ && v.getType() == CIMTYPE_OBJECT && !v.isNull()) {
        Array<CIMObject> a;
        if (v.isArray()) {
            v.get(a);
        } else {
            // A single object is read into an array of one, so the loop below serves both cases.
            // The element must be appended first, because get fills an existing one.
            a.append(CIMObject());
            v.get(a[0]);
        }
        // One class is enough to mark the whole array as "object", since the attribute belongs to
        // the array and not to its elements.
        for (const CIMObject& o : a) holdsClass = holdsClass || o.isClass();
    }
    const char* kind = holdsClass ? "object" : "instance";
    attr("EmbeddedObject", kind);
    attr("EMBEDDEDOBJECT", kind);
}

void CimXmlWriter::writeParamValue(const CIMParamValue& p) {
    const CIMValue& v = p.getValue();
    out_.append("<PARAMVALUE");
    attr("NAME", p.getParameterName());
    // PARAMTYPE is left out for a parameter whose type is not marked as known, even though the
    // value itself has a type.
    if (p.isTyped()) attr("PARAMTYPE", wireTypeName(v.getType()));
    // Providers read an object as an embedded instance (an object holding a class is refused).
    if (v.getType() == CIMTYPE_OBJECT || v.getType() == CIMTYPE_INSTANCE) embeddedObjectAttributes(v);
    // This has to follow the attributes: a null parameter still carries its type, and only its
    // content is missing.
    if (v.isNull()) {
        out_.append("/>");
        return;
    }
    out_.push_back('>');
    writeValue(v);
    close("PARAMVALUE");
}

void CimXmlWriter::writeReturnValue(const CIMValue& v) {
    out_.append("<RETURNVALUE");
    // The type is written for a null as well, so the reader still learns what the method returns.
    attr("PARAMTYPE", wireTypeName(v.getType()));
    if (v.isNull()) {
        out_.append("/>");
        return;
    }
    out_.push_back('>');
    writeValue(v);
    close("RETURNVALUE");
}

void CimXmlWriter::writeError(Uint32 code, const String& description) {
    out_.append("<ERROR CODE=\"");
    appendInt(out_, code);
    out_.push_back('"');
    if (!description.empty()) attr("DESCRIPTION", description);
    out_.append("/>");
}

// ---- framing ----------------------------------------------------------------------------

void CimXmlWriter::beginMessage(const String& messageId) {
    // Must be the first thing written into the string, because an XML declaration is allowed only
    // at the very start of a document. CIM and MESSAGE stay open until endMessage.
    out_.append("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE");
    attr("ID", messageId);
    out_.append(" PROTOCOLVERSION=\"1.0\">");
}

void CimXmlWriter::endMessage() { out_.append("</MESSAGE></CIM>\n"); }

// Leaves IMETHODCALL open after the namespace path; the IPARAMVALUE elements follow, and
// endIMethodCall closes both elements.
void CimXmlWriter::beginIMethodCall(const char* name, const CIMNamespaceName& ns) {
    out_.append("<SIMPLEREQ><IMETHODCALL");
    attr("NAME", name);
    out_.push_back('>');
    writeLocalNamespacePath(ns);
}

void CimXmlWriter::endIMethodCall() { out_.append("</IMETHODCALL></SIMPLEREQ>"); }

void CimXmlWriter::beginMethodCall(const CIMName& methodName, const CIMNamespaceName& ns, const CIMObjectPath& target) {
    out_.append("<SIMPLEREQ><METHODCALL");
    attr("NAME", methodName.getString());
    out_.push_back('>');
    // Works on a copy because target is const. The host is dropped and the namespace replaced by
    // ns, even if target names another one, so the path always agrees with the namespace of the
    // call.
    CIMObjectPath local(target);
    local.setHost(String());
    local.setNameSpace(ns);
    // Keys decide what the method is called on: with keys an instance, without them the class
    // itself.
    if (local.getKeyBindings().size() == 0) writeLocalClassPath(local);
    else writeLocalInstancePath(local);
}

void CimXmlWriter::endMethodCall() { out_.append("</METHODCALL></SIMPLEREQ>"); }

// Leaves IPARAMVALUE open for a single value; endIParamValue must follow before the next parameter
// starts.
void CimXmlWriter::beginIParamValue(const char* name) {
    out_.append("<IPARAMVALUE");
    attr("NAME", name);
    out_.push_back('>');
}

void CimXmlWriter::endIParamValue() { close("IPARAMVALUE"); }

void CimXmlWriter::writeIParamBoolean(const char* name, bool value) {
    beginIParamValue(name);
    appendValueElement(out_, Boolean(value));
    endIParamValue();
}

void CimXmlWriter::writeIParamString(const char* name, const String& value, bool skipEmpty) {
    // With skipEmpty an empty string means the parameter is not sent. Without it the parameter
    // goes out with an empty VALUE.
    if (skipEmpty && value.empty()) return;
    beginIParamValue(name);
    appendValueElement(out_, value);
    endIParamValue();
}

void CimXmlWriter::writeIParamClassName(const char* name, const CIMName& className) {
    // A null class name means the parameter is left out altogether, not sent empty.
    if (className.isNull()) return;
    beginIParamValue(name);
    writeClassName(className);
    endIParamValue();
}

void CimXmlWriter::writeIParamPropertyList(const char* name, const CIMPropertyList& list) {
    // Null and empty differ on the wire: a null list sends no parameter, while an empty one sends
    // a VALUE.ARRAY without elements. In CIM operations the first asks for all properties and the
    // second for none.
    if (list.isNull()) return;
    beginIParamValue(name);
    open("VALUE.ARRAY");
    for (Uint32 i = 0; i < list.size(); ++i) appendValueElement(out_, list[i].getString());
    close("VALUE.ARRAY");
    endIParamValue();
}

// Leaves IMETHODRESPONSE open; either writeError or a return value between beginIReturnValue and
// endIReturnValue goes inside.
void CimXmlWriter::beginIMethodResponse(const char* name) {
    out_.append("<SIMPLERSP><IMETHODRESPONSE");
    attr("NAME", name);
    out_.push_back('>');
}

void CimXmlWriter::endIMethodResponse() { out_.append("</IMETHODRESPONSE></SIMPLERSP>"); }
void CimXmlWriter::beginIReturnValue() { open("IRETURNVALUE"); }
void CimXmlWriter::endIReturnValue() { close("IRETURNVALUE"); }

void CimXmlWriter::beginMethodResponse(const char* name) {
    out_.append("<SIMPLERSP><METHODRESPONSE");
    attr("NAME", name);
    out_.push_back('>');
}

void CimXmlWriter::endMethodResponse() { out_.append("</METHODRESPONSE></SIMPLERSP>"); }

// Builds a complete response whose only content is an ERROR element. `intrinsic` is tested twice,
// at the start and at the end, and both tests must agree or the tags would not match.
std::string CimXmlWriter::errorResponse(const String& messageId, const char* methodName, bool intrinsic, Uint32 code,
                                        const String& description) {
    std::string out;
    CimXmlWriter w(out);
    w.beginMessage(messageId);
    if (intrinsic) w.beginIMethodResponse(methodName);
    else w.beginMethodResponse(methodName);
    w.writeError(code, description);
    if (intrinsic) w.endIMethodResponse();
    else w.endMethodResponse();
    w.endMessage();
    return out;
}

}  // namespace xml
}  // namespace kxcim
