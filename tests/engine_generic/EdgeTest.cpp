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

// A synchronisation of a 3PAR source hands the pair's synchronisation path on to the pair control as
// its fifth argument (and says so); no other source does. The pair control reads a fifth argument only
// on an IBM SVC service, where "Restore" asks for a restore: a synchronisation path of that text shows
// on the wire whether it was handed on.
TEST_F(EdgeTest, SyncOperationHandsOnThe3parSyncPath) {
    namespace ks = kxsim::sync;
    ks::SyncArray svc, tpar, lsi;
    StartSim([&](kxsim::Repository& r) {
        ks::addSyncClasses(r, info.nameSpace);
        svc = ks::addSyncArray(r, info.nameSpace, "IBMTSSVC", "SVCSYS", 2);
        tpar = ks::addSyncArray(r, info.nameSpace, "TPD", "TPARSYS", 1);
        lsi = ks::addSyncArray(r, info.nameSpace, "LSISSI", "LSISYS", 1);
    });
    struct Case {
        const char* what;
        const ks::SyncArray* source;
        bool handedOn;
    };
    for (const Case& c : {Case{"3PAR source", &tpar, true}, Case{"LSI source", &lsi, false}}) {
        SCOPED_TRACE(c.what);
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        Fill(s);
        s.SetLogger(&host);
        s.m_SystemName = "SVCSYS";
        s.m_SnapOperation = 4;
        s.m_SourceDevPath = c.source->volumes[0].toString().str();
        s.m_SourceDev = "source-uuid";
        s.m_TargetDevPath = svc.volumes[1].toString().str();
        s.m_SyncPath = "Restore";
        s.SetSnapStatus(1);  // a prepared device
        sim->clearRequests();
        s.SnapSyncOp(4, false);
        EXPECT_EQ(c.handedOn, LogHas(host, "[3PAR Sync path] Restore"));
        const auto calls = Calls("ModifySynchronization");
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ("4", Param(calls[0], "Operation"));
        EXPECT_EQ(c.handedOn ? "TRUE" : "<absent>", Param(calls[0], "Restore"));
    }
}

}  // namespace
}  // namespace enginetest
