// Intrinsic and extrinsic operations of the simulator, driven through kxcim::CIMClient.
#include "SimTestSupport.h"

#include <gtest/gtest.h>

using namespace kxcim;
using simtest::Sim;

namespace {

// The same name appears as the literal "root/test" in the repository calls and in the expected
// association paths below, so they have to change together.
const CIMNamespaceName kNs("root/test");

// Returns the value as text whatever its type; a missing property gives "<absent>", which keeps
// PEG_NOT_FOUND from being used as an index.
String propText(const CIMInstance& inst, const char* name) {
    Uint32 i = inst.findProperty(CIMName(name));
    return i == PEG_NOT_FOUND ? String("<absent>") : inst.getProperty(i).getValue().toString();
}

// Turns paths into plain strings, so that whole answers can be compared in order and gtest can
// print the difference.
std::vector<std::string> texts(const Array<CIMObjectPath>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.toString().str());
    return out;
}

// Runs the call and turns its outcome into a status code, with CIM_ERR_SUCCESS when nothing is
// thrown. Only CIMException is caught; another exception goes on to gtest and fails the test.
CIMStatusCode codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const CIMException& e) {
        return e.getCode();
    }
    return CIM_ERR_SUCCESS;
}

// gtest builds a new object for each test, so each starts with its own simulator, and what one
// test modifies, deletes or registers does not reach the next.
class SimOperations : public ::testing::Test {
protected:
    Sim sim;
    CIMClient client;
    void SetUp() override { sim.connect(client); }
};

TEST_F(SimOperations, GetInstanceKeepsTypesAndHonoursPropertyList) {
    CIMInstance all = client.getInstance(kNs, simtest::volumePath("VOL1"));
    EXPECT_EQ(all.getClassName(), CIMName("TST_Volume"));
    const CIMValue& bs = all.getProperty(all.findProperty("BlockSize")).getValue();
    EXPECT_EQ(bs.getType(), CIMTYPE_UINT64);
    EXPECT_EQ(bs.toString(), "512");
    const CIMValue& tags = all.getProperty(all.findProperty("Tags")).getValue();
    EXPECT_TRUE(tags.isArray());
    // The text of an array has a blank after each element, the last included, so "a" and "b" give
    // "a b ".
    EXPECT_EQ(tags.toString(), "a b ");
    const CIMValue& nothing = all.getProperty(all.findProperty("Nothing")).getValue();
    EXPECT_TRUE(nothing.isNull());
    // A null value still carries its declared type, here one that the client could not work out
    // from a value.
    EXPECT_EQ(nothing.getType(), CIMTYPE_UINT32);

    Array<CIMName> names;
    names.append(CIMName("ElementName"));
    CIMInstance some = client.getInstance(kNs, simtest::volumePath("VOL1"), false, false, false, CIMPropertyList(names));
    EXPECT_EQ(some.getPropertyCount(), 1u);
    EXPECT_EQ(propText(some, "ElementName"), "name of VOL1");

    // A property list made from an empty array is not the same as no list: it asks for no
    // properties, while the first call above, without a list, gets them all.
    CIMInstance none = client.getInstance(kNs, simtest::volumePath("VOL1"), false, false, false,
                                          CIMPropertyList(Array<CIMName>()));
    EXPECT_EQ(none.getPropertyCount(), 0u);
}

TEST_F(SimOperations, ErrorCodesForUnknownObjectClassNamespace) {
    // The calls are stored as functions and run only in the loop at the end. The pattern in the
    // codes: a class the simulator does not know gives INVALID_CLASS, while a known class whose
    // keys match nothing gives NOT_FOUND.
    struct Case {
        const char* what;
        std::function<void()> call;
        CIMStatusCode code;
    } cases[] = {
        {"unknown instance", [&] { client.getInstance(kNs, simtest::volumePath("NOPE")); }, CIM_ERR_NOT_FOUND},
        {"unknown class in path", [&] { client.getInstance(kNs, CIMObjectPath("TST_Nope.DeviceID=\"VOL1\"")); },
         CIM_ERR_INVALID_CLASS},
        {"unknown namespace", [&] { client.getInstance(CIMNamespaceName("root/none"), simtest::volumePath("VOL1")); },
         CIM_ERR_INVALID_NAMESPACE},
        {"enumerate unknown class", [&] { client.enumerateInstances(kNs, CIMName("TST_Nope")); }, CIM_ERR_INVALID_CLASS},
        {"enumerate names, unknown namespace",
         [&] { client.enumerateInstanceNames(CIMNamespaceName("root/none"), CIMName("TST_Volume")); },
         CIM_ERR_INVALID_NAMESPACE},
        {"associators of unknown object", [&] { client.associatorNames(kNs, simtest::volumePath("NOPE")); },
         CIM_ERR_NOT_FOUND},
        {"unknown association class",
         [&] { client.associatorNames(kNs, simtest::volumePath("VOL1"), CIMName("TST_NoAssoc")); },
         CIM_ERR_INVALID_CLASS},
        {"delete unknown instance", [&] { client.deleteInstance(kNs, simtest::volumePath("NOPE")); }, CIM_ERR_NOT_FOUND},
        {"method on unknown instance",
         [&] {
             // The expected code is the one for the missing object, so the instance has to be
             // looked up before the method name is.
             Array<CIMParamValue> out;
             client.invokeMethod(kNs, simtest::volumePath("NOPE"), CIMName("Any"), Array<CIMParamValue>(), out);
         },
         CIM_ERR_NOT_FOUND},
        {"unknown method",
         [&] {
             Array<CIMParamValue> out;
             client.invokeMethod(kNs, simtest::servicePath(), CIMName("Nope"), Array<CIMParamValue>(), out);
         },
         CIM_ERR_METHOD_NOT_FOUND},
    };
    for (const auto& c : cases) EXPECT_EQ(codeOf(c.call), c.code) << c.what;
}

TEST_F(SimOperations, EnumerationIsDeepOrderedAndReorderable) {
    // Asks for the superclass and expects instances of TST_Volume, so the enumeration has to
    // include subclasses.
    Array<CIMInstance> vols = client.enumerateInstances(kNs, CIMName("CIM_StorageVolume"));
    ASSERT_EQ(vols.size(), 2u);
    EXPECT_EQ(vols[0].getClassName(), CIMName("TST_Volume"));
    EXPECT_EQ(propText(vols[0], "DeviceID"), "VOL1");
    // Enumerated paths are local, with neither host nor namespace, unlike the paths that the
    // association operations return.
    EXPECT_EQ(vols[0].getPath().getHost(), "");
    EXPECT_TRUE(vols[0].getPath().getNameSpace().isNull());

    // Moves VOL2 to index 0 on the server side; the next enumeration must follow the new order.
    sim->withRepository([](kxsim::Repository& r) { r.moveTo("root/test", simtest::volumePath("VOL2"), 0); });
    Array<CIMObjectPath> names = client.enumerateInstanceNames(kNs, CIMName("CIM_StorageVolume"));
    EXPECT_EQ(texts(names), (std::vector<std::string>{"TST_Volume.DeviceID=\"VOL2\"", "TST_Volume.DeviceID=\"VOL1\""}));
}

TEST_F(SimOperations, AssociatorNamesFollowFiltersAndEitherEnd) {
    // Association answers carry full paths, so each expected text starts with host and namespace.
    const std::string host = "//127.0.0.1/root/test:";
    const std::string sys = host + "TST_System.CreationClassName=\"TST_System\",Name=\"SYS1\"";
    const std::string v1 = host + "TST_Volume.DeviceID=\"VOL1\"", v2 = host + "TST_Volume.DeviceID=\"VOL2\"";
    // Each row gives a start object, four filters and the paths wanted, in order; an empty filter
    // leaves that side open. The role is that of the start object and resultRole that of the far
    // end. The system is the GroupComponent, so asking for it as PartComponent finds nothing.
    struct Case {
        CIMObjectPath from;
        const char *assoc, *result, *role, *resultRole;
        std::vector<std::string> want;
    } cases[] = {
        {simtest::systemPath(), "CIM_SystemDevice", "CIM_StorageVolume", "", "", {v1, v2}},
        {simtest::systemPath(), "", "", "GroupComponent", "PartComponent", {v1, v2}},
        {simtest::systemPath(), "", "", "PartComponent", "", {}},
        {simtest::systemPath(), "", "TST_Service", "", "", {}},
        {simtest::volumePath("VOL2"), "TST_SystemDevice", "CIM_ComputerSystem", "", "", {sys}},
        {simtest::volumePath("VOL2"), "", "", "", "GroupComponent", {sys}},
    };
    for (const auto& c : cases) {
        Array<CIMObjectPath> got = client.associatorNames(kNs, c.from, CIMName(c.assoc), CIMName(c.result),
                                                          String(c.role), String(c.resultRole));
        EXPECT_EQ(texts(got), c.want) << c.from.toString() << " " << c.assoc << "/" << c.result << "/" << c.role;
    }

    Array<CIMObject> objs = client.associators(kNs, simtest::volumePath("VOL1"));
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_EQ(objs[0].getPath().toString(), sys);
    // associators returns whole objects, so the system's properties can be read without a further
    // getInstance.
    EXPECT_EQ(propText(CIMInstance(objs[0]), "ElementName"), "array one");
}

TEST_F(SimOperations, ReferencesCarryHostAndNamespace) {
    Array<CIMObjectPath> refs = client.referenceNames(kNs, simtest::volumePath("VOL1"), CIMName("CIM_SystemDevice"));
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].getHost(), "127.0.0.1");
    EXPECT_EQ(refs[0].getNameSpace(), kNs);
    EXPECT_EQ(refs[0].getClassName(), CIMName("TST_SystemDevice"));
    // The volume sits at the PartComponent end of the association, so asking for it as
    // GroupComponent matches nothing.
    EXPECT_EQ(client.referenceNames(kNs, simtest::volumePath("VOL1"), CIMName(), "GroupComponent").size(), 0u);

    Array<CIMObject> full = client.references(kNs, simtest::systemPath());
    ASSERT_EQ(full.size(), 2u);
    EXPECT_EQ(full[1].getPath().getHost(), "127.0.0.1");
    // The association's own path carries the host, but the reference stored in its property stays
    // in the short local form.
    EXPECT_EQ(propText(CIMInstance(full[1]), "PartComponent"), "TST_Volume.DeviceID=\"VOL2\"");
}

TEST_F(SimOperations, ModifyCreateDelete) {
    CIMInstance mod(CIMName("TST_Volume"));
    mod.setPath(simtest::volumePath("VOL1"));
    mod.addProperty(CIMProperty(CIMName("ElementName"), CIMValue(String("renamed"))));
    mod.addProperty(CIMProperty(CIMName("BlockSize"), CIMValue(Uint64(4096))));
    // mod carries two new values, but the list names only ElementName; BlockSize must therefore
    // keep its 512 although 4096 was sent.
    Array<CIMName> only;
    only.append(CIMName("ElementName"));
    client.modifyInstance(kNs, mod, false, CIMPropertyList(only));
    CIMInstance after = client.getInstance(kNs, simtest::volumePath("VOL1"));
    EXPECT_EQ(propText(after, "ElementName"), "renamed");
    EXPECT_EQ(propText(after, "BlockSize"), "512");  // not in the property list

    CIMInstance fresh(CIMName("TST_Volume"));
    // No path is set: the simulator has to build it from the key property DeviceID and return it.
    fresh.addProperty(CIMProperty(CIMName("DeviceID"), CIMValue(String("VOL3"))));
    CIMObjectPath made = client.createInstance(kNs, fresh);
    EXPECT_EQ(made.toString(), "TST_Volume.DeviceID=\"VOL3\"");
    // The second attempt has the same key and must be refused, not overwrite the first instance.
    EXPECT_EQ(codeOf([&] { client.createInstance(kNs, fresh); }), CIM_ERR_ALREADY_EXISTS);
    client.deleteInstance(kNs, made);
    EXPECT_EQ(codeOf([&] { client.getInstance(kNs, made); }), CIM_ERR_NOT_FOUND);
}

TEST_F(SimOperations, MethodHandlerSeesTypedParametersAndAnswersTyped) {
    // The handler below holds a reference to this local, while the simulator belongs to the
    // fixture and lives longer; DoIt must not be called once this test body has ended.
    std::vector<CIMParamValue> seen;
    sim->withRepository([&](kxsim::Repository& r) {
        // Registered on the superclass: applies to TST_Service.
        r.setMethodHandler("CIM_Service", "DoIt", [&](kxsim::Repository&, const kxsim::MethodCall& call) {
            seen = call.in;
            kxsim::MethodResult res;
            res.returnValue = CIMValue(Uint32(32768));
            res.out.push_back(CIMParamValue("Count", CIMValue(Uint16(3))));
            res.out.push_back(CIMParamValue("Target", CIMValue(simtest::volumePath("VOL2"))));
            return res;
        });
    });
    Array<CIMParamValue> in, out;
    // 2 to the power 40 does not fit in 32 bits, so a narrowing anywhere on the way would show;
    // the record check at the end expects it as 1099511627776.
    in.append(CIMParamValue("Size", CIMValue(Uint64(1) << 40)));
    // This parameter and the next two differ only in what is missing: a null number, an array that
    // exists but has no elements, and a null array. The handler has to tell null from empty.
    in.append(CIMParamValue("NullNumber", CIMValue(CIMTYPE_UINT16, false)));
    in.append(CIMParamValue("Empty", CIMValue(Array<String>())));
    in.append(CIMParamValue("NullArray", CIMValue(CIMTYPE_STRING, true)));
    in.append(CIMParamValue("Element", CIMValue(simtest::volumePath("VOL1"))));
    CIMValue rv = client.invokeMethod(kNs, simtest::servicePath(), CIMName("DoIt"), in, out);

    EXPECT_EQ(rv.getType(), CIMTYPE_UINT32);
    EXPECT_EQ(rv.toString(), "32768");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].getValue().getType(), CIMTYPE_UINT16);
    EXPECT_EQ(out[1].getValue().getType(), CIMTYPE_REFERENCE);

    ASSERT_EQ(seen.size(), 5u);
    // CIMValue objects are compared here, not their texts.
    EXPECT_EQ(seen[0].getValue(), CIMValue(Uint64(1) << 40));
    EXPECT_TRUE(seen[1].getValue().isNull());
    EXPECT_EQ(seen[1].getValue().getType(), CIMTYPE_UINT16);
    EXPECT_FALSE(seen[2].getValue().isNull());
    EXPECT_TRUE(seen[2].getValue().isArray());
    EXPECT_TRUE(seen[3].getValue().isNull());  // a null PARAMVALUE cannot tell an array on the wire
    EXPECT_EQ(seen[4].getValue().getType(), CIMTYPE_REFERENCE);

    // The record keeps the same distinctions.
    auto rec = sim->requests();
    ASSERT_FALSE(rec.empty());
    // The method call was the last request sent, so it is the last one in the record.
    const kxsim::RecordedRequest& r = rec.back();
    EXPECT_FALSE(r.intrinsic);
    EXPECT_EQ(r.operation, "DoIt");
    EXPECT_EQ(r.objectPath, "TST_Service.Name=\"svc\"");
    ASSERT_NE(r.param("NullNumber"), nullptr);
    EXPECT_TRUE(r.param("NullNumber")->isNull);
    // The type is recorded even where there is no value to take it from.
    EXPECT_EQ(r.param("NullNumber")->type, "uint16");
    EXPECT_FALSE(r.param("Empty")->isNull);
    EXPECT_TRUE(r.param("NullArray")->isNull);
    EXPECT_EQ(r.param("Size")->text, "1099511627776");
}

TEST_F(SimOperations, JobsProgressByScriptPerPoll) {
    // One row per way a job can end. The script lists the running states, then the final state,
    // whether the job runs for ever, how it ends, and an error text. With {4, 4}, final state 7
    // and Stay, four polls give 4, 4, 7, 7; with VanishAfterFinal, {4} gives 4, 7 and then
    // nothing.
    struct Case {
        const char* what;
        kxsim::JobScript script;
        std::vector<int> states;  // JobState per poll, -1 = gone (CIM_ERR_NOT_FOUND)
        // The default matches no poll index, so the job is deleted only in the row that sets it.
        int deleteBefore = -1;    // the client deletes the job instance before this poll
    } cases[] = {
        {"stays at final", {{4, 4}, 7, false, kxsim::JobEnd::Stay, ""}, {4, 4, 7, 7}},
        {"vanishes after final", {{4}, 7, false, kxsim::JobEnd::VanishAfterFinal, ""}, {4, 7, -1, -1}},
        {"vanishes instead of final", {{3, 4}, 7, false, kxsim::JobEnd::VanishInsteadOfFinal, ""}, {3, 4, -1}},
        {"never ends", {{4}, 7, true, kxsim::JobEnd::Stay, ""}, {4, 4, 4, 4, 4}},
        {"ends in exception", {{4}, 10, false, kxsim::JobEnd::Stay, "disk failed"}, {4, 10}},
        {"deleted by the client while running", {{4, 4}, 7, false, kxsim::JobEnd::Stay, ""}, {4, -1, -1}, 1},
    };
    for (const auto& c : cases) {
        // The handler captures its own copy of the script and so does not depend on the loop's
        // variables. "Start" is registered again in each round, and the new handler has to take
        // the place of the previous one.
        kxsim::JobScript script = c.script;
        sim->withRepository([&](kxsim::Repository& r) {
            r.setMethodHandler("TST_Service", "Start", [script](kxsim::Repository& repo, const kxsim::MethodCall& call) {
                kxsim::MethodResult res;
                res.returnValue = CIMValue(Uint32(4096));
                // startJob creates the job and hands back its path, which travels to the client as
                // a reference parameter.
                res.out.push_back(CIMParamValue("Job", CIMValue(repo.startJob(call.nameSpace, "TST_Job", script))));
                return res;
            });
        });
        Array<CIMParamValue> out;
        CIMValue rv = client.invokeMethod(kNs, simtest::servicePath(), CIMName("Start"), Array<CIMParamValue>(), out);
        ASSERT_EQ(rv.toString(), "4096") << c.what;
        ASSERT_EQ(out.size(), 1u);
        CIMObjectPath job;
        out[0].getValue().get(job);
        std::vector<int> got;
        CIMInstance last;
        // Each getInstance on the job counts as a poll and moves its script on, so an extra read
        // in this loop would shift the states that follow.
        for (std::size_t i = 0; i < c.states.size(); ++i) {
            // The index is cast to int because deleteBefore may be -1; an unsigned comparison
            // would turn that into a huge number. In the last row the deletion comes before poll
            // 1, which gives 4, -1, -1.
            if (static_cast<int>(i) == c.deleteBefore) client.deleteInstance(kNs, job);
            try {
                // If the call throws, last keeps the instance from the previous successful poll.
                last = client.getInstance(kNs, job);
                got.push_back(std::stoi(propText(last, "JobState").str()));
            } catch (const CIMException& e) {
                EXPECT_EQ(e.getCode(), CIM_ERR_NOT_FOUND);
                got.push_back(-1);
            }
        }
        EXPECT_EQ(got, c.states) << c.what;
        // Only the exception row has this final state. Its error text is checked on the last
        // instance read, not by polling again.
        if (c.script.finalState == 10) {
            EXPECT_EQ(propText(last, "ErrorDescription"), "disk failed");
            EXPECT_EQ(propText(last, "JobStatus"), "Error");
        }
    }
}

// Blanks at the edges of strings and keys survive the wire both ways: a reader trims white space written
// raw at the edges, so they travel as character references.
TEST_F(SimOperations, EdgeBlanksOfValuesAndKeysSurviveTheRoundTrip) {
    sim->withRepository([&](kxsim::Repository& r) {
        // The two keys differ only in their blanks, and the instances are added directly to the
        // repository, without passing over the wire. If blanks were lost in a request, " P2 "
        // would become "P2" and hit the other volume, which is why both exist.
        for (const char* id : {"P2", " P2 "}) {
            CIMInstance v(CIMName("TST_Volume"));
            v.addProperty(CIMProperty(CIMName("DeviceID"), CIMValue(String(id))));
            v.addProperty(CIMProperty(CIMName("ElementName"), CIMValue(String(std::string("name of [") + id + "]"))));
            r.addInstance("root/test", v);
        }
    });
    CIMInstance mod(CIMName("TST_Volume"));
    mod.setPath(simtest::volumePath(" P2 "));
    mod.addProperty(CIMProperty(CIMName("ElementName"), CIMValue(String("  lead and trail  "))));
    client.modifyInstance(kNs, mod);

    const CIMInstance spaced = client.getInstance(kNs, simtest::volumePath(" P2 "));
    EXPECT_EQ(propText(spaced, "ElementName"), "  lead and trail  ");
    EXPECT_EQ(propText(spaced, "DeviceID"), " P2 ");
    // The neighbour without blanks must still have its first name, which shows that the change
    // went to the right instance.
    EXPECT_EQ(propText(client.getInstance(kNs, simtest::volumePath("P2")), "ElementName"), "name of [P2]");

    client.deleteInstance(kNs, simtest::volumePath(" P2 "));
    EXPECT_EQ(codeOf([&] { client.getInstance(kNs, simtest::volumePath(" P2 ")); }), CIM_ERR_NOT_FOUND);
    // Likewise after the deletion: only the volume whose key has blanks may be gone.
    EXPECT_EQ(propText(client.getInstance(kNs, simtest::volumePath("P2")), "ElementName"), "name of [P2]");
}

}  // namespace

namespace {

// The counts cover every request; the record keeps only the latest (none at all with 0).
TEST(SimRequestCounts, CountAllRequestsWhateverTheRecordKeeps) {
    for (std::size_t kept : {std::size_t(0), std::size_t(2)}) {
        SCOPED_TRACE(kept);
        kxsim::SimulatorOptions o;
        o.maxRecorded = kept;
        Sim sim(o);
        CIMClient client;
        sim.connect(client);
        for (int i = 0; i < 4; ++i) client.enumerateInstanceNames(kNs, CIMName("CIM_StorageVolume"));
        // A request that fails is counted and recorded as well, so the totals below are four plus
        // one.
        EXPECT_THROW(client.enumerateInstanceNames(kNs, CIMName("TST_NoSuchClass")), CIMException);
        const kxsim::RequestCounts counts = sim->requestCounts();
        EXPECT_EQ(counts.total, 5u);
        EXPECT_EQ(counts.perOperation.at("EnumerateInstanceNames"), 5u);
        EXPECT_EQ(counts.perOperationClass.at("EnumerateInstanceNames CIM_StorageVolume"), 4u);
        EXPECT_EQ(counts.perOperationClass.at("EnumerateInstanceNames (other)"), 1u);
        const auto recorded = sim->requests();
        // Five requests were made, so the record is full at either limit and its size equals the
        // limit.
        ASSERT_EQ(recorded.size(), kept);
        // With a limit of 0 there is no last element, and back() on an empty container is
        // undefined.
        if (kept > 0) {
            // The record keeps the class name as it was sent, although the counters file the same
            // request under "(other)".
            EXPECT_EQ(recorded.back().className, "TST_NoSuchClass");
        }
        sim->reset();
        EXPECT_EQ(sim->requestCounts().total, 0u);
    }
}

// A simulator whose services answer "DoIt" and "ReportTheStateOfEveryVolume" (any spelling).
Sim countingSim() {
    // The loader given here calls smallFixture itself, as the handlers and the tests need its
    // service and volumes. Registering on CIM_Service also covers TST_Service, the class the tests
    // call.
    return Sim(kxsim::SimulatorOptions(), [](kxsim::Repository& r) {
        simtest::smallFixture(r);
        for (const char* m : {"DoIt", "ReportTheStateOfEveryVolume"})
            r.setMethodHandler("CIM_Service", m, [](kxsim::Repository&, const kxsim::MethodCall&) {
                kxsim::MethodResult res;
                res.returnValue = CIMValue(Uint32(0));
                return res;
            });
    });
}

// Classes and methods a client invents count as "(other)", however many: the counters hold one key
// for them, while the simulator's own operations and classes, before and after, keep their names.
TEST(SimRequestCounts, InventedNamesCountAsOther) {
    Sim sim = countingSim();
    CIMClient client;
    sim.connect(client);
    Array<CIMParamValue> out;
    client.enumerateInstanceNames(kNs, CIMName("CIM_StorageVolume"));
    const int n = 1500;
    for (int i = 0; i < n; ++i) {
        const std::string name = "TST_Invented" + std::to_string(i);
        EXPECT_EQ(codeOf([&] { client.enumerateInstanceNames(kNs, CIMName(name.c_str())); }), CIM_ERR_INVALID_CLASS);
        EXPECT_EQ(codeOf([&] {
                      client.invokeMethod(kNs, simtest::servicePath(), CIMName(("Invented" + std::to_string(i)).c_str()),
                                          Array<CIMParamValue>(), out);
                  }),
                  CIM_ERR_METHOD_NOT_FOUND);
    }
    client.enumerateInstanceNames(kNs, CIMName("CIM_StorageVolume"));
    client.invokeMethod(kNs, simtest::servicePath(), CIMName("DoIt"), Array<CIMParamValue>(), out);
    const kxsim::RequestCounts counts = sim->requestCounts();
    // Each round sends two requests; the three others are the enumerations before and after the
    // loop and the one DoIt, so 3003 in all.
    EXPECT_EQ(counts.total, 2u * n + 3u);
    using Counts = std::map<std::string, std::uint64_t>;
    EXPECT_EQ(counts.perOperation, (Counts{{"EnumerateInstanceNames", n + 2}, {"(other)", n}, {"DoIt", 1}}));
    // A key joins operation and class, and each half is replaced on its own: an invented class
    // leaves the operation's name, and an invented method leaves TST_Service.
    EXPECT_EQ(counts.perOperationClass, (Counts{{"EnumerateInstanceNames CIM_StorageVolume", 2},
                                                {"EnumerateInstanceNames (other)", n},
                                                {"(other) TST_Service", n},
                                                {"DoIt TST_Service", 1}}));
}

// Names the simulator serves but spelt in ever new ways (methods are found whatever their case) stop
// making keys at the bound: the rest count as "(other)", nothing is lost from the totals, and a key
// made before the bound goes on counting.
TEST(SimRequestCounts, KeysStopAtTheBound) {
    Sim sim = countingSim();
    CIMClient client;
    sim.connect(client);
    Array<CIMParamValue> out;
    client.invokeMethod(kNs, simtest::servicePath(), CIMName("DoIt"), Array<CIMParamValue>(), out);
    const std::string base = "reportthestateofeveryvolume";
    // One hundred more spellings than there may be keys, so the bound is passed whatever its
    // value.
    const std::size_t n = kxsim::RequestCounts::kMaxKeys + 100;
    for (std::size_t i = 0; i < n; ++i) {
        std::string name = base;
        // Bit b of i decides whether letter b is upper case, which gives each i its own spelling:
        // 0 leaves the name as it is, and 5, binary 101, gives "RePortthestateofeveryvolume".
        // Twenty bits are enough for about a million spellings, and the base name is longer than
        // twenty letters.
        for (std::size_t b = 0; b < 20; ++b)
            if (i >> b & 1) name[b] = static_cast<char>(name[b] - 'a' + 'A');
        client.invokeMethod(kNs, simtest::servicePath(), CIMName(name.c_str()), Array<CIMParamValue>(), out);
    }
    client.invokeMethod(kNs, simtest::servicePath(), CIMName("DoIt"), Array<CIMParamValue>(), out);
    const kxsim::RequestCounts counts = sim->requestCounts();
    EXPECT_EQ(counts.total, n + 2);
    for (const auto* m : {&counts.perOperation, &counts.perOperationClass}) {
        // The size is exactly the bound, so "(other)" itself takes one of the permitted keys.
        EXPECT_EQ(m->size(), kxsim::RequestCounts::kMaxKeys);
        std::uint64_t sum = 0;
        for (const auto& e : *m) sum += e.second;
        EXPECT_EQ(sum, counts.total);
    }
    // DoIt was first called before the spellings filled the map; the call after them must raise
    // the same key to 2.
    EXPECT_EQ(counts.perOperation.at("DoIt"), 2u);
    EXPECT_EQ(counts.perOperationClass.at("DoIt TST_Service"), 2u);
    // Of the permitted keys, one is "(other)" and one is DoIt, so kMaxKeys - 2 spellings get a key
    // of their own. The remaining n - (kMaxKeys - 2), which is 102, count here.
    EXPECT_EQ(counts.perOperation.at("(other)"), n + 1 - (kxsim::RequestCounts::kMaxKeys - 1));
    // Past the bound both halves of the key are replaced, even though TST_Service is a class the
    // simulator knows.
    EXPECT_EQ(counts.perOperationClass.at("(other) (other)"), n + 1 - (kxsim::RequestCounts::kMaxKeys - 1));
}

}  // namespace
