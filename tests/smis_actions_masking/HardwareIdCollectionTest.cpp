// Hardware-id collections: creating a collection and adding ports to it, exposing volumes to
// collections, the view hiding with its collection fallback, and the no-op deletion.
#include "ActionTestSupport.h"

namespace actiontest {
namespace {

// Runs the collection operations against a simulated array and compares the returned value, the
// calls sent, the trace lines and what the repository holds afterwards. Ports are added by looking
// a collection up by name, creating it when missing, looking it up again and only then sending the
// ports; exposing volumes names the collection and leaves the view to the array. Members() reads
// the result straight from the repository, independently of the action. Steps within a test build
// on each other: collections, mappings and injected answers persist until the fixture is reloaded
// or the faults are cleared.
class HardwareIdCollectionTest : public ActionTest {
protected:
    // The StorageIDs of the members of the system's collections of that ElementName (exact).
    Ids Members(const std::string& collection) {
        Ids out;
        sim->withRepository([&](kxsim::Repository& r) {
            for (const Pegasus::CIMInstance* c : r.instancesOf(kEseriesNs, "CIM_SystemSpecificCollection")) {
                // A collection without an ElementName yields PEG_NOT_FOUND, which is not a usable
                // index, so it has to be tested before getProperty.
                Pegasus::Uint32 at = c->findProperty("ElementName");
                if (at == Pegasus::PEG_NOT_FOUND || c->getProperty(at).getValue().toString().str() != collection)
                    continue;
                for (const auto& m : r.associatorNames(kEseriesNs, c->getPath(), "CIM_MemberOfCollection", "",
                                                       "Collection", "Member")) {
                    // The association gives only the member's path, so the instance is fetched for
                    // its StorageID. A path without an instance is treated like a member without
                    // that property and left out.
                    const Pegasus::CIMInstance* hw = r.find(kEseriesNs, m);
                    Pegasus::Uint32 s = hw ? hw->findProperty("StorageID") : Pegasus::PEG_NOT_FOUND;
                    if (s != Pegasus::PEG_NOT_FOUND) out.push_back(hw->getProperty(s).getValue().toString().str());
                }
            }
        });
        return out;
    }
};

TEST_F(HardwareIdCollectionTest, AddPortsCreatesTheCollectionWhenMissing) {
    StartEseries();
    const char* tag = "SMIS::AddPortsToHardwareIDCollection";
    // The empty entry between the two commas is dropped, so two ports are sent, not three.
    Args args = {sys, "backup-host-03", "20000000C9000001,,20000000C9000002"};
    ClearRecord();
    EXPECT_EQ(0, action.AddPortsToHardwareIDCollection(conn, args));
    auto creates = Calls("CreateHardwareIDCollection");
    ASSERT_EQ(1u, creates.size());
    EXPECT_EQ("backup-host-03", Sent(creates[0], "ElementName"));
    EXPECT_EQ("string", creates[0].params[0].type);
    // The collection is created empty. The ports follow in a separate call that refers to the new
    // collection, so a failure in between can leave a collection without members.
    EXPECT_EQ("null", Sent(creates[0], "HardwareIDs"));
    auto adds = Calls("AddHardwareIDsToCollection");
    ASSERT_EQ(1u, adds.size());
    EXPECT_EQ("[20000000C9000001,20000000C9000002]", Sent(adds[0], "HardwareIDs"));
    EXPECT_EQ("reference", adds[0].param("Collection")->type);
    EXPECT_EQ((Ids{"20000000C9000001", "20000000C9000002"}), Members("backup-host-03"));
    EXPECT_TRUE(HasLine(tag, " GetHardwareIdCollection object (backup-host-03) not found Creating new one..."));
    EXPECT_TRUE(HasLine("SMIS::CreateStorageHardwareIDCollection", "ElementName   - backup-host-03:"));

    // A name that differs only in letter case uses the existing collection.
    Args existing = {sys, "BACKUP-HOST-02", "20000000C9000003"};
    ClearRecord();
    EXPECT_EQ(0, action.AddPortsToHardwareIDCollection(conn, existing));
    EXPECT_TRUE(Calls("CreateHardwareIDCollection").empty());
    EXPECT_EQ((Ids{ports[2], ports[3], "20000000C9000003"}), Members("backup-host-02"));

    // A port the array already has is refused by the provider: its value.
    Args taken = {sys, "backup-host-02", ports[0]};
    ClearRecord();
    EXPECT_EQ(4098, action.AddPortsToHardwareIDCollection(conn, taken));
    EXPECT_TRUE(HasLine(tag, "Method, Failed..."));
}

TEST_F(HardwareIdCollectionTest, AddPortsFailures) {
    StartEseries();
    const char* tag = "SMIS::AddPortsToHardwareIDCollection";
    struct Case {
        Args args;
        int result;
        // Both cases end before any request is sent. A list of commas alone counts as zero ports
        // and gets the same 650009 as a missing argument.
        const char* line;
    } early[] = {
        {{sys, "h"}, 650009, "Invalid parameter count (2)...Method failed"},
        {{sys, "h", ",,,"}, 650009, "initPortList count (0)...Nothing todo"},
    };
    for (const Case& c : early) {
        Args a = c.args;
        ClearRecord();
        EXPECT_EQ(c.result, action.AddPortsToHardwareIDCollection(conn, a));
        EXPECT_TRUE(HasLine(tag, c.line));
        EXPECT_TRUE(sim->requests().empty());
    }

    // The creation answers 4096: a failed creation.
    Answer("CreateHardwareIDCollection", 4096);
    Args args = {sys, "newhost", "20000000C9000001"};
    ClearRecord();
    EXPECT_EQ(1, action.AddPortsToHardwareIDCollection(conn, args));
    EXPECT_TRUE(HasLine(tag, " Create HardwareIdCollection Failed (newhost)"));
    EXPECT_TRUE(Calls("AddHardwareIDsToCollection").empty());

    // Created, but not found afterwards.
    sim->clearFaults();
    // The injected 0 replaces the method, so nothing is really created. The second lookup then
    // fails, which has a message of its own.
    Answer("CreateHardwareIDCollection", 0);
    ClearRecord();
    EXPECT_EQ(1, action.AddPortsToHardwareIDCollection(conn, args));
    EXPECT_TRUE(HasLine(tag, " Create HardwareIdCollection2 Failed (newhost)"));

    // No hardware-id management service: the creation answers 650015, the operation 1.
    sim->clearFaults();
    // Comes last because the fixture is not loaded again in this test, so the service stays gone
    // for everything below.
    RemoveService("CIM_StorageHardwareIDManagementService");
    ClearRecord();
    EXPECT_EQ(1, action.AddPortsToHardwareIDCollection(conn, args));
    EXPECT_TRUE(HasLine("SMIS::CreateStorageHardwareIDCollection",
                        "Class CIM_StorageHardwareIDManagementService for system " + sys + " not found"));
    EXPECT_TRUE(HasLine(tag, " Create HardwareIdCollection Failed (newhost)"));
    // With an existing collection the service lookup of the operation itself answers 650015.
    Args existing = {sys, "backup-host-01", "20000000C9000001"};
    EXPECT_EQ(650015, action.AddPortsToHardwareIDCollection(conn, existing));
    // Called directly, the creation shows its own 650015; the 1 above is what
    // AddPortsToHardwareIDCollection makes of any failed creation tested here.
    EXPECT_EQ(650015, action.CreateStorageHardwareIDCollection(conn, sys, "x"));
}

TEST_F(HardwareIdCollectionTest, ExposeLUsToCollections) {
    StartEseries();
    const char* tag = "SMIS::ExposeLUsToCollections";
    // Arguments are the system, the collections, the volumes and the accesses, with one access per
    // volume. The text "x" passes the size check, since only the count is compared, and goes out
    // as 0.
    Args args = {sys, "backup-host-02", vols[3] + "," + vols[4], "2,x"};
    ClearRecord();
    // Access "x" reads as 0, which the array refuses.
    EXPECT_EQ(5, action.ExposeLUsToCollections(conn, args));
    auto calls = Calls("ExposeLUsToStorageHardwareIDCollection");
    ASSERT_EQ(1u, calls.size());
    std::vector<std::string> sent;
    // The order matches the expected list below. Target ports, LUN numbers and views are sent as
    // null, so the array itself works out which view belongs to the collection.
    for (const char* n : {"LUNames", "HostNames", "TargetPortIDs", "DeviceNumbers", "DeviceAccesses",
                          "ProtocolControllers"})
        sent.push_back(Sent(calls[0], n));
    EXPECT_EQ((std::vector<std::string>{"[" + vols[3] + "," + vols[4] + "]", "[backup-host-02]", "null", "null",
                                        "[2,0]", "null"}),
              sent);
    EXPECT_TRUE(HasLine(tag, "ExposeLUsToStorageHardwareIDCollection: Method failed"));

    Args good = {sys, "backup-host-02", vols[3] + "," + vols[4], "2,3"};
    ClearRecord();
    EXPECT_EQ(0, action.ExposeLUsToCollections(conn, good));
    // The volumes get LUN 0 and 1 in the view of host 2, which also shows that the refused call
    // before left no mapping behind.
    EXPECT_EQ(Ids{view2 + "#0"}, MappingsOf(vols[3]));
    EXPECT_EQ(Ids{view2 + "#1"}, MappingsOf(vols[4]));

    // All of these end before the method is called, so the collection "h" need not exist. In the
    // mismatch case one access stands against two volumes.
    struct Case {
        Args args;
        int result;
        const char* line;  // nullptr: none checked
    } refused[] = {
        {{sys, "h", vols[5]}, 650009, nullptr},
        {{sys, ",", vols[5], "2"}, 650009, "collectionNameList count (0)...Nothing todo"},
        {{sys, "h", ",", "2"}, 650009, "volNameList count (0)...Nothing todo"},
        {{sys, "h", vols[5], ","}, 650009, "devAccList count (0)...Nothing todo"},
        {{sys, "h", vols[5] + "," + vols[6], "2"}, 5, "DeviceAccess array size mismatch with Volume: 1 not == 2"},
        {{"NOSUCHSYSTEM", "h", vols[5], "2"}, 650015, nullptr},
    };
    for (const Case& c : refused) {
        Args a = c.args;
        ClearRecord();
        EXPECT_EQ(c.result, action.ExposeLUsToCollections(conn, a));
        // A null pointer must not reach HasLine, which takes text.
        if (c.line) {
            EXPECT_TRUE(HasLine(tag, c.line)) << c.line;
        }
        EXPECT_TRUE(Calls("ExposeLUsToStorageHardwareIDCollection").empty());
    }
    // Deletion does nothing.
    ClearRecord();
    EXPECT_EQ(0, action.DeleteHardwareIDCollection(conn, sys, "backup-host-02"));
    EXPECT_TRUE(sim->requests().empty());
}

TEST_F(HardwareIdCollectionTest, Hide3PARPathFallsBackToTheCollectionForm) {
    StartEseries();
    const char* tag = "SMIS::HidePath2";
    // This operation takes object paths instead of an argument list, so the system and the view
    // are built here from their class names and keys.
    CIMObjectPath system = System("NETAPP_StorageSystem", sys);
    CIMObjectPath view = Device("NETAPP_SCSIProtocolController", "NETAPP_StorageSystem", sys, view1);
    struct Case {
        const char* what;
        // Position 0 replaces the answer of HidePaths, position 1 that of the fallback. With {4}
        // the first is refused while the fallback really runs and removes the mapping; with {4, 7}
        // neither runs, so the mapping stays and 7 is returned.
        std::vector<Pegasus::Uint32> hideAnswer;  // empty: the array's own answer
        int result;
        size_t fallbackCalls;
    } cases[] = {
        {"HidePaths hides", {}, 0, 0},
        {"HidePaths refused, the fallback hides", {4}, 0, 1},
        {"both refused: the fallback's value", {4, 7}, 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case that succeeds removes the mapping of vols[0], so the next one needs the fixture
        // as it was.
        sim->loadFixture([this](kxsim::Repository& r) {
            kxsim::loadEseriesFixture(r, kxsim::EseriesFixtureOptions());
            kxsim::masking::installMaskingMethods(r);
        });
        // Reloading the repository is not relied on to remove injected answers. A 4 left over from
        // the previous case would spoil the next one.
        sim->clearFaults();
        if (c.hideAnswer.size() > 0) Answer("HidePaths", c.hideAnswer[0]);
        if (c.hideAnswer.size() > 1) Answer("HideLUsFromStorageHardwareIDCollection", c.hideAnswer[1]);
        Pegasus::Array<Pegasus::String> names;
        names.append(Pegasus::String(vols[0]));
        ClearRecord();
        EXPECT_EQ(c.result, action.Hide3PARPath(conn, system, names, view));
        // Ends the test on any other count, since the first recorded call is read by index below.
        ASSERT_EQ(1u, Calls("HidePaths").size());
        auto fallback = Calls("HideLUsFromStorageHardwareIDCollection");
        ASSERT_EQ(c.fallbackCalls, fallback.size());
        for (const auto& call : {Calls("HidePaths")[0]}) {
            EXPECT_EQ("[" + vols[0] + "]", Sent(call, "LUNames"));
            EXPECT_EQ("null", Sent(call, "InitiatorPortIDs"));
            EXPECT_EQ("null", Sent(call, "TargetPortIDs"));
            EXPECT_EQ("[" + view1 + "]", Sent(call, "ProtocolControllers"));
        }
        if (!fallback.empty()) {
            EXPECT_EQ(Sent(Calls("HidePaths")[0], "ProtocolControllers"), Sent(fallback[0], "ProtocolControllers"));
            EXPECT_TRUE(HasLine(tag, "HidePaths : Failed. So trying with HideLUsFromStorageHardwareIDCollection"));
        }
        // The mapping is gone exactly when the result is 0, whichever of the two methods hid the
        // volume.
        EXPECT_EQ(c.result == 0, MappingsOf(vols[0]).empty());
        EXPECT_EQ(c.result == 7, HasLine(tag, "HideLUsFromStorageHardwareIDCollection : Failed."));
        // On this array even a double refusal only reaches the trace; no error is reported to the
        // host.
        EXPECT_TRUE(log.errors().empty());
    }

    // No volume name: 1, nothing sent.
    Pegasus::Array<Pegasus::String> none;
    ClearRecord();
    EXPECT_EQ(1, action.Hide3PARPath(conn, system, none, view));
    EXPECT_TRUE(Calls("HidePaths").empty());

    // An exception during the fallback is traced with the fallback's method name.
    sim->clearFaults();
    // The answers 4 and 7 of the last case were cleared first; the 7 would otherwise still stand
    // for the fallback and could hide the error injected here.
    Answer("HidePaths", 4);
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CimError;
    f.operation = "HideLUsFromStorageHardwareIDCollection";
    sim->inject(f);
    Pegasus::Array<Pegasus::String> names;
    names.append(Pegasus::String(vols[0]));
    ClearRecord();
    // The exception gives 1, not the 4 with which HidePaths was refused.
    EXPECT_EQ(1, action.Hide3PARPath(conn, system, names, view));
    EXPECT_TRUE(HasLineStarting(tag, "HideLUsFromStorageHardwareIDCollection SmisMasking.cpp: "));
}

// IBM SVC: a refusal of a hardware-id collection method (not 4096) is reported to the host.
TEST_F(HardwareIdCollectionTest, IbmSvcRefusalsAreReported) {
    namespace svc = kxsim::masking::svc;
    StartWithServices([](kxsim::Repository& r) { kxsim::masking::loadSvcMaskingFixture(r); }, svc::kNameSpace,
                      "IBMTSSVC_Cluster", "IBMTSSVC");
    // The collection has to exist beforehand, so that adding ports goes straight to
    // AddHardwareIDsToCollection and does not stop at a creation. Only the ElementName is needed
    // to find it by name.
    sim->withRepository([](kxsim::Repository& r) {
        Pegasus::CIMInstance collection(Pegasus::CIMName("CIM_SystemSpecificCollection"));
        collection.addProperty(Pegasus::CIMProperty(Pegasus::CIMName("InstanceID"), Pegasus::CIMValue(Pegasus::String("svc-host"))));
        collection.addProperty(Pegasus::CIMProperty(Pegasus::CIMName("ElementName"), Pegasus::CIMValue(Pegasus::String("svc-host"))));
        r.addInstance(svc::kNameSpace, collection);
    });
    struct Case {
        const char* tag;
        const char* method;
        // Kept as a function so that the operation runs only after the answer for its method has
        // been injected, and can be run once per value.
        std::function<int()> call;
    } cases[] = {
        {"SMIS::CreateStorageHardwareIDCollection", "CreateHardwareIDCollection",
         [&] { return action.CreateStorageHardwareIDCollection(conn, svc::kSystem, "other-host"); }},
        {"SMIS::AddPortsToHardwareIDCollection", "AddHardwareIDsToCollection",
         [&] {
             Args a = {svc::kSystem, "svc-host", "20000000C90000CC"};
             return action.AddPortsToHardwareIDCollection(conn, a);
         }},
        {"SMIS::ExposeLUsToCollections", "ExposeLUsToStorageHardwareIDCollection",
         [&] {
             Args a = {svc::kSystem, "svc-host", svc::kVolNone, "2"};
             return action.ExposeLUsToCollections(conn, a);
         }},
    };
    for (const Case& c : cases) {
        // Both values come back unchanged, but only 4 is a refusal that the host hears about; 4096
        // means a started job and adds no error.
        for (Pegasus::Uint32 value : {4u, 4096u}) {
            SCOPED_TRACE(std::string(c.method) + " " + std::to_string(value));
            sim->clearFaults();
            Answer(c.method, value);
            // Errors are counted from here because earlier passes may have left some in the log:
            // the value 4 has to add exactly one, 4096 none.
            const size_t before = log.errors().size();
            ClearRecord();
            EXPECT_EQ(static_cast<int>(value), c.call());
            EXPECT_EQ(1u, Calls(c.method).size());
            EXPECT_EQ(value == 4 ? before + 1 : before, log.errors().size());
            EXPECT_EQ(value == 4, HasLine(c.tag, "Error: Error code not found!"));
        }
    }
}

}  // namespace
}  // namespace actiontest
