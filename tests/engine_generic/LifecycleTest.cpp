// Whole lives of a snapshot and of a clone through the generic operations, each step on its own
// copy of the device's object as the plug-in does it, against the simulated E-Series array.
#include "EngineTestSupport.h"

namespace enginetest {
namespace {

const char* const kSource = "60080E50001F2A1B000012345E8A0003";  // Oracle_Logs, 20 GiB

TEST_F(EngineTest, SnapshotLifeInFaultRetryMode) {
    FaultRetry(true);
    LSISnapshot device;
    Fill(device);
    device.m_SnapName = "nightly";
    device.m_SourceDev = kSource;
    device.m_SnapOperation = 4;
    ASSERT_EQ(1, device.PrepareSnap());
    ASSERT_EQ(5, device.SnapCreate());
    // The array shows the snapshot as a snapshot volume.
    EXPECT_NE(std::string::npos, device.m_TargetDevPath.find("NETAPP_SnapshotVolume"));
    EXPECT_EQ(1u, PairsOfTarget(device.m_TargetDevPath));
    ASSERT_EQ(5, device.SnapSyncOp(4, false));

    LSISnapshot map(device);
    map.m_InitiatorPorts = info.initiators[0];
    map.m_DeviceAccess = 2;
    ASSERT_EQ(0, map.MapSnap());
    EXPECT_EQ(9, map.IsSnapMapped());
    ASSERT_EQ(0, map.UnmapSnap());
    EXPECT_EQ(14, map.IsSnapMapped());

    LSISnapshot del(device);
    sim->clearRequests();
    EXPECT_EQ(20, del.SnapDelete());
    EXPECT_EQ(1u, Calls("ModifySynchronization").size());
    EXPECT_EQ(1u, Calls("ReturnToStoragePool").size());
    EXPECT_EQ(0u, PairsOfTarget(device.m_TargetDevPath));
    // Detached, and its volume, which the detach leaves on the array, returned to its pool.
    EXPECT_EQ(24, del.GetSnapStatus());
    EXPECT_TRUE(log.errors().empty());
    FaultRetry(false);
}

TEST_F(EngineTest, CloneLife) {
    LSISnapshot device;
    Fill(device);
    device.m_SnapName = "clone_of_logs";
    device.m_SourceDev = kSource;
    device.m_SnapOperation = 5;
    ASSERT_EQ(1, device.PrepareSnap());
    ASSERT_TRUE(device.CreateCloneVolume());
    ASSERT_TRUE(device.AttachCloneVolume("4"));
    EXPECT_EQ(5, device.SnapSyncOp(8, false));

    LSISnapshot restore(device);
    restore.m_SnapOperation = 6;
    EXPECT_EQ(22, restore.SnapRestore(5));

    LSISnapshot del(device);
    EXPECT_EQ(20, del.DetachSnap());
    EXPECT_EQ(20, del.SnapDelete());
    EXPECT_EQ(24, del.GetSnapStatus());
    EXPECT_TRUE(log.errors().empty());
}

}  // namespace
}  // namespace enginetest
