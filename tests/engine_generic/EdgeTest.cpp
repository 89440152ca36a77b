// Edge cases of the generic copy operations that the main-road tests pass either way: the throw-away
// access value of fault-retry mode and mapping a copy known by its path only.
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

}  // namespace
}  // namespace enginetest
