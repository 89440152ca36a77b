// Property reads (key bindings, instances, through the connection, several at once) and the update
// of one property on the provider.
#include "QueryTestSupport.h"

#include <functional>
#include <iterator>
#include <map>
#include <optional>

using namespace Pegasus;
using querytest::QueryTest;

namespace {

const char* const kSettingPath = "TST_Setting.InstanceID=\"S1\"";
// Compared as text with what a read of SyncedElement returns, so the order of the keys and the
// quoting matter.
const char* const kVolumeV2 = "TST_StorageVolume.DeviceID=\"V2\",SystemName=\"SYS\"";

// Of the two Name bindings the first one, "N1", is returned. A name in other case and a missing
// key both give empty text, and a numeric key comes back as its digits.
TEST(KeyRead, FirstBindingNamedExactly) {
    KxCimUtil util;
    const CIMObjectPath path("CIM_X.SystemName=\"SYS\",Name=\"N1\",Name=\"N2\",Count=7");
    // The value of this key is itself a path, so its quotes are escaped inside the outer ones. The
    // read must return it with that escaping removed.
    const CIMObjectPath assoc(String("CIM_A.Antecedent=\"") + "CIM_P.InstanceID=\\\"P\\\"" + "\"");
    const struct {
        const CIMObjectPath* path;
        const char* key;
        const char* expected;
    } cases[] = {
        {&path, "Name", "N1"},           {&path, "name", ""},   {&path, "SystemName", "SYS"},
        {&path, "Count", "7"},           {&path, "Missing", ""}, {&assoc, "Antecedent", "CIM_P.InstanceID=\"P\""},
    };
    for (const auto& c : cases) EXPECT_EQ(util.GetPropByObjPath(*c.path, c.key), c.expected) << c.key;
    EXPECT_EQ(util.GetObjectPathString(path), path.toString().str());
    EXPECT_EQ(util.GetObjectPathString(CIMObjectPath()), "");
}

// Both readers must give the same text. "Empty" and "Missing" both read as "", and only the found
// flag tells a null property from an absent one. An array gives each element followed by a blank,
// hence "1 2 ".
TEST(InstanceRead, ExactNameFirstMatchAndValueText) {
    kxtest::RecordingSnapInfo host;
    KxCimUtil util;
    util.m_Logger = &host;
    CIMInstance inst(CIMName("TST_X"));
    inst.addProperty(CIMProperty(CIMName("ElementName"), CIMValue(String("vol 1"))));
    inst.addProperty(CIMProperty(CIMName("Sizes"), CIMValue(Array<Uint16>{1, 2})));
    inst.addProperty(CIMProperty(CIMName("Ref"), CIMValue(CIMObjectPath("CIM_P.InstanceID=\"P\""))));
    inst.addProperty(CIMProperty(CIMName("Empty"), CIMValue(CIMTYPE_STRING, false)));
    const struct {
        const char* name;
        const char* expected;
        bool found;
    } cases[] = {
        {"ElementName", "vol 1", true}, {"elementname", "", false}, {"Sizes", "1 2 ", true},
        {"Ref", "CIM_P.InstanceID=\"P\"", true}, {"Empty", "", true}, {"Missing", "", false},
    };
    // This connection is never opened; the values have to come from the instance in hand.
    KxCimConnection unused;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(util.GetCIMProp(inst, c.name), c.expected);
        bool found = false;
        EXPECT_EQ(util.GetInstanceProp(unused, inst, c.name, found), c.expected);
        EXPECT_EQ(found, c.found);
        // A miss leaves the flag as it was, so a caller that reuses one flag for several names has
        // to reset it before each read.
        found = true;  // never cleared
        util.GetInstanceProp(unused, inst, c.name, found);
        EXPECT_TRUE(found);
    }
    // An absent property is an ordinary answer and leaves no trace line.
    EXPECT_TRUE(host.logLines().empty());
}

// Runs the util against a simulated provider. Tests look at both ends of an update: Stored reads
// what the repository holds afterwards, and Modify finds the request that was sent.
class PropertyOverProvider : public QueryTest {
protected:
    void SetUp() override { Start(kxsim::query::LoadUpdateFixture); }

    // The stored value of a property of S1 in the simulator.
    CIMValue Stored(const char* name) {
        // The checks sit in a lambda because a fatal assertion can only return from a void
        // function. When one fails, it leaves just the lambda, and the caller gets the default
        // value along with the recorded failure.
        CIMValue out;
        sim->withRepository([&](kxsim::Repository& r) {
            const CIMInstance* inst = r.find(kxsim::query::kQueryNameSpace, CIMObjectPath(kSettingPath));
            ASSERT_NE(inst, nullptr);
            Uint32 i = inst->findProperty(CIMName(name));
            ASSERT_NE(i, PEG_NOT_FOUND);
            out = inst->getProperty(i).getValue();
        });
        return out;
    }
    // Returns the first recorded ModifyInstance, so a test that updates more than once must clear
    // the requests before each update. Empty if none was sent.
    std::optional<kxsim::RecordedRequest> Modify() const {
        for (const auto& r : sim->requests())
            if (r.operation == "ModifyInstance") return r;
        return std::nullopt;
    }
};

// Names are matched with case, so "accESS" gives the same empty text as a missing property.
// Neither is logged, and both still cost a request, which makes five requests for five reads.
TEST_F(PropertyOverProvider, ReadThroughTheConnection) {
    EXPECT_EQ(util.GetCIMProp(conn, std::string(kSettingPath), "ElementName"), "old");
    EXPECT_EQ(util.GetCIMProp(conn, CIMObjectPath(kSettingPath), "Access"), "2");
    EXPECT_EQ(util.GetCIMProp(conn, std::string(kSettingPath), "SyncedElement"), kVolumeV2);
    EXPECT_EQ(util.GetCIMProp(conn, std::string(kSettingPath), "accESS"), "");
    EXPECT_EQ(util.GetCIMProp(conn, std::string(kSettingPath), "Missing"), "");
    EXPECT_TRUE(Lines("SMIS::GetCIMProp").empty());
    // Each read is one GetInstance with all properties.
    EXPECT_EQ(smistest::CountRequests(*sim, "GetInstance"), 5u);
}

// A malformed path fails before any request, a provider error after one. The caller sees the same
// empty text for both and can tell them apart only by the log line. The "%s" in the provider's
// message must reach the log unchanged.
TEST_F(PropertyOverProvider, ReadFailuresGiveEmptyTextAndOneStandardLine) {
    // A text that is not a path: the provider is not asked.
    EXPECT_EQ(util.GetCIMProp(conn, std::string("1 not a path"), "ElementName"), "");
    EXPECT_EQ(smistest::CountRequests(*sim, "GetInstance"), 0u);
    // A provider error.
    InjectCimError("GetInstance", CIM_ERR_NOT_FOUND, "no %s such");
    EXPECT_EQ(util.GetCIMProp(conn, std::string(kSettingPath), "ElementName"), "");

    const auto lines = Lines("SMIS::GetCIMProp");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_TRUE(querytest::IsStdLine(lines[0].text, "CimUtilProps.cpp",
                                     "Caught Exception: malformed object name: 1 not a path", true))
        << lines[0].text;
    EXPECT_EQ(lines[1].level, 2);
    EXPECT_TRUE(querytest::IsStdLine(lines[1].text, "CimUtilProps.cpp", "Caught CIMException: CIM_ERR_NOT_FOUND: no %s such"))
        << lines[1].text;
}

// Within a deciding scope a property read that failed raises as the outermost lookup answers; the
// lookups it calls, and a read that only names something, answer empty as they do outside one.
TEST_F(PropertyOverProvider, FailedReadRaisesWithinADecision) {
    const std::string setting(kSettingPath);
    std::string seen;  // what the reads of a case answered
    auto read = [&] {
        // The brackets are added only once the read has returned. A read that raises therefore
        // leaves nothing in seen, while one that answers empty leaves "[]".
        seen += "[" + util.GetCIMProp(conn, setting, "ElementName") + "]";
        return seen;
    };
    const struct {
        const char* name;
        std::function<void()> run;
        bool raises;
        const char* seen;
        size_t requests;
    } cases[] = {
        {"outside a decision", [&] { read(); }, false, "[]", 1},
        {"within a decision",
         [&] {
             // The scope lasts until the end of the lambda. The read is itself the outermost
             // lookup here, so it raises at once and seen stays empty.
             KxDecidingReads deciding(conn);
             read();
         },
         true, "", 1},
        {"called by a lookup within a decision",
         [&] {
             KxDecidingReads deciding(conn);
             // The lookup around them makes both reads nested: the first answers empty and the
             // second still runs and gets "old". The error is raised only when the outer lookup
             // answers, so seen is "[][old]" although the case raises.
             KxLookup(conn, [&] {
                 read();
                 return read();
             });
         },
         true, "[][old]", 2},
        {"a naming read within a decision",
         [&] {
             KxDecidingReads deciding(conn);
             // The failure does not raise here, but the scope remembers it, and Failed lets the
             // deciding code ask for it afterwards.
             KxNamingRead(conn, read);
             EXPECT_TRUE(deciding.Failed());
         },
         false, "[]", 1},
        {"a lookup after a naming read that failed",
         [&] {
             KxDecidingReads deciding(conn);
             KxNamingRead(conn, read);
             // This read succeeds and must not raise for the earlier failure of the naming read,
             // which is not its own.
             read();
         },
         false, "[][old]", 2},
        {"within a decision opened inside a lookup",
         [&] {
             KxLookup(conn, [&] {
                 // Opened inside the lookup, the scope makes the read the outermost one again. It
                 // raises at once and does not wait for the surrounding lookup.
                 KxDecidingReads deciding(conn);
                 return read();
             });
         },
         true, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim->clearRequests();
        // The fault hits a single request: in the rows with two reads the first one fails and the
        // second gets "old".
        InjectCimError("GetInstance", CIM_ERR_FAILED, "refused");
        seen.clear();
        bool raised = false;
        // Only a CIMException counts as the expected raise, and it must still carry the provider's
        // code. Any other exception type leaves the loop and fails the test.
        try {
            c.run();
        } catch (const CIMException& e) {
            raised = true;
            EXPECT_EQ(e.getCode(), CIM_ERR_FAILED);
        }
        EXPECT_EQ(raised, c.raises);
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(smistest::CountRequests(*sim, "GetInstance"), c.requests);
        // Keeps a fault that was not used up from reaching the next row.
        sim->clearFaults();
    }
}

TEST_F(PropertyOverProvider, PathTextFormsTakeEveryTextType) {
    // A path text given as std::string, CIM string or C text is read by the path-text form: a text
    // that is not a path gives empty text / false from inside the handler, never an exception.
    using Read = std::function<std::string(const char*)>;
    using ReadList = std::function<bool(const char*, std::map<std::string, std::string>&)>;
    // Each row fixes the type of the argument, since that type picks the overload. The common
    // signature with C text lets one loop run them all.
    const struct {
        const char* name;
        Read read;
        ReadList readList;
    } cases[] = {
        {"std::string", [&](const char* t) { return util.GetCIMProp(conn, std::string(t), "ElementName"); },
         [&](const char* t, std::map<std::string, std::string>& m) { return util.GetCIMPropList(conn, std::string(t), m); }},
        {"String", [&](const char* t) { return util.GetCIMProp(conn, String(t), "ElementName"); },
         [&](const char* t, std::map<std::string, std::string>& m) { return util.GetCIMPropList(conn, String(t), m); }},
        {"C text", [&](const char* t) { return util.GetCIMProp(conn, t, "ElementName"); },
         [&](const char* t, std::map<std::string, std::string>& m) { return util.GetCIMPropList(conn, t, m); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim->clearRequests();
        std::string text;
        EXPECT_NO_THROW(text = c.read("1 not a path"));
        EXPECT_EQ(text, "");
        // The value "keep" is a marker: a call that fails must leave the caller's map untouched,
        // and a later good call must overwrite it.
        std::map<std::string, std::string> props = {{"ElementName", "keep"}};
        bool all = true;
        EXPECT_NO_THROW(all = c.readList("600A0B80 not a path", props));
        EXPECT_FALSE(all);
        EXPECT_EQ(props["ElementName"], "keep");
        EXPECT_EQ(smistest::CountRequests(*sim, "GetInstance"), 0u);

        // The same overloads must also work for a valid path, or the empty answers above would
        // prove little.
        EXPECT_EQ(c.read(kSettingPath), "old");
        EXPECT_TRUE(c.readList(kSettingPath, props));
        EXPECT_EQ(props["ElementName"], "old");
    }
}

// The keys of the map name the properties wanted and the values receive the results. The answer is
// true only if each one was found. An empty map is refused with a log line and no request.
TEST_F(PropertyOverProvider, SeveralPropertiesAtOnce) {
    std::map<std::string, std::string> none;
    EXPECT_FALSE(util.GetCIMPropList(conn, std::string(kSettingPath), none));
    const auto emptyLines = Lines("GetCIMPropList");
    ASSERT_EQ(emptyLines.size(), 1u);
    EXPECT_EQ(emptyLines[0].level, 2);
    EXPECT_EQ(emptyLines[0].text, "Empty property list passed in. Nothing to process.");
    EXPECT_EQ(smistest::CountRequests(*sim, "GetInstance"), 0u);

    std::map<std::string, std::string> some = {{"elementname", "x"}, {"Missing", "keep"}};
    // One name is found and one is not: the found value is filled in although the answer is false,
    // and the other entry keeps its old text. A caller must not take false to mean that nothing
    // changed.
    EXPECT_FALSE(util.GetCIMPropList(conn, std::string(kSettingPath), some));
    EXPECT_EQ(some["elementname"], "old");  // names ignore case here
    EXPECT_EQ(some["Missing"], "keep");

    std::map<std::string, std::string> all = {{"Access", ""}, {"SyncedElement", ""}};
    EXPECT_TRUE(util.GetCIMPropList(conn, CIMObjectPath(kSettingPath), all));
    EXPECT_EQ(all["Access"], "2");
    EXPECT_EQ(all["SyncedElement"], kVolumeV2);

    InjectCimError("GetInstance", CIM_ERR_FAILED);
    std::map<std::string, std::string> failed = {{"Access", "keep"}};
    // When the read itself fails, no entry is touched.
    EXPECT_FALSE(util.GetCIMPropList(conn, std::string(kSettingPath), failed));
    EXPECT_EQ(failed["Access"], "keep");
    // One line comes from the empty map and one from the failed read. The missing property added
    // none.
    EXPECT_EQ(Lines("GetCIMPropList").size(), 2u);
}

// The text is converted to the type of the stored property, keeping only the bits that fit: 70000
// - 65536 = 4464 for a Uint16 and 300 - 256 = 44 for a Uint8. Text without a number is sent as 0
// and still answers true, so a caller has to check its input beforehand.
TEST_F(PropertyOverProvider, UpdateByTypeSendsOnlyThatProperty) {
    const struct {
        const char* prop;
        const char* text;
        CIMValue expected;
    } cases[] = {
        {"ElementName", "new name", CIMValue(String("new name"))},
        {"Access", "3", CIMValue(Uint16(3))},
        {"Access", "abc", CIMValue(Uint16(0))},
        {"Access", "70000", CIMValue(Uint16(4464))},
        {"Mode", "7", CIMValue(Uint8(7))},
        {"Mode", "300", CIMValue(Uint8(44))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prop) + " = " + c.text);
        // Without this, Modify would return the request of an earlier row.
        sim->clearRequests();
        EXPECT_TRUE(util.UpdateInstanceProp(conn, kSettingPath, c.prop, c.text));
        EXPECT_EQ(Stored(c.prop), c.expected);
        const std::optional<kxsim::RecordedRequest> mod = Modify();
        ASSERT_TRUE(mod.has_value());
        EXPECT_EQ(mod->nameSpace, kxsim::query::kQueryNameSpace);
        const kxsim::RecordedParam* list = mod->param("PropertyList");
        ASSERT_NE(list, nullptr);
        // The list names just the changed property, which limits the update to it although the
        // whole instance travels in the request.
        EXPECT_EQ(list->text, c.prop);
        const kxsim::RecordedParam* inst = mod->param("ModifiedInstance");
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(inst->instance.getPath(), CIMObjectPath(kSettingPath));
        Uint32 i = inst->instance.findProperty(CIMName(c.prop));
        ASSERT_NE(i, PEG_NOT_FOUND);
        EXPECT_EQ(inst->instance.getProperty(i).getValue(), c.expected);
        // The search returns the first match, so finding it at the last index also shows that no
        // old copy is left before it.
        EXPECT_EQ(i, inst->instance.getPropertyCount() - 1);  // the new property stands last
        ASSERT_NE(mod->param("IncludeQualifiers"), nullptr);
        EXPECT_EQ(mod->param("IncludeQualifiers")->text, "TRUE");
        // The instance is read straight from the client: not local-only, qualifiers and class origins.
        std::optional<kxsim::RecordedRequest> get;
        // Keeps the last GetInstance of this row.
        for (const auto& r : sim->requests())
            if (r.operation == "GetInstance") get = r;
        ASSERT_TRUE(get.has_value());
        for (const char* flag : {"LocalOnly", "IncludeQualifiers", "IncludeClassOrigin"}) {
            ASSERT_NE(get->param(flag), nullptr) << flag;
            EXPECT_EQ(get->param(flag)->text, std::string(flag) == "LocalOnly" ? "FALSE" : "TRUE") << flag;
        }
        // With no property list the provider returns the full instance, which is then changed and
        // sent back.
        EXPECT_EQ(get->param("PropertyList"), nullptr);
    }
    EXPECT_EQ(Stored("Count"), CIMValue(Uint32(5)));  // nothing else changed
    const auto lines = Lines("SMIS::UpdateInstanceProp");
    // The log is not cleared between rows, so the total must equal the number of rows.
    ASSERT_EQ(lines.size(), std::size(cases));
    EXPECT_EQ(lines[0].level, 0);
    EXPECT_EQ(lines[0].text, "Updated the Property [ElementName] to [new name]");
}

// Covers an unsupported type, an unknown name, a bad path and an absent instance. Each answers
// false and writes one error line, and no ModifyInstance goes out. The name is matched with case
// here, unlike in GetCIMPropList.
TEST_F(PropertyOverProvider, UpdateRefusalsSendNothingAndAnswerFalse) {
    const struct {
        const char* name;
        const char* path;
        const char* prop;
        const char* line;  // the one error line; nullptr: a standard "%d: Caught ..." line
    } cases[] = {
        {"uint32 property", kSettingPath, "Count", "UpdateInstanceProp: Unimplemented datatype 5"},
        {"missing property", kSettingPath, "Nothing", "Did not find prop Nothing"},
        {"name in other case", kSettingPath, "elementname", "Did not find prop elementname"},
        {"reference property", kSettingPath, "SyncedElement", "UpdateInstanceProp: Unimplemented datatype 14"},
        {"path that does not parse", "1 not a path", "ElementName", nullptr},
        {"absent instance", "TST_Setting.InstanceID=\"S9\"", "ElementName", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log grows over all rows, so each row is measured by the one line it adds.
        const size_t before = Lines("SMIS::UpdateInstanceProp").size();
        sim->clearRequests();
        // The text "1" is a valid number, so the refusal of Count comes from its type and not from
        // the value.
        EXPECT_FALSE(util.UpdateInstanceProp(conn, c.path, c.prop, "1"));
        EXPECT_EQ(smistest::CountRequests(*sim, "ModifyInstance"), 0u);
        const auto lines = Lines("SMIS::UpdateInstanceProp");
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back().level, 2);
        if (c.line == nullptr) {
            EXPECT_NE(lines.back().text.find(": Caught "), std::string::npos) << lines.back().text;
        } else {
            EXPECT_EQ(lines.back().text, c.line);
        }
    }
    // A last look at the repository: the rows aimed at ElementName have left it unchanged.
    EXPECT_EQ(Stored("ElementName"), CIMValue(String("old")));
}

// The value has to reach the provider whole but must not show up in the log. The "%s" inside it
// also checks that it is not used as a format on the way.
TEST_F(PropertyOverProvider, SecretValueIsNeverTraced) {
    const std::string secret = "s3cr3t-%s-Value";
    EXPECT_TRUE(util.UpdateInstanceProp(conn, kSettingPath, "Secret", secret));
    EXPECT_EQ(Stored("Secret"), CIMValue(String(secret)));
    auto lines = Lines("SMIS::UpdateInstanceProp");
    ASSERT_EQ(lines.size(), 1u);
    // For this property the success line stops after the name, where other properties add "to
    // [value]".
    EXPECT_EQ(lines[0].text, "Updated the Property [Secret]");

    // A provider refusal that echoes the value.
    InjectCimError("ModifyInstance", CIM_ERR_FAILED, ("bad secret " + secret).c_str());
    // The provider repeats the value in its own error text. The line must keep the code and the
    // start of the message, but with the value taken out.
    EXPECT_FALSE(util.UpdateInstanceProp(conn, kSettingPath, "Secret", secret));
    lines = Lines("SMIS::UpdateInstanceProp");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].level, 2);
    EXPECT_NE(lines[1].text.find("Caught CIMException: CIM_ERR_FAILED: bad secret "), std::string::npos);
    // Searches all lines the host recorded, not just those of the update, so a leak from a lower
    // layer is found too.
    for (const auto& l : host.logLines()) EXPECT_EQ(l.text.find(secret), std::string::npos) << l.text;
}

}  // namespace
