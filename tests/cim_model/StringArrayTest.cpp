/*
 * Exercises the text, array and name types of the object model, mostly at their edges: searches
 * that miss, ranges past the end, bad indexes and illegal names. Each test builds its own objects,
 * so tests can run in any order. Inside the edit tests one object is changed step by step, and
 * each expectation relies on the steps before it. Reading a range is lenient and clips, while
 * indexing and removing are strict and throw.
 */
#include "cim/Array.h"
#include "cim/CIMName.h"
#include "cim/String.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kxcim;

TEST(ModelString, FindAndSubString) {
    // Dots sit at 3 and 11, "def" starts at 4, "jk" at 12, and the length is 14; the numbers below
    // follow from that.
    const String s("abc.def=ghi.jk");
    EXPECT_EQ(s.find('.'), 3u);
    EXPECT_EQ(s.find('.', 4), 11u);
    // The start index may come before or after the character; both forms skip the dot at 3.
    EXPECT_EQ(s.find(4, '.'), 11u);
    EXPECT_EQ(s.find('x'), PEG_NOT_FOUND);
    EXPECT_EQ(s.find("def"), 4u);
    EXPECT_EQ(s.find(String("jk"), 12), 12u);
    EXPECT_EQ(s.find("zz"), PEG_NOT_FOUND);
    EXPECT_EQ(s.find("a", 100), PEG_NOT_FOUND);
    EXPECT_EQ(s.reverseFind('.'), 11u);
    EXPECT_EQ(s.subString(4, 3), "def");
    EXPECT_EQ(s.subString(12), "jk");
    EXPECT_EQ(s.subString(4, 100), "def=ghi.jk");
    // A start equal to the length is the empty tail, and so is the not-found marker, so a failed
    // search can be passed straight on.
    EXPECT_EQ(s.subString(14), "");
    EXPECT_EQ(s.subString(PEG_NOT_FOUND), "");
    EXPECT_EQ(String(s, 3), "abc");
}

TEST(ModelString, CompareCaseAndConversions) {
    EXPECT_TRUE(String::equalNoCase("ElementName", "elementNAME"));
    EXPECT_FALSE(String::equalNoCase("ElementName", "ElementNam"));
    EXPECT_FALSE(String::equalNoCase("a_", "A-"));
    EXPECT_LT(String::compare("abc", "abd"), 0);
    EXPECT_EQ(String::compare("abc", "abc"), 0);
    EXPECT_GT(String::compare("b", "abc"), 0);
    EXPECT_EQ(String::compareNoCase("ABC", "abc"), 0);
    // By plain character codes 'a' (97) would sort after 'B' (66); this order holds only when case
    // is folded.
    EXPECT_LT(String::compareNoCase("alpha", "Beta"), 0);
    EXPECT_TRUE(String("x") != "y");
    EXPECT_TRUE("x" == String("x"));

    String t("MiXed 1");
    t.toLower();
    EXPECT_EQ(t, "mixed 1");
    t.toUpper();
    EXPECT_EQ(t, "MIXED 1");

    // getCString gives a NUL-terminated copy; a null char* is the empty text.
    const String u("text");
    EXPECT_STREQ(static_cast<const char*>(u.getCString()), "text");
    EXPECT_EQ(String(static_cast<const char*>(nullptr)), "");

    String a("ab");
    a += "cd";
    a += 'e';
    a.append(Char16(0x20AC));  // euro sign, 3 bytes of UTF-8
    EXPECT_EQ(a, "abcde\xE2\x82\xAC");
    // The size counts bytes, not characters: five ASCII letters plus three bytes for the euro
    // sign.
    EXPECT_EQ(a.size(), 8u);
    EXPECT_EQ("x" + String("y") + "z", "xyz");
}

TEST(ModelString, CheckedIndexAndRemove) {
    String s("hello");
    EXPECT_EQ(s[0], 'h');
    EXPECT_EQ(s[4], 'o');
    EXPECT_THROW(s[5], IndexOutOfBoundsException);
    s.remove(1, 2);
    EXPECT_EQ(s, "hlo");
    s.remove(1);
    EXPECT_EQ(s, "h");
    // One character is left, so a count of 2 overruns and throws instead of being clipped as in
    // subString.
    EXPECT_THROW(s.remove(0, 2), IndexOutOfBoundsException);
    EXPECT_THROW(s.remove(2), IndexOutOfBoundsException);
}

TEST(ModelArray, EditAndBounds) {
    Array<Uint32> a;
    a.append(2);
    a.prepend(1);
    a.append(4);
    a.insert(2, 3);
    // Index 4 equals the size at this point, so inserting there appends; one past the size is
    // already out of range.
    a.insert(4, 5);
    ASSERT_EQ(a.size(), 5u);
    for (Uint32 i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], i + 1);
    EXPECT_THROW(a[5], IndexOutOfBoundsException);
    EXPECT_THROW(a.insert(7, 0), IndexOutOfBoundsException);
    EXPECT_THROW(a.remove(4, 2), IndexOutOfBoundsException);
    EXPECT_THROW(a.remove(PEG_NOT_FOUND, 2), IndexOutOfBoundsException);
    a.remove(1, 2);
    EXPECT_EQ(a, Array<Uint32>({1, 4, 5}));
    a.remove(0);
    EXPECT_EQ(a, Array<Uint32>({4, 5}));
    EXPECT_NE(a, Array<Uint32>({4}));
    EXPECT_EQ(a.getData()[1], 5u);
    a.clear();
    EXPECT_EQ(a.size(), 0u);

    // Boolean arrays keep a real bool array behind getData().
    Array<Boolean> b(3, false);
    b[1] = true;
    ASSERT_EQ(b.size(), 3u);
    EXPECT_FALSE(b.getData()[0]);
    EXPECT_TRUE(b.getData()[1]);
    const Array<Boolean> copy(b.getData(), b.size());
    EXPECT_EQ(copy, b);
}

TEST(ModelCIMName, LegalNamesAndCaseInsensitiveEquality) {
    for (const char* ok : {"CIM_Foo", "_x1", "a", "N\xC3\xA4me"}) {
        EXPECT_TRUE(CIMName::legal(ok)) << ok;
        // The braces matter: with parentheses the macro's statement would declare a variable named
        // ok and never check the text.
        EXPECT_NO_THROW(CIMName{ok}) << ok;
    }
    for (const char* bad : {"1abc", " CIM_Foo", "CIM-Foo", "a.b", "a b"}) {
        EXPECT_FALSE(CIMName::legal(bad)) << bad;
        EXPECT_THROW(CIMName{bad}, InvalidNameException) << bad;
    }
    EXPECT_TRUE(CIMName("").isNull());
    EXPECT_EQ(CIMName("ElementName"), CIMName("elementname"));
    EXPECT_NE(CIMName("ElementName"), CIMName("Element"));
}

TEST(ModelCIMNamespaceName, LeadingSlashDroppedAndValidated) {
    EXPECT_EQ(CIMNamespaceName("/root/cimv2").getString(), "root/cimv2");
    EXPECT_EQ(CIMNamespaceName("root/cimv2"), CIMNamespaceName("ROOT/CIMV2"));
    EXPECT_TRUE(CIMNamespaceName("").isNull());
    // Each part between slashes must be a legal name, so an empty part is refused. A lone "/" is
    // refused too, although the empty text gives a null name.
    for (const char* bad : {"root//cimv2", "root/", "/", "9root", "root/ci-mv2", "root:x"})
        EXPECT_THROW(CIMNamespaceName{bad}, InvalidNamespaceNameException) << bad;
}
