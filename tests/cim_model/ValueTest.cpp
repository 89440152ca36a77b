/*
 * Checks the tagged value type from several sides: the text it prints, typed reads that refuse a
 * wrong type, null handling, equality, and the independence of copies. Further tests cover the
 * size of its representation, the texts of types and status codes, and the messages of the
 * exceptions. Tables drive the text checks, so a new case is usually one more row. Expected
 * strings are exact, down to trailing spaces and line breaks, because the whole text is compared.
 */
#include "cim/CIMInstance.h"
#include "cim/CIMObjectPath.h"
#include "cim/CIMStatusCode.h"
#include "cim/CIMValue.h"
#include "cim/CIMValueRep.h"
#include "cim/Exception.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>

using namespace kxcim;

TEST(CIMValueText, ScalarsArraysAndNulls) {
    // Array elements are each followed by a space, the last one included, so {"a b", ""} gives "a
    // b" plus two spaces, and the text cannot be split back into elements reliably. Reals print 17
    // significant digits in exponent form; a Real32 of 0.1 shows the digits of the nearest float,
    // 1.0000000149011612e-01. Nulls, an empty array and an empty string all print as nothing, so
    // the text alone does not tell them apart.
    const struct {
        CIMValue value;
        const char* text;
    } cases[] = {
        {CIMValue(true), "TRUE"},
        {CIMValue(false), "FALSE"},
        {CIMValue(Uint8(255)), "255"},
        {CIMValue(Sint8(-128)), "-128"},
        {CIMValue(Uint16(65535)), "65535"},
        {CIMValue(Sint16(-32768)), "-32768"},
        {CIMValue(Uint32(4294967295u)), "4294967295"},
        {CIMValue(Sint32(-2147483647 - 1)), "-2147483648"},
        {CIMValue(Uint64(18446744073709551615ull)), "18446744073709551615"},
        {CIMValue(std::numeric_limits<Sint64>::min()), "-9223372036854775808"},
        {CIMValue(Real32(0.1f)), "1.0000000149011612e-01"},
        {CIMValue(Real64(0.1)), "1.0000000000000001e-01"},
        {CIMValue(Real64(-2.5e10)), "-2.5000000000000000e+10"},
        {CIMValue(Real64(1e300)), "1.0000000000000001e+300"},
        {CIMValue(Real64(0)), "0.0000000000000000e+00"},
        {CIMValue(Char16('A')), "A"},
        {CIMValue(Char16(0xE9)), "\xC3\xA9"},
        {CIMValue("raw \"text\", no escaping\n"), "raw \"text\", no escaping\n"},
        {CIMValue(String()), ""},
        {CIMValue(CIMDateTime("20240102030405.123456+060")), "20240102030405.123456+060"},
        {CIMValue(CIMDateTime()), "00000000000000.000000:000"},
        {CIMValue(CIMObjectPath("//h/root:CIM_Foo.K=\"v\"")), "//h/root:CIM_Foo.K=\"v\""},
        {CIMValue(Array<Uint16>({1, 2, 65535})), "1 2 65535 "},
        {CIMValue(Array<Boolean>({true, false})), "TRUE FALSE "},
        {CIMValue(Array<String>({"a b", ""})), "a b  "},
        {CIMValue(Array<Real32>({1.0f})), "1.0000000000000000e+00 "},
        {CIMValue(Array<Sint8>({-1, 2})), "-1 2 "},
        {CIMValue(Array<CIMObjectPath>({CIMObjectPath("A.K=1"), CIMObjectPath("B")})), "A.K=1 B "},
        {CIMValue(Array<CIMDateTime>({CIMDateTime("00000001020304.000005:000")})), "00000001020304.000005:000 "},
        {CIMValue(Array<Uint32>()), ""},
        {CIMValue(CIMTYPE_STRING, false), ""},
        {CIMValue(CIMTYPE_UINT32, true, 3), ""},
        {CIMValue(), ""},
    };
    // The rows carry no label, so the type name is printed to help find the one that failed.
    for (const auto& c : cases) EXPECT_EQ(c.value.toString(), c.text) << cimTypeToString(c.value.getType());
}

TEST(CIMValueAccess, TypedGetChecksTypeAndArrayness) {
    const CIMValue u16(Uint16(7));
    Uint16 x = 0;
    u16.get(x);
    EXPECT_EQ(x, 7);
    Uint32 wrong = 0;
    // The number 7 would fit a Uint32, but get does not widen: the stored type must match exactly.
    EXPECT_THROW(u16.get(wrong), TypeMismatchException);
    Array<Uint16> wrongArray;
    // A scalar is not treated as an array of one element, and further down an array is not read as
    // a scalar either.
    EXPECT_THROW(u16.get(wrongArray), TypeMismatchException);
    Char16 c;
    EXPECT_THROW(u16.get(c), TypeMismatchException);  // char16 is not uint16

    const CIMValue arr(Array<String>({"a", "b"}));
    EXPECT_TRUE(arr.isArray());
    EXPECT_EQ(arr.getArraySize(), 2u);
    Array<String> s;
    arr.get(s);
    EXPECT_EQ(s, Array<String>({"a", "b"}));
    String one;
    EXPECT_THROW(arr.get(one), TypeMismatchException);

    // Reference, instance and object values.
    CIMObjectPath path;
    // The value is a temporary that is gone after this statement, so the path handed out must
    // stand on its own.
    CIMValue(CIMObjectPath("CIM_Foo.K=1")).get(path);
    EXPECT_EQ(path.toString(), "CIM_Foo.K=1");
    String asText;
    // A reference prints as text but cannot be read as a String; toString is the way to get its
    // text.
    EXPECT_THROW(CIMValue(path).get(asText), TypeMismatchException);
    CIMInstance inst(CIMName("CIM_Foo"));
    inst.addProperty(CIMProperty("K", CIMValue(Uint8(1))));
    CIMInstance got;
    CIMValue(inst).get(got);
    EXPECT_EQ(got.getClassName().getString(), "CIM_Foo");
    EXPECT_EQ(got.getPropertyCount(), 1u);
    CIMObject obj;
    // A CIMObject can wrap an instance, yet a value made from the bare instance has a different
    // type and must be read as a CIMInstance.
    EXPECT_THROW(CIMValue(inst).get(obj), TypeMismatchException);
    CIMValue(CIMObject(inst)).get(obj);
    EXPECT_TRUE(obj.isInstance());

    // A null value of the right type leaves the target unchanged.
    x = 42;
    // The call neither throws nor reports the null, so a caller that has to tell null from data
    // asks isNull first. Setting 42 beforehand shows that neither a zero nor the earlier 7 is
    // written.
    CIMValue(CIMTYPE_UINT16, false).get(x);
    EXPECT_EQ(x, 42);
}

TEST(CIMValueAccess, NullsSetAndEquality) {
    // A null still knows its type and whether it is an array; its array size is 0, the same as for
    // an empty array, so only isNull separates the two.
    CIMValue v(CIMTYPE_STRING, true);
    EXPECT_TRUE(v.isNull());
    EXPECT_TRUE(v.isArray());
    EXPECT_EQ(v.getType(), CIMTYPE_STRING);
    EXPECT_EQ(v.getArraySize(), 0u);

    // A default value is a null boolean scalar, not a value without a type.
    const CIMValue d;
    EXPECT_TRUE(d.isNull());
    EXPECT_EQ(d.getType(), CIMTYPE_BOOLEAN);
    EXPECT_FALSE(d.isArray());

    // Setting a value replaces everything: the null string array becomes a non-null sint32 scalar.
    v.set(Sint32(-3));
    EXPECT_FALSE(v.isNull());
    EXPECT_FALSE(v.isArray());
    EXPECT_EQ(v.getType(), CIMTYPE_SINT32);
    // C++ prefers the built-in pointer-to-bool conversion over one that builds a String, so
    // without an overload for const char* this literal would be stored as true.
    v.set("text");
    EXPECT_EQ(v.getType(), CIMTYPE_STRING);  // not boolean: a const char* is text
    v.setNullValue(CIMTYPE_REFERENCE, false);
    EXPECT_TRUE(v.isNull());
    EXPECT_EQ(v.getType(), CIMTYPE_REFERENCE);

    // Null and empty array differ; types and array-ness matter.
    EXPECT_NE(CIMValue(CIMTYPE_UINT32, true), CIMValue(Array<Uint32>()));
    // Two nulls are equal when type and array-ness agree; there is no rule here that null differs
    // from itself.
    EXPECT_EQ(CIMValue(CIMTYPE_UINT32, true), CIMValue(CIMTYPE_UINT32, true));
    EXPECT_NE(CIMValue(CIMTYPE_UINT32, true), CIMValue(CIMTYPE_UINT32, false));
    EXPECT_NE(CIMValue(Uint16(1)), CIMValue(Uint32(1)));
    EXPECT_EQ(CIMValue(Array<Boolean>({true})), CIMValue(Array<Boolean>({true})));
    // Paths compare by meaning, not by text: names ignore case, and the key 0xa is the number 10.
    EXPECT_EQ(CIMValue(CIMObjectPath("a.K=10")), CIMValue(CIMObjectPath("A.k=0xa")));

    // Copies are independent; moved-from values are a usable null.
    CIMValue a(Uint8(1));
    CIMValue b(a);
    // Changing b must leave a at 1, which would fail if both wrote to one shared representation.
    b.set(Uint8(2));
    EXPECT_EQ(a, CIMValue(Uint8(1)));
    CIMValue c(std::move(b));
    EXPECT_EQ(c, CIMValue(Uint8(2)));
    // b was moved from above, and assigning to it must make it a full value again.
    b = a;
    EXPECT_EQ(b, a);

    // Values holding instances and objects compare by content, and a copy holds its own instance.
    CIMInstance i1(CIMName("CIM_A"));
    i1.addProperty(CIMProperty(CIMName("P"), CIMValue(Uint8(1))));
    // A clone has equal content but is a separate instance, so equality here cannot come from
    // comparing identities.
    CIMInstance i2 = i1.clone();
    EXPECT_EQ(CIMValue(i1), CIMValue(i2));
    EXPECT_EQ(CIMValue(CIMObject(i1)), CIMValue(CIMObject(i2)));
    EXPECT_EQ(CIMValue(Array<CIMInstance>({i1})), CIMValue(Array<CIMInstance>({i2})));
    // The change goes through the property that getProperty returns and must reach i2 itself,
    // while i1 keeps its 1; the values then differ.
    i2.getProperty(0).setValue(CIMValue(Uint8(2)));
    EXPECT_NE(CIMValue(i1), CIMValue(i2));
    EXPECT_NE(CIMValue(CIMObject(i1)), CIMValue(CIMObject(i2)));
    // The content is the same, but one value is tagged as an instance and the other as an object.
    EXPECT_NE(CIMValue(i1), CIMValue(CIMObject(i1)));
    CIMValue held(i1);
    CIMValue copy(held);
    CIMValue assigned;
    assigned = held;
    // Both the copy-constructed and the assigned value must still hold i1 after their source is
    // given i2.
    held.set(i2);
    CIMInstance got;
    copy.get(got);
    EXPECT_TRUE(got.identical(i1));
    assigned.get(got);
    EXPECT_TRUE(got.identical(i1));
    // got came out of assigned; changing it must not reach back into the value, or the next
    // comparison would fail.
    got.getProperty(0).setValue(CIMValue(Uint8(3)));
    EXPECT_EQ(assigned, CIMValue(i1));
    CIMValue moved(std::move(copy));
    EXPECT_EQ(moved, CIMValue(i1));
}

// A value is one pointer to its representation, which takes the room of its largest alternative (a path)
// and the tag: an embedded object or instance is held behind one pointer and a null value's type in the
// representation itself. Held inline, an instance would make every value half as large again.
TEST(CIMValueAccess, ARepresentationTakesTheRoomOfAPath) {
    EXPECT_EQ(sizeof(CIMValue), sizeof(void*));
    EXPECT_LE(sizeof(CIMValue::Rep), std::size_t(104));
    // The bound moves with the path's size: one path plus one pointer's worth of room for the tag.
    // A new alternative larger than a path breaks it and should be held behind a pointer.
    EXPECT_LE(sizeof(CIMValue::Rep), sizeof(CIMObjectPath) + sizeof(void*));
}

TEST(ModelCIMTypeNames, TypeAndStatusCodeTexts) {
    // The position in this table is the numeric value of the CIMType, 0 to 16, so the order must
    // follow the enumeration.
    const char* const types[] = {"boolean", "uint8",  "sint8",  "uint16", "sint16",   "uint32",
                                 "sint32",  "uint64", "sint64", "real32", "real64",   "char16",
                                 "string",  "datetime", "reference", "object", "instance"};
    for (int i = 0; i <= 16; ++i) {
        EXPECT_STREQ(cimTypeToString(CIMType(i)), types[i]);
        CIMType back;
        ASSERT_TRUE(cimTypeFromString(types[i], back));
        EXPECT_EQ(back, CIMType(i));
    }
    CIMType t;
    // The lookup is case-sensitive: "string" is known, "String" is not.
    EXPECT_FALSE(cimTypeFromString("String", t));

    // The rows sit around the edges: 18 and 19 are a gap inside the range and give "empty", 28 is
    // the last known code, and 29, 4096 and -1 fall outside and give the unrecognized text.
    const struct {
        int code;
        const char* text;
    } codes[] = {{0, "CIM_ERR_SUCCESS"},
                 {1, "CIM_ERR_FAILED"},
                 {5, "CIM_ERR_INVALID_CLASS"},
                 {6, "CIM_ERR_NOT_FOUND"},
                 {17, "CIM_ERR_METHOD_NOT_FOUND"},
                 {18, "empty"},
                 {19, "empty"},
                 {20, "CIM_ERR_NAMESPACE_NOT_EMPTY"},
                 {28, "CIM_ERR_SERVER_IS_SHUTTING_DOWN"},
                 {29, "Unrecognized CIM status code"},
                 {4096, "Unrecognized CIM status code"},
                 {-1, "Unrecognized CIM status code"}};
    for (const auto& c : codes) EXPECT_STREQ(cimStatusCodeToString(CIMStatusCode(c.code)), c.text) << c.code;
}

TEST(ModelExceptions, MessagesClassifyAsTheClientExpects) {
    EXPECT_EQ(CannotConnectException("array1", 5989).getMessage(), "Cannot connect to array1:5989. Connection failed.");
    // The parentheses hold the code and, if there is one, the reason phrase. CIMError and Detail
    // follow after a colon, and each is left out when empty, so no stray space, colon or empty
    // quotes remain.
    EXPECT_EQ(CIMClientHTTPErrorException(401, "Unauthorized").getMessage(), "HTTP Error (401 Unauthorized).");
    EXPECT_EQ(CIMClientHTTPErrorException(400, "Bad Request", "header-mismatch", "CIMObject").getMessage(),
              "HTTP Error (400 Bad Request): CIMError = \"header-mismatch\" Detail = \"CIMObject\".");
    EXPECT_EQ(CIMClientHTTPErrorException(500, "Internal Server Error").getCode(), 500u);
    EXPECT_EQ(CIMClientHTTPErrorException(401, "").getMessage(), "HTTP Error (401).");
    EXPECT_EQ(CIMClientHTTPErrorException(400, "Bad Request", "", "d").getMessage(),
              "HTTP Error (400 Bad Request): Detail = \"d\".");
    EXPECT_EQ(CIMClientHTTPErrorException(400, "Bad Request", "e", "").getMessage(),
              "HTTP Error (400 Bad Request): CIMError = \"e\".");
    // Three arguments: the code, the CIMError header and the detail.
    const CIMClientHTTPErrorException three(400, "e3", "d3");
    // In the two- and four-argument forms the second argument is the reason phrase; here it is the
    // CIMError, so "e3" must not appear inside the parentheses.
    EXPECT_EQ(three.getMessage(), "HTTP Error (400): CIMError = \"e3\" Detail = \"d3\".");
    EXPECT_EQ(three.getCIMError(), "e3");
    EXPECT_EQ(three.getCIMErrorDetail(), "d3");
    EXPECT_EQ(InvalidNameException("9x").getMessage(), "The CIM name is not valid: 9x");
    EXPECT_EQ(MalformedObjectNameException("x").getMessage(), "malformed object name: x");
    // A try block is used because the message is checked as well as the type; ADD_FAILURE covers
    // the case where nothing is thrown.
    try {
        CIMName bad("9bad");
        ADD_FAILURE() << "9bad accepted";
    } catch (const InvalidNameException& e) {
        EXPECT_EQ(e.getMessage(), "The CIM name is not valid: 9bad");
    }
    try {
        CIMDateTime bad("2024");
        ADD_FAILURE() << "2024 accepted";
    } catch (const InvalidDateTimeFormatException& e) {
        EXPECT_EQ(e.getMessage(), "invalid datetime format");
    }
    EXPECT_EQ(InvalidLocatorException("bad host name!", 5988).getMessage(), "Invalid locator: bad host name!:5988");
    EXPECT_EQ(ConnectionTimeoutException().getMessage(), "connection timed out");
    EXPECT_EQ(AlreadyConnectedException().getMessage(), "already connected");
    EXPECT_EQ(NotConnectedException().getMessage(), "not connected");

    const CIMException e(CIM_ERR_NOT_FOUND, "no such volume");
    EXPECT_EQ(e.getCode(), CIM_ERR_NOT_FOUND);
    EXPECT_EQ(e.getMessage(), "no such volume");
    // None of the client errors is a CIMException.
    try {
        // Handlers are tried in order, so the one for CIMException stands first: a time-out that
        // had become a CIMException would land there and fail the test.
        throw ConnectionTimeoutException();
    } catch (const CIMException&) {
        FAIL() << "time-out caught as CIMException";
    } catch (const Exception& x) {
        EXPECT_EQ(x.getMessage(), "connection timed out");
    }
}

// Embedded instances print as the instance's CIM-XML, one element a line.
TEST(CIMValueText, EmbeddedInstancesPrintAsCimXml) {
    CIMInstance inst(CIMName("CIM_Thing"));
    // The angle brackets show that the XML form escapes text, whereas a plain string value prints
    // it raw.
    inst.addProperty(CIMProperty(CIMName("Name"), CIMValue(String("n<1>"))));
    const std::string xml =
        "<INSTANCE CLASSNAME=\"CIM_Thing\" >\n<PROPERTY NAME=\"Name\"  TYPE=\"string\">\n<VALUE>n&lt;1&gt;</VALUE>\n"
        "</PROPERTY>\n</INSTANCE>\n";
    EXPECT_EQ(CIMValue(inst).toString(), xml);
    EXPECT_EQ(CIMValue(CIMObject(inst)).toString(), xml);
    // The array rule applies here too: each element's XML ends in a line break and is then
    // followed by a space.
    EXPECT_EQ(CIMValue(Array<CIMInstance>({inst, inst})).toString(), xml + " " + xml + " ");
    CIMInstance empty(CIMName("CIM_Empty"));
    // A null property keeps its element with name and type but has no VALUE element, so the null
    // stays visible in the XML.
    empty.addProperty(CIMProperty(CIMName("Size"), CIMValue(CIMTYPE_UINT64, false)));
    EXPECT_EQ(CIMValue(empty).toString(),
              "<INSTANCE CLASSNAME=\"CIM_Empty\" >\n<PROPERTY NAME=\"Size\"  TYPE=\"uint64\">\n</PROPERTY>\n</INSTANCE>\n");
}
