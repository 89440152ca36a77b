// The streaming response decoder gives what the tree reader gives (results and failure texts), however
// the bytes are split; a document fault wins over a decoding fault met before it.
#include "cim/CIMClass.h"
#include "cim/xml/CimXmlReader.h"
#include "cim/xml/CimXmlResponse.h"
#include "cim/xml/CimXmlWriter.h"
#include "cim_client/TextPieceForms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace kxcim;
using namespace kxcim::xml;

namespace {

// EnumerateInstances read from a whole parsed document, as the client read it before streaming.
Array<CIMInstance> treeEnumerate(const std::string& doc) {
    // The parser takes a writable buffer while doc is const and is read again by the caller, so it
    // works on a copy. body is declared before d and so outlives it.
    std::string body = doc;
    CimXmlDocument d;
    d.parseInPlace(body);
    // The true asks for an IMETHODRESPONSE; treeMethod passes false for a METHODRESPONSE. ret is
    // the first child element of the response, or an empty node when it has none.
    pugi::xml_node ret = firstElement(openResponse(d, "1001", "EnumerateInstances", true));
    // The test of ret comes first because an empty pugixml node has the name "", which would be
    // refused here. A response with no return value, such as response(""), is valid and gives an
    // empty array.
    if (ret && std::strcmp(ret.name(), "IRETURNVALUE") != 0)
        throwXml(std::string("Unexpected element ") + ret.name() + " in IMETHODRESPONSE");
    Array<CIMInstance> out;
    for (pugi::xml_node c = firstElement(ret); c; c = nextElement(c)) {
        // The check and its wording match Enumerated::item. The fault tests compare the two texts
        // letter by letter, so a change to one has to be made in the other.
        if (std::strcmp(c.name(), "VALUE.NAMEDINSTANCE") != 0)
            throwXml(std::string("Unexpected element ") + c.name() + " in IRETURNVALUE");
        out.append(readNamedInstance(c));
    }
    return out;
}

// Collects what the decoder hands over, one item at a time, in document order. Throwing from item
// is how a decoding fault is raised; the decoder may hold it back until it knows whether the rest
// of the document is sound. So out is a result only once finish has returned.
struct Enumerated : ResponseDecoder::Items {
    Array<CIMInstance> out;
    void item(FragmentNode n) override {
        // Same condition and text as in treeEnumerate, with a fragment node in place of a pugixml
        // node.
        if (std::strcmp(n.name(), "VALUE.NAMEDINSTANCE") != 0)
            throwXml(std::string("Unexpected element ") + n.name() + " in IRETURNVALUE");
        out.append(readNamedInstance(n));
    }
};

// The same call streamed, the body fed in pieces of `piece` bytes (0: whole), in `workspace` if given.
Array<CIMInstance> streamEnumerate(const std::string& doc, std::size_t piece = 0,
                                   ResponseWorkspace* workspace = nullptr) {
    // items is declared before the decoder that reports to it, so it is still alive while the
    // decoder is destroyed, also when feed or finish throws.
    Enumerated items;
    ResponseDecoder d("1001", "EnumerateInstances", true, items, workspace);
    // A step of 0 would keep the loop below from advancing, so 0 becomes the whole length. For an
    // empty document the step is 1, nothing is fed, and finish is left to report the missing
    // document.
    if (piece == 0) piece = doc.size() ? doc.size() : 1;
    // The last piece may be shorter: 10 bytes in pieces of 3 are fed as 3, 3, 3 and 1.
    for (std::size_t at = 0; at < doc.size(); at += piece) d.feed(doc.data() + at, std::min(piece, doc.size() - at));
    // A body that stops too early can be recognised only here, since feed cannot know that no more
    // bytes will come. A fault from feed or from finish leaves this function as an exception, and
    // the items gathered so far are dropped.
    d.finish();
    return items.out;
}

// Turns the outcome of a call into one string, so that two ways of decoding can be compared with a
// plain EXPECT_EQ. Exceptions of other kinds pass through and fail the test that called it.
std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const CIMException& e) {
        // The code is put into the text so that two errors with the same message but different
        // codes compare as different. An ERROR with code 6 and the description "gone & lost" gives
        // "CIMException 6: gone & lost".
        return "CIMException " + std::to_string(int(e.getCode())) + ": " + e.getMessage().str();
    } catch (const Exception& e) {
        return e.getMessage().str();
    }
    // Stands for success. Tests that expect a refusal compare against this exact string, so it
    // must not look like a failure text.
    return "(decoded)";
}

// Wraps the given content in a complete envelope for EnumerateInstances. The id differs from the
// expected "1001" only where a test wants a mismatch. The text ends in "</CIM>" with no line end
// after it, and one test cuts off exactly those 6 characters.
std::string response(const std::string& returned, const std::string& id = "1001") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"" + id +
           "\" PROTOCOLVERSION=\"1.0\"><SIMPLERSP><IMETHODRESPONSE NAME=\"EnumerateInstances\">" + returned +
           "</IMETHODRESPONSE></SIMPLERSP></MESSAGE></CIM>";
}

// Instances with every kind of value the writer produces.
std::string writtenAnswer() {
    // 1 << 40 does not fit in 32 bits, so a reader that narrowed the number on its way through the
    // embedded instance would be noticed.
    CIMInstance embedded(CIMName("CIM_Goal"));
    embedded.addProperty(CIMProperty(CIMName("Size"), CIMValue(Uint64(1) << 40)));
    std::string s;
    // The writer appends to s. The begin calls go from the outside in (message, method response,
    // return value), and the end calls below undo them in reverse.
    CimXmlWriter w(s);
    w.beginMessage("1001");
    w.beginIMethodResponse("EnumerateInstances");
    w.beginIReturnValue();
    // The three instances differ in their keys and in some values, so swapped or repeated items
    // show up: Offset is 0, -7, -14 and Primordial is true, false, true.
    for (int i = 0; i < 3; ++i) {
        CIMInstance v(CIMName("LSI_StorageVolume"));
        // Holds the five characters that XML has predefined entities for: <, &, >, the double
        // quote and the apostrophe.
        v.addProperty(CIMProperty(CIMName("DeviceID"), CIMValue(String("dev " + std::to_string(i) + " <&>\"'"))));
        // Blanks at the edges of a text are the ones a reader trims when they are written raw, so
        // this value and the next depend on how the writer puts them down.
        v.addProperty(CIMProperty(CIMName("ElementName"), CIMValue(String("  spaced  "))));
        v.addProperty(CIMProperty(CIMName("Tabbed"), CIMValue(String("a \t"))));
        v.addProperty(CIMProperty(CIMName("BlockSize"), CIMValue(Uint64(512))));
        v.addProperty(CIMProperty(CIMName("Offset"), CIMValue(Sint32(-7 * i))));
        v.addProperty(CIMProperty(CIMName("Ratio"), CIMValue(Real64(0.25))));
        // U+00E9 lies outside ASCII. Written directly in UTF-8 it takes two bytes, which pieces of
        // one byte would separate.
        v.addProperty(CIMProperty(CIMName("Letter"), CIMValue(Char16(0xE9))));
        v.addProperty(CIMProperty(CIMName("Primordial"), CIMValue(i % 2 == 0)));
        // 32768 is one more than a signed 16-bit number can hold.
        v.addProperty(CIMProperty(CIMName("OperationalStatus"), CIMValue(Array<Uint16>{2, 32768})));
        // The second element is empty but not null, so the array must still come back with two
        // elements.
        v.addProperty(CIMProperty(CIMName("Notes"), CIMValue(Array<String>{String("a"), String("")})));
        v.addProperty(CIMProperty(CIMName("Created"), CIMValue(CIMDateTime("20240102030405.000000+000"))));
        // A value with a type but no content; the false says that it is not an array.
        v.addProperty(CIMProperty(CIMName("Unset"), CIMValue(CIMTYPE_UINT32, false)));
        // A full path: host and port, namespace, class, and a key whose value is quoted.
        v.addProperty(CIMProperty(CIMName("Owner"), CIMValue(CIMObjectPath("//array:5989/root/lsi:LSI_System.Name=\"s1\""))));
        v.addProperty(CIMProperty(CIMName("Goal"), CIMValue(embedded)));
        // The value of Ref is itself an object path with a quoted key. Its inner quotes are
        // therefore escaped once for the path syntax and once more for C++; the string reads
        // Ref="LSI_System.Name=\"s1\"".
        v.setPath(CIMObjectPath("LSI_StorageVolume.DeviceID=\"d" + std::to_string(i) +
                                "\",SystemName=\"s1\",Ref=\"LSI_System.Name=\\\"s1\\\"\""));
        w.writeNamedInstance(v);
    }
    w.endIReturnValue();
    w.endIMethodResponse();
    w.endMessage();
    return s;
}

// Hand-written forms the writer never produces: comments, CDATA, character references, qualifiers,
// white space between and inside elements, prefixed names.
const char* const kHandWritten = R"(<IRETURNVALUE>
  <VALUE.NAMEDINSTANCE>
    <INSTANCENAME CLASSNAME="A_B">
      <KEYBINDING NAME="K"><KEYVALUE VALUETYPE="string">x<!-- c -->y &amp; &#65;</KEYVALUE></KEYBINDING>
      <KEYBINDING NAME="N"><KEYVALUE VALUETYPE="numeric"> 42 </KEYVALUE></KEYBINDING>
    </INSTANCENAME>
    <INSTANCE CLASSNAME="A_B">
      <QUALIFIER NAME="Key" TYPE="boolean"><VALUE>TRUE</VALUE></QUALIFIER>
      <PROPERTY NAME="S" TYPE="string"><VALUE><![CDATA[<raw> & ]]>tail</VALUE></PROPERTY>
      <PROPERTY NAME="W" TYPE="string"><VALUE>   </VALUE></PROPERTY>
      <PROPERTY NAME="U" TYPE="uint8"><QUALIFIER NAME="q" TYPE="string"/><VALUE> 0x1F </VALUE></PROPERTY>
      <PROPERTY.ARRAY NAME="L" TYPE="sint8"><VALUE.ARRAY><VALUE>-1</VALUE><VALUE>+2</VALUE></VALUE.ARRAY></PROPERTY.ARRAY>
      <PROPERTY NAME="E" TYPE="string" xmlns:x="urn:x" x:extra="1"><VALUE>line1&#10;line2</VALUE></PROPERTY>
    </INSTANCE>
  </VALUE.NAMEDINSTANCE>
</IRETURNVALUE>)";

// Valid forms at the edges of the document type: white space written raw, as references or in CDATA at
// the edges of a text, white space between pieces of a text (keys, values and values of an embedded
// instance, TextPieceForms.h), carriage returns in CDATA (a CR LF split between pieces too), an empty
// embedded object, class paths where a reference may name a class, an embedded class, an IPv6 host with
// a zone.
std::string edgeForms() {
    // Shared by the three references below that carry a namespace: Kind, Far and Zone.
    const std::string ns = "<LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/></LOCALNAMESPACEPATH>";
    std::string betweenKeys, betweenValues;
    // Numbers the forms in table order. The edge form test rebuilds the names Between0, Inner0,
    // Between1 and so on from the index in the same table, so both loops must count alike.
    int n = 0;
    for (const textforms::Form& f : textforms::kBetweenPieces) {
        const std::string i = std::to_string(n++);
        // Each form is placed three times: here as a key value, then as a property value, and then
        // as the value inside an embedded instance, because these texts are read at different
        // places.
        betweenKeys += "<KEYBINDING NAME=\"Between" + i + "\"><KEYVALUE VALUETYPE=\"string\">" + f.xml +
                       "</KEYVALUE></KEYBINDING>";
        // embeddedWithValue wraps the form in an instance whose property P holds it; embeddedP
        // reads it back from there.
        betweenValues += "<PROPERTY NAME=\"Between" + i + "\" TYPE=\"string\"><VALUE>" + f.xml + "</VALUE></PROPERTY>"
                         "<PROPERTY NAME=\"Inner" + i + "\" TYPE=\"string\" EmbeddedObject=\"instance\"><VALUE>" +
                         textforms::embeddedWithValue(f.xml) + "</VALUE></PROPERTY>";
    }
    // Four fixed keys come first, a number the edge form test relies on. In Id the raw blank, CR
    // LF and final tab lie outside the two references and are trimmed, while the references give
    // blanks that stay, so the key reads " P2 ". The properties after the generated ones mix raw,
    // referenced and CDATA white space, then come embedded objects and references to classes and
    // instances. The expected reading of each is in EdgeFormsReadAsTheirDocumentTypeSays; change
    // the two together.
    return "<IRETURNVALUE><VALUE.NAMEDINSTANCE><INSTANCENAME CLASSNAME=\"A_B\">"
           "<KEYBINDING NAME=\"Id\"><KEYVALUE VALUETYPE=\"string\"> \r\n&#32;P2&#x20;\t</KEYVALUE></KEYBINDING>"
           "<KEYBINDING NAME=\"Cls\"><VALUE.REFERENCE><CLASSNAME NAME=\"A_Kind\"/></VALUE.REFERENCE></KEYBINDING>"
           "<KEYBINDING NAME=\"N\"><KEYVALUE VALUETYPE=\"numeric\">-9223372036854775808</KEYVALUE></KEYBINDING>"
           "<KEYBINDING NAME=\"Cd\"><KEYVALUE VALUETYPE=\"string\"><![CDATA[ P2 ]]></KEYVALUE></KEYBINDING>" +
           betweenKeys + "</INSTANCENAME><INSTANCE CLASSNAME=\"A_B\">" + betweenValues +
           "<PROPERTY NAME=\"Both\" TYPE=\"string\"><VALUE> &#32;lead and trail&#9; </VALUE></PROPERTY>"
           "<PROPERTY NAME=\"Ref\" TYPE=\"string\"><VALUE>&#32;</VALUE></PROPERTY>"
           "<PROPERTY NAME=\"TabRef\" TYPE=\"string\"><VALUE>a &#9;</VALUE></PROPERTY>"
           "<PROPERTY NAME=\"Cdata\" TYPE=\"string\"><VALUE> \n<![CDATA[ a\tb ]]>\n </VALUE></PROPERTY>"
           "<PROPERTY NAME=\"CdataBlank\" TYPE=\"string\"><VALUE><![CDATA[\t ]]></VALUE></PROPERTY>"
           "<PROPERTY NAME=\"Split\" TYPE=\"string\"><VALUE> <!-- c -->&#10;x<![CDATA[ y ]]>&#32;<!-- d --> </VALUE></PROPERTY>"
           "<PROPERTY NAME=\"Town\" TYPE=\"string\"><VALUE><![CDATA[Fritz \r Town\r\nend\r]]></VALUE></PROPERTY>"
           // The parser hands a long section on 300 bytes at a time: the first piece ends in the CR.
           "<PROPERTY NAME=\"Crlf\" TYPE=\"string\"><VALUE><![CDATA[" + std::string(299, 'c') + "\r\n" +
           std::string(500, 'd') + "\r\r\nz]]></VALUE></PROPERTY>"
           "<PROPERTY NAME=\"Goal\" TYPE=\"string\" EmbeddedObject=\"instance\"><VALUE></VALUE></PROPERTY>"
           // An embedded instance written in two CDATA sections, the blank between them inside its value.
           "<PROPERTY NAME=\"Outer\" TYPE=\"string\" EmbeddedObject=\"instance\"><VALUE><![CDATA[<INSTANCE "
           "CLASSNAME=\"A_In\"><PROPERTY NAME=\"P\" TYPE=\"string\"><VALUE>x]]> <![CDATA[y</VALUE></PROPERTY>"
           "</INSTANCE>]]></VALUE></PROPERTY>"
           "<PROPERTY NAME=\"Def\" TYPE=\"string\" EMBEDDEDOBJECT=\"object\"><VALUE>&lt;CLASS NAME=&quot;A_Def&quot; "
           "SUPERCLASS=&quot;A&quot;&gt;&lt;QUALIFIER NAME=&quot;Q&quot; TYPE=&quot;boolean&quot;/&gt;&lt;PROPERTY "
           "NAME=&quot;Size&quot; TYPE=&quot;uint64&quot;&gt;&lt;VALUE&gt;7&lt;/VALUE&gt;&lt;/PROPERTY&gt;&lt;METHOD "
           "NAME=&quot;Go&quot; TYPE=&quot;uint32&quot;&gt;&lt;PARAMETER NAME=&quot;In&quot; TYPE=&quot;string&quot;/&gt;"
           "&lt;PARAMETER.REFARRAY NAME=&quot;Refs&quot; REFERENCECLASS=&quot;A_B&quot;/&gt;&lt;/METHOD&gt;&lt;/CLASS&gt;"
           "</VALUE></PROPERTY>"
           "<PROPERTY.REFERENCE NAME=\"Kind\"><VALUE.REFERENCE><LOCALCLASSPATH>" + ns +
           "<CLASSNAME NAME=\"A_Kind\"/></LOCALCLASSPATH></VALUE.REFERENCE></PROPERTY.REFERENCE>"
           "<PROPERTY.REFERENCE NAME=\"Far\"><VALUE.REFERENCE><CLASSPATH><NAMESPACEPATH><HOST>[fe80::1%eth0]:5989</HOST>" +
           ns + "</NAMESPACEPATH><CLASSNAME NAME=\"A_Kind\"/></CLASSPATH></VALUE.REFERENCE></PROPERTY.REFERENCE>"
           "<PROPERTY.REFERENCE NAME=\"Zone\"><VALUE.REFERENCE><INSTANCEPATH><NAMESPACEPATH><HOST>[fe80::1%eth0]</HOST>" +
           ns + "</NAMESPACEPATH><INSTANCENAME CLASSNAME=\"A_B\"/></INSTANCEPATH></VALUE.REFERENCE></PROPERTY.REFERENCE>"
           "</INSTANCE></VALUE.NAMEDINSTANCE></IRETURNVALUE>";
}

// Finds the property by name, so the tests do not depend on the order of properties in the
// document. The property has to exist and hold a string.
String stringProperty(const CIMInstance& i, const std::string& name) {
    String s;
    i.getProperty(i.findProperty(CIMName(name.c_str()))).getValue().get(s);
    return s;
}

// Property P of the instance embedded in a value.
String embeddedP(const CIMValue& v) {
    // The value has to hold an instance that has a string property P, which is what
    // textforms::embeddedWithValue builds.
    CIMInstance e;
    v.get(e);
    return stringProperty(e, "P");
}

// The key of that name, as "type:value".
std::string keyOf(const CIMObjectPath& p, const std::string& name) {
    // Searches by name, so the order in which a path keeps its keys does not matter. The type is
    // part of the result because the same characters may stand for a string or a number, and the
    // tests must tell these apart.
    for (const CIMKeyBinding& k : p.getKeyBindings())
        if (k.getName() == CIMName(name.c_str())) return std::to_string(int(k.getType())) + ":" + k.getValue().str();
    // A missing key gives a text and not an exception, so the failed comparison shows which key
    // was not there.
    return "(no key " + name + ")";
}

TEST(ResponseDecoder, GivesWhatTheTreeReaderGivesHoweverTheBytesAreSplit) {
    std::string withDoctype = response(kHandWritten);
    // A document type declaration has to stand between the XML declaration and the root element,
    // which is where the search for "<CIM " points. This one names an external DTD and declares
    // nothing itself, and it is accepted; one that declares an entity is among the refused
    // documents further down.
    withDoctype.insert(withDoctype.find("<CIM "), "<!DOCTYPE CIM SYSTEM \"CIM_DTD_V20.dtd\">\n");
    // The last two documents, an empty return value and no return value, must both decode to an
    // empty array and not to a fault.
    for (const std::string& doc : {writtenAnswer(), response(kHandWritten), withDoctype, response(edgeForms()),
                                   response("<IRETURNVALUE/>"), response("")}) {
        // The tree reader's result is the reference. A document it refused would throw here and
        // fail the test, so this list can hold only documents that decode.
        const Array<CIMInstance> expected = treeEnumerate(doc);
        EXPECT_TRUE(streamEnumerate(doc) == expected) << doc;
        // Pieces of one byte cut inside every tag, reference and line end longer than that; the
        // larger sizes put the cuts at other places and let several tokens arrive together.
        for (std::size_t piece : {1u, 2u, 3u, 7u, 64u, 1000u}) EXPECT_TRUE(streamEnumerate(doc, piece) == expected) << piece;
    }
    // The comparisons above would also pass if both readers were wrong in the same way, so the
    // values of one document are now checked against literals.
    const Array<CIMInstance> hand = streamEnumerate(response(kHandWritten), 5);
    ASSERT_EQ(hand.size(), 1u);
    const CIMInstance& i = hand[0];
    // The comment inside the key drops out and the text on its two sides joins: "x", "y ", the
    // reference for & and character 65, which is A.
    EXPECT_EQ(i.getPath().getKeyBindings()[0].getValue(), "xy & A");
    String s;
    i.getProperty(i.findProperty("S")).getValue().get(s);
    // Markup inside the CDATA section is plain text, and the section joins the raw text after it.
    EXPECT_EQ(s, "<raw> & tail");
    i.getProperty(i.findProperty("W")).getValue().get(s);
    // The value is raw white space and is trimmed to nothing. s still holds the text of the
    // property before, so a get that did not write to it would fail here too.
    EXPECT_EQ(s, "");
    i.getProperty(i.findProperty("E")).getValue().get(s);
    EXPECT_EQ(s, "line1\nline2");
    Uint8 u = 0;
    i.getProperty(i.findProperty("U")).getValue().get(u);
    // The blanks round " 0x1F " are ignored and the number is read as hexadecimal: 1 * 16 + 15 =
    // 31.
    EXPECT_EQ(u, 31);
}

// What the valid edge forms read as (the same on both paths, above).
TEST(ResponseDecoder, EdgeFormsReadAsTheirDocumentTypeSays) {
    // One byte at a time, so each run of white space, reference and CDATA mark reaches the decoder
    // in parts.
    const Array<CIMInstance> got = streamEnumerate(response(edgeForms()), 1);
    ASSERT_EQ(got.size(), 1u);
    const CIMInstance& i = got[0];
    // Raw white space at the edges is trimmed; white space written as a reference or in CDATA is kept.
    const CIMObjectPath& path = i.getPath();
    // Four fixed keys plus one for each form in the table. Further fixed keys in edgeForms change
    // the 4.
    ASSERT_EQ(path.getKeyBindings().size(), 4u + std::size(textforms::kBetweenPieces));
    // The prefix keyOf puts before a string key.
    const std::string string = std::to_string(int(CIMKeyBinding::STRING)) + ":";
    EXPECT_EQ(keyOf(path, "Cd"), string + " P2 ");
    // A key that refers to a class has the type REFERENCE, and its value is the path as text, here
    // just the class name.
    EXPECT_EQ(keyOf(path, "Cls"), std::to_string(int(CIMKeyBinding::REFERENCE)) + ":A_Kind");
    EXPECT_EQ(keyOf(path, "Id"), string + " P2 ");
    // This is -2^63, the lowest signed 64-bit number. One lower is refused in the fault test, so
    // the two cases together fix the limit.
    EXPECT_EQ(keyOf(path, "N"), std::to_string(int(CIMKeyBinding::NUMERIC)) + ":-9223372036854775808");
    // White space between pieces of data is kept, in keys, values and an embedded instance's values.
    for (std::size_t n = 0; n < std::size(textforms::kBetweenPieces); ++n) {
        const textforms::Form& f = textforms::kBetweenPieces[n];
        const std::string k = std::to_string(n);
        EXPECT_EQ(keyOf(path, "Between" + k), string + f.text) << f.xml;
        EXPECT_EQ(stringProperty(i, "Between" + k), f.text) << f.xml;
        // The form has gone through two rounds of parsing here, once as the text of the outer
        // value and once as XML inside it, and must come out the same as the plain property.
        EXPECT_EQ(embeddedP(i.getProperty(i.findProperty(CIMName(("Inner" + k).c_str()))).getValue()), f.text) << f.xml;
    }
    // The two CDATA sections and the raw blank between them are joined before the result is parsed
    // as an instance. The blank then lies inside the inner value, between x and y, and losing it
    // would give "xy".
    EXPECT_EQ(embeddedP(i.getProperty(i.findProperty("Outer")).getValue()), "x y");
    // Of the two blanks in front, the raw one is trimmed and the one written as a reference stays.
    // At the end the referenced tab stays and the raw blank after it goes.
    EXPECT_EQ(stringProperty(i, "Both"), " lead and trail\t");
    EXPECT_EQ(stringProperty(i, "Ref"), " ");
    // A raw blank before a trailing reference is not at the edge.
    EXPECT_EQ(stringProperty(i, "TabRef"), "a \t");
    // The raw blanks next to the two comments are at the edges and go. What stays is the
    // referenced line feed, x, the section " y " and a referenced blank, hence two blanks at the
    // end: one from the section and one from the reference.
    EXPECT_EQ(stringProperty(i, "Split"), "\nx y  ");
    // The raw blanks and line feeds round the section go, and those inside it stay.
    EXPECT_EQ(stringProperty(i, "Cdata"), " a\tb ");
    EXPECT_EQ(stringProperty(i, "CdataBlank"), "\t ");
    // Carriage returns in CDATA become line feeds (data, as the rest of the section).
    EXPECT_EQ(stringProperty(i, "Town"), "Fritz \n Town\nend\n");
    // The CR LF after the 299 c's becomes one line feed although its halves arrive separately;
    // treating them apart would give two. In "\r\r\n" the first CR stands alone and the other
    // belongs to the LF, so two line feeds come out.
    EXPECT_EQ(stringProperty(i, "Crlf"), std::string(299, 'c') + "\n" + std::string(500, 'd') + "\n\nz");
    // An empty embedded object is a null one.
    const CIMValue& goal = i.getProperty(i.findProperty("Goal")).getValue();
    EXPECT_TRUE(goal.isNull());
    // Being null does not lose the type: the attribute still makes the value an instance and not a
    // string.
    EXPECT_EQ(goal.getType(), CIMTYPE_INSTANCE);
    // An embedded class.
    const CIMValue& def = i.getProperty(i.findProperty("Def")).getValue();
    // The attribute says "object", which covers both classes and instances, so the value's type
    // does not tell which one it holds; the checks on cls do. A wrong type ends the test here,
    // before get relies on it.
    ASSERT_EQ(def.getType(), CIMTYPE_OBJECT);
    CIMObject cls;
    def.get(cls);
    EXPECT_TRUE(cls.isClass());
    EXPECT_FALSE(cls.isInstance());
    EXPECT_EQ(cls.getClassName(), CIMName("A_Def"));
    EXPECT_EQ(cls.getClass().getSuperClassName(), CIMName("A"));
    ASSERT_EQ(cls.getPropertyCount(), 1u);
    // In a class the property's value is its default.
    EXPECT_EQ(cls.getProperty(0).getValue().toString(), "7");
    ASSERT_EQ(cls.getClass().getMethodCount(), 1u);
    const CIMMethod& go = cls.getClass().getMethod(0);
    EXPECT_EQ(go.getName(), CIMName("Go"));
    ASSERT_EQ(go.getParameterCount(), 2u);
    EXPECT_EQ(go.getParameter(0).getType(), CIMTYPE_STRING);
    // PARAMETER.REFARRAY has no TYPE attribute. That the parameter is a reference and an array
    // both follow from the element's name.
    EXPECT_EQ(go.getParameter(1).getType(), CIMTYPE_REFERENCE);
    EXPECT_TRUE(go.getParameter(1).isArray());
    EXPECT_EQ(go.getParameter(1).getReferenceClassName(), CIMName("A_B"));
    // Class paths, and IPv6 hosts with a zone.
    CIMObjectPath p;
    i.getProperty(i.findProperty("Kind")).getValue().get(p);
    // A local class path has no host, so the text starts with the namespace and not with "//".
    EXPECT_EQ(p.toString(), "root:A_Kind");
    i.getProperty(i.findProperty("Far")).getValue().get(p);
    // The port follows the closing bracket. The colons and the % inside the brackets belong to the
    // address and must come through unchanged.
    EXPECT_EQ(p.toString(), "//[fe80::1%eth0]:5989/root:A_Kind");
    i.getProperty(i.findProperty("Zone")).getValue().get(p);
    // The same address without a port: none of its own colons may be taken for the start of one.
    EXPECT_EQ(p.getHost(), "[fe80::1%eth0]");
}

// Each document holds one fault: the streamed call reports it with the tree reader's text.
TEST(ResponseDecoder, ReportsEachFaultWithTheTreeReadersText) {
    // INSTANCE is left open on purpose so that a case can add properties before the closing tags;
    // named does this, and cases that use inst directly close it themselves. It already holds a
    // property P, which is what makes "p" a duplicate in the first case.
    const std::string inst = "<INSTANCE CLASSNAME=\"A\"><PROPERTY NAME=\"P\" TYPE=\"uint8\"><VALUE>1</VALUE></PROPERTY>";
    const std::string name = "<INSTANCENAME CLASSNAME=\"A\"/>";
    auto named = [&](const std::string& props) {
        return "<IRETURNVALUE><VALUE.NAMEDINSTANCE>" + name + inst + props + "</INSTANCE></VALUE.NAMEDINSTANCE></IRETURNVALUE>";
    };
    // Pairs of a label and a document. The checks at the end of this test pick cases 0, 11 and 14
    // by index, so new cases belong at the end of the list.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"duplicate property, other case", response(named("<PROPERTY NAME=\"p\" TYPE=\"uint8\"><VALUE>2</VALUE></PROPERTY>"))},
        {"property without NAME", response(named("<PROPERTY TYPE=\"uint8\"/>"))},
        {"empty NAME", response(named("<PROPERTY NAME=\"\"/>"))},
        {"illegal NAME", response(named("<PROPERTY NAME=\"9x\"/>"))},
        {"illegal CLASSORIGIN", response(named("<PROPERTY NAME=\"Q\" TYPE=\"string\" CLASSORIGIN=\"a b\"/>"))},
        {"value out of range", response(named("<PROPERTY NAME=\"Q\" TYPE=\"uint8\"><VALUE>256</VALUE></PROPERTY>"))},
        {"unknown TYPE", response(named("<PROPERTY NAME=\"Q\" TYPE=\"uint7\"/>"))},
        {"element in a value", response(named("<PROPERTY NAME=\"Q\" TYPE=\"string\"><VALUE>a<B/></VALUE></PROPERTY>"))},
        {"missing INSTANCENAME", response("<IRETURNVALUE><VALUE.NAMEDINSTANCE>" + inst + "</INSTANCE></VALUE.NAMEDINSTANCE></IRETURNVALUE>")},
        {"other item", response("<IRETURNVALUE>" + name + "</IRETURNVALUE>")},
        {"other return", response("<X/>")},
        {"error", response("<ERROR CODE=\"6\" DESCRIPTION=\"gone &amp; lost\"/>")},
        {"error past 28", response("<ERROR CODE=\"99\"/>")},
        {"error without code", response("<ERROR/>")},
        {"message id", response("<IRETURNVALUE/>", "77")},
        {"protocol", "<CIM><MESSAGE ID=\"1001\" PROTOCOLVERSION=\"2.0\"/></CIM>"},
        {"no MESSAGE", "<CIM><OTHER/></CIM>"},
        {"MESSAGE after another element", "<CIM><OTHER/><MESSAGE ID=\"1001\" PROTOCOLVERSION=\"1.0\"><SIMPLERSP>"
                                          "<IMETHODRESPONSE NAME=\"enumerateinstances\"/></SIMPLERSP></MESSAGE></CIM>"},
        {"no SIMPLERSP", "<CIM><MESSAGE ID=\"1001\" PROTOCOLVERSION=\"1.0\"><SIMPLEREQ/></MESSAGE></CIM>"},
        {"other method", "<CIM><MESSAGE ID=\"1001\" PROTOCOLVERSION=\"1.0\"><SIMPLERSP><IMETHODRESPONSE NAME=\"GetInstance\"/>"
                         "</SIMPLERSP></MESSAGE></CIM>"},
        {"not CIM", "<MESSAGE/>"},
    };
    for (const auto& c : cases) {
        // What is required here is that both readers agree, whatever the text is. The second list
        // below also requires that the document is refused.
        const std::string tree = failure([&] { treeEnumerate(c.second); });
        EXPECT_EQ(failure([&] { streamEnumerate(c.second, 3); }), tree) << c.first;
    }
    // Malformed forms the document type does not allow, refused on both paths.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"error after the return value", response("<IRETURNVALUE/><ERROR CODE=\"6\"/>")},
        {"second return value", response("<IRETURNVALUE/><IRETURNVALUE/>")},
        {"null in an array", response(named("<PROPERTY.ARRAY NAME=\"Q\" TYPE=\"uint8\"><VALUE.ARRAY><VALUE>1</VALUE>"
                                            "<VALUE.NULL/></VALUE.ARRAY></PROPERTY.ARRAY>"))},
        {"signed unsigned", response(named("<PROPERTY NAME=\"Q\" TYPE=\"uint8\"><VALUE>+5</VALUE></PROPERTY>"))},
        {"unsigned with leading zeros", response(named("<PROPERTY NAME=\"Q\" TYPE=\"uint32\"><VALUE>007</VALUE></PROPERTY>"))},
        {"empty char16", response(named("<PROPERTY NAME=\"Q\" TYPE=\"char16\"><VALUE></VALUE></PROPERTY>"))},
        {"char16 of raw white space", response(named("<PROPERTY NAME=\"Q\" TYPE=\"char16\"><VALUE> </VALUE></PROPERTY>"))},
        {"number with a blank between CDATA sections",
         response(named("<PROPERTY NAME=\"Q\" TYPE=\"uint32\"><VALUE><![CDATA[1]]> <![CDATA[2]]></VALUE></PROPERTY>"))},
        {"number with a blank between comments",
         response(named("<PROPERTY NAME=\"Q\" TYPE=\"uint32\"><VALUE>1<!--c--> <!--d-->2</VALUE></PROPERTY>"))},
        {"PROPERTY without TYPE", response(named("<PROPERTY NAME=\"Q\"><VALUE>x</VALUE></PROPERTY>"))},
        {"ARRAYSIZE not the size", response(named("<PROPERTY.ARRAY NAME=\"Q\" TYPE=\"uint8\" ARRAYSIZE=\"3\"><VALUE.ARRAY>"
                                                  "<VALUE>1</VALUE></VALUE.ARRAY></PROPERTY.ARRAY>"))},
        {"path of another class", response("<IRETURNVALUE><VALUE.NAMEDINSTANCE><INSTANCENAME CLASSNAME=\"B\"/>" + inst +
                                           "</INSTANCE></VALUE.NAMEDINSTANCE></IRETURNVALUE>")},
        {"EmbeddedObject on a number", response(named("<PROPERTY NAME=\"Q\" TYPE=\"uint32\" EmbeddedObject=\"instance\">"
                                                      "<VALUE>1</VALUE></PROPERTY>"))},
        {"null in a reference array", response(named("<PROPERTY.ARRAY NAME=\"R\" TYPE=\"reference\"><VALUE.REFARRAY>"
                                                     "<VALUE.REFERENCE><CLASSNAME NAME=\"B\"/></VALUE.REFERENCE><VALUE.NULL/>"
                                                     "</VALUE.REFARRAY></PROPERTY.ARRAY>"))},
        {"empty HOST", response(named("<PROPERTY.REFERENCE NAME=\"R\"><VALUE.REFERENCE><INSTANCEPATH><NAMESPACEPATH>"
                                      "<HOST> </HOST><LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/></LOCALNAMESPACEPATH>"
                                      "</NAMESPACEPATH><INSTANCENAME CLASSNAME=\"B\"/></INSTANCEPATH></VALUE.REFERENCE>"
                                      "</PROPERTY.REFERENCE>"))},
        {"key below -2^63", response("<IRETURNVALUE><VALUE.NAMEDINSTANCE><INSTANCENAME CLASSNAME=\"A\"><KEYBINDING NAME=\"N\">"
                                     "<KEYVALUE VALUETYPE=\"numeric\">-9223372036854775809</KEYVALUE></KEYBINDING>"
                                     "</INSTANCENAME>" + inst + "</INSTANCE></VALUE.NAMEDINSTANCE></IRETURNVALUE>")},
        {"entity in an embedded instance",
         response(named("<PROPERTY NAME=\"G\" TYPE=\"string\" EmbeddedObject=\"instance\"><VALUE>&lt;!DOCTYPE INSTANCE "
                        "[&lt;!ENTITY e &quot;x&quot;&gt;]&gt;&lt;INSTANCE CLASSNAME=&quot;A&quot;/&gt;</VALUE></PROPERTY>"))},
        {"embedded class where an instance belongs",
         response(named("<PROPERTY NAME=\"G\" TYPE=\"string\" EmbeddedObject=\"instance\"><VALUE>&lt;CLASS "
                        "NAME=&quot;A&quot;/&gt;</VALUE></PROPERTY>"))},
    };
    for (const auto& c : refused) {
        const std::string tree = failure([&] { treeEnumerate(c.second); });
        // Without this check two readers that both accepted the document would agree and pass.
        EXPECT_NE(tree, "(decoded)") << c.first;
        EXPECT_EQ(failure([&] { streamEnumerate(c.second, 3); }), tree) << c.first;
    }
    // The text names the second element and what it came after. The index means that the first
    // entry of refused has to stay first.
    EXPECT_EQ(failure([&] { streamEnumerate(refused[0].second); }), "ERROR after IRETURNVALUE in IMETHODRESPONSE");
    // What the texts are, for a few: the same as before streaming.
    EXPECT_EQ(failure([&] { streamEnumerate(cases[0].second); }),
              "Bad property p in INSTANCE: already exists: property \"p\"");
    // The description is unescaped before it is put into the exception, so &amp; shows as &.
    EXPECT_EQ(failure([&] { streamEnumerate(cases[11].second); }), "CIMException 6: gone & lost");
    // Both ids are quoted, the received one first.
    EXPECT_EQ(failure([&] { streamEnumerate(cases[14].second); }),
              "Mismatched response message ID:  Got \"77\", expected \"1001\".");
}

// A method's answer as the client takes it: the return value and the out-parameters.
struct MethodAnswer {
    // Keeps its default value when the response has no RETURNVALUE.
    CIMValue returned;
    // In document order; the tests pick parameters by index.
    Array<CIMParamValue> out;
};

// The method name must be the "Go" that treeMethod and streamMethod ask for.
std::string methodResponse(const std::string& inner) {
    return "<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"1001\" PROTOCOLVERSION=\"1.0\"><SIMPLERSP>"
           "<METHODRESPONSE NAME=\"Go\">" + inner + "</METHODRESPONSE></SIMPLERSP></MESSAGE></CIM>";
}

// Read from the whole parsed document.
MethodAnswer treeMethod(const std::string& doc) {
    std::string body = doc;
    CimXmlDocument parsed;
    parsed.parseInPlace(body);
    MethodAnswer a;
    // The false selects METHODRESPONSE. Unlike the instance call there is no element round the
    // results: the return value and the parameters are direct children and are told apart by name.
    // Elements with other names are passed over.
    for (pugi::xml_node c = firstElement(openResponse(parsed, "1001", "Go", false)); c; c = nextElement(c)) {
        if (std::strcmp(c.name(), "RETURNVALUE") == 0) a.returned = readReturnValue(c);
        else if (std::strcmp(c.name(), "PARAMVALUE") == 0) a.out.append(readParamValue(c));
    }
    return a;
}

// Streamed, the body fed in pieces of `piece` bytes (0: whole).
MethodAnswer streamMethod(const std::string& doc, std::size_t piece = 0) {
    // Sorts the items as treeMethod does. The base is written with its full name because this
    // struct is itself called Items.
    struct Items : ResponseDecoder::Items {
        MethodAnswer a;
        void item(FragmentNode n) override {
            if (std::strcmp(n.name(), "RETURNVALUE") == 0) a.returned = readReturnValue(n);
            else if (std::strcmp(n.name(), "PARAMVALUE") == 0) a.out.append(readParamValue(n));
        }
    } items;
    ResponseDecoder d("1001", "Go", false, items);
    // For an empty document piece stays 0, which does no harm because the loop below then does not
    // run.
    if (piece == 0) piece = doc.size();
    for (std::size_t at = 0; at < doc.size(); at += piece) d.feed(doc.data() + at, std::min(piece, doc.size() - at));
    d.finish();
    return items.a;
}

// An out-parameter's reference array refuses a null element, as an array of any other type does, on
// both paths.
TEST(ResponseDecoder, AnOutParameterRefusesANullReference) {
    const std::string ref = "<VALUE.REFERENCE><CLASSNAME NAME=\"B\"/></VALUE.REFERENCE>";
    auto doc = [](const std::string& refs) {
        return methodResponse("<RETURNVALUE PARAMTYPE=\"uint32\"><VALUE>0</VALUE></RETURNVALUE>"
                              "<PARAMVALUE NAME=\"Out\" PARAMTYPE=\"reference\"><VALUE.REFARRAY>" + refs +
                              "</VALUE.REFARRAY></PARAMVALUE>");
    };
    // Two references without a null decode, which shows that the refusal further down is due to
    // the null and not to the shape of the document.
    const std::string good = doc(ref + ref);
    // An ASSERT, since the next lines index the first parameter.
    ASSERT_EQ(streamMethod(good).out.size(), 1u);
    EXPECT_EQ(streamMethod(good).out[0].getValue().getArraySize(), 2u);
    EXPECT_EQ(treeMethod(good).out[0].getValue().getArraySize(), 2u);
    const std::string withNull = doc(ref + "<VALUE.NULL/>");
    const std::string treeFault = failure([&] { treeMethod(withNull); });
    // Fixes the text itself, so the comparison after it cannot pass with both readers reporting
    // some other fault.
    EXPECT_EQ(treeFault, "VALUE.NULL in VALUE.REFARRAY: an array element cannot be null");
    EXPECT_EQ(failure([&] { streamMethod(withNull); }), treeFault);
}

// A method's return value, out-parameters (a string, a returned path's key, an embedded instance) keep
// the white space between pieces of their text as a property does, on both paths, however the bytes
// are split.
TEST(ResponseDecoder, AMethodsAnswerKeepsWhiteSpaceBetweenPiecesOfText) {
    for (const textforms::Form& f : textforms::kBetweenPieces) {
        SCOPED_TRACE(f.xml);
        // The same form goes into four places: the return value, a string parameter, a key of a
        // returned path and a property of an embedded instance. check reads them back in this
        // order, the parameters as out[0] to out[2].
        const std::string doc = methodResponse(
            std::string("<RETURNVALUE PARAMTYPE=\"string\"><VALUE>") + f.xml + "</VALUE></RETURNVALUE>"
            "<PARAMVALUE NAME=\"Out\" PARAMTYPE=\"string\"><VALUE>" + f.xml + "</VALUE></PARAMVALUE>"
            "<PARAMVALUE NAME=\"Job\" PARAMTYPE=\"reference\"><VALUE.REFERENCE><INSTANCENAME CLASSNAME=\"J\">"
            "<KEYBINDING NAME=\"I\"><KEYVALUE>" + f.xml + "</KEYVALUE></KEYBINDING></INSTANCENAME></VALUE.REFERENCE>"
            "</PARAMVALUE><PARAMVALUE NAME=\"Goal\" PARAMTYPE=\"string\" EmbeddedObject=\"instance\"><VALUE>" +
            textforms::embeddedWithValue(f.xml) + "</VALUE></PARAMVALUE>");
        // A failed ASSERT in here ends just this call of the lambda, so the remaining piece sizes
        // are still tried; how says which run it was.
        auto check = [&](const MethodAnswer& a, const std::string& how) {
            EXPECT_EQ(a.returned, CIMValue(String(f.text))) << how;
            ASSERT_EQ(a.out.size(), 3u) << how;
            EXPECT_EQ(a.out[0].getValue(), CIMValue(String(f.text))) << how;
            CIMObjectPath job;
            a.out[1].getValue().get(job);
            ASSERT_EQ(job.getKeyBindings().size(), 1u) << how;
            EXPECT_EQ(job.getKeyBindings()[0].getValue(), f.text) << how;
            EXPECT_EQ(embeddedP(a.out[2].getValue()), f.text) << how;
        };
        check(treeMethod(doc), "tree");
        // Size 0 feeds the whole document at once.
        for (std::size_t piece : {0u, 1u, 2u, 3u, 7u}) check(streamMethod(doc, piece), "pieces of " + std::to_string(piece));
    }
}

// A fault of the document is reported even when a decoding fault came before it, as when the whole
// document was parsed before anything was decoded.
TEST(ResponseDecoder, ADocumentFaultWinsOverAnEarlierDecodingFault) {
    // Two faults in one document: the id does not match, and X is not allowed inside the return
    // value. The checks below add a third at the very end.
    const std::string bad = response("<IRETURNVALUE><X/></IRETURNVALUE>", "77");
    // The wrong id is reported and not the unexpected X.
    EXPECT_EQ(failure([&] { streamEnumerate(bad); }), "Mismatched response message ID:  Got \"77\", expected \"1001\".");
    // A second root element makes the whole text malformed. That outranks the wrong id too, so the
    // decoder has to go on parsing to the end after it has found a fault.
    EXPECT_EQ(failure([&] { streamEnumerate(bad + "<EXTRA/>"); }), "XML document is not well-formed");
    // Without the last 6 characters, "</CIM>", the root stays open, which shows only when finish
    // is called.
    EXPECT_EQ(failure([&] { streamEnumerate(bad.substr(0, bad.size() - 6)); }), "Unexpected end of data");
    // XML 1.0 does not allow the character U+0001.
    EXPECT_EQ(failure([&] { streamEnumerate(bad + "\x01"); }), "Character not allowed in an XML document");
    // 0xC3 begins a two-byte UTF-8 character, and the second byte does not come.
    EXPECT_EQ(failure([&] { streamEnumerate(bad + "\xC3"); }), "Invalid UTF-8 in XML document");
}

// The parser's own messages quote names from the document; the decoder's texts never do.
TEST(ResponseDecoder, DocumentFaultTextsQuoteNothingFromTheDocument) {
    // HTTP and 401 are placed where a parser message could repeat them: in element names, text, an
    // entity name and an entity's value. The other documents hold neither, among them an empty
    // body, and have to fail as well.
    const std::vector<std::string> docs = {
        "<HTTP><401></HTTP>", "<CIM><HTTP>401</CIM>", "<CIM>&HTTP401;</CIM>", "<CIM a='1' a='2'/>",
        "<!DOCTYPE CIM [<!ENTITY e \"HTTP 401\">]><CIM>&e;</CIM>", "<CIM>&#1;</CIM>", "",
    };
    for (const std::string& d : docs) {
        const std::string msg = failure([&] { streamEnumerate(d, 2); });
        EXPECT_NE(msg, "(decoded)") << d;
        // The two words are searched for separately, so a text that quoted just one of them would
        // fail too.
        EXPECT_EQ(msg.find("HTTP"), std::string::npos) << msg;
        EXPECT_EQ(msg.find("401"), std::string::npos) << msg;
    }
}

// A body handed over in one piece larger than the parser takes at once (it refuses to look ahead over
// 10 MB) decodes like one arriving in small pieces.
TEST(ResponseDecoder, ABodyOfManyMegabytesInOnePieceDecodes) {
    std::string item = "<VALUE.NAMEDINSTANCE><INSTANCENAME CLASSNAME=\"A\"/><INSTANCE CLASSNAME=\"A\">";
    item += "<PROPERTY NAME=\"P\" TYPE=\"string\"><VALUE>" + std::string(4000, 'x') + "</VALUE></PROPERTY>";
    item += "</INSTANCE></VALUE.NAMEDINSTANCE>";
    std::string items;
    for (int i = 0; i < 3000; ++i) items += item;
    const std::string doc = response("<IRETURNVALUE>" + items + "</IRETURNVALUE>");
    // Makes sure the test keeps its point: 3000 items of more than 4000 bytes come to over 12
    // million bytes, above the 11 * 2^20 = 11534336 asked for here. Shorter items would let it
    // pass without reaching the parser's limit.
    ASSERT_GT(doc.size(), std::size_t(11) << 20);
    Enumerated all;
    EXPECT_NO_THROW(ResponseDecoder::decode("1001", "EnumerateInstances", true, all, doc.data(), doc.size()));
    EXPECT_EQ(all.out.size(), 3000u);
}

// Items after the wanted ones are parsed but not decoded: a broken one does not matter.
TEST(ResponseDecoder, ItemsAfterTheWantedOnesAreNotDecoded) {
    struct First : Enumerated {
        // Turns false after the first instance, and from then on the decoder hands over no more
        // items.
        bool wantsMore() const override { return out.size() == 0; }
    };
    const std::string doc = response(
        "<IRETURNVALUE><VALUE.NAMEDINSTANCE><INSTANCENAME CLASSNAME=\"A\"/><INSTANCE CLASSNAME=\"A\"/></VALUE.NAMEDINSTANCE>"
        "<BROKEN><VALUE>x</VALUE></BROKEN></IRETURNVALUE>");
    // The same document is decoded twice. Enumerated, which does not limit the items, refuses
    // BROKEN by its name, which shows that First gets through because it stopped and not because
    // the element is acceptable.
    First first;
    EXPECT_NO_THROW(ResponseDecoder::decode("1001", "EnumerateInstances", true, first, doc.data(), doc.size()));
    EXPECT_EQ(first.out.size(), 1u);
    Enumerated all;
    EXPECT_THROW(ResponseDecoder::decode("1001", "EnumerateInstances", true, all, doc.data(), doc.size()),
                 CIMClientXmlException);
}

}  // namespace

// A workspace kept from one response to the next carries nothing of one into the next: after a broken,
// abandoned, refused or huge response, each one decodes (or fails) as it does in a new decoder.
TEST(ResponseDecoder, AKeptWorkspaceDecodesEachResponseAsANewDecoderDoes) {
    // Leaves INSTANCE, VALUE.NAMEDINSTANCE and IRETURNVALUE open so that properties can be added;
    // tail closes the three.
    const std::string named = "<IRETURNVALUE><VALUE.NAMEDINSTANCE><INSTANCENAME CLASSNAME=\"A\"/><INSTANCE CLASSNAME=\"A\">"
                              "<PROPERTY NAME=\"P\" TYPE=\"uint8\"><VALUE>1</VALUE></PROPERTY>";
    const std::string tail = "</INSTANCE></VALUE.NAMEDINSTANCE></IRETURNVALUE>";
    const std::string good = response(named + tail);
    std::string manyNames;
    std::string manyElements;  // after IRETURNVALUE, parsed and skipped
    // Two kinds of names, for two tables: the N names are property names inside the instance and
    // reach the item, while the X names are elements that just the parser sees.
    for (int i = 0; i < 5000; ++i) {
        manyNames += "<PROPERTY NAME=\"N" + std::to_string(i) + "\" TYPE=\"uint8\"/>";
        manyElements += "<X" + std::to_string(i) + "/>";
    }
    // 200 * 1024 = 204800 bytes.
    std::string hugeValue(std::size_t(200) << 10, 'v');
    std::string deep;
    // The seventy elements are not closed, so tail does not match them either. What counts is that
    // a kept workspace reports the same fault as a new one.
    for (int i = 0; i < 70; ++i) deep += "<VALUE>";
    // The order is part of the test: one workspace goes through the list from top to bottom, and
    // faulty documents are followed by sound ones that would show anything left over. New entries
    // that break something should be followed by one that decodes.
    const std::vector<std::pair<const char*, std::string>> docs = {
        {"good", good},
        {"written", writtenAnswer()},
        {"cut inside an item", good.substr(0, good.find("<VALUE>1"))},
        {"good after a cut", good},
        {"duplicate property", response(named + "<PROPERTY NAME=\"p\" TYPE=\"uint8\"><VALUE>2</VALUE></PROPERTY>" + tail)},
        {"same property alone after a duplicate", good},
        {"fault inside an open value", response(named + "<PROPERTY NAME=\"Q\" TYPE=\"string\"><VALUE>open \x01" + tail)},
        {"hand-written after a fault in text", response(kHandWritten)},
        {"declared entity", "<!DOCTYPE CIM [<!ENTITY e \"x\">]><CIM>&e;</CIM>"},
        {"good after an entity declaration", good},
        {"content after the root", good + "<CIM/>"},
        {"message id", response(named + tail, "77")},
        {"good after another id", good},
        {"error", response("<ERROR CODE=\"6\" DESCRIPTION=\"gone\"/>")},
        {"good after an error", good},
        {"thousands of names", response(named + manyNames + tail + manyElements)},
        {"good after many names", good},
        {"huge value", response(named + "<PROPERTY NAME=\"H\" TYPE=\"string\"><VALUE>" + hugeValue + "</VALUE></PROPERTY>" + tail)},
        {"written after a huge value", writtenAnswer()},
        {"nested too deep", response(named + "<PROPERTY NAME=\"D\">" + deep + tail)},
        {"good after nesting", good},
        {"byte-order mark", "\xEF\xBB\xBF" + good},
        {"byte-order mark again", "\xEF\xBB\xBF" + good},
        {"good after a byte-order mark", good},
    };
    // Puts the fault, the number of instances and the last path into one string. After a fault got
    // is still empty, because the assignment did not take place, and the size check keeps the
    // index in range.
    auto outcome = [](const std::string& doc, std::size_t piece, ResponseWorkspace* ws) {
        Array<CIMInstance> got;
        const std::string fault = failure([&] { got = streamEnumerate(doc, piece, ws); });
        return fault + " / " + std::to_string(got.size()) + " / " + (got.size() ? got[got.size() - 1].getPath().toString().str() : "");
    };
    for (std::size_t piece : {0u, 7u}) {
        // One workspace for the whole list, and a new one for each piece size, so that a failure
        // can be traced to one way of feeding.
        ResponseWorkspace kept;
        for (const auto& d : docs) {
            // Both stay empty when decoding throws, so the comparison of the arrays also holds for
            // documents that fail.
            Array<CIMInstance> fresh, reused;
            const std::string freshFault = failure([&] { fresh = streamEnumerate(d.second, piece); });
            const std::string keptFault = failure([&] { reused = streamEnumerate(d.second, piece, &kept); });
            EXPECT_EQ(keptFault, freshFault) << d.first << ", pieces of " << piece;
            EXPECT_TRUE(reused == fresh) << d.first << ", pieces of " << piece;
        }
        // A response left half read (the transport failed under it) leaves nothing behind either.
        {
            // The block ends without a call to finish, so the decoder is destroyed halfway through
            // a response while kept lives on to serve the next one.
            Enumerated items;
            ResponseDecoder abandoned("1001", "EnumerateInstances", true, items, &kept);
            abandoned.feed(good.data(), good.size() / 2);
        }
        EXPECT_EQ(outcome(good, piece, &kept), outcome(good, piece, nullptr));
    }
    // A literal result, since equal outcomes alone could be equal failures. The path is just "A"
    // because the INSTANCENAME has no keys.
    EXPECT_EQ(outcome(good, 0, nullptr), "(decoded) / 1 / A");
    // The UTF-8 byte-order mark before the XML declaration is accepted and does not become part of
    // the data.
    EXPECT_EQ(outcome("\xEF\xBB\xBF" + good, 0, nullptr), "(decoded) / 1 / A");

    // What is kept stays small: after thousands of names or a huge item, the next response starts
    // with new name tables and the arena a usual answer needs.
    ResponseWorkspace kept;
    streamEnumerate(good, 0, &kept);
    // Taken after an ordinary response, as the count to which the table has to return later.
    const std::size_t usualNames = kept.parser.names();
    // Shows that the counter does count, so that the equality further down is not between two
    // zeros.
    EXPECT_GT(usualNames, 10u);
    streamEnumerate(response(named + manyNames + tail + manyElements), 0, &kept);
    // The large tables are still there after the response has ended. They are given up when the
    // next one starts, so the sizes have to be read before and after the next decoding.
    EXPECT_GT(kept.parser.names(), 5000u);
    EXPECT_GT(kept.item.names().size(), 5000u);
    EXPECT_EQ(outcome(good, 0, &kept), "(decoded) / 1 / A");
    // Exactly the first count, so none of the 5000 element names stayed behind.
    EXPECT_EQ(kept.parser.names(), usualNames);
    // The one instance in good uses just a few names.
    EXPECT_LT(kept.item.names().size(), 10u);
    streamEnumerate(response(named + "<PROPERTY NAME=\"H\" TYPE=\"string\"><VALUE>" + std::string(std::size_t(2) << 20, 'v') +
                             "</VALUE></PROPERTY>" + tail),
                    0, &kept);
    // The value of 2 * 2^20 = 2097152 bytes has to be held whole for its item, so the arena grows
    // beyond that.
    EXPECT_GT(kept.item.capacity(), std::size_t(2) << 20);
    EXPECT_EQ(outcome(good, 0, &kept), "(decoded) / 1 / A");
    // At most 2^20 bytes may remain once an ordinary response has followed.
    EXPECT_LE(kept.item.capacity(), std::size_t(1) << 20);
    // The ERROR makes the call throw. failure is used here just to catch that, and its text is not
    // needed.
    failure([&] {
        streamEnumerate(response("<ERROR CODE=\"6\" DESCRIPTION=\"" + std::string(std::size_t(2) << 20, 'd') + "\"/>"), 0, &kept);
    });
    // An error's description is not part of an item and is kept in the envelope's own arena, which
    // therefore needs the same limit and a check of its own.
    EXPECT_GT(kept.envelope.capacity(), std::size_t(2) << 20);
    EXPECT_EQ(outcome(good, 0, &kept), "(decoded) / 1 / A");
    EXPECT_LE(kept.envelope.capacity(), std::size_t(1) << 20);
}
