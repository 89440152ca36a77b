// ETERNUS element-replica target selection against the simulated array: paired, labelled,
// pool-filtered and newly created targets, the output texts, validation and failures.
#include "ElementTestSupport.h"

namespace elemtest {
namespace {

const char* const kTag = "SMIS::PrepareCreateElementReplica";
// The recorded calls of this method show whether a new volume was requested, which is how the
// tests tell a chosen target from a created one.
const char* const kCreate = "CreateOrModifyElementFromStoragePool";

// The helpers read the simulator's repository directly instead of asking the action, so its
// answers are checked against an independent source.
class PrepareElementReplicaTest : public ElementTest {
protected:
    // The UID of the volume whose ElementName is name, "" when none.
    std::string UidNamed(const std::string& name) {
        // The loop does not stop at a match, so with equal names the last volume would win. Tests
        // should use a name that no other volume has.
        std::string uid;
        WithRepo([&](kxsim::Repository& r) {
            for (const auto* v : r.instancesOf(ns, "CIM_StorageVolume")) {
                // An instance without ElementName is skipped, because the index returned for a
                // missing property must not be used to read one.
                kxcim::Uint32 i = v->findProperty("ElementName");
                if (i != kxcim::PEG_NOT_FOUND && v->getProperty(i).getValue().toString() == String(name))
                    uid = v->getProperty(v->findProperty("Name")).getValue().toString().str();
            }
        });
        return uid;
    }
    // ElementName of the pool the volume (path text) is allocated from.
    std::string PoolOf(const std::string& volumePath) {
        std::string pool;
        WithRepo([&](kxsim::Repository& r) {
            // The two empty texts leave the roles unrestricted. Only the first pool is read, and a
            // volume without a pool gives "".
            auto pools = r.associatorNames(ns, CIMObjectPath(String(volumePath)), "CIM_AllocatedFromStoragePool",
                                           "CIM_StoragePool", "", "");
            if (!pools.empty()) {
                const auto* p = r.find(ns, pools.front());
                pool = p->getProperty(p->findProperty("ElementName")).getValue().toString().str();
            }
        });
        return pool;
    }
};

// The rows fill these fields by position, so a new field belongs at the end: {"BKP_", false, true}
// means label, no selection, TPV setting on.
struct Setup {
    std::string label;        // registry label ("" none)
    bool selection = false;   // ETERNUS_ENABLE_VOLUME_SELECTION
    bool tpvForSnap = false;  // host SMCONFIG_NAME_USE_TPV_FOR_SNAP = 1
    bool paired = false;      // kSdv1 paired with the source as a snapshot
};

// For a row with ok false, mode and target are not looked at and stay empty.
struct Row {
    const char* what;
    Setup setup;
    std::string copyType, source, pool, excluded, forced;
    bool ok;
    std::string mode;    // expected target mode
    std::string target;  // expected target UID; "new" for a new volume
};

// The ways are tried in the order paired target, free volume, new volume. The mode text names the
// one that succeeded: "4" for a pair, "0" for a free volume and "3" for a new one. Only copy type
// 5 reaches a new volume in these rows; a snapshot without a candidate fails.
TEST_F(PrepareElementReplicaTest, ChoosesTheTargetByTheFirstWayThatYieldsOne) {
    const std::string src = rep::kSource;
    const std::string tpvSrc = rep::kTpv;
    // Some rows join excluded UIDs without a separator, which works because exclusion is a
    // substring search. With kSdv1 and kSdvLab1 excluded, kDg1 has no candidate left: the forced
    // group then fails, while the unforced one falls back to kSdvLab0 outside the group.
    const Row rows[] = {
        {"paired target wins", {"", true, false, true}, "4", src, "", "", "", true, "4", rep::kSdv1},
        {"copy type 8 never asks for a pair", {"", true, false, true}, "8", src, "", "", "", true, "0", rep::kSdvLab0},
        {"snapshot without label or selection", {}, "4", src, "", "", "", false, "", ""},
        {"clone without label or selection: new volume", {}, "5", src, "", "", "", true, "3", "new"},
        {"labelled snapshot", {"BKP_", false}, "4", src, "", "", "", true, "0", rep::kBkpSdv},
        {"labelled snapshot, TPV setting", {"BKP_", false, true}, "4", src, "", "", "", true, "0", rep::kBkpTpv},
        {"labelled snapshot, TPV setting, no labelled TPV", {"BKP_s", false, true}, "4", src, "", "", "", false, "",
         ""},
        {"labelled clone takes a labelled TPV when no STD", {"BKP_", false}, "5", src, "", "", "", true, "0",
         rep::kBkpTpv},
        {"labelled clone without candidates: no new volume", {"NONE_", false}, "5", src, "", "", "", false, "", ""},
        {"selection, snapshot, TPP ignored", {"", true}, "4", src, rep::kTpp0, "", "1", true, "0", rep::kSdvLab0},
        {"selection, snapshot, disk group", {"", true}, "4", src, rep::kDg1, "", "", true, "0", rep::kSdvLab1},
        {"selection, snapshot, forced group without candidates", {"", true}, "4", src, rep::kDg1,
         std::string(rep::kSdv1) + rep::kSdvLab1, "1", false, "", ""},
        {"selection, snapshot, unforced group without candidates", {"", true}, "4", src, rep::kDg1,
         std::string(rep::kSdv1) + rep::kSdvLab1, "", true, "0", rep::kSdvLab0},
        {"selection, clone, forced disk group", {"", true}, "5", src, rep::kDg0, "", "1", true, "0", rep::kStd0},
        {"selection, clone, unforced group without candidates", {"", true}, "5", src, rep::kDg1, rep::kStdLab1, "",
         true, "0", rep::kStd0},
        {"selection, clone, forced TPP without candidates", {"", true}, "5", src, rep::kTpp0,
         std::string(rep::kTpvLab) + rep::kTpv + rep::kBkpTpv, "1", true, "3", "new"},
        {"selection, clone, TPV source, forced group with STD", {"", true}, "5", tpvSrc, rep::kDg1, "", "1", true, "0",
         rep::kStdLab1},
        {"selection, clone, TPV source, forced group without STD", {"", true}, "5", tpvSrc, rep::kDg0,
         std::string(rep::kStd0) + "," + rep::kSource,
         "1", true, "3", "new"},
        {"selection, clone, TPV source, no pool", {"", true}, "5", tpvSrc, "", "", "", true, "0", rep::kTpvLab},
        {"other copy type without a pair", {"", true}, "6", src, "", "", "", false, "", ""},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartEternus();
        // A row may set any of these three settings, so they are cleared by hand before the next
        // row applies its own.
        registry.clear("Vellomarch", "ETERNUS_USE_VOLUME_LABEL");
        registry.clear("Vellomarch", "ETERNUS_ENABLE_VOLUME_SELECTION");
        log.clearConfig("SMCONFIG_NAME_USE_TPV_FOR_SNAP");
        if (!row.setup.label.empty()) SetLabel(row.setup.label);
        if (row.setup.selection) EnableSelection();
        if (row.setup.tpvForSnap) log.setConfig("SMCONFIG_NAME_USE_TPV_FOR_SNAP", "1");
        if (row.setup.paired) Pair(rep::kSource, rep::kSdv1, 7, 6);
        // The running number gives each row its own name, which UidNamed needs to find the new
        // volume.
        const std::string name = "Replica" + std::to_string(++n);
        // Seven arguments by position: system, replica name, copy type, source, pool, excluded
        // UIDs and the forced flag.
        Args args{systemName, name, row.copyType, VolPath(row.source), row.pool, row.excluded, row.forced};
        std::vector<std::string> out;
        ClearRecord();
        ASSERT_EQ(row.ok, action.PrepareCreateElementReplica(conn, args, out));
        if (!row.ok) {
            // A failed preparation must neither fill the output nor have asked the array for a
            // volume.
            EXPECT_TRUE(out.empty());
            EXPECT_TRUE(Calls(kCreate).empty());
        } else {
            // Guards the indexes below. The seven texts are the replication service, name, copy
            // type, source, target UID, target path and mode.
            ASSERT_EQ(7u, out.size());
            EXPECT_NE(std::string::npos, out[0].find("FUJITSU_ReplicationService"));
            EXPECT_EQ(name, out[1]);
            EXPECT_EQ(row.copyType, out[2]);
            EXPECT_NE(std::string::npos, out[3].find(row.source));
            EXPECT_EQ(row.mode, out[6]);
            const std::string expected = row.target == "new" ? UidNamed(name) : row.target;
            // Without this check a new volume that was not found would pass the path test below,
            // as an empty text is found in any string.
            EXPECT_FALSE(expected.empty());
            EXPECT_EQ(expected, out[4]);
            EXPECT_NE(std::string::npos, out[5].find(expected));
            EXPECT_TRUE(VolumeExists(out[5]));
            EXPECT_EQ(row.target == "new" ? 1u : 0u, Calls(kCreate).size());
            if (row.target == "new") {
                // The pool of argument 4, the source's pool when it is empty.
                std::string sourcePool = row.source == rep::kSource ? rep::kDg0 : rep::kTpp0;
                // An explicit pool wins. Otherwise the new volume goes to the pool of the source,
                // so a clone of kSource with no pool given lands in kDg0.
                EXPECT_EQ(row.pool.empty() ? sourcePool : row.pool, PoolOf(out[5]));
            }
        }
        conn.DisconnectCimom();
        sim.reset();
    }
}

TEST_F(PrepareElementReplicaTest, FaultRetryModeSendsAThrowAwayCreationFirst) {
    StartEternus();
    registry.set("Vellomarch", "KX_PEGASUS_FAULT_RETRY", "1");
    // No label or selection is set, so the clone goes straight to the creation of a new volume.
    Args args{systemName, "NewClone", "5", rep::kSource, "", "", ""};
    std::vector<std::string> out;
    ClearRecord();
    ASSERT_TRUE(action.PrepareCreateElementReplica(conn, args, out));
    auto calls = Calls(kCreate);
    ASSERT_EQ(2u, calls.size());
    // A name that is absent, null or empty is accepted alike. The null pointer test has to come
    // first, as the later ones dereference it.
    EXPECT_TRUE(calls[0].param("ElementName") == nullptr || calls[0].param("ElementName")->isNull ||
                calls[0].param("ElementName")->text.empty());
    EXPECT_EQ("0", calls[0].param("Size")->text);
    // The second call carries the real name, and the mode "3" checked below reports its volume as
    // the target.
    EXPECT_EQ("NewClone", calls[1].param("ElementName")->text);
    EXPECT_TRUE(HasLine(kTag, "Pegasus retry in faulty environment"));
    EXPECT_EQ("3", out[6]);
}

// A new clone target whose creation's job is no longer found or still runs after the tries is no target:
// the preparation fails, and an error-level line names the volume it may have left.
TEST_F(PrepareElementReplicaTest, NewTargetWhoseCreationIsUnreadIsNamed) {
    for (bool stillRuns : {false, true}) {
        SCOPED_TRACE(stillRuns ? "still runs" : "no longer found");
        StartEternus();
        // Two endings are played: a job that keeps running and one that disappears instead of
        // reaching a final state. In both the outcome of the creation stays unknown.
        kxsim::JobScript script;
        script.neverEnds = stillRuns;
        script.end = stillRuns ? kxsim::JobEnd::Stay : kxsim::JobEnd::VanishInsteadOfFinal;
        kxcim::CIMObjectPath job;
        // The job must exist before the fault is filled in, because the forced answer hands out
        // its path.
        WithRepo([&](kxsim::Repository& r) { job = r.startJob(ns, "FUJITSU_ConcreteJob", script); });
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::MethodAnswer;
        f.method = kCreate;
        f.carriedOut = true;
        f.returnValue = kxcim::CIMValue(kxcim::Uint32(4096));
        f.outParams.emplace_back(kxcim::String("Job"), kxcim::CIMValue(job));
        sim->inject(f);
        Args args{systemName, "NewClone", "5", rep::kSource, "", "", ""};
        std::vector<std::string> out;
        ClearRecord();
        EXPECT_FALSE(action.PrepareCreateElementReplica(conn, args, out));
        // An uncertain volume is not handed on as a target; the log line is the only trace of it
        // for the caller.
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(LogHas("a volume of that name may be left on the array"));
        EXPECT_TRUE(LogHas("The creation of target volume [NewClone]"));
        conn.DisconnectCimom();
        sim.reset();
    }
}

TEST_F(PrepareElementReplicaTest, ValidationSourceAndProviderFailures) {
    StartEternus();
    std::vector<std::string> out;
    Args three{systemName, "R", "4"};
    ClearRecord();
    EXPECT_FALSE(action.PrepareCreateElementReplica(conn, three, out));
    // The number of arguments is checked before any request is sent to the provider.
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_TRUE(HasLine("SMIS::ValidateCreateElementReplica", "rcreate: insufficient params specified"));

    Args noSystem{"NO-SUCH-ARRAY", "R", "4", rep::kSource, "", "", ""};
    ClearRecord();
    EXPECT_FALSE(action.PrepareCreateElementReplica(conn, noSystem, out));
    EXPECT_TRUE(HasLine("SMIS::ValidateCreateElementReplica",
                        "Class FUJITSU_ReplicationService for system NO-SUCH-ARRAY not found"));

    // Here the system is valid, so validation passes and the failure comes from the lookup of the
    // source. That is why the line carries the tag of the preparation itself.
    Args noSource{systemName, "R", "4", "600000E00D2A0000002A0002DEAD0000", "", "", ""};
    ClearRecord();
    EXPECT_FALSE(action.PrepareCreateElementReplica(conn, noSource, out));
    EXPECT_TRUE(HasLine(kTag, " LUN UUID 600000E00D2A0000002A0002DEAD0000 not found"));

    // An error of the free-volume search reaches the outer handlers: false, out untouched.
    EnableSelection();
    kxsim::Fault fault;
    fault.operation = "EnumerateInstances";
    fault.className = "CIM_StorageVolume";
    fault.cimCode = kxcim::CIM_ERR_FAILED;
    fault.times = -1;
    sim->inject(fault);
    // A marker entry shows that the failure neither clears the output nor adds to it.
    out = {"kept"};
    // Copy type 8 skips the paired search, so with selection enabled the preparation reaches the
    // free-volume search, whose enumeration fails. That search lets the exception through, and the
    // preparation turns it into false.
    Args args{systemName, "R", "8", VolPath(rep::kSource), "", "", ""};
    ClearRecord();
    EXPECT_FALSE(action.PrepareCreateElementReplica(conn, args, out));
    EXPECT_EQ(std::vector<std::string>{"kept"}, out);
    EXPECT_TRUE(LogHas("Caught CIMException: CIM_ERR_FAILED"));
}

}  // namespace
}  // namespace elemtest
