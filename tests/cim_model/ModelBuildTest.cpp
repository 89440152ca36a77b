// Building instances cheaply: names whose copies share one text, and
// properties appended without the per-name search.
#include "cim/Pegasus.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace kxcim;

namespace {

const char* const kLong = "SystemCreationClassName";  // longer than any in-place string buffer

// The outcome of building a name: its text, or the exception's message.
template <class Make>
std::string outcome(Make make) {
    try {
        const CIMName n = make();
        return n.isNull() ? "<null>" : n.getString().str();
    } catch (const InvalidNameException& e) {
        return "throws: " + e.getMessage().str();
    }
}

} // namespace

TEST(ModelNameBuild, EveryConstructorValidatesTheSameWay) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"CIM_Foo", "CIM_Foo"},
        {"SystemCreationClassName", "SystemCreationClassName"},
        {"", "<null>"},
        {"9bad", "throws: The CIM name is not valid: 9bad"},
        {"SystemCreationClass-Name", "throws: The CIM name is not valid: SystemCreationClass-Name"},
    };
    for (const Case& c : cases) {
        const String lvalue(c.text);
        EXPECT_EQ(outcome([&] { return CIMName(c.text); }), c.expected) << "const char* " << c.text;
        EXPECT_EQ(outcome([&] { return CIMName(lvalue); }), c.expected) << "const String& " << c.text;
        EXPECT_EQ(outcome([&] { return CIMName(String(c.text)); }), c.expected) << "String&& " << c.text;
    }
}

TEST(ModelNameBuild, FromValidatedSkipsTheCheckAndKeepsTheText) {
    const String text(kLong);
    const CIMName a = CIMName::fromValidated(text);
    const CIMName b = CIMName::fromValidated(String("elementNAME"));
    EXPECT_EQ(a.getString(), kLong);
    EXPECT_EQ(a, CIMName("systemcreationclassname"));
    EXPECT_EQ(b, CIMName("ElementName"));
    EXPECT_TRUE(CIMName::fromValidated(String()).isNull());
    EXPECT_TRUE(CIMName::fromValidated(String("")).getString().empty());
    // The caller vouches for the text: no second check is made.
    EXPECT_EQ(CIMName::fromValidated(String("9bad")).getString(), "9bad");
}

TEST(ModelNameBuild, CopiesShareTheTextAndStayIndependent) {
    const CIMName original(kLong);
    const CIMName copied(original);
    CIMName assigned("Other");
    assigned = original;
    EXPECT_EQ(copied.getString().c_str(), original.getString().c_str());
    EXPECT_EQ(assigned.getString().c_str(), original.getString().c_str());

    // Changing one copy leaves the others as they were.
    assigned = CIMName("ElementName");
    EXPECT_EQ(assigned.getString(), "ElementName");
    CIMName cleared(original);
    cleared.clear();
    EXPECT_TRUE(cleared.isNull());
    EXPECT_EQ(cleared.getString(), "");
    EXPECT_FALSE(original.isNull());
    EXPECT_EQ(original.getString(), kLong);
    EXPECT_EQ(copied.getString(), kLong);

    // A name outlives the one it was copied from.
    CIMName survivor;
    {
        const CIMName source(String(std::string(kLong) + "Extra"));
        survivor = source;
    }
    EXPECT_EQ(survivor.getString(), std::string(kLong) + "Extra");

    CIMName moved(std::move(survivor));
    EXPECT_EQ(moved.getString(), std::string(kLong) + "Extra");
}

// Each of these drops the last holder of some text: a miscounted holder shows
// as a double free or, under the leak checker, as a leak.
TEST(ModelNameBuild, LastHolderFreesTheTextOnce) {
    CIMName a(kLong), b("ElementName");
    a = b;                     // a's old text had no other holder
    EXPECT_EQ(a.getString(), "ElementName");
    a = CIMName("InstanceID");  // moved in over a held text
    EXPECT_EQ(a.getString(), "InstanceID");
    EXPECT_EQ(b.getString(), "ElementName");
    const CIMName& self = a;
    a = self;
    EXPECT_EQ(a.getString(), "InstanceID");

    CIMName last(kLong);
    last.clear();
    EXPECT_TRUE(last.isNull());
    last.clear();
    EXPECT_TRUE(last.isNull());

    CIMName from(kLong);
    CIMName to(std::move(from));
    EXPECT_TRUE(from.isNull());  // a moved-from name is null
    EXPECT_EQ(to.getString(), kLong);
}

TEST(ModelNameBuild, CopiesCrossThreads) {
    const CIMName shared(kLong);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            std::vector<CIMName> held;
            for (int i = 0; i < 5000; ++i) {
                held.push_back(shared);
                if (held.size() == 64) held.clear();
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(shared.getString(), kLong);
    CIMName last(shared);
    EXPECT_EQ(last.getString().c_str(), shared.getString().c_str());
}

TEST(ModelNameBuild, NullNamesCompareAndPrintEmpty) {
    struct Case {
        CIMName a, b;
        bool equal;
    } cases[] = {
        {CIMName(), CIMName(""), true},
        {CIMName(), CIMName("A"), false},
        {CIMName("A"), CIMName(), false},
        {CIMName("Name"), CIMName("NAME"), true},
        {CIMName("Name"), CIMName("Names"), false},
        {CIMName(kLong), CIMName::fromValidated(kLong), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(c.a != c.b, !c.equal) << c.a << " vs " << c.b;
    }
    std::ostringstream os;
    os << '[' << CIMName() << '|' << CIMName(kLong) << ']';
    EXPECT_EQ(os.str(), std::string("[|") + kLong + "]");
}

TEST(ModelInstanceBuild, AppendUncheckedKeepsOrderAndInitializes) {
    CIMInstance inst;
    ASSERT_TRUE(inst.isUninitialized());
    CIMInstance& same = inst.appendPropertyUnchecked(CIMProperty(CIMName("DeviceID"), CIMValue(String("0123"))));
    EXPECT_EQ(&same, &inst);
    EXPECT_FALSE(inst.isUninitialized());
    inst.appendPropertyUnchecked(CIMProperty(CIMName("ElementName"), CIMValue(String("vol1"))))
        .appendPropertyUnchecked(CIMProperty(CIMName("BlockSize"), CIMValue(Uint64(512))));

    ASSERT_EQ(inst.getPropertyCount(), 3u);
    EXPECT_EQ(inst.getProperty(0).getName().getString(), "DeviceID");
    EXPECT_EQ(inst.getProperty(1).getName().getString(), "ElementName");
    EXPECT_EQ(inst.getProperty(2).getName().getString(), "BlockSize");
    EXPECT_EQ(inst.getProperty(2).getValue().toString(), "512");
    EXPECT_EQ(inst.findProperty("elementname"), 1u);

    // The checked add still sees what was appended.
    EXPECT_THROW(inst.addProperty(CIMProperty(CIMName("blocksize"), CIMValue(Uint64(1)))), AlreadyExistsException);
    // No search is made: uniqueness is the caller's to guarantee.
    inst.appendPropertyUnchecked(CIMProperty(CIMName("BlockSize"), CIMValue(Uint64(4096))));
    EXPECT_EQ(inst.getPropertyCount(), 4u);
}

TEST(ModelInstanceBuild, ReserveKeepsPropertiesAndStopsRegrowth) {
    CIMInstance inst;
    inst.reserveProperties(8);
    EXPECT_TRUE(inst.isUninitialized());
    EXPECT_EQ(inst.getPropertyCount(), 0u);

    inst.addProperty(CIMProperty(CIMName("Name"), CIMValue(String("a"))));
    const CIMProperty* first = &inst.getProperty(0);
    for (const char* n : {"P1", "P2", "P3", "P4", "P5", "P6", "P7"})
        inst.appendPropertyUnchecked(CIMProperty(CIMName(n), CIMValue(String(n))));
    EXPECT_EQ(&inst.getProperty(0), first);  // room for all 8: never moved

    inst.reserveProperties(2);  // less than held: nothing lost
    ASSERT_EQ(inst.getPropertyCount(), 8u);
    EXPECT_EQ(inst.getProperty(0).getValue().toString(), "a");
    EXPECT_EQ(inst.getProperty(7).getName().getString(), "P7");
}
