// PiT preparation, PiT groups, PiT creation, views, status and existence against the simulated array.
#include "EseriesTestSupport.h"

#include <algorithm>
#include <optional>

namespace eseriestest {
namespace {

class PiTTest : public EseriesTest {};

// The road of one copy: prepare, PiT group, PiT, view, map, unmap, detach, revert, delete.
TEST_F(PiTTest, WholeLifeCycleOfOnePiT) {
    LSISnapshot s;
    Fill(s, 2);
    ASSERT_EQ(1, s.PreparePiT());
    EXPECT_EQ(KXSO::SNAP_STATUS_PREPARED, s.m_SnapStatus);
    EXPECT_EQ("Oracle_Logs", s.m_SourceFriendlyName);
    EXPECT_NE(std::string::npos, s.m_ServicePath.find("NETAPP_ReplicationService"));
    EXPECT_NE(std::string::npos, s.m_ServicePath.find(ns));
    EXPECT_TRUE(Same(s.m_SourceDevPath, Path(VolumePath(2))));

    ASSERT_EQ(0, s.CreatePiTGroup());
    ASSERT_EQ(1u, Calls("CreatePiTGroup").size());
    // 20 GiB at 40 percent.
    EXPECT_EQ(std::to_string(20ull * 1024 * 1024 * 1024 * 40 / 100), Param(Calls("CreatePiTGroup")[0], "RepositorySize"));
    EXPECT_EQ("Oracle_Logs_SMIS_PG", Param(Calls("CreatePiTGroup")[0], "Label"));
    sim->clearRequests();
    ASSERT_EQ(0, s.CreatePiTGroup());  // exists now: no second group
    EXPECT_TRUE(Calls("CreatePiTGroup").empty());

    ASSERT_EQ(KXSO::SNAP_STATUS_DONE, s.CreatePiT());
    ASSERT_EQ(1u, PiTsOf(2).size());
    const CIMObjectPath pit = PiTsOf(2)[0];
    EXPECT_EQ(Name(pit), s.m_PiTName);
    EXPECT_TRUE(Same(s.m_PiTPath, pit));
    EXPECT_EQ(0, s.m_ErrorCode);

    LSISnapshot later;  // a later entry point knows the PiT by name only
    FillPrepared(later, 2);
    later.m_PiTName = s.m_PiTName;
    EXPECT_EQ(0, later.GetPiTStatus());
    EXPECT_TRUE(Same(later.m_PiTPath, pit));
    EXPECT_FALSE(later.IsPiTAttached());
    std::string id, path;
    EXPECT_EQ(1, later.GetPiTView(id, path));

    ASSERT_EQ(KXSO::SNAP_STATUS_DONE, later.ModifyPiT(5));
    ASSERT_FALSE(later.m_TargetDevPath.empty());
    const CIMObjectPath view = Path(later.m_TargetDevPath);
    EXPECT_TRUE(Exists(view));
    EXPECT_EQ(Prop(view, "Name"), later.m_TargetDev);
    EXPECT_TRUE(later.IsPiTAttached());
    EXPECT_EQ(0, later.GetPiTView(id, path));
    EXPECT_EQ(later.m_TargetDev, id);
    EXPECT_TRUE(Same(path, view));

    // Map the view through the masking, then unmap it.
    later.m_InitiatorPorts = info.initiators[0];
    later.m_DeviceAccess = 2;
    ASSERT_EQ(0, later.MapSnap());
    EXPECT_EQ(KXSO::SNAP_STATUS_MAPPED, later.IsSnapMapped());
    ASSERT_EQ(0, later.UnmapSnap());

    later.m_PiTOperation = PIT_OP_UNMAP;
    later.m_SnapStatus = 42;
    ASSERT_EQ(KXSO::SNAP_STATUS_DELETED, later.PiTViewSync(19, 0));
    EXPECT_FALSE(Exists(view));
    EXPECT_EQ(42, later.m_SnapStatus);  // a detach leaves the status

    later.m_PiTOperation = PIT_OP_REVERT;
    EXPECT_EQ(KXSO::SNAP_STATUS_RESTORED, later.ModifyPiT(PIT_OP_REVERT));
    EXPECT_EQ("32768", Param(Calls("ModifySettingsDefineState").back(), "Operation"));

    later.m_PiTOperation = PIT_OP_DELETE;
    EXPECT_EQ(KXSO::SNAP_STATUS_DELETED, later.DeletePiT({}, false));
    EXPECT_FALSE(Exists(pit));
    EXPECT_EQ(KXSO::SNAP_STATUS_GONE, later.GetPiTStatus());
}

TEST_F(PiTTest, PreparationFailures) {
    struct Case {
        const char* what;
        std::function<void(LSISnapshot&)> edit;
        int hostError;  // 0: none
        bool statusKept;
    } cases[] = {
        {"unknown source", [](LSISnapshot& s) { s.m_SourceDev = "60080E5000000000000000000000FFFF"; }, 60542, false},
        {"mandatory disk group missing",
         [](LSISnapshot& s) {
             s.m_DGMandatory = true;
             s.m_TargetDG = "NoSuchPool";
         },
         60552, false},
        {"no PiT operation", [](LSISnapshot& s) { s.m_PiTOperation = PIT_OP_UNSET; }, 0, false},
        {"no replication service", [](LSISnapshot& s) { s.m_SystemName = s.m_SystemName.substr(0, 20) + "X"; }, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        Fill(s, 0);
        s.SetLogger(&host);
        s.m_SnapStatus = 77;
        c.edit(s);
        EXPECT_EQ(2, s.PreparePiT());
        EXPECT_EQ(c.statusKept ? 77 : 2, s.m_SnapStatus);
        EXPECT_EQ(c.hostError == 0 ? std::vector<int>{} : std::vector<int>{c.hostError}, ErrorNumbersOf(host));
    }
}

TEST_F(PiTTest, PiTGroupLabelAndRepositorySize) {
    struct Case {
        const char* what;
        std::string name;         // source ElementName
        const char* hostPercent;  // nullptr: not configured
        const char* regPercent;
        int result;
        long long percent;  // -1: no call
    } cases[] = {
        {"22 characters", std::string(22, 'a'), nullptr, nullptr, 0, 40},
        {"23 characters", std::string(23, 'b'), nullptr, nullptr, 5, -1},
        {"host value", "vol_c", "25", nullptr, 0, 25},
        {"registry wins", "vol_d", "25", "10", 0, 10},
        {"registry 0", "vol_e", nullptr, "0", 0, 40},
        {"registry 150", "vol_f", nullptr, "150", 0, 40},
    };
    int volume = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::RecordingSnapInfo host;
        if (c.hostPercent) host.setConfig("SMCONFIG_PITGROUP_REPOSITORY_SIZE_KEY", c.hostPercent);
        if (c.regPercent)
            registry.set("~Vellomarch", "nNetApp-E-Series-PiTGroupRepSize", c.regPercent);
        else
            registry.clear("~Vellomarch", "nNetApp-E-Series-PiTGroupRepSize");
        sim->clearRequests();
        LSISnapshot s;
        FillPrepared(s, volume);
        s.SetLogger(&host);
        s.m_SourceFriendlyName = c.name;
        EXPECT_EQ(c.result, s.CreatePiTGroup());
        const auto calls = Calls("CreatePiTGroup");
        if (c.percent < 0) {
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(std::vector<int>{60540}, ErrorNumbersOf(host));
            continue;
        }
        ASSERT_EQ(1u, calls.size());
        const unsigned long long bytes = std::stoull(Prop(Path(VolumePath(volume)), "NumberOfBlocks")) * 512;
        EXPECT_EQ(std::to_string(bytes * static_cast<unsigned long long>(c.percent) / 100), Param(calls[0], "RepositorySize"));
        EXPECT_EQ(c.name + "_SMIS_PG", Param(calls[0], "Label"));
        ++volume;
    }
}

// The label check ignores case, and only a group of the object's own array counts.
TEST_F(PiTTest, ExistingPiTGroupOnlyOnOwnArray) {
    const std::string other = "600A0B80005AB3C0000000005F1EFFFF";
    Repo([&](kxsim::Repository& r) {
        auto vols = kes::addArray(r, ns, "NETAPP", other, {{"70080E50001F2A1B000012345E8A0001", "Oracle_Logs"}});
        ka::addPiTGroup(r, ns, vols[0]);  // "Oracle_Logs_SMIS_PG" on the other array
    });
    LSISnapshot s;
    FillPrepared(s, 2);
    EXPECT_EQ(0, s.CreatePiTGroup());
    EXPECT_EQ(1u, Calls("CreatePiTGroup").size());

    sim->clearRequests();
    LSISnapshot again;
    FillPrepared(again, 2);
    again.m_SourceFriendlyName = "ORACLE_LOGS";
    EXPECT_EQ(0, again.CreatePiTGroup());
    EXPECT_TRUE(Calls("CreatePiTGroup").empty());
}

TEST_F(PiTTest, PiTGroupProviderAnswers) {
    struct Case {
        const char* what;
        kxcim::Uint32 answer;
        int result;
        std::vector<int> errors;
    } cases[] = {
        // A code with a row gives the row's host number; one whose row has none keeps its own number.
        {"known code", 640003, 650008, {60542}},
        {"row without a host number", 4, 4, {4}},
        {"unknown code", 77, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::RecordingSnapInfo host;
        AnswerMethod("CreatePiTGroup", c.answer);
        LSISnapshot s;
        FillPrepared(s, 0);
        s.SetLogger(&host);
        EXPECT_EQ(c.result, s.CreatePiTGroup());
        EXPECT_EQ(c.errors, ErrorNumbersOf(host));
    }
}

// The answer to the group's creation is lost after the provider made it: the group is found by its
// label and the preparation goes on with it.
TEST_F(PiTTest, PiTGroupWhoseAnswerWasLostIsAdopted) {
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::ResetMidResponse;
    f.method = "CreatePiTGroup";
    sim->inject(f);
    LSISnapshot s;
    FillPrepared(s, 0);
    EXPECT_EQ(0, s.CreatePiTGroup());
    EXPECT_EQ(1u, Calls("CreatePiTGroup").size());
    Repo([&](kxsim::Repository& r) { EXPECT_FALSE(ka::pitGroupOf(r, ns, Path(VolumePath(0))).getClassName().isNull()); });
}

TEST_F(PiTTest, PiTGroupJobDecides) {
    struct Case {
        kxsim::JobScript job;
        int result;
    };
    kxsim::JobScript failed;
    failed.finalState = 8;
    kxsim::JobScript endless;
    endless.neverEnds = true;
    for (const Case& c : {Case{failed, 1}, Case{endless, 0}, Case{kxsim::JobScript(), 0}}) {
        Options o;
        o.groups.groupJob = c.job;
        StartSim(o);
        LSISnapshot s;
        FillPrepared(s, 0);
        EXPECT_EQ(c.result, s.CreatePiTGroup());
    }
}

class CreatePiTTest : public EseriesTest {
protected:
    void SetUp() override {}
    void Start(const ka::AspectOptions& aspects = {}) {
        Options o;
        o.aspects = aspects;
        StartSim(o);
        AddPiTGroup(0);
    }
};

TEST_F(CreatePiTTest, RefusedBeforeAnyCall) {
    Start();
    struct Case {
        const char* what;
        std::function<void(LSISnapshot&)> edit;
    } cases[] = {
        {"not prepared", [](LSISnapshot& s) { s.m_SnapStatus = KXSO::SNAP_STATUS_NONE; }},
        {"wrong operation", [](LSISnapshot& s) { s.m_PiTOperation = PIT_OP_REVERT; }},
        {"no source path, group mode",
         [](LSISnapshot& s) {
             s.m_ConsistencyMode = true;
             s.m_SourceDevPath.clear();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim->clearRequests();
        LSISnapshot s;
        FillPrepared(s, 0);
        c.edit(s);
        EXPECT_EQ(6, s.CreatePiT());
        EXPECT_EQ(6, s.m_SnapStatus);
        EXPECT_TRUE(sim->requests().empty());
    }
}

// A creation is a copy only when the answer names the PiT; a job is waited for first.
TEST_F(CreatePiTTest, OnlyANamedPiTCountsAsCreated) {
    kxsim::JobScript ok;
    kxsim::JobScript bad;
    bad.finalState = 9;
    struct Case {
        const char* what;
        std::optional<kxsim::JobScript> job;
        bool stateWithJob;
        bool scriptedZero;  // the provider answers 0 with no out-parameters
        int status;
    } cases[] = {
        {"plain", std::nullopt, true, false, 5},
        {"job with settings state", ok, true, false, 5},
        {"job without settings state (named by the job's affected element)", ok, false, false, 5},
        {"job failed", bad, true, false, 6},
        {"answer without settings state", std::nullopt, true, true, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ka::AspectOptions a;
        a.createJob = c.job;
        a.settingsStateWithJob = c.stateWithJob;
        Start(a);
        if (c.scriptedZero) AnswerMethod("CreateSynchronizationAspect", 0);
        clock.clearWaits();
        LSISnapshot s;
        FillPrepared(s, 0);
        EXPECT_EQ(c.status, s.CreatePiT());
        EXPECT_EQ(c.status, s.m_SnapStatus);
        if (c.status == 5) {
            ASSERT_EQ(1u, PiTsOf(0).size());
            EXPECT_EQ(Name(PiTsOf(0)[0]), s.m_PiTName);
            EXPECT_EQ(0, s.m_ErrorCode);
        } else {
            EXPECT_NE(0, s.m_ErrorCode);
            EXPECT_TRUE(PiTsOf(0).empty()) << "a PiT that does not count as taken is taken back";
        }
        if (c.job) {
            EXPECT_FALSE(clock.waits().empty());  // the job was polled through the clock
        }
    }
}

TEST_F(CreatePiTTest, ArgumentsAndFaultRetry) {
    Start();
    registry.set("Vellomarch", "KX_PEGASUS_FAULT_RETRY", "1");
    LSISnapshot s;
    FillPrepared(s, 0);
    EXPECT_EQ(5, s.CreatePiT());
    const auto calls = Calls("CreateSynchronizationAspect");
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("15", Param(calls[0], "SyncType"));
    EXPECT_EQ("7", Param(calls[1], "SyncType"));
    EXPECT_EQ("<null>", Param(calls[1], "SourceGroup"));
    EXPECT_TRUE(Same(Param(calls[1], "SourceElement"), Path(VolumePath(0))));
}

TEST_F(CreatePiTTest, ProviderRefusal) {
    Start();
    struct Case {
        kxcim::Uint32 answer;
        int errorCode;
        std::vector<int> errors;
    } cases[] = {{640004, 650010, {60543}}, {4, 4, {4}}, {12345, -1, {}}};
    for (const auto& c : cases) {
        kxtest::RecordingSnapInfo host;
        AnswerMethod("CreateSynchronizationAspect", c.answer);
        LSISnapshot s;
        FillPrepared(s, 0);
        s.SetLogger(&host);
        EXPECT_EQ(6, s.CreatePiT());
        EXPECT_EQ(c.errorCode, s.m_ErrorCode);
        EXPECT_EQ(c.errors, ErrorNumbersOf(host));
    }
}

// Another job takes a PiT of the same source (in the same PiT group) while this creation's request is
// at the provider. Only what this call's answer or job names is ever taken back: a refusal made
// nothing; a failed job names its own PiT; after an answer that names nothing or is lost, nothing is
// deleted and the failure names the PiT group and its newest PiT, which here is the other job's: the
// report says it may be another job's, to be compared with the host's records.
TEST_F(CreatePiTTest, OnlyWhatTheAnswerNamesIsTakenBack) {
    kxsim::JobScript failed;
    failed.finalState = 8;
    struct Case {
        const char* what;
        std::optional<kxsim::JobScript> job;
        bool jobNamesMade;
        kxcim::Uint32 refuse;                  // the provider answers this and makes nothing
        std::optional<kxsim::FaultKind> drop;  // the answer is lost this way
        size_t pitsLeft;                       // the other job's PiT included
        bool ownTakenBack;
        bool reported;                         // 60558 with the container and its newest PiT
    } cases[] = {
        {"refused", std::nullopt, true, 4, std::nullopt, 1, false, false},
        {"job failed, names its PiT", failed, true, 0, std::nullopt, 1, true, false},
        {"job completed, names nothing", kxsim::JobScript(), false, 0, std::nullopt, 2, false, true},
        {"connection closed mid-answer", std::nullopt, true, 0, kxsim::FaultKind::CloseMidResponse, 2, false, true},
        {"connection reset mid-answer", std::nullopt, true, 0, kxsim::FaultKind::ResetMidResponse, 2, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ka::AspectOptions a;
        a.createJob = c.job;
        a.settingsStateWithJob = false;
        a.jobNamesMade = c.jobNamesMade;
        Start(a);
        CIMObjectPath others;
        WhileAtProvider(
            "CreateSynchronizationAspect",
            [&](kxsim::Repository& r) { others = ka::addPiT(r, ns, Path(VolumePath(0))); }, c.refuse);
        if (c.drop) {
            kxsim::Fault f;
            f.kind = *c.drop;
            f.method = "CreateSynchronizationAspect";
            sim->inject(f);
        }
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        FillPrepared(s, 0);
        s.SetLogger(&host);
        EXPECT_EQ(6, s.CreatePiT());
        const auto pits = PiTsOf(0);
        EXPECT_EQ(c.pitsLeft, pits.size());
        EXPECT_TRUE(std::any_of(pits.begin(), pits.end(), [&](const CIMObjectPath& p) { return Name(p) == Name(others); }))
            << "the other job's PiT stays";
        EXPECT_EQ(c.ownTakenBack ? 1u : 0u, Calls("ModifySettingsDefineState").size());
        const auto errors = ErrorNumbersOf(host);
        EXPECT_EQ(c.reported, std::find(errors.begin(), errors.end(), 60558) != errors.end());
        if (c.reported) {
            bool named = false;
            for (const auto& l : host.logLines())
                named = named || (l.level == 2 && l.text.find("may have made a PiT") != std::string::npos &&
                                  l.text.find("_SMIS_PG] of source volume [" + Uuid(0) + "]") != std::string::npos &&
                                  l.text.find("newest PiT there is [" + Name(others) + "]") != std::string::npos &&
                                  l.text.find("may be this call's or another job's and must be compared with the "
                                              "host's records before anything is removed") != std::string::npos);
            EXPECT_TRUE(named) << "the failure names the PiT group and its newest PiT";
        }
    }
}

// A CIM error to the creating request is the provider's answer: a refusal that made nothing, with
// nothing to look for or report; a creation never sent (its service not found) is not reported either.
TEST_F(CreatePiTTest, CimErrorOrNoRequestReportsNoCopy) {
    struct Case {
        const char* what;
        kxsim::Fault fault;
        size_t creations;
    };
    kxsim::Fault cimError;
    cimError.kind = kxsim::FaultKind::CimError;
    cimError.method = "CreateSynchronizationAspect";
    kxsim::Fault noService;
    noService.kind = kxsim::FaultKind::CimError;
    noService.operation = "EnumerateInstanceNames";
    noService.times = -1;
    for (const Case& c : {Case{"CIM error", cimError, 1}, Case{"not sent", noService, 0}}) {
        SCOPED_TRACE(c.what);
        Start();
        AddPiT(0);  // an older PiT of another run
        sim->inject(c.fault);
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        FillPrepared(s, 0);
        s.SetLogger(&host);
        EXPECT_EQ(6, s.CreatePiT());
        EXPECT_EQ(c.creations, Calls("CreateSynchronizationAspect").size());
        EXPECT_EQ(1u, PiTsOf(0).size());
        const auto errors = ErrorNumbersOf(host);
        EXPECT_EQ(errors.end(), std::find(errors.begin(), errors.end(), 60558));
        EXPECT_EQ(0u, Count("EnumerateInstances") + Count("Associators")) << "no look after a refusal";
    }
}

// After a lost answer the provider is looked at, and a read of the look fails: the provider is
// unreachable, or a read answers with an error that the read layer turns into an empty result.
// Nothing is deleted either way. When the read fails for good, nothing is listed and the failure
// says the PiT could not be looked for; when it fails once, the one reconnect looks again and the
// failure names the PiT group's newest PiT (the one the lost call made).
TEST_F(CreatePiTTest, LookWithoutAnswerIsNoListing) {
    kxsim::Fault unreachable;
    unreachable.kind = kxsim::FaultKind::RefuseConnection;
    unreachable.callNumber = 2;  // the creation's own connection is the first
    kxsim::Fault unauthorized;
    unauthorized.kind = kxsim::FaultKind::HttpStatus;
    unauthorized.httpStatus = 401;
    unauthorized.operation = "EnumerateInstances";
    unauthorized.className = "NETAPP_PiTGroup";
    kxsim::Fault groupGone;
    groupGone.kind = kxsim::FaultKind::CimError;
    groupGone.cimCode = kxcim::CIM_ERR_NOT_FOUND;
    groupGone.operation = "Associators";
    struct Case {
        const char* what;
        kxsim::Fault look;
    };
    for (const Case& c : {Case{"provider unreachable", unreachable}, Case{"401 on the group lookup", unauthorized},
                          Case{"group not found", groupGone}}) {
        for (const bool once : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (once ? ", once" : ", for good"));
            Start();
            const CIMObjectPath older = AddPiT(0);  // an older PiT of another run
            kxsim::Fault lost;
            lost.kind = kxsim::FaultKind::CloseMidResponse;
            lost.method = "CreateSynchronizationAspect";
            sim->inject(lost);
            kxsim::Fault look = c.look;
            look.times = once ? 1 : -1;
            const std::size_t lookFault = sim->inject(look);
            kxtest::RecordingSnapInfo host;
            LSISnapshot s;
            FillPrepared(s, 0);
            s.SetLogger(&host);
            EXPECT_EQ(6, s.CreatePiT());
            EXPECT_GE(sim->faultHits(lookFault), 1u) << "the look met the fault";
            sim->clearFaults();
            const auto pits = PiTsOf(0);
            ASSERT_EQ(2u, pits.size());
            EXPECT_TRUE(Calls("ModifySettingsDefineState").empty());
            const auto errors = ErrorNumbersOf(host);
            EXPECT_NE(std::find(errors.begin(), errors.end(), 60558), errors.end());
            const std::string made = Name(pits[0]) == Name(older) ? Name(pits[1]) : Name(pits[0]);
            bool notLooked = false;
            bool newest = false;
            for (const auto& l : host.logLines()) {
                if (l.level != 2 || l.text.find(Uuid(0)) == std::string::npos) continue;
                notLooked = notLooked || l.text.find("could not be looked for") != std::string::npos;
                newest = newest || l.text.find("newest PiT there is [" + made + "]") != std::string::npos;
            }
            EXPECT_EQ(!once, notLooked) << "the failure says the PiT group could not be looked at";
            EXPECT_EQ(once, newest) << "the failure names the PiT group's newest PiT";
        }
    }
}

// A PiT whose identifier the host cannot store is taken back by name; when that fails it is named to
// the host.
TEST_F(CreatePiTTest, UnrecordablePiTIsTakenBack) {
    Start();
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "take-back refused" : "taken back");
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        FillPrepared(s, 0);
        s.SetLogger(&host);
        ASSERT_EQ(5, s.CreatePiT());
        ASSERT_EQ(1u, PiTsOf(0).size());
        kxsim::Fault f;
        f.method = "ModifySettingsDefineState";
        f.times = -1;
        if (refuse) sim->inject(f);
        s.TakeBackPiT();
        EXPECT_EQ(refuse ? 1u : 0u, PiTsOf(0).size());
        EXPECT_EQ(refuse ? std::vector<int>{60558} : std::vector<int>{}, ErrorNumbersOf(host));
        sim->clearFaults();
        for (const auto& p : PiTsOf(0)) Repo([&](kxsim::Repository& r) { ka::removePiT(r, ns, p); });
    }
}

// Refused before "CreatePiTGroup" is sent: a source without a name, and a size that cannot be
// computed (missing, null or beyond 64 bits).
TEST_F(PiTTest, PiTGroupRefusedBeforeTheCall) {
    const kxcim::CIMValue nullSize(kxcim::CIMTYPE_UINT64, false);
    struct Case {
        const char* what;
        const char* prop;
        kxcim::CIMValue value;
        std::vector<int> errors;
    } cases[] = {
        {"empty name", "ElementName", kxcim::CIMValue(kxcim::String("")), {60540}},
        {"null BlockSize", "BlockSize", nullSize, {}},
        {"null NumberOfBlocks", "NumberOfBlocks", nullSize, {}},
        {"size beyond 64 bits", "BlockSize", kxcim::CIMValue(kxcim::Uint64(1) << 40), {}},
    };
    int volume = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetProp(Path(VolumePath(volume)), c.prop, c.value);
        if (std::string(c.what) == "size beyond 64 bits")
            SetProp(Path(VolumePath(volume)), "NumberOfBlocks", kxcim::CIMValue(kxcim::Uint64(1) << 30));
        sim->clearRequests();
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        FillPrepared(s, volume);
        s.SetLogger(&host);
        EXPECT_NE(0, s.CreatePiTGroup());
        EXPECT_TRUE(Calls("CreatePiTGroup").empty());
        EXPECT_EQ(c.errors, ErrorNumbersOf(host));
        ++volume;
    }
}

// A PiT group whose id names no array is this array's when its source volume is; one of another
// array's volume is not, and a preparation never fails for the id alone.
TEST_F(PiTTest, PiTGroupWithoutSystemInItsId) {
    const std::string other = "600A0B80005AB3C0000000005F1EFFFF";
    CIMObjectPath foreignVolume;
    Repo([&](kxsim::Repository& r) {
        auto vols = kes::addArray(r, ns, "NETAPP", other, {{"70080E50001F2A1B000012345E8A0001", "vol_shared"}});
        foreignVolume = vols[0];
    });
    // Gives the group of a volume an id without any system name.
    auto rekey = [&](const CIMObjectPath& volume, const std::string& id) {
        Repo([&](kxsim::Repository& r) {
            const CIMObjectPath g = ka::addPiTGroup(r, ns, volume, "vol_shared_SMIS_PG");
            kxcim::CIMInstance copy = *r.find(ns, g);
            r.remove(ns, g);
            copy.getProperty(copy.findProperty(kxcim::CIMName("InstanceID"))).setValue(kxcim::CIMValue(kxcim::String(id)));
            r.addInstance(ns, copy);
        });
    };
    rekey(foreignVolume, "PG:1");
    SetProp(Path(VolumePath(1)), "ElementName", kxcim::CIMValue(kxcim::String("vol_shared")));
    LSISnapshot s;
    FillPrepared(s, 1);
    EXPECT_EQ(0, s.CreatePiTGroup());
    EXPECT_EQ(1u, Calls("CreatePiTGroup").size()) << "another array's group is not this source's";

    StartSim(Options());
    SetProp(Path(VolumePath(1)), "ElementName", kxcim::CIMValue(kxcim::String("vol_shared")));
    rekey(Path(VolumePath(1)), "PG:2");
    LSISnapshot own;
    FillPrepared(own, 1);
    EXPECT_EQ(0, own.CreatePiTGroup());
    EXPECT_TRUE(Calls("CreatePiTGroup").empty());
    // Deleting every PiT of the source finds the same group.
    const CIMObjectPath pit = AddPiT(1);
    own.m_PiTName = "gone";
    EXPECT_EQ(20, own.DeletePiT({}, true));
    EXPECT_FALSE(Exists(pit));
}

class ViewTest : public EseriesTest {
protected:
    void SetUp() override {
        EseriesTest::SetUp();
        AddPiTGroup(0);
        pit = AddPiT(0);
        FillPrepared(s, 0);
        s.m_PiTName = Name(pit);
    }
    LSISnapshot s;
    CIMObjectPath pit;
};

TEST_F(ViewTest, ExistingTargetIsReusedAndNotRead) {
    const CIMObjectPath other = AddPiT(0);
    const CIMObjectPath view = AddView(other);
    s.m_TargetDev = Prop(view, "Name");
    EXPECT_EQ(5, s.ModifyPiT(5));
    EXPECT_NE("<null>", Param(Calls("ModifySettingsDefineState").back(), "TargetElement"));
    EXPECT_EQ("", s.m_TargetDevPath);
    EXPECT_EQ(Prop(view, "Name"), s.m_TargetDev);
    Repo([&](kxsim::Repository& r) { EXPECT_TRUE(kxsim::Repository::samePath(kss::pitOfView(r, ns, view), pit)); });
}

// An answer that names no view leaves the target empty, also when the PiT has a view: which view the
// attach made is the caller's to tell (another host's view may be on the PiT too). The PiT's views are
// not read.
TEST_F(ViewTest, UnnamedViewIsNotTakenFromThePiT) {
    const CIMObjectPath view = AddView(pit);
    AnswerMethod("ModifySettingsDefineState", 0);
    sim->clearRequests();
    EXPECT_EQ(5, s.ModifyPiT(5));
    EXPECT_EQ(5, s.m_SnapStatus);
    EXPECT_EQ("", s.m_TargetDevPath);
    EXPECT_EQ("", s.m_TargetDev);
    EXPECT_EQ(0u, Count("AssociatorNames"));
    EXPECT_TRUE(Exists(view));
}

TEST_F(ViewTest, ModifyRefusals) {
    struct Case {
        const char* what;
        unsigned short op;
        std::function<void(LSISnapshot&)> edit;
        int result;
        bool called;
    } cases[] = {
        {"no PiT name", 5, [](LSISnapshot& x) { x.m_PiTName.clear(); }, 6, false},
        {"no PiT name, revert", 32768, [](LSISnapshot& x) { x.m_PiTName.clear(); }, 23, false},
        {"no source name",
         5,
         [](LSISnapshot& x) {
             x.m_SourceFriendlyName.clear();
             x.m_SourceDevPath.clear();
         },
         6, false},
        {"provider refuses", 5, [](LSISnapshot&) {}, 6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim->clearRequests();
        LSISnapshot x;
        FillPrepared(x, 0);
        x.m_PiTName = Name(pit);
        c.edit(x);
        if (c.called) AnswerMethod("ModifySettingsDefineState", 4);
        EXPECT_EQ(c.result, x.ModifyPiT(c.op));
        EXPECT_EQ(c.result, x.m_SnapStatus);
        EXPECT_EQ(c.called, !Calls("ModifySettingsDefineState").empty());
    }
}

TEST_F(ViewTest, SyncArgumentsAndFailures) {
    const CIMObjectPath view = AddView(pit);
    s.m_TargetDevPath = view.toString().str();
    s.m_PiTOperation = PIT_OP_UNMAP;
    s.m_SnapStatus = 9;
    registry.set("Vellomarch", "KX_PEGASUS_FAULT_RETRY", "1");
    EXPECT_EQ(20, s.PiTViewSync(19, 0));
    const auto calls = Calls("ModifyReplicaSynchronization");
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("55", Param(calls[0], "Operation"));
    EXPECT_EQ("19", Param(calls[1], "Operation"));
    EXPECT_EQ("FALSE", Param(calls[1], "Force"));
    EXPECT_EQ("0", Param(calls[1], "WaitForCopyState"));
    EXPECT_EQ(9, s.m_SnapStatus);
    EXPECT_FALSE(Exists(view));

    LSISnapshot none;
    FillPrepared(none, 0);
    none.m_PiTOperation = PIT_OP_UNMAP;
    none.m_SnapStatus = 9;
    EXPECT_EQ(21, none.PiTViewSync(19, 0));
    EXPECT_EQ(9, none.m_SnapStatus);
    EXPECT_EQ(6, none.PiTViewSync(2, 0));
    EXPECT_EQ(6, none.m_SnapStatus);
}

// The attached test takes its class prefix from the service path, also when the PiT path is known.
TEST_F(ViewTest, AttachedTestNeedsTheServicePath) {
    AddView(pit);
    s.m_PiTPath = pit.toString().str();
    EXPECT_TRUE(s.IsPiTAttached());
    s.m_ServicePath = "not an object path";
    EXPECT_FALSE(s.IsPiTAttached());
}

TEST_F(ViewTest, FaultRetryPrecedesTheViewCall) {
    registry.set("Vellomarch", "KX_PEGASUS_FAULT_RETRY", "1");
    EXPECT_EQ(5, s.ModifyPiT(5));
    const auto calls = Calls("ModifySettingsDefineState");
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("55", Param(calls[0], "Operation"));
    EXPECT_EQ("5", Param(calls[1], "Operation"));
    EXPECT_FALSE(s.m_TargetDevPath.empty());
}

TEST_F(ViewTest, PropertyByClassAndValue) {
    struct Case {
        const char* what;
        std::string cls, prop, value, wanted;
        std::string result;
    } cases[] = {
        {"point in time", "NETAPP_PiT", "ElementName", Name(pit), "WhenPointInTime", Prop(pit, "WhenPointInTime")},
        {"unknown PiT", "NETAPP_PiT", "ElementName", Name(pit) + "X", "WhenPointInTime", ""},
        {"missing property", "NETAPP_PiT", "ElementName", Name(pit), "NoSuchProperty", ""},
        {"empty argument", "NETAPP_PiT", "", Name(pit), "WhenPointInTime", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, s.GetObjPropStrByName(c.cls, c.prop, c.value, c.wanted));
    }
    EXPECT_FALSE(cases[0].result.empty());
}

// Existence by name matches the whole name only; a PiT the provider no longer has is gone.
TEST_F(ViewTest, StatusOfPiTs) {
    const CIMObjectPath ten = AddPiT(0);
    SetProp(pit, "ElementName", kxcim::CIMValue(kxcim::String(systemName + "_PIT1")));
    SetProp(ten, "ElementName", kxcim::CIMValue(kxcim::String(systemName + "_PIT10")));
    struct Case {
        const char* what;
        std::string name;
        std::string path;
        int status;
    } cases[] = {
        {"present", systemName + "_PIT10", "", 0},
        {"other case", systemName + "_pit10", "", 0},
        {"prefix of another", systemName + "_PIT", "", 24},
        {"path of a deleted PiT", "", pit.toString().str(), 24},
    };
    Repo([&](kxsim::Repository& r) { ka::removePiT(r, ns, pit); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LSISnapshot x;
        FillPrepared(x, 0);
        x.m_PiTName = c.path.empty() ? c.name : c.path;
        EXPECT_EQ(c.status, x.GetPiTStatus());
    }
    // The first PiT is gone; PIT10 does not keep it present.
    LSISnapshot gone;
    FillPrepared(gone, 0);
    gone.m_PiTName = systemName + "_PIT1";
    EXPECT_EQ(24, gone.GetPiTStatus());

    LSISnapshot unknown;  // a provider error keeps the PiT
    FillPrepared(unknown, 0);
    unknown.m_PiTName = systemName + "_PIT10";
    kxsim::Fault f;
    f.operation = "EnumerateInstances";
    f.times = -1;
    sim->inject(f);
    EXPECT_EQ(0, unknown.GetPiTStatus());
}

// A present PiT whose existence read fails once (by name: the class enumeration; by path: the
// instance read) is never taken for gone: 0 ("exists or status unknown") for each kind of failure.
TEST_F(ViewTest, FailedExistenceReadIsNoAbsence) {
    struct Kind {
        const char* what;
        kxsim::FaultKind kind;
        kxcim::CIMStatusCode code;
        int http;
        int times;
    } kinds[] = {
        {"401", kxsim::FaultKind::HttpStatus, kxcim::CIM_ERR_FAILED, 401, 1},
        {"not found", kxsim::FaultKind::CimError, kxcim::CIM_ERR_NOT_FOUND, 500, 1},
        {"invalid class", kxsim::FaultKind::CimError, kxcim::CIM_ERR_INVALID_CLASS, 500, 1},
        {"reset mid-answer", kxsim::FaultKind::ResetMidResponse, kxcim::CIM_ERR_FAILED, 500, 1},
        {"retries run out", kxsim::FaultKind::HttpStatus, kxcim::CIM_ERR_FAILED, 500, 5},
    };
    for (bool byPath : {false, true}) {
        for (const Kind& k : kinds) {
            SCOPED_TRACE(std::string(byPath ? "by path, " : "by name, ") + k.what);
            LSISnapshot x;
            FillPrepared(x, 0);
            x.m_PiTName = byPath ? pit.toString().str() : Name(pit);
            kxsim::Fault f;
            f.kind = k.kind;
            f.cimCode = k.code;
            f.httpStatus = k.http;
            f.operation = byPath ? "GetInstance" : "EnumerateInstances";
            f.className = "NETAPP_PiT";
            f.times = k.times;
            const std::size_t fault = sim->inject(f);
            EXPECT_EQ(0, x.GetPiTStatus());
            EXPECT_EQ(static_cast<unsigned>(k.times), sim->faultHits(fault));
            sim->clearFaults();
        }
    }
}

// A PiT name that is a legal class name is a name, not a path: found while present, gone after.
TEST_F(ViewTest, ClassLikePiTNameIsLookedUpByName) {
    SetProp(pit, "ElementName", kxcim::CIMValue(kxcim::String("PIT1")));
    LSISnapshot x;
    FillPrepared(x, 0);
    x.m_PiTName = "PIT1";
    EXPECT_EQ(0, x.GetPiTStatus());
    Repo([&](kxsim::Repository& r) { ka::removePiT(r, ns, pit); });
    EXPECT_EQ(24, x.GetPiTStatus());
}

// The attachment test's PiT lookup traces to the platform's debug log, never to the host.
TEST_F(ViewTest, AttachedLookupTracesToTheDebugLog) {
    AddView(pit);
    debug.clear();
    EXPECT_TRUE(s.IsPiTAttached());
    const char* lookupTag = "SMIS::GetObjPathByPropName";
    for (const auto& l : log.logLines()) EXPECT_NE(lookupTag, l.tag) << l.text;
    bool inDebug = false;
    for (const auto& l : debug.lines()) inDebug = inDebug || l.tag == lookupTag;
    EXPECT_TRUE(inDebug);
}

}  // namespace
}  // namespace eseriestest
