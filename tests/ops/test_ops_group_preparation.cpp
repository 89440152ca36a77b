// Consistency-group preparation when a device cannot join the batch's group: only a group this call
// made goes again, one it did not provably make stays and no device of the batch is prepared on it, a
// removal whose answer was lost is settled by reading the groups once more, and the devices that fail
// because of another device's failure carry its error. A batch whose group already holds exactly its
// sources (on its own array) joins it from the lookup that found it, without a read that could fail.
// A device that fails says why.
#include "include/KXSOLsiAPI.h"
#include "ops/OpsWorld.h"

#include <gtest/gtest.h>

#include "sim/MethodSupport.h"
#include "sim/eseries/EseriesGroups.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using opstest::membersOf;
using opstest::OpsWorld;
using opstest::requestsOf;

const char* const kGroupClass = "NETAPP_ConsistencyGroup";

// One failed request of a kind the provider may answer any read with. failsEveryRead: no read of
// joining a group reads it as an empty answer and goes on.
struct FaultKind {
    const char* what;
    std::function<void(kxsim::Fault&)> set;
    bool failsEveryRead;
};
const FaultKind kReadFaults[] = {
    {"not found", [](kxsim::Fault& f) { f.cimCode = kxcim::CIM_ERR_NOT_FOUND; }, false},
    {"401",
     [](kxsim::Fault& f) {
         f.kind = kxsim::FaultKind::HttpStatus;
         f.httpStatus = 401;
     },
     false},
    {"reset mid-answer", [](kxsim::Fault& f) { f.kind = kxsim::FaultKind::ResetMidResponse; }, true},
    {"HTTP 500", [](kxsim::Fault& f) { f.kind = kxsim::FaultKind::HttpStatus; }, false},
    {"CIM_ERR_FAILED", [](kxsim::Fault& f) { f.cimCode = kxcim::CIM_ERR_FAILED; }, true},
    {"CIM_ERR_INVALID_CLASS", [](kxsim::Fault& f) { f.cimCode = kxcim::CIM_ERR_INVALID_CLASS; }, false},
};

// The reads a device makes to join a group whose members the batch does not know: the replication
// service, the group by name, its member list.
struct JoinRead {
    const char* what;
    const char* operation;
    const char* className;
    const char* assoc;
};
const JoinRead kJoinReads[] = {
    {"service lookup", "EnumerateInstanceNames", "SNIA_ReplicationService", nullptr},
    {"group lookup", "EnumerateInstances", "CIM_ReplicationGroup", nullptr},
    {"member list", "AssociatorNames", "", "MemberOfCollection"},
};

kxsim::Fault joinReadFault(const JoinRead& read, const FaultKind& kind) {
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CimError;
    kind.set(f);
    f.operation = read.operation;
    f.className = read.className;
    if (read.assoc != nullptr) {
        f.paramName = "AssocClass";
        f.paramText = read.assoc;
    }
    return f;
}

// Runs preparation of the job; the fault is injected when the first device has its group and is
// about to join it. Answers the batch result; hit: how often the fault fired.
int prepareFailingTheJoin(OpsWorld& w, const std::string& job, const kxsim::Fault& fault, std::size_t& hit) {
    bool injected = false;
    std::size_t id = 0;
    OpsWorld::Refusals r;
    r.onLog = [&](int device, int, const std::string& text) {
        if (injected || device != 0 || text.find("created successfully.") == std::string::npos) return;
        injected = true;
        id = w.sim().inject(fault);
    };
    const int rc = w.runWith(kxso_prepareDevices, r, job);
    EXPECT_TRUE(injected);
    hit = injected ? w.sim().faultHits(id) : 0;
    return rc;
}

// Another job of the same job identity prepared (did not snap) a group on other volumes; this batch's
// name is that group's and it adopts it by name. One failed read while the first device joins it
// fails that device at most: the other job's group and its members stay, no group is removed, and
// the failed device names the group, with its path, as left in place and carries an error.
TEST(OpsGroupPreparation, GroupAdoptedByNameStaysWhenJoiningFails) {
    for (const JoinRead& read : kJoinReads) {
        for (const FaultKind& kind : kReadFaults) {
            SCOPED_TRACE(std::string(read.what) + ", " + kind.what);
            OpsWorld w;
            w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
            w.addSources({w.volumes()[3], w.volumes()[4]}, "other");
            auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
            ASSERT_EQ(w.run(kxso_prepareDevices, "prepare", "other"), 0);
            const std::vector<std::string> others = w.names(kGroupClass, "InstanceID");
            ASSERT_EQ(others.size(), 1u);
            w.sim().clearRequests();
            std::size_t hit = 0;
            prepareFailingTheJoin(w, "default", joinReadFault(read, kind), hit);
            EXPECT_EQ(hit, 1u);
            EXPECT_EQ(requestsOf(w, "DeleteGroup"), 0u);
            ASSERT_EQ(w.names(kGroupClass, "InstanceID"), others);
            const std::string name = w.names(kGroupClass)[0];
            w.sim().withRepository([&](kxsim::Repository& r) {
                const auto group = kxsim::eseries::findGroup(r, w.nameSpace(), w.arrayId(), name);
                EXPECT_GE(kxsim::eseries::groupMembers(r, w.nameSpace(), group).size(), 2u);
            });
            const auto rows = w.cat().devices("default");
            if (kind.failsEveryRead) {
                EXPECT_EQ(rows[0].status, 2);
            }
            for (std::size_t k = 0; k < rows.size(); ++k) {
                SCOPED_TRACE(k);
                if (rows[k].status == 1) continue;
                EXPECT_EQ(rows[k].status, 2);
                EXPECT_NE(rows[k].errorCode, 0);
                EXPECT_EQ(w.logCountWith(ids[k], {"was not made by this call and is left in place: [",
                                                 "InstanceID=\"" + others[0] + "\""},
                                    2),
                          1u);
            }
            // The other job's copy is still to be had.
            EXPECT_EQ(w.run(kxso_snapDevices, "snap", "other"), 0);
        }
    }
}

// The batch's group holds exactly its sources (another job of the same identity prepared it, or this
// job did in an earlier call): every device is a member already. The devices join it without any of
// the reads joining makes, so a failure of such a read cannot fail the call or remove the group; each
// says its source is already a member.
TEST(OpsGroupPreparation, GroupHoldingTheSourcesIsJoinedWithoutReads) {
    for (bool sameJob : {false, true}) {
        for (const JoinRead& read : kJoinReads) {
            SCOPED_TRACE(std::string(sameJob ? "this job's group" : "another job's group") + ", " + read.what);
            OpsWorld w;
            w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
            const std::vector<std::string> sources{w.volumes()[1], w.volumes()[2]};
            auto ids = w.addSources(sources);
            if (!sameJob) w.addSources(sources, "other");
            ASSERT_EQ(w.run(kxso_prepareDevices, "prepare", sameJob ? "default" : "other"), 0);
            const std::vector<std::string> groups = w.names(kGroupClass, "InstanceID");
            ASSERT_EQ(groups.size(), 1u);
            w.sim().clearRequests();
            std::size_t hit = 0;
            EXPECT_EQ(prepareFailingTheJoin(w, "default", joinReadFault(read, kReadFaults[0]), hit), 0);
            EXPECT_EQ(hit, 0u);
            EXPECT_EQ(w.statuses(), (std::vector<int>{1, 1}));
            for (const char* op : {"DeleteGroup", "CreateGroup", "AddMembers"}) EXPECT_EQ(requestsOf(w, op), 0u) << op;
            EXPECT_EQ(w.names(kGroupClass, "InstanceID"), groups);
            for (std::size_t k = 0; k < ids.size(); ++k) {
                const std::string line = "Source Device [" + sources[k] + "] is already a member of the Consistency Group [";
                EXPECT_EQ(w.logCountWith(ids[k], {line}, 0), 1u) << k;
            }
        }
    }
}

// A device of a batch that made its group cannot join it (its AddMembers refused) and the group's
// removal loses its answer, or its job is no longer found. The groups are read once more: a group gone
// is said removed; one still there is named as left, with its path; when they cannot be read the group
// may have been removed or may be left. In each case the device prepared on it earlier fails too, saying
// so, and carries the failed device's error.
TEST(OpsGroupPreparation, LostRemovalAnswerIsSettledByReadingAgain) {
    kxsim::JobScript vanishes;
    vanishes.end = kxsim::JobEnd::VanishInsteadOfFinal;
    struct Row {
        const char* what;
        kxsim::FaultKind removal;  // what the "DeleteGroup" request meets
        bool rereadFails;          // the read after it fails
        bool gone;                 // the group is gone afterwards
        const char* line;          // the failed device's line about the group
        const char* earlierLine;   // the earlier device's
        const kxsim::JobScript* job = nullptr;  // answered 4096 with this job instead (removal: carried out)
    };
    const Row rows[] = {
        {"removed, answer lost", kxsim::FaultKind::ResetMidResponse, false, true,
         "was removed; the answer to its removal did not come (", "was deleted, device is not prepared"},
        {"not removed, answer lost", kxsim::FaultKind::Reset, false, false,
         "could not be removed and is left on the array: [",
         "was made by this call and could not be removed; it is left on the array: ["},
        {"removed, answer lost, groups unreadable", kxsim::FaultKind::ResetMidResponse, true, true,
         "may have been removed or may be left on the array: [", "may have been removed, device is not prepared"},
        {"removed, its job no longer found", kxsim::FaultKind::ResetMidResponse, false, true,
         "was removed; the outcome of its removal job could not be read (its job was no longer found)",
         "was deleted, device is not prepared", &vanishes},
        {"not removed, its job no longer found", kxsim::FaultKind::Reset, false, false,
         "could not be removed and is left on the array: [",
         "was made by this call and could not be removed; it is left on the array: [", &vanishes},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        OpsWorld w;
        auto ids = opstest::modeJob(w, opstest::kModes[1]);
        w.sim().inject(opstest::refusedAddMembers(w.volumes()[2]));
        if (row.job != nullptr) {
            w.answerWithJob("DeleteGroup", *row.job, row.gone, 1);
        } else {
            kxsim::Fault lost;
            lost.kind = row.removal;
            lost.method = "DeleteGroup";
            w.sim().inject(lost);
        }
        // The read after the removal: injected as the removal is sent.
        bool injected = false;
        std::size_t reread = 0;
        OpsWorld::Refusals r;
        r.onLog = [&](int, int, const std::string& text) {
            if (!row.rereadFails || injected || text.find("DeleteGroup method Parameters") == std::string::npos) return;
            injected = true;
            kxsim::Fault f;
            f.cimCode = kxcim::CIM_ERR_FAILED;
            f.operation = "EnumerateInstances";
            f.className = "CIM_ReplicationGroup";
            reread = w.sim().inject(f);
        };
        w.runWith(kxso_prepareDevices, r);
        if (row.rereadFails) {
            ASSERT_TRUE(injected);
            EXPECT_EQ(w.sim().faultHits(reread), 1u);
        }
        EXPECT_EQ(w.count(kGroupClass), row.gone ? 0u : 1u);
        EXPECT_EQ(w.statuses(), (std::vector<int>{2, 2}));
        const auto rows = w.cat().devices("default");
        EXPECT_EQ(w.logCountWith(ids[1], {"Consistency Group [", row.line, "InstanceID="}, 2), 1u);
        EXPECT_NE(rows[1].errorCode, 0);
        EXPECT_EQ(w.logCountWith(ids[0], {row.earlierLine}, 2), 1u);
        EXPECT_EQ(rows[0].errorCode, rows[1].errorCode);
        EXPECT_EQ(rows[0].errorText, rows[1].errorText);
    }
}

// The provider refuses the batch's group (a method answer, or a CIM error), or the second device
// cannot join the group this call made, which then goes again: every device fails, the device whose
// request failed carries the provider's error, and the devices failed because of it carry the same
// error: the earlier ones (prepared, then failed again) as it stands, the later ones (failed at once,
// without joining a group of that name) as not attempted.
TEST(OpsGroupPreparation, DevicesFailedByTheGroupCarryTheFailingDevicesError) {
    struct Row {
        const char* what;
        const char* method;
        bool cimError;             // else a method answer 4
        std::size_t failing;       // the device whose request failed
        int error;                 // its host error
        const char* text;          // part of its text
    };
    const Row rows[] = {
        {"creation answered 4", "CreateGroup", false, 0, 4, "SMIS method failed."},
        {"creation refused with CIM_ERR_FAILED", "CreateGroup", true, 0, 60541, "CreateConsistencyGroup"},
        {"second device's join answered 4", "AddMembers", false, 1, 4, "SMIS method failed."},
        {"second device's join refused with CIM_ERR_FAILED", "AddMembers", true, 1, 60541, "AddMembersToCG"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        OpsWorld w;
        w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        auto ids = w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
        kxsim::Fault f;
        f.kind = row.cimError ? kxsim::FaultKind::CimError : kxsim::FaultKind::MethodAnswer;
        f.cimCode = kxcim::CIM_ERR_FAILED;
        f.returnValue = kxcim::CIMValue(kxcim::Uint32(4));
        f.method = row.method;
        if (row.failing > 0) {
            f.paramName = "Members";
            f.paramText = w.volumes()[1 + row.failing];
        }
        w.sim().inject(f);
        w.sim().clearRequests();
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
        EXPECT_EQ(w.statuses(), (std::vector<int>{2, 2, 2}));
        EXPECT_EQ(w.count(kGroupClass), 0u);
        EXPECT_EQ(requestsOf(w, "AddMembers"), row.failing == 0 ? 0u : 2u);
        for (std::size_t k = 0; k < ids.size(); ++k) {
            if (k == row.failing) continue;
            EXPECT_EQ(w.logCountWith(ids[k], {row.failing == 0 ? "could not be made for the batch, device is not prepared"
                                                             : "was deleted, device is not prepared"},
                                2),
                      1u)
                << k;
        }
        const auto devices = w.cat().devices("default");
        const kxhost::DeviceRow& failing = devices[row.failing];
        EXPECT_EQ(failing.errorCode, row.error) << failing.errorText;
        EXPECT_NE(failing.errorText.find(row.text), std::string::npos) << failing.errorText;
        for (std::size_t k = 0; k < devices.size(); ++k) {
            EXPECT_EQ(devices[k].errorCode, failing.errorCode) << k;
            const std::string passed =
                k > row.failing ? opstest::notAttempted(int(row.failing) + 1, failing.errorText) : failing.errorText;
            EXPECT_EQ(devices[k].errorText, passed) << k;
        }
    }
}

// The batch's group holds exactly its sources (this job's earlier preparation made it). The lookup that
// found it read its members with a removal read that answered: the batch joins it as found, without
// the first device's creation reads (the replication service, the groups by name), so a failure of
// those reads fails nothing and the first device records the group's path as before. When the
// lookup's member read fails, the batch goes the way it always has: the group is looked up by its name
// and joined through the creation's reads, or, for a read that raises, the batch fails.
TEST(OpsGroupPreparation, GroupHoldingTheSourcesIsJoinedFromTheLookup) {
    struct Row {
        const char* what;
        std::vector<kxsim::Fault> faults;
        std::vector<int> statuses;
        bool creationReads;  // the creation's reads went out
    };
    kxsim::Fault service = joinReadFault(kJoinReads[0], kReadFaults[4]);
    service.times = -1;
    kxsim::Fault byName = joinReadFault(kJoinReads[1], kReadFaults[4]);
    byName.times = -1;
    const Row rows[] = {
        {"creation's reads fail", {service, byName}, {1, 1}, false},
        {"lookup's member read not found", {joinReadFault(kJoinReads[2], kReadFaults[0])}, {1, 1}, true},
        {"lookup's member read unauthorized", {joinReadFault(kJoinReads[2], kReadFaults[1])}, {1, 1}, true},
        {"lookup's member read refused", {joinReadFault(kJoinReads[2], kReadFaults[4])}, {2, 2}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        OpsWorld w;
        auto ids = opstest::modeJob(w, opstest::kModes[1]);
        // Made, then joined again by a healthy preparation: what a preparation that joins it records.
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        const std::string uid = w.uid(ids[0]);
        const std::vector<std::string> groups = w.names(kGroupClass, "InstanceID");
        ASSERT_EQ(groups.size(), 1u);
        w.sim().clearRequests();
        for (const kxsim::Fault& f : row.faults) w.sim().inject(f);
        w.run(kxso_prepareDevices, "prepare");
        EXPECT_EQ(w.statuses(), row.statuses);
        for (const char* op : {"DeleteGroup", "CreateGroup", "AddMembers"}) EXPECT_EQ(requestsOf(w, op), 0u) << op;
        EXPECT_EQ(w.names(kGroupClass, "InstanceID"), groups);
        std::size_t creationReads = 0;
        for (const auto& r : w.sim().requests())
            if ((r.operation == "EnumerateInstanceNames" && r.className == "SNIA_ReplicationService") ||
                (r.operation == "EnumerateInstances" && r.className == "CIM_ReplicationGroup"))
                ++creationReads;
        EXPECT_EQ(creationReads > 0, row.creationReads) << creationReads;
        const auto devices = w.cat().devices("default");
        if (row.statuses[0] == 1) {
            // The group's path on the first device, as a preparation that joins it records it.
            EXPECT_EQ(w.uid(ids[0]), uid);
            for (const auto& d : devices) EXPECT_EQ(d.errorCode, 0) << d.errorText;
        } else {
            for (const auto& d : devices) EXPECT_NE(d.errorCode, 0);
        }
    }
}

// A group of another array behind the same provider lists exactly the batch's sources as its members:
// it is not joined as found. The batch's group of that name on its own array is made and every source
// is added to it.
TEST(OpsGroupPreparation, GroupOfAnotherArrayIsNotJoinedAsFound) {
    OpsWorld w;
    auto ids = opstest::modeJob(w, opstest::kModes[1]);
    const std::string elsewhere = "600A0B80005AB3C0000000005F1EFFFF";
    w.sim().withRepository([&](kxsim::Repository& r) {
        kxsim::eseries::addArray(r, w.nameSpace(), "NETAPP", elsewhere, {{"70080E50001F2A1B000012345E8A0001", "Other_01"}});
        const auto group = kxsim::eseries::addConsistencyGroup(r, w.nameSpace(), elsewhere, "1Elsewhere");
        for (const kxcim::CIMInstance* v : r.instancesOf(w.nameSpace(), "CIM_StorageVolume")) {
            const std::string name = v->getProperty(v->findProperty(kxcim::CIMName("Name"))).getValue().toString().str();
            if (name == w.volumes()[1] || name == w.volumes()[2])
                kxsim::eseries::addGroupMember(r, w.nameSpace(), group, v->getPath());
        }
    });
    w.sim().clearRequests();
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    EXPECT_EQ(requestsOf(w, "CreateGroup"), 1u);
    EXPECT_EQ(requestsOf(w, "AddMembers"), 2u);
    std::string own;
    w.sim().withRepository([&](kxsim::Repository& r) {
        const auto group = kxsim::eseries::findGroup(r, w.nameSpace(), w.arrayId(), "1Elsewhere");
        own = kxsim::keyOf(group, "InstanceID");
        EXPECT_EQ(kxsim::eseries::groupMembers(r, w.nameSpace(), group).size(), 2u);
    });
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(w.count(kGroupClass), 2u);
    EXPECT_NE(kxhost::identifierField(w.uid(ids[0]), 9).find("InstanceID=\"" + own + "\""), std::string::npos);
}

// A device cannot join a group this call did not provably make: another job of the same identity's
// group of the batch's name (on other volumes, so the batch adds its own), or the group this call's
// creation made while its answer was lost, found by its name afterwards (it may have been made by this
// call, or by another batch of that name). The group stays, named at error level with its path on
// every device; no device of the batch is prepared on it (the one prepared before fails again, and the
// source this call added is taken back out of the group; the one after fails without joining), each
// carries the refused device's error (the one after as not attempted), and no group PiT of it is taken by
// the snap that follows.
TEST(OpsGroupPreparation, DeviceThatCannotJoinAnAdoptedGroupFailsTheBatch) {
    struct Row {
        const char* what;
        bool otherJobsGroup;   // else this call's creation loses its answer
        const char* origin;    // how every device's line says where the group came from
        const char* never;     // what no line says
    };
    const Row rows[] = {
        {"another job's group of the name", true, "was not made by this call and is left in place: [",
         "may have been made by this call"},
        {"found after a lost creation answer", false, "may have been made by this call", "was not made by this call"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        OpsWorld w;
        w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        const std::vector<std::string> sources{w.volumes()[1], w.volumes()[2], w.volumes()[3]};
        auto ids = w.addSources(sources);
        if (row.otherJobsGroup) {
            w.addSources({w.volumes()[4], w.volumes()[5]}, "other");
            ASSERT_EQ(w.run(kxso_prepareDevices, "prepare", "other"), 0);
        } else {
            kxsim::Fault lost;
            lost.kind = kxsim::FaultKind::ResetMidResponse;
            lost.method = "CreateGroup";
            w.sim().inject(lost);
        }
        w.sim().inject(opstest::refusedAddMembers(sources[1]));
        w.sim().clearRequests();
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
        EXPECT_EQ(w.statuses(), (std::vector<int>{2, 2, 2}));
        const std::vector<std::string> groups = w.names(kGroupClass, "InstanceID");
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(requestsOf(w, "DeleteGroup"), 0u);
        // The first source, which this call added, is taken back out of the group.
        EXPECT_EQ(requestsOf(w, "RemoveMembers", "Members", sources[0]), 1u);
        EXPECT_FALSE(opstest::contains(membersOf(w, w.names(kGroupClass)[0]), sources[0]));
        // The third device never asked to join.
        for (const auto& r : w.sim().requests()) {
            if (r.operation != "AddMembers") continue;
            EXPECT_EQ(r.param("Members")->text.find(sources[2]), std::string::npos);
        }
        const auto devices = w.cat().devices("default");
        // The join's refusal (answer 4, kept as its own number).
        EXPECT_EQ(devices[1].errorCode, 4) << devices[1].errorText;
        const std::string path = "InstanceID=\"" + groups[0] + "\"";
        for (std::size_t k = 0; k < ids.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(devices[k].errorCode, devices[1].errorCode);
            EXPECT_EQ(devices[k].errorText,
                      k == 2 ? opstest::notAttempted(2, devices[1].errorText) : devices[1].errorText);
            EXPECT_EQ(w.logCountWith(ids[k], {row.origin, path}, 2), 1u);
            EXPECT_EQ(w.logCount(ids[k], row.never), 0u);
            if (k != 1) {
                EXPECT_EQ(w.logCountWith(ids[k], {"source volume [" + sources[1] + "] of the batch could not join it"}, 2),
                          1u);
            }
        }
        if (!row.otherJobsGroup) {
            EXPECT_EQ(w.logCount(ids[0], "that may have been made by this call"), 1u);
            EXPECT_EQ(w.logCount(ids[0], "that the creation made"), 0u);
        }
        EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 1);
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 0u);
    }
}

// A device that fails at preparation says why, also where no provider error comes with the failure: a
// "CreateGroup" answered with success that names no group, and none of the batch's name is found
// (60558: the creation may have made one, on every device), and a prepared device whose identifier the
// host refuses to store (60541 naming the failed write; the other device stays prepared).
TEST(OpsGroupPreparation, FailedDeviceCarriesItsCause) {
    struct Row {
        const char* what;
        bool group;
        std::function<void(OpsWorld&, OpsWorld::Refusals&)> arrange;
        std::vector<int> statuses;
        int error;           // the failed devices' error
        const char* text;    // part of its text
    };
    const Row rows[] = {
        {"creation answered success naming nothing", true,
         [](OpsWorld& w, OpsWorld::Refusals&) { w.answerMethod("CreateGroup", 0); }, {2, 2}, 60558,
         "may have made a consistency group that is not recorded (named ["},
        {"identifier not stored, group mode", true,
         [](OpsWorld&, OpsWorld::Refusals& r) { r.devices[1].setMetadataIds = {1}; }, {1, 2}, 60541,
         "Failed to set metadata [id : 1]"},
        {"identifier not stored, PiT groups", false,
         [](OpsWorld&, OpsWorld::Refusals& r) { r.devices[0].setMetadataIds = {1}; }, {2}, 60541,
         "Failed to set metadata [id : 1]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        OpsWorld w;
        auto ids = opstest::modeJob(w, opstest::kModes[row.group ? 1 : 0]);
        OpsWorld::Refusals refusals;
        row.arrange(w, refusals);
        w.runWith(kxso_prepareDevices, refusals);
        EXPECT_EQ(w.statuses(), row.statuses);
        const auto devices = w.cat().devices("default");
        for (std::size_t k = 0; k < ids.size(); ++k) {
            SCOPED_TRACE(k);
            if (row.statuses[k] == 1) {
                EXPECT_EQ(devices[k].errorCode, 0) << devices[k].errorText;
                continue;
            }
            EXPECT_EQ(devices[k].errorCode, row.error) << devices[k].errorText;
            EXPECT_NE(devices[k].errorText.find(row.text), std::string::npos) << devices[k].errorText;
            EXPECT_EQ(w.logCount(ids[k], row.text, 2), 1u);
        }
    }
}

// Another job's group of the batch's name, on two other volumes, that the job's batch on two
// sources adopts by its name: the sources, the other volumes, the batch's device ids and the group's
// name ("" when the other job could not prepare it).
struct AdoptedGroupJob {
    std::vector<std::string> sources;
    std::vector<std::string> others;
    std::vector<std::int64_t> ids;
    std::string name;
};
AdoptedGroupJob adoptedGroupJob(OpsWorld& w) {
    AdoptedGroupJob job;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    job.sources = {w.volumes()[1], w.volumes()[2]};
    job.others = {w.volumes()[3], w.volumes()[4]};
    job.ids = w.addSources(job.sources);
    w.addSources(job.others, "other");
    if (w.run(kxso_prepareDevices, "prepare", "other") == 0 && w.count(kGroupClass) == 1)
        job.name = w.names(kGroupClass)[0];
    return job;
}

// Another job's group of the batch's name, on other volumes, is adopted by its name; the batch's first
// source joins it, the second's join fails, and the batch fails. The first source, which this call
// added, is taken back out of the group (RemoveMembers); the take-back, whatever it answered (done
// without doing it, or its job ending failed after doing it, included), is settled by reading the
// group's members, and a source that stays a member, or may, is named at error level on its device. (A
// join whose outcome is unread is settled by the group's members first:
// OpsUnread.UnreadJoinIsSettledByTheGroupsMembers.) The take-back never changes a device's error: each
// carries the failed join's.
TEST(OpsGroupPreparation, MembersAddedToAnAdoptedGroupAreTakenBack) {
    const std::string stays = "was added to consistency group [";
    const std::string staysEnd = "] by this call and stays a member";
    const std::string maybe = "may have been added to consistency group [";
    struct Row {
        const char* what;
        std::function<void(OpsWorld&)> takeBack;  // how RemoveMembers is answered
        bool membersUnreadable;  // the read after RemoveMembers fails
        bool firstStays;         // the first source is still a member afterwards
        bool firstNamed;         // its device names it as staying a member
        const char* met = "";    // what the line naming the first source says RemoveMembers came to
    };
    auto refuse = [](OpsWorld& w) { w.answerMethod("RemoveMembers", 4); };
    auto lose = [](kxsim::FaultKind kind) {
        return [kind](OpsWorld& w) {
            kxsim::Fault f;
            f.kind = kind;
            f.method = "RemoveMembers";
            w.sim().inject(f);
        };
    };
    auto vanish = [](bool carriedOut) {
        return [carriedOut](OpsWorld& w) {
            kxsim::JobScript job;
            job.end = kxsim::JobEnd::VanishInsteadOfFinal;
            w.answerWithJob("RemoveMembers", job, carriedOut);
        };
    };
    auto answeredDone = [](OpsWorld& w) { w.answerMethod("RemoveMembers", 0); };
    auto completed = [](OpsWorld& w) { w.answerWithJob("RemoveMembers", kxsim::JobScript(), false); };
    // Refused after the array took the member out: its job ends failed.
    auto failedAfterDoing = [](OpsWorld& w) {
        kxsim::JobScript job;
        job.finalState = 8;
        w.answerWithJob("RemoveMembers", job, true);
    };
    const Row rows[] = {
        {"taken back", [](OpsWorld&) {}, false, false, false},
        {"take-back refused", refuse, false, true, true, "RemoveMembers was refused: answered 4; "},
        {"take-back's answer lost, carried out", lose(kxsim::FaultKind::ResetMidResponse), false, false, false},
        {"take-back's answer lost, not carried out", lose(kxsim::FaultKind::Reset), false, true, true,
         "RemoveMembers got no answer: "},
        {"take-back's answer lost, members unreadable", lose(kxsim::FaultKind::ResetMidResponse), true, false,
         true, "RemoveMembers got no answer: "},
        {"take-back's job vanished, carried out", vanish(true), false, false, false},
        {"take-back's job vanished, not carried out", vanish(false), false, true, true,
         "the end of the RemoveMembers job could not be read; the group lists it"},
        {"take-back answered done, not carried out", answeredDone, false, true, true,
         "RemoveMembers answered done; the group lists it"},
        {"take-back answered done, members unreadable", answeredDone, true, true, true,
         "RemoveMembers answered done; whether the group lists it could not be read"},
        {"take-back's job completed, not carried out", completed, false, true, true,
         "RemoveMembers answered done; the group lists it"},
        {"take-back's job failed, carried out", failedAfterDoing, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        OpsWorld w;
        const AdoptedGroupJob job = adoptedGroupJob(w);
        ASSERT_FALSE(job.name.empty());
        const std::vector<std::string>& sources = job.sources;
        const std::vector<std::string>& others = job.others;
        const std::vector<std::int64_t>& ids = job.ids;
        const std::string& name = job.name;
        w.sim().inject(opstest::refusedAddMembers(sources[1]));
        row.takeBack(w);
        OpsWorld::Refusals r;
        bool injected = false;
        r.onLog = [&](int, int, const std::string& text) {
            if (!row.membersUnreadable || injected || text.find("RemoveMembers method Parameters") == std::string::npos)
                return;
            injected = true;
            kxsim::Fault f;
            f.cimCode = kxcim::CIM_ERR_FAILED;
            f.operation = "AssociatorNames";
            f.paramName = "AssocClass";
            f.paramText = "MemberOfCollection";
            f.times = -1;
            w.sim().inject(f);
        };
        w.sim().clearRequests();
        EXPECT_EQ(w.runWith(kxso_prepareDevices, r), 1);
        EXPECT_EQ(injected, row.membersUnreadable);
        EXPECT_EQ(w.statuses(), (std::vector<int>{2, 2}));
        // The first source is asked back out of the group, and nothing else is.
        EXPECT_EQ(requestsOf(w, "RemoveMembers"), 1u);
        EXPECT_EQ(requestsOf(w, "RemoveMembers", "Members", sources[0]), 1u);
        EXPECT_EQ(requestsOf(w, "DeleteGroup"), 0u);
        std::vector<std::string> members = others;
        if (row.firstStays) members.push_back(sources[0]);
        EXPECT_EQ(membersOf(w, name), members);
        EXPECT_EQ(w.logCountWith(ids[0], {"volume " + sources[0] + " " + stays + name + staysEnd}, 2),
                  row.firstNamed ? 1u : 0u);
        if (*row.met != '\0') {
            EXPECT_EQ(w.logCountWith(ids[0], {staysEnd, row.met}, 2), 1u) << row.met;
        }
        EXPECT_EQ(w.logCount(ids[1], stays), 0u);
        for (auto id : ids) EXPECT_EQ(w.logCount(id, maybe), 0u);
        const auto devices = w.cat().devices("default");
        EXPECT_NE(devices[1].errorCode, 0);
        EXPECT_EQ(opstest::reportsOf(w, ids[0]), opstest::reportsOf(w, ids[1]));
        EXPECT_EQ(opstest::reportsOf(w, ids[0]).size(), 1u);
        // The other job's copy is still to be had.
        EXPECT_EQ(w.run(kxso_snapDevices, "snap", "other"), 0);
    }
}

// Another job's group of the batch's name is adopted and both sources join it; the host refuses to
// store the second device's identifier, so that device is not prepared: its source, which this call
// added, is taken back out of the group. The first device stays prepared on it; the second keeps the
// error it failed with.
TEST(OpsGroupPreparation, DeviceNotPreparedIsTakenBackOutOfAnAdoptedGroup) {
    OpsWorld w;
    const AdoptedGroupJob job = adoptedGroupJob(w);
    ASSERT_FALSE(job.name.empty());
    OpsWorld::Refusals r;
    r.devices[1].setMetadataIds = {1};
    w.sim().clearRequests();
    EXPECT_EQ(w.runWith(kxso_prepareDevices, r), 2);
    EXPECT_EQ(w.statuses(), (std::vector<int>{1, 2}));
    EXPECT_EQ(requestsOf(w, "RemoveMembers"), 1u);
    EXPECT_EQ(membersOf(w, job.name), (std::vector<std::string>{job.others[0], job.others[1], job.sources[0]}));
    const std::vector<opstest::Report> reports = opstest::reportsOf(w, job.ids[1]);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 60541);
    EXPECT_NE(reports[0].second.find("Failed to set metadata [id : 1]"), std::string::npos) << reports[0].second;
    EXPECT_TRUE(opstest::reportsOf(w, job.ids[0]).empty());
}

// A device cannot join the group this call made (its AddMembers refused) and the group's removal is
// refused: the group stays, named as left with its path. No device of the call is prepared on it: the
// one prepared before fails again, the one after fails without joining, each carrying the refused
// device's error and a line naming the group as made by this call and left; the snap that follows
// takes no group PiT of it.
TEST(OpsGroupPreparation, GroupThisCallMadeThatCannotBeRemovedFailsEveryDevice) {
    OpsWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    const std::vector<std::string> sources{w.volumes()[1], w.volumes()[2], w.volumes()[3]};
    auto ids = w.addSources(sources);
    w.sim().inject(opstest::refusedAddMembers(sources[1]));
    w.answerMethod("DeleteGroup", 4);
    w.sim().clearRequests();
    EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
    EXPECT_EQ(w.statuses(), (std::vector<int>{2, 2, 2}));
    const std::vector<std::string> groups = w.names(kGroupClass, "InstanceID");
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(membersOf(w, w.names(kGroupClass)[0]), std::vector<std::string>{sources[0]});
    EXPECT_EQ(requestsOf(w, "AddMembers"), 2u);
    EXPECT_EQ(requestsOf(w, "RemoveMembers"), 0u);
    const std::string path = "InstanceID=\"" + groups[0] + "\"";
    EXPECT_EQ(w.logCountWith(ids[1], {"could not be removed and is left on the array: [", path}, 2), 1u);
    const auto devices = w.cat().devices("default");
    EXPECT_EQ(devices[1].errorCode, 4) << devices[1].errorText;
    // The device prepared before carries the refused device's error as it stands; the one after was not
    // attempted.
    const opstest::Report refused = opstest::reportsOf(w, ids[1]).at(0);
    EXPECT_EQ(opstest::reportsOf(w, ids[0]), std::vector<opstest::Report>{refused});
    EXPECT_EQ(opstest::reportsOf(w, ids[2]),
              std::vector<opstest::Report>{opstest::Report(refused.first, opstest::notAttempted(2, refused.second))});
    for (std::size_t k : {0u, 2u}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(w.logCountWith(ids[k], {"was made by this call and could not be removed; it is left on the array: [",
                                         path, "source volume [" + sources[1] + "] of the batch could not join it"},
                                 2),
                  1u);
    }
    EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 1);
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 0u);
}

}  // namespace
