// "CreateElementReplica" against the simulated replication service: the typed in-parameters per
// vendor and copy type, the service and volume arguments, jobs, refusals and the out text.
#include "ElementTestSupport.h"

namespace elemtest {
namespace {

const char* const kTag = "SMIS::CreateElementReplica";
const char* const kMethod = "CreateElementReplica";

// The helpers read and change the simulated array's repository directly, not through the action,
// so StartEternus must have run before one of them is used. The paths they return are text because
// the action takes its arguments as text.
class CreateElementReplicaTest : public ElementTest {
protected:
    // A replication service of another vendor (class prefix) on the ETERNUS array's namespace.
    std::string AddService(const std::string& prefix) {
        std::string text;
        WithRepo([&](kxsim::Repository& r) {
            const std::string cls = prefix + "_ReplicationService";
            // The class is registered under CIM_ReplicationService before its instance is added.
            // The new service stands beside the array's own one, so a test can choose the vendor
            // just by passing this path.
            r.addClass(ns, kxsim::ClassDef{cls, "CIM_ReplicationService", {}});
            text = provtest::Inst(cls)
                       .s("SystemCreationClassName", prefix + "_StorageSystem")
                       .s("SystemName", prefix + "-ARRAY")
                       .s("CreationClassName", cls)
                       .s("Name", prefix + ":RS")
                       .add(r, ns)
                       .toString()
                       .str();
        });
        return text;
    }
    std::string Service() {
        std::string text;
        WithRepo([&](kxsim::Repository& r) {
            // Taking front() needs at least one FUJITSU_ReplicationService in the namespace; the
            // ETERNUS setup has to provide it.
            text = r.instancesOf(ns, "FUJITSU_ReplicationService").front()->getPath().toString().str();
        });
        return text;
    }
    // The synchronisations whose SystemElement is the volume: (SyncedElement Name, SyncType).
    std::vector<std::pair<std::string, std::string>> SyncsOf(const std::string& uid) {
        std::vector<std::pair<std::string, std::string>> out;
        WithRepo([&](kxsim::Repository& r) {
            // The search follows only the SystemElement role, so a synchronisation in which the
            // volume is the target is not counted. Each SyncedElement is then looked up to report
            // the replica by its Name.
            for (const auto* s : r.referencesTo(ns, CIMObjectPath(String(VolPath(uid))), "CIM_StorageSynchronized",
                                                "SystemElement")) {
                CIMObjectPath target;
                s->getProperty(s->findProperty("SyncedElement")).getValue().get(target);
                const auto* t = r.find(ns, target);
                out.emplace_back(t->getProperty(t->findProperty("Name")).getValue().toString().str(),
                                 s->getProperty(s->findProperty("SyncType")).getValue().toString().str());
            }
        });
        return out;
    }
};

// The rows share one array, and every accepted row adds a synchronisation to the same source. The
// count after the loop therefore depends on the table: eight rows less the one refused gives 7.
TEST_F(CreateElementReplicaTest, ParametersPerVendorAndCopyType) {
    StartEternus();
    const std::string lsi = AddService("LSISSI");
    const std::string svc = AddService("IBMTSSVC");
    const std::string hp = AddService("HPEVA");
    // This argument is filled in even for rows that expect no TargetPool, to show that the pool is
    // dropped on purpose there and is not just absent.
    const std::string pool = "FUJITSU_RAIDStoragePool.InstanceID=\"" + systemName + ":DG1\"";
    struct Row {
        const char* what;
        std::string service, copyType, target, poolArg;
        int rc;
        const char* syncType;  // nullptr: no call
        const char* mode;
        const char* wait;
        bool poolSent;
    };
    // On ETERNUS the copy type is translated: 4 is sent as SyncType 7, 5 as 6 and 8 as 32768,
    // while 6 is refused with 5 before any call. The other prefixes send the number as given, so 8
    // stays 8 for IBMTSSVC. Only LSISSI with type 7 changes the rest: Mode 3, WaitForCopyState 4
    // and the pool passed on.
    const Row rows[] = {
        {"ETERNUS snapshot", "", "4", "", pool, 0, "7", "2", "2", false},
        {"ETERNUS clone", "", "5", "", "", 0, "6", "2", "2", false},
        {"ETERNUS vendor snapshot", "", "8", "", "", 0, "32768", "2", "2", false},
        {"ETERNUS other type", "", "6", "", "", 5, nullptr, "", "", false},
        {"LSI snapshot with pool", lsi, "7", VolPath(rep::kSdvLab0), pool, 0, "7", "3", "4", true},
        {"LSI mirror ignores pool", lsi, "6", VolPath(rep::kSdvLab1), pool, 0, "6", "2", "2", false},
        {"IBM SVC unchanged", svc, "8", "", pool, 0, "8", "2", "2", false},
        {"HP unchanged", hp, "6", "", "", 0, "6", "2", "2", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The texts are positional: service, element name, copy type, source, target, system,
        // pool. An empty service in a row stands for the array's own service and is replaced here,
        // so the action never sees it empty.
        Args args{row.service.empty() ? Service() : row.service, "Rep", row.copyType, VolPath(rep::kSource),
                  row.target, systemName, row.poolArg};
        // A marker value tells an out text that was left alone from one that was set to empty.
        std::string out = "untouched";
        ClearRecord();
        ASSERT_EQ(row.rc, action.CreateElementReplica(conn, args, out));
        auto calls = Calls(kMethod);
        if (row.syncType == nullptr) {
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ("untouched", out);
            EXPECT_TRUE(HasLine(kTag, "CreateElementReplica: Validation Failed: Invalid Parameters"));
            // A refused row has no recorded call, so the checks below, which read calls[0], must
            // be skipped.
            continue;
        }
        ASSERT_EQ(1u, calls.size());
        const auto& c = calls[0];
        const char* order[] = {"ElementName", "SyncType",          "SourceElement", "TargetElement",
                               "WaitForCopyState", "Mode", "TargetSettingGoal", "TargetPool"};
        const char* types[] = {"string", "uint16", "reference", "reference", "uint16", "uint16", "reference", "reference"};
        // The count is asserted before the loop because both name and type are compared by index.
        // All eight parameters are sent in each case; the unused ones go as typed nulls and are
        // not left out.
        ASSERT_EQ(8u, c.params.size());
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(order[i], c.params[i].name);
            EXPECT_EQ(types[i], c.params[i].type) << order[i];
        }
        EXPECT_EQ(row.syncType, c.param("SyncType")->text);
        EXPECT_EQ(row.mode, c.param("Mode")->text);
        EXPECT_EQ(row.wait, c.param("WaitForCopyState")->text);
        EXPECT_EQ("Rep", c.param("ElementName")->text);
        EXPECT_TRUE(c.param("TargetSettingGoal")->isNull);
        EXPECT_EQ(!row.poolSent, c.param("TargetPool")->isNull);
        EXPECT_EQ(row.target.empty(), c.param("TargetElement")->isNull);
        // The out text names the replica the provider made or used.
        EXPECT_TRUE(VolumeExists(out));
        if (!row.target.empty()) {
            // Only the part from "DeviceID" on is compared, so the text in front of that key may
            // differ between the argument and the answer. The row's target must contain
            // "DeviceID", or substr would throw.
            EXPECT_NE(std::string::npos, out.find(row.target.substr(row.target.find("DeviceID"))));
        }
        // The trace may name the host and the user, but the password must not appear anywhere in
        // the log.
        EXPECT_TRUE(LogHas("host = 127.0.0.1, userName = "));
        EXPECT_FALSE(LogHas(smistest::kPassword));
    }
    // Each call left a synchronisation of the source with the sent type.
    EXPECT_EQ(7u, SyncsOf(rep::kSource).size());
}

TEST_F(CreateElementReplicaTest, ServiceSourceAndTargetArguments) {
    StartEternus();
    struct Row {
        const char* what;
        Args args;
        int rc;
        bool called;
    };
    const std::string source = VolPath(rep::kSource);
    // A service text that does not parse is not fatal: the service is looked up instead, by system
    // name if the sixth text is there and without it if only five texts are given. Just an unknown
    // system makes that lookup fail. A source may be a bare UUID, but a target must be a path:
    // "600000E00D2A" gives 1 with no call. The last two rows reach the provider, and its refusal 4
    // becomes the result.
    const Row rows[] = {
        {"empty vector", {}, 5, false},
        {"malformed service, system name", {"1bad", "", "5", source, "", systemName}, 0, true},
        {"malformed service, five texts", {"1bad", "", "5", source, ""}, 0, true},
        {"malformed service, unknown system", {"1bad", "", "5", source, "", "NO-SUCH-ARRAY"}, SMIS_ERR_NOT_IN_REPOSITORY,
         false},
        {"source by UUID on the system", {Service(), "", "5", rep::kSource, "", systemName}, 0, true},
        {"unknown source", {Service(), "", "5", "600000E00D2A0000002A0002DEAD0000", "", systemName},
         SMIS_ERR_NOT_IN_REPOSITORY, false},
        {"target text that is no path", {Service(), "", "5", source, "600000E00D2A", systemName}, 1, false},
        {"refused target (other size)", {Service(), "", "5", source, VolPath(rep::kSdvSmall), systemName}, 4, true},
        {"refused target (the source itself)", {Service(), "", "5", source, source, systemName}, 4, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Args args = row.args;
        std::string out = "untouched";
        ClearRecord();
        EXPECT_EQ(row.rc, action.CreateElementReplica(conn, args, out));
        auto calls = Calls(kMethod);
        // This must stop the test on a mismatch, since calls[0] is read further down.
        ASSERT_EQ(row.called ? 1u : 0u, calls.size());
        if (row.rc != 0) {
            EXPECT_EQ("untouched", out);
        }
        // Only a successful call goes on to the parameter checks; the refused targets were sent,
        // so their TargetElement is not null.
        if (!row.called || row.rc != 0) continue;
        EXPECT_NE(std::string::npos, calls[0].objectPath.find("FUJITSU_ReplicationService"));
        // An empty element name goes as a null string; no target as a null reference.
        EXPECT_TRUE(calls[0].param("ElementName")->isNull);
        EXPECT_TRUE(calls[0].param("TargetElement")->isNull);
    }
    // The rows answering 4 stand last in the table, so this line was logged after the loop's final
    // ClearRecord. Rows added behind them could break that.
    EXPECT_TRUE(LogHas("Method failed, retVal = 4 (0x4)"));
}

TEST_F(CreateElementReplicaTest, JobOutcome) {
    // The polls field counts waits on the test clock, not reads of the job: the script's two
    // running states cost a single wait in the rows that finish. Final state 7 gives 0 and 8 gives
    // 1; a job that never ends also gives 1, after 60 waits of 10 seconds, or 600 seconds of clock
    // time.
    struct Row {
        kxcim::Uint16 finalState;
        int rc;
        bool neverEnds;
        size_t polls;
    };
    // A job that never ends is polled 60 times, 10 s apart; its outcome is then unread, never done.
    for (const Row& row : {Row{7, 0, false, 1}, Row{8, 1, false, 1}, Row{7, 1, true, 60}}) {
        SCOPED_TRACE(row.finalState);
        er::ElementReplicaOptions options;
        kxsim::JobScript job;
        job.states = {4, 4};
        job.finalState = row.finalState;
        job.neverEnds = row.neverEnds;
        options.job = job;
        // The job script is an option of the simulated array, so each row has to start a new one.
        StartEternus(options);
        Args args{Service(), "Rep", "4", VolPath(rep::kSource), VolPath(rep::kSdvLab0), systemName};
        std::string out;
        ClearRecord();
        // Waits made while the array was being set up must not be counted as polls.
        clock.clearWaits();
        EXPECT_EQ(row.rc, action.CreateElementReplica(conn, args, out));
        EXPECT_EQ(row.polls, clock.waits().size());
        for (const auto& w : clock.waits()) EXPECT_EQ((KxVirtualClock::Wait{KxVirtualClock::Wait::Seconds, 10}), w);
        // The immediate TargetElement is kept whatever the job's end.
        EXPECT_NE(std::string::npos, out.find(rep::kSdvLab0));
        EXPECT_TRUE(HasLine(kTag, "CreateElementReplica: Job started, RETvAL = 4096"));
        // The client is disconnected before its simulator is destroyed; the next row then starts
        // both anew.
        conn.DisconnectCimom();
        sim.reset();
    }
}

TEST_F(CreateElementReplicaTest, LsiJobWithoutTargetElementTakesThePiTViewOfTheJob) {
    StartEternus();
    const std::string lsi = AddService("LSISSI");
    // Both passes use the same array, so the view of the first pass still exists in the second. It
    // is tied to the first pass's job, and the empty answer of the second shows that the view is
    // found through the job and not by its class alone.
    for (bool withView : {true, false}) {
        SCOPED_TRACE(withView);
        std::string viewText;
        CIMObjectPath jobPath;
        WithRepo([&](kxsim::Repository& r) {
            for (const char* cls : {"LSISSI_ConcreteJob", "FUJITSU_PiTView", "FUJITSU_AffectedJobElement"}) {
                // The second pass finds the classes already there and must not add them again.
                if (r.findClass(ns, cls) != nullptr) continue;
                if (std::string(cls) == "LSISSI_ConcreteJob") r.addClass(ns, kxsim::ClassDef{cls, "CIM_ConcreteJob", {}});
                if (std::string(cls) == "FUJITSU_PiTView")
                    r.addClass(ns, kxsim::ClassDef{cls, "CIM_ManagedElement", {"InstanceID"}});
                if (std::string(cls) == "FUJITSU_AffectedJobElement")
                    r.addClass(ns, kxsim::ClassDef{cls, "", {"AffectingElement", "AffectedElement"}});
            }
            // The final state is left at the script's default, and the expected result 0 relies on
            // that being a good end.
            kxsim::JobScript script;
            script.states = {4};
            jobPath = r.startJob(ns, "LSISSI_ConcreteJob", script);
            if (withView) {
                CIMObjectPath view = provtest::Inst("FUJITSU_PiTView").s("InstanceID", "PiTView-1").add(r, ns);
                viewText = view.toString().str();
                provtest::Inst("FUJITSU_AffectedJobElement").ref("AffectingElement", jobPath).ref("AffectedElement", view).add(r, ns);
            }
        });
        // The provider starts a job and names no replica.
        AnswerMethod(kMethod, kxcim::CIMValue(kxcim::Uint32(4096)),
                     {kxcim::CIMParamValue("Job", kxcim::CIMValue(jobPath))});
        Args args{lsi, "Rep", "7", VolPath(rep::kSource), VolPath(rep::kSdvLab0), systemName, ""};
        std::string out;
        ClearRecord();
        EXPECT_EQ(0, action.CreateElementReplica(conn, args, out));
        // The classes are named after the target volume's class prefix, not the service's.
        if (withView) {
            EXPECT_NE(std::string::npos, out.find(viewText));
        } else {
            EXPECT_EQ("", out);
        }
        // In the pass without a view the line is still expected, with nothing after the equals
        // sign.
        EXPECT_TRUE(HasLine(kTag, "resultPath = " + out));
    }
}

// The simulated method is called here through the client, without the action, because the results
// of the other tests rest on how it behaves.
TEST_F(CreateElementReplicaTest, SimulatedMethodChecksItsParametersAndMakesNewTargets) {
    StartEternus();
    using kxcim::CIMParamValue;
    using kxcim::CIMValue;
    const CIMObjectPath service{String(Service())};
    const CIMObjectPath source(String(VolPath(rep::kSource)));
    auto call = [&](kxcim::Array<CIMParamValue> in, kxcim::Array<CIMParamValue>& out) {
        return conn.m_pCIMClient->invokeMethod(kxcim::CIMNamespaceName(ns.c_str()), service,
                                               kxcim::CIMName("CreateElementReplica"), in, out);
    };
    kxcim::Array<CIMParamValue> out;
    kxcim::Array<CIMParamValue> wrongType;
    wrongType.append(CIMParamValue("SyncType", CIMValue(String("7"))));
    wrongType.append(CIMParamValue("SourceElement", CIMValue(source)));
    try {
        call(wrongType, out);
        // Reaching this line means that no exception came. A wrongly typed parameter is a CIM
        // error, whereas the unknown SyncType 9 below is an ordinary return value of 5.
        ADD_FAILURE() << "a string SyncType was accepted";
    } catch (const kxcim::CIMException& e) {
        EXPECT_EQ(kxcim::CIM_ERR_INVALID_PARAMETER, e.getCode());
    }
    kxcim::Array<CIMParamValue> badType;
    badType.append(CIMParamValue("SyncType", CIMValue(kxcim::Uint16(9))));
    badType.append(CIMParamValue("SourceElement", CIMValue(source)));
    EXPECT_EQ("5", call(badType, out).toString().str());

    // No TargetElement is given, so the provider has to create the replica itself and name it in
    // its answer.
    kxcim::Array<CIMParamValue> snap;
    snap.append(CIMParamValue("ElementName", CIMValue(String("SnapNew"))));
    snap.append(CIMParamValue("SyncType", CIMValue(kxcim::Uint16(7))));
    snap.append(CIMParamValue("SourceElement", CIMValue(source)));
    // The array was passed to the earlier calls too; clearing it makes the size check count this
    // call's output alone.
    out.clear();
    ASSERT_EQ("0", call(snap, out).toString().str());
    ASSERT_EQ(1u, out.size());
    CIMObjectPath target;
    out[0].getValue().get(target);
    std::string purpose, pool;
    WithRepo([&](kxsim::Repository& r) {
        const auto* v = r.find(ns, target);
        // Inside a lambda a failed ASSERT leaves only the lambda, and the test goes on; purpose
        // and pool then stay empty and the checks below fail as well.
        ASSERT_NE(nullptr, v);
        purpose = v->getProperty(v->findProperty("Purpose")).getValue().toString().str();
        auto pools = r.associatorNames(ns, target, "CIM_AllocatedFromStoragePool", "CIM_StoragePool", "", "");
        ASSERT_EQ(1u, pools.size());
        pool = r.find(ns, pools[0])->getProperty(r.find(ns, pools[0])->findProperty("ElementName")).getValue().toString().str();
    });
    EXPECT_EQ("+0x03", purpose);
    EXPECT_EQ(rep::kDg0, pool);
    auto syncs = SyncsOf(rep::kSource);
    // Exactly one synchronisation also shows that the two rejected calls left nothing behind.
    ASSERT_EQ(1u, syncs.size());
    EXPECT_EQ("7", syncs[0].second);
}

}  // namespace
}  // namespace elemtest
