// Preparation of sixteen devices in worker threads (also built and run under ThreadSanitizer).
#include "include/KXSOLsiAPI.h"
#include "ops/OpsWorld.h"

#include <gtest/gtest.h>

namespace {

TEST(OpsParallel, SixteenDevicesPreparedInThreads) {
    opstest::WorldOptions o;
    // The slice below needs at least sixteen volumes; with fewer, begin() + 16 would pass the end.
    o.extraVolumes = 8;
    opstest::OpsWorld w(o);
    std::vector<std::string> sources(w.volumes().begin(), w.volumes().begin() + 16);
    auto ids = w.addSources(sources);
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>(16, 1));
    EXPECT_EQ(w.count("NETAPP_PiTGroup"), 16u);
    // All sixteen join lines are expected in the first device's log.
    EXPECT_EQ(w.logCount(ids[0], "PrepareSnap Thread Joined"), 16u);
    // Field 4 must match the source at the same index, so identifiers swapped between threads fail
    // here.
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(kxhost::identifierField(w.uid(ids[i]), 4), sources[i]);
    ASSERT_EQ(w.run(kxso_snapDevices, "snap"), 0);
    EXPECT_EQ(w.count("NETAPP_PiT"), 16u);
}

}  // namespace
