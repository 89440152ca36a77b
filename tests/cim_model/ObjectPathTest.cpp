/*
 * Pins down how CIMObjectPath turns text into host, namespace, class name and typed keys, and back
 * into text. The parsing tests run tables of accepted and rejected texts; the accepted ones are
 * compared with a canonical form in which keys are sorted ignoring case. Later tests compare
 * paths, build them from parts, nest one path inside the key of another, and derive key bindings
 * from CIMValue objects. Building from parts sorts keys just as parsing does, but keeps the
 * spelling of a boolean as given.
 */
#include "cim/CIMInstance.h"
#include "cim/CIMObjectPath.h"
#include "cim/Exception.h"

#include "PathCheck.h"

#include <gtest/gtest.h>

#include <string>

using namespace kxcim;

namespace {

struct PrintCase {
    const char* in;
    const char* out;
};

struct ErrorCase {
    const char* in;
    const char* reason;  // nullptr: only "malformed" is checked
};

// Returns the exception's message, or "parsed" when nothing was thrown. That word does not contain
// "malformed", so a text accepted by mistake fails the caller's search. Other exception types pass
// through and fail the test.
String parseError(const String& text) {
    try {
        CIMObjectPath p(text);
    } catch (const MalformedObjectNameException& e) {
        return e.getMessage();
    }
    return "parsed";
}

} // namespace

TEST(ObjectPathParse, PrintsCanonicalTextAndRoundTrips) {
    // Keys are sorted by name without regard to case: b, A, c come out as A, b, c. Booleans are
    // printed in upper case, while numbers keep their spelling, so -0x1f stays hexadecimal. Two
    // keys whose names differ only in case both survive, in input order.
    const PrintCase cases[] = {
        {"", ""},  // not parseable: handled below
        {"CIM_Foo.b=1,A=2,c=true", "CIM_Foo.A=2,b=1,c=TRUE"},
        {"CIM_Foo", "CIM_Foo"},
        {"CIM_Foo.", "CIM_Foo"},
        {"CIM_Foo.A=1,", "CIM_Foo.A=1"},
        {"CIM_Foo.a=2,A=1", "CIM_Foo.a=2,A=1"},  // duplicates kept, stable order
        {"root/cimv2:CIM_Foo", "root/cimv2:CIM_Foo"},
        {"/root/cimv2:CIM_Foo.K=1", "root/cimv2:CIM_Foo.K=1"},
        {"//myhost/root/cimv2:CIM_Foo.Name=\"x\"", "//myhost/root/cimv2:CIM_Foo.Name=\"x\""},
        {"//MyHost.example.com:5989/root:CIM_Foo", "//MyHost.example.com:5989/root:CIM_Foo"},
        {"//10.0.0.1/interop:CIM_Namespace.Name=\"root/x\"", "//10.0.0.1/interop:CIM_Namespace.Name=\"root/x\""},
        {"//[fe80::1]:5988/root:C.K=1", "//[fe80::1]:5988/root:C.K=1"},
        {"//[fe80::1%eth0]:5988/root:C.K=1", "//[fe80::1%eth0]:5988/root:C.K=1"},
        {"//my_host-1.a1:/root:C", "//my_host-1.a1:/root:C"},
        {"CIM_Foo.A=\"a, b\\\"c\\\\d\"", "CIM_Foo.A=\"a, b\\\"c\\\\d\""},
        {"CIM_Foo.A=\"line\nbreak, and: colon.dot\"", "CIM_Foo.A=\"line\nbreak, and: colon.dot\""},
        {"CIM_Foo.A=\"a=b\"", "CIM_Foo.A=\"a=b\""},
        {"CIM_Foo.A=\"\"", "CIM_Foo.A=\"\""},
        {"CIM_Foo.A=False,B=tRUE", "CIM_Foo.A=FALSE,B=TRUE"},
        {"CIM_Foo.A=-0x1f,B=0,C=-5,D=18446744073709551615,E=0XFFFFFFFFFFFFFFFF",
         "CIM_Foo.A=-0x1f,B=0,C=-5,D=18446744073709551615,E=0XFFFFFFFFFFFFFFFF"},
        {"CIM_Foo.A=-9223372036854775808,B=-0x8000000000000000", "CIM_Foo.A=-9223372036854775808,B=-0x8000000000000000"},
        {"null", "null"},
        {"vol1", "vol1"},
        {"A0B1C2D3E4F5", "A0B1C2D3E4F5"},
        // Reference values: re-parsed, own keys sorted, escapes nest.
        {"CIM_Foo.Ref=\"CIM_Bar.z=1,Y=\\\"s\\\"\"", "CIM_Foo.Ref=\"CIM_Bar.Y=\\\"s\\\",z=1\""},
        {"X.R=\"//h/ns:CIM_Bar.K=1\"", "X.R=\"//h/ns:CIM_Bar.K=1\""},
        {"X.R=\"B.Q=\\\"C.k=\\\\\\\"v\\\\\\\",J=true\\\"\"",
         "X.R=\"B.Q=\\\"C.J=TRUE,k=\\\\\\\"v\\\\\\\"\\\"\""},
    };
    for (const PrintCase& c : cases) {
        // The empty text is refused by the parser and stands in the error table of a later test,
        // yet a default path prints as empty, as checked after the loop.
        if (*c.in == '\0') continue;
        CIMObjectPath p;
        ASSERT_NO_THROW(p = CIMObjectPath(c.in)) << c.in;
        // Sorting reaches into references: in the last row the innermost keys k and J swap places.
        // A quote takes one backslash inside one quoted value and three inside two, because the
        // outer level escapes both the backslash and the quote.
        EXPECT_EQ(p.toString(), c.out) << c.in;
        expectRoundTrip(p);
    }
    EXPECT_EQ(CIMObjectPath().toString(), "");
}

TEST(ObjectPathParse, PartsAndKeyTypes) {
    // The type follows the form of the value. Quoted CIM_Bar.K=1 becomes a reference, while quoted
    // s stays a string, even though a bare word such as vol1 parses as a class name by itself.
    const CIMObjectPath p("//h:1/root/cimv2:CIM_Foo.S=\"s\",B=true,N=0x10,R=\"CIM_Bar.K=1\",Q=\"a=b\"");
    EXPECT_EQ(p.getHost(), "h:1");
    EXPECT_EQ(p.getNameSpace().getString(), "root/cimv2");
    EXPECT_EQ(p.getClassName().getString(), "CIM_Foo");
    const Array<CIMKeyBinding>& k = p.getKeyBindings();
    ASSERT_EQ(k.size(), 5u);
    // Rows stand in sorted order B, N, Q, R, S, not in the S, B, N, R, Q of the input.
    const struct {
        const char* name;
        const char* value;
        CIMKeyBinding::Type type;
    } want[] = {{"B", "TRUE", CIMKeyBinding::BOOLEAN},
                {"N", "0x10", CIMKeyBinding::NUMERIC},
                {"Q", "a=b", CIMKeyBinding::STRING},
                {"R", "CIM_Bar.K=1", CIMKeyBinding::REFERENCE},
                {"S", "s", CIMKeyBinding::STRING}};
    for (Uint32 i = 0; i < 5; ++i) {
        EXPECT_EQ(k[i].getName().getString(), want[i].name);
        EXPECT_EQ(k[i].getValue(), want[i].value) << want[i].name;
        EXPECT_EQ(k[i].getType(), want[i].type) << want[i].name;
    }
}

TEST(ObjectPathParse, MalformedTextsGiveTheirReasons) {
    // Numbers must fit 64 bits: unsigned up to 18446744073709551615, negative down to
    // -9223372036854775808, and one step beyond either is refused. A key name is read up to the
    // equal sign, so A=1,,B=2 reports ",B" as the name. A backslash before the letter n is
    // malformed, although a real line break inside quotes is accepted in the earlier table.
    const ErrorCase cases[] = {
        {"", "class name  not a legal CIM name"},
        {" CIM_Foo", "class name  CIM_Foo not a legal CIM name"},
        {"1abc", "class name 1abc not a legal CIM name"},
        {"0123456789ABCDEF", "class name 0123456789ABCDEF not a legal CIM name"},
        {"CIM-Foo.K=1", "class name CIM-Foo not a legal CIM name"},
        {"//myhost/CIM_Foo.K=1", "host specified, missing namespace"},
        {"//myhost/:CIM_Foo", "host specified, missing namespace"},
        {"CIM_Foo.A=007", "invalid key-value pair, invalid number value 007"},
        {"CIM_Foo.A=-01", "invalid key-value pair, invalid number value -01"},
        {"CIM_Foo.A=+5", "invalid key-value pair, invalid number value +5"},
        {"CIM_Foo.A=1.5", "invalid key-value pair, invalid number value 1.5"},
        {"CIM_Foo.A=", "invalid key-value pair, invalid number value "},
        {"CIM_Foo.A='x'", "invalid key-value pair, invalid number value 'x'"},
        {"CIM_Foo.A=18446744073709551616", "invalid key-value pair, invalid number value 18446744073709551616"},
        {"CIM_Foo.A=0x10000000000000000", "invalid key-value pair, invalid number value 0x10000000000000000"},
        {"CIM_Foo.A=0x", "invalid key-value pair, invalid number value 0x"},
        {"CIM_Foo.A=-", "invalid key-value pair, invalid negative number value -"},
        {"CIM_Foo.A=-9223372036854775809", "invalid key-value pair, invalid negative number value -9223372036854775809"},
        {"CIM_Foo.A=-0x8000000000000001", "invalid key-value pair, invalid negative number value -0x8000000000000001"},
        {"CIM_Foo.A=\"abc", "invalid key-value pair, missing quote in key value"},
        {"CIM_Foo.A=\"abc\\", "invalid key-value pair, missing quote in key value"},
        {"CIM_Foo.A=\"a\\nb\"", "invalid key-value pair, malformed value"},
        {"CIM_Foo.A=tru", "invalid key-value pair, value should be TRUE or FALSE"},
        {"CIM_Foo.A=Fa1se", "invalid key-value pair, value should be TRUE or FALSE"},
        {"CIM_Foo.A=\"x\"B=\"y\"", "invalid key-value pair, next key-value pair has to start with comma"},
        {"CIM_Foo.A=1,,B=2", "invalid key-value pair, invalid key name:,B"},
        {"CIM_Foo.A = 1", "invalid key-value pair, invalid key name:A "},
        {"CIM_Foo.1A=1", "invalid key-value pair, invalid key name:1A"},
        {"CIM_Foo.A", "invalid key-value pair, missing equal sign"},
        {"//myhost", "missing slash after hostname"},
        {"///root:C", "invalid hostname"},
        {"//-bad/root:C", "invalid hostname"},
        {"//bad_host!/root:C", "invalid hostname"},
        {"//1.2.3/root:C", "invalid hostname"},
        {"//[fe80::1%]/root:C", "invalid hostname"},
        {"//[fe80::1%e!]/root:C", "invalid hostname"},
        {"//a..b/root:C", "invalid hostname"},
        {"//h:65536/root:C", "invalid hostname"},
        {"//h:12a/root:C", "invalid hostname"},
        {"//[zz]/root:C", "invalid hostname"},
        {"//h b/root:C", "invalid hostname"},
        {"root//x:C", "invalid namespace name"},
        {"123:C", "invalid namespace name"},
        {":CIM_Foo", nullptr},
        {"ns:a:b", nullptr},
    };
    for (const ErrorCase& c : cases) {
        const String msg = parseError(c.in);
        EXPECT_NE(msg.find("malformed"), PEG_NOT_FOUND) << c.in << " -> " << msg;
        if (c.reason) {
            EXPECT_EQ(msg, "malformed object name: " + String(c.in) + ", reason:\"" + c.reason + "\"") << c.in;
        }
    }
}

TEST(ObjectPathParse, FailedSetLeavesPathUnchanged) {
    CIMObjectPath p("root:CIM_Foo.K=1");
    // The bad number comes after the class name, by which point the lack of a namespace is already
    // known. Writing into p while parsing could have lost root before the throw.
    EXPECT_THROW(p.set("CIM_Foo.K=007"), MalformedObjectNameException);
    EXPECT_EQ(p.toString(), "root:CIM_Foo.K=1");
    p.set("CIM_Bar");
    EXPECT_EQ(p.toString(), "CIM_Bar");
}

TEST(ObjectPathEquality, FollowsKeyTypesAndIgnoresCaseOfNames) {
    // Numbers compare by value, so 10 equals 0xA and -0 equals 0, but a quoted 1 does not equal a
    // plain 1 because the types differ. Host, namespace, class and key names ignore case; string
    // values do not. References are compared as paths under the same rules, which is why reordered
    // keys inside one still match.
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"CIM_Foo.A=10", "cim_foo.a=0xA", true},
        {"CIM_Foo.A=-0", "CIM_Foo.A=0", true},
        {"CIM_Foo.A=-1", "CIM_Foo.A=1", false},
        {"CIM_Foo.A=\"1\"", "CIM_Foo.A=1", false},
        {"CIM_Foo.A=\"x\"", "CIM_Foo.A=\"X\"", false},
        {"CIM_Foo.A=true", "CIM_Foo.A=TRUE", true},
        {"CIM_Foo.A=1,B=2", "CIM_Foo.B=2,A=1", true},
        {"CIM_Foo.A=1", "CIM_Foo.A=1,B=2", false},
        {"CIM_Foo.A=1", "CIM_Bar.A=1", false},
        {"//HOST/ROOT/CIMV2:CIM_Foo.A=1", "//host/root/cimv2:cim_foo.a=1", true},
        {"root:CIM_Foo", "CIM_Foo", false},
        {"//h/root:CIM_Foo.A=1", "root:CIM_Foo.A=1", false},
        {"//h/root:CIM_Foo", "//g/root:CIM_Foo", false},
        {"C.R=\"B.y=1,x=0x2\"", "C.R=\"b.X=2,Y=1\"", true},
        {"C.R=\"B.y=1\"", "C.R=\"B.y=2\"", false},
        {"C.R=\"//h/n:B.y=1\"", "C.R=\"B.y=1\"", false},
    };
    for (const auto& c : cases) {
        const CIMObjectPath a(c.a), b(c.b);
        EXPECT_EQ(a == b, c.equal) << c.a << " vs " << c.b;
        // A lopsided comparison, such as one that looks up only the left path's keys in the right
        // one, would pass one way and fail the other: take A=1 against A=1,B=2.
        EXPECT_EQ(b == a, c.equal) << c.b << " vs " << c.a;
        EXPECT_EQ(a.identical(b), c.equal) << c.a << " vs " << c.b;
        if (c.equal) {
            // Equal paths have to give equal hashes or hash lookups would miss them, so the hash
            // cannot come from the raw text: 10 and 0xA must agree. Unequal paths may collide,
            // hence no check for them.
            EXPECT_EQ(a.makeHashCode(), b.makeHashCode()) << c.a;
        }
    }
}

TEST(ObjectPathParts, BuiltPathsSortKeysAndPrint) {
    Array<CIMKeyBinding> keys;
    keys.append(CIMKeyBinding("Zeta", "z", CIMKeyBinding::STRING));
    keys.append(CIMKeyBinding("Beta", "true", CIMKeyBinding::BOOLEAN));  // kept as given
    keys.append(CIMKeyBinding("alpha", "CIM_Bar.z=1,Y=2", CIMKeyBinding::REFERENCE));
    const CIMObjectPath p("", CIMNamespaceName("root/cimv2"), CIMName("CIM_Foo"), keys);
    EXPECT_EQ(p.toString(), "root/cimv2:CIM_Foo.alpha=\"CIM_Bar.Y=2,z=1\",Beta=true,Zeta=\"z\"");
    // The hand-built "true" parses back upper-cased: equal path, different text.
    const CIMObjectPath reparsed(p.toString());
    EXPECT_TRUE(reparsed == p);
    EXPECT_EQ(reparsed.toString(), "root/cimv2:CIM_Foo.alpha=\"CIM_Bar.Y=2,z=1\",Beta=TRUE,Zeta=\"z\"");
    expectRoundTrip(reparsed);
    EXPECT_TRUE(p == CIMObjectPath("root/cimv2:CIM_Foo.Beta=TRUE,Zeta=\"z\",alpha=\"CIM_Bar.z=1,Y=2\""));

    // Upper case matters here: q goes through the round-trip check below, and a lower-case false
    // would come back from parsing as FALSE.
    keys[1].setValue("FALSE");
    CIMObjectPath q;
    q.setClassName("CIM_Foo");
    q.setKeyBindings(keys);
    EXPECT_EQ(q.getKeyBindings()[0].getName().getString(), "alpha");
    EXPECT_EQ(q.getKeyBindings()[2].getName().getString(), "Zeta");
    expectRoundTrip(q);

    // Host without namespace prints an empty namespace; it does not parse back.
    CIMObjectPath h("myhost", CIMNamespaceName(), CIMName("CIM_Foo"));
    EXPECT_EQ(h.toString(), "//myhost/:CIM_Foo");
    h.setNameSpace("interop");
    EXPECT_EQ(h.toString(), "//myhost/interop:CIM_Foo");
    expectRoundTrip(h);

    // Parts that do not make a path: the bad part and its reason.
    const auto partsError = [](const String& host, const char* refValue) -> std::string {
        Array<CIMKeyBinding> k;
        // A null refValue means a path with no keys, so that a failure can be put down to the host
        // alone.
        if (refValue) k.append(CIMKeyBinding("R", refValue, CIMKeyBinding::REFERENCE));
        try {
            CIMObjectPath(host, CIMNamespaceName("root"), CIMName("C"), k);
        } catch (const MalformedObjectNameException& e) {
            return e.getMessage().str();
        }
        return "built";
    };
    // The message quotes the part at fault rather than the whole path; for a reference key that is
    // the key's value, with the reason from parsing it.
    EXPECT_EQ(partsError("bad host", nullptr), "malformed object name: bad host, reason:\"invalid hostname\"");
    EXPECT_EQ(partsError("", "not a path!"),
              "malformed object name: not a path!, reason:\"class name not a path! not a legal CIM name\"");
    EXPECT_EQ(partsError("", "CIM_Bar.K=1"), "built");
    EXPECT_THROW(h.setHost("h:99999"), MalformedObjectNameException);
    EXPECT_EQ(h.getHost(), "myhost");
}

TEST(ObjectPathParts, NestedReferenceKeepsHostAndEscapesNest) {
    Array<CIMKeyBinding> inner;
    inner.append(CIMKeyBinding("Name", "a\"b\\c", CIMKeyBinding::STRING));
    const CIMObjectPath target("array1:5988", CIMNamespaceName("root/x"), CIMName("CIM_Vol"), inner);
    // The value a"b\c holds one quote and one backslash, and printing puts a backslash before
    // both.
    EXPECT_EQ(target.toString(), "//array1:5988/root/x:CIM_Vol.Name=\"a\\\"b\\\\c\"");

    Array<CIMKeyBinding> outer;
    outer.append(CIMKeyBinding("Dependent", CIMValue(target)));
    outer.append(CIMKeyBinding("Antecedent", CIMValue(CIMObjectPath("CIM_Sys.Name=\"s\""))));
    const CIMObjectPath assoc("", CIMNamespaceName("root/x"), CIMName("CIM_Dep"), outer);
    EXPECT_EQ(assoc.toString(),
              "root/x:CIM_Dep.Antecedent=\"CIM_Sys.Name=\\\"s\\\"\","
              "Dependent=\"//array1:5988/root/x:CIM_Vol.Name=\\\"a\\\\\\\"b\\\\\\\\c\\\"\"");
    expectRoundTrip(assoc);

    // The nested path comes back intact from the reference key.
    const CIMObjectPath back(assoc.getKeyBindings()[1].getValue());
    // Index 1 is Dependent, since the keys were sorted. The binding holds the target's printed
    // text with one level of escapes, and parsing it removes that level.
    EXPECT_TRUE(back == target);
    EXPECT_EQ(back.getKeyBindings()[0].getValue(), "a\"b\\c");
}

TEST(ModelKeyBinding, FromValues) {
    const CIMObjectPath ref("CIM_Bar.K=1");
    // The type of the CIMValue picks the key type: char16 and datetime values become strings,
    // while integers and reals share NUMERIC. A real is written with 17 significant digits, enough
    // to give back the same double.
    const struct {
        CIMValue value;
        CIMKeyBinding::Type type;
        const char* text;
    } cases[] = {
        {CIMValue(true), CIMKeyBinding::BOOLEAN, "TRUE"},
        {CIMValue(false), CIMKeyBinding::BOOLEAN, "FALSE"},
        {CIMValue(Uint8(200)), CIMKeyBinding::NUMERIC, "200"},
        {CIMValue(Sint8(-7)), CIMKeyBinding::NUMERIC, "-7"},
        {CIMValue(Uint64(18446744073709551615ull)), CIMKeyBinding::NUMERIC, "18446744073709551615"},
        {CIMValue(Sint64(-5)), CIMKeyBinding::NUMERIC, "-5"},
        {CIMValue(Real64(1.5)), CIMKeyBinding::NUMERIC, "1.5000000000000000e+00"},
        {CIMValue(Char16('x')), CIMKeyBinding::STRING, "x"},
        {CIMValue("a \"q\""), CIMKeyBinding::STRING, "a \"q\""},
        {CIMValue(CIMDateTime("20240102030405.123456+060")), CIMKeyBinding::STRING, "20240102030405.123456+060"},
        {CIMValue(ref), CIMKeyBinding::REFERENCE, "CIM_Bar.K=1"},
    };
    for (const auto& c : cases) {
        const CIMKeyBinding k("K", c.value);
        EXPECT_EQ(k.getType(), c.type) << c.text;
        EXPECT_EQ(k.getValue(), c.text);
        EXPECT_TRUE(k.equal(c.value)) << c.text;
    }
    // A key holds one scalar or a reference, so arrays, even an empty one, and embedded instances
    // or objects are refused.
    for (const CIMValue& bad : {CIMValue(Array<Uint32>({1})), CIMValue(CIMInstance(CIMName("C"))),
                                CIMValue(CIMObject(CIMInstance(CIMName("C")))), CIMValue(Array<String>())}) {
        try {
            CIMKeyBinding("K", bad);
            ADD_FAILURE() << "no exception for " << cimTypeToString(bad.getType());
        } catch (const TypeMismatchException& e) {
            EXPECT_EQ(e.getMessage(), "type mismatch") << cimTypeToString(bad.getType());
        }
        // Comparing with such a value answers false rather than throwing, and the array holding 1
        // does not match the key text 1.
        EXPECT_FALSE(CIMKeyBinding("K", "1", CIMKeyBinding::NUMERIC).equal(bad));
    }
    EXPECT_TRUE(CIMKeyBinding("K", "0xA", CIMKeyBinding::NUMERIC).equal(CIMValue(Uint32(10))));
}
