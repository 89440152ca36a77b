// What a provider outage in the middle of a group preparation leaves on the array, and how a later
// preparation clears it: half-filled consistency groups of the job go at a preparation whose sources
// reach the array's limit of groups per volume (never before: such a group may be another batch's),
// and what stays is named at error level with its path. (What deletion leaves: test_ops_removals.cpp.)
#include "include/KXSOLsiAPI.h"
#include "ops/OpsWorld.h"

#include <gtest/gtest.h>

#include "sim/AspectMethods.h"
#include "sim/MethodSupport.h"
#include "sim/eseries/EseriesGroups.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using opstest::field;
using opstest::OpsWorld;

// Groups of these names added on the world's array, each holding the volume (by its UUID).
void addGroupsHolding(OpsWorld& w, const std::string& uuid, const std::vector<std::string>& names) {
    w.sim().withRepository([&](kxsim::Repository& r) {
        kxcim::CIMObjectPath volume;
        for (const kxcim::CIMInstance* v : r.instancesOf(w.nameSpace(), "CIM_StorageVolume"))
            if (v->getProperty(v->findProperty(kxcim::CIMName("Name"))).getValue().toString().str() == uuid)
                volume = v->getPath();
        ASSERT_FALSE(volume.getClassName().isNull()) << uuid;
        for (const std::string& name : names) {
            const auto g = kxsim::eseries::addConsistencyGroup(r, w.nameSpace(), w.arrayId(), name);
            kxsim::eseries::addGroupMember(r, w.nameSpace(), g, volume);
        }
    });
}

// The job's group batch prepared and deleted again, then four empty leftovers of the job added that
// hold the batch's first source: the batch is at the array's limit of groups per volume.
void putAtTheGroupLimit(OpsWorld& w, const std::vector<std::int64_t>& ids) {
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    const std::string suffix = field(w.uid(ids[0]), 10).substr(1);
    ASSERT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
    addGroupsHolding(w, w.volumes()[1], {"1" + suffix, "2" + suffix, "3" + suffix, "4" + suffix});
}


using opstest::kModes;
using opstest::Mode;
using opstest::modeJob;
using opstest::requestsOf;

::testing::AssertionResult goodCycle(OpsWorld& w) {
    if (!w.snapped()) return ::testing::AssertionFailure() << "prepare or snap failed";
    const int rc = w.run(kxso_deleteSnaps, "delete");
    if (rc != 0) return ::testing::AssertionFailure() << "delete answered " << rc;
    return ::testing::AssertionSuccess();
}

// Group mode: a preparation that loses the provider after the first member joined its new group.
// Answers the groups on the array before and after, so that the caller finds the one it left.
::testing::AssertionResult outageDuringPreparation(OpsWorld& w, std::vector<std::string>& left) {
    const std::vector<std::string> before = w.names("NETAPP_ConsistencyGroup", "InstanceID");
    w.outageAfter("AddMembers");
    const int rc = w.run(kxso_prepareDevices, "prepare");
    w.endOutage();
    if (rc != 1) return ::testing::AssertionFailure() << "prepare answered " << rc;
    left.clear();
    for (const std::string& g : w.names("NETAPP_ConsistencyGroup", "InstanceID"))
        if (std::find(before.begin(), before.end(), g) == before.end()) left.push_back(g);
    return ::testing::AssertionSuccess();
}

std::string namedLeft(const std::string& instanceId) {
    return "could not be removed and is left on the array: [NETAPP_ConsistencyGroup.InstanceID=\"" + instanceId + "\"]";
}

// Consistency-group preparation loses the provider after the first member joined: the partly filled
// group is named at error level with its path and left. While the sources are below the array's limit
// of groups per volume the next preparation makes a group of its own and removes nothing; once four
// such outages put a source in four groups, the next preparation removes them (this job's, provably
// empty) instead of failing the batch for good.
TEST(OpsLeftovers, OutageDuringGroupPreparation) {
    for (int outages : {1, 4}) {
        SCOPED_TRACE(std::to_string(outages) + " outage(s)");
        OpsWorld w;
        auto ids = modeJob(w, kModes[1]);
        for (int k = 0; k < outages; ++k) {
            std::vector<std::string> left;
            ASSERT_TRUE(outageDuringPreparation(w, left));
            EXPECT_EQ(w.statuses(), (std::vector<int>{2, 2}));
            // The first device made the group and could not take it back; the second never reached it.
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), static_cast<size_t>(k + 1));
            EXPECT_EQ(w.logCount(ids[0], namedLeft(left[0]), 2), 1u);
        }
        ASSERT_TRUE(goodCycle(w));
        EXPECT_EQ(w.statuses(), (std::vector<int>{20, 20}));
        // Below the limit the one leftover stays; at the limit all four went.
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), outages == 4 ? 0u : 1u);
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 0u);
    }
}

// At the limit, preparation removes only the job's own provably empty groups: another job's group, one
// holding a volume beyond the batch, one holding a group PiT and one of another array stay; the job's
// empty leftover goes and the batch is prepared.
TEST(OpsLeftovers, PreparationTouchesOnlyTheJobsOwnEmptyGroups) {
    OpsWorld w;
    auto ids = modeJob(w, kModes[1]);
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    const std::string name = field(w.uid(ids[0]), 10);
    ASSERT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
    ASSERT_EQ(w.count("NETAPP_ConsistencyGroup"), 0u);
    const std::string suffix = name.substr(1);
    std::vector<kxcim::CIMObjectPath> kept;
    kxcim::CIMObjectPath leftover;
    w.sim().withRepository([&](kxsim::Repository& r) {
        auto volume = [&](const std::string& uuid) {
            for (const kxcim::CIMInstance* v : r.instancesOf(w.nameSpace(), "CIM_StorageVolume"))
                if (v->getProperty(v->findProperty(kxcim::CIMName("Name"))).getValue().toString().str() == uuid)
                    return v->getPath();
            return kxcim::CIMObjectPath();
        };
        const std::string ns = w.nameSpace();
        const auto v1 = volume(w.volumes()[1]);
        // Another job's name of the same length.
        std::string otherJob = suffix;
        otherJob.back() = otherJob.back() == '0' ? '1' : '0';
        const auto other = kxsim::eseries::addConsistencyGroup(r, ns, w.arrayId(), "1" + otherJob);
        kxsim::eseries::addGroupMember(r, ns, other, v1);
        const auto wider = kxsim::eseries::addConsistencyGroup(r, ns, w.arrayId(), "2" + suffix);
        kxsim::eseries::addGroupMember(r, ns, wider, v1);
        kxsim::eseries::addGroupMember(r, ns, wider, volume(w.volumes()[3]));
        const auto used = kxsim::eseries::addConsistencyGroup(r, ns, w.arrayId(), "1" + suffix);
        kxsim::eseries::addGroupMember(r, ns, used, v1);
        kxsim::aspects::addGroupPiT(r, ns, used, w.arrayId());
        const std::string array2 = "600A0B80005AB3C0000000005F1EFFFF";
        kxsim::eseries::addArray(r, ns, "NETAPP", array2, {{"70080E50001F2A1B000012345E8A0001", "Other_01"}});
        const auto elsewhere = kxsim::eseries::addConsistencyGroup(r, ns, array2, "4" + suffix);
        // The job's empty leftover: the fourth group of the batch's first source.
        leftover = kxsim::eseries::addConsistencyGroup(r, ns, w.arrayId(), "3" + suffix);
        kxsim::eseries::addGroupMember(r, ns, leftover, v1);
        kept = {other, wider, used, elsewhere};
    });
    w.sim().clearRequests();
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 5u);
    std::vector<std::string> removed;
    for (const auto& r : w.sim().requests())
        if (r.operation == "DeleteGroup") removed.push_back(r.param("ReplicationGroup")->text);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_NE(removed[0].find(kxsim::keyOf(leftover, "InstanceID")), std::string::npos) << removed[0];
    w.sim().withRepository([&](kxsim::Repository& r) {
        for (const auto& g : kept) EXPECT_NE(r.find(w.nameSpace(), g), nullptr) << g.toString();
        EXPECT_EQ(r.find(w.nameSpace(), leftover), nullptr);
    });
    // Counted again after the removal: the source is in three groups.
    EXPECT_EQ(field(w.uid(ids[0]), 10), "4" + suffix);
}

// At the limit, a leftover whose removal the array refuses (or answers with a job it then no longer
// finds, having removed nothing), and one whose group PiTs cannot be read (the provider answers "not
// found"), stay and are named at error level with their paths; the others go and the preparation goes
// on with a group of its own.
TEST(OpsLeftovers, LeftoverThatCannotBeRemovedIsNamed) {
    for (bool jobGone : {false, true}) {
        SCOPED_TRACE(jobGone ? "removal's job no longer found" : "removal refused");
        OpsWorld w;
        auto ids = modeJob(w, kModes[1]);
        std::vector<std::string> leftovers;
        for (int k = 0; k < 4; ++k) {
            std::vector<std::string> left;
            ASSERT_TRUE(outageDuringPreparation(w, left));
            ASSERT_EQ(left.size(), 1u);
            leftovers.push_back(left[0]);
        }
        const std::vector<std::string> names = w.names("NETAPP_ConsistencyGroup");
        // The first leftover's removal is refused, or answered with a job that vanishes.
        kxsim::Fault refused;
        refused.kind = kxsim::FaultKind::MethodAnswer;
        refused.method = "DeleteGroup";
        refused.paramName = "ReplicationGroup";
        refused.paramText = leftovers[0] + "\"";
        refused.returnValue = kxcim::CIMValue(kxcim::Uint32(jobGone ? 4096 : 4));
        refused.times = -1;
        if (jobGone) {
            kxsim::JobScript vanishes;
            vanishes.end = kxsim::JobEnd::VanishInsteadOfFinal;
            kxcim::CIMObjectPath job;
            w.sim().withRepository(
                [&](kxsim::Repository& r) { job = r.startJob(w.nameSpace(), "NETAPP_ConcreteJob", vanishes); });
            refused.outParams.push_back(kxcim::CIMParamValue(kxcim::String("Job"), kxcim::CIMValue(job)));
        }
        w.sim().inject(refused);
        // The second one's group PiTs cannot be read: its reads of this preparation are the group count's
        // member read, the scan's member read and then its group-PiT read.
        kxsim::Fault unread;
        unread.kind = kxsim::FaultKind::CimError;
        unread.cimCode = kxcim::CIM_ERR_NOT_FOUND;
        unread.operation = "AssociatorNames";
        unread.paramName = "ObjectName";
        unread.paramText = leftovers[1] + "\"";
        unread.callNumber = 3;
        const std::size_t unreadId = w.sim().inject(unread);
        w.sim().clearRequests();
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        EXPECT_EQ(w.statuses(), (std::vector<int>{1, 1}));
        ASSERT_EQ(w.sim().faultHits(unreadId), 1u);
        for (const auto& r : w.sim().requests()) {
            if (!r.fault.empty() && r.operation == "AssociatorNames") {
                EXPECT_NE(r.param("AssocClass")->text.find("SettingsDefineState"), std::string::npos);
            }
        }
        const std::vector<std::string> now = w.names("NETAPP_ConsistencyGroup", "InstanceID");
        ASSERT_EQ(now.size(), 3u);
        EXPECT_EQ(now[0], leftovers[0]);
        EXPECT_EQ(now[1], leftovers[1]);
        for (size_t k : {0u, 1u}) {
            EXPECT_EQ(w.logCount(ids[0], "RemoveLeftoverGroups: Consistency Group [" + names[k] + "] " + namedLeft(leftovers[k]), 2),
                      1u)
                << k;
        }
    }
}

// At the limit, a 401 on one of the leftover scan's reads leaves that group (named) and removes the
// others; the scan's failure is no device's outcome: a batch prepared after it carries no host error,
// and a first device that then fails (its volume refused by the group) reports the refusal, not the 401.
TEST(OpsLeftovers, UnauthorizedScanReadIsHeldForTheDevice) {
    for (bool failsLater : {false, true}) {
        SCOPED_TRACE(failsLater ? "first device fails later" : "batch prepared");
        OpsWorld w;
        auto ids = modeJob(w, kModes[1]);
        putAtTheGroupLimit(w, ids);
        const std::vector<std::string> leftovers = w.names("NETAPP_ConsistencyGroup", "InstanceID");
        // The scan's first group-PiT read (the group count reads members only).
        kxsim::Fault unauthorized;
        unauthorized.kind = kxsim::FaultKind::HttpStatus;
        unauthorized.httpStatus = 401;
        unauthorized.operation = "AssociatorNames";
        unauthorized.paramName = "AssocClass";
        unauthorized.paramText = "SettingsDefineState";
        const std::size_t fault = w.sim().inject(unauthorized);
        if (failsLater) {
            w.sim().inject(opstest::refusedAddMembers(w.volumes()[1], -1));
        }
        w.run(kxso_prepareDevices, "prepare");
        ASSERT_EQ(w.sim().faultHits(fault), 1u);
        // The group whose read failed stays, named; the three others went.
        const std::vector<std::string> now = w.names("NETAPP_ConsistencyGroup", "InstanceID");
        EXPECT_EQ(std::count(now.begin(), now.end(), leftovers[0]), 1);
        for (std::size_t k = 1; k < leftovers.size(); ++k)
            EXPECT_EQ(std::count(now.begin(), now.end(), leftovers[k]), 0) << k;
        EXPECT_EQ(w.logCount(ids[0], namedLeft(leftovers[0]), 2), 1u);
        const auto rows = w.cat().devices("default");
        if (failsLater) {
            EXPECT_EQ(w.statuses()[0], 2);
            EXPECT_EQ(rows[0].errorCode, 4);
            EXPECT_EQ(rows[0].errorText.find("SMIS method failed."), 0u) << rows[0].errorText;
        } else {
            EXPECT_EQ(w.statuses(), (std::vector<int>{1, 1}));
            for (const auto& row : rows) EXPECT_EQ(row.errorCode, 0) << row.errorText;
        }
    }
}

// Every read of the scan loses its answer: no leftover goes, the batch stays at the limit and fails.
// The scan is a step the batch got past: its lost answer is in the log, and the devices carry the limit
// that failed them, each once.
TEST(OpsLeftovers, LostScanReadsLeaveTheFailedBatchAtTheLimit) {
    OpsWorld w;
    auto ids = modeJob(w, kModes[1]);
    putAtTheGroupLimit(w, ids);
    kxsim::Fault lost;
    lost.kind = kxsim::FaultKind::ResetMidResponse;
    lost.operation = "AssociatorNames";
    lost.paramName = "AssocClass";
    lost.paramText = "SettingsDefineState";
    lost.times = -1;
    const std::size_t fault = w.sim().inject(lost);
    EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
    EXPECT_EQ(w.sim().faultHits(fault), 4u);
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 4u);
    EXPECT_EQ(w.statuses(), (std::vector<int>{2, 2}));
    const auto rows = w.cat().devices("default");
    for (const auto& row : rows) {
        EXPECT_EQ(row.errorCode, 60541);
        EXPECT_NE(row.errorText.find("is already a member of 4 Consistency Groups"), std::string::npos) << row.errorText;
        EXPECT_EQ(opstest::reportsOf(w, row.id).size(), 1u);
    }
    EXPECT_GT(w.logCount(rows[0].id, "Snapshot::RemoveLeftoverGroups", 2), 0u);
}

// At the limit, the scan's list of groups cannot be read: no group is looked at or removed, the
// batch stays at the limit and fails, and the first device says at error level that none of the
// job's groups was looked at, and carries the read's error.
TEST(OpsLeftovers, UnreadableGroupListRemovesNothingAndSaysSo) {
    struct Kind {
        const char* what;
        kxsim::FaultKind kind;
        kxcim::CIMStatusCode cimCode;
        int httpStatus;
    } kinds[] = {
        {"not found", kxsim::FaultKind::CimError, kxcim::CIM_ERR_NOT_FOUND, 0},
        {"401", kxsim::FaultKind::HttpStatus, kxcim::CIM_ERR_FAILED, 401},
        {"reset mid-answer", kxsim::FaultKind::ResetMidResponse, kxcim::CIM_ERR_FAILED, 0},
        {"HTTP 500", kxsim::FaultKind::HttpStatus, kxcim::CIM_ERR_FAILED, 500},
        {"CIM_ERR_FAILED", kxsim::FaultKind::CimError, kxcim::CIM_ERR_FAILED, 0},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        OpsWorld w;
        auto ids = modeJob(w, kModes[1]);
        putAtTheGroupLimit(w, ids);
        const std::string suffix = field(w.uid(ids[0]), 10).substr(1);
        // The scan lists the groups with their names; the group count lists their paths only.
        kxsim::Fault unread;
        unread.kind = k.kind;
        unread.cimCode = k.cimCode;
        unread.httpStatus = k.httpStatus;
        unread.operation = "EnumerateInstances";
        unread.className = "CIM_ReplicationGroup";
        unread.times = -1;
        const std::size_t fault = w.sim().inject(unread);
        w.sim().clearRequests();
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
        EXPECT_GE(w.sim().faultHits(fault), 1u);
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 4u);
        for (const auto& r : w.sim().requests())
            for (const char* op : {"DeleteGroup", "CreateGroup", "AddMembers"}) EXPECT_NE(r.operation, op);
        EXPECT_EQ(w.statuses(), (std::vector<int>{2, 2}));
        const std::string line = "this job's groups [1-9]" + suffix + " were not looked at and none was removed.";
        EXPECT_EQ(w.logCount(ids[0], line, 2), 1u);
        EXPECT_NE(w.cat().devices("default")[0].errorCode, 0);
    }
}

// Far from the limit, batch y {V1,V2,V3} of the same job identity leaves batch x's prepared (not yet
// snapped) group {V1,V2} alone and makes its own; x then snaps its own two volumes.
TEST(OpsLeftovers, AnotherBatchsPreparedGroupStays) {
    OpsWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    auto x = w.addSources({w.volumes()[1], w.volumes()[2]}, "x");
    auto y = w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]}, "y");
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare", "x"), 0);
    const std::vector<std::string> xGroup = w.names("NETAPP_ConsistencyGroup", "InstanceID");
    ASSERT_EQ(xGroup.size(), 1u);
    w.sim().clearRequests();
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare", "y"), 0);
    for (const auto& r : w.sim().requests()) EXPECT_NE(r.operation, "DeleteGroup") << r.objectPath;
    const std::vector<std::string> groups = w.names("NETAPP_ConsistencyGroup", "InstanceID");
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0], xGroup[0]);
    EXPECT_NE(field(w.uid(x[0]), 10), field(w.uid(y[0]), 10));
    ASSERT_EQ(w.run(kxso_snapDevices, "snap", "x"), 0);
    w.sim().withRepository([&](kxsim::Repository& r) {
        const auto pits = r.instancesOf(w.nameSpace(), "NETAPP_ConsistencyGroupPiT");
        ASSERT_EQ(pits.size(), 1u);
        const auto group = kxsim::aspects::pitSourceOf(r, w.nameSpace(), pits[0]->getPath());
        EXPECT_EQ(kxsim::keyOf(group, "InstanceID"), xGroup[0]);
        EXPECT_EQ(kxsim::eseries::groupMembers(r, w.nameSpace(), group).size(), 2u);
    });
}

// A second preparation of the same batch finds the group it made: none is removed or made again.
TEST(OpsLeftovers, SecondPreparationOfTheBatchKeepsItsGroup) {
    OpsWorld w;
    auto ids = modeJob(w, kModes[1]);
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    const std::string uid = w.uid(ids[0]);
    w.sim().clearRequests();
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    for (const auto& r : w.sim().requests())
        for (const char* op : {"DeleteGroup", "CreateGroup", "AddMembers"}) EXPECT_NE(r.operation, op);
    const std::vector<std::string> groups = w.names("NETAPP_ConsistencyGroup", "InstanceID");
    ASSERT_EQ(groups.size(), 1u);
    for (const std::string& made : {uid, w.uid(ids[0])})
        EXPECT_NE(field(made, 9).find("InstanceID=\"" + groups[0] + "\""), std::string::npos) << made;
    EXPECT_EQ(field(w.uid(ids[0]), 10), field(uid, 10));
}

// A "CreateGroup" job that fails and names nothing (no out-parameter, no affected element), having
// made its group: the group is neither adopted nor deleted, the first device fails with 60558 naming
// it, and no device of the batch joins it.
TEST(OpsLeftovers, FailedGroupJobNamingNothingIsReported) {
    OpsWorld w;
    auto ids = modeJob(w, kModes[1]);
    w.sim().withRepository([&](kxsim::Repository& r) {
        kxsim::eseries::GroupOptions o;
        kxsim::JobScript failed;
        failed.finalState = 8;
        o.groupJob = failed;
        o.pathWithJob = false;
        o.jobNamesMade = false;
        kxsim::eseries::installEseriesGroupMethods(r, w.nameSpace(), "NETAPP", o);
    });
    w.sim().clearRequests();
    EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
    EXPECT_EQ(w.statuses(), (std::vector<int>{2, 2}));
    const auto rows = w.cat().devices("default");
    EXPECT_EQ(rows[0].errorCode, 60558);
    const std::vector<std::string> groups = w.names("NETAPP_ConsistencyGroup");
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_NE(rows[0].errorText.find("[" + groups[0] + "]"), std::string::npos) << rows[0].errorText;
    for (const auto& r : w.sim().requests())
        for (const char* op : {"DeleteGroup", "AddMembers"}) EXPECT_NE(r.operation, op);
    w.sim().withRepository([&](kxsim::Repository& r) {
        const auto all = r.instancesOf(w.nameSpace(), "NETAPP_ConsistencyGroup");
        EXPECT_TRUE(kxsim::eseries::groupMembers(r, w.nameSpace(), all[0]->getPath()).empty());
    });
}

// A "CreateGroup" job that fails naming the group it made: the group is taken back, and its take-back
// counts only once a read shows the group gone. Answered with a job the provider then no longer finds,
// having removed nothing, the group stays and is named as left on the array (60558).
TEST(OpsLeftovers, FailedGroupJobsTakeBackIsSettledByARead) {
    for (bool carriedOut : {true, false}) {
        SCOPED_TRACE(carriedOut ? "take-back carried out" : "take-back does nothing");
        OpsWorld w;
        auto ids = modeJob(w, kModes[1]);
        // Every group method's job fails, but the take-back's own answer is the plain one.
        w.sim().withRepository([&](kxsim::Repository& r) {
            const kxsim::MethodHandler plainRemoval =
                *r.findMethodHandler(w.nameSpace(), "NETAPP_ReplicationService", "DeleteGroup");
            kxsim::eseries::GroupOptions o;
            kxsim::JobScript failed;
            failed.finalState = 8;
            o.groupJob = failed;
            kxsim::eseries::installEseriesGroupMethods(r, w.nameSpace(), "NETAPP", o);
            r.setMethodHandler("NETAPP_ReplicationService", "DeleteGroup", plainRemoval);
        });
        kxsim::JobScript vanishes;
        vanishes.end = kxsim::JobEnd::VanishInsteadOfFinal;
        w.answerWithJob("DeleteGroup", vanishes, carriedOut);
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
        EXPECT_EQ(w.statuses(), (std::vector<int>{2, 2}));
        EXPECT_EQ(requestsOf(w, "DeleteGroup"), 1u);
        const std::vector<std::string> groups = w.names("NETAPP_ConsistencyGroup", "InstanceID");
        EXPECT_EQ(groups.size(), carriedOut ? 0u : 1u);
        const auto rows = w.cat().devices("default");
        if (carriedOut) {
            EXPECT_NE(rows[0].errorCode, 60558) << rows[0].errorText;
            continue;
        }
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(rows[0].errorCode, 60558) << rows[0].errorText;
        EXPECT_EQ(w.logCountWith(ids[0], {groups[0], "could not be recorded nor taken back"}, 2), 1u);
    }
}

// A source volume in four groups of other jobs: at the array's limit the scan finds nothing of this
// job's to remove, and every device fails with the limit as its host error (60541), naming the volume:
// the first device, on which the batch's lookup ran, as its own, the others as not attempted.
TEST(OpsLeftovers, GroupLimitIsEveryDevicesError) {
    OpsWorld w;
    auto ids = modeJob(w, kModes[1]);
    const std::string full = w.volumes()[2];
    addGroupsHolding(w, full, {"Other_0", "Other_1", "Other_2", "Other_3"});
    EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
    EXPECT_EQ(w.statuses(), (std::vector<int>{2, 2}));
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 4u);
    const auto rows = w.cat().devices("default");
    for (std::size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(rows[k].errorCode, 60541);
        EXPECT_NE(rows[k].errorText.find("[" + full + "] is already a member of 4 Consistency Groups, the array's limit"),
                  std::string::npos)
            << rows[k].errorText;
        EXPECT_EQ(w.logCount(ids[k], rows[k].errorText, 2), 1u);
        if (k > 0) {
            EXPECT_EQ(rows[k].errorText, opstest::notAttempted(1, rows[0].errorText));
        }
    }
}

}  // namespace
