// A backup cycle through the entry points, in one process against the simulated array: what each
// step leaves on the array and with the host.
#include "include/KXSOLsiAPI.h"
#include "ops/OpsWorld.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using opstest::contains;
using opstest::field;
using opstest::OpsWorld;

// Runs one source volume through prepare, snap, map, unmap and delete in order, each step working
// on what the previous one left. The device's status goes 1, 5, 14, 12, 14, 20, and its uid is
// read afresh as steps fill in more fields.
TEST(OpsLifecycle, SingleVolumeCycleLeavesTheArrayAsItWas) {
    OpsWorld w;
    const std::string source = w.volumes()[1];
    auto ids = w.addSources({source});
    const auto mappedBefore = w.mappedVolumes();

    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>{1});
    EXPECT_EQ(field(w.uid(ids[0]), 2), "7");
    EXPECT_EQ(field(w.uid(ids[0]), 4), source);
    EXPECT_EQ(field(w.uid(ids[0]), 10), "null");
    EXPECT_EQ(w.count("NETAPP_PiTGroup"), 1u);

    ASSERT_EQ(w.run(kxso_snapDevices, "snap"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>{5});
    const std::string pit = field(w.uid(ids[0]), 9);
    EXPECT_FALSE(pit.empty());
    EXPECT_TRUE(contains(w.names("NETAPP_PiT", "InstanceID"), pit));

    // A result of 1 is the expected answer for a snapshot not yet mapped; the query also moves the
    // status from 5 to 14.
    EXPECT_EQ(w.run(kxso_isMapped, "isMapped"), 1);
    EXPECT_EQ(w.statuses(), std::vector<int>{14});

    ASSERT_EQ(w.run(kxso_mapSnaps, "map"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>{12});
    const std::string view = field(w.uid(ids[0]), 7);
    // Stops here on an empty view, since the absence checks after unmapping could then pass
    // without proving anything.
    ASSERT_FALSE(view.empty());
    EXPECT_TRUE(contains(w.mappedVolumes(), view));
    EXPECT_EQ(w.outcomes()[0].hostDevice, w.hostPathOf(view));
    EXPECT_TRUE(contains(w.names("NETAPP_PiTView"), w.cat().devices("default")[0].snapName));

    EXPECT_EQ(w.run(kxso_isMapped, "isMapped"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>{12});

    ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>{14});
    EXPECT_FALSE(contains(w.mappedVolumes(), view));
    EXPECT_EQ(w.hostPathOf(view), "");
    // Unmapping removes the view itself as well as its mapping.
    EXPECT_EQ(w.count("NETAPP_PiTView"), 0u);

    ASSERT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>{20});
    EXPECT_EQ(w.count("NETAPP_PiT"), 0u);
    // Compared with the list taken before preparation, so a leftover mapping would show.
    EXPECT_EQ(w.mappedVolumes(), mappedBefore);
    EXPECT_TRUE(w.cat().recordedCopies().empty());
}

}  // namespace
