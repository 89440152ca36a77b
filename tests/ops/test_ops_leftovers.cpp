// What a provider outage in the middle of a creation leaves on the array, and how the next cycle
// clears it: PiTs nobody records go with the next deletion of a younger copy, a half-filled consistency
// group of the job goes at its next preparation, and what stays is named at error level with its path.
#include "include/KXSOLsiAPI.h"
#include "ops/OpsWorld.h"

#include <gtest/gtest.h>

#include "sim/AspectMethods.h"
#include "sim/eseries/EseriesGroups.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using opstest::OpsWorld;

std::string field(const std::string& uid, int n) { return kxhost::identifierField(uid, n); }

struct Mode {
    const char* what;
    bool group;
    const char* pitClass;
};
const Mode kModes[] = {{"PiT group", false, "NETAPP_PiT"}, {"consistency group", true, "NETAPP_ConsistencyGroupPiT"}};

// The job's sources; in group mode the job works on one consistency group.
std::vector<std::int64_t> job(OpsWorld& w, const Mode& m) {
    if (m.group) w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    return m.group ? w.addSources({w.volumes()[1], w.volumes()[2]}) : w.addSources({w.volumes()[1]});
}

// A cycle whose snap loses the provider right after the creating call: its PiT (and in group mode its
// group) stays on the array, recorded nowhere.
::testing::AssertionResult failedSnapCycle(OpsWorld& w, const Mode& m) {
    if (w.run(kxso_prepareDevices, "prepare") != 0) return ::testing::AssertionFailure() << "prepare failed";
    w.outageAfter("CreateSynchronizationAspect");
    const int snap = w.run(kxso_snapDevices, "snap");
    w.endOutage();
    if (snap != 1) return ::testing::AssertionFailure() << "snap answered " << snap;
    if (w.count(m.pitClass) != 1) return ::testing::AssertionFailure() << w.count(m.pitClass) << " PiTs after the outage";
    // The host deletes what it holds of the failed cycle: no copy.
    w.run(kxso_deleteSnaps, "delete");
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult goodCycle(OpsWorld& w) {
    if (!w.snapped()) return ::testing::AssertionFailure() << "prepare or snap failed";
    const int rc = w.run(kxso_deleteSnaps, "delete");
    if (rc != 0) return ::testing::AssertionFailure() << "delete answered " << rc;
    return ::testing::AssertionSuccess();
}

// The next successful cycle's deletion takes the PiT the outage left with its own.
TEST(OpsLeftovers, OutageDuringSnapIsClearedByTheNextCycle) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.what);
        OpsWorld w;
        auto ids = job(w, m);
        ASSERT_TRUE(failedSnapCycle(w, m));
        ASSERT_TRUE(goodCycle(w));
        EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 20));
        EXPECT_EQ(w.count(m.pitClass), 0u);
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 0u);
        EXPECT_TRUE(w.cat().recordedCopies().empty());
    }
}

// The leftover is only taken when the host's list of the copies it uses is whole: without the host
// database, or with a recorded identifier that cannot be read, the deletion stays virtual.
TEST(OpsLeftovers, IncompleteActiveListKeepsTheVirtualDeletion) {
    struct Case {
        const char* what;
        bool localMode;
        bool unreadableRecord;
    } cases[] = {{"host database not asked", true, false}, {"unreadable recorded identifier", false, true}};
    for (const Mode& m : kModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.what) + ": " + c.what);
            OpsWorld w;
            auto ids = job(w, m);
            ASSERT_TRUE(failedSnapCycle(w, m));
            ASSERT_TRUE(w.snapped());
            if (c.unreadableRecord) {
                kxhost::RecordedCopy bad;
                bad.engineId = 54;
                bad.controlHostId = 1;
                bad.text = "not*an*identifier";
                bad.deviceId = ids[0];
                w.cat().recordCopy(bad);
            }
            if (c.localMode) setenv("SNAPTEST_LOCAL_MODE", "1", 1);
            const int rc = w.run(kxso_deleteSnaps, "delete");
            unsetenv("SNAPTEST_LOCAL_MODE");
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(w.count(m.pitClass), 2u);
        }
    }
}

// The active list is read for the array of the batch's first E-Series copy: for a copy of another
// array it says nothing, so its deletion leaves the older PiTs, recorded or not, in place.
TEST(OpsLeftovers, ActiveListOfAnotherArrayKeepsTheVirtualDeletion) {
    OpsWorld w;
    std::vector<std::string> uids;
    for (const char* g : {"g1", "g2"}) {
        auto id = w.addSources({w.volumes()[1]}, g)[0];
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare", g), 0);
        ASSERT_EQ(w.run(kxso_snapDevices, "snap", g), 0);
        uids.push_back(w.uid(id));
    }
    std::string elsewhere = uids[1];
    elsewhere.replace(0, w.arrayId().size(), "600A0B80005AB3C0000000005F1EFFFF");
    const std::string path = w.cat().devices("g1")[0].devicePath;
    const std::vector<std::string> copies = {elsewhere, uids[1]};
    for (std::size_t k = 0; k < copies.size(); ++k) {
        auto d = w.cat().addDevice("mixed", path, w.arrayId(), "mixed_" + std::to_string(k), 0);
        w.cat().setMetadata(d, 1, copies[k]);
        w.cat().setStatus(d, 5);
    }
    w.run(kxso_deleteSnaps, "delete", "mixed");
    EXPECT_EQ(w.statuses("mixed")[1], 20);
    EXPECT_EQ(w.names("NETAPP_PiT", "InstanceID"), (std::vector<std::string>{field(uids[0], 9), field(uids[1], 9)}));
}

// Consistency-group preparation loses the provider after the first member joined: the partly filled
// group is named at error level with its path, and the next preparation removes it instead of making
// a second group. Four such outages in a row no longer leave four groups that block every preparation.
TEST(OpsLeftovers, OutageDuringGroupPreparation) {
    for (int outages : {1, 4}) {
        SCOPED_TRACE(std::to_string(outages) + " outage(s)");
        OpsWorld w;
        auto ids = job(w, kModes[1]);
        for (int k = 0; k < outages; ++k) {
            w.outageAfter("AddMembers");
            EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
            w.endOutage();
            EXPECT_EQ(w.statuses(), (std::vector<int>{2, 2}));
            const std::vector<std::string> left = w.names("NETAPP_ConsistencyGroup", "InstanceID");
            ASSERT_EQ(left.size(), 1u);
            // The first device made the group and could not take it back; the second never reached it.
            const std::string named = "could not be removed and is left on the array: [NETAPP_ConsistencyGroup.InstanceID=\"" +
                                      left[0] + "\"]";
            EXPECT_EQ(w.logCount(ids[0], named, 2), static_cast<size_t>(k + 1));
        }
        ASSERT_TRUE(goodCycle(w));
        EXPECT_EQ(w.statuses(), (std::vector<int>{20, 20}));
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 0u);
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 0u);
    }
}

// A consistency group that is not this job's half-made one is never removed by preparation: another
// job's group, one holding a volume beyond the batch, one holding a group PiT, one of another array.
TEST(OpsLeftovers, PreparationTouchesOnlyTheJobsOwnEmptyGroups) {
    OpsWorld w;
    auto ids = job(w, kModes[1]);
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    const std::string name = field(w.uid(ids[0]), 10);
    ASSERT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
    ASSERT_EQ(w.count("NETAPP_ConsistencyGroup"), 0u);
    const std::string suffix = name.substr(1);
    std::vector<kxcim::CIMObjectPath> kept;
    w.sim().withRepository([&](kxsim::Repository& r) {
        auto volume = [&](const std::string& uuid) {
            for (const kxcim::CIMInstance* v : r.instancesOf(w.nameSpace(), "CIM_StorageVolume"))
                if (v->getProperty(v->findProperty(kxcim::CIMName("Name"))).getValue().toString().str() == uuid)
                    return v->getPath();
            return kxcim::CIMObjectPath();
        };
        const std::string ns = w.nameSpace();
        // Another job's name of the same length.
        std::string otherJob = suffix;
        otherJob.back() = otherJob.back() == '0' ? '1' : '0';
        const auto other = kxsim::eseries::addConsistencyGroup(r, ns, w.arrayId(), "1" + otherJob);
        kxsim::eseries::addGroupMember(r, ns, other, volume(w.volumes()[1]));
        const auto wider = kxsim::eseries::addConsistencyGroup(r, ns, w.arrayId(), "2" + suffix);
        kxsim::eseries::addGroupMember(r, ns, wider, volume(w.volumes()[1]));
        kxsim::eseries::addGroupMember(r, ns, wider, volume(w.volumes()[3]));
        const auto used = kxsim::eseries::addConsistencyGroup(r, ns, w.arrayId(), "4" + suffix);
        kxsim::eseries::addGroupMember(r, ns, used, volume(w.volumes()[2]));
        kxsim::aspects::addGroupPiT(r, ns, used, w.arrayId());
        const std::string array2 = "600A0B80005AB3C0000000005F1EFFFF";
        kxsim::eseries::addArray(r, ns, "NETAPP", array2, {{"70080E50001F2A1B000012345E8A0001", "Other_01"}});
        const auto elsewhere = kxsim::eseries::addConsistencyGroup(r, ns, array2, "1" + suffix);
        kept = {other, wider, used, elsewhere};
    });
    w.sim().clearRequests();
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 5u);
    for (const auto& r : w.sim().requests()) EXPECT_NE(r.operation, "DeleteGroup") << r.objectPath;
    w.sim().withRepository([&](kxsim::Repository& r) {
        for (const auto& g : kept) EXPECT_NE(r.find(w.nameSpace(), g), nullptr);
    });
}

// A group whose removal the array refuses once its last PiT went is named at error level with its
// path, by deletion and by reconciliation (the PiT gone behind the plug-in's back); the copies still
// count as deleted or gone.
TEST(OpsLeftovers, RefusedGroupRemovalIsNamed) {
    struct Case {
        const char* entry;
        int (*fn)(KXSO::SnapInfo**, short, KXSO::KXOSUtil*);
        int status;
    } cases[] = {{"delete", kxso_deleteSnaps, 20}, {"reconcile", kxso_reconcileSnaps, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        OpsWorld w;
        auto ids = job(w, kModes[1]);
        ASSERT_TRUE(w.snapped());
        const std::vector<std::string> group = w.names("NETAPP_ConsistencyGroup", "InstanceID");
        ASSERT_EQ(group.size(), 1u);
        if (c.status == 24) {
            w.sim().withRepository([&](kxsim::Repository& r) {
                std::vector<kxcim::CIMObjectPath> gone;
                for (const kxcim::CIMInstance* i : r.instancesOf(w.nameSpace(), "NETAPP_ConsistencyGroupPiT"))
                    gone.push_back(i->getPath());
                for (const auto& p : gone) kxsim::aspects::removePiT(r, w.nameSpace(), p);
            });
        }
        w.answerMethod("DeleteGroup", 4);
        EXPECT_EQ(w.run(c.fn, c.entry), 0);
        EXPECT_EQ(w.statuses(), (std::vector<int>{c.status, c.status}));
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 0u);
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 1u);
        // The path as the provider gives it (with its namespace).
        EXPECT_EQ(w.logCount(ids[0],
                             std::string("kxso_") + c.entry + "Snaps: Consistency Group [" + field(w.uid(ids[0]), 10) +
                                 "] could not be removed and is left on the array: "
                                 "[root/netapp/santricity:NETAPP_ConsistencyGroup.InstanceID=\"" +
                                 group[0] + "\"]",
                             2),
                  1u);
    }
}

// A half-made group of the job that the array refuses to remove is named at error level with its
// path, and the preparation goes on with a group of its own.
TEST(OpsLeftovers, LeftoverThatCannotBeRemovedIsNamed) {
    OpsWorld w;
    auto ids = job(w, kModes[1]);
    w.outageAfter("AddMembers");
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
    w.endOutage();
    const std::vector<std::string> left = w.names("NETAPP_ConsistencyGroup", "InstanceID");
    ASSERT_EQ(left.size(), 1u);
    const std::string name = w.names("NETAPP_ConsistencyGroup")[0];
    w.answerMethod("DeleteGroup", 4);
    EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 2u);
    EXPECT_EQ(w.logCount(ids[0],
                         "RemoveLeftoverGroups: Consistency Group [" + name +
                             "] could not be removed and is left on the array: "
                             "[NETAPP_ConsistencyGroup.InstanceID=\"" +
                             left[0] + "\"]",
                         2),
              1u);
}

}  // namespace
