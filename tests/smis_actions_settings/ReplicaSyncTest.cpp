// ModifyReplicaSynchronization and ModifyListSynchronization on the E-Series array: argument rules,
// the PiT-view synchronisation looked up through the replica, the parameters sent, the detached
// views, job handling.
#include "SettingsTestSupport.h"

namespace settingstest {
namespace {

// The tags select trace lines in HasLine, while the method names select recorded provider calls in
// Calls; the two sets are not interchangeable.
const char* const kTag = "SMIS::ModifyReplicaSynchronization";
const char* const kListTag = "SMIS::ModifyListSynchronization";
const char* const kMethod = "ModifyReplicaSynchronization";
const char* const kListMethod = "ModifyListSynchronization";

class ReplicaSyncTest : public SettingsTest {
protected:
    // Builds the positional arguments in the order the usage line gives: system, operation 19,
    // source volume, view, wait type 3. An empty extra is left out altogether, so the action sees
    // five arguments and not six with a blank one.
    provtest::Args Detach(const CIMObjectPath& view, const std::string& extra = "") {
        provtest::Args a{systemName, "19", VolUuid(0), Prop(view, "DeviceID"), "3"};
        if (!extra.empty()) a.push_back(extra);
        return a;
    }
};

TEST_F(ReplicaSyncTest, ArgumentCountAndLookupFailuresSendNothing) {
    StartArray();
    const CIMObjectPath view = AddView(pits[0]);
    struct Case {
        provtest::Args args;
        int code;
        std::string line;
    };
    const std::string viewId = Prop(view, "DeviceID");
    // Each row breaks one argument further to the right, so the expected line shows which lookup
    // stopped the action. The first row has four arguments where five are needed; the last one
    // names two real volumes and fails only when the synchronisation is resolved.
    const Case cases[] = {
        {{systemName, "19", VolUuid(0), viewId},
         SMIS_ERR_INSUFFICIENT_PARAMS,
         "    need: SystemName OpType SrcVol RepVol waitType"},
        {{"NOSYS", "19", VolUuid(0), viewId, "0"},
         SMIS_ERR_NOT_IN_REPOSITORY,
         "Class SNIA_ReplicationService for system NOSYS not found"},
        {{systemName, "19", "0NOSUCH", viewId, "0"},
         SMIS_ERR_NOT_IN_REPOSITORY,
         "Class CIM_StorageVolume: Instance not found for Source volume Name 0NOSUCH"},
        {{systemName, "19", VolUuid(0), "0NOSUCH", "0"},
         SMIS_ERR_NOT_IN_REPOSITORY,
         "Class CIM_StorageVolume: Instance not found for Replicated volume Name 0NOSUCH"},
        // A plain volume as replica: the LSI resolution finds no PiT-view synchronisation.
        {{systemName, "19", VolUuid(0), VolUuid(1), "0"},
         SMIS_ERR_NOT_IN_REPOSITORY,
         "ModifyReplicaSynchronization operation failed due to empty sync path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        provtest::Args args = c.args;
        // Clearing the record for each row keeps the trace lines and requests of the previous row
        // from satisfying the checks of this one.
        ClearRecord();
        EXPECT_EQ(c.code, action.ModifyReplicaSynchronization(conn, args, false));
        EXPECT_TRUE(HasLine(kTag, c.line));
        EXPECT_TRUE(Calls(kMethod).empty());
        // The argument count is judged before anything goes to the server. The other rows do send
        // lookups, so for them only the absence of the method call can be required.
        if (c.code == SMIS_ERR_INSUFFICIENT_PARAMS) {
            EXPECT_EQ(0u, RequestCount());
        }
    }
    EXPECT_TRUE(Exists(view));
}

// Detaching a view by UUIDs: the view's own synchronisation goes out (never the volume-copy path
// the pair lookup builds), with the parameters of the table; the array drops the view.
TEST_F(ReplicaSyncTest, DetachSendsThePiTViewSynchronisation) {
    // The empty text leaves the sixth argument out, "1" is the one value here that sets Force, and
    // "true" shows that a word is not taken for it.
    for (const char* force : {"", "1", "true"}) {
        SCOPED_TRACE(force);
        StartArray(1);
        const CIMObjectPath view = AddView(pits[0]);
        // The synchronisation path is taken before the action runs, because a successful detach
        // removes the view it is looked up from.
        const CIMObjectPath viewSync = ViewSync(view);
        provtest::Args args = Detach(view, force);
        ClearRecord();
        ASSERT_EQ(0, action.ModifyReplicaSynchronization(conn, args, false));
        const auto calls = Calls(kMethod);
        ASSERT_EQ(1u, calls.size());
        const auto& c = calls[0];
        ASSERT_EQ(5u, c.params.size());
        EXPECT_EQ("Operation", c.params[0].name);
        EXPECT_EQ("19", c.params[0].text);
        EXPECT_EQ("Synchronization", c.params[1].name);
        EXPECT_TRUE(Same(c.params[1].text, viewSync));
        EXPECT_EQ("Force", c.params[2].name);
        // For "1" the expected text is TRUE; for the missing argument and for "true" it is FALSE.
        EXPECT_EQ(std::string(force) == "1" ? "TRUE" : "FALSE", c.params[2].text);
        EXPECT_EQ("WaitForCopyState", c.params[3].name);
        EXPECT_EQ("3", c.params[3].text);
        EXPECT_EQ("ReplicationSettingData", c.params[4].name);
        // The setting data is present as a null parameter, not omitted, which is why the count
        // above is five.
        EXPECT_TRUE(c.params[4].isNull);
        EXPECT_FALSE(Exists(view));
        EXPECT_TRUE(Exists(pits[0]));
        EXPECT_TRUE(HasLine(kTag, "Going to perform ModReplicaSync [19] operation"));
        // Restart goes before the next StartArray, here and in the other tests of this class that
        // start the array again.
        Restart();
    }
}

// A view that belongs to a consistency-group view is detached through the group view's
// synchronisation, never through its own.
TEST_F(ReplicaSyncTest, GroupViewMemberUsesTheGroupSynchronisation) {
    StartArray(1);
    const CIMObjectPath view = AddView(pits[0]);
    CIMObjectPath cgSync;
    WithRepo([&](kxsim::Repository& r) {
        CIMObjectPath group = provtest::Inst("NETAPP_ConsistencyGroup")
                                  .s("InstanceID", systemName + ":CG:1")
                                  .s("ElementName", "1cg")
                                  .add(r, ns);
        // The call returns the path of the group view's synchronisation, which is what the action
        // must send in place of the view's own.
        cgSync = kss::addGroupPiTView(r, ns, group, {view});
    });
    provtest::Args args = Detach(view);
    ClearRecord();
    ASSERT_EQ(0, action.ModifyReplicaSynchronization(conn, args, false));
    ASSERT_EQ(1u, Calls(kMethod).size());
    EXPECT_TRUE(Same(Calls(kMethod)[0].param("Synchronization")->text, cgSync));
    EXPECT_FALSE(Exists(view));
    // Detaching through the group removes both the member view and the group synchronisation, so
    // both have to be gone.
    EXPECT_FALSE(Exists(cgSync));

    // A group view without its synchronisation: refused before the call.
    Restart();
    StartArray(1);
    const CIMObjectPath view2 = AddView(pits[0]);
    WithRepo([&](kxsim::Repository& r) {
        CIMObjectPath group = provtest::Inst("NETAPP_ConsistencyGroup")
                                  .s("InstanceID", systemName + ":CG:2")
                                  .s("ElementName", "2cg")
                                  .add(r, ns);
        // Adding the group view and at once removing the returned synchronisation leaves a member
        // view whose group has no synchronisation. The action must then stop, and not fall back to
        // the view's own synchronisation.
        r.remove(ns, kss::addGroupPiTView(r, ns, group, {view2}));
    });
    args = Detach(view2);
    ClearRecord();
    EXPECT_EQ(SMIS_ERR_NOT_IN_REPOSITORY, action.ModifyReplicaSynchronization(conn, args, false));
    EXPECT_TRUE(HasLine(kTag, "No SyncPath exists between ConsistencyGroup To CGPiTView."));
    EXPECT_TRUE(Calls(kMethod).empty());
    EXPECT_TRUE(Exists(view2));
}

// Jobs: the no-wait flag answers 0 without polling; otherwise 60 polls 10 s apart, the final state
// is the result. A refusal passes the provider's value through.
TEST_F(ReplicaSyncTest, JobsNoWaitAndRefusals) {
    kxsim::JobScript killed;
    // The final state 9 differs from every other result expected of the job cases, so seeing it
    // returned proves the job's state was read.
    killed.finalState = 9;
    struct Case {
        bool noWait;
        int result;
        bool waits;
    };
    // With noWait set, the same job gives 0 and no waits; without it, the action polls and answers
    // 9.
    for (const Case& c : {Case{true, 0, false}, Case{false, 9, true}}) {
        kss::SettingsStateOptions options;
        options.modifyJob = killed;
        StartArray(1, options);
        const CIMObjectPath view = AddView(pits[0]);
        provtest::Args args = Detach(view);
        // The number of waits is noted first so that only those added by this call decide the
        // check below.
        const size_t before = clock.waits().size();
        ClearRecord();
        EXPECT_EQ(c.result, action.ModifyReplicaSynchronization(conn, args, c.noWait));
        EXPECT_TRUE(HasLine(kTag, "ModifyReplicaSynchronization: Job started"));
        EXPECT_EQ(c.waits, clock.waits().size() > before);
        if (c.waits) {
            // The last recorded wait shows the polling interval; the number of polls is not
            // checked here.
            EXPECT_EQ((KxVirtualClock::Wait{KxVirtualClock::Wait::Seconds, 10}), clock.waits().back());
        }
        Restart();
    }
    StartArray(1);
    const CIMObjectPath view = AddView(pits[0]);
    provtest::Args args = Detach(view);
    // Index 1 is the operation. The array refuses 55 with 5, and the action must hand that 5 on
    // unchanged and leave the view in place.
    args[1] = "55";
    ClearRecord();
    EXPECT_EQ(5, action.ModifyReplicaSynchronization(conn, args, false));
    EXPECT_TRUE(HasLine(kTag, "ModifyReplicaSynchronization: Method failed, retVal = 5 (0x5)"));
    EXPECT_TRUE(Exists(view));
}

// ---- list form ----

TEST_F(ReplicaSyncTest, ListFormResolvesEveryPairBeforeSending) {
    StartArray(3);
    const CIMObjectPath v0 = AddView(pits[0]);
    const CIMObjectPath v1 = AddView(pits[1]);
    using Pair = SmisAction::_ReplicationPair;
    SmisAction::_ModListSyncParams params;
    params.systemName = systemName;
    params.operation = 19;
    params.waitForCopyState = 0;
    params.force = true;

    // The system and operation are set but the pair list is still empty, which counts as a missing
    // argument and must be noticed before any request is sent.
    ClearRecord();
    EXPECT_EQ(SMIS_ERR_INSUFFICIENT_PARAMS, action.ModifyListSynchronization(conn, params, false));
    EXPECT_TRUE(HasLine(kListTag, "need: SystemName, OperationType, SourceVolume, TargetVolume"));
    EXPECT_EQ(0u, RequestCount());

    // The first pair names its volumes by UUID, the second by path text, and the third has an
    // unknown view. That one bad pair must hold back the whole call, although the other two can be
    // resolved.
    params.pairs = {Pair{VolUuid(0), Prop(v0, "DeviceID"), ""}, Pair{VolText(0), v1.toString().str(), ""},
                    Pair{VolUuid(0), "0NOSUCHVIEW", ""}};
    ClearRecord();
    EXPECT_EQ(SMIS_ERR_NOT_IN_REPOSITORY, action.ModifyListSynchronization(conn, params, false));
    EXPECT_TRUE(Calls(kListMethod).empty());

    // Two pairs: the pair paths are sent in order; the array detaches only PiT-view synchronisations,
    // so it refuses the volume-copy paths the pair lookup builds, and its value is the result.
    params.pairs.pop_back();
    // Giving the service path directly spares the action the search for the replication service;
    // the loop at the end of the test checks that no such enumeration was sent.
    params.servicePath =
        "NETAPP_ReplicationService.CreationClassName=\"NETAPP_ReplicationService\",Name=\"" + systemName +
        ":ReplicationService\",SystemCreationClassName=\"NETAPP_StorageSystem\",SystemName=\"" + systemName + "\"";
    ClearRecord();
    EXPECT_EQ(5, action.ModifyListSynchronization(conn, params, false));
    const auto calls = Calls(kListMethod);
    ASSERT_EQ(1u, calls.size());
    const auto& c = calls[0];
    ASSERT_EQ(4u, c.params.size());
    EXPECT_EQ("19", c.params[0].text);
    kxcim::Array<CIMObjectPath> syncs;
    c.params[1].value.get(syncs);
    ASSERT_EQ(2u, syncs.size());
    // The paths are built by the pair lookup and are not the views' own synchronisations, so the
    // test looks for each view's DeviceID inside the path text. The index also proves that the
    // order of the pairs was kept.
    EXPECT_NE(std::string::npos, syncs[0].toString().str().find(Prop(v0, "DeviceID")));
    EXPECT_NE(std::string::npos, syncs[1].toString().str().find(Prop(v1, "DeviceID")));
    EXPECT_EQ("TRUE", c.params[2].text);
    // A wait state of zero is sent as the number 0 and not as null.
    EXPECT_EQ("0", c.params[3].text);
    // Because the array refused the list, the view must still be there.
    EXPECT_TRUE(Exists(v0));
    for (const auto& r : sim->requests())
        EXPECT_FALSE(r.intrinsic && r.operation == "EnumerateInstanceNames" &&
                     r.className == "SNIA_ReplicationService");
}

}  // namespace
}  // namespace settingstest
