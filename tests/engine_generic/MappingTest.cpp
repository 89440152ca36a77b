// Mapping, unmapping, the mapping check, the copy status and the array-existence test, against the
// simulated E-Series array and its masking methods.
#include "EngineTestSupport.h"

namespace enginetest {
namespace {

const char* const kFree = "60080E50001F2A1B000012345E8A0008";  // Scratch, unmapped
const char* const kGone = "60080E50001F2A1B000012345E8AFFFF";

class MappingTest : public EngineTest {
protected:
    void Target(LSISnapshot& s, const std::string& id, const std::string& ports) {
        Fill(s);
        s.m_TargetDev = id;
        s.m_InitiatorPorts = ports;
        s.m_DeviceAccess = 2;
    }
};

TEST_F(MappingTest, MapCheckUnmapCycle) {
    const std::string host1 = info.initiators[0];
    const std::string host2 = info.initiators[2];
    LSISnapshot s;
    Target(s, kFree, host1);
    EXPECT_EQ(14, s.IsSnapMapped());
    sim->clearRequests();
    EXPECT_EQ(0, s.MapSnap());
    auto calls = Calls("ExposePaths");
    ASSERT_EQ(1u, calls.size());
    EXPECT_NE(std::string::npos, Param(calls[0], "LUNames").find(kFree));
    EXPECT_EQ(9, s.IsSnapMapped());
    LSISnapshot other;
    Target(other, kFree, host2);
    EXPECT_EQ(10, other.IsSnapMapped());

    // Unmapping by path reads the UUID and friendly name from the path.
    LSISnapshot u;
    Target(u, "", host1);
    u.m_TargetDevPath = VolumePathText(kFree);
    EXPECT_EQ(0, u.UnmapSnap());
    EXPECT_EQ(kFree, u.m_TargetDev);
    EXPECT_EQ("Scratch", u.m_TargetFriendlyName);
    EXPECT_EQ(14, s.IsSnapMapped());
    // Not mapped any more: still a success.
    EXPECT_EQ(0, u.UnmapSnap());
    EXPECT_TRUE(LogHas("is not mapped through the initiators [" + host1 + "]: nothing to hide"));
    EXPECT_TRUE(log.errors().empty());
    EXPECT_EQ(nullptr, s.m_Conn.m_pCIMClient.get());
}

TEST_F(MappingTest, MapSnapFailuresAreRecorded) {
    const std::string iqn = info.initiators[1];
    const std::string fc = info.initiators[0];
    const std::string iscsiText = " supplied, please check iSCSI is supported with the Storage Array ";
    struct Case {
        const char* name;
        kxcim::Uint32 answer;
        std::string ports;
        int host;  // 0: logged only
        std::string text;
    } cases[] = {
        {"invalid FC initiator", 4098, fc, 0,
         "Invalid Initiator port[s] " + fc + " supplied, please check FC is supported with the Storage Array "},
        {"invalid iSCSI initiator", 4098, iqn, 0, "Invalid Initiator port[s] " + iqn + iscsiText},
        {"EUI name", 4098, "eui.02004567A425678D", 0, "Invalid Initiator port[s] eui.02004567A425678D" + iscsiText},
        {"NAA name in a list", 4098, fc + ",naa.52004567BA64678D", 0,
         "Invalid Initiator port[s] " + fc + ",naa.52004567BA64678D" + iscsiText},
        {"invalid parameter", 5, fc, 60540, "Invalid parameter supplied for SMIS operation"},
        {"invalid LUN", 4097, fc, 0, std::string("Invalid LUN ID ") + kFree + " supplied"},
        {"other", 4, fc, 0, "Error: mapping failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::RecordingSnapInfo host;
        logger = &host;
        LSISnapshot s;
        Target(s, kFree, c.ports);
        AnswerMethod("ExposePaths", c.answer);
        EXPECT_EQ(1, s.MapSnap());
        EXPECT_EQ(static_cast<int>(c.answer), s.m_ErrorCode);
        EXPECT_EQ(c.text, s.m_ErrorMsg);
        if (c.host == 0) {
            EXPECT_TRUE(host.errors().empty());
        } else {
            ASSERT_EQ(1u, host.errors().size());
            EXPECT_EQ((kxtest::RecordingSnapInfo::ErrorReport{c.host, c.text}), host.errors()[0]);
        }
        logger = &log;
    }
}

// A started mapping job is waited for: the copy is mapped only when the job completes; a start
// answer without a job reference is unread, and a read of the mappings settles it (here: not mapped,
// SMIS_ERR_METHOD_FAILED naming ExposePaths' answer).
TEST_F(MappingTest, MapSnapWaitsForItsJob) {
    struct Case {
        const char* name;
        bool withJob;
        kxcim::Uint16 finalState;
        int result;
    } cases[] = {{"job completes", true, 7, 0},
                 {"job fails", true, 8, 1},
                 {"job terminated", true, 9, 1},
                 {"no job reference", false, 7, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxsim::JobScript script;
        script.finalState = c.finalState;
        CIMObjectPath job;
        sim->withRepository([&](kxsim::Repository& r) { job = r.startJob(ns, "NETAPP_ConcreteJob", script); });
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::MethodAnswer;
        f.method = "ExposePaths";
        f.returnValue = kxcim::CIMValue(kxcim::Uint32(4096));
        if (c.withJob) f.outParams.push_back(kxcim::CIMParamValue(kxcim::String("Job"), kxcim::CIMValue(job)));
        sim->inject(f);
        kxtest::RecordingSnapInfo host;
        logger = &host;
        LSISnapshot s;
        Target(s, kFree, info.initiators[0]);
        sim->clearRequests();
        EXPECT_EQ(c.result, s.MapSnap());
        size_t polls = 0;
        for (const auto& r : sim->requests())
            if (r.operation == "GetInstance" && r.className == "NETAPP_ConcreteJob") ++polls;
        if (c.withJob) {
            EXPECT_GE(polls, 1u) << "the job was polled";
        } else {
            EXPECT_EQ(0u, polls);
            EXPECT_EQ(SMIS_ERR_METHOD_FAILED, s.m_ErrorCode);
            EXPECT_NE(std::string::npos, s.m_ErrorMsg.find("was not mapped: ExposePaths (it answered 4096 (job started) "
                                                           "naming no job), and a read shows the device not mapped"))
                << s.m_ErrorMsg;
        }
        for (const auto& e : host.errors()) EXPECT_NE(4096, e.number);
        logger = &log;
    }
}

// The answer to the mapping does not come: what the array shows settles it. Carried out (its answer lost
// mid-way), the copy is mapped and the mapping counts as done, with no error; not carried out, it fails
// (a failure without a host number of its own, held for a device of a call: nothing reaches this host
// object); with the provider gone after the lost answer, the mapping fails with the connection error
// (the transport's text).
TEST_F(MappingTest, LostMappingAnswerIsSettledByARead) {
    struct Case {
        kxsim::FaultKind kind;
        bool outage;
        int result;
        int code;       // m_ErrorCode
        int host;       // the host error (0: none)
        const char* text;
    } cases[] = {
        {kxsim::FaultKind::CloseMidResponse, false, 0, 0, 0, ""},
        {kxsim::FaultKind::ResetMidResponse, false, 0, 0, 0, ""},
        {kxsim::FaultKind::Reset, false, 1, 4, 0, ""},
        {kxsim::FaultKind::ResetMidResponse, true, 1, 3, 60541, "Snapshot::MapSnap: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kxsim::faultKindName(c.kind)) + (c.outage ? ", then gone" : ""));
        StartSim();
        kxsim::Fault f;
        f.kind = c.kind;
        f.method = "ExposePaths";
        f.outage = c.outage;
        sim->inject(f);
        kxtest::RecordingSnapInfo host;
        logger = &host;
        LSISnapshot s;
        Target(s, kFree, info.initiators[0]);
        EXPECT_EQ(c.result, s.MapSnap());
        EXPECT_EQ(c.code, s.m_ErrorCode);
        if (c.host == 0) {
            EXPECT_TRUE(host.errors().empty());
        } else {
            ASSERT_EQ(1u, host.errors().size());
            EXPECT_EQ(c.host, host.errors()[0].number);
            EXPECT_NE(std::string::npos, host.errors()[0].text.find(c.text)) << host.errors()[0].text;
        }
        sim->release();
        logger = &log;
        EXPECT_EQ(c.result == 0 || c.outage ? 9 : 14, s.IsSnapMapped());
    }
}

// Unmapping failures reach the host through the error table: its own numbers, never plug-in codes.
TEST_F(MappingTest, UnmapFailuresReportTheHostNumber) {
    struct Case {
        kxcim::Uint32 answer;
        int host;  // 0: nothing reported
        const char* text;
    } cases[] = {{4, 0, ""}, {5, 60540, "Invalid Parameter for SMIS method"}, {640003, 60542, "Volume not found"},
                 {77, 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        StartSim();
        kxtest::RecordingSnapInfo host;
        logger = &host;
        LSISnapshot s;
        Target(s, info.mappedVolumeId, info.initiators[0]);
        AnswerMethod("HidePaths", c.answer);
        EXPECT_EQ(1, s.UnmapSnap());
        if (c.host == 0) {
            EXPECT_TRUE(host.errors().empty());
        } else {
            ASSERT_EQ(1u, host.errors().size());
            EXPECT_EQ(c.host, host.errors()[0].number);
            EXPECT_EQ(0u, host.errors()[0].text.find(c.text));
        }
        logger = &log;
    }
}

TEST_F(MappingTest, IsSnapMappedOfAMissingCopy) {
    kxtest::RecordingSnapInfo host;
    logger = &host;
    LSISnapshot s;
    Target(s, kGone, info.initiators[0]);
    EXPECT_EQ(0, s.IsSnapMapped());
    EXPECT_EQ(650008, s.m_ErrorCode);
    ASSERT_EQ(1u, host.errors().size());
    EXPECT_EQ((kxtest::RecordingSnapInfo::ErrorReport{60542, std::string("Snapshot::IsSnapMapped: Device ") + kGone +
                                                                 " not found"}),
              host.errors()[0]);
    EXPECT_EQ(0u, Calls("ExposePaths").size());
    logger = &log;
}

// A check that cannot be made answers 0: an exception inside the check is reported as code 3 (host
// 60541) naming the read that failed; a refused login as the authentication failure (650014), which the
// connection has reported to the host already (60555, its own text); a system the check cannot find
// (the copy itself is found by its path) as 650015, which has no host number and is only logged.
TEST_F(MappingTest, IsSnapMappedWhenTheMappingCheckFails) {
    const std::string mappings = std::string("Snapshot::IsSnapMapped: Whom device ") + kFree + " is mapped to";
    struct Case {
        const char* name;
        const char* operation;  // the failing request, nullptr for none
        int http;               // the failing request's HTTP status, 0: a CIM error
        const char* system;
        int code;
        int host;  // 0: nothing reported
        std::string text;
        std::string reported;  // the text reported to the host
        int status;  // a failed read cannot tell (11); a system the provider does not report is no answer (0)
    } cases[] = {
        {"check throws", "AssociatorNames", 0, nullptr, 3, 60541,
         mappings + " could not be read: CIM_ERR_FAILED: refused", "", 11},
        {"existence read throws", "GetInstance", 0, nullptr, 3, 60541,
         std::string("Snapshot::IsSnapMapped: Whether device ") + kFree +
             " exists could not be read: CIM_ERR_FAILED: refused",
         "", 11},
        {"check's login refused", "AssociatorNames", 401, nullptr, 650014, 60555,
         mappings + " could not be read: HTTP Error (401 Unauthorized).", "HTTP Error (401 Unauthorized).", 11},
        {"system not found", nullptr, 0, "NoSuchArray", 650015, 0,
         "One or more parameter required by API is not found", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartSim();
        kxtest::RecordingSnapInfo host;
        logger = &host;
        LSISnapshot s;
        Target(s, kFree, info.initiators[0]);
        s.m_TargetDevPath = VolumePathText(kFree);
        if (c.system != nullptr) s.m_SystemName = c.system;
        if (c.operation != nullptr) {
            kxsim::Fault f;
            f.kind = c.http != 0 ? kxsim::FaultKind::HttpStatus : kxsim::FaultKind::CimError;
            f.httpStatus = c.http;
            f.operation = c.operation;
            f.cimCode = kxcim::CIM_ERR_FAILED;
            f.times = 1000;
            f.description = "refused";
            sim->inject(f);
        }
        EXPECT_EQ(c.status, s.IsSnapMapped());
        EXPECT_EQ(c.code, s.m_ErrorCode);
        EXPECT_EQ(c.text, s.m_ErrorMsg);
        if (c.host == 0) {
            EXPECT_TRUE(host.errors().empty());
            EXPECT_TRUE(LogHas(host, c.text));
        } else {
            ASSERT_EQ(1u, host.errors().size());
            const std::string reported = c.reported.empty() ? c.text : c.reported;
            EXPECT_EQ((kxtest::RecordingSnapInfo::ErrorReport{c.host, reported}), host.errors()[0]);
        }
        logger = &log;
    }
}

TEST_F(MappingTest, SnapStatusAndArrayExistence) {
    LSISnapshot s;
    Fill(s);
    s.m_TargetDev = kFree;
    EXPECT_EQ(0, s.GetSnapStatus());
    s.m_TargetDev = kGone;
    EXPECT_EQ(24, s.GetSnapStatus());
    s.m_TargetDev.clear();
    s.m_TargetDevPath = VolumePathText(kGone);
    EXPECT_EQ(24, s.GetSnapStatus());
    // An undecided test (the provider fails the read) counts as present.
    s.m_TargetDevPath = VolumePathText(kFree);
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CimError;
    f.operation = "GetInstance";
    f.cimCode = kxcim::CIM_ERR_FAILED;
    f.times = 100;
    sim->inject(f);
    EXPECT_EQ(0, s.GetSnapStatus());
    sim->reset();

    struct Case {
        const char* system;
        const char* source;
        int result;
    } cases[] = {{nullptr, kFree, 0}, {nullptr, kGone, 2}, {"OTHER-SYSTEM", kFree, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        LSISnapshot a;
        Fill(a);
        if (c.system) a.m_SystemName = c.system;
        a.m_SourceDev = c.source;
        EXPECT_EQ(c.result, a.CheckArrayExistence());
        EXPECT_EQ(nullptr, a.m_Conn.m_pCIMClient.get());
    }
}

TEST_F(MappingTest, FaultRetryModeForMapAndUnmap) {
    for (bool mode : {false, true}) {
        SCOPED_TRACE(mode ? "fault-retry" : "normal");
        StartSim();
        FaultRetry(mode);
        LSISnapshot s;
        Target(s, kFree, info.initiators[0]);
        sim->clearRequests();
        EXPECT_EQ(0, s.MapSnap());
        auto calls = Calls("ExposePaths");
        ASSERT_EQ(mode ? 2u : 1u, calls.size());
        if (mode) {
            EXPECT_NE(Param(calls[0], "DeviceAccesses"), Param(calls[1], "DeviceAccesses"));
        }
        EXPECT_NE(std::string::npos, Param(calls.back(), "DeviceAccesses").find("2"));
        sim->clearRequests();
        // The throw-away call is answered without effect, so that the real call still finds the mapping.
        if (mode) AnswerMethod("HidePaths", 4);
        EXPECT_EQ(0, s.UnmapSnap());
        calls = Calls("HidePaths");
        ASSERT_EQ(mode ? 2u : 1u, calls.size());
        if (mode) {
            EXPECT_EQ(Param(calls[0], "LUNames"), Param(calls[1], "LUNames"));
        }
        EXPECT_EQ(14, s.IsSnapMapped());
    }
    // The throw-away call's answer is lost: it still does not count, and the real call maps.
    StartSim();
    FaultRetry(true);
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CloseMidResponse;
    f.method = "ExposePaths";
    sim->inject(f);
    LSISnapshot s;
    Target(s, kFree, info.initiators[0]);
    sim->clearRequests();
    EXPECT_EQ(0, s.MapSnap());
    EXPECT_EQ(2u, Calls("ExposePaths").size());
    EXPECT_EQ(9, s.IsSnapMapped());
    FaultRetry(false);
}

}  // namespace
}  // namespace enginetest
