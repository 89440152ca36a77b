// Consistency groups and their PiT views: the life cycle with three volumes, the group-count answers,
// adoption by equal name only, the group path required of a creation, the own-array lookups, the
// member limit, and removals that a failed read never decides.
#include "EseriesTestSupport.h"
#include "lsi_plugin/eseries/LsiGroupName.h"
#include "sim/MethodSupport.h"

#include <optional>

namespace eseriestest {
namespace {

class GroupTest : public EseriesTest {
protected:
    void Device(LSISnapshot& s, int volume, const std::string& group = "1Nightly") {
        FillPrepared(s, volume);
        s.m_ConsistencyMode = true;
        s.m_ConsistencyGroupName = group;
    }
    CIMObjectPath Group(const std::string& name, const std::string& system = "") {
        CIMObjectPath g;
        Repo([&](kxsim::Repository& r) { g = kes::findGroup(r, ns, system.empty() ? systemName : system, name); });
        return g;
    }
    size_t MemberCount(const CIMObjectPath& g) {
        size_t n = 0;
        Repo([&](kxsim::Repository& r) { n = kes::groupMembers(r, ns, g).size(); });
        return n;
    }
};

TEST_F(GroupTest, LifeCycleWithThreeVolumes) {
    const std::vector<std::string> ids = {Uuid(0), Uuid(1), Uuid(2)};
    LSISnapshot first;
    Device(first, 0, "");
    int count = 99;
    EXPECT_FALSE(first.GetConsistencyGroup(ids, 3, count));
    EXPECT_EQ(0, count);

    first.m_ConsistencyGroupName = "1Nightly";
    ASSERT_EQ(0, first.CreateConsistencyGroup());
    const CIMObjectPath group = Group("1Nightly");
    ASSERT_TRUE(Same(first.m_PiTName, group));
    const std::string groupPath = first.m_PiTName;
    for (int v = 0; v < 3; ++v) {
        LSISnapshot d;
        Device(d, v);
        EXPECT_EQ(0, d.AddMembersToCG());
    }
    EXPECT_EQ(3u, MemberCount(group));
    sim->clearRequests();
    EXPECT_EQ(0, first.AddMembersToCG());  // already a member: no call
    EXPECT_TRUE(Calls("AddMembers").empty());

    LSISnapshot probe;
    Device(probe, 0, "");
    EXPECT_TRUE(probe.GetConsistencyGroup(ids, 3, count));
    EXPECT_EQ("1Nightly", probe.m_ConsistencyGroupName);
    EXPECT_EQ(1, count);

    // The group PiT, taken by the first device of the group.
    LSISnapshot snap;
    Device(snap, 0);
    snap.m_PiTName = groupPath;
    ASSERT_EQ(5, snap.CreatePiT());
    EXPECT_TRUE(Same(Param(Calls("CreateSynchronizationAspect").back(), "SourceGroup"), group));
    const std::string pitName = snap.m_PiTName;
    std::vector<CIMObjectPath> pits;
    Repo([&](kxsim::Repository& r) { pits = ka::pitsOf(r, ns, group); });
    ASSERT_EQ(1u, pits.size());
    EXPECT_EQ(Name(pits[0]), pitName);

    std::string viewName, viewPath;
    LSISnapshot map;
    Device(map, 0);
    map.m_PiTName = pitName;
    EXPECT_EQ(1, map.checkCGPiTViewCreated(viewName, viewPath));
    EXPECT_TRUE(viewPath.empty());
    ASSERT_EQ(5, map.ModifyPiT(5));
    const std::string groupView = map.m_TargetDevPath;
    EXPECT_EQ(Name(Path(groupView)), map.m_TargetDev);  // the group view by its ElementName
    EXPECT_EQ(0, map.checkCGPiTViewCreated(viewName, viewPath));
    EXPECT_TRUE(Same(viewPath, Path(groupView)));
    EXPECT_EQ(map.m_TargetDev, viewName);

    std::vector<LSISnapshot> devices(3);
    std::vector<std::string> memberViews;
    for (int v = 0; v < 3; ++v) {
        LSISnapshot& d = devices[static_cast<size_t>(v)];
        Device(d, v);
        d.m_PiTName = pitName;
        std::string gv = groupView;
        ASSERT_EQ(5, d.GetTargetPiTView(gv));
        std::vector<CIMObjectPath> synced;
        Repo([&](kxsim::Repository& r) {
            synced = r.associatorNames(ns, Path(d.m_TargetDevPath), "CIM_StorageSynchronized", "CIM_StorageVolume",
                                       "", "");
        });
        ASSERT_EQ(1u, synced.size());
        EXPECT_EQ(Uuid(v), kxsim::keyOf(synced[0], "DeviceID"));
        EXPECT_EQ(Prop(Path(d.m_TargetDevPath), "DeviceID"), d.m_TargetDev);
        memberViews.push_back(d.m_TargetDevPath);
    }
    EXPECT_NE(memberViews[0], memberViews[1]);

    LSISnapshot check;
    Device(check, 0);
    check.m_PiTName = pitName;
    check.m_InitiatorPorts = info.initiators[0];
    EXPECT_TRUE(check.checkCGPiTViewMappings());
    devices[1].m_InitiatorPorts = info.initiators[0];
    devices[1].m_DeviceAccess = 2;
    ASSERT_EQ(0, devices[1].MapSnap());
    EXPECT_FALSE(check.checkCGPiTViewMappings());
    ASSERT_EQ(0, devices[1].UnmapSnap());
    EXPECT_TRUE(check.checkCGPiTViewMappings());

    LSISnapshot del;
    Device(del, 0);
    sim->clearRequests();
    EXPECT_EQ(1, del.DeleteConsistencyGroup(1));  // the group PiT remains
    EXPECT_TRUE(Calls("DeleteGroup").empty());

    devices[0].m_PiTOperation = PIT_OP_DELETE;
    EXPECT_EQ(20, devices[0].PiTViewSync(19, 0));
    EXPECT_FALSE(Exists(Path(groupView)));
    EXPECT_EQ(20, devices[0].DeletePiT({}, false));
    EXPECT_FALSE(Exists(pits[0]));
    EXPECT_EQ(0, del.DeleteConsistencyGroup(1));
    EXPECT_FALSE(Exists(group));
    EXPECT_EQ(1u, Calls("DeleteGroup").size());
    EXPECT_EQ(0, del.DeleteConsistencyGroup(1));  // already gone
}

TEST_F(GroupTest, GroupCountAnswers) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::vector<int>>> groups;
        std::vector<int> sources;
        short members;
        bool found;
        int count;
    } cases[] = {
        {"name starts with a digit", {{"3abc", {0, 1}}}, {0, 1}, 2, true, 3},
        {"name starts with a letter", {{"Nightly", {0, 1}}}, {0, 1}, 2, true, -1},
        {"empty name", {{"", {0, 1}}}, {0, 1}, 2, true, 0},
        {"extra member", {{"1a", {0, 1, 2}}}, {0, 1}, 2, false, 1},
        {"one member only", {{"1a", {0}}}, {0, 1}, 2, false, 1},
        {"most groups of one source", {{"1a", {0}}, {"2b", {0, 2}}, {"1c", {1}}}, {0, 1}, 2, false, 2},
        {"a source in four groups", {{"1a", {1}}, {"2b", {1}}, {"3c", {1}}, {"4d", {1}}}, {0, 1}, 2, false, -2},
        {"same source twice", {{"1a", {0}}}, {0, 0}, 1, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartSim(Options());
        for (const auto& g : c.groups) AddGroup(g.first, g.second);
        std::vector<std::string> ids;
        for (int v : c.sources) ids.push_back(Uuid(v));
        LSISnapshot s;
        Device(s, 0, "");
        int count = 99;
        EXPECT_EQ(c.found, s.GetConsistencyGroup(ids, c.members, count));
        EXPECT_EQ(c.count, count);
        if (c.found) {
            EXPECT_EQ(c.groups[0].first, s.m_ConsistencyGroupName);
        }
    }
}

// A group PiT without a view: a revert may go on, an unmap or a delete may not.
TEST_F(GroupTest, MappingsCheckWithoutAGroupView) {
    LSISnapshot first;
    Device(first, 0);
    ASSERT_EQ(0, first.CreateConsistencyGroup());
    ASSERT_EQ(0, first.AddMembersToCG());
    ASSERT_EQ(5, first.CreatePiT());
    for (const auto& c : {std::make_pair(PIT_OP_REVERT, true), std::make_pair(PIT_OP_UNMAP, false),
                          std::make_pair(PIT_OP_DELETE, false)}) {
        SCOPED_TRACE(c.first);
        LSISnapshot check;
        Device(check, 0);
        check.m_PiTName = first.m_PiTName;
        check.m_PiTOperation = c.first;
        EXPECT_EQ(c.second, check.checkCGPiTViewMappings());
        EXPECT_FALSE(check.m_PiTPath.empty());  // found by name and kept
    }
}

// An existing group is adopted only when its name equals the wanted one (ignoring case); an adopted
// group is not one this call made.
TEST_F(GroupTest, AdoptionByEqualNameOnly) {
    struct Case {
        const char* existing;
        bool adopted;
    } cases[] = {{"1NIGHTLY", true}, {"1NightlyX", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.existing);
        StartSim(Options());
        const CIMObjectPath existing = AddGroup(c.existing, {0});
        LSISnapshot s;
        Device(s, 0);
        lsi_eseries::GroupOrigin origin = c.adopted ? lsi_eseries::GroupOrigin::Made : lsi_eseries::GroupOrigin::Found;
        EXPECT_EQ(0, s.CreateConsistencyGroup(origin));
        EXPECT_EQ(c.adopted ? lsi_eseries::GroupOrigin::Found : lsi_eseries::GroupOrigin::Made, origin);
        EXPECT_EQ(c.adopted ? 0u : 1u, Calls("CreateGroup").size());
        EXPECT_TRUE(Same(s.m_PiTName, c.adopted ? existing : Group("1Nightly")));
    }
}

// A creation that does not name the group, in its answer or through its job, is a failure.
TEST_F(GroupTest, CreationMustNameTheGroup) {
    kxsim::JobScript failedJob;
    failedJob.finalState = 8;
    struct Case {
        const char* what;
        std::optional<kxsim::JobScript> job;
        bool scriptedZero;
        int result;
        bool named;
        bool pathWithJob = true;
    } cases[] = {
        {"answer names it", std::nullopt, false, 0, true},
        {"job, answer names it", kxsim::JobScript(), false, 0, true},
        {"job names it as its affected element", kxsim::JobScript(), false, 0, true, false},
        {"job failed", failedJob, false, 1, false},
        {"answer without the group", std::nullopt, true, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Options o;
        o.groups.groupJob = c.job;
        o.groups.pathWithJob = c.pathWithJob;
        StartSim(o);
        if (c.scriptedZero) AnswerMethod("CreateGroup", 0);
        LSISnapshot s;
        Device(s, 0);
        EXPECT_EQ(c.result, s.CreateConsistencyGroup());
        EXPECT_EQ(c.named, !s.m_PiTName.empty());
        if (c.named) {
            EXPECT_TRUE(Same(s.m_PiTName, Group("1Nightly")));
        }
        // A group whose creation failed is not left on the array.
        EXPECT_EQ(c.named, !Group("1Nightly").getClassName().isNull());
        EXPECT_EQ(c.job && !c.named ? 1u : 0u, Calls("DeleteGroup").size());
        ASSERT_EQ(1u, Calls("CreateGroup").size());
        EXPECT_EQ("1Nightly", Param(Calls("CreateGroup")[0], "GroupName"));
        EXPECT_EQ("<null>", Param(Calls("CreateGroup")[0], "Members"));
    }
    // A path the caller already holds is kept.
    StartSim(Options());
    LSISnapshot held;
    Device(held, 0);
    held.m_PiTName = "kept";
    EXPECT_EQ(0, held.CreateConsistencyGroup());
    EXPECT_EQ("kept", held.m_PiTName);
}

// The answer to the group's creation is lost after the provider made it: the group is found by its
// name once the provider answers again and adopted, so no second group is ever made for the batch.
// Nothing names it as this call's (another batch may have made a group of that name): not made here.
TEST_F(GroupTest, GroupWhoseAnswerWasLostIsAdopted) {
    for (auto kind : {kxsim::FaultKind::CloseMidResponse, kxsim::FaultKind::ResetMidResponse}) {
        StartSim(Options());
        kxsim::Fault f;
        f.kind = kind;
        f.method = "CreateGroup";
        sim->inject(f);
        LSISnapshot s;
        Device(s, 0);
        lsi_eseries::GroupOrigin origin = lsi_eseries::GroupOrigin::Made;
        EXPECT_EQ(0, s.CreateConsistencyGroup(origin));
        EXPECT_EQ(lsi_eseries::GroupOrigin::MayBeMade, origin);
        EXPECT_TRUE(Same(s.m_PiTName, Group("1Nightly")));
        EXPECT_EQ(1u, Calls("CreateGroup").size());
    }
}

// Another batch makes a group of the same name while this batch's "CreateGroup" is at the provider,
// which refuses this one: the other batch's group is never removed (nothing names it as this call's).
TEST_F(GroupTest, SameNamedGroupOfAnotherBatchStays) {
    CIMObjectPath others;
    WhileAtProvider(
        "CreateGroup", [&](kxsim::Repository& r) { others = kes::addConsistencyGroup(r, ns, systemName, "1Nightly"); },
        4);
    LSISnapshot s;
    Device(s, 0);
    EXPECT_EQ(4, s.CreateConsistencyGroup());
    EXPECT_TRUE(Exists(others));
    EXPECT_TRUE(Calls("DeleteGroup").empty());
    EXPECT_TRUE(s.m_PiTName.empty());
}

// Adding, removing and deleting find the group on the object's own array only.
TEST_F(GroupTest, ChangesOnlyTheOwnArraysGroup) {
    const std::string other = "600A0B80005AB3C0000000005F1EFFFF";
    CIMObjectPath otherGroup;
    Repo([&](kxsim::Repository& r) {
        auto vols = kes::addArray(r, ns, "NETAPP", other, {{"70080E50001F2A1B000012345E8A0001", "Other_01"}});
        otherGroup = kes::addConsistencyGroup(r, ns, other, "1Nightly");
        kes::addGroupMember(r, ns, otherGroup, vols[0]);
    });
    const CIMObjectPath own = AddGroup("1nightly", {});
    LSISnapshot s;
    Device(s, 0);
    EXPECT_EQ(0, s.AddMembersToCG());
    EXPECT_EQ(1u, MemberCount(own));
    EXPECT_EQ(1u, MemberCount(otherGroup));

    EXPECT_EQ(0, s.RemoveMembersFromCG());
    EXPECT_EQ(0u, MemberCount(own));

    EXPECT_EQ(0, s.DeleteConsistencyGroup(0));
    EXPECT_FALSE(Exists(own));
    EXPECT_TRUE(Exists(otherGroup));

    LSISnapshot none;  // no group of the name on this array
    Device(none, 0);
    EXPECT_EQ(5, none.AddMembersToCG());
    EXPECT_EQ(0, none.DeleteConsistencyGroup(1));
}

TEST_F(GroupTest, RefusalsAndMemberLimit) {
    struct Case {
        const char* what;
        std::function<int(LSISnapshot&)> op;
        int result;
    } cases[] = {
        {"create without name", [](LSISnapshot& s) { s.m_ConsistencyGroupName.clear(); return s.CreateConsistencyGroup(); }, -1},
        {"delete without source", [](LSISnapshot& s) { s.m_SourceDev.clear(); return s.DeleteConsistencyGroup(1); }, -1},
        {"remove without source", [](LSISnapshot& s) { s.m_SourceDev.clear(); return s.RemoveMembersFromCG(); }, 650009},
        {"add on unknown system", [](LSISnapshot& s) { s.m_SystemName = "600A0B80005AB3C0000000000000FFFF"; return s.AddMembersToCG(); }, 650015},
        {"create on unknown system", [](LSISnapshot& s) { s.m_SystemName = "600A0B80005AB3C0000000000000FFFF"; return s.CreateConsistencyGroup(); }, -1},
        {"remove on unknown system", [](LSISnapshot& s) { s.m_SystemName = "600A0B80005AB3C0000000000000FFFF"; return s.RemoveMembersFromCG(); }, 650015},
        {"delete on unknown system", [](LSISnapshot& s) { s.m_SystemName = "600A0B80005AB3C0000000000000FFFF"; return s.DeleteConsistencyGroup(1); }, 650015},
        {"provider refuses the group", [this](LSISnapshot& s) { AnswerMethod("CreateGroup", 4097); return s.CreateConsistencyGroup(); }, 4097},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LSISnapshot s;
        Device(s, 0);
        EXPECT_EQ(c.result, c.op(s));
    }
    // A volume already in four groups cannot join a fifth: the provider's answer is passed on.
    for (const char* name : {"1a", "2b", "3c", "4d"}) AddGroup(name, {3});
    AddGroup("1Nightly", {});
    LSISnapshot fifth;
    Device(fifth, 3);
    EXPECT_EQ(4, fifth.AddMembersToCG());
}

// A read whose answer decides a group's removal fails once (the provider answers "not found", or
// 401): the group is not removed, and what it holds (another job's recorded group PiT) stays; the
// group is named at error level with its path. The same for the deletion's lookup of the group by
// name and its group-PiT check, and for every read of the leftover scan (members, group PiTs,
// views); the scan goes on with the next group.
TEST_F(GroupTest, FailedReadRemovesNoGroup) {
    const lsi_eseries::JobGroupName job(0x2A, 7);
    struct Failure {
        const char* what;
        kxsim::FaultKind kind;
    } failures[] = {{"not found", kxsim::FaultKind::CimError}, {"401", kxsim::FaultKind::HttpStatus}};
    struct Read {
        const char* what;
        bool scan;          // the leftover scan, else DeleteConsistencyGroup(1)
        const char* assoc;  // the association of the read that fails; none: the groups' enumeration
        bool withPiT;       // the group holds another job's group PiT
    } reads[] = {
        {"deletion's lookup by name", false, nullptr, true},
        {"deletion's group-PiT check", false, "SettingsDefineState", true},
        {"scan's group PiTs", true, "SettingsDefineState", true},
        {"scan's members", true, "MemberOfCollection", false},
        {"scan's views", true, "CGPiTViewSynchronized", false},
    };
    for (const Failure& f : failures) {
        for (const Read& r : reads) {
            SCOPED_TRACE(std::string(f.what) + ", " + r.what);
            StartSim(Options());
            const CIMObjectPath group = AddGroup(job.Make(0), {0});
            CIMObjectPath pit;
            if (r.withPiT) Repo([&](kxsim::Repository& repo) { pit = ka::addGroupPiT(repo, ns, group, systemName); });
            // A leftover of the job that the scan may remove: the scan goes on after the failed read.
            const CIMObjectPath empty = AddGroup(job.Make(1), {0});
            kxsim::Fault fault;
            fault.kind = f.kind;
            fault.cimCode = kxcim::CIM_ERR_NOT_FOUND;
            fault.httpStatus = 401;
            if (r.assoc != nullptr) {
                fault.operation = "AssociatorNames";
                fault.paramName = "AssocClass";
                fault.paramText = r.assoc;
            } else {
                fault.operation = "EnumerateInstances";
                fault.className = "CIM_ReplicationGroup";
            }
            const std::size_t id = sim->inject(fault);
            LSISnapshot s;
            Device(s, 0, job.Make(0));
            kxtest::RecordingSnapInfo host;
            s.SetLogger(&host);
            sim->clearRequests();
            if (r.scan) {
                EXPECT_EQ(1, s.RemoveLeftoverGroups({Uuid(0), Uuid(1)}, job));
                EXPECT_FALSE(Exists(empty));
            } else {
                EXPECT_EQ(1, s.DeleteConsistencyGroup(1));
            }
            EXPECT_EQ(1u, sim->faultHits(id));
            EXPECT_TRUE(Exists(group));
            if (r.withPiT) {
                EXPECT_TRUE(Exists(pit));
            }
            EXPECT_EQ(r.scan ? 1u : 0u, Calls("DeleteGroup").size());
            // The scan names the group it leaves; the deletion says why it is not removed and leaves the
            // naming to its caller.
            std::size_t named = 0, why = 0;
            for (const auto& l : host.logLines()) {
                if (l.level != 2) continue;
                if (l.text.find("Consistency Group [" + job.Make(0) +
                                "] could not be removed and is left on the array: [") != std::string::npos &&
                    l.text.find(kxsim::keyOf(group, "InstanceID")) != std::string::npos)
                    ++named;
                if (l.text.find("Consistency Group [" + job.Make(0) + "] is not removed: ") != std::string::npos &&
                    l.text.find(" could not be read: ") != std::string::npos)
                    ++why;
            }
            EXPECT_EQ(r.scan ? 1u : 0u, named);
            EXPECT_EQ(1u, why);
            EXPECT_EQ(f.kind == kxsim::FaultKind::HttpStatus ? std::vector<int>{60555} : std::vector<int>{},
                      ErrorNumbersOf(host));
        }
    }
}

// The leftover scan removes only this job's groups (its names, one count digit then the job's part)
// that hold nothing of a copy and no volume beyond the batch's sources, on this array.
TEST_F(GroupTest, LeftoverScanRemovesOnlyProvablyEmptyGroupsOfTheJob) {
    const lsi_eseries::JobGroupName job(0x2A, 7);
    const lsi_eseries::JobGroupName other(0x2A, 8);
    const std::string otherArray = "600A0B80005AB3C0000000005F1EFFFF";
    Repo([&](kxsim::Repository& r) {
        kes::addArray(r, ns, "NETAPP", otherArray, {{"70080E50001F2A1B000012345E8A0001", "Other_01"}});
    });
    const CIMObjectPath removed = AddGroup(job.Make(0), {0, 1});
    const CIMObjectPath alsoRemoved = AddGroup(job.Make(3), {});
    const CIMObjectPath kept[] = {
        AddGroup(other.Make(0), {0}),       // another job's
        AddGroup(job.Make(1), {0, 2}),      // a volume beyond the batch
        AddGroup("0" + job.JobPart(), {0}),  // not a name the job makes
        AddGroup("X" + job.JobPart(), {0}),
        AddGroup(job.Make(0) + "0", {0}),
    };
    const CIMObjectPath withPiT = AddGroup(job.Make(2), {1});
    Repo([&](kxsim::Repository& r) { ka::addGroupPiT(r, ns, withPiT, systemName); });
    CIMObjectPath elsewhere;
    Repo([&](kxsim::Repository& r) { elsewhere = kes::addConsistencyGroup(r, ns, otherArray, job.Make(0)); });
    LSISnapshot s;
    Device(s, 0, "");
    EXPECT_EQ(2, s.RemoveLeftoverGroups({Uuid(0), Uuid(1)}, job));
    EXPECT_FALSE(Exists(removed));
    EXPECT_FALSE(Exists(alsoRemoved));
    for (const CIMObjectPath& g : kept) EXPECT_TRUE(Exists(g)) << g.toString();
    EXPECT_TRUE(Exists(withPiT));
    EXPECT_TRUE(Exists(elsewhere));
    EXPECT_EQ(2u, Calls("DeleteGroup").size());
}

// The names of a job's groups: built from the job's two host values and recognised by them only.
TEST(JobGroupNameTest, BuildsAndRecognisesTheJobsNames) {
    const lsi_eseries::JobGroupName job(0x2A, 7);
    EXPECT_EQ("2A_7", job.JobPart());
    EXPECT_EQ("12A_7", job.Make(0));
    EXPECT_EQ("42A_7", job.Make(3));
    EXPECT_EQ("FFFFFFFFFFFFFFFF_FFFFFFFF", lsi_eseries::JobGroupName(-1, -1).JobPart());
    for (int count = 0; count < 9; ++count) EXPECT_TRUE(job.IsOurs(job.Make(count))) << count;
    for (const char* name : {"02A_7", "A2A_7", "2A_7", "12A_70", "12A_8", "112A_7", "", "1"})
        EXPECT_FALSE(job.IsOurs(name)) << name;
    EXPECT_EQ(0, lsi_eseries::GroupNameCount(""));
    EXPECT_EQ(3, lsi_eseries::GroupNameCount("3abc"));
    EXPECT_EQ(-1, lsi_eseries::GroupNameCount("Nightly"));
}

}  // namespace
}  // namespace eseriestest
