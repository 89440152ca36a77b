// Edge cases of the generic copy operations that the main-road tests pass either way: the throw-away
// access value of fault-retry mode, mapping a copy known by its path only, and the synchronisation
// path handed on for a 3PAR source.
#include "EngineTestSupport.h"

namespace enginetest {
namespace {

const char* const kFree = "60080E50001F2A1B000012345E8A0008";  // Scratch, unmapped

class EdgeTest : public EngineTest {};

// In fault-retry mode the throw-away mapping asks for access 23, then the real one for the access given.
TEST_F(EdgeTest, ThrowAwayMappingAsksForAccess23) {
    FaultRetry(true);
    LSISnapshot s;
    Fill(s);
    s.m_TargetDev = kFree;
    s.m_InitiatorPorts = info.initiators[0];
    s.m_DeviceAccess = 2;
    sim->clearRequests();
    EXPECT_EQ(0, s.MapSnap());
    const auto calls = Calls("ExposePaths");
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("23 ", calls[0].param("DeviceAccesses")->value.toString().str());
    EXPECT_EQ("2 ", calls[1].param("DeviceAccesses")->value.toString().str());
    FaultRetry(false);
}

// A copy known by its path only is mapped under the UUID read from the path.
TEST_F(EdgeTest, MapByPathOnly) {
    LSISnapshot s;
    Fill(s);
    s.m_TargetDevPath = VolumePathText(kFree);
    s.m_InitiatorPorts = info.initiators[0];
    s.m_DeviceAccess = 2;
    sim->clearRequests();
    EXPECT_EQ(0, s.MapSnap());
    EXPECT_EQ(kFree, s.m_TargetDev);
    const auto calls = Calls("ExposePaths");
    ASSERT_EQ(1u, calls.size());
    EXPECT_NE(std::string::npos, Param(calls[0], "LUNames").find(kFree));
    EXPECT_EQ(9, s.IsSnapMapped());
}

// A synchronisation of a 3PAR source hands on the pair's synchronisation path (and says so); no other
// source does.
TEST_F(EdgeTest, SyncOperationHandsOnThe3parSyncPath) {
    struct Case {
        const char* sourceClass;
        bool handedOn;
    };
    for (const Case& c : {Case{"TPD_StorageVolume", true}, Case{"NETAPP_StorageVolume", false}}) {
        SCOPED_TRACE(c.sourceClass);
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        Fill(s);
        s.SetLogger(&host);
        s.m_SystemName = systemName;
        s.m_SnapOperation = 4;
        s.m_SourceDev = kFree;
        s.m_SourceDevPath = std::string(c.sourceClass) + ".DeviceID=\"" + kFree + "\"";
        s.m_TargetDev = "60080E50001F2A1B000012345E8A0007";
        s.m_SyncPath = "Sync.Path=\"pair-1\"";
        s.SnapSyncOp(4, false);
        EXPECT_EQ(c.handedOn, LogHas(host, "[3PAR Sync path] Sync.Path=\"pair-1\""));
    }
}

}  // namespace
}  // namespace enginetest
