// Backup-host scenarios in one process: consistency groups, generations and the deletion order,
// reversion, reconciliation and the stored copies' host devices.
#include "include/KXSOLsiAPI.h"
#include "ops/OpsWorld.h"
#include "platform/KXPassword.h"
#include "sim/eseries/EseriesGroups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace {

using opstest::contains;
using opstest::field;
using opstest::OpsWorld;

TEST(OpsScenarios, ConsistencyGroupOfThreeVolumes) {
    OpsWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});

    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    EXPECT_EQ(w.statuses(), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 1u);
    const std::string group = field(w.uid(ids[0]), 10);
    EXPECT_NE(group, "null");
    for (auto id : ids) EXPECT_EQ(field(w.uid(id), 10), group);

    ASSERT_EQ(w.run(kxso_snapDevices, "snap"), 0);
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 1u);
    EXPECT_EQ(w.count("NETAPP_PiT"), 0u);
    const std::string pit = field(w.uid(ids[0]), 9);
    for (auto id : ids) EXPECT_EQ(field(w.uid(id), 9), pit);

    ASSERT_EQ(w.run(kxso_mapSnaps, "map"), 0);
    EXPECT_EQ(w.statuses(), (std::vector<int>{12, 12, 12}));
    std::set<std::string> views;
    for (auto id : ids) views.insert(field(w.uid(id), 7));
    EXPECT_EQ(views.size(), 3u);
    for (const auto& v : views) EXPECT_TRUE(contains(w.mappedVolumes(), v));

    ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
    for (const auto& v : views) EXPECT_FALSE(contains(w.mappedVolumes(), v));

    ASSERT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
    EXPECT_EQ(w.statuses(), (std::vector<int>{20, 20, 20}));
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 0u);
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 0u);
}

// Three generations of one volume; the host deletes the middle one first.
TEST(OpsScenarios, DeletionOrderKeepsRecordedPiTs) {
    OpsWorld w;
    std::vector<std::string> pits;
    for (const char* job : {"g1", "g2", "g3"}) {
        auto ids = w.addSources({w.volumes()[1]}, job);
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare", job), 0);
        ASSERT_EQ(w.run(kxso_snapDevices, "snap", job), 0);
        pits.push_back(field(w.uid(ids[0]), 9));
    }
    ASSERT_EQ(w.count("NETAPP_PiT"), 3u);

    // Not the oldest: deleted virtually, the PiT stays until the older ones go.
    EXPECT_EQ(w.run(kxso_deleteSnaps, "delete", "g2"), 0);
    EXPECT_EQ(w.count("NETAPP_PiT"), 3u);

    // The oldest goes, and the middle one with it; the newest is still recorded by the host.
    EXPECT_EQ(w.run(kxso_deleteSnaps, "delete", "g1"), 0);
    EXPECT_EQ(w.names("NETAPP_PiT", "InstanceID"), std::vector<std::string>{pits[2]});
}

// Without the host database (SNAPTEST_LOCAL_MODE) no PiT counts as recorded, which is said at error
// level: the deletion then also removes the newest PiT that the host still records.
TEST(OpsScenarios, LocalModeProtectsNoPiT) {
    OpsWorld w;
    std::vector<std::int64_t> devs;
    for (const char* job : {"g1", "g2"}) {
        devs.push_back(w.addSources({w.volumes()[1]}, job)[0]);
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare", job), 0);
        ASSERT_EQ(w.run(kxso_snapDevices, "snap", job), 0);
    }
    ::setenv("SNAPTEST_LOCAL_MODE", "1", 1);
    const int rc = w.run(kxso_deleteSnaps, "delete", "g1");
    ::unsetenv("SNAPTEST_LOCAL_MODE");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(w.count("NETAPP_PiT"), 0u);
    EXPECT_EQ(w.logCount(devs[0], "SNAPTEST_LOCAL_MODE", 2), 1u);
}

// The provider goes away in the middle of a batch: the device prepared before keeps its outcome, the
// later ones fail (their preparation cannot reach the provider) and nothing more is made.
TEST(OpsScenarios, ProviderDownInTheMiddleOfABatch) {
    unsigned perDevice = 0;
    {
        OpsWorld probe;
        probe.registry().set("~Vellomarch", "LSI_SNAP_NO_PARALLEL", "1");
        probe.addSources({probe.volumes()[1]});
        probe.sim().reset();
        ASSERT_EQ(probe.run(kxso_prepareDevices, "prepare"), 0);
        perDevice = static_cast<unsigned>(probe.sim().connectionCount());
    }
    OpsWorld w;
    w.registry().set("~Vellomarch", "LSI_SNAP_NO_PARALLEL", "1");
    w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
    w.sim().reset();
    kxsim::Fault down;
    down.kind = kxsim::FaultKind::RefuseConnection;
    down.callNumber = perDevice + 1;
    down.times = -1;
    w.sim().inject(down);
    EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 2);
    EXPECT_EQ(w.statuses(), (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(w.count("NETAPP_PiTGroup"), 1u);
}

TEST(OpsScenarios, RevertRefusedWhileVisibleThenDoneWithOneRescan) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1]});
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    ASSERT_EQ(w.run(kxso_snapDevices, "snap"), 0);
    ASSERT_EQ(w.run(kxso_mapSnaps, "map"), 0);

    EXPECT_EQ(w.run(kxso_revertSnaps, "revert"), 1);
    EXPECT_EQ(w.statuses(), std::vector<int>{12});
    EXPECT_EQ(w.outcomes()[0].error, 60551);

    ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
    const unsigned rescans = w.host().devices().rescanCount();
    EXPECT_EQ(w.run(kxso_revertSnaps, "revert"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>{22});
    EXPECT_EQ(w.host().devices().rescanCount(), rescans + 1);
}

// PiTs removed behind the plug-in's back are reported gone and their group cleaned up.
TEST(OpsScenarios, ReconcileReportsVanishedCopies) {
    {
        OpsWorld w;
        w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        w.addSources({w.volumes()[1], w.volumes()[2]});
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        ASSERT_EQ(w.run(kxso_snapDevices, "snap"), 0);
        EXPECT_EQ(w.run(kxso_reconcileSnaps, "reconcile"), 0);
        EXPECT_EQ(w.statuses(), (std::vector<int>{5, 5}));
        for (const std::string& pit : w.names("NETAPP_ConsistencyGroupPiT"))
            opstest::removePiT(w, "NETAPP_ConsistencyGroupPiT", pit);
        EXPECT_EQ(w.run(kxso_reconcileSnaps, "reconcile"), 0);
        EXPECT_EQ(w.statuses(), (std::vector<int>{24, 24}));
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 0u);
    }
    {
        // A stored name that is only part of a PiT's name on the array names no PiT.
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        ASSERT_EQ(w.run(kxso_snapDevices, "snap"), 0);
        std::string uid = w.uid(ids[0]);
        const std::string pit = field(uid, 9);
        const std::string shorter = pit.substr(0, pit.size() - 1);
        uid.replace(uid.find(pit), pit.size(), shorter);
        w.cat().setMetadata(ids[0], 1, uid);
        EXPECT_EQ(w.run(kxso_reconcileSnaps, "reconcile"), 0);
        EXPECT_EQ(w.statuses(), std::vector<int>{24});
    }
}

TEST(OpsScenarios, IdentifyFindsTheMappedCopies) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    ASSERT_EQ(w.run(kxso_snapDevices, "snap"), 0);
    ASSERT_EQ(w.run(kxso_mapSnaps, "map"), 0);
    const std::string key = "NETAPP  |::|INF-01-00       ";
    std::vector<std::string> present;
    for (const auto& d : w.cat().hostDevices())
        if (d.present) present.push_back(d.path);
    std::reverse(present.begin(), present.end());

    KxsoDeviceMap other{{key, present}};
    EXPECT_EQ(w.identify(other, 2), 0);
    EXPECT_EQ(other[key], present);

    KxsoDeviceMap map{{key, present}};
    EXPECT_EQ(w.identify(map, 3), 0);
    EXPECT_EQ(map[key], (std::vector<std::string>{w.hostPathOf(field(w.uid(ids[0]), 7)),
                                                  w.hostPathOf(field(w.uid(ids[1]), 7))}));
}

}  // namespace

namespace {

std::string secretOf(OpsWorld& w, const std::string& system) {
    std::string value;
    w.sim().withRepository([&](kxsim::Repository& r) {
        const kxcim::CIMObjectPath p = kxsim::eseries::sharedSecretOf(r, w.nameSpace(), system);
        const kxcim::CIMInstance* i = r.find(w.nameSpace(), p);
        if (!i) return;
        kxcim::String s;
        i->getProperty(i->findProperty(kxcim::CIMName("Secret"))).getValue().get(s);
        value = static_cast<const char*>(s.getCString());
    });
    return value;
}

std::size_t secretWrites(OpsWorld& w) {
    std::size_t n = 0;
    for (const auto& r : w.sim().requests())
        if (r.operation == "ModifyInstance" && r.className.find("SharedSecret") != std::string::npos) ++n;
    return n;
}

// The array's password in the host's configuration differs from the provider's shared secret: the
// secret is written once, for the first device of the batch, and left alone when it matches.
TEST(OpsScenarios, SharedSecretUpdatedOnce) {
    OpsWorld w;
    std::string enc;
    KXPassword pw(w.host().keyFile());
    ASSERT_TRUE(pw.encrypt("array-secret-1", enc));
    w.setArrayConfig("SMCONFIG_NAME_LSI_ARRAY_PASSWORD", enc);
    w.addSources({w.volumes()[1], w.volumes()[2]});
    w.sim().reset();
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    EXPECT_EQ(secretOf(w, w.arrayId()), "array-secret-1");
    EXPECT_EQ(secretWrites(w), 1u);
    w.sim().reset();
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    EXPECT_EQ(secretWrites(w), 0u);
}

// A second array behind the same provider holds a consistency group of the same name: a whole cycle
// of the first array's group never touches it.
TEST(OpsScenarios, SecondArrayGroupNeverTouched) {
    std::string name;
    {
        OpsWorld w;
        w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        name = field(w.uid(ids[0]), 10);
    }
    OpsWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    const std::string other = "600A0B80005AB3C0000000009F9E8D7C";
    kxcim::CIMObjectPath otherGroup;
    w.sim().withRepository([&](kxsim::Repository& r) {
        auto vols = kxsim::eseries::addArray(r, w.nameSpace(), "NETAPP", other,
                                             {{"60080E50001F2A1B00009999000000A1", "Other_1"}});
        otherGroup = kxsim::eseries::addConsistencyGroup(r, w.nameSpace(), other, name);
        kxsim::eseries::addGroupMember(r, w.nameSpace(), otherGroup, vols[0]);
    });
    w.addSources({w.volumes()[1], w.volumes()[2]});
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    ASSERT_EQ(w.run(kxso_snapDevices, "snap"), 0);
    ASSERT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
    w.sim().withRepository([&](kxsim::Repository& r) {
        ASSERT_NE(r.find(w.nameSpace(), otherGroup), nullptr);
        EXPECT_EQ(kxsim::eseries::groupMembers(r, w.nameSpace(), otherGroup).size(), 1u);
        EXPECT_EQ(kxsim::eseries::findGroup(r, w.nameSpace(), w.arrayId(), name), kxcim::CIMObjectPath());
    });
}

}  // namespace
