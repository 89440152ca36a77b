// What a provider outage in the middle of a group preparation leaves on the array, and how the next
// preparation clears it: a half-filled consistency group of the job goes at its next preparation, and
// what stays is named at error level with its path. (What deletion leaves: test_ops_removals.cpp.)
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

::testing::AssertionResult goodCycle(OpsWorld& w) {
    if (!w.snapped()) return ::testing::AssertionFailure() << "prepare or snap failed";
    const int rc = w.run(kxso_deleteSnaps, "delete");
    if (rc != 0) return ::testing::AssertionFailure() << "delete answered " << rc;
    return ::testing::AssertionSuccess();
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
