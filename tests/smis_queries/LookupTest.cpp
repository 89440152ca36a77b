// Object-path lookups against the lookup fixture: match rules per operation, the namespace put on
// found paths, error policies and trace lines.
#include "QueryTestSupport.h"


using namespace Pegasus;
using querytest::IsStdLine;
using querytest::Key;
using querytest::QueryTest;

namespace {

using Ids = std::vector<std::string>;

// "SystemName/DeviceID" of a volume or controller, the InstanceID of a pool, "" for the empty path.
std::string Id(const CIMObjectPath& p) {
    // A lookup that finds nothing returns a default path, whose class name is null; it has to be
    // caught before the keys are read, or it would look like a path with missing keys.
    if (p.getClassName().isNull()) return "";
    // The kind of object is told by the keys it has, not by its class. DeviceID is tried first,
    // giving SYS/V1 for a volume; a pool has just its InstanceID, such as SYS:123; what remains,
    // such as a service, gives SYS/SVC-S from SystemName and Name.
    if (Key(p, "DeviceID") != "<none>") return Key(p, "SystemName") + "/" + Key(p, "DeviceID");
    if (Key(p, "InstanceID") != "<none>") return Key(p, "InstanceID");
    return Key(p, "SystemName") + "/" + Key(p, "Name");
}

// Order and repeats are kept, since the list lookups are checked for both.
Ids IdsOf(const Array<CIMObjectPath>& paths) {
    Ids out;
    for (Uint32 i = 0; i < paths.size(); ++i) out.push_back(Id(paths[i]));
    return out;
}


// SetUp runs before each test, so every test gets its own simulator, and the checks on the first
// log line or on the number of lines see only the calls of that test.
class Lookup : public QueryTest {
protected:
    void SetUp() override { Start(kxsim::query::LoadLookupFixture); }
};

TEST_F(Lookup, InstanceLookupsByPropertyName) {
    // Two steps decide a system-filtered lookup. A value equal without regard to case wins: vol on
    // SYS finds V4, whose system SYS-2 contains SYS. If none is equal and exact is false, an
    // instance whose value contains the wanted one is taken: yvol finds V3 on SYS before V2 on
    // XSYSX. Containment runs in one direction, so the wanted system SYS-2 does not accept an
    // instance of SYS.
    const struct {
        const char* name;
        bool plain;  // plain form; otherwise system-filtered
        const char* system;
        const char* cls;
        const char* value;
        bool exact;
        const char* expected;
    } cases[] = {
        {"plain ignores case", true, "", "CIM_StoragePool", "pool1", false, "OTHER:1"},
        {"plain takes the first in provider order", true, "", "CIM_StorageVolume", "myvol1", false, "SYS/V1"},
        {"plain has no containment", true, "", "CIM_StorageVolume", "yvol", false, ""},
        {"plain sees every system", true, "", "CIM_StorageVolume", "VOL", false, "SYS-2/V4"},
        {"not exact: an equal value before containment", false, "SYS", "CIM_StorageVolume", "vol", false, "SYS-2/V4"},
        {"not exact: containment, case-sensitive, equal system first", false, "SYS", "CIM_StorageVolume", "yvol",
         false, "SYS/V3"},
        {"exact: equality only", false, "SYS", "CIM_StorageVolume", "vol", true, "SYS-2/V4"},
        {"system name is contained", false, "XSYSX", "CIM_StorageVolume", "MYVOL1", true, "XSYSX/V2"},
        {"other system", false, "SYS-2", "CIM_StorageVolume", "myvol1", false, ""},
        {"empty system passes all", false, "", "CIM_StorageVolume", "myvol1", true, "SYS/V1"},
        {"unknown system", false, "NOPE", "CIM_StorageVolume", "myvol1", false, ""},
        {"InstanceID stands in for SystemName", false, "SYS", "CIM_StoragePool", "POOL2", true, "SYS:123"},
        {"InstanceID of another system", false, "SYS", "CIM_StoragePool", "pool1", false, ""},
        {"empty wanted value is not contained", false, "SYS", "CIM_StorageVolume", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CIMObjectPath found =
            c.plain ? util.GetObjPathByPropName(conn, c.cls, "ElementName", c.value)
                    : util.GetObjPathByPropName(conn, c.system, c.cls, "ElementName", c.value, c.exact);
        EXPECT_EQ(Id(found), c.expected);
        // A path that was not found has no namespace to compare.
        if (!found.getClassName().isNull()) {
            EXPECT_EQ(found.getNameSpace().getString(), kxsim::query::kQueryNameSpace);
            EXPECT_EQ(found.getHost(), "");
        }
        // GetObjPathByPropNamev2 has no exact argument and must give the same path as the exact
        // form, so it is run only for those cases.
        if (!c.plain && c.exact) {
            EXPECT_EQ(util.GetObjPathByPropNamev2(conn, c.system, c.cls, "ElementName", c.value), found);
        }
    }
    // One read per call, asking for the one property.
    for (const auto& r : sim->requests()) {
        ASSERT_EQ(r.operation, "EnumerateInstances");
        const kxsim::RecordedParam* list = r.param("PropertyList");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->text, "ElementName");
    }
    const auto lines = Lines("SMIS::GetObjPathByPropName");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].level, 0);
    // The first line belongs to the first case, which reads pools; another case put at the top of
    // the table changes the class and the count expected here.
    EXPECT_EQ(lines[0].text, "Class [CIM_StoragePool] got 2 instances");
    // A lookup that finds nothing is not an error, so even the cases with an empty answer leave no
    // line of another level.
    for (const auto& l : lines) EXPECT_EQ(l.level, 0) << l.text;
}

TEST_F(Lookup, ListLookupsByPropertyValues) {
    // Values are compared exactly and with case, unlike the single lookups above. An equal system
    // excludes the merely containing ones: UUID-A on SYS gives V1, while on YS, which no system
    // equals, it gives V1 and V2. That choice is made per value: UUID-D and UUID-C on SYS give one
    // path on SYS-2 and one on SYS, in the order the instances were read.
    const struct {
        const char* name;
        const char* cls;
        const char* prop;
        std::vector<std::string> values;
        const char* system;
        Ids expected;
    } cases[] = {
        {"equal system only", "CIM_StorageVolume", "Name", {"UUID-A"}, "SYS", {"SYS/V1"}},
        {"no equal system: every containing one", "CIM_StorageVolume", "Name", {"UUID-A"}, "YS",
         {"SYS/V1", "XSYSX/V2"}},
        {"a value twice gives the path twice", "CIM_StorageVolume", "Name", {"UUID-A", "UUID-A"}, "XSYSX",
         {"XSYSX/V2", "XSYSX/V2"}},
        {"instance order, not value order", "CIM_StorageVolume", "Name", {"UUID-D", "UUID-C"}, "SYS",
         {"SYS-2/V4", "SYS/V5"}},
        {"case-sensitive", "CIM_StorageVolume", "Name", {"uuid-a"}, "", {}},
        {"instances without the property are skipped", "CIM_StorageVolume", "ElementName", {"myvol1"}, "",
         {"XSYSX/V2", "SYS/V3"}},
        {"no InstanceID fallback", "CIM_StoragePool", "ElementName", {"pool2"}, "SYS", {}},
        {"empty system passes all", "CIM_StoragePool", "ElementName", {"pool2"}, "", {"SYS:123"}},
        {"no values", "CIM_StorageVolume", "Name", {}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Array<String> values;
        for (const auto& v : c.values) values.append(String(v));
        // An Array of String selects one overload; the vector of std::string passed further down
        // selects the other, and both must give the same paths.
        Array<CIMObjectPath> found = util.GetObjPathListByPropNameList(conn, c.cls, c.prop, values, c.system);
        EXPECT_EQ(IdsOf(found), c.expected);
        for (Uint32 i = 0; i < found.size(); ++i)
            EXPECT_EQ(found[i].getNameSpace().getString(), kxsim::query::kQueryNameSpace);
        EXPECT_EQ(IdsOf(util.GetObjPathListByPropNameList(conn, c.cls, c.prop, c.values, c.system)), c.expected);
    }
    const auto lines = Lines("SMIS::GetObjPathListByPropNameList");
    ASSERT_FALSE(lines.empty());
    // The count is what the provider sent, before values or system are looked at: five volumes,
    // although this first case returns one path.
    EXPECT_EQ(lines[0].text, "Class [CIM_StorageVolume] got 5 instances");
}

TEST_F(Lookup, PropertyOfAnotherTypeEndsTheInstanceLookup) {
    // The property has a type these lookups cannot compare as a string. All four forms must let
    // the exception out and leave one error line.
    const struct {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"plain", [&] { util.GetObjPathByPropName(conn, "TST_Odd", "ElementName", "b"); }},
        {"system-filtered", [&] { util.GetObjPathByPropName(conn, "", "TST_Odd", "ElementName", "b", false); }},
        {"v2", [&] { util.GetObjPathByPropNamev2(conn, "", "TST_Odd", "ElementName", "b"); }},
        {"list", [&] { util.GetObjPathListByPropNameList(conn, "TST_Odd", "ElementName", Array<String>{"b"}, ""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole host log is counted here, not the lines of one tag, so an additional line
        // under another tag would be noticed too.
        const size_t before = host.logLines().size();
        // CIMException derives from Exception, so EXPECT_THROW alone would accept it as well. The
        // inner catch records a failure for it and throws it on.
        EXPECT_THROW(
            {
                try {
                    c.call();
                } catch (const CIMException&) {
                    ADD_FAILURE() << "not a CIM error";
                    throw;
                }
            },
            Exception);
        const auto all = host.logLines();
        // ASSERT is needed because the lines below read the last entry.
        ASSERT_EQ(all.size(), before + 2);  // the count line and one standard line
        EXPECT_EQ(all.back().level, 2);
        // The tag ends at the first colon followed by a blank; the double colon inside the tag is
        // followed by a letter and is passed over.
        const std::string text = all.back().text.substr(all.back().text.find(": ") + 2);
        EXPECT_TRUE(IsStdLine(text, "CimUtilPaths.cpp", "Caught Exception: ", true)) << all.back().text;
    }
}

TEST_F(Lookup, NameLookupsByKey) {
    using Call = std::function<CIMObjectPath()>;
    const char* ctl = "CIM_SCSIProtocolController";
    // These lookups read names only and compare keys, with case in both name and value. An empty
    // value means different things: GetObjPathByProp then ignores the system and returns the first
    // name, so NOPE gives SYS/C1, while GetSystemObjPathByProp returns the first name of the
    // system, so NOPE gives nothing.
    const struct {
        const char* name;
        Call call;
        const char* expected;
    } cases[] = {
        {"ByProp system contained", [&] { return util.GetObjPathByProp(conn, ctl, "DeviceID", "C1", "SYS"); }, "SYS/C1"},
        {"ByProp other system", [&] { return util.GetObjPathByProp(conn, ctl, "DeviceID", "C1", "SYS-2"); }, "SYS-2/C1"},
        {"ByProp containment of a part", [&] { return util.GetObjPathByProp(conn, ctl, "DeviceID", "C1", "-2"); },
         "SYS-2/C1"},
        {"ByProp empty value ignores the system",
         [&] { return util.GetObjPathByProp(conn, ctl, "DeviceID", "", "NOPE"); }, "SYS/C1"},
        {"ByProp key value case-sensitive", [&] { return util.GetObjPathByProp(conn, ctl, "DeviceID", "c1", ""); }, ""},
        {"ByProp key name case-sensitive", [&] { return util.GetObjPathByProp(conn, ctl, "deviceid", "C1", ""); }, ""},
        {"ByProp no such pair", [&] { return util.GetObjPathByProp(conn, ctl, "DeviceID", "C2", "SYS-2"); }, ""},
        {"SystemByProp first of the system",
         [&] { return util.GetSystemObjPathByProp(conn, ctl, "SYS-2", "DeviceID", ""); }, "SYS-2/C1"},
        {"SystemByProp key", [&] { return util.GetSystemObjPathByProp(conn, ctl, "SYS", "DeviceID", "C3"); }, "SYS/C3"},
        {"SystemByProp any system", [&] { return util.GetSystemObjPathByProp(conn, ctl, "", "DeviceID", "C2"); },
         "SYS/C2"},
        {"SystemByProp unknown system", [&] { return util.GetSystemObjPathByProp(conn, ctl, "NOPE", "DeviceID", ""); },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CIMObjectPath found = c.call();
        EXPECT_EQ(Id(found), c.expected);
        // Names as the provider gave them: no namespace or host added.
        EXPECT_TRUE(found.getNameSpace().isNull());
        EXPECT_EQ(found.getHost(), "");
    }
    const auto lines = Lines("SMIS::GetObjPathByProp");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].text, "Class <CIM_SCSIProtocolController> got 4 instance names");
    // Four cases of the table call this method and each leaves one line, the one that finds
    // nothing included.
    EXPECT_EQ(Lines("SMIS::GetSystemObjPathByProp").size(), 4u);
}

TEST_F(Lookup, SystemListByKeyValues) {
    // Unlike the list lookup by property, this one tests each name against the values once, so C1
    // given twice returns its path once. The system must be equal or empty: YS, which is contained
    // in SYS, matches nothing.
    const struct {
        const char* name;
        std::vector<std::string> values;
        const char* system;
        Ids expected;
    } cases[] = {
        {"each name once, read order", {"C3", "C1", "C1"}, "SYS", {"SYS/C1", "SYS/C3"}},
        {"empty system passes all", {"C1"}, "", {"SYS/C1", "SYS-2/C1"}},
        {"system compared for equality", {"C1"}, "SYS-2", {"SYS-2/C1"}},
        {"no containment", {"C1"}, "YS", {}},
        {"values case-sensitive", {"c1"}, "", {}},
        {"no values", {}, "SYS", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Array<CIMObjectPath> found =
            util.GetSystemObjPathListByPropList(conn, "CIM_SCSIProtocolController", "DeviceID", c.values, c.system);
        EXPECT_EQ(IdsOf(found), c.expected);
        for (Uint32 i = 0; i < found.size(); ++i) EXPECT_TRUE(found[i].getNameSpace().isNull());
    }
    const auto lines = Lines("SMIS::GetSystemObjPathListByPropList");
    // One line per call, also for the call without values.
    ASSERT_EQ(lines.size(), std::size(cases));
    EXPECT_EQ(lines[0].text, "Class CIM_SCSIProtocolController: got 4 instance names");
}

TEST_F(Lookup, AssociatedNameByKey) {
    const CIMObjectPath v1("TST_StorageVolume.SystemName=\"SYS\",DeviceID=\"V1\"");
    const CIMObjectPath v3("TST_StorageVolume.SystemName=\"SYS\",DeviceID=\"V3\"");
    // V1 is associated with two pools. An empty value takes the first name received, OTHER:1, and
    // a given value must be equal with its case, so sys:123 finds nothing. V3 has no pool, so even
    // the empty value gives an empty path.
    const struct {
        const CIMObjectPath* from;
        const char* value;
        const char* expected;
    } cases[] = {
        {&v1, "", "OTHER:1"}, {&v1, "SYS:123", "SYS:123"}, {&v1, "sys:123", ""}, {&v3, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        CIMObjectPath found = util.GetObjPathByAssnProp(conn, *c.from, "CIM_StoragePool",
                                                        "CIM_AllocatedFromStoragePool", "InstanceID", c.value);
        EXPECT_EQ(Id(found), c.expected);
        if (!found.getClassName().isNull()) {  // as the provider sent it
            // Names from an association request arrive as full paths, with host and namespace, and
            // are returned unchanged; names from an enumeration carry neither.
            EXPECT_EQ(found.getHost(), "127.0.0.1");
            EXPECT_EQ(found.getNameSpace().getString(), kxsim::query::kQueryNameSpace);
        }
    }
    // The filter by association and result class is left to the provider, so both have to be in
    // each request.
    for (const auto& r : sim->requests()) {
        ASSERT_EQ(r.operation, "AssociatorNames");
        ASSERT_NE(r.param("AssocClass"), nullptr);
        EXPECT_EQ(r.param("AssocClass")->text, "CIM_AllocatedFromStoragePool");
        ASSERT_NE(r.param("ResultClass"), nullptr);
        EXPECT_EQ(r.param("ResultClass")->text, "CIM_StoragePool");
    }
    const auto lines = Lines("SMIS::GetObjPathByAssnProp");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "Class [CIM_StoragePool] got 2 instance names");
    // The fourth call starts from V3, and an empty answer still writes the count line.
    EXPECT_EQ(lines[3].text, "Class [CIM_StoragePool] got 0 instance names");
}

TEST_F(Lookup, ValidateSystemNamePrefersTheEqualName) {
    // The service on XSYSX is the one an empty system gives, so it is read first. SYS is contained
    // in that name and still gets its own service, because an equal name wins over an earlier
    // containing one. YS has no equal name and falls back to XSYSX. A null found leaves the path
    // unchecked after a failure.
    const struct {
        const char* system;
        const char* cls;
        bool expected;
        const char* found;  // Id of the found path; "untouched" when it must keep its value
        Ids lines;          // lines under the tag after the count line, as level:text
    } cases[] = {
        {"SYS", "CIM_StorageConfigurationService", true, "SYS/SVC-S",
         {"0:ObjectPath:  TST_StorageConfigurationService.Name=\"SVC-S\",SystemName=\"SYS\""}},
        {"YS", "CIM_StorageConfigurationService", true, "XSYSX/SVC-X",
         {"0:ObjectPath:  TST_StorageConfigurationService.Name=\"SVC-X\",SystemName=\"XSYSX\""}},
        {"", "CIM_StorageConfigurationService", true, "XSYSX/SVC-X",
         {"0:ObjectPath:  TST_StorageConfigurationService.Name=\"SVC-X\",SystemName=\"XSYSX\""}},
        {"XSYSX", "CIM_StorageConfigurationService", true, "XSYSX/SVC-X",
         {"0:ObjectPath:  TST_StorageConfigurationService.Name=\"SVC-X\",SystemName=\"XSYSX\""}},
        {"SYS-2", "CIM_StorageConfigurationService", false, nullptr,
         {"2:Class CIM_StorageConfigurationService for system SYS-2 not found"}},
        {"SYS", "CIM_ReplicationService", false, "untouched", {"2:Class CIM_ReplicationService not found"}},
    };
    // A path that no fixture object has, so a call that writes nothing can be told from one that
    // writes an empty path.
    const CIMObjectPath marker("TST_Marker.K=1");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.system) + " " + c.cls);
        // The lines of earlier cases stay in the log; they are counted here and cut off after the
        // call.
        const size_t before = Lines("SMIS::ValidateSystemName").size();
        CIMObjectPath found = marker;
        EXPECT_EQ(util.ValidateSystemName(conn, c.system, c.cls, found), c.expected);
        if (c.found != nullptr) {
            if (std::string(c.found) == "untouched") {
                EXPECT_EQ(found, marker);
            } else {
                EXPECT_EQ(Id(found), c.found);
                EXPECT_TRUE(found.getNameSpace().isNull());
            }
        }
        auto lines = Lines("SMIS::ValidateSystemName");
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
        // The additional one is the count line, which comes first and is written even when the
        // class has no instances.
        ASSERT_EQ(lines.size(), c.lines.size() + 1);
        EXPECT_EQ(lines[0].level, 0);
        EXPECT_EQ(lines[0].text.rfind(std::string("Class [") + c.cls + "] got ", 0), 0u) << lines[0].text;
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(std::to_string(lines[i + 1].level) + ":" + lines[i + 1].text, c.lines[i]);
    }
}

// Names that contain one another: an equal system or value wins over a containing one read before it;
// containment serves only when nothing is equal.
class NearNames : public QueryTest {
protected:
    void SetUp() override { Start(kxsim::query::LoadNearNamesFixture); }
};

TEST_F(NearNames, EqualNamesBeforeContainingOnes) {
    const char* vol = "CIM_StorageVolume";
    const char* ctl = "CIM_SCSIProtocolController";
    CIMObjectPath service;
    // ARRAY10/V1 is read before the objects of ARRAY1 and its system name contains ARRAY1, so
    // taking the first containing name would return the wrong array. It is the right answer only
    // for ARRAY, which no system equals. For CL1:0 and for the InstanceID ARRAY1:3, the part
    // before the colon counts as the system name.
    const struct {
        const char* name;
        std::function<CIMObjectPath()> call;
        const char* expected;
    } cases[] = {
        {"by value, not exact", [&] { return util.GetObjPathByPropName(conn, "ARRAY1", vol, "ElementName", "Vol1", false); },
         "ARRAY1/V3"},
        {"by value, exact", [&] { return util.GetObjPathByPropNamev2(conn, "ARRAY1", vol, "ElementName", "Vol1"); },
         "ARRAY1/V3"},
        {"by value, no equal value: containing value on the equal system",
         [&] { return util.GetObjPathByPropName(conn, "ARRAY1", vol, "ElementName", "Vol", false); }, "ARRAY1/V2"},
        {"by value, no equal system: first containing",
         [&] { return util.GetObjPathByPropNamev2(conn, "ARRAY", vol, "ElementName", "Vol1"); }, "ARRAY10/V1"},
        {"cluster name before its colon",
         [&] { return util.GetObjPathByPropNamev2(conn, "CL1", vol, "ElementName", "Vol1"); }, "CL1:0/V5"},
        {"pool: system before the colon of the InstanceID",
         [&] { return util.GetObjPathByPropName(conn, "ARRAY1", "CIM_StoragePool", "ElementName", "Pool1", false); },
         "ARRAY1:3"},
        {"by key", [&] { return util.GetObjPathByProp(conn, ctl, "DeviceID", "C1", "ARRAY1"); }, "ARRAY1/C1"},
        {"by key, no equal system", [&] { return util.GetObjPathByProp(conn, ctl, "DeviceID", "C1", "RRAY1"); },
         "ARRAY10/C1"},
        {"system by key", [&] { return util.GetSystemObjPathByProp(conn, ctl, "ARRAY1", "DeviceID", ""); },
         "ARRAY1/C1"},
        {"service of the system",
         [&] {
             // ValidateSystemName returns a bool and hands the path out through its last argument,
             // so the lambda returns the variable to fit the table.
             EXPECT_TRUE(util.ValidateSystemName(conn, "ARRAY1", "CIM_StorageConfigurationService", service));
             return service;
         },
         "ARRAY1/S1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Id(c.call()), c.expected);
    }
    // Name values must be equal: UUID-1 does not bring in the volume with UUID-10, and the equal
    // system leaves out ARRAY10.
    EXPECT_EQ(IdsOf(util.GetObjPathListByPropNameList(conn, vol, "Name", Array<String>{"UUID-1"}, "ARRAY1")),
              Ids{"ARRAY1/V3"});
    // No system equals ARRAY, so all containing ones count, and the two values together give three
    // paths in the order read.
    EXPECT_EQ(IdsOf(util.GetObjPathListByPropNameList(conn, vol, "Name", Array<String>{"UUID-1", "UUID-10"}, "ARRAY")),
              (Ids{"ARRAY10/V1", "ARRAY1/V2", "ARRAY1/V3"}));
}

TEST_F(Lookup, ErrorPoliciesOnProviderErrors) {
    const char* ctl = "CIM_SCSIProtocolController";
    const char* vol = "CIM_StorageVolume";
    const CIMObjectPath v1("TST_StorageVolume.SystemName=\"SYS\",DeviceID=\"V1\"");
    CIMObjectPath found;
    // Two methods turn NOT_FOUND into an empty path with one error line: GetObjPathByProp and
    // GetSystemObjPathByProp. Both rethrow FAILED. The association lookup returns an empty path
    // for NOT_FOUND without an error line. The other methods rethrow whatever is injected here, so
    // a caller of the list forms has to expect an exception even for NOT_FOUND. ValidateSystemName
    // rethrows without a trace of its own.
    const struct {
        const char* name;
        const char* operation;
        CIMStatusCode code;
        std::function<void()> call;
        const char* tag;
        bool rethrown;
        std::vector<std::string> lines;  // error lines under the tag; "std" for the standard CIM line
    } cases[] = {
        {"ByProp not found", "EnumerateInstanceNames", CIM_ERR_NOT_FOUND,
         [&] { EXPECT_EQ(util.GetObjPathByProp(conn, ctl, "DeviceID", "C1", "SYS"), CIMObjectPath()); },
         "SMIS::GetObjPathByProp", false, {"CIM_SCSIProtocolController instance for property DeviceID = C1 not found"}},
        {"ByProp failed", "EnumerateInstanceNames", CIM_ERR_FAILED,
         [&] { util.GetObjPathByProp(conn, ctl, "DeviceID", "C1", "SYS"); }, "SMIS::GetObjPathByProp", true, {"std"}},
        {"SystemByProp not found", "EnumerateInstanceNames", CIM_ERR_NOT_FOUND,
         [&] { EXPECT_EQ(util.GetSystemObjPathByProp(conn, ctl, "SYS", "DeviceID", ""), CIMObjectPath()); },
         "SMIS::GetSystemObjPathByProp", false, {"CIM_SCSIProtocolController Instance for SystemName SYS not found"}},
        {"SystemByProp failed", "EnumerateInstanceNames", CIM_ERR_FAILED,
         [&] { util.GetSystemObjPathByProp(conn, ctl, "SYS", "DeviceID", ""); }, "SMIS::GetSystemObjPathByProp", true,
         {"std"}},
        {"SystemList not found", "EnumerateInstanceNames", CIM_ERR_NOT_FOUND,
         [&] { util.GetSystemObjPathListByPropList(conn, ctl, "DeviceID", {"C1"}, "SYS"); },
         "SMIS::GetSystemObjPathListByPropList", true, {"std-not-found"}},
        {"PropName plain", "EnumerateInstances", CIM_ERR_FAILED,
         [&] { util.GetObjPathByPropName(conn, vol, "Name", "UUID-A"); }, "SMIS::GetObjPathByPropName", true, {"std"}},
        {"PropName system", "EnumerateInstances", CIM_ERR_NOT_FOUND,
         [&] { util.GetObjPathByPropName(conn, "SYS", vol, "Name", "UUID-A", false); }, "SMIS::GetObjPathByPropName",
         true, {"std-not-found"}},
        {"PropName v2", "EnumerateInstances", CIM_ERR_FAILED,
         [&] { util.GetObjPathByPropNamev2(conn, "SYS", vol, "Name", "UUID-A"); }, "SMIS::GetObjPathByPropName", true,
         {"std"}},
        {"list array form", "EnumerateInstances", CIM_ERR_FAILED,
         [&] { util.GetObjPathListByPropNameList(conn, vol, "Name", Array<String>{"UUID-A"}, "SYS"); },
         "SMIS::GetObjPathListByPropNameList", true, {"std"}},
        {"list vector form traces twice", "EnumerateInstances", CIM_ERR_FAILED,
         [&] { util.GetObjPathListByPropNameList(conn, vol, "Name", std::vector<std::string>{"UUID-A"}, "SYS"); },
         "SMIS::GetObjPathListByPropNameList", true, {"std", "std"}},
        {"Validate has no handler", "EnumerateInstanceNames", CIM_ERR_NOT_FOUND,
         [&] { util.ValidateSystemName(conn, "SYS", "CIM_StorageConfigurationService", found); },
         "SMIS::ValidateSystemName", true, {}},
        {"AssnProp: not found is an empty answer of the read", "AssociatorNames", CIM_ERR_NOT_FOUND,
         [&] {
             EXPECT_EQ(util.GetObjPathByAssnProp(conn, v1, "CIM_StoragePool", "CIM_AllocatedFromStoragePool",
                                                 "InstanceID", ""),
                       CIMObjectPath());
         },
         "SMIS::GetObjPathByAssnProp", false, {}},
        {"AssnProp failed", "AssociatorNames", CIM_ERR_FAILED,
         [&] {
             util.GetObjPathByAssnProp(conn, v1, "CIM_StoragePool", "CIM_AllocatedFromStoragePool", "InstanceID", "");
         },
         "SMIS::GetObjPathByAssnProp", true, {"std"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases share a tag, so the lines already present must not be counted for this
        // case.
        const size_t before = Lines(c.tag).size();
        InjectCimError(c.operation, c.code);
        bool thrown = false;
        try {
            c.call();
        } catch (const CIMException& e) {
            thrown = true;
            // The rethrow has to keep the code and message of the provider's error, since callers
            // may decide by the code.
            EXPECT_EQ(e.getCode(), c.code);
            EXPECT_EQ(e.getMessage(), "boom");
        }
        // Many cases use the same operation; a fault left over from one would also strike the
        // next.
        sim->clearFaults();
        EXPECT_EQ(thrown, c.rethrown);
        std::vector<std::string> errors;
        const auto lines = Lines(c.tag);
        // Count lines of level 0 are skipped, so the table lists error lines alone. For the vector
        // form of the list lookup it lists two, as one error is traced twice on its way out.
        for (size_t i = before; i < lines.size(); ++i)
            if (lines[i].level == 2) errors.push_back(lines[i].text);
        // ASSERT ends the test here on a difference, because the loop below uses the same index
        // for both lists.
        ASSERT_EQ(errors.size(), c.lines.size());
        for (size_t i = 0; i < errors.size(); ++i) {
            if (c.lines[i] == "std") {
                EXPECT_TRUE(IsStdLine(errors[i], "CimUtilPaths.cpp", "Caught CIMException: CIM_ERR_FAILED: boom"))
                    << errors[i];
            } else if (c.lines[i] == "std-not-found") {
                EXPECT_TRUE(IsStdLine(errors[i], "CimUtilPaths.cpp", "Caught CIMException: CIM_ERR_NOT_FOUND: boom"))
                    << errors[i];
            } else {
                EXPECT_EQ(errors[i], c.lines[i]);
            }
        }
    }
}

TEST(AssnPath, BuildsTwoReferenceKeysThatParseBack) {
    KxCimUtil util;
    // The DeviceID holds a quote, which is escaped once in this path and must be escaped again
    // when the path becomes a quoted key value of the association.
    const CIMObjectPath source("//10.0.0.1/root/test:TST_StorageVolume.SystemName=\"SYS\",DeviceID=\"V\\\"1\"");
    // The comma lies inside a quoted value, so it must not be taken for the separator between two
    // keys.
    const CIMObjectPath target("TST_StorageVolume.SystemName=\"SYS\",DeviceID=\"V,2\"");
    const std::string text = util.MakeAssnPath("10.0.0.1", "root/test", "TST_StorageSynchronized", "SystemElement",
                                               source.toString(), "SyncedElement", target.toString());
    // The braces matter: with parentheses the line would declare a function that takes a String.
    const CIMObjectPath parsed{String(text)};
    EXPECT_EQ(parsed.getHost(), "10.0.0.1");
    EXPECT_EQ(parsed.getNameSpace().getString(), "root/test");
    EXPECT_EQ(parsed.getClassName().getString(), "TST_StorageSynchronized");
    const auto keys = parsed.getKeyBindings();
    ASSERT_EQ(keys.size(), 2u);
    // Keys are kept sorted by name: SyncedElement, SystemElement.
    EXPECT_EQ(keys[0].getName().getString(), "SyncedElement");
    EXPECT_EQ(keys[1].getName().getString(), "SystemElement");
    // The type is found by the parser, which sees a reference when the unescaped value is itself
    // an object path; a mistake in the escaping would show up here or in the two comparisons
    // below.
    for (Uint32 i = 0; i < 2; ++i) EXPECT_EQ(keys[i].getType(), CIMKeyBinding::REFERENCE);
    // The sorting swaps the two: SyncedElement was passed second but is at index 0, so it holds
    // the target.
    EXPECT_EQ(CIMObjectPath(keys[0].getValue()), target);
    EXPECT_EQ(CIMObjectPath(keys[1].getValue()), source);
    // With neither host nor namespace the text has to begin with the class name, without slashes
    // or a colon before it.
    EXPECT_EQ(util.MakeAssnPath("", "", "TST_A", "A", target.toString(), "B", target.toString()).rfind("TST_A.", 0),
              0u);
}

TEST(AssnPath, InvalidNamesAreTracedAndRethrown) {
    kxtest::RecordingSnapInfo host;
    KxCimUtil util;
    util.m_Logger = &host;
    // The reference is valid, so the class name in the first call and the host in the second are
    // the only causes of the exceptions.
    const String ref = "TST_V.DeviceID=\"1\"";
    // A CIM name must not begin with a digit.
    EXPECT_THROW(util.MakeAssnPath("", "root/test", "1Bad", "A", ref, "B", ref), Exception);
    EXPECT_THROW(util.MakeAssnPath("bad host!", "root/test", "TST_A", "A", ref, "B", ref), Exception);
    const auto lines = host.logLines();
    // One line per failed call; more would mean that an error was traced again on its way out.
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& l : lines) {
        EXPECT_EQ(l.level, 2);
        const std::string tag = "SMIS::MakeAssnPath: ";
        // This test has no fixture and so no Lines helper; the tag is checked and cut off by hand.
        ASSERT_EQ(l.text.compare(0, tag.size(), tag), 0) << l.text;
        EXPECT_TRUE(IsStdLine(l.text.substr(tag.size()), "CimUtilPaths.cpp", "Caught Exception: ", true)) << l.text;
    }
}

}  // namespace
