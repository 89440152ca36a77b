// The operation frame: member checks before any contact, connect failures, exceptions inside an
// operation, and the disconnect on every path.
#include "EngineTestSupport.h"

#include <stdexcept>

namespace enginetest {
namespace {

// One operation with the members that pass its check, its failure value on a failed connect and
// whether it reports that failure (code 3, host 60541) or only traces it.
struct OpCase {
    // Also builds the expected error text: "Snapshot::" + name + ": Connection to CIMOM failed".
    // It has to match the name the operation reports, so a renamed operation needs its row changed
    // too.
    const char* name;
    std::function<void(LSISnapshot&)> members;  // sets what the member check needs
    std::function<void(LSISnapshot&)> unset;    // then removes one required member
    std::function<int(LSISnapshot&)> run;       // the operation, its result as int
    // Expected both when a member is missing and when the connect fails; the two table tests share
    // it. Operations returning bool are turned into 1 or 0 by run, so their failure is 0.
    int failure;
    bool reportsConnectFailure;
    int storedStatus;  // -1: the operation leaves m_SnapStatus alone
};

// Sets the union of what the operations check, so a row needs to remove or spoil just one member
// to fail. It leaves m_SystemName alone, so the rows that clear that member depend on Fill having
// run first.
void Everything(LSISnapshot& s, int op) {
    s.m_SnapName = "snapname";
    s.m_SourceDev = "60080E50001F2A1B000012345E8A0002";
    s.m_TargetDev = "60080E50001F2A1B000012345E8A0003";
    s.m_SnapOperation = op;
    s.m_InitiatorPorts = "10000090FA1C2D01";
    s.m_DeviceAccess = 2;
    // Neither this nor the source path below is a real object path. That is enough because both
    // table tests end before a request could use them: one at the member check, the other at the
    // connect.
    s.m_ServicePath = "svc";
    s.m_SourceDevPath = "srcpath";
    s.m_SnapStatus = 1;
}

// One row per operation, walked by both table tests. Some rows do not clear a member but give it a
// value the operation rejects, such as operation 6 for PrepareSnap, 4 for SnapRestore or access 99
// for MapSnap. A new operation added here is covered by both tests at once.
std::vector<OpCase> Cases() {
    // The inner lambda outlives this call, so it captures op by value; a reference would dangle as
    // soon as all returns.
    auto all = [](int op) { return [op](LSISnapshot& s) { Everything(s, op); }; };
    return {
        {"PrepareSnap", all(4), [](LSISnapshot& s) { s.m_SnapOperation = 6; },
         [](LSISnapshot& s) { return s.PrepareSnap(); }, 2, true, 2},
        {"SnapCreate", all(4), [](LSISnapshot& s) { s.m_ServicePath.clear(); },
         [](LSISnapshot& s) { return s.SnapCreate(); }, 6, true, 6},
        {"CreateCloneVolume", all(5), [](LSISnapshot& s) { s.m_SnapName.clear(); },
         [](LSISnapshot& s) { return s.CreateCloneVolume() ? 1 : 0; }, 0, true, -1},
        {"AttachCloneVolume", all(5), [](LSISnapshot& s) { s.m_TargetDev.clear(); },
         [](LSISnapshot& s) { return s.AttachCloneVolume("4") ? 1 : 0; }, 0, true, -1},
        {"IsSupported", all(4), [](LSISnapshot& s) { s.m_SystemName.clear(); },
         [](LSISnapshot& s) { return s.IsSupported(KXSO::SNAP_TYPE_SNAPSHOT) ? 1 : 0; }, 0, true, -1},
        {"SnapRestore", all(6), [](LSISnapshot& s) { s.m_SnapOperation = 4; },
         [](LSISnapshot& s) { return s.SnapRestore(5); }, 23, true, 23},
        {"SnapSyncOp", all(5), [](LSISnapshot& s) { s.m_SnapOperation = 99; },
         [](LSISnapshot& s) { return s.SnapSyncOp(8, false); }, 6, true, 6},
        {"DetachSnap", all(5), [](LSISnapshot& s) { s.m_SourceDev.clear(), s.m_SourceDevPath.clear(); },
         [](LSISnapshot& s) { return s.DetachSnap(); }, 21, true, -1},
        {"SnapDelete", all(4), [](LSISnapshot& s) { s.m_TargetDev.clear(); },
         [](LSISnapshot& s) { return s.SnapDelete(); }, 21, true, -1},
        {"MapSnap", all(4), [](LSISnapshot& s) { s.m_DeviceAccess = 99; },
         [](LSISnapshot& s) { return s.MapSnap(); }, 1, true, -1},
        {"UnmapSnap", all(4), [](LSISnapshot& s) { s.m_InitiatorPorts.clear(); },
         [](LSISnapshot& s) { return s.UnmapSnap(); }, 1, true, -1},
        {"IsSnapMapped", all(4), [](LSISnapshot& s) { s.m_InitiatorPorts.clear(); },
         [](LSISnapshot& s) { return s.IsSnapMapped(); }, 0, true, -1},
        {"GetSnapStatus", all(4), [](LSISnapshot& s) { s.m_TargetDev.clear(); },
         [](LSISnapshot& s) { return s.GetSnapStatus(); }, 0, true, -1},
        {"CheckArrayExistence", all(4), [](LSISnapshot& s) { s.m_SourceDev.clear(); },
         [](LSISnapshot& s) { return s.CheckArrayExistence(); }, 1, true, -1},
        {"GetSnapObjectProperty", all(4), [](LSISnapshot& s) { s.m_SystemName.clear(); },
         [](LSISnapshot& s) { return int(s.GetSnapObjectProperty("X.k=\"1\"", "Name").size()); }, 0, true, -1},
        {"SetSnapObjectProperty", all(4), [](LSISnapshot& s) { s.m_SystemName.clear(); },
         [](LSISnapshot& s) { return s.SetSnapObjectProperty("X.k=\"1\"", "Name", "v"); }, -1, true, -1},
        {"GetSyncPathFromSource", all(4), [](LSISnapshot& s) { s.m_SourceDev.clear(), s.m_SourceDevPath.clear(); },
         [](LSISnapshot& s) {
             // The map is an output argument the call requires; just the return value is compared,
             // so it can die with the lambda.
             std::map<std::string, std::string> m;
             return s.GetSyncPathFromSource(m, false, "");
         },
         -1, true, -1},
        {"GetSyncPathFromTarget", all(4), [](LSISnapshot& s) { s.m_TargetDev.clear(); },
         [](LSISnapshot& s) { return s.GetSyncPathFromTarget(); }, -1, true, -1},
        {"GetSyncPathFromTargetAndSource",
         [](LSISnapshot& s) {
             // This operation also needs a target path, which the shared set does not supply, so
             // the row extends it instead of using all(4).
             Everything(s, 4);
             s.m_TargetDevPath = "tgtpath";
         },
         [](LSISnapshot& s) { s.m_SourceDevPath.clear(); },
         [](LSISnapshot& s) { return s.GetSyncPathFromTargetAndSource(); }, -1, true, -1},
    };
}

// Each operation runs with one required member missing. It must give its failure value, send no
// request, open no connection and report no host error, leaving nothing but trace lines behind.
TEST_F(EngineTest, MissingMembersFailBeforeAnyContact) {
    for (const OpCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        sim->clearRequests();
        // The baseline is taken per row and compared after the run, so the check does not depend
        // on the simulator's count starting at zero.
        const size_t connections = sim->connectionCount();
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        Fill(s);
        // Must follow Fill, which attaches the fixture's own log. With a fresh host per row, the
        // lines examined below can come from this operation alone.
        s.SetLogger(&host);
        c.members(s);
        c.unset(s);
        // Status 1 differs from every stored status in the table (2, 6 and 23), so finding one of
        // those afterwards proves that the operation wrote it.
        s.m_SnapStatus = 1;
        EXPECT_EQ(c.failure, c.run(s));
        EXPECT_TRUE(sim->requests().empty());
        EXPECT_EQ(connections, sim->connectionCount());
        EXPECT_TRUE(host.errors().empty());
        EXPECT_EQ(0, s.m_ErrorCode);
        if (c.storedStatus >= 0) {
            EXPECT_EQ(c.storedStatus, s.m_SnapStatus);
        }
        bool traced = false;
        bool dumped = false;
        for (const auto& l : host.logLines()) {
            // Either text counts, because an operation may reject its input for a bad parameter or
            // for the device's state. The line must be at level 2.
            traced = traced || (l.level == 2 && (l.text.find("Invalid Parameters") != std::string::npos ||
                                                 l.text.find("Device not ready for snapshot") != std::string::npos));
            dumped = dumped || (l.level == 2 && l.text.find("Dumping Parameters") != std::string::npos);
        }
        EXPECT_TRUE(traced);
        // Operations that list the members they tested.
        const std::string name = c.name;
        // Compares two bools, so it works in both directions: the five named operations must dump
        // their parameters, and the others must not.
        EXPECT_EQ(name == "PrepareSnap" || name == "SnapCreate" || name == "CreateCloneVolume" ||
                      name == "DetachSnap" || name == "SnapDelete",
                  dumped);
    }
}

// With the simulator not listening, a complete set of members gets past the check and the
// operation fails at the connect instead.
TEST_F(EngineTest, FailedConnectIsReportedAsCode3) {
    sim->suspendListening();
    for (const OpCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        Fill(s);
        s.SetLogger(&host);
        c.members(s);
        EXPECT_EQ(c.failure, c.run(s));
        if (c.storedStatus >= 0) {
            EXPECT_EQ(c.storedStatus, s.m_SnapStatus);
        }
        if (c.reportsConnectFailure) {
            // For the first row this gives "Snapshot::PrepareSnap: Connection to CIMOM failed".
            // The same text must reach the host and m_ErrorMsg.
            const std::string text = std::string("Snapshot::") + c.name + ": Connection to CIMOM failed";
            ASSERT_EQ(1u, host.errors().size());
            // The failure has two numbers: the host sees 60541 while the object stores code 3. The
            // extra parentheses keep the macro from splitting the braced value at its comma.
            EXPECT_EQ((kxtest::RecordingSnapInfo::ErrorReport{60541, text}), host.errors()[0]);
            EXPECT_EQ(3, s.m_ErrorCode);
            EXPECT_EQ(text, s.m_ErrorMsg);
        } else {
            EXPECT_TRUE(host.errors().empty());
            EXPECT_EQ(0, s.m_ErrorCode);
        }
        EXPECT_EQ(nullptr, s.m_Conn.m_pCIMClient.get());
    }
    sim->resumeListening();
}

// An exception inside an operation's body never reaches the caller: it is traced, recorded as
// plug-in code 1 (no host number) and the connection is closed.
TEST_F(EngineTest, ExceptionInsideTheFrameBecomesTheFailureValue) {
    // One row per kind of exception the frame tells apart. CIMException derives from
    // Pegasus::Exception, so the first row also shows that the more specific handler comes first:
    // its line carries the CIM code name, which the general one lacks.
    struct Throw {
        const char* name;
        std::function<void()> raise;
        const char* traced;  // part of the handler line
    } throws[] = {
        {"cim", [] { throw Pegasus::CIMException(Pegasus::CIM_ERR_NOT_FOUND, "gone away"); },
         "Caught CIMException: CIM_ERR_NOT_FOUND: gone away"},
        {"library", [] { throw Pegasus::Exception("library trouble"); }, "Caught Exception: library trouble"},
        {"standard", [] { throw std::runtime_error("std trouble"); }, "Caught Exception: std trouble"},
        {"unknown", [] { throw 42; }, "Snapshot::Op: Caught unknown Exception"},
    };
    for (const Throw& t : throws) {
        SCOPED_TRACE(t.name);
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        Fill(s);
        s.SetLogger(&host);
        // Filled from inside the body. A non-null value shows the frame connected before running
        // the body, so the null check afterwards really demonstrates a disconnect.
        Pegasus::CIMClient* during = nullptr;
        int result = 0;
        EXPECT_NO_THROW(result = s.RunFrame(KX_SMIS_SNAP::KxOpFrame("Snapshot::Op"), 21, [&]() -> int {
            during = s.m_Conn.m_pCIMClient.get();
            t.raise();
            // Not reached, as raise throws. The value differs from the failure value 21, so a
            // frame that returned the wrong one would be noticed.
            return 20;
        }));
        EXPECT_EQ(21, result);
        EXPECT_NE(nullptr, during);
        EXPECT_EQ(nullptr, s.m_Conn.m_pCIMClient.get());
        EXPECT_EQ(1, s.m_ErrorCode);
        EXPECT_TRUE(host.errors().empty());
        bool traced = false;
        for (const auto& l : host.logLines()) traced = traced || l.text.find(t.traced) != std::string::npos;
        EXPECT_TRUE(traced);
    }
    // A body that returns normally: its value, and the connection closed too.
    LSISnapshot s;
    Fill(s);
    // The counterpart of the throwing cases: the result is the body's 20, not the failure value
    // 21, and no error code is left behind.
    EXPECT_EQ(20, s.RunFrame(KX_SMIS_SNAP::KxOpFrame("Snapshot::Op"), 21, [] { return 20; }));
    EXPECT_EQ(nullptr, s.m_Conn.m_pCIMClient.get());
    EXPECT_EQ(0, s.m_ErrorCode);
}

// A host object that keeps the errors held back from it.
class HoldingHost : public kxtest::RecordingSnapInfo, public KX_SMIS_SNAP::KxHeldErrors {
public:
    struct Held {
        int number;
        std::string text;
        bool logged;
        bool operator==(const Held& o) const { return number == o.number && text == o.text && logged == o.logged; }
    };
    // Stores the error without passing it to the recording base, so held errors and reported
    // errors can be checked separately.
    void HoldError(int number, const char* text, bool logged) override { held.push_back({number, text, logged}); }
    // Kept in its own list, so a fallback is not mistaken for a held error by the checks on held.
    void HoldFallback(int number, const char* text, bool logged) override {
        fallbacks.push_back({number, text, logged});
    }
    std::vector<Held> held;
    std::vector<Held> fallbacks;
};

// A lost answer inside an operation is the connection error (code 3, host 60541, the transport's
// text) in a frame that records exceptions; a frame that records none reports nothing and leaves the
// device's outcome to its caller: it only holds the error for a host object that keeps held errors.
TEST_F(EngineTest, LostAnswerIsRecordedOnlyByFramesThatRecordExceptions) {
    struct Lost {
        const char* name;
        std::function<void()> raise;
        // A std::string rather than a char pointer, because the checks join it to literals with +,
        // which two char pointers do not allow.
        std::string text;
    } losts[] = {
        {"closed mid-answer", [] { throw Pegasus::CIMClientMalformedHTTPException("Connection closed by CIM Server."); },
         "Connection closed by CIM Server."},
        {"time-out", [] { throw Pegasus::ConnectionTimeoutException(); }, "connection timed out"},
        {"cannot connect", [] { throw Pegasus::CannotConnectException("Cannot connect to 127.0.0.1:1."); },
         "Cannot connect to 127.0.0.1:1."},
        {"not connected", [] { throw Pegasus::NotConnectedException(); }, "not connected"},
    };
    for (const Lost& l : losts) {
        // Each exception runs through both kinds of frame, giving eight runs. Result, disconnect
        // and trace line must be the same in both; just the reporting differs.
        for (bool record : {true, false}) {
            SCOPED_TRACE(std::string(l.name) + (record ? ", recording frame" : ", silent frame"));
            HoldingHost host;
            LSISnapshot s;
            Fill(s);
            s.SetLogger(&host);
            const int result = s.RunFrame(KX_SMIS_SNAP::KxOpFrame("Snapshot::Op").RecordException(record), 21,
                                          [&]() -> int {
                                              l.raise();
                                              return 20;
                                          });
            EXPECT_EQ(21, result);
            EXPECT_EQ(nullptr, s.m_Conn.m_pCIMClient.get());
            bool traced = false;
            for (const auto& line : host.logLines())
                traced = traced || line.text.find("Caught Exception: " + l.text) != std::string::npos;
            EXPECT_TRUE(traced);
            if (record) {
                EXPECT_EQ(3, s.m_ErrorCode);
                ASSERT_EQ(1u, host.errors().size());
                EXPECT_EQ((kxtest::RecordingSnapInfo::ErrorReport{60541, "Snapshot::Op: " + l.text}), host.errors()[0]);
                EXPECT_TRUE(host.held.empty());
            } else {
                EXPECT_EQ(0, s.m_ErrorCode);
                EXPECT_TRUE(s.m_ErrorMsg.empty());
                EXPECT_TRUE(host.errors().empty());
                // Exactly one entry, with the number and text a recording frame would have
                // reported. The inner parentheses shield the commas from the macro.
                EXPECT_EQ(std::vector<HoldingHost::Held>{(HoldingHost::Held{60541, "Snapshot::Op: " + l.text, false})},
                          host.held);
            }
        }
    }
}

// A silent frame holds only a lost answer, and only one that setErrorMsg would report: not a
// provider's error or another failure, not without an error table. After the connection reported an
// authentication failure it is held all the same: the host object ranks what it holds.
TEST_F(EngineTest, SilentFrameHoldsOnlyAReportableLostAnswer) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::function<void(LSISnapshot&)> setUp;
        bool held;
    } cases[] = {
        {"lost answer", [] { throw Pegasus::ConnectionTimeoutException(); }, [](LSISnapshot&) {}, true},
        {"provider error", [] { throw Pegasus::CIMException(Pegasus::CIM_ERR_FAILED, "failed"); }, [](LSISnapshot&) {},
         false},
        {"other failure", [] { throw std::runtime_error("other"); }, [](LSISnapshot&) {}, false},
        {"after an authentication failure", [] { throw Pegasus::ConnectionTimeoutException(); },
         [](LSISnapshot& s) { s.m_Conn.m_ErrorReported = true; }, true},
        {"without an error table", [] { throw Pegasus::ConnectionTimeoutException(); },
         [](LSISnapshot& s) { s.m_pErrorMap = nullptr; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HoldingHost host;
        LSISnapshot s;
        Fill(s);
        s.SetLogger(&host);
        // Runs after Fill and SetLogger, so that neither can overwrite the state the row prepares,
        // such as the null error table.
        c.setUp(s);
        s.RunFrame(KX_SMIS_SNAP::KxOpFrame("Snapshot::Op").RecordException(false), 21, [&]() -> int {
            c.raise();
            return 20;
        });
        // The frame's result is ignored here, since the test above covers it; what counts is
        // whether one error was held or none.
        EXPECT_EQ(c.held ? 1u : 0u, host.held.size());
        EXPECT_TRUE(host.errors().empty());
    }
}

TEST_F(EngineTest, FaultRetryCallRunsOnlyInFaultRetryMode) {
    LSISnapshot s;
    Fill(s);
    std::vector<std::string> seen;
    auto call = [&](std::vector<std::string>& a) {
        seen.push_back(a[0]);
        return 0;
    };
    const std::vector<std::string> args{"real"};
    // An explicit "0" and a missing value must both leave the mode off. The casts give both
    // elements the same type, without which the list's type could not be deduced.
    for (const char* value : {static_cast<const char*>("0"), static_cast<const char*>(nullptr)}) {
        if (value) {
            registry.set("Vellomarch", "KX_PEGASUS_FAULT_RETRY", value);
        } else {
            registry.clear("Vellomarch", "KX_PEGASUS_FAULT_RETRY");
        }
        EXPECT_FALSE(s.FaultRetryCall("Snapshot::Op", args, [](std::vector<std::string>& a) { a[0] = "poison"; }, call));
    }
    EXPECT_TRUE(seen.empty());
    // A value other than the "1" used by the fixture's FaultRetry switches the mode on as well.
    registry.set("Vellomarch", "KX_PEGASUS_FAULT_RETRY", "7");
    // The spoiling lambda changes a copy of args, which is const, and the call then runs with that
    // copy. The result is true although the call itself returned 0, so it tells that the
    // throw-away call was made, not what it answered.
    EXPECT_TRUE(s.FaultRetryCall("Snapshot::Op", args, [](std::vector<std::string>& a) { a[0] = "poison"; }, call));
    // Just one call is seen, the spoiled one. The real call remains the caller's job, which is why
    // MapSnap shows two ExposePaths requests in this mode.
    EXPECT_EQ(std::vector<std::string>{"poison"}, seen);
    EXPECT_EQ("real", args[0]);
    EXPECT_TRUE(LogHas("Pegasus retry in faulty environment"));
}

}  // namespace
}  // namespace enginetest
