// Big batches through the plug-in against the simulated array, in one process: every device of a
// 32-volume job is prepared, snapped, mapped, unmapped and deleted in one batch per step, once with a
// PiT per volume and once with one consistency-group PiT. Each step adds many instances to the
// simulator's repository while its methods hold references to others (run under AddressSanitizer).
#include "include/KXSOLsiAPI.h"
#include "ops/OpsWorld.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

struct BatchCase {
    const char* name;
    bool group;
};

class SimBatches : public ::testing::TestWithParam<BatchCase> {};

TEST_P(SimBatches, ThirtyTwoDevicesMappedUnmappedAndDeletedInOneBatch) {
    opstest::WorldOptions o;
    o.extraVolumes = 24;
    opstest::OpsWorld w(o);
    ASSERT_GE(w.volumes().size(), 32u);
    if (GetParam().group) w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    const std::vector<std::string> sources(w.volumes().begin(), w.volumes().begin() + 32);
    w.addSources(sources);
    const auto mappedBefore = w.mappedVolumes();

    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    ASSERT_EQ(w.run(kxso_snapDevices, "snap"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>(32, 5));
    EXPECT_EQ(w.count("NETAPP_PiT"), GetParam().group ? 0u : 32u);
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), GetParam().group ? 1u : 0u);

    ASSERT_EQ(w.run(kxso_mapSnaps, "map"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>(32, 12));
    EXPECT_EQ(w.count("NETAPP_PiTView"), 32u);
    EXPECT_EQ(w.count("NETAPP_PiTViewSynchronized"), 32u);
    EXPECT_EQ(w.mappedVolumes().size(), mappedBefore.size() + 32u);

    ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>(32, 14));
    EXPECT_EQ(w.count("NETAPP_PiTView"), 0u);
    EXPECT_EQ(w.mappedVolumes(), mappedBefore);

    ASSERT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>(32, 20));
    EXPECT_EQ(w.count("NETAPP_PiT"), 0u);
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 0u);
    EXPECT_TRUE(w.cat().recordedCopies().empty());
}

// Every answer of the provider comes late, so the devices' requests interleave differently: each
// device still gets its view, with its synchronisation.
TEST(SimBatchesDelayed, FourPiTsMappedWithEveryAnswerDelayed) {
    opstest::OpsWorld w;
    const std::vector<std::string> sources(w.volumes().begin(), w.volumes().begin() + 4);
    w.addSources(sources);
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    ASSERT_EQ(w.run(kxso_snapDevices, "snap"), 0);
    kxsim::Fault late;
    late.kind = kxsim::FaultKind::Stall;
    late.stall = std::chrono::milliseconds(20);
    late.times = -1;
    const std::size_t id = w.sim().inject(late);
    ASSERT_EQ(w.run(kxso_mapSnaps, "map"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>(4, 12));
    EXPECT_GT(w.sim().faultHits(id), 4u * 10u);
    EXPECT_EQ(w.count("NETAPP_PiTViewSynchronized"), 4u);
    for (const auto& r : w.sim().requests()) {
        if (r.operation != "ModifySettingsDefineState") continue;
        EXPECT_EQ(r.cimStatus, 0u) << r.objectPath;
    }
}

INSTANTIATE_TEST_SUITE_P(Batch, SimBatches,
                         ::testing::Values(BatchCase{"PerVolume", false}, BatchCase{"ConsistencyGroup", true}),
                         [](const ::testing::TestParamInfo<BatchCase>& i) { return std::string(i.param.name); });

}  // namespace
