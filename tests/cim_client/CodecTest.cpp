// The CIM-XML element codec: what the writer produces, what the reader accepts and refuses, and
// the request/response helpers both sides of the wire use.
#include "cim/xml/CimXmlReader.h"
#include "cim/xml/CimXmlWriter.h"
#include "cim_client/TextPieceForms.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace kxcim;
using namespace kxcim::xml;

namespace {

// Runs f on a writer bound to a fresh string and returns what the writer appended. The writer
// fills s through the reference it was given, so nothing needs flushing before the return. If f
// throws, the exception passes on to the caller and the partly filled string is dropped, which the
// test of refused class objects relies on.
std::string written(const std::function<void(CimXmlWriter&)>& f) {
    std::string s;
    CimXmlWriter w(s);
    f(w);
    return s;
}

// Parses a fragment and hands its first element to f.
template <class F>
auto withElement(const std::string& text, F f) {
    // The document lives only as long as this call, and the node given to f points into it. So f
    // must return decoded values such as a CIMValue or CIMInstance; a returned pugi node would
    // dangle once doc is destroyed. Errors from parse() and from f both reach the caller, so a
    // test that wraps this helper sees either of them.
    CimXmlDocument doc;
    doc.parse(text.data(), text.size());
    return f(firstElement(doc.dom()));
}

// Turns the outcome of f into a string that tests can search. The expected XML exception gives its
// bare message, any other library exception gives its message after "other exception: ", and a
// normal return gives "no exception". Tests of refused input therefore check two things: that the
// result is not "no exception", and that the prefix is absent. An exception of a foreign type is
// not caught here.
template <class F>
std::string xmlError(F f) {
    // The XML exception has to be tried before the general Exception handler. Handlers are tried
    // in order, and a general one placed first would put the prefix on expected errors too.
    try {
        f();
    } catch (const CIMClientXmlException& e) {
        return e.getMessage().str();
    } catch (const Exception& e) {
        return "other exception: " + e.getMessage().str();
    }
    return "no exception";
}

// Builds a response envelope around inner. The id, the version and the inner text are pasted in
// unescaped, so callers pass ready-made XML and can supply a wrong ID or version on purpose.
std::string responseDoc(const std::string& id, const std::string& version, const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"" + id +
           "\" PROTOCOLVERSION=\"" + version + "\"><SIMPLERSP>" + inner + "</SIMPLERSP></MESSAGE></CIM>";
}

}  // namespace

TEST(CimXmlWriter, EscapesTextAndAttributes) {
    std::string out;
    // The length is given because it counts bytes: the 22 includes the control characters and the
    // two bytes of the UTF-8 letter at the end. Controls below 0x20 come out as decimal
    // references, tab, newline and carriage return included, while 0x7F and the bytes of a
    // multi-byte character pass through unchanged.
    appendEscaped(out, std::string("a&b<c>d\"e'f\x01g\th\ni\rj\x7f\xc3\xa9", 22));
    EXPECT_EQ(out, "a&amp;b&lt;c&gt;d&quot;e&apos;f&#1;g&#9;h&#10;i&#13;j\x7f\xc3\xa9");
    EXPECT_EQ(written([](CimXmlWriter& w) { w.writeClassName(CIMName("A_b")); }), "<CLASSNAME NAME=\"A_b\"/>");
    EXPECT_EQ(written([](CimXmlWriter& w) { w.writeError(6, "x\"<y>"); }), "<ERROR CODE=\"6\" DESCRIPTION=\"x&quot;&lt;y&gt;\"/>");
    // An empty description leaves the DESCRIPTION attribute out altogether instead of writing it
    // empty.
    EXPECT_EQ(written([](CimXmlWriter& w) { w.writeError(1, ""); }), "<ERROR CODE=\"1\"/>");
}

// Each value: the exact element written, and the reader gives back an equal value of the same type.
TEST(CimXmlCodec, ValuesRoundTripWithTheirTypes) {
    // How much of a path is filled in decides the element around it. Host and namespace with keys
    // give INSTANCEPATH, a namespace alone gives LOCALINSTANCEPATH, and neither gives a bare
    // INSTANCENAME. Without keys the class forms are used, as CLASSPATH and CLASSNAME further down
    // show.
    CIMObjectPath withHost("//array1:5989/root/lsi:LSI_Vol.ID=7,Name=\"v\"");
    CIMObjectPath local("root/lsi:LSI_Vol.ID=7");
    // The quoted value of Antecedent is itself a path with a key, so it is held as a reference key
    // and written as a VALUE.REFERENCE inside the KEYBINDING, not as a string KEYVALUE. Flag=true
    // is a boolean key and is written as TRUE.
    CIMObjectPath nested("CIM_Dep.Antecedent=\"CIM_Vol.DeviceID=\\\"d1\\\"\",Flag=true");
    // The two elements differ in form on purpose: one path has a namespace and a key, the other is
    // a class name alone. Each element of a VALUE.REFARRAY picks its own inner element.
    Array<CIMObjectPath> refs;
    refs.append(local);
    refs.append(CIMObjectPath("CIM_Foo"));
    // One value and the exact text it must produce. An empty xml stands for a null value, for
    // which the writer puts out nothing at all.
    struct Case {
        CIMValue value;
        std::string xml;
    };
    // The integer rows use the ends of each type's range, so a conversion through a type that is
    // too narrow would show. The lowest Sint32 and Sint64 are spelled as a subtraction because the
    // minus sign is not part of a C++ literal, and 2147483648 on its own does not fit an int. An
    // empty string gives an empty VALUE and an empty array an empty VALUE.ARRAY, while a null
    // gives no element: the three must stay distinct.
    const Case cases[] = {
        {CIMValue(true), "<VALUE>TRUE</VALUE>"},
        {CIMValue(Uint8(255)), "<VALUE>255</VALUE>"},
        {CIMValue(Sint8(-128)), "<VALUE>-128</VALUE>"},
        {CIMValue(Uint16(65535)), "<VALUE>65535</VALUE>"},
        {CIMValue(Sint16(-32768)), "<VALUE>-32768</VALUE>"},
        {CIMValue(Uint32(4294967295u)), "<VALUE>4294967295</VALUE>"},
        {CIMValue(Sint32(-2147483647 - 1)), "<VALUE>-2147483648</VALUE>"},
        {CIMValue(Uint64(18446744073709551615ull)), "<VALUE>18446744073709551615</VALUE>"},
        {CIMValue(Sint64(-9223372036854775807ll - 1)), "<VALUE>-9223372036854775808</VALUE>"},
        {CIMValue(Real32(0.1f)), "<VALUE>0.1</VALUE>"},
        {CIMValue(Real64(-2.5e300)), "<VALUE>-2.5e+300</VALUE>"},
        {CIMValue(Char16(0xE9)), "<VALUE>\xc3\xa9</VALUE>"},
        {CIMValue(String("a<b>&\"'\x01 z")), "<VALUE>a&lt;b&gt;&amp;&quot;&apos;&#1; z</VALUE>"},
        {CIMValue(String("")), "<VALUE></VALUE>"},
        {CIMValue(String("in  side")), "<VALUE>in  side</VALUE>"},
        // Edge blanks as references: a reader trims white space written raw at the edges.
        {CIMValue(String("  lead and trail  ")), "<VALUE>&#32;&#32;lead and trail&#32;&#32;</VALUE>"},
        {CIMValue(String(" \tx\n ")), "<VALUE>&#32;&#9;x&#10;&#32;</VALUE>"},
        {CIMValue(String("   ")), "<VALUE>&#32;&#32;&#32;</VALUE>"},
        {CIMValue(Char16(' ')), "<VALUE>&#32;</VALUE>"},
        {CIMValue(CIMObjectPath("CIM_Vol.DeviceID=\" P2 \"")),
         "<VALUE.REFERENCE><INSTANCENAME CLASSNAME=\"CIM_Vol\"><KEYBINDING NAME=\"DeviceID\"><KEYVALUE VALUETYPE=\"string\">"
         "&#32;P2&#32;</KEYVALUE></KEYBINDING></INSTANCENAME></VALUE.REFERENCE>"},
        {CIMValue(CIMDateTime("20240102030405.123456+060")), "<VALUE>20240102030405.123456+060</VALUE>"},
        {CIMValue(withHost),
         "<VALUE.REFERENCE><INSTANCEPATH><NAMESPACEPATH><HOST>array1:5989</HOST><LOCALNAMESPACEPATH><NAMESPACE "
         "NAME=\"root\"/><NAMESPACE NAME=\"lsi\"/></LOCALNAMESPACEPATH></NAMESPACEPATH><INSTANCENAME CLASSNAME=\"LSI_Vol\">"
         "<KEYBINDING NAME=\"ID\"><KEYVALUE VALUETYPE=\"numeric\">7</KEYVALUE></KEYBINDING><KEYBINDING NAME=\"Name\">"
         "<KEYVALUE VALUETYPE=\"string\">v</KEYVALUE></KEYBINDING></INSTANCENAME></INSTANCEPATH></VALUE.REFERENCE>"},
        {CIMValue(local),
         "<VALUE.REFERENCE><LOCALINSTANCEPATH><LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/><NAMESPACE NAME=\"lsi\"/>"
         "</LOCALNAMESPACEPATH><INSTANCENAME CLASSNAME=\"LSI_Vol\"><KEYBINDING NAME=\"ID\"><KEYVALUE "
         "VALUETYPE=\"numeric\">7</KEYVALUE></KEYBINDING></INSTANCENAME></LOCALINSTANCEPATH></VALUE.REFERENCE>"},
        {CIMValue(nested),
         "<VALUE.REFERENCE><INSTANCENAME CLASSNAME=\"CIM_Dep\"><KEYBINDING NAME=\"Antecedent\"><VALUE.REFERENCE>"
         "<INSTANCENAME CLASSNAME=\"CIM_Vol\"><KEYBINDING NAME=\"DeviceID\"><KEYVALUE VALUETYPE=\"string\">d1</KEYVALUE>"
         "</KEYBINDING></INSTANCENAME></VALUE.REFERENCE></KEYBINDING><KEYBINDING NAME=\"Flag\"><KEYVALUE "
         "VALUETYPE=\"boolean\">TRUE</KEYVALUE></KEYBINDING></INSTANCENAME></VALUE.REFERENCE>"},
        {CIMValue(CIMObjectPath("//h/root:CIM_Foo")),
         "<VALUE.REFERENCE><CLASSPATH><NAMESPACEPATH><HOST>h</HOST><LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/>"
         "</LOCALNAMESPACEPATH></NAMESPACEPATH><CLASSNAME NAME=\"CIM_Foo\"/></CLASSPATH></VALUE.REFERENCE>"},
        {CIMValue(Array<Uint16>{1, 2}), "<VALUE.ARRAY><VALUE>1</VALUE><VALUE>2</VALUE></VALUE.ARRAY>"},
        {CIMValue(Array<Boolean>{true, false}), "<VALUE.ARRAY><VALUE>TRUE</VALUE><VALUE>FALSE</VALUE></VALUE.ARRAY>"},
        {CIMValue(Array<String>()), "<VALUE.ARRAY></VALUE.ARRAY>"},
        {CIMValue(Array<String>{String("x&y"), String("")}), "<VALUE.ARRAY><VALUE>x&amp;y</VALUE><VALUE></VALUE></VALUE.ARRAY>"},
        {CIMValue(refs),
         "<VALUE.REFARRAY><VALUE.REFERENCE><LOCALINSTANCEPATH><LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/><NAMESPACE "
         "NAME=\"lsi\"/></LOCALNAMESPACEPATH><INSTANCENAME CLASSNAME=\"LSI_Vol\"><KEYBINDING NAME=\"ID\"><KEYVALUE "
         "VALUETYPE=\"numeric\">7</KEYVALUE></KEYBINDING></INSTANCENAME></LOCALINSTANCEPATH></VALUE.REFERENCE>"
         "<VALUE.REFERENCE><CLASSNAME NAME=\"CIM_Foo\"/></VALUE.REFERENCE></VALUE.REFARRAY>"},
        {CIMValue(CIMTYPE_UINT32, false), ""},
        {CIMValue(CIMTYPE_STRING, true), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(written([&](CimXmlWriter& w) { w.writeValue(c.value); }), c.xml);
        // A VALUE element does not carry its type: <VALUE>255</VALUE> could be a number or a
        // string. The reader is therefore told the type and whether an array is expected. For a
        // null there is no element to parse, so it gets an empty node and must answer with a null
        // of the requested type.
        CIMValue back = c.xml.empty() ? readValue(pugi::xml_node(), c.value.getType(), c.value.isArray())
                                       : withElement(c.xml, [&](pugi::xml_node n) {
                                             return readValue(n, c.value.getType(), c.value.isArray());
                                         });
        EXPECT_EQ(back, c.value) << back.toString() << " vs " << c.value.toString();
        // Type, array flag and null flag are checked separately as well, so that a failure shows
        // which of them was lost on the way.
        EXPECT_EQ(back.getType(), c.value.getType());
        EXPECT_EQ(back.isArray(), c.value.isArray());
        EXPECT_EQ(back.isNull(), c.value.isNull());
    }
}

// Server texts the reader must accept, and the typed value each gives.
TEST(CimXmlReader, LenientButTypedScalars) {
    // Shared by the accepted and the refused texts. The refused ones leave expected empty, since
    // no value comes back to compare.
    struct Case {
        const char* text;
        CIMType type;
        std::string expected;  // toString of the value
    };
    // readScalar gets text that is already unescaped, hence the raw & and < here. White space at
    // the edges is dropped, for strings too, while a newline inside a string stays. Numbers may
    // carry a plus sign or be hexadecimal, so 0x1F gives 31, and booleans are read in any of the
    // letter cases listed. Blanks that were written as references survive in the round trip above;
    // the plain blanks in these texts do not.
    const Case cases[] = {
        {" 42\n", CIMTYPE_UINT32, "42"},  {"+5", CIMTYPE_SINT8, "5"},     {"0x1F", CIMTYPE_UINT8, "31"},
        {"-0", CIMTYPE_SINT64, "0"},      {"true", CIMTYPE_BOOLEAN, "TRUE"}, {" False ", CIMTYPE_BOOLEAN, "FALSE"},
        {"1.5E2", CIMTYPE_REAL64, "1.5000000000000000e+02"},             {"x", CIMTYPE_CHAR16, "x"},
        {" keep ", CIMTYPE_STRING, "keep"},       {"  a & b <c>\nline2 \r\n", CIMTYPE_STRING, "a & b <c>\nline2"},
    };
    for (const Case& c : cases) {
        CIMValue v = readScalar(c.text, c.type);
        EXPECT_EQ(v.getType(), c.type) << c.text;
        EXPECT_EQ(v.toString(), c.expected) << c.text;
    }
    // Several rows lie just outside a range: 256 for uint8, 128 for sint8, -1 for an unsigned
    // type, and 18446744073709551616, which is 2^64, for uint64. Such values are refused, not
    // wrapped or clamped. Likewise 1e999 is too large for a double, 0x has no digits, an empty
    // text is no number, and 1 does not count as a boolean.
    const Case bad[] = {
        {"abc", CIMTYPE_UINT32, ""},    {"256", CIMTYPE_UINT8, ""},      {"-1", CIMTYPE_UINT32, ""},
        {"1.5", CIMTYPE_SINT32, ""},    {"", CIMTYPE_UINT16, ""},        {"128", CIMTYPE_SINT8, ""},
        {"18446744073709551616", CIMTYPE_UINT64, ""},                    {"TRUEX", CIMTYPE_BOOLEAN, ""},
        {"1", CIMTYPE_BOOLEAN, ""},     {"2024", CIMTYPE_DATETIME, ""},  {"xy", CIMTYPE_CHAR16, ""},
        {"1e999", CIMTYPE_REAL64, ""},  {"0x", CIMTYPE_UINT32, ""},
    };
    for (const Case& c : bad)
        EXPECT_NE(xmlError([&] { readScalar(c.text, c.type); }).find("Invalid"), std::string::npos) << c.text;
}

// Reads one named instance that mixes the forms a server may send, then checks each property by
// name. After that the instance is written and read a second time, so the defaults chosen on the
// first reading must also have a written form that brings them back.
TEST(CimXmlReader, InstancesWithNullsArraysReferencesAndKeysWithoutValueType) {
    // White space between elements and the QUALIFIER elements, on the instance and on a property,
    // must be skipped without being taken for properties or values. Blocks has its qualifier ahead
    // of its VALUE, so the reader cannot simply take the first child as the value.
    const std::string text =
        "<VALUE.NAMEDINSTANCE><INSTANCENAME CLASSNAME=\"LSI_Vol\">"
        "<KEYBINDING NAME=\"Name\"><KEYVALUE>v 1</KEYVALUE></KEYBINDING>"  // no VALUETYPE: a string key
        "<KEYBINDING NAME=\"Num\"><KEYVALUE VALUETYPE=\"numeric\">0x0A</KEYVALUE></KEYBINDING>"
        "</INSTANCENAME>\n"
        "<INSTANCE CLASSNAME=\"LSI_Vol\"><QUALIFIER NAME=\"Key\" TYPE=\"boolean\"><VALUE>TRUE</VALUE></QUALIFIER>\n"
        "  <PROPERTY NAME=\"Name\" TYPE=\"string\" CLASSORIGIN=\"CIM_X\" PROPAGATED=\"true\"><VALUE>v 1</VALUE></PROPERTY>\n"
        "  <PROPERTY NAME=\"Caption\" TYPE=\"string\"/>\n"
        "  <PROPERTY NAME=\"Blocks\" TYPE=\"uint64\"><QUALIFIER NAME=\"Units\" TYPE=\"string\"><VALUE>b</VALUE></QUALIFIER>"
        "<VALUE>1099511627776</VALUE></PROPERTY>\n"
        "  <PROPERTY.ARRAY NAME=\"Ops\" TYPE=\"uint16\"><VALUE.ARRAY><VALUE>2</VALUE><VALUE>3</VALUE></VALUE.ARRAY></PROPERTY.ARRAY>\n"
        "  <PROPERTY.ARRAY NAME=\"Empty\" TYPE=\"string\"/>\n"
        "  <PROPERTY.REFERENCE NAME=\"Pool\" REFERENCECLASS=\"CIM_Pool\"><VALUE.REFERENCE><INSTANCENAME CLASSNAME=\"CIM_Pool\">"
        "<KEYBINDING NAME=\"ID\"><KEYVALUE VALUETYPE=\"string\">p</KEYVALUE></KEYBINDING></INSTANCENAME></VALUE.REFERENCE>"
        "</PROPERTY.REFERENCE>\n"
        "  <PROPERTY.REFERENCE NAME=\"None\"/>\n"
        "  <PROPERTY NAME=\"Emb\" TYPE=\"string\" EmbeddedObject=\"instance\"><VALUE>&lt;INSTANCE CLASSNAME=\"X\"/&gt;</VALUE></PROPERTY>\n"
        "</INSTANCE></VALUE.NAMEDINSTANCE>";
    CIMInstance inst = withElement(text, [](pugi::xml_node n) { return readNamedInstance(n); });
    // The numeric key keeps the text it arrived with: 0x0A is printed as 0x0A and not as 10.
    EXPECT_EQ(inst.getPath().toString(), "LSI_Vol.Name=\"v 1\",Num=0x0A");
    EXPECT_EQ(inst.getPath().getKeyBindings()[0].getType(), CIMKeyBinding::STRING);
    // Eight counts the three kinds of property elements together, including those without a value;
    // a null property is kept and not dropped. It is an ASSERT because the lookups below need the
    // properties to be there.
    ASSERT_EQ(inst.getPropertyCount(), 8u);
    // Looks a property up by name and returns it. It does not check that the name was found, so
    // use it only for properties that are in the text above.
    auto prop = [&](const char* n) { return inst.getProperty(inst.findProperty(CIMName(n))); };
    EXPECT_EQ(prop("Name").getClassOrigin(), CIMName("CIM_X"));
    EXPECT_TRUE(prop("Name").getPropagated());
    EXPECT_TRUE(prop("Caption").getValue().isNull());
    EXPECT_EQ(prop("Caption").getType(), CIMTYPE_STRING);
    // 1099511627776 is 2^40, which would be lost if the value went through 32 bits.
    EXPECT_EQ(prop("Blocks").getValue(), CIMValue(Uint64(1099511627776ull)));
    EXPECT_EQ(prop("Ops").getValue(), CIMValue(Array<Uint16>{2, 3}));
    // A PROPERTY.ARRAY without a VALUE.ARRAY is a null array, not an empty one. The array flag
    // comes from the element name and so survives the missing value.
    EXPECT_TRUE(prop("Empty").getValue().isNull());
    EXPECT_TRUE(prop("Empty").isArray());
    EXPECT_EQ(prop("Pool").getValue().toString(), "CIM_Pool.ID=\"p\"");
    EXPECT_EQ(prop("Pool").getReferenceClassName(), CIMName("CIM_Pool"));
    EXPECT_TRUE(prop("None").getValue().isNull());
    // A PROPERTY.REFERENCE has no TYPE attribute, so its element name alone gives the type, even
    // when it holds no value.
    EXPECT_EQ(prop("None").getType(), CIMTYPE_REFERENCE);
    // The EmbeddedObject mark outranks TYPE="string": the text is unescaped, parsed as an INSTANCE
    // and stored as an instance.
    EXPECT_EQ(prop("Emb").getValue().getType(), CIMTYPE_INSTANCE);
    CIMInstance emb;
    prop("Emb").getValue().get(emb);
    EXPECT_EQ(emb.getClassName(), CIMName("X"));

    // The writer's form of an instance reads back identical.
    std::string again = written([&](CimXmlWriter& w) { w.writeNamedInstance(inst); });
    CIMInstance back = withElement(again, [](pugi::xml_node n) { return readNamedInstance(n); });
    EXPECT_TRUE(back.identical(inst)) << again;
}

// Covers how a parameter or return value gets its type: from PARAMTYPE where it is present, from
// the child element where that is a reference, and otherwise as string.
TEST(CimXmlReader, ParamValuesAndReturnValues) {
    struct Case {
        std::string xml;
        CIMValue value;
        // Whether the reader could tell the type. It is true with a PARAMTYPE or with a reference
        // child, and false where string was only assumed.
        bool typed;
    };
    // The key has no VALUETYPE and so reads as a string, which is why the expected path is J.I="1"
    // with quotes and not J.I=1.
    const std::string ref = "<VALUE.REFERENCE><INSTANCENAME CLASSNAME=\"J\"><KEYBINDING NAME=\"I\"><KEYVALUE>1</KEYVALUE>"
                            "</KEYBINDING></INSTANCENAME></VALUE.REFERENCE>";
    // Missing content and empty content differ: a PARAMVALUE without a child is null, while one
    // with an empty VALUE.ARRAY is an array of no elements. The child also decides scalar or
    // array, because PARAMTYPE names only the element type.
    const Case cases[] = {
        {"<PARAMVALUE NAME=\"P\" PARAMTYPE=\"uint16\"><VALUE>7</VALUE></PARAMVALUE>", CIMValue(Uint16(7)), true},
        {"<PARAMVALUE NAME=\"P\" PARAMTYPE=\"uint16\"/>", CIMValue(CIMTYPE_UINT16, false), true},
        {"<PARAMVALUE NAME=\"P\" PARAMTYPE=\"sint32\"><VALUE.ARRAY></VALUE.ARRAY></PARAMVALUE>", CIMValue(Array<Sint32>()), true},
        {"<PARAMVALUE NAME=\"P\"><VALUE>7</VALUE></PARAMVALUE>", CIMValue(String("7")), false},
        {"<PARAMVALUE NAME=\"P\"><VALUE.ARRAY><VALUE>a</VALUE></VALUE.ARRAY></PARAMVALUE>", CIMValue(Array<String>{String("a")}), false},
        {"<PARAMVALUE NAME=\"P\"/>", CIMValue(CIMTYPE_STRING, false), false},
        {"<PARAMVALUE NAME=\"P\" PARAMTYPE=\"reference\">" + ref + "</PARAMVALUE>", CIMValue(CIMObjectPath("J.I=\"1\"")), true},
        {"<PARAMVALUE NAME=\"P\">" + ref + "</PARAMVALUE>", CIMValue(CIMObjectPath("J.I=\"1\"")), true},
        {"<PARAMVALUE NAME=\"P\" PARAMTYPE=\"reference\"><VALUE.REFARRAY>" + ref + "</VALUE.REFARRAY></PARAMVALUE>",
         CIMValue(Array<CIMObjectPath>(1, CIMObjectPath("J.I=\"1\""))), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        CIMParamValue p = withElement(c.xml, [](pugi::xml_node n) { return readParamValue(n); });
        EXPECT_EQ(p.getParameterName(), "P");
        EXPECT_EQ(p.getValue(), c.value);
        EXPECT_EQ(p.getValue().isNull(), c.value.isNull());
        EXPECT_EQ(p.isTyped(), c.typed);
    }
    // Return values follow the same typing rules but carry no name. Without PARAMTYPE the 0 comes
    // back as the string "0", so a caller that wants a number has to convert it.
    auto ret = [](const std::string& x) { return withElement(x, [](pugi::xml_node n) { return readReturnValue(n); }); };
    EXPECT_EQ(ret("<RETURNVALUE PARAMTYPE=\"uint32\"><VALUE>0</VALUE></RETURNVALUE>"), CIMValue(Uint32(0)));
    EXPECT_EQ(ret("<RETURNVALUE PARAMTYPE=\"sint64\"><VALUE>-3</VALUE></RETURNVALUE>").getType(), CIMTYPE_SINT64);
    EXPECT_EQ(ret("<RETURNVALUE><VALUE>0</VALUE></RETURNVALUE>"), CIMValue(String("0")));
    EXPECT_TRUE(ret("<RETURNVALUE PARAMTYPE=\"uint32\"/>").isNull());
    EXPECT_EQ(ret("<RETURNVALUE>" + ref + "</RETURNVALUE>").getType(), CIMTYPE_REFERENCE);
}

// Checks what openResponse demands before it hands out the response element: the envelope, the
// message ID, the protocol version, and a response of the right kind for the right method. An
// ERROR inside the response is raised as a CIMException.
TEST(CimXmlReader, ResponseEnvelopeChecks) {
    // Returns the element's name as a string, copied while doc still exists; the node itself could
    // not leave the lambda. The expected message ID is fixed at 77, so the documents below use
    // that ID except where a mismatch is wanted.
    auto open = [](const std::string& text, const char* method = "GetInstance", bool intrinsic = true) {
        CimXmlDocument doc;
        doc.parse(text.data(), text.size());
        return std::string(openResponse(doc, "77", method, intrinsic).name());
    };
    EXPECT_EQ(open(responseDoc("77", "1.0", "<IMETHODRESPONSE NAME=\"GetInstance\"/>")), "IMETHODRESPONSE");
    // A minor version may have more than one digit, so 1.12 passes. Method names are compared
    // without regard to case: getstate answers GetState.
    EXPECT_EQ(open(responseDoc("77", "1.12", "<METHODRESPONSE NAME=\"getstate\"/>"), "GetState", false), "METHODRESPONSE");

    struct Bad {
        std::string doc;
        std::string message;  // start of the message
        bool xmlError;        // CIMClientXmlException, else CIMClientResponseException
    };
    // An ID or version that does not fit gives a response exception, since the XML itself is
    // sound. A missing or wrong element or attribute gives an XML exception. The version "1." is
    // refused because at least one digit must follow the dot, and an IMETHODRESPONSE for a
    // different method counts as a wrong element.
    const Bad bad[] = {
        {responseDoc("78", "1.0", "<IMETHODRESPONSE NAME=\"GetInstance\"/>"),
         "Mismatched response message ID:  Got \"78\", expected \"77\".", false},
        {responseDoc("77", "2.0", "<IMETHODRESPONSE NAME=\"GetInstance\"/>"),
         "Received unsupported protocol version \"2.0\", expected \"1.[0-9]+\"", false},
        {responseDoc("77", "1.", "<IMETHODRESPONSE NAME=\"GetInstance\"/>"), "Received unsupported protocol version", false},
        {responseDoc("77", "1.0", "<METHODRESPONSE NAME=\"GetInstance\"/>"), "Expected IMETHODRESPONSE", true},
        {responseDoc("77", "1.0", "<IMETHODRESPONSE NAME=\"EnumerateInstances\"/>"), "IMETHODRESPONSE for", true},
        {"<CIM><MESSAGE ID=\"77\" PROTOCOLVERSION=\"1.0\"><MULTIRSP/></MESSAGE></CIM>", "Expected SIMPLERSP", true},
        {"<CIM/>", "Expected MESSAGE element in CIM", true},
        {"<NOTCIM/>", "Expected CIM element", true},
        {"<CIM><MESSAGE PROTOCOLVERSION=\"1.0\"/></CIM>", "Missing ID attribute", true},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.doc);
        try {
            open(b.doc);
            ADD_FAILURE() << "no exception";
        } catch (const CIMClientXmlException& e) {
            EXPECT_TRUE(b.xmlError);
            // Only the start of the message is compared, so a table entry may stop before details
            // that follow. A message shorter than the entry still fails.
            EXPECT_EQ(e.getMessage().str().substr(0, b.message.size()), b.message);
        } catch (const CIMClientResponseException& e) {
            EXPECT_FALSE(b.xmlError);
            EXPECT_EQ(e.getMessage().str().substr(0, b.message.size()), b.message);
        }
    }
    // ERROR: the code, and the description verbatim; a code beyond the known range stays an error.
    std::string err = CimXmlWriter::errorResponse("77", "GetInstance", true, 5, "no class \"X\" <here>");
    try {
        open(err);
        ADD_FAILURE() << "no exception";
    } catch (const CIMException& e) {
        EXPECT_EQ(e.getCode(), CIM_ERR_INVALID_CLASS);
        EXPECT_EQ(e.getMessage(), "no class \"X\" <here>");
    }
    // Codes of the known range (0..28) are kept; any other is CIM_ERR_FAILED.
    const struct {
        Uint32 sent;
        CIMStatusCode got;
    } codes[] = {{0, CIM_ERR_SUCCESS},
                 {17, CIM_ERR_METHOD_NOT_FOUND},
                 {28, CIM_ERR_SERVER_IS_SHUTTING_DOWN},
                 {29, CIM_ERR_FAILED},
                 {31, CIM_ERR_FAILED},
                 {4096, CIM_ERR_FAILED}};
    for (const auto& c : codes) {
        try {
            // Uses the extrinsic form, so ERROR is also exercised inside a METHODRESPONSE; the
            // case above used the intrinsic one.
            open(CimXmlWriter::errorResponse("77", "M", false, c.sent, ""), "M", false);
            ADD_FAILURE() << "no exception for " << c.sent;
        } catch (const CIMException& e) {
            EXPECT_EQ(e.getCode(), c.got) << c.sent;
        }
    }
}

// Broken and hostile documents end in CIMClientXmlException, never a crash.
TEST(CimXmlReader, MalformedAndHostileInput) {
    const std::string deep65 = std::string(65 * 3, ' ');
    // Builds 65 properly closed levels, one more than the limit of 64.
    std::string nest;
    for (int i = 0; i < 65; ++i) nest += "<a>";
    for (int i = 0; i < 65; ++i) nest += "</a>";
    // Cuts off the outermost pair: 3 characters of <a> at the front and 4 of </a> at the end, 7 in
    // all. That leaves 448 of the 455 characters, exactly 64 levels, the deepest nesting still
    // accepted.
    std::string ok64 = nest.substr(3, nest.size() - 7);
    // 300000 opening tags with no closing ones. Code that recursed once per level could run out of
    // stack here, so the depth has to be limited before any such walk.
    std::string huge(300000 * 3, ' ');
    for (std::size_t i = 0; i < 300000; ++i) huge.replace(i * 3, 3, "<a>");
    const std::string inputs[] = {
        "", "<", "<CIM", "<CIM><MESSAGE ID=\"1\"", "<CIM></MESSAGE></CIM>", "\x00\x01\x02", "<CIM>&undefined;</CIM>",
        "<CIM a=\"1\" a=\"2\"/>", nest, huge,
    };
    for (const std::string& in : inputs) {
        // parse() and parseRequest() run together, because a text may get through the parser and
        // be refused only when it is read as a request. The check asks for an XML exception from
        // either step.
        std::string msg = xmlError([&] {
            CimXmlDocument doc;
            doc.parse(in.data(), in.size());
            parseRequest(doc);
        });
        EXPECT_NE(msg, "no exception");
        EXPECT_EQ(msg.find("other exception"), std::string::npos) << msg;
    }
    EXPECT_NE(xmlError([&] { checkXmlDepth(nest.data(), nest.size()); }).find("nested deeper than 64"), std::string::npos);
    EXPECT_EQ(xmlError([&] { checkXmlDepth(ok64.data(), ok64.size()); }), "no exception");
    // Markup-like text inside comments, CDATA, attribute values and processing instructions is not nesting.
    std::string hidden = "<?x <a><a>?><!-- " + nest + " --><r v=\"" + std::string(100, '<') + "a>\"><![CDATA[" + nest + "]]><e/></r>";
    EXPECT_EQ(xmlError([&] { checkXmlDepth(hidden.data(), hidden.size()); }), "no exception");

    // Structurally wrong elements.
    const std::string wrong[] = {
        "<INSTANCENAME/>",
        "<INSTANCENAME CLASSNAME=\"1bad\"/>",
        "<INSTANCENAME CLASSNAME=\"A\"><KEYBINDING NAME=\"K\"/></INSTANCENAME>",
        "<INSTANCENAME CLASSNAME=\"A\"><KEYBINDING NAME=\"K\"><KEYVALUE VALUETYPE=\"date\">1</KEYVALUE></KEYBINDING></INSTANCENAME>",
        "<INSTANCENAME CLASSNAME=\"A\"><VALUE>1</VALUE></INSTANCENAME>",
        "<INSTANCEPATH><INSTANCENAME CLASSNAME=\"A\"/></INSTANCEPATH>",
        "<INSTANCEPATH><NAMESPACEPATH><HOST>bad host</HOST><LOCALNAMESPACEPATH><NAMESPACE NAME=\"r\"/></LOCALNAMESPACEPATH>"
        "</NAMESPACEPATH><INSTANCENAME CLASSNAME=\"A\"><KEYBINDING NAME=\"K\"><KEYVALUE>1</KEYVALUE></KEYBINDING>"
        "</INSTANCENAME></INSTANCEPATH>",
        "<LOCALINSTANCEPATH><LOCALNAMESPACEPATH/><INSTANCENAME CLASSNAME=\"A\"/></LOCALINSTANCEPATH>",
    };
    for (const std::string& w : wrong) {
        std::string msg = xmlError([&] { withElement(w, [](pugi::xml_node n) { return readAnyPath(n); }); });
        EXPECT_NE(msg, "no exception") << w;
        EXPECT_EQ(msg.find("other exception"), std::string::npos) << msg;
    }
    // The element name, the TYPE and the child must agree. Refused are an unknown type, 300 in a
    // uint8, an array under PROPERTY, a scalar under PROPERTY.ARRAY, a plain VALUE under
    // PROPERTY.REFERENCE, a missing NAME, a child element within a VALUE, and an element that is
    // no property at all.
    const std::string wrongProps[] = {
        "<PROPERTY NAME=\"P\" TYPE=\"uint99\"><VALUE>1</VALUE></PROPERTY>",
        "<PROPERTY NAME=\"P\" TYPE=\"uint8\"><VALUE>300</VALUE></PROPERTY>",
        "<PROPERTY NAME=\"P\" TYPE=\"uint8\"><VALUE.ARRAY/></PROPERTY>",
        "<PROPERTY.ARRAY NAME=\"P\" TYPE=\"uint8\"><VALUE>1</VALUE></PROPERTY.ARRAY>",
        "<PROPERTY.REFERENCE NAME=\"P\"><VALUE>1</VALUE></PROPERTY.REFERENCE>",
        "<PROPERTY TYPE=\"string\"/>",
        "<PROPERTY NAME=\"P\" TYPE=\"string\"><VALUE>a<b/></VALUE></PROPERTY>",
        "<METHOD NAME=\"P\"/>",
    };
    for (const std::string& w : wrongProps) {
        std::string msg = xmlError([&] { withElement(w, [](pugi::xml_node n) { return readProperty(n); }); });
        EXPECT_NE(msg, "no exception") << w;
        EXPECT_EQ(msg.find("other exception"), std::string::npos) << msg;
    }
}

// What the simulator decodes: requests as the client writes them.
TEST(CimXmlRequest, IntrinsicAndExtrinsicRequestsDecode) {
    // The writer appends to doc as each call is made, so the calls must follow the nesting of the
    // document: message, method call, parameters, and then the matching ends in reverse order.
    std::string doc;
    CimXmlWriter w(doc);
    Array<CIMName> props;
    props.append(CIMName("A"));
    CIMInstance mod(CIMName("CIM_Foo"));
    mod.addProperty(CIMProperty(CIMName("K"), CIMValue(String("k"))));
    mod.setPath(CIMObjectPath("CIM_Foo.K=\"k\""));
    w.beginMessage("42");
    w.beginIMethodCall("ModifyInstance", CIMNamespaceName("root/cimv2"));
    w.beginIParamValue("ModifiedInstance");
    w.writeNamedInstance(mod);
    w.endIParamValue();
    w.writeIParamBoolean("IncludeQualifiers", false);
    w.writeIParamPropertyList("PropertyList", CIMPropertyList(props));
    // An empty list must arrive as an empty list. It is not the same as a parameter that was not
    // sent, which reads as null; the checks on Other and Absent below keep the two apart.
    w.writeIParamPropertyList("Other", CIMPropertyList(Array<CIMName>()));
    w.writeIParamClassName("ClassName", CIMName("CIM_Foo"));
    w.beginIParamValue("InstanceName");
    w.writeInstanceName(mod.getPath());
    w.endIParamValue();
    // A parameter with nothing between begin and end is still sent and still counted, and is read
    // with the kind Null.
    w.beginIParamValue("Empty");
    w.endIParamValue();
    w.endIMethodCall();
    w.endMessage();

    CimXmlDocument d;
    // parseInPlace takes the string itself and may change it. doc is declared before d, so it
    // outlives it, and it is not read again after this line.
    d.parseInPlace(doc);
    CimRequest r = parseRequest(d);
    EXPECT_EQ(r.messageId, "42");
    EXPECT_EQ(r.protocolVersion, "1.0");
    EXPECT_TRUE(r.intrinsic);
    EXPECT_EQ(r.methodName, "ModifyInstance");
    EXPECT_EQ(r.nameSpace, CIMNamespaceName("root/cimv2"));
    // All seven parameters written above are kept, the one without a value included.
    ASSERT_EQ(r.iparams.size(), 7u);
    // Parameter names are looked up without regard to case.
    EXPECT_EQ(r.findIParam("modifiedinstance")->kind, IParamValue::NamedInstance);
    EXPECT_TRUE(r.findIParam("ModifiedInstance")->instance.identical(mod));
    // The second argument is the default for a parameter that was not sent. IncludeQualifiers was
    // sent as false, so the default of true must not win; LocalOnly was not sent, so its default
    // is returned.
    EXPECT_FALSE(r.booleanIParam("IncludeQualifiers", true));
    EXPECT_TRUE(r.booleanIParam("LocalOnly", true));
    EXPECT_EQ(r.propertyListIParam("PropertyList").size(), 1u);
    EXPECT_FALSE(r.propertyListIParam("Other").isNull());
    EXPECT_EQ(r.propertyListIParam("Other").size(), 0u);
    EXPECT_TRUE(r.propertyListIParam("Absent").isNull());
    EXPECT_EQ(r.findIParam("ClassName")->kind, IParamValue::ClassName);
    EXPECT_EQ(r.findIParam("ClassName")->path.getClassName(), CIMName("CIM_Foo"));
    EXPECT_EQ(r.findIParam("InstanceName")->kind, IParamValue::InstanceName);
    EXPECT_EQ(r.findIParam("InstanceName")->path, mod.getPath());
    EXPECT_EQ(r.findIParam("Empty")->kind, IParamValue::Null);
    // Asking for a boolean from a parameter that holds a class name is an error and does not fall
    // back to the default.
    EXPECT_NE(xmlError([&] { r.booleanIParam("ClassName", false); }), "no exception");

    // Extrinsic on a class and on an instance: typed nulls and empty arrays stay apart.
    for (bool onClass : {true, false}) {
        std::string m;
        CimXmlWriter mw(m);
        mw.beginMessage("43");
        // The class path brings a host and a namespace of its own, and neither may reach the wire.
        // The namespace given to beginMethodCall is used instead, so the target reads back as
        // interop:CIM_Svc with no host.
        CIMObjectPath target(onClass ? "//ignored/other:CIM_Svc" : "CIM_Svc.Name=\"s\"");
        mw.beginMethodCall(CIMName("DoIt"), CIMNamespaceName("interop"), target);
        mw.writeParamValue(CIMParamValue("Null", CIMValue(CIMTYPE_UINT16, false)));
        mw.writeParamValue(CIMParamValue("EmptyArr", CIMValue(Array<Uint16>())));
        mw.writeParamValue(CIMParamValue("Ref", CIMValue(CIMObjectPath("A.K=1"))));
        // The false marks the parameter as untyped, and the reader must report it as untyped in
        // turn, although the value is a string either way.
        mw.writeParamValue(CIMParamValue("Plain", CIMValue(String("x")), false));
        mw.endMethodCall();
        mw.endMessage();
        CimXmlDocument md;
        md.parse(m.data(), m.size());
        CimRequest e = parseRequest(md);
        EXPECT_FALSE(e.intrinsic);
        EXPECT_EQ(e.methodName, "DoIt");
        EXPECT_EQ(e.targetIsClass, onClass);
        EXPECT_EQ(e.nameSpace, CIMNamespaceName("interop"));
        EXPECT_EQ(e.target.toString(), onClass ? "interop:CIM_Svc" : "interop:CIM_Svc.Name=\"s\"");
        ASSERT_EQ(e.params.size(), 4u);
        // Parameters keep the order in which they were written, so they are checked by index: the
        // null has its type but no value, and the empty array is not null and has size 0.
        EXPECT_TRUE(e.params[0].getValue().isNull());
        EXPECT_EQ(e.params[0].getValue().getType(), CIMTYPE_UINT16);
        EXPECT_FALSE(e.params[1].getValue().isNull());
        EXPECT_TRUE(e.params[1].getValue().isArray());
        EXPECT_EQ(e.params[1].getValue().getArraySize(), 0u);
        EXPECT_EQ(e.params[2].getValue().toString(), "A.K=1");
        EXPECT_FALSE(e.params[3].isTyped());
    }

    // Not a request.
    const std::string notRequests[] = {
        "<CIM><MESSAGE ID=\"1\" PROTOCOLVERSION=\"1.0\"><SIMPLERSP/></MESSAGE></CIM>",
        "<CIM><MESSAGE ID=\"1\" PROTOCOLVERSION=\"1.0\"><SIMPLEREQ><IMETHODCALL NAME=\"X\"/></SIMPLEREQ></MESSAGE></CIM>",
        "<CIM><MESSAGE ID=\"1\" PROTOCOLVERSION=\"1.0\"><SIMPLEREQ><METHODCALL NAME=\"X\"><LOCALNAMESPACEPATH>"
        "<NAMESPACE NAME=\"r\"/></LOCALNAMESPACEPATH></METHODCALL></SIMPLEREQ></MESSAGE></CIM>",
        "<CIM><MESSAGE ID=\"1\" PROTOCOLVERSION=\"1.0\"><SIMPLEREQ><IMETHODCALL NAME=\"X\"><LOCALNAMESPACEPATH>"
        "<NAMESPACE NAME=\"r\"/></LOCALNAMESPACEPATH><PARAMVALUE NAME=\"p\"/></IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>",
    };
    // The first text is a response, not a request. The second call has no namespace, the third has
    // a namespace path but no class or instance to call the method on, and the fourth puts a
    // PARAMVALUE where an intrinsic call takes IPARAMVALUE.
    for (const std::string& t : notRequests) {
        EXPECT_NE(xmlError([&] {
                      CimXmlDocument x;
                      x.parse(t.data(), t.size());
                      parseRequest(x);
                  }),
                  "no exception")
            << t;
    }
}

// What the simulator reads of a request keeps the white space between pieces of a text, as a response's
// reader does: intrinsic parameters, a named instance's key, value and embedded instance, and a method
// call's target key and parameter.
TEST(CimXmlRequest, TextInPiecesKeepsTheWhiteSpaceBetweenThem) {
    const std::string head = "<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"5\" PROTOCOLVERSION=\"1.0\"><SIMPLEREQ>";
    const std::string tail = "</SIMPLEREQ></MESSAGE></CIM>";
    const std::string ns = "<LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/></LOCALNAMESPACEPATH>";
    auto parsed = [](const std::string& text) {
        CimXmlDocument d;
        d.parse(text.data(), text.size());
        return parseRequest(d);
    };
    // Each form pairs a piece of XML, xml, with the text it must be read as, text. The same xml is
    // placed wherever the request can carry text, so one loop covers all these readers with the
    // same expectation.
    for (const textforms::Form& f : textforms::kBetweenPieces) {
        SCOPED_TRACE(f.xml);
        // The KEYVALUE has no VALUETYPE and is read as a string, so the key can hold any text. The
        // name is used three times: in the named instance, as the InstanceName parameter, and in
        // the target of the method call.
        const std::string name = std::string("<INSTANCENAME CLASSNAME=\"A\"><KEYBINDING NAME=\"K\"><KEYVALUE>") + f.xml +
                                 "</KEYVALUE></KEYBINDING></INSTANCENAME>";
        const CimRequest i = parsed(
            head + "<IMETHODCALL NAME=\"ModifyInstance\">" + ns + "<IPARAMVALUE NAME=\"ModifiedInstance\">"
            "<VALUE.NAMEDINSTANCE>" + name + "<INSTANCE CLASSNAME=\"A\"><PROPERTY NAME=\"S\" TYPE=\"string\"><VALUE>" +
            f.xml + "</VALUE></PROPERTY><PROPERTY NAME=\"E\" TYPE=\"string\" EmbeddedObject=\"instance\"><VALUE>" +
            textforms::embeddedWithValue(f.xml) + "</VALUE></PROPERTY></INSTANCE></VALUE.NAMEDINSTANCE></IPARAMVALUE>"
            "<IPARAMVALUE NAME=\"Text\"><VALUE>" + f.xml + "</VALUE></IPARAMVALUE>"
            "<IPARAMVALUE NAME=\"Texts\"><VALUE.ARRAY><VALUE>" + f.xml + "</VALUE></VALUE.ARRAY></IPARAMVALUE>"
            "<IPARAMVALUE NAME=\"InstanceName\">" + name + "</IPARAMVALUE></IMETHODCALL>" + tail);
        // This reference points into the decoded request i, which lives to the end of the loop
        // body.
        const CIMInstance& mod = i.findIParam("ModifiedInstance")->instance;
        EXPECT_EQ(mod.getPath().getKeyBindings()[0].getValue(), f.text);
        EXPECT_EQ(mod.getProperty(mod.findProperty("S")).getValue(), CIMValue(String(f.text)));
        CIMInstance e;
        // The embedded text has passed through two parsers, the outer document's and then that of
        // the instance within it. White space must survive both to match here.
        mod.getProperty(mod.findProperty("E")).getValue().get(e);
        EXPECT_EQ(e.getProperty(e.findProperty("P")).getValue(), CIMValue(String(f.text)));
        EXPECT_EQ(i.findIParam("Text")->text, f.text);
        ASSERT_EQ(i.findIParam("Texts")->texts.size(), 1u);
        EXPECT_EQ(i.findIParam("Texts")->texts[0], f.text);
        EXPECT_EQ(i.findIParam("InstanceName")->path.getKeyBindings()[0].getValue(), f.text);

        // The extrinsic call reuses the same name inside a LOCALINSTANCEPATH, since the target and
        // the parameters of a METHODCALL sit in other elements than those of an IMETHODCALL.
        const CimRequest m = parsed(head + "<METHODCALL NAME=\"Go\"><LOCALINSTANCEPATH>" + ns + name +
                                    "</LOCALINSTANCEPATH><PARAMVALUE NAME=\"P\" PARAMTYPE=\"string\"><VALUE>" + f.xml +
                                    "</VALUE></PARAMVALUE></METHODCALL>" + tail);
        EXPECT_EQ(m.target.getKeyBindings()[0].getValue(), f.text);
        ASSERT_EQ(m.params.size(), 1u);
        EXPECT_EQ(m.params[0].getValue(), CIMValue(String(f.text)));
    }
}

namespace {

// Decodes everything a response may carry, the way the client does.
void decodeAll(const std::string& text) {
    CimXmlDocument doc;
    doc.parse(text.data(), text.size());
    pugi::xml_node msg = requireChild(doc.cim(), "MESSAGE");
    pugi::xml_node rsp = firstElement(firstElement(msg));
    // Mutated text may have no response element, so rsp is tested before its name is used. The
    // name then picks the method that openResponse is told to expect, which lets one function
    // handle both base documents. Anything that is not an IMETHODRESPONSE is treated as extrinsic,
    // and openResponse then judges it.
    bool intrinsic = rsp && std::string(rsp.name()) == "IMETHODRESPONSE";
    pugi::xml_node r = openResponse(doc, "9", intrinsic ? "EnumerateInstances" : "M", intrinsic);
    // Children with other names are passed over here. For the known ones the result is thrown
    // away, as only the way the decoding ends matters.
    for (pugi::xml_node c = firstElement(r); c; c = nextElement(c)) {
        std::string n = c.name();
        if (n == "RETURNVALUE") readReturnValue(c);
        else if (n == "PARAMVALUE") readParamValue(c);
        else if (n == "IRETURNVALUE")
            for (pugi::xml_node i = firstElement(c); i; i = nextElement(i)) {
                std::string in = i.name();
                if (in == "VALUE.NAMEDINSTANCE") readNamedInstance(i);
                else if (in == "VALUE.OBJECTWITHPATH") readObjectWithPath(i);
                else if (in == "OBJECTPATH") readObjectPath(i);
                else readAnyPath(i);
            }
    }
}

}  // namespace

// Deterministic mutations (truncation, byte changes, deleted and repeated spans) of rich documents:
// decoding either succeeds or throws a library exception, nothing else.
TEST(CimXmlReader, MutatedDocumentsNeverEscapeAsAnythingButLibraryExceptions) {
    // Builds an instance with as many kinds of content as possible: escapes, a number, an array, a
    // date and time, a reference with host and keys, a null array, and a path with a nested
    // reference key. The richer the text, the more reader branches the mutations can reach.
    CIMInstance inst(CIMName("LSI_Vol"));
    inst.addProperty(CIMProperty(CIMName("S"), CIMValue(String("a&b"))));
    inst.addProperty(CIMProperty(CIMName("N"), CIMValue(Uint64(12345))));
    inst.addProperty(CIMProperty(CIMName("A"), CIMValue(Array<Sint16>{-1, 2})));
    inst.addProperty(CIMProperty(CIMName("D"), CIMValue(CIMDateTime("20240102030405.123456+060"))));
    inst.addProperty(CIMProperty(CIMName("R"), CIMValue(CIMObjectPath("//h:1/root/x:B.K=\"v\",L=TRUE"))));
    inst.addProperty(CIMProperty(CIMName("Z"), CIMValue(CIMTYPE_REAL32, true)));
    inst.setPath(CIMObjectPath("LSI_Vol.K=\"x\",Ref=\"B.K=1\""));
    std::string e;
    CimXmlWriter w(e);
    w.beginMessage("9");
    w.beginIMethodResponse("EnumerateInstances");
    w.beginIReturnValue();
    w.writeNamedInstance(inst);
    w.writeNamedInstance(inst);
    w.endIReturnValue();
    w.endIMethodResponse();
    w.endMessage();
    // The second base document covers the extrinsic side: a return value, a single reference, an
    // array of references and a boolean array.
    std::string m;
    CimXmlWriter mw(m);
    mw.beginMessage("9");
    mw.beginMethodResponse("M");
    mw.writeReturnValue(CIMValue(Uint32(4096)));
    mw.writeParamValue(CIMParamValue("Job", CIMValue(CIMObjectPath("//h/root:J.I=\"1\""))));
    mw.writeParamValue(CIMParamValue("L", CIMValue(Array<CIMObjectPath>(2, CIMObjectPath("root:J.I=2")))));
    mw.writeParamValue(CIMParamValue("T", CIMValue(Array<Boolean>{true})));
    mw.endMethodResponse();
    mw.endMessage();
    // The unchanged documents must decode first. If they did not, the mutated ones might all stop
    // at the same early error and the loop below would show nothing.
    ASSERT_NO_THROW(decodeAll(e));
    ASSERT_NO_THROW(decodeAll(m));

    unsigned seed = 12345;
    // A small linear congruential generator with a fixed seed, so a failing text can be produced
    // again. Unsigned arithmetic wraps by definition. The shift drops the low 8 bits, which repeat
    // with short periods in such a generator. n must not be 0; it is either a constant or the size
    // of a fresh copy of a non-empty base document.
    auto rnd = [&](std::size_t n) {
        seed = seed * 1103515245u + 12345u;
        return std::size_t((seed >> 8) % n);
    };
    const char noise[] = "<>/\"'&;=# x09.-\x01\xff";
    int failures = 0;
    for (const std::string& base : {e, m}) {
        // Each base document gets 1500 mutations. i % 4 picks the kind, so each of the four kinds
        // runs 375 times.
        for (int i = 0; i < 1500; ++i) {
            // Starts from the unchanged base on each round, so every text holds just one mutation
            // and damage does not add up.
            std::string t = base;
            switch (i % 4) {
            case 0: t.resize(rnd(t.size())); break;
            // sizeof noise counts the closing NUL of the array; taking 1 off keeps it from being
            // picked.
            case 1: t[rnd(t.size())] = noise[rnd(sizeof noise - 1)]; break;
            // Deletes 1 to 40 bytes. The position is inside the string, and erase stops at the end
            // when fewer bytes are left.
            case 2: t.erase(rnd(t.size()), 1 + rnd(40)); break;
            case 3: {
                std::size_t at = rnd(t.size());
                // Inserts a copy of 1 to 60 bytes from elsewhere in the text. substr returns a new
                // string, so the insertion does not read from the buffer it is changing.
                t.insert(at, t.substr(rnd(t.size()), 1 + rnd(60)));
                break;
            }
            }
            try {
                decodeAll(t);
            } catch (const Exception&) {
            } catch (const std::exception& x) {
                // Every failure is counted, but only the first four are reported with their text,
                // which keeps a broad breakage readable. The check after the loops still fails the
                // test on the full count.
                if (++failures < 5) ADD_FAILURE() << "std::exception " << x.what() << " for:\n" << t;
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

// XML 1.0 forbids raw control characters other than tab, newline and carriage return, and the
// document must be UTF-8: anything else is refused as the XML is refused.
TEST(CimXmlReader, ForbiddenCharactersAndInvalidUtf8AreRefused) {
    // The literals are split before the b because b is a hexadecimal digit: written together,
    // \x01b would be one escape and not the control character followed by a letter.
    const struct {
        const char* what;
        std::string text;
        bool ok;
    } cases[] = {
        {"tab newline return", "a\tb\nc\rd", true},
        {"two, three and four bytes", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"U+0001", "a\x01" "b", false},
        {"U+0008", "a\x08" "b", false},
        {"U+000B", "a\x0b" "b", false},
        {"U+000C", "a\x0c" "b", false},
        {"U+000E", "a\x0e" "b", false},
        {"U+001F", "a\x1f" "b", false},
        {"stray continuation byte", "a\x80" "b", false},
        {"truncated sequence", "a\xc3", false},
        {"truncated three-byte sequence", "a\xe2\x82" "b", false},
        {"overlong slash", "a\xc0\xaf" "b", false},
        {"overlong three bytes", "a\xe0\x80\xaf" "b", false},
        {"surrogate", "a\xed\xa0\x80" "b", false},
        {"beyond U+10FFFF", "a\xf4\x90\x80\x80" "b", false},
        {"invalid lead byte", "a\xff" "b", false},
    };
    // The refused sequences cover the ways UTF-8 can be wrong: bytes missing or out of place,
    // characters encoded longer than needed, surrogates, and values above U+10FFFF. In the
    // truncated case the < of the closing tag stands where the continuation byte should be.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string doc = "<CIM><V>" + c.text + "</V></CIM>";
        // parseInPlace needs a string it can write to, so it gets a copy and doc stays unchanged
        // for the second parse.
        std::string copy = doc;
        const std::string inPlace = xmlError([&] {
            CimXmlDocument d;
            d.parseInPlace(copy);
        });
        const std::string copied = xmlError([&] {
            CimXmlDocument d;
            d.parse(doc.data(), doc.size());
        });
        if (c.ok) {
            EXPECT_EQ(inPlace, "no exception");
            EXPECT_EQ(copied, "no exception");
        } else {
            EXPECT_NE(inPlace, "no exception");
            EXPECT_EQ(inPlace.find("other exception"), std::string::npos) << inPlace;
            // Both ways of parsing must refuse with the same message, so the in-place path cannot
            // drift from the copying one.
            EXPECT_EQ(copied, inPlace);
        }
    }
}

// Instance-valued parameters and properties travel as escaped CIM-XML marked as embedded instances
// and come back as instances (objects when marked "object"), not as strings.
TEST(CimXmlCodec, EmbeddedInstancesTravelMarkedAndDecodeBack) {
    CIMInstance goal(CIMName("CIM_StorageSetting"));
    goal.addProperty(CIMProperty(CIMName("ElementName"), CIMValue(String("g<1>"))));
    goal.addProperty(CIMProperty(CIMName("DataRedundancyGoal"), CIMValue(Uint16(2))));
    // The instance is a document within a document, so its text is escaped twice. The value g<1>
    // is g&lt;1&gt; in the inner XML, and escaping that again for the outer VALUE gives
    // g&amp;lt;1&amp;gt;.
    const std::string inner =
        "&lt;INSTANCE CLASSNAME=&quot;CIM_StorageSetting&quot;&gt;&lt;PROPERTY NAME=&quot;ElementName&quot; "
        "TYPE=&quot;string&quot;&gt;&lt;VALUE&gt;g&amp;lt;1&amp;gt;&lt;/VALUE&gt;&lt;/PROPERTY&gt;&lt;PROPERTY "
        "NAME=&quot;DataRedundancyGoal&quot; TYPE=&quot;uint16&quot;&gt;&lt;VALUE&gt;2&lt;/VALUE&gt;&lt;/PROPERTY&gt;"
        "&lt;/INSTANCE&gt;";

    const std::string param = written([&](CimXmlWriter& w) { w.writeParamValue(CIMParamValue("Goal", CIMValue(goal))); });
    EXPECT_EQ(param, "<PARAMVALUE NAME=\"Goal\" PARAMTYPE=\"string\" EmbeddedObject=\"instance\" EMBEDDEDOBJECT=\"instance\"><VALUE>" + inner +
                         "</VALUE></PARAMVALUE>");
    // An object holding an instance is sent as an instance as well.
    EXPECT_EQ(written([&](CimXmlWriter& w) { w.writeParamValue(CIMParamValue("Goal", CIMValue(CIMObject(goal)))); }), param);

    // PARAMTYPE says string, yet the value comes back as an instance because the mark decides.
    const CIMParamValue back = withElement(param, [](pugi::xml_node n) { return readParamValue(n); });
    EXPECT_EQ(back.getValue().getType(), CIMTYPE_INSTANCE);
    CIMInstance got;
    back.getValue().get(got);
    EXPECT_EQ(got.getClassName().getString(), "CIM_StorageSetting");
    ASSERT_EQ(got.getPropertyCount(), 2u);
    // Both layers of escapes are undone, and the inner property types are restored from the inner
    // TYPE attributes.
    EXPECT_EQ(got.getProperty(0).getValue().toString(), "g<1>");
    EXPECT_EQ(got.getProperty(1).getValue().getType(), CIMTYPE_UINT16);

    // Properties: marked on the wire in both spellings, decoded by either.
    CIMInstance holder(CIMName("CIM_Holder"));
    holder.addProperty(CIMProperty(CIMName("Setting"), CIMValue(goal)));
    // In an array the mark applies to the property as a whole, and each element is decoded to an
    // instance of its own.
    holder.addProperty(CIMProperty(CIMName("Settings"), CIMValue(Array<CIMInstance>({goal, goal}))));
    const std::string h = written([&](CimXmlWriter& w) { w.writeInstance(holder); });
    EXPECT_NE(h.find("<PROPERTY NAME=\"Setting\" TYPE=\"string\" EmbeddedObject=\"instance\" EMBEDDEDOBJECT=\"instance\"><VALUE>" +
                     inner + "</VALUE>"),
              std::string::npos) << h;
    const CIMInstance hb = withElement(h, [](pugi::xml_node n) { return readInstance(n); });
    EXPECT_EQ(hb.getProperty(0).getValue().getType(), CIMTYPE_INSTANCE);
    EXPECT_FALSE(hb.getProperty(0).getValue().isArray());
    EXPECT_EQ(hb.getProperty(1).getValue().getType(), CIMTYPE_INSTANCE);
    EXPECT_EQ(hb.getProperty(1).getValue().getArraySize(), 2u);

    // The writer sends both spellings of the attribute together; the reader has to manage with
    // either one alone. The attribute's value, instance or object, sets the type that comes back.
    const struct {
        const char* attribute;
        CIMType type;
    } marks[] = {{"EmbeddedObject=\"instance\"", CIMTYPE_INSTANCE},
                 {"EMBEDDEDOBJECT=\"instance\"", CIMTYPE_INSTANCE},
                 {"EmbeddedObject=\"object\"", CIMTYPE_OBJECT},
                 {"EMBEDDEDOBJECT=\"object\"", CIMTYPE_OBJECT}};
    for (const auto& m : marks) {
        SCOPED_TRACE(m.attribute);
        // Newlines and blanks around the escaped instance must not disturb its decoding.
        const std::string prop = std::string("<PROPERTY NAME=\"S\" TYPE=\"string\" ") + m.attribute + "><VALUE>\n  " + inner +
                                 "\n</VALUE></PROPERTY>";
        const CIMProperty p = withElement(prop, [](pugi::xml_node n) { return readProperty(n); });
        EXPECT_EQ(p.getValue().getType(), m.type);
        const std::string ret = std::string("<RETURNVALUE PARAMTYPE=\"string\" ") + m.attribute + "><VALUE>" + inner +
                                "</VALUE></RETURNVALUE>";
        EXPECT_EQ(withElement(ret, [](pugi::xml_node n) { return readReturnValue(n); }).getType(), m.type);
    }
    // A null embedded value stays null of its type; text that is no instance is refused.
    const CIMProperty nul = withElement(std::string("<PROPERTY NAME=\"S\" TYPE=\"string\" EmbeddedObject=\"instance\"/>"),
                                        [](pugi::xml_node n) { return readProperty(n); });
    EXPECT_TRUE(nul.getValue().isNull());
    EXPECT_EQ(nul.getValue().getType(), CIMTYPE_INSTANCE);
    // The middle text is well-formed but describes a class, which does not fit the mark
    // "instance". The last one is cut off within its first tag.
    for (const char* bad : {"plain text", "&lt;CLASS NAME=&quot;C&quot;/&gt;", "&lt;INSTANCE"}) {
        const std::string prop =
            std::string("<PROPERTY NAME=\"S\" TYPE=\"string\" EmbeddedObject=\"instance\"><VALUE>") + bad + "</VALUE></PROPERTY>";
        const std::string msg = xmlError([&] { withElement(prop, [](pugi::xml_node n) { return readProperty(n); }); });
        EXPECT_NE(msg, "no exception") << bad;
        EXPECT_EQ(msg.find("other exception"), std::string::npos) << msg;
    }
}

// An object holding a class is never sent as the instance it is not: wherever an embedded value goes
// (a parameter, a property, an array element, inside an embedded instance) the writer refuses it.
TEST(CimXmlCodec, AnObjectHoldingAClassIsRefusedWhereAnInstanceGoes) {
    CIMClass cls(CIMName("CIM_Def"), CIMName("CIM_Base"));
    cls.addProperty(CIMProperty(CIMName("Size"), CIMValue(Uint64(7))));
    cls.addMethod(CIMMethod(CIMName("Go"), CIMTYPE_UINT32));
    const CIMObject held(cls);
    CIMInstance plain(CIMName("CIM_Goal"));
    CIMInstance outer(CIMName("CIM_Holder"));
    outer.addProperty(CIMProperty(CIMName("Def"), CIMValue(held)));
    // One entry for each place an embedded value can be written. In the array the first element is
    // a proper instance, so the check must look at every element and not just the first. In the
    // nested case the outer value is a valid instance, and the class is found only inside it. The
    // lambdas capture the locals above by reference, which is fine while they run within this
    // test.
    const std::vector<std::pair<const char*, std::function<void(CimXmlWriter&)>>> places = {
        {"parameter", [&](CimXmlWriter& w) { w.writeParamValue(CIMParamValue("Goal", CIMValue(held))); }},
        {"array parameter",
         [&](CimXmlWriter& w) { w.writeParamValue(CIMParamValue("Goals", CIMValue(Array<CIMObject>({CIMObject(plain), held})))); }},
        {"property", [&](CimXmlWriter& w) { w.writeInstance(outer); }},
        {"inside an embedded instance",
         [&](CimXmlWriter& w) { w.writeParamValue(CIMParamValue("Goal", CIMValue(outer))); }},
        {"return value", [&](CimXmlWriter& w) { w.writeReturnValue(CIMValue(held)); }},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.first);
        try {
            // written() lets the exception through and drops whatever text had been produced so
            // far.
            written(p.second);
            ADD_FAILURE() << "written";
        } catch (const TypeMismatchException& e) {
            EXPECT_EQ(e.getMessage(), "type mismatch: an object holding the class CIM_Def cannot be written as an "
                                      "embedded instance");
        }
    }
    // An object holding an instance still goes as one.
    EXPECT_NO_THROW(written([&](CimXmlWriter& w) { w.writeParamValue(CIMParamValue("Goal", CIMValue(CIMObject(plain)))); }));

    // Printed, the class is written as what it is, and reads back as that class.
    const String text = CIMValue(held).toString();
    // Printing is allowed where sending is not. rfind with position 0 tests only the start of the
    // text, and the two blanks before SUPERCLASS are part of the printed form.
    EXPECT_EQ(text.str().rfind("<CLASS NAME=\"CIM_Def\"  SUPERCLASS=\"CIM_Base\">\n", 0), 0u) << text;
    std::string escaped;
    // The printed text is escaped once more so that it can stand inside a VALUE, as it would when
    // received from a server. The mark "object" is what allows a CLASS there; under "instance" the
    // same kind of text is refused.
    appendEscapedValue(escaped, text.str());
    const CIMProperty back =
        withElement("<PROPERTY NAME=\"P\" TYPE=\"string\" EmbeddedObject=\"object\"><VALUE>" + escaped + "</VALUE></PROPERTY>",
                    [](pugi::xml_node n) { return readProperty(n); });
    CIMObject o;
    back.getValue().get(o);
    ASSERT_TRUE(o.isClass());
    EXPECT_EQ(o.getClass().getSuperClassName(), CIMName("CIM_Base"));
    ASSERT_EQ(o.getPropertyCount(), 1u);
    EXPECT_EQ(o.getProperty(0).getValue(), CIMValue(Uint64(7)));
    ASSERT_EQ(o.getClass().getMethodCount(), 1u);
    EXPECT_EQ(o.getClass().getMethod(0).getName(), CIMName("Go"));
    // Inside a printed instance, a property holding a class is marked as an object.
    EXPECT_NE(CIMValue(outer).toString().find("EmbeddedObject=\"object\" EMBEDDEDOBJECT=\"object\">\n<VALUE>&lt;CLASS"),
              PEG_NOT_FOUND);
}

// An embedded instance prints with the writer's escapes and marks, one element a line: what it prints
// reads back as the same instance, edge blanks, tabs and nested instances included.
TEST(CimXmlCodec, AnEmbeddedInstancePrintsAsTheWriterWritesIt) {
    // Paths as the reader gives embedded instances: the class name alone.
    CIMInstance inner(CIMName("CIM_Inner"));
    inner.setPath(CIMObjectPath("CIM_Inner"));
    inner.addProperty(CIMProperty(CIMName("Name"), CIMValue(String(" in "))));
    CIMInstance inst(CIMName("CIM_Thing"));
    inst.setPath(CIMObjectPath("CIM_Thing"));
    // The property values put white space where a reader would trim it if it were written raw: at
    // the edges of a string, after a letter as blank and tab, in array elements, and in a
    // reference key.
    inst.addProperty(CIMProperty(CIMName("Name"), CIMValue(String("  a b "))));
    inst.addProperty(CIMProperty(CIMName("Tabbed"), CIMValue(String("a \t"))));
    inst.addProperty(CIMProperty(CIMName("Names"), CIMValue(Array<String>{String(" x"), String("y ")})));
    inst.addProperty(CIMProperty(CIMName("Owner"), CIMValue(CIMObjectPath("root:CIM_Sys.Name=\" s \""))));
    inst.addProperty(CIMProperty(CIMName("Inner"), CIMValue(inner)));
    inst.addProperty(CIMProperty(CIMName("Inners"), CIMValue(Array<CIMInstance>({inner}))));
    const std::string text = CIMValue(inst).toString().str();
    // Only the blanks at the edges become references; the one between a and b stays as it is.
    EXPECT_NE(text.find("<PROPERTY NAME=\"Name\"  TYPE=\"string\">\n<VALUE>&#32;&#32;a b&#32;</VALUE>\n</PROPERTY>\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find("<PROPERTY NAME=\"Inner\"  TYPE=\"string\" EmbeddedObject=\"instance\" EMBEDDEDOBJECT=\"instance\">\n"),
              std::string::npos) << text;
    std::string escaped;
    // The printed text already holds references, and escaping turns &#32; into &amp;#32;. Reading
    // the outer VALUE gives &#32; back, and reading the inner instance then gives the blank.
    // Without this step the outer parser would resolve the references itself and the inner one
    // would trim the blanks.
    appendEscapedValue(escaped, text);
    const CIMProperty back =
        withElement("<PROPERTY NAME=\"P\" TYPE=\"string\" EmbeddedObject=\"instance\"><VALUE>" + escaped + "</VALUE></PROPERTY>",
                    [](pugi::xml_node n) { return readProperty(n); });
    CIMInstance got;
    back.getValue().get(got);
    EXPECT_TRUE(got.identical(inst)) << text;
}

// The path parser and the CIM-XML reader take the same numeric keys: -2^63 is the lowest.
TEST(CimXmlCodec, NumericKeysHaveOneLowerBound) {
    // -0x8000000000000000 is -2^63 in hexadecimal, and the number one below it is refused in both
    // notations. -18446744073709551615 has a magnitude that fits 64 unsigned bits but is still too
    // low, so the sign must count in the range check. Without the sign the same digits are
    // accepted, since positive keys reach 2^64-1.
    const struct {
        const char* text;
        bool taken;
    } keys[] = {{"-9223372036854775808", true}, {"-0x8000000000000000", true}, {"-9223372036854775809", false},
                {"-0x8000000000000001", false}, {"-18446744073709551615", false}, {"18446744073709551615", true}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.text);
        bool parsed = true;
        try {
            // The path is built only to see whether its constructor throws; the object itself is
            // dropped at once.
            CIMObjectPath(String("CIM_Foo.N=") + k.text);
        } catch (const MalformedObjectNameException& e) {
            parsed = false;
            EXPECT_EQ(e.getMessage(), String("malformed object name: CIM_Foo.N=") + k.text +
                                          ", reason:\"invalid key-value pair, invalid negative number value " + k.text + "\"");
        }
        EXPECT_EQ(parsed, k.taken);
        const std::string name = std::string("<INSTANCENAME CLASSNAME=\"CIM_Foo\"><KEYBINDING NAME=\"N\"><KEYVALUE "
                                             "VALUETYPE=\"numeric\">") + k.text + "</KEYVALUE></KEYBINDING></INSTANCENAME>";
        const std::string fault = xmlError([&] { withElement(name, [](pugi::xml_node n) { return readInstanceName(n); }); });
        // The same key goes through the XML reader, which must accept or refuse it just as the
        // path parser did. The two wordings may differ, so only the outcome is compared.
        EXPECT_EQ(fault == "no exception", k.taken) << fault;
    }
}
