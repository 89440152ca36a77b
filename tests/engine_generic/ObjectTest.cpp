// The snapshot object: defaults, parameter records, copies, the error table and its lookups, and
// error recording (setErrorMsg).
#include "EngineTestSupport.h"

#include <cstring>

namespace enginetest {
namespace {

using KX_SMIS_SNAP::KxSnapParams;
using KX_SMIS_SNAP::KxSnapViewParams;

// An unset value is 99 for the operation, the device access and the spare code, but 0 for the
// status, the error code, the provisioning type and the capability, so a check for "not set" has
// to know which field it reads. The error table is in place without a SetLSIErrorTable call, while
// the logger and the CIM client stay null until they are supplied.
TEST(SnapshotObject, FreshObjectHasDefaultsAndTheEseriesTable) {
    LSISnapshot s;
    EXPECT_EQ(99, s.GetSnapOperation());
    EXPECT_EQ(0, s.m_SnapStatus);
    EXPECT_EQ(0, s.m_ErrorCode);
    EXPECT_EQ(99, s.m_DeviceAccess);
    EXPECT_EQ(99, s.m_SpareCode);
    EXPECT_EQ(0, s.m_SpareViewCode);
    EXPECT_EQ(0, s.m_ProvisioningType);
    EXPECT_FALSE(s.m_DGMandatory);
    EXPECT_EQ(0u, s.m_SpareWord);
    EXPECT_EQ("", s.GetSystemName());
    EXPECT_EQ("", s.GetSnapDevPath());
    EXPECT_EQ(LsiSmisKxErrorMap, s.m_pErrorMap);
    EXPECT_EQ(PIT_OP_UNSET, s.m_PiTOperation);
    EXPECT_EQ(0, s.GetCapability());
    EXPECT_FALSE(s.m_ConsistencyMode);
    EXPECT_FALSE(s.m_ConsistencyGroupCreated);
    EXPECT_EQ(nullptr, s.m_Conn.m_pCIMClient.get());
    EXPECT_EQ(nullptr, s.m_Logger);
    EXPECT_EQ(CIM_DISCONNECTED, s.m_Conn.GetConnState());
    s.SetCapability(3);
    EXPECT_EQ(3, s.GetCapability());
}

// One object goes through all the setters in turn, so each block relies on what the earlier ones
// left behind. Moving a block changes the expected values of the blocks after it.
TEST(SnapshotObject, RecordsAreCopiedMemberByMember) {
    LSISnapshot s;
    KX_SMIS_SNAP::KxArrayParams a;
    a.arrayName = "ARRAY-1";
    a.address = "10.0.0.9";
    a.port = 5989;
    a.nameSpace = "root/x";
    a.userName = "u";
    a.password = "p";
    a.useSSL = true;
    // The array record feeds two places: its name becomes the object's system name, and the rest
    // goes to the CIMOM settings inside m_Conn, where the port 5989 is kept as the text "5989".
    s.SetArrayInfo(a);
    EXPECT_EQ("ARRAY-1", s.GetSystemName());
    EXPECT_EQ("10.0.0.9", s.m_Conn.m_Cimom.GetAddress().str());
    EXPECT_EQ("5989", s.m_Conn.m_Cimom.GetPort().str());
    EXPECT_EQ("root/x", s.m_Conn.m_Cimom.GetNameSpace().str());
    EXPECT_TRUE(s.m_Conn.m_Cimom.GetUseSSL());

    // A record whose caller set only texts keeps the numeric "not set" values, and an empty system
    // name keeps the array name.
    KxSnapParams p;
    p.snapName = "snap";
    p.sourceDev = "SRC";
    p.targetDev = "TGT";
    p.targetDG = "dg";
    p.targetSettingId = "set";
    p.servicePath = "svc";
    p.sourceDevPath = "srcpath";
    p.targetDevPath = "tgtpath";
    p.targetDGPath = "dgpath";
    p.targetSettingPath = "setpath";
    s.SetSnapInfo(p);
    EXPECT_EQ("ARRAY-1", s.GetSystemName());
    EXPECT_EQ(99, s.GetSnapOperation());
    EXPECT_FALSE(s.m_DGMandatory);
    EXPECT_EQ(99, s.m_SpareCode);
    EXPECT_EQ("snap", s.m_SnapName);
    EXPECT_EQ("SRC", s.GetSourceDev());
    EXPECT_EQ("TGT", s.GetSnapDevice());
    EXPECT_EQ("dg", s.m_TargetDG);
    EXPECT_EQ("set", s.m_TargetSettingId);
    EXPECT_EQ("svc", s.m_ServicePath);
    EXPECT_EQ("srcpath", s.GetSourceDevPath());
    EXPECT_EQ("tgtpath", s.GetSnapDevPath());
    EXPECT_EQ("dgpath", s.m_TargetDGPath);
    EXPECT_EQ("setpath", s.m_TargetSettingPath);

    // The same record is passed again with its remaining fields filled. The new values must
    // arrive, which shows that the 99 and false seen above came from the record's defaults and not
    // from a setter that skips these fields.
    p.systemName = "ARRAY-2";
    p.snapOperation = 5;
    p.dgMandatory = true;
    p.spareCode = 7;
    s.SetSnapInfo(p);
    EXPECT_EQ("ARRAY-2", s.GetSystemName());
    EXPECT_EQ(5, s.GetSnapOperation());
    EXPECT_TRUE(s.m_DGMandatory);
    EXPECT_EQ(7, s.m_SpareCode);

    // The view record replaces the target id and path even with empty texts.
    KxSnapViewParams v;
    v.initiatorPorts = "A,B";
    v.targetPorts = "T1";
    v.spareViewCode = 4;
    s.SetSnapViewInfo(v);
    // The target "TGT" set through SetSnapInfo is gone, because v never named a target. A caller
    // that uses both records must therefore repeat the target in the view record or set it
    // afterwards.
    EXPECT_EQ("", s.GetSnapDevice());
    EXPECT_EQ("", s.GetSnapDevPath());
    EXPECT_EQ("A,B", s.m_InitiatorPorts);
    EXPECT_EQ("T1", s.m_TargetPorts);
    EXPECT_EQ(4, s.m_SpareViewCode);
    EXPECT_EQ(99, s.m_DeviceAccess);
    v.deviceAccess = 2;
    s.SetSnapViewInfo(v);
    EXPECT_EQ(2, s.m_DeviceAccess);

    // An empty array name replaces the system name.
    KX_SMIS_SNAP::KxArrayParams empty;
    s.SetArrayInfo(empty);
    EXPECT_EQ("", s.GetSystemName());
    s.SetSnapStatus(KXSO::SNAP_STATUS_PREPARED);
    EXPECT_EQ(1, s.m_SnapStatus);
}

// A copy takes the table pointer, the logger and the texts, but not the CIM client. This is what
// lets each step work on its own copy and open and close its own connection.
TEST_F(EngineTest, CopiesShareTableAndLoggerAndConnectOnTheirOwn) {
    LSISnapshot s;
    Fill(s);
    s.m_PiTName = "pit";
    s.m_ConsistencyGroupName = "cg";
    {
        LSISnapshot copy(s);
        EXPECT_EQ(LsiSmisKxErrorMap, copy.m_pErrorMap);
        EXPECT_EQ(&log, copy.m_Logger);
        EXPECT_EQ(&log, copy.m_Conn.m_Logger);
        EXPECT_EQ(nullptr, copy.m_LSICimUtil.m_Logger);
        EXPECT_EQ("pit", copy.m_PiTName);
        EXPECT_EQ("cg", copy.m_ConsistencyGroupName);
        ASSERT_EQ(0, copy.m_Conn.ConnectCimom());
        // The copy is connected at this point and the original still has no client, so a
        // connection made in a copy does not show in its source.
        EXPECT_EQ(nullptr, s.m_Conn.m_pCIMClient.get());
        copy.m_Conn.DisconnectCimom();
    }
    LSISnapshot assigned;
    assigned = s;
    EXPECT_EQ(LsiSmisKxErrorMap, assigned.m_pErrorMap);
    EXPECT_EQ(systemName, assigned.GetSystemName());
    // The original still connects after its copies are gone.
    ASSERT_EQ(0, s.m_Conn.ConnectCimom());
    s.m_Conn.DisconnectCimom();
}

// Every row of the E-Series table, in order, and both lookups over it.
TEST(ErrorTable, EveryRowMapsAsListed) {
    // The columns follow the table: SMI-S code, vendor code, host number. A host number of -1
    // means that the row has none, and msgStart needs to hold only the beginning of the message.
    struct Row {
        int smis, vendor, host;
        const char* msgStart;
    };
    // The order matters, since row i is compared with table entry i. It is not numeric order:
    // 640009 and 640010 stand before 640004. A row added to the table has to be added here at the
    // same position.
    const Row rows[] = {
        {1, 1, -1, "SMIS internal error"},
        {3, 3, 60541, "SMIS Provider connection timeout"},
        {4, 4, -1, "SMIS method failed. 1) Possibly the secret key shared"},
        {5, 5, 60540, "Invalid Parameter for SMIS method"},
        {4096, 4096, 4096, "Background Job started"},
        {640001, 650006, 60551, "Failed, host mappings found"},
        {640002, 650007, 650007, "mapping not found"},
        {640003, 650008, 60542, "Volume not found in SMIS provider"},
        {640009, 650009, -1, "Insufficient parameters to proceed with SMIS method"},
        {640010, 650015, -1, "Supplied parameter for SMIS method not found in provider repository"},
        {640004, 650010, 60543, "Max number of snapshots exceeded for the source volume"},
        {640005, 650011, 60553, "Clone volume creation failed"},
        {640006, 650012, 60554, "Clone attach for replica failed"},
        {640007, 650013, 60552, "Disk group not found for snap/clone operation"},
        {640008, 650014, 60555, "CIMOM authentication failure, wrong credentials provided"},
    };
    LSISnapshot s;
    size_t i = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.smis);
        const auto& t = LsiSmisKxErrorMap[i++];
        EXPECT_EQ(r.smis, t.smisCode);
        EXPECT_EQ(r.vendor, t.vendorCode);
        EXPECT_EQ(r.host, t.hostCode);
        EXPECT_EQ(0, std::strncmp(r.msgStart, t.msg, std::strlen(r.msgStart)));
        // The old text makes sure that the lookup really overwrites the message and does not just
        // leave it alone.
        std::string msg = "stale";
        // The two lookups form a chain, the result of the first being the key of the second. For
        // example 640004 gives 650010, and 650010 then gives host number 60543.
        EXPECT_EQ(r.vendor, s.GetVendorSmisErrorCode(r.smis, &msg));
        EXPECT_EQ(t.msg, msg);
        EXPECT_EQ(r.host, s.GetKxSmisErrorCode(r.vendor));
    }
    // The fifteen rows above fill indexes 0 to 14, so index 15 is the end row with code 0. A new
    // table row shifts this index.
    EXPECT_EQ(0, LsiSmisKxErrorMap[15].smisCode);
    EXPECT_STREQ("Success", LsiSmisKxErrorMap[15].msg);
    EXPECT_NE(std::string::npos, std::string(LsiSmisKxErrorMap[2].msg).find("3) Please check the storage array logs"));

    // Codes found in the other column, unknown codes and the end row do not match.
    struct Miss {
        int code;
        bool vendorLookup;
    };
    // 650010 is a vendor code and so is not found among the SMI-S codes; 640004 fails the other
    // way round. 650009 gives -1 for another reason: its own row holds -1 as host number, so a
    // caller cannot tell this result from an unknown code.
    for (const Miss m : {Miss{650010, true}, Miss{0, true}, Miss{60552, true}, Miss{650009, false}, Miss{60552, false},
                         Miss{0, false}, Miss{640004, false}, Miss{2, true}}) {
        SCOPED_TRACE(m.code);
        std::string msg = "stale";
        if (m.vendorLookup) {
            EXPECT_EQ(-1, s.GetVendorSmisErrorCode(m.code, &msg));
            // A miss empties the message too, so no text of an earlier lookup survives.
            EXPECT_EQ("", msg);
        } else {
            EXPECT_EQ(-1, s.GetKxSmisErrorCode(m.code));
        }
    }
    EXPECT_EQ(650010, s.GetVendorSmisErrorCode(640004));

    // Without a table nothing matches.
    s.SetLSIErrorTable(nullptr);
    EXPECT_EQ(-1, s.GetVendorSmisErrorCode(1));
    EXPECT_EQ(-1, s.GetKxSmisErrorCode(3));
}

// setErrorMsg: what the host sees for a code, on each path.
TEST(SetErrorMsg, ReportsTheTableHostNumberOnlyWhereTheRowHasOne) {
    // The codes are vendor codes. 1, 4, 650015 and 650009 have rows with host number -1, while
    // 60541 is itself a host number and matches no vendor code; all five are logged without a
    // report.
    struct Case {
        int code;
        int host;  // 0: nothing reported
    } cases[] = {{3, 60541}, {5, 60540}, {650007, 650007}, {650010, 60543}, {4096, 4096},
                 {1, 0},     {4, 0},     {650015, 0},      {650009, 0},     {60541, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        s.SetLogger(&host);
        s.setErrorMsg(c.code, "some failure");
        EXPECT_EQ(c.code, s.m_ErrorCode);
        EXPECT_EQ("some failure", s.m_ErrorMsg);
        ASSERT_EQ(1u, host.logLines().size());
        // The line is written whether or not a report follows. On this path it has an empty tag
        // and the bare text; the tagged form with the code belongs to the paths tested below.
        EXPECT_EQ((kxtest::RecordingSnapInfo::LogLine{2, "", "some failure"}), host.logLines()[0]);
        if (c.host == 0) {
            EXPECT_TRUE(host.errors().empty());
        } else {
            ASSERT_EQ(1u, host.errors().size());
            EXPECT_EQ((kxtest::RecordingSnapInfo::ErrorReport{c.host, "some failure"}), host.errors()[0]);
        }
    }
}

TEST(SetErrorMsg, NoReportAfterAuthFailureWithoutLoggerOrTable) {
    {  // after the connection reported an authentication failure: a formatted line, no report
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        s.SetLogger(&host);
        // Code 3 would otherwise be reported as 60541, so the flag alone holds the report back.
        s.m_Conn.m_ErrorReported = true;
        s.setErrorMsg(3, "down");
        EXPECT_TRUE(host.errors().empty());
        ASSERT_EQ(1u, host.logLines().size());
        EXPECT_EQ((kxtest::RecordingSnapInfo::LogLine{2, "Snapshot::setErrorMsg", "ErrorCode 3: ErrorMsg = down"}),
                  host.logLines()[0]);
        EXPECT_EQ(3, s.m_ErrorCode);
        // A copy carries the flag.
        LSISnapshot copy(s);
        copy.setErrorMsg(5, "again");
        EXPECT_TRUE(host.errors().empty());
    }
    {  // without a host logger: the debug log only
        // The capture has to exist before setErrorMsg runs, as the line is looked for in what it
        // collected.
        kxtest::DebugCapture debug;
        LSISnapshot s;
        s.setErrorMsg(650008, "gone");
        EXPECT_EQ(650008, s.m_ErrorCode);
        EXPECT_EQ("gone", s.m_ErrorMsg);
        bool found = false;
        for (const auto& l : debug.lines())
            found = found || (l.tag == "Snapshot::setErrorMsg" && l.text == "ErrorCode 650008: ErrorMsg = gone");
        EXPECT_TRUE(found);
    }
    {  // without a table: logged with the code, no report
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        s.SetLogger(&host);
        s.SetLSIErrorTable(nullptr);
        s.setErrorMsg(3, "x");
        EXPECT_TRUE(host.errors().empty());
        ASSERT_EQ(1u, host.logLines().size());
        EXPECT_EQ("Snapshot::setErrorMsg", host.logLines()[0].tag);
    }
    {  // without a text: nothing logged, the code kept, the text emptied
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        s.SetLogger(&host);
        // The old text shows that a null message clears the field instead of leaving it as it was.
        s.m_ErrorMsg = "old";
        s.setErrorMsg(3, nullptr);
        EXPECT_TRUE(host.logLines().empty());
        EXPECT_TRUE(host.errors().empty());
        EXPECT_EQ(3, s.m_ErrorCode);
        EXPECT_EQ("", s.m_ErrorMsg);
    }
}

// The name is asked for on an open connection, which stays open while the system name changes. An
// unknown system gives an empty text.
TEST_F(EngineTest, VendorNameOfTheArray) {
    LSISnapshot s;
    Fill(s);
    ASSERT_EQ(0, s.m_Conn.ConnectCimom());
    EXPECT_EQ("NETAPP", s.GetVendorName());
    s.m_SystemName = "NO-SUCH-SYSTEM";
    EXPECT_EQ("", s.GetVendorName());
    s.m_Conn.DisconnectCimom();
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

// A table of the test's own: duplicates, a host number 4, and rows after the end row.
const KX_SMIS_SNAP::KX_SMIS_ERROR_MAP kOwnTable[] = {
    {10, 100, 7001, "first ten"},
    {10, 101, 7002, "second ten"},
    {11, 100, 7003, "another hundred"},
    {12, 102, 4, "host number four"},
    {13, 103, -1, nullptr},
    {0, 0, 0, "end"},
    {14, 104, 7004, "after the end"},
};

TEST(ErrorTable, LookupsTakeTheFirstRowBeforeTheEnd) {
    LSISnapshot s;
    s.SetLSIErrorTable(kOwnTable);
    std::string msg;
    EXPECT_EQ(100, s.GetVendorSmisErrorCode(10, &msg));
    EXPECT_EQ("first ten", msg);
    // Vendor code 100 stands in the first and the third row; the first wins, giving 7001 and not
    // 7003.
    EXPECT_EQ(7001, s.GetKxSmisErrorCode(100));
    msg = "stale";
    EXPECT_EQ(103, s.GetVendorSmisErrorCode(13, &msg));  // a row without a message
    EXPECT_EQ("", msg);
    // The row for 14 and 104 lies behind the row of zeros, which ends the search in both lookups.
    EXPECT_EQ(-1, s.GetVendorSmisErrorCode(14, &msg));
    EXPECT_EQ(-1, s.GetKxSmisErrorCode(104));

    // The logger is attached only now, so the counts below cover just the three setErrorMsg calls:
    // three log lines, but one report.
    kxtest::RecordingSnapInfo host;
    s.SetLogger(&host);
    s.setErrorMsg(102, "four");    // host number 4: nothing reported
    s.setErrorMsg(103, "none");    // -1: nothing reported
    s.setErrorMsg(100, "first");   // 7001
    ASSERT_EQ(1u, host.errors().size());
    EXPECT_EQ((kxtest::RecordingSnapInfo::ErrorReport{7001, "first"}), host.errors()[0]);
    EXPECT_EQ(3u, host.logLines().size());
}

// The port list must come back as it went in, and no client may remain afterwards. Each half has
// its own recorder, so the lines of the successful call cannot satisfy the checks on the failing
// one.
TEST_F(EngineTest, HostHbaPortsOnlyConnectsAndDisconnects) {
    LSISnapshot s;
    Fill(s);
    std::vector<std::string> ports{"kept"};
    kxtest::RecordingSnapInfo first;
    s.SetLogger(&first);
    s.GetHostHbaPorts("host", ports);
    EXPECT_EQ(std::vector<std::string>{"kept"}, ports);
    EXPECT_EQ(nullptr, s.m_Conn.m_pCIMClient.get());
    EXPECT_TRUE(LogHas(first, "KxCimConnection::DisconnectCimom"));
    EXPECT_FALSE(LogHas(first, "Snapshot::GetHostHbaPorts"));
    // With the simulator not listening the connection fails, and the call then leaves a log line
    // naming itself but reports no error to the host. Listening is resumed before the checks.
    sim->suspendListening();
    kxtest::RecordingSnapInfo host;
    s.SetLogger(&host);
    s.GetHostHbaPorts("host", ports);
    sim->resumeListening();
    EXPECT_TRUE(host.errors().empty());
    EXPECT_TRUE(LogHas(host, "Snapshot::GetHostHbaPorts"));
}

}  // namespace
}  // namespace enginetest
