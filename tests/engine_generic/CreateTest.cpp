// Preparation and creation of snapshots and clones, clone volumes and their attachment, and the
// copy-type check, against the simulated E-Series array.
#include "EngineTestSupport.h"
#include "sim/LookupFixtures.h"

namespace enginetest {
namespace {

const char* const kSource = "60080E50001F2A1B000012345E8A0002";  // Oracle_Data_02, 100 GiB, Disk_Pool_1
const char* const kSmall = "60080E50001F2A1B000012345E8A0003";   // Oracle_Logs, 20 GiB

// Adds one helper to the shared engine fixture. The simulator, the namespace, the system name and
// the logger are members the tests reach through the base class, and several tests below reassign
// them before they fill a snapshot.
class CreateTest : public EngineTest {
protected:
    // Sets the members that describe the wanted copy but does not call PrepareSnap, so a test that
    // goes on to SnapCreate has to prepare first. Op 4 gives the name snap_1 and another op gives
    // clone_1; later checks compare these names with the ElementName sent to the provider.
    void Prepared(LSISnapshot& s, int op, const std::string& source = kSource) {
        Fill(s);
        s.m_SnapName = op == 4 ? "snap_1" : "clone_1";
        s.m_SourceDev = source;
        s.m_SnapOperation = op;
    }
};

// The rows share one simulated array; each gets a new snapshot and a new host recorder. The result
// is both returned and left in m_SnapStatus: 1 for prepared, 2 for failed.
TEST_F(CreateTest, PrepareSnap) {
    struct Case {
        const char* name;
        int op;
        const char* source;
        const char* group;
        // A mandatory group that is not found stops a clone with 2 and host error 60552, and an
        // empty group name counts as not found. The same missing group on a snapshot still gives 1
        // on this array, with the default pool in the path.
        bool mandatory;
        int result;
        int host;               // host error reported, 0 none
        // Compared as a whole, not searched for, so the trailing newline in the unknown-source row
        // is part of the expectation. Rows that fall back to the default pool expect an empty
        // message: the fallback is not recorded as an error.
        const char* errorText;  // m_ErrorMsg
        // Read when the result is 1, so failing rows hold nullptr. A new row that expects success
        // must give a pool here, because a null pointer passed to std::string::find is undefined
        // behaviour.
        const char* poolInPath; // part of m_TargetDGPath on success
    } cases[] = {
        {"snapshot, default pool", 4, kSource, "", false, 1, 0, "", "Pool01"},
        {"clone into a named group", 5, kSource, "Volume_Group_1", true, 1, 0, "", "Pool02"},
        {"missing group, clone, mandatory", 5, kSource, "nope", true, 2, 60552,
         "Snapshot::PrepareSnap: Can not find Disk Group [nope] for Snap/Clone operation", nullptr},
        {"no group named, clone, mandatory", 5, kSource, "", true, 2, 60552,
         "Snapshot::PrepareSnap: Can not find Disk Group [] for Snap/Clone operation", nullptr},
        {"missing group, snapshot on NETAPP falls back", 4, kSource, "nope", true, 1, 0, "", "Pool01"},
        {"missing group, not mandatory", 5, kSource, "nope", false, 1, 0, "", "Pool01"},
        {"unknown source", 4, "60080E50001F2A1B000012345E8AFFFF", "", false, 2, 60542,
         "Snapshot::PrepareSnap: Can not find source volume 60080E50001F2A1B000012345E8AFFFF\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        Prepared(s, c.op, c.source);
        // Set after the members are filled and before PrepareSnap, so that the recorder is in
        // place when the engine reports. A logger set earlier on the snapshot could be replaced by
        // the filling.
        s.SetLogger(&host);
        s.m_TargetDG = c.group;
        s.m_DGMandatory = c.mandatory;
        EXPECT_EQ(c.result, s.PrepareSnap());
        EXPECT_EQ(c.result, s.m_SnapStatus);
        EXPECT_EQ(nullptr, s.m_Conn.m_pCIMClient.get());
        EXPECT_EQ(c.errorText, s.m_ErrorMsg);
        if (c.host == 0) {
            EXPECT_TRUE(host.errors().empty());
        } else {
            // ASSERT rather than EXPECT, because the next line indexes the first error. A failed
            // ASSERT leaves the test function, so the remaining rows do not run.
            ASSERT_EQ(1u, host.errors().size());
            EXPECT_EQ(c.host, host.errors()[0].number);
        }
        if (c.result == 1) {
            EXPECT_NE(std::string::npos, s.m_SourceDevPath.find(VolumePathText(c.source)));
            // Fixed text, which holds because each row that succeeds uses kSource. A successful
            // row with another source would need its friendly name in the table.
            EXPECT_EQ("Oracle_Data_02", s.m_SourceFriendlyName);
            // The preparation's answer has six entries. Entry 0 is the service path, which the
            // engine also keeps in m_ServicePath, and entry 2 is the copy type as decimal text, so
            // op 4 gives "4". The size is asserted first because the entries are indexed next.
            ASSERT_EQ(6u, s.m_PrepareOut.size());
            EXPECT_EQ(s.m_PrepareOut[0], s.m_ServicePath);
            EXPECT_NE(std::string::npos, s.m_ServicePath.find("Service"));
            EXPECT_EQ(std::to_string(c.op), s.m_PrepareOut[2]);
            EXPECT_NE(std::string::npos, s.m_TargetDGPath.find(c.poolInPath));
            EXPECT_EQ("", s.m_TargetSettingPath);  // answered "null": left as it was
        }
    }
}

// A snapshot whose mandatory disk group is missing falls back to the default pool only on arrays
// other than IBM SVC and the LSI-family dialects: on an LSISSI or DCIM array it fails.
TEST_F(CreateTest, MandatoryGroupOfASnapshotByVendor) {
    // Each prefix gets its own simulator, started with classes of that dialect. The request is the
    // one that succeeds in PrepareSnap's row "missing group, snapshot on NETAPP falls back", so
    // the changed result comes from the vendor alone.
    for (const char* prefix : {"LSISSI", "DCIM"}) {
        SCOPED_TRACE(prefix);
        StartSim(nullptr, prefix);
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        Prepared(s, 4);
        s.SetLogger(&host);
        s.m_TargetDG = "nope";
        s.m_DGMandatory = true;
        EXPECT_EQ(2, s.PrepareSnap());
        // One failure has two numbers: the engine keeps 650013 in m_ErrorCode while the host is
        // told 60552. Checking both catches a change to either side of the mapping.
        EXPECT_EQ(650013, s.m_ErrorCode);
        ASSERT_EQ(1u, host.errors().size());
        EXPECT_EQ(60552, host.errors()[0].number);
        // The refusal comes before any provider method is invoked, so the array is left unchanged.
        EXPECT_EQ(0u, ExtrinsicCount());
    }
}

// After the connection has reported an authentication failure, a source that cannot be found is
// not recorded as missing: the failure is the login's, already reported by the connection.
TEST_F(CreateTest, MissingSourceAfterAuthFailureRecordsNothing) {
    kxtest::RecordingSnapInfo host;
    LSISnapshot s;
    Prepared(s, 4, "60080E50001F2A1B000012345E8AFFFF");
    s.SetLogger(&host);
    // The flag is set by hand instead of provoking a failed login. With the same unknown source
    // and the flag unset, PrepareSnap records a message and reports 60542, as its own test shows;
    // here the result is still 2, but the code stays 0 and the message empty.
    s.m_Conn.m_ErrorReported = true;
    EXPECT_EQ(2, s.PrepareSnap());
    EXPECT_EQ(0, s.m_ErrorCode);
    EXPECT_EQ("", s.m_ErrorMsg);
    EXPECT_TRUE(host.errors().empty());
}

// The disk-group line of the preparation, by copy type and group.
TEST_F(CreateTest, PrepareSnapNamesTheDiskGroupItUses) {
    struct Case {
        int op;
        const char* group;
        const char* line;  // "" : none of the lines
    } cases[] = {
        {5, "Volume_Group_1", "Going to use Disk Group [Volume_Group_1] for clone operation"},
        {4, "Volume_Group_1", "Uses Disk Group [Volume_Group_1] for snap operation, if applicable"},
        {5, "nope", "Supplied DiskGroup [nope] not found, Going to use Default Disk Group for clone operation"},
        {4, "nope", "Supplied DiskGroup [nope] not found, Going to use Default Disk Group for Snap operation"},
        {5, "", "Going to use Default Disk Group for snap/clone operation"},
        {4, "", ""},
    };
    // Text that marks a log line as one about the disk group. The "Supplied DiskGroup [nope]"
    // lines are caught by the second entry, since they spell DiskGroup without the space that the
    // first entry requires.
    const char* all[] = {"Disk Group [", "Default Disk Group"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.op) + c.group);
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        Prepared(s, c.op);
        s.SetLogger(&host);
        s.m_TargetDG = c.group;
        // The mandatory flag is left as the filling sets it, and a missing group still prepares
        // with 1. The rows therefore differ in what is logged and which pool is chosen, not in the
        // result.
        ASSERT_EQ(1, s.PrepareSnap());
        std::vector<std::string> lines;
        for (const auto& l : host.logLines())
            for (const char* w : all)
                if (l.text.find(w) != std::string::npos) {
                    lines.push_back(l.text);
                    // Ends the search over the markers, so that a line holding both of them would
                    // be counted once. The check below expects exactly one line.
                    break;
                }
        // A snapshot with no group named says nothing about disk groups, whereas a clone with no
        // group does announce the default one.
        if (*c.line == '\0') {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(1u, lines.size());
            EXPECT_EQ(std::string("Snapshot::PrepareSnap: ") + c.line, lines[0]);
        }
        // The group NAME travels to the preparation only when it was found.
        EXPECT_EQ(std::string(c.group) == "Volume_Group_1", s.m_TargetDGPath.find("Pool02") != std::string::npos);
    }
}

// Three snapshots are created in turn on one array: with the default pool, without a pool path,
// and with a setting path. Each is prepared first, because SnapCreate works from what PrepareSnap
// left in the object.
TEST_F(CreateTest, SnapCreateMakesTheReplicaAndReadsItsUuid) {
    LSISnapshot s;
    Prepared(s, 4);
    ASSERT_EQ(1, s.PrepareSnap());
    // Drops the requests made by the preparation, so that the calls counted below belong to
    // SnapCreate.
    sim->clearRequests();
    EXPECT_EQ(5, s.SnapCreate());
    EXPECT_EQ(5, s.m_SnapStatus);
    EXPECT_EQ(0, s.m_ErrorCode);
    auto calls = Calls("CreateReplica");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("snap_1", Param(calls[0], "ElementName"));
    EXPECT_EQ("4", Param(calls[0], "CopyType"));
    EXPECT_NE(std::string::npos, Param(calls[0], "TargetPool").find("Pool01"));
    ASSERT_FALSE(s.m_TargetDevPath.empty());
    EXPECT_TRUE(Exists(s.m_TargetDevPath));
    // The id is the 32 hexadecimal digits of the UUID, in the form of the constants above. It is
    // also part of the volume's path, which the next line uses to show that id and path name the
    // same volume.
    EXPECT_EQ(32u, s.m_TargetDev.size());
    EXPECT_NE(std::string::npos, s.m_TargetDevPath.find(s.m_TargetDev));
    EXPECT_EQ(nullptr, s.m_Conn.m_pCIMClient.get());

    // Without a pool path five arguments are sent: no TargetPool.
    LSISnapshot t;
    Prepared(t, 5);
    ASSERT_EQ(1, t.PrepareSnap());
    // The preparation has filled in the default pool's path, so it must be cleared afterwards;
    // clearing it before PrepareSnap would have no effect on the call.
    t.m_TargetDGPath.clear();
    sim->clearRequests();
    EXPECT_EQ(5, t.SnapCreate());
    calls = Calls("CreateReplica");
    ASSERT_EQ(1u, calls.size());
    const std::string pool = Param(calls[0], "TargetPool");
    // A parameter left out and one sent without a value count as the same here, so the test does
    // not depend on how the request is encoded.
    EXPECT_TRUE(pool == "<absent>" || pool == "<null>") << pool;
    EXPECT_EQ("5", Param(calls[0], "CopyType"));
    EXPECT_EQ("<null>", Param(calls[0], "TargetSettingGoal"));

    // A setting path found by the preparation is sent as the goal (whatever the array answers).
    LSISnapshot u;
    Prepared(u, 4);
    ASSERT_EQ(1, u.PrepareSnap());
    // Planted by hand, because preparation on this array leaves the setting path empty. The result
    // of SnapCreate is ignored: what matters is that the path reached the request as
    // TargetSettingGoal.
    u.m_TargetSettingPath = "NETAPP_ReplicationSetting.InstanceID=\"goal-1\"";
    sim->clearRequests();
    u.SnapCreate();
    calls = Calls("CreateReplica");
    ASSERT_EQ(1u, calls.size());
    EXPECT_NE(std::string::npos, Param(calls[0], "TargetSettingGoal").find("goal-1"));
}

// A replica or clone volume made whose UUID (its Name) cannot be read cannot be recorded: the operation
// fails with the read's error and the volume is returned to its pool; one whose return the array refuses
// is named to the host as left (60558). (The creation's answer names a free volume of the fixture, whose
// every instance read fails.)
TEST_F(CreateTest, NewTargetWhoseUuidCannotBeReadIsTakenBack) {
    const std::string target = "60080E50001F2A1B000012345E8A0008";  // Scratch, unmapped
    // The two provider methods hand back the new volume under different output names,
    // TargetElement and TheElement, so each row carries the name its method uses. A wrong name
    // would leave the engine without a target, and nothing would be returned to the pool.
    struct Case {
        const char* name;
        int op;
        const char* method;
        const char* out;
        bool refuseReturn;
    } cases[] = {{"replica", 4, "CreateReplica", "TargetElement", false},
                 {"clone volume", 5, "CreateOrModifyElementFromStoragePool", "TheElement", false},
                 {"replica, return refused", 4, "CreateReplica", "TargetElement", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartSim();
        kxtest::RecordingSnapInfo host;
        logger = &host;
        LSISnapshot s;
        Prepared(s, c.op);
        // SnapCreate refuses an object that is not prepared, while CreateCloneVolume works without
        // PrepareSnap.
        if (c.op == 4) {
            ASSERT_EQ(1, s.PrepareSnap());
        }
        // Stands in for the provider's own answer: return value 0, meaning done, with a volume
        // that already exists. Since its path is known beforehand, the read fault below can be
        // aimed at it.
        kxsim::Fault answer;
        answer.kind = kxsim::FaultKind::MethodAnswer;
        answer.method = c.method;
        answer.returnValue = kxcim::CIMValue(kxcim::Uint32(0));
        answer.outParams = {kxcim::CIMParamValue(c.out, kxcim::CIMValue(CIMObjectPath(String(VolumePathText(target)))))};
        sim->inject(answer);
        // Limited to instance reads that name the target, so reads of other instances, such as the
        // source, still work. The failure lasts for the whole run; otherwise a repeated read could
        // succeed and the volume would count as a proper copy.
        kxsim::Fault read;
        read.kind = kxsim::FaultKind::CimError;
        read.operation = "GetInstance";
        read.cimCode = kxcim::CIM_ERR_FAILED;
        read.paramName = "InstanceName";
        read.paramText = target;
        read.times = -1;
        sim->inject(read);
        if (c.refuseReturn) AnswerMethod("ReturnToStoragePool", 4, -1);
        // The two operations report success differently: SnapCreate returns a status, with 5 for
        // created, and CreateCloneVolume returns a bool.
        const bool made = c.op == 4 ? s.SnapCreate() == 5 : s.CreateCloneVolume();
        EXPECT_FALSE(made);
        EXPECT_EQ(1u, Calls("ReturnToStoragePool").size());
        // An accepted return deletes the volume, and a refused one leaves it on the array. That is
        // the case in which the host has to learn of the leftover through 60558.
        EXPECT_EQ(c.refuseReturn, Exists(VolumePathText(target)));
        std::vector<int> reported;
        for (const auto& e : host.errors()) reported.push_back(e.number);
        // Looks for 60558 among the reports instead of checking their number, because the failed
        // creation may report an error of its own.
        EXPECT_EQ(c.refuseReturn, std::find(reported.begin(), reported.end(), 60558) != reported.end());
        EXPECT_NE(std::string::npos, s.m_ErrorMsg.find("The UUID (Name) of the new target volume")) << s.m_ErrorMsg;
        // The recorder ends with this pass of the loop, so the fixture's logger must point back to
        // the longer-lived log before then.
        logger = &log;
    }
}

// A replica or clone volume whose job did not finish is not a copy: the target the provider named is
// returned to its pool, as after a failed synchronisation; the return counts only once a read shows the
// target gone, whatever it answered: refused, answered done or with a job no longer found while the
// target stays, the target is named to the host (60558).
TEST_F(CreateTest, UnfinishedTargetIsReturnedToItsPool) {
    kxsim::JobScript failed;
    failed.finalState = 8;
    struct Case {
        const char* what;
        const char* method;
        // Runs while the simulator is being started and replaces the creation methods with ones
        // whose job fails. The create function then drives the engine through the matching
        // operation.
        std::function<void(kxsim::Repository&)> install;
        std::function<bool(LSISnapshot&)> create;
    } cases[] = {
        {"replica", "CreateReplica",
         [&](kxsim::Repository& r) {
             kxsim::replication::ReplicationOptions options;
             options.createJob = failed;
             kxsim::replication::installReplicationMethods(r, options);
             // The clone form of the method, answering with the failing job.
             r.setMethodHandler("NETAPP_StorageConfigurationService", "CreateReplica",
                                *r.findMethodHandler(info.nameSpace, "CIM_StorageConfigurationService", "CreateReplica"));
         },
         [](LSISnapshot& s) { return s.PrepareSnap() == 1 && s.SnapCreate() == 5; }},
        {"clone volume", "CreateOrModifyElementFromStoragePool",
         [&](kxsim::Repository& r) {
             kxsim::provisioning::ProvisioningOptions options;
             options.createJob = failed;
             kxsim::provisioning::installProvisioningMethods(r, options);
         },
         [](LSISnapshot& s) { return s.CreateCloneVolume(); }},
    };
    // The last three kinds leave the volume in place and differ in what the provider claims: a
    // refusal, a plain success, or a job that disappears. They show that the engine judges by
    // whether the target still exists and not by the answer.
    enum Return { Returned, Refused, DoneDoingNothing, JobGoneDoingNothing };
    const struct {
        const char* what;
        Return kind;
    } returns[] = {{"returned", Returned},
                   {"return refused", Refused},
                   {"return answered done, does nothing", DoneDoingNothing},
                   {"return's job no longer found, does nothing", JobGoneDoingNothing}};
    for (const Case& c : cases) {
        for (const auto& ret : returns) {
            SCOPED_TRACE(std::string(c.what) + ", " + ret.what);
            // True for every kind in which the volume stays, not just for Refused. The checks
            // below use it both for the volume still existing and for the 60558 report.
            const bool refuseReturn = ret.kind != Returned;
            // Comes before the fault and the job are set up, since both belong to the simulator
            // that is running at that moment.
            StartSim(c.install);
            if (refuseReturn) {
                kxsim::Fault f;
                f.method = "ReturnToStoragePool";
                f.times = -1;
                if (ret.kind != Refused) {
                    f.kind = kxsim::FaultKind::MethodAnswer;
                    // 0 claims the return is done, and 4096 claims that a job was started, so that
                    // answer also needs the Job output added below. For Refused, neither the kind
                    // nor the value is set, and the fault's defaults apply.
                    f.returnValue = kxcim::CIMValue(kxcim::Uint32(ret.kind == DoneDoingNothing ? 0 : 4096));
                }
                if (ret.kind == JobGoneDoingNothing) {
                    // The job exists when its path is handed out but disappears instead of
                    // reaching a final state. The engine can then learn nothing from the job and
                    // has to look at the volume itself.
                    kxsim::JobScript vanishes;
                    vanishes.end = kxsim::JobEnd::VanishInsteadOfFinal;
                    CIMObjectPath job;
                    sim->withRepository([&](kxsim::Repository& r) { job = r.startJob(ns, "NETAPP_ConcreteJob", vanishes); });
                    f.outParams.push_back(kxcim::CIMParamValue(kxcim::String("Job"), kxcim::CIMValue(job)));
                }
                sim->inject(f);
            }
            kxtest::RecordingSnapInfo host;
            logger = &host;
            LSISnapshot s;
            Prepared(s, 5, kSmall);
            EXPECT_FALSE(c.create(s));
            // Shows that the provider method was reached. Without it, a replica row would also
            // pass if PrepareSnap failed, since create returns false in that case too.
            EXPECT_EQ(1u, Calls(c.method).size());
            ASSERT_FALSE(s.m_TargetDevPath.empty());
            // One attempt, even when the answer turns out to be untrue: the engine names the
            // leftover to the host and does not send the return again.
            EXPECT_EQ(1u, Calls("ReturnToStoragePool").size());
            EXPECT_EQ(refuseReturn, Exists(s.m_TargetDevPath));
            std::vector<int> reported;
            for (const auto& e : host.errors()) reported.push_back(e.number);
            EXPECT_EQ(refuseReturn, std::find(reported.begin(), reported.end(), 60558) != reported.end());
            logger = &log;
        }
    }
}

// Provider codes are translated before they are recorded: 640004 becomes 650010 and 640003 becomes
// 650008, while the unknown 77 becomes -1. The limit is reported to the host for a snapshot; for a
// clone the same code is recorded without a report or a message.
TEST_F(CreateTest, SnapCreateTranslatesRefusals) {
    struct Case {
        const char* name;
        int op;
        kxcim::Uint32 answer;
        int errorCode;
        int host;
        const char* text;
    } cases[] = {
        {"snapshot limit", 4, 640004, 650010, 60543, "Snapshot::SnapCreate: Snap Failed, maximum number of snaps reached"},
        {"clone with the limit code", 5, 640004, 650010, 0, ""},
        {"method failed", 4, 4, 4, 0, ""},
        {"unknown code", 4, 77, -1, 0, ""},
        {"volume not found", 5, 640003, 650008, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        Prepared(s, c.op);
        ASSERT_EQ(1, s.PrepareSnap());
        // Installed after the preparation, so that errors found in the recorder come from
        // SnapCreate.
        s.SetLogger(&host);
        AnswerMethod("CreateReplica", c.answer);
        EXPECT_EQ(6, s.SnapCreate());
        EXPECT_EQ(6, s.m_SnapStatus);
        EXPECT_EQ(c.errorCode, s.m_ErrorCode);
        EXPECT_EQ(c.text, s.m_ErrorMsg);
        if (c.host == 0) {
            EXPECT_TRUE(host.errors().empty());
        } else {
            ASSERT_EQ(1u, host.errors().size());
            EXPECT_EQ(c.host, host.errors()[0].number);
        }
    }
    // Not prepared: refused before the member check.
    LSISnapshot s;
    Prepared(s, 4);
    // 5 is the status a finished creation leaves, so this stands for a second SnapCreate without a
    // new preparation. It returns 6 without sending a request.
    s.m_SnapStatus = 5;
    sim->clearRequests();
    EXPECT_EQ(6, s.SnapCreate());
    EXPECT_TRUE(sim->requests().empty());
}

// The refusal rules of creation, through a table that produces the codes the E-Series table does not.
TEST_F(CreateTest, SnapCreateRefusalRules) {
    // Each row holds the provider's code, the engine's code, the host's error number and a text,
    // and a row starting with 0 ends the table. Answer 91 thus gives 650002 and host error 7002.
    // The expected messages further down are the engine's wording, not the texts in this table.
    static const KX_SMIS_SNAP::KX_SMIS_ERROR_MAP table[] = {
        {91, 650002, 7002, "exists"}, {92, 650003, 7003, "limit"},    {93, 650004, 7004, "snap as source"},
        {94, 650005, 7005, "in progress"}, {95, 650010, 7010, "max"}, {0, 0, 0, "end"},
    };
    // Some answers are recast by copy type. Answer 92 maps to 650003, but a clone ends with 650005
    // and 7005 and a snapshot with 650010 and 7010, numbers found in the table's rows for 94 and
    // 95. Answer 94 is reported for a clone alone, and 95 for a snapshot alone.
    struct Case {
        int op;
        kxcim::Uint32 answer;
        int code;       // m_ErrorCode afterwards
        int host;       // 0: nothing reported
        const char* text;
    } cases[] = {
        {5, 92, 650005, 7005, ": Clone Failed, previous clone still in progress or Snapshot may exist for the source lun"},
        {5, 94, 650005, 7005, ": Clone Failed, previous clone still in progress or Snapshot may exist for the source lun"},
        {4, 94, 650005, 0, ""},
        {4, 91, 650002, 7002, ": Snap Failed, snapshot/clone name already exists"},
        {5, 91, 650002, 7002, ": Snap Failed, snapshot/clone name already exists"},
        {4, 92, 650010, 7010, ": Snap Failed, maximum number of snaps reached"},
        {4, 95, 650010, 7010, ": Snap Failed, maximum number of snaps reached"},
        {5, 95, 650010, 0, ""},
        {4, 93, 650004, 7004, ": Snap Failed, snapshot disk used as source disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.op) + "/" + std::to_string(c.answer));
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        Prepared(s, c.op);
        ASSERT_EQ(1, s.PrepareSnap());
        s.SetLogger(&host);
        s.SetLSIErrorTable(table);
        AnswerMethod("CreateReplica", c.answer);
        EXPECT_EQ(6, s.SnapCreate());
        EXPECT_EQ(c.code, s.m_ErrorCode);
        if (c.host == 0) {
            EXPECT_TRUE(host.errors().empty());
            EXPECT_EQ("", s.m_ErrorMsg);
        } else {
            ASSERT_EQ(1u, host.errors().size());
            // The extra parentheses are needed because the preprocessor does not treat braces as
            // grouping: the comma inside the initialiser would otherwise split the macro's
            // arguments.
            EXPECT_EQ((kxtest::RecordingSnapInfo::ErrorReport{c.host, std::string("Snapshot::SnapCreate") + c.text}),
                      host.errors()[0]);
        }
    }
}

// The target id of a new replica: the DeviceID key of a 3PAR path, else the Name the provider holds. A
// replica whose Name cannot be read (the answer named a volume the array does not hold) is no copy the
// host can record: 6, the device saying which read failed.
TEST_F(CreateTest, SnapCreateTargetIdByVendor) {
    // The simulated array is the same for each row; what varies is the path in the provider's
    // answer. The 3PAR row shows that the id is taken from the DeviceID key, TPD-77, and not from
    // a 32-digit UUID.
    struct Case {
        const char* name;
        std::string path;
        std::string id;
        int status;
    } cases[] = {
        {"3PAR", "TPD_StorageVolume.CreationClassName=\"TPD_StorageVolume\",DeviceID=\"TPD-77\",SystemCreationClassName="
                 "\"TPD_StorageSystem\",SystemName=\"S\"",
         "TPD-77", 5},
        {"E-Series", VolumePathText("60080E50001F2A1B000012345E8A0007"), "60080E50001F2A1B000012345E8A0007", 5},
        {"E-Series volume that is not there", VolumePathText("60080E50001F2A1B000012345E8AFFFF"), "", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LSISnapshot s;
        Prepared(s, 4);
        ASSERT_EQ(1, s.PrepareSnap());
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::MethodAnswer;
        f.method = "CreateReplica";
        f.returnValue = kxcim::CIMValue(kxcim::Uint32(0));
        f.outParams = {kxcim::CIMParamValue("TargetElement", kxcim::CIMValue(CIMObjectPath(String(c.path))))};
        sim->inject(f);
        sim->clearRequests();
        EXPECT_EQ(c.status, s.SnapCreate());
        EXPECT_EQ(c.id, s.m_TargetDev);
        EXPECT_NE(std::string::npos, s.m_TargetDevPath.find(c.id));
        if (c.status == 6) {
            EXPECT_EQ(3, s.m_ErrorCode);
            EXPECT_NE(std::string::npos, s.m_ErrorMsg.find("The UUID (Name) of the new target volume")) << s.m_ErrorMsg;
        }
    }
}

// Follows a clone made in two steps on one object: CreateCloneVolume leaves the target's path and
// UUID in it, and AttachCloneVolume then pairs that target with the source. No PrepareSnap is
// needed for either.
TEST_F(CreateTest, CloneVolumeAndAttach) {
    LSISnapshot s;
    Prepared(s, 5, kSmall);
    s.m_SnapName = "clone_vol";
    sim->clearRequests();
    ASSERT_TRUE(s.CreateCloneVolume());
    auto calls = Calls("CreateOrModifyElementFromStoragePool");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("clone_vol", Param(calls[0], "ElementName"));
    EXPECT_TRUE(Exists(s.m_TargetDevPath));
    EXPECT_EQ(32u, s.m_TargetDev.size());
    EXPECT_EQ(nullptr, s.m_Conn.m_pCIMClient.get());

    sim->clearRequests();
    // The argument is sent as the CopyType, independently of m_SnapOperation, which is 5 here.
    ASSERT_TRUE(s.AttachCloneVolume("4"));
    calls = Calls("AttachOrModifyReplica");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("4", Param(calls[0], "CopyType"));
    EXPECT_FALSE(s.m_SyncPath.empty());
    EXPECT_EQ(1u, PairsOfTarget(s.m_TargetDevPath));

    // A second attach of the same target is refused by the provider (4: no row host number).
    kxtest::RecordingSnapInfo host;
    s.SetLogger(&host);
    // A marker value, which shows that a refused attach leaves the earlier synchronisation path
    // untouched instead of clearing it.
    s.m_SyncPath = "kept";
    EXPECT_FALSE(s.AttachCloneVolume("4"));
    EXPECT_EQ("kept", s.m_SyncPath);
    EXPECT_EQ(4, s.m_ErrorCode);
    EXPECT_EQ("Snapshot::AttachCloneVolume: Failed to attach replica", s.m_ErrorMsg);
    EXPECT_TRUE(host.errors().empty());
}

// Each row changes a filled clone request so that one step fails, then expects false, a recorded
// code and exactly one host report. The missing mandatory group gives 60540 here, where
// PrepareSnap reports 60552 for a clone.
TEST_F(CreateTest, CloneFailuresAreRecorded) {
    struct Case {
        const char* name;
        std::function<void(LSISnapshot&)> setup;
        std::function<bool(LSISnapshot&)> run;
        int code;
        int host;
    } cases[] = {
        {"mandatory group not found",
         [](LSISnapshot& s) {
             s.m_TargetDG = "nope";
             s.m_DGMandatory = true;
         },
         [](LSISnapshot& s) { return s.CreateCloneVolume(); }, 5, 60540},
        {"volume creation refused", [this](LSISnapshot&) { AnswerMethod("CreateOrModifyElementFromStoragePool", 4); },
         [](LSISnapshot& s) { return s.CreateCloneVolume(); }, 650011, 60553},
        {"volume parameters fail (unknown source)",
         [](LSISnapshot& s) { s.m_SourceDev = "60080E50001F2A1B000012345E8AFFFF"; },
         [](LSISnapshot& s) { return s.CreateCloneVolume(); }, 650011, 60553},
        {"attach refused with a known code",
         [this](LSISnapshot& s) {
             // The attach rows skip CreateCloneVolume, so the target it would have left in the
             // object is supplied by hand.
             s.m_TargetDev = "60080E50001F2A1B000012345E8A0004";
             AnswerMethod("AttachOrModifyReplica", 640001);
         },
         [](LSISnapshot& s) { return s.AttachCloneVolume("4"); }, 650006, 60551},
        {"attach refused with an unknown code",
         [this](LSISnapshot& s) {
             s.m_TargetDev = "60080E50001F2A1B000012345E8A0004";
             AnswerMethod("AttachOrModifyReplica", 99);
         },
         [](LSISnapshot& s) { return s.AttachCloneVolume("4"); }, 650012, 60554},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        Prepared(s, 5, kSmall);
        s.SetLogger(&host);
        // Runs after Prepared, which would otherwise overwrite the row's source with kSmall.
        c.setup(s);
        EXPECT_FALSE(c.run(s));
        EXPECT_EQ(c.code, s.m_ErrorCode);
        ASSERT_EQ(1u, host.errors().size());
        EXPECT_EQ(c.host, host.errors()[0].number);
        EXPECT_EQ(nullptr, s.m_Conn.m_pCIMClient.get());
    }
}

// On an IBM SVC array the source is looked up among the concise volumes first; the regular lookup
// it falls back to stays on the array's own cluster, so a volume of that UUID elsewhere is not taken.
TEST_F(CreateTest, IbmSvcSourceFallBackStaysOnTheArray) {
    const std::string svcNs = "root/svc";
    const char* const kHere = "600507680C8000E59800000000000011";
    const char* const kElsewhere = "600507680C8000E59800000000000022";
    // Only SVC1 is added as a system, while the volumes name SVC1:0 and SVC2:0 as theirs. The
    // second volume can be found in the namespace by its UUID but does not belong to the array
    // asked about.
    StartSim([&](kxsim::Repository& r) {
        kxsim::addLookupClasses(r, svcNs);
        kxsim::addSystem(r, svcNs, "IBMTSSVC_Cluster", "SVC1");
        kxsim::addVolume(r, svcNs, "IBMTSSVC_StorageVolume", "SVC1:0", "11", std::string(kHere), "IBMTSSVC_IOGroup");
        kxsim::addVolume(r, svcNs, "IBMTSSVC_StorageVolume", "SVC2:0", "22", std::string(kElsewhere),
                         "IBMTSSVC_IOGroup");
    });
    // The fixture's namespace and system name must point at the new array before Prepared fills
    // the snapshot from the fixture; otherwise the lookup would go to the default array.
    ns = svcNs;
    systemName = "SVC1";
    struct Case {
        const char* name;
        const char* source;
        const char* deviceKey;  // in m_SourceDevPath when found, nullptr when not
        int host;
    } cases[] = {
        {"on the array's cluster", kHere, "DeviceID=\"11\"", 0},
        {"only on another cluster", kElsewhere, nullptr, 60542},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        Prepared(s, 4, c.source);
        s.SetLogger(&host);
        // Both rows return 2, so the result does not tell them apart. The source path and the
        // host's errors do: a source that was found leaves its path and no report, and the other
        // leaves an empty path, 650008 and 60542.
        EXPECT_EQ(2, s.PrepareSnap());  // this array has no replication service to prepare with
        EXPECT_TRUE(LogHas(host, "using optmized IBMTSSVC_ConciseVolume, falling back to regular"));
        if (c.deviceKey != nullptr) {
            EXPECT_NE(std::string::npos, s.m_SourceDevPath.find(c.deviceKey));
            EXPECT_TRUE(host.errors().empty());
        } else {
            EXPECT_EQ("", s.m_SourceDevPath);
            EXPECT_EQ(650008, s.m_ErrorCode);
            ASSERT_EQ(1u, host.errors().size());
            EXPECT_EQ(c.host, host.errors()[0].number);
        }
    }
}

TEST_F(CreateTest, IsSupported) {
    LSISnapshot s;
    Fill(s);
    // A clone is asked about as copy type 5, a snapshot as 4 (the check traces the type it tests).
    for (const auto& c : {std::make_pair(KXSO::SNAP_TYPE_CLONE, "Copy type <5> is supported"),
                          std::make_pair(KXSO::SNAP_TYPE_SNAPSHOT, "Copy type <4> is supported")}) {
        kxtest::RecordingSnapInfo host;
        s.SetLogger(&host);
        EXPECT_TRUE(s.IsSupported(c.first));
        EXPECT_TRUE(LogHas(host, c.second)) << c.second;
    }
    // The recorders of the loop above no longer exist, so the snapshot needs a live logger before
    // its next call.
    s.SetLogger(logger);
    sim->clearRequests();
    const auto connections = sim->connectionCount();
    // A type that is neither snapshot nor clone is turned down before any contact with the array.
    // The connection count is compared as well as the requests, because connecting alone would
    // leave the request list empty.
    EXPECT_FALSE(s.IsSupported(static_cast<KXSO::SNAP_TYPE>(3)));
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ(connections, sim->connectionCount());
    s.m_SystemName = "OTHER-SYSTEM";
    EXPECT_FALSE(s.IsSupported(KXSO::SNAP_TYPE_CLONE));
    EXPECT_EQ(0u, ExtrinsicCount());
}

// Fault-retry mode: one throw-away call with the poisoned argument before the real one, whose
// answer alone decides.
TEST_F(CreateTest, FaultRetryModeSendsAThrowAwayCallFirst) {
    // Each row brings its own comparison, since the throw-away call is spoiled differently by each
    // operation. The check receives the two recorded requests in the order they were sent.
    struct Case {
        const char* name;
        const char* method;
        std::function<bool(LSISnapshot&)> run;
        std::function<void(const kxsim::RecordedRequest&, const kxsim::RecordedRequest&)> check;
    } cases[] = {
        {"SnapCreate", "CreateReplica",
         [this](LSISnapshot& s) {
             Prepared(s, 4);
             if (s.PrepareSnap() != 1) return false;
             return s.SnapCreate() == 5;
         },
         [](const kxsim::RecordedRequest& first, const kxsim::RecordedRequest& real) {
             // The throw-away call carries copy type 15 in place of 4. The real call must carry
             // the proper type again, which shows that the spoiled value does not leak into it.
             EXPECT_EQ("15", Param(first, "CopyType"));
             EXPECT_EQ("4", Param(real, "CopyType"));
         }},
        {"CreateCloneVolume", "CreateOrModifyElementFromStoragePool",
         [this](LSISnapshot& s) {
             Prepared(s, 5, kSmall);
             return s.CreateCloneVolume();
         },
         [](const kxsim::RecordedRequest& first, const kxsim::RecordedRequest& real) {
             const std::string name = Param(first, "ElementName");
             EXPECT_TRUE(name == "" || name == "<null>") << name;
             EXPECT_EQ("0", Param(first, "Size"));
             EXPECT_EQ("clone_1", Param(real, "ElementName"));
         }},
        {"AttachCloneVolume", "AttachOrModifyReplica",
         [this](LSISnapshot& s) {
             Prepared(s, 5, kSmall);
             s.m_TargetDev = "60080E50001F2A1B000012345E8A0004";
             return s.AttachCloneVolume("4");
         },
         [](const kxsim::RecordedRequest& first, const kxsim::RecordedRequest& real) {
             EXPECT_EQ("55", Param(first, "CopyType"));
             // The throw-away attach names one volume as both source and target, besides the copy
             // type 55. The real call must name two different volumes.
             EXPECT_EQ(Param(first, "SourceElement"), Param(first, "TargetElement"));
             EXPECT_EQ("4", Param(real, "CopyType"));
             EXPECT_NE(Param(real, "SourceElement"), Param(real, "TargetElement"));
         }},
    };
    for (const Case& c : cases) {
        for (bool mode : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (mode ? " fault-retry" : " normal"));
            StartSim();
            FaultRetry(mode);
            kxtest::RecordingSnapInfo host;
            // Set on the fixture and not on the snapshot, because the row's run function fills the
            // snapshot itself and would take the logger from here.
            logger = &host;
            LSISnapshot s;
            sim->clearRequests();
            EXPECT_TRUE(c.run(s));
            const auto calls = Calls(c.method);
            ASSERT_EQ(mode ? 2u : 1u, calls.size());
            if (mode) c.check(calls[0], calls[1]);
            // The retry line must appear in fault-retry mode and be missing in normal mode, so the
            // extra call is tied to the mode and not to an ordinary repeat.
            EXPECT_EQ(mode, LogHas(host, "Pegasus retry in faulty environment"));
            logger = &log;
        }
    }
    // The inner loop ends with the mode switched on, so it is switched off again here.
    FaultRetry(false);
}

}  // namespace
}  // namespace enginetest
