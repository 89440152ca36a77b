// A consistency-group PiT is a copy only of the volumes it holds: a volume taken out of the group
// (by an administrator, or by another job's take-back) after its devices were prepared gets no copy
// from a snap and is not rolled back by a revert; the batch's other devices keep theirs. A later device
// that is not prepared records no copy either and keeps its identifier.
#include "ops/OpsWorld.h"

#include "sim/AspectMethods.h"
#include "sim/MethodSupport.h"
#include "sim/SettingsStateMethods.h"
#include "sim/eseries/EseriesGroups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

using namespace opstest;

const char* const kMemberLink = "NETAPP_ConsistencyGroupPiTMember";

// Every read of which volumes a group PiT holds fails (CIM_ERR_FAILED).
void failHoldingsReads(OpsWorld& w) {
    kxsim::Fault f;
    f.operation = "AssociatorNames";
    f.paramName = "AssocClass";
    f.paramText = kMemberLink;
    f.times = -1;
    w.sim().inject(f);
}

// A job in group mode on the fixture's volumes 1 and 3 (V1 first), prepared.
struct GroupJob {
    explicit GroupJob(OpsWorld& w) : sources{w.volumes()[1], w.volumes()[3]} {
        w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        ids = w.addSources(sources);
    }
    std::vector<std::string> sources;
    std::vector<std::int64_t> ids;
};

std::string volumeName(OpsWorld& w, const std::string& id) {
    std::string name;
    w.sim().withRepository([&](kxsim::Repository& r) {
        for (const kxcim::CIMInstance* v : r.instancesOf(w.nameSpace(), "CIM_StorageVolume"))
            if (kxsim::keyOf(v->getPath(), "DeviceID") == id) name = kxsim::stringProp(*v, "ElementName");
    });
    return name;
}

void takeOut(OpsWorld& w, const std::string& volume) {
    kxcim::Uint32 answer = 1;
    w.sim().withRepository(
        [&](kxsim::Repository& r) { answer = actor::takeOutOfGroups(r, w.nameSpace(), volume); });
    ASSERT_EQ(answer, 0u);
}

// The host error of a device whose volume the group PiT does not hold.
std::string notAMember(OpsWorld& w, const char* tag, const std::string& volume) {
    const std::vector<std::string> groups = w.names("NETAPP_ConsistencyGroup");
    return std::string(tag) + ": volume " + volumeName(w, volume) + " [" + volume +
           "] is no longer a member of consistency group [" + (groups.empty() ? "" : groups[0]) +
           "]; prepare the devices again";
}

std::uint64_t restoresOfGroupPiT(OpsWorld& w) {
    std::uint64_t n = 0;
    w.sim().withRepository([&](kxsim::Repository& r) {
        for (const kxcim::CIMInstance* p : r.instancesOf(w.nameSpace(), "NETAPP_ConsistencyGroupPiT"))
            n += kxsim::settings::restoresOf(r, w.nameSpace(), p->getPath());
    });
    return n;
}

// A volume taken out of the group after preparation gets no copy from the snap, whichever device of
// the batch it is; the group PiT is taken once, recorded by the other device, and read once for the
// batch. Mapping, unmapping and deleting afterwards leave the other device's copy to it.
TEST(OpsGroupMembers, SnapRecordsNoCopyOfAVolumeTakenOutOfTheGroup) {
    for (const int out : {0, 1}) {
        SCOPED_TRACE(out == 0 ? "first device's volume taken out" : "later device's volume taken out");
        OpsWorld w;
        GroupJob job(w);
        const int kept = 1 - out;
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        const std::string before = w.uid(job.ids[out]);
        takeOut(w, job.sources[out]);
        w.sim().reset();

        EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 2);
        std::vector<int> statuses{5, 5};
        statuses[out] = 6;
        EXPECT_EQ(w.statuses(), statuses);
        EXPECT_EQ(reportsOf(w, job.ids[out]),
                  std::vector<Report>{Report(60541, notAMember(w, "kxso_snapDevices", job.sources[out]))});
        EXPECT_TRUE(reportsOf(w, job.ids[kept]).empty());
        EXPECT_EQ(w.uid(job.ids[out]), before);
        const std::vector<std::string> pits = w.names("NETAPP_ConsistencyGroupPiT");
        ASSERT_EQ(pits.size(), 1u);
        EXPECT_EQ(field(w.uid(job.ids[kept]), 9), pits[0]);
        EXPECT_EQ(requestsOf(w, "AssociatorNames", "AssocClass", kMemberLink), 1u);
        EXPECT_EQ(w.logCountWith(job.ids[out], {"ConsistencyGroupPiT [" + pits[0] + "]", "no copy of this device"}, 2),
                  1u);

        // The device without a copy maps nothing: the group view holds a member view of the kept
        // device's volume only. Unmapping and deleting the batch go through the kept device's copy.
        const std::size_t mapped = w.mappedVolumes().size();
        EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 2);
        EXPECT_EQ(w.statuses()[kept], 12);
        EXPECT_NE(w.statuses()[out], 12);
        EXPECT_EQ(w.count("NETAPP_PiTView"), 1u);
        EXPECT_EQ(w.mappedVolumes().size(), mapped + 1);
        w.run(kxso_unmapSnaps, "unmap");
        EXPECT_EQ(w.statuses()[kept], 14);
        EXPECT_EQ(w.mappedVolumes().size(), mapped);
        w.run(kxso_deleteSnaps, "delete");
        EXPECT_EQ(w.statuses()[kept], 20);
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 0u);
    }
}

// A later device whose preparation failed still holds the identifier of its earlier copy, whose member
// view this host maps. The batch's group PiT covers its volume, but the device is not prepared: it fails
// (its status named), records nothing of the group PiT, and keeps its identifier, through which its
// unmap still finds and unmaps that member view.
TEST(OpsGroupMembers, SnapLeavesALaterDeviceThatIsNotPrepared) {
    OpsWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    const std::vector<std::int64_t> ids = w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
    ASSERT_TRUE(w.mapped());
    const std::string earlier = w.uid(ids[1]);
    const std::string view = field(earlier, 7);
    kxsim::Fault f;
    f.operation = "EnumerateInstances";
    f.className = "CIM_StorageVolume";
    f.callNumber = 2;  // the second device's source lookup
    w.sim().inject(f);
    EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 2);
    w.sim().clearFaults();
    ASSERT_EQ(w.statuses(), (std::vector<int>{1, 2, 1}));
    ASSERT_EQ(w.uid(ids[1]), earlier);

    EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 2);
    EXPECT_EQ(w.statuses(), (std::vector<int>{5, 6, 5}));
    EXPECT_EQ(w.uid(ids[1]), earlier);
    // (Each call's reports are checked by the world: one for a failed device; the host keeps them all.)
    const std::vector<Report> reports = reportsOf(w, ids[1]);
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(reports.back().second.find("its status is [2], not prepared [1]"), std::string::npos)
        << reports.back().second;
    const std::vector<std::string> pits = w.names("NETAPP_ConsistencyGroupPiT");
    ASSERT_EQ(pits.size(), 2u);
    EXPECT_EQ(field(w.uid(ids[0]), 9), field(w.uid(ids[2]), 9));
    const std::string groupPiT = "ConsistencyGroupPiT [" + field(w.uid(ids[0]), 9) + "]";
    EXPECT_EQ(w.logCountWith(ids[1], {groupPiT, "covers this device's volume"}, 2), 1u);

    const std::vector<std::string> mapped = w.mappedVolumes();
    ASSERT_NE(std::find(mapped.begin(), mapped.end(), view), mapped.end());
    w.run(kxso_unmapSnaps, "unmap");
    EXPECT_EQ(w.statuses()[1], 14);
    const std::vector<std::string> after = w.mappedVolumes();
    EXPECT_EQ(std::find(after.begin(), after.end(), view), after.end());
}

// The batch's first device takes the group PiT for the later devices of its group. After the first
// device alone was prepared again (a device of no group now), the later device of the group takes
// nothing: it fails with one error saying why, records nothing, and no copy of its volume is made; the
// first device's own PiT is its copy only. Prepared together again, both snap the group.
TEST(OpsGroupMembers, LaterGroupDeviceAfterAFirstDeviceOfNoGroupTakesNothing) {
    OpsWorld w;
    GroupJob job(w);
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    ASSERT_EQ(w.runPart(kxso_prepareDevices, "prepare", "default", {0}), 0);
    const std::string before = w.uid(job.ids[1]);
    EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 2);
    EXPECT_EQ(w.statuses(), (std::vector<int>{5, 6}));
    EXPECT_EQ(w.uid(job.ids[1]), before);
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 0u);
    EXPECT_EQ(w.count("NETAPP_PiT"), 1u);
    const std::vector<Report> reports = reportsOf(w, job.ids[1]);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 60541);
    EXPECT_NE(reports[0].second.find("of no consistency group"), std::string::npos) << reports[0].second;

    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 0);
    EXPECT_EQ(w.statuses(), (std::vector<int>{5, 5}));
    EXPECT_EQ(field(w.uid(job.ids[0]), 9), field(w.uid(job.ids[1]), 9));
}

// A group view the map attaches for a device whose volume was taken out of the group after the snap
// holds no member view of that volume: the device fails saying so, and the group view, which no device
// records, is taken back through a member view of another volume. Mapped again, the same: no group
// view is left behind either time.
TEST(OpsGroupMembers, GroupViewNoDeviceRecordsIsTakenBackAtMapping) {
    OpsWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    const std::vector<std::int64_t> ids = w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    ASSERT_EQ(w.runPart(kxso_snapDevices, "snap", "default", {0}), 0);
    takeOut(w, w.volumes()[1]);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first map" : "second map");
        EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 1);
        EXPECT_EQ(w.statuses(), (std::vector<int>{14, 11, 11}));
        const std::vector<Report> reports = reportsOf(w, ids[0]);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().first, 60541);
        EXPECT_NE(reports.back().second.find("holds no PiT view of source volume"), std::string::npos)
            << reports.back().second;
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), 0u);
        EXPECT_EQ(w.count("NETAPP_PiTView"), 0u);
    }
}

// A later device of the group's preparation records no path of the group: snapped in a call of its
// own, it takes no copy and says so (not that the group is gone, which it is not); snapped with the
// device that led the preparation, it records the group PiT.
TEST(OpsGroupMembers, SnapOfALaterDeviceAloneSaysItRecordsNoGroupPath) {
    OpsWorld w;
    GroupJob job(w);
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    EXPECT_EQ(w.runPart(kxso_snapDevices, "snap", "default", {1}), 1);
    EXPECT_EQ(w.statuses(), (std::vector<int>{1, 6}));
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 0u);
    const std::vector<Report> reports = reportsOf(w, job.ids[1]);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 60541);
    EXPECT_NE(reports[0].second.find("this device records no path of the consistency group ["), std::string::npos)
        << reports[0].second;
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 0);
    EXPECT_EQ(field(w.uid(job.ids[0]), 9), field(w.uid(job.ids[1]), 9));
}

// When which volumes the group PiT holds cannot be read, no device records a copy: each fails with
// the read's error, and the group PiT, which no device records, is taken back (the first device's log
// says so).
TEST(OpsGroupMembers, SnapWhoseGroupPiTCannotBeReadRecordsNothing) {
    OpsWorld w;
    GroupJob job(w);
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    std::vector<std::string> before;
    for (const auto id : job.ids) before.push_back(w.uid(id));
    failHoldingsReads(w);
    EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 1);
    EXPECT_EQ(w.statuses(), (std::vector<int>{6, 6}));
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 0u);
    const std::vector<Report> first = reportsOf(w, job.ids[0]);
    ASSERT_EQ(first.size(), 1u);
    const std::string lead = "Snapshot::GroupPiTHoldsSource: Which volumes ConsistencyGroupPiT [";
    ASSERT_EQ(first[0].second.rfind(lead, 0), 0u) << first[0].second;
    const std::string pit = first[0].second.substr(lead.size(), first[0].second.find(']') - lead.size());
    const std::string read = lead + pit + "] holds could not be read: CIM_ERR_FAILED";
    for (std::size_t k = 0; k < job.ids.size(); ++k) {
        EXPECT_EQ(reportsOf(w, job.ids[k]), std::vector<Report>{Report(60541, read)});
        EXPECT_EQ(w.uid(job.ids[k]), before[k]);
    }
    EXPECT_EQ(w.logCountWith(job.ids[0], {"ConsistencyGroupPiT [" + pit + "]", "it was taken back"}, 1), 1u);
}

// A group batch that stops at its second device (whose identifier cannot be read) after the first one
// took the group PiT: the device after the stop, which does not record the group PiT, has it named at
// error level as covering its volume only while it is on the array. One taken back because what it
// holds could not be read is named on no device as covering it.
TEST(OpsGroupMembers, BatchStoppedAfterTheGroupPiTNamesItOnlyWhileItStays) {
    for (const bool takenBack : {false, true}) {
        SCOPED_TRACE(takenBack ? "group PiT taken back" : "group PiT kept");
        OpsWorld w;
        w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        const auto ids = w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        if (takenBack) failHoldingsReads(w);
        OpsWorld::Refusals r;
        r.devices[1].getMetadataIds = {1};
        EXPECT_EQ(w.runWith(kxso_snapDevices, r), takenBack ? 1 : 2);
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), takenBack ? 0u : 1u);
        EXPECT_EQ(w.logCountWith(ids[2], {"ConsistencyGroupPiT [", "was taken and covers this device's volume"}, 2),
                  takenBack ? 0u : 1u);
        const std::vector<Report> stop = reportsOf(w, ids[1]);
        ASSERT_EQ(stop.size(), 1u);
        EXPECT_EQ(reportsOf(w, ids[2]), (std::vector<Report>{{stop[0].first, notAttempted(2, stop[0].second)}}));
    }
}

// The group PiT is the copy of every device of the batch: when the host refuses to record it for every
// device, none records it, and it is taken back (settled by the removal read), each device saying so;
// when the take-back leaves it, each device names it as left (60558). While one device records it, it
// stays, and only the devices that could not record it fail. Either way the job prepares, snaps, maps
// and deletes again afterwards, the copy then taken being the only one its devices record.
TEST(OpsGroupMembers, GroupPiTNoDeviceRecordsIsTakenBackOrNamed) {
    const std::string refused =
        "the host refused to store its unique identifier (metadata id 1)";
    struct Row {
        const char* what;
        std::vector<int> refusing;  // devices whose identifier the host refuses to store
        bool takeBackRefused;       // the take-back's deletion is refused (4): the group PiT stays
    };
    const Row rows[] = {
        {"every device refused", {0, 1}, false},
        {"every device refused, take-back refused", {0, 1}, true},
        {"first device refused", {0}, false},
        {"later device refused", {1}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        OpsWorld w;
        GroupJob job(w);
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        std::vector<std::string> before;
        for (const auto id : job.ids) before.push_back(w.uid(id));
        if (row.takeBackRefused) w.answerMethod("ModifySettingsDefineState", 4);
        OpsWorld::Refusals r;
        for (const int k : row.refusing) r.devices[k].setMetadataIds = {1};
        const bool none = row.refusing.size() == job.ids.size();
        EXPECT_EQ(w.runWith(kxso_snapDevices, r), none ? 1 : 2);
        w.sim().clearFaults();
        const std::vector<std::string> pits = w.names("NETAPP_ConsistencyGroupPiT");
        EXPECT_EQ(pits.size(), none && !row.takeBackRefused ? 0u : 1u);
        for (std::size_t k = 0; k < job.ids.size(); ++k) {
            const bool failed = std::find(row.refusing.begin(), row.refusing.end(), int(k)) != row.refusing.end();
            EXPECT_EQ(w.cat().device(job.ids[k])->status, failed ? 6 : 5) << k;
            if (!failed) {
                EXPECT_TRUE(reportsOf(w, job.ids[k]).empty()) << k;
                EXPECT_EQ(field(w.uid(job.ids[k]), 9), pits.at(0));
                continue;
            }
            EXPECT_EQ(w.uid(job.ids[k]), before[k]);
            const std::vector<Report> reports = reportsOf(w, job.ids[k]);
            ASSERT_EQ(reports.size(), 1u) << k;
            if (!none) {
                EXPECT_EQ(reports[0], Report(60541, "kxso_snapDevices: The copy was taken but is not recorded: " +
                                                        refused));
            } else if (!row.takeBackRefused) {
                EXPECT_EQ(reports[0], Report(60541, "kxso_snapDevices: The copy was taken and taken back; nothing is "
                                                    "recorded: " + refused));
            } else {
                EXPECT_EQ(reports[0].first, 60558) << reports[0].second;
                EXPECT_NE(reports[0].second.find(pits.at(0)), std::string::npos) << reports[0].second;
                EXPECT_NE(reports[0].second.find("left on the array"), std::string::npos) << reports[0].second;
            }
        }

        // The next cycle: prepared and snapped again, the devices record the new group PiT, which maps,
        // unmaps and is deleted.
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        ASSERT_EQ(w.run(kxso_snapDevices, "snap"), 0);
        const std::vector<std::string> after = w.names("NETAPP_ConsistencyGroupPiT");
        ASSERT_EQ(after.size(), pits.size() + 1);
        const std::string copy = field(w.uid(job.ids[0]), 9);
        EXPECT_EQ(field(w.uid(job.ids[1]), 9), copy);
        EXPECT_EQ(std::find(pits.begin(), pits.end(), copy), pits.end());
        EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 0);
        EXPECT_EQ(w.statuses(), (std::vector<int>{12, 12}));
        EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
        EXPECT_EQ(w.statuses(), (std::vector<int>{20, 20}));
        // The array removes a group's PiTs oldest first: behind a group PiT that stayed, the new one is
        // deleted virtually.
        const std::vector<std::string> left = w.names("NETAPP_ConsistencyGroupPiT");
        EXPECT_EQ(std::find(left.begin(), left.end(), copy) != left.end(), !pits.empty());
        EXPECT_EQ(w.count("NETAPP_PiTView"), 0u);
    }
}

// A volume taken out of the group after the snap is no longer in the group PiT (its PiT went with it):
// the revert rolls back the other device's volume only, and says why for this one. A read of what the
// group PiT holds that fails rolls back nothing. What the group PiT holds is read once before the
// restores and once after them: a volume another host takes out of the group after the first read,
// before the restores, is not counted as rolled back.
TEST(OpsGroupMembers, RevertRollsBackOnlyVolumesTheGroupPiTHolds) {
    {
        OpsWorld w;
        GroupJob job(w);
        ASSERT_TRUE(w.snapped());
        takeOut(w, job.sources[0]);
        w.sim().reset();
        EXPECT_EQ(w.run(kxso_revertSnaps, "revert"), 2);
        EXPECT_EQ(w.statuses(), (std::vector<int>{23, 22}));
        EXPECT_EQ(reportsOf(w, job.ids[0]),
                  std::vector<Report>{Report(60541, notAMember(w, "kxso_revertSnaps", job.sources[0]))});
        EXPECT_TRUE(reportsOf(w, job.ids[1]).empty());
        EXPECT_EQ(restoresOfGroupPiT(w), 1u);
        EXPECT_EQ(requestsOf(w, "AssociatorNames", "AssocClass", kMemberLink), 2u);
    }
    {
        OpsWorld w;
        GroupJob job(w);
        ASSERT_TRUE(w.snapped());
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::Stall;
        f.operation = "AssociatorNames";
        f.paramName = "AssocClass";
        f.paramText = kMemberLink;
        f.meanwhile = [&](kxsim::Repository& r, const std::string& ns) {
            ASSERT_EQ(actor::takeOutOfGroups(r, ns, job.sources[1]), 0u);
        };
        w.sim().inject(f);
        EXPECT_EQ(w.run(kxso_revertSnaps, "revert"), 2);
        EXPECT_EQ(w.statuses(), (std::vector<int>{22, 23}));
        EXPECT_TRUE(reportsOf(w, job.ids[0]).empty());
        EXPECT_EQ(w.cat().device(job.ids[1])->errorCode, 60541);
        EXPECT_EQ(w.logCount(job.ids[1], "is not counted as rolled back", 2), 1u);
    }
    {
        OpsWorld w;
        GroupJob job(w);
        ASSERT_TRUE(w.snapped());
        failHoldingsReads(w);
        EXPECT_EQ(w.run(kxso_revertSnaps, "revert"), 1);
        EXPECT_EQ(w.statuses(), (std::vector<int>{23, 23}));
        EXPECT_EQ(restoresOfGroupPiT(w), 0u);
        for (const auto id : job.ids) {
            const std::vector<Report> reports = reportsOf(w, id);
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].first, 60541);
            EXPECT_NE(reports[0].second.find("] holds could not be read"), std::string::npos)
                << reports[0].second;
        }
    }
}

// The simulated array: a group PiT holds PiTs of the group's members when it was taken, and of no
// volume that joins later; a member taken out leaves the group and every PiT of the group; a view
// of the group PiT has a member view of each volume the group PiT holds.
TEST(OpsGroupMembers, SimulatedGroupPiTHoldsTheMembersItWasTakenOf) {
    OpsWorld w;
    const std::string ns = w.nameSpace();
    w.sim().withRepository([&](kxsim::Repository& r) {
        auto volume = [&](int k) {
            for (const kxcim::CIMInstance* v : r.instancesOf(ns, "CIM_StorageVolume"))
                if (kxsim::keyOf(v->getPath(), "DeviceID") == w.volumes()[k]) return v->getPath();
            return kxcim::CIMObjectPath();
        };
        auto ids = [&](const std::vector<kxcim::CIMObjectPath>& paths) {
            std::vector<std::string> out;
            for (const auto& p : paths) out.push_back(kxsim::keyOf(p, "DeviceID"));
            return out;
        };
        const auto group = kxsim::eseries::addConsistencyGroup(r, ns, w.arrayId(), "1_members");
        kxsim::eseries::addGroupMember(r, ns, group, volume(1));
        kxsim::eseries::addGroupMember(r, ns, group, volume(2));
        const auto older = kxsim::aspects::addGroupPiT(r, ns, group, w.arrayId());
        kxsim::eseries::addGroupMember(r, ns, group, volume(3));
        const auto younger = kxsim::aspects::addGroupPiT(r, ns, group, w.arrayId());
        EXPECT_EQ(ids(kxsim::aspects::groupPiTVolumes(r, ns, older)),
                  (std::vector<std::string>{w.volumes()[1], w.volumes()[2]}));
        EXPECT_EQ(ids(kxsim::aspects::groupPiTVolumes(r, ns, younger)),
                  (std::vector<std::string>{w.volumes()[1], w.volumes()[2], w.volumes()[3]}));

        ASSERT_EQ(actor::takeOutOfGroups(r, ns, w.volumes()[1]), 0u);
        EXPECT_TRUE(kxsim::eseries::groupsOf(r, ns, volume(1)).empty());
        EXPECT_EQ(ids(kxsim::aspects::groupPiTVolumes(r, ns, older)), std::vector<std::string>{w.volumes()[2]});
        EXPECT_EQ(ids(kxsim::aspects::groupPiTVolumes(r, ns, younger)),
                  (std::vector<std::string>{w.volumes()[2], w.volumes()[3]}));

        // Member views: of the volumes the group PiT holds, whatever the group holds now.
        const auto view = kxsim::eseries::addGroupPiTViewOf(r, ns, older);
        const auto members = kxsim::eseries::memberViews(r, ns, view);
        ASSERT_EQ(members.size(), 1u);
        const auto sources = r.associatorNames(ns, members[0], "NETAPP_PiTViewSynchronized", "CIM_StorageVolume",
                                               "SyncedElement", "SystemElement");
        EXPECT_EQ(ids(sources), std::vector<std::string>{w.volumes()[2]});
    });
}

// A DeviceID compares ignoring case: a device whose host record names its volume in lower case (the
// array lists it in upper case) is the same member of the group PiT. The snap records a copy for it and
// the revert rolls it back, beside the batch's other device.
TEST(OpsGroupMembers, VolumeNamedInAnotherCaseIsTheSameMember) {
    for (const bool revert : {false, true}) {
        SCOPED_TRACE(revert ? "revert" : "snap");
        OpsWorld w;
        GroupJob job(w);
        if (revert)
            ASSERT_TRUE(w.snapped());
        else
            ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        // The identifier's source field (4) in lower case.
        const std::string uid = w.uid(job.ids[1]);
        std::size_t start = 0;
        for (int i = 1; i < 4; ++i) start = uid.find('*', start) + 1;
        const std::size_t end = uid.find('*', start);
        std::string lowered = uid;
        std::transform(lowered.begin() + start, lowered.begin() + end, lowered.begin() + start,
                       [](unsigned char c) { return char(std::tolower(c)); });
        ASSERT_NE(lowered, uid);
        w.cat().setMetadata(job.ids[1], 1, lowered);
        if (revert) {
            EXPECT_EQ(w.run(kxso_revertSnaps, "revert"), 0);
            EXPECT_EQ(w.statuses(), (std::vector<int>{22, 22}));
            EXPECT_EQ(restoresOfGroupPiT(w), 1u);
        } else {
            EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 0);
            EXPECT_EQ(w.statuses(), (std::vector<int>{5, 5}));
            const std::vector<std::string> pits = w.names("NETAPP_ConsistencyGroupPiT");
            ASSERT_EQ(pits.size(), 1u);
            for (const auto id : job.ids) EXPECT_EQ(field(w.uid(id), 9), pits[0]);
        }
        for (const auto id : job.ids) EXPECT_TRUE(reportsOf(w, id).empty());
    }
}

}  // namespace
