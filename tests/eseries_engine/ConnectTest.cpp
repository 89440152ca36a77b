// What every E-Series operation answers, stores and reports when the provider connection cannot be
// made, and that a connected operation opens its connection only once.
#include "EseriesTestSupport.h"

namespace eseriestest {
namespace {

// The fixture adds nothing to EseriesTest. One test runs a table of operations on a connection
// that cannot be made and compares answer, status and host errors; the other runs operations on a
// working provider and searches the host log for signs of a second connect.
class ConnectTest : public EseriesTest {};

constexpr int kKept = 77;  // the status before the call; expected back when the operation leaves it

// One operation of the table. The setup gives the object what the operation needs to get as far as
// connecting, and run turns int and bool answers into one int, so that all operations can share
// the loop.
struct Case {
    const char* what;
    std::function<void(LSISnapshot&)> setup;
    std::function<int(LSISnapshot&)> run;
    int result;
    int status;                // kKept: unchanged
    std::vector<int> errors;   // host error numbers reported
};

// The operations have no common failure value: the rows expect 2, 6, 21, 23, -1 or 0. For the
// status and attached queries a failed connection gives 0, so only the reported error 60541 tells
// that the provider was not reached.
TEST_F(ConnectTest, FailedConnectionAnswers) {
    const std::vector<int> reported{60541};
    auto none = [](LSISnapshot&) {};
    auto pit = [](LSISnapshot& s) { s.m_PiTName = "PIT-1"; };
    auto group = [](LSISnapshot& s) {
        s.m_ConsistencyMode = true;
        s.m_ConsistencyGroupName = "1Nightly";
    };
    const Case cases[] = {
        {"prepare", none, [](LSISnapshot& s) { return s.PreparePiT(); }, 2, 2, reported},
        {"PiT group", none, [](LSISnapshot& s) { return s.CreatePiTGroup(); }, -1, kKept, reported},
        {"create PiT", [](LSISnapshot& s) { s.m_SnapStatus = KXSO::SNAP_STATUS_PREPARED; },
         [](LSISnapshot& s) { return s.CreatePiT(); }, 6, 6, reported},
        {"view", pit, [](LSISnapshot& s) { return s.ModifyPiT(5); }, 6, 6, reported},
        {"revert",
         [](LSISnapshot& s) {
             s.m_PiTName = "PIT-1";
             s.m_PiTOperation = PIT_OP_REVERT;
         },
         [](LSISnapshot& s) { return s.ModifyPiT(PIT_OP_REVERT); }, 23, 23, reported},
        {"detach",
         [](LSISnapshot& s) {
             // Unlike the revert above, this row expects no host error and an unchanged status;
             // the answer 21 is the only sign of the failure.
             s.m_PiTOperation = PIT_OP_UNMAP;
             s.m_TargetDev = "view-1";
         },
         [](LSISnapshot& s) { return s.PiTViewSync(19, 0); }, 21, kKept, {}},
        {"status", pit, [](LSISnapshot& s) { return s.GetPiTStatus(); }, 0, kKept, reported},
        {"attached", pit, [](LSISnapshot& s) { return int(s.IsPiTAttached()); }, 0, kKept, reported},
        {"delete", pit, [](LSISnapshot& s) { return s.DeletePiT({}, false); }, 21, 21, reported},
        {"create group", group, [](LSISnapshot& s) { return s.CreateConsistencyGroup(); }, -1, kKept, reported},
        {"add member", group, [](LSISnapshot& s) { return s.AddMembersToCG(); }, -1, kKept, reported},
        {"remove member", group, [](LSISnapshot& s) { return s.RemoveMembersFromCG(); }, -1, kKept, reported},
        {"delete group", group, [](LSISnapshot& s) { return s.DeleteConsistencyGroup(1); }, -1, kKept, reported},
        {"find group", none,
         [this](LSISnapshot& s) {
             // Starts at a value that the call has to replace with -1. A group reported as found
             // would give 100, which no row expects.
             int count = 5;
             const bool found = s.GetConsistencyGroup({Uuid(0)}, 1, count);
             return found ? 100 : count;
         },
         -1, kKept, reported},
        {"group view member", none,
         [](LSISnapshot& s) {
             std::string view = "NETAPP_ConsistencyGroupPiTView.InstanceID=\"v\"";
             return s.GetTargetPiTView(view);
         },
         6, 6, reported},
        {"group view", pit,
         [](LSISnapshot& s) {
             // Both outputs start with a marker; a change to either gives 100 and so fails the
             // row.
             std::string name = "kept", path = "kept";
             const int r = s.checkCGPiTViewCreated(name, path);
             return name == "kept" && path == "kept" ? r : 100;
         },
         -1, kKept, reported},
        {"group view mappings", pit, [](LSISnapshot& s) { return int(s.checkCGPiTViewMappings()); }, 0, kKept,
         reported},
        {"current controller", none,
         [](LSISnapshot& s) {
             std::string controller;
             return int(s.GetLSICurrentControllerPath(controller));
         },
         0, kKept, reported},
        {"array password", none, [this](LSISnapshot& s) { return int(s.SetArrayPW(systemName, "n3w-Pw")); }, 0,
         kKept, reported},
        {"array secret", none, [](LSISnapshot& s) { return s.CheckAndUpdateArraySecret(nullptr); },
         0, kKept, reported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        FillPrepared(s, 0);
        s.SetLogger(&host);
        // Set after FillPrepared and before the row's setup, so that the create row can still put
        // its own status in place.
        s.m_SnapStatus = kKept;
        c.setup(s);
        // Emptied last, so that neither the filling nor the setup can put a usable namespace back.
        s.m_Conn.m_Cimom.SetNameSpace("");  // the connection cannot be made
        // Read after the setup because the starting status is not 77 in every row: the create row
        // starts from SNAP_STATUS_PREPARED.
        const int before = s.m_SnapStatus;
        EXPECT_EQ(c.result, c.run(s));
        EXPECT_EQ(c.status == kKept ? before : c.status, s.m_SnapStatus);
        EXPECT_EQ(c.errors, ErrorNumbersOf(host));
    }
}

// Each operation connects once: a second connect on the open connection would only log an
// already-connected error line to the host.
TEST_F(ConnectTest, ConnectedOperationsConnectOnce) {
    AddPiTGroup(0);
    const CIMObjectPath pit = AddPiT(0);
    // The runs share one simulator and go in this order. The PiT has to be there until the second
    // run deletes it, and it must not be needed after that.
    const std::function<void(LSISnapshot&)> runs[] = {
        [](LSISnapshot& s) { EXPECT_EQ(0, s.CreatePiTGroup()); },
        [&](LSISnapshot& s) {
            s.m_PiTName = Name(pit);
            EXPECT_EQ(KXSO::SNAP_STATUS_DELETED, s.DeletePiT({}, false));
        },
        [](LSISnapshot& s) {
            s.m_ConsistencyMode = true;
            s.m_ConsistencyGroupName = "1Nightly";
            // Four operations in a row on one object: each has to close its connection before it
            // returns, or the next would connect on an open one. Members can be added only once
            // the group exists, so the order is fixed.
            EXPECT_EQ(0, s.CreateConsistencyGroup());
            EXPECT_EQ(0, s.AddMembersToCG());
            EXPECT_EQ(0, s.RemoveMembersFromCG());
            EXPECT_EQ(0, s.DeleteConsistencyGroup(1));
        },
        [](LSISnapshot& s) {
            std::string view = "NETAPP_ConsistencyGroupPiTView.InstanceID=\"none\"";
            // This view does not exist, and the answer is the same 6 as for a failed connection;
            // the answer alone cannot tell the two apart.
            EXPECT_EQ(6, s.GetTargetPiTView(view));
        },
        [this](LSISnapshot& s) { EXPECT_TRUE(s.SetArrayPW(systemName, "n3w-Pw")); },
        [](LSISnapshot& s) { EXPECT_EQ(0, s.CheckAndUpdateArraySecret(nullptr)); },
    };
    for (const auto& run : runs) {
        // A new host for each run, so that a matching log line belongs to the run that caused it.
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        FillPrepared(s, 0);
        s.SetLogger(&host);
        run(s);
        for (const auto& line : host.logLines())
            EXPECT_EQ(std::string::npos, line.text.find("AlreadyConnected")) << line.text;
    }
}

}  // namespace
}  // namespace eseriestest
