// Engine capability from the engine record, and the array that holds a LUN among the host's
// configured arrays (against an in-process simulator).
#include "include/KXSOLsiAPI.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "platform/KxClock.h"
#include "platform/KxDeviceTree.h"
#include "sim/EseriesFixture.h"
#include "sim/Simulator.h"
#include "support/FakeOSUtil.h"
#include "support/RecordingSnapInfo.h"
#include "support/ScopedRegistry.h"

#include <gtest/gtest.h>

using kxtest::FakeOSUtil;
using kxtest::RecordingSnapInfo;

namespace {

// Exercises the lookup of an engine's vendor and capability, the search for the array that holds a
// LUN, the controller check and the choice of namespace. A fake host supplies the engine record,
// the array list and the details of each array; those details lead to the simulator, which answers
// as the provider. The ArraySearch fixture must have started the simulator and loaded its
// repository before a test builds details, because they use its port and system name. Call
// counters and recorded lines show how far a search went and why it stopped.
bool anyLineHas(const RecordingSnapInfo& si, const std::string& text) {
    for (const auto& l : si.logLines())
        if (l.text.find(text) != std::string::npos) return true;
    return false;
}

// Answers the engine record through a host that asks for larger buffers a number of times.
class GrowingEngineHost : public FakeOSUtil {
public:
    int listAsks = 0;  // listArrays keeps asking for a size this many times
    int listCalls = 0;
    int listArrays(const char* vendor, char sep, int size, char* buf) override {
        ++listCalls;
        // The size asked for is larger than the count so far by 100 and changes with each call:
        // 101, 102 and so on. The counter is raised first, so listAsks = 5 turns down calls one to
        // five.
        if (listCalls <= listAsks) return 100 + listCalls;
        return FakeOSUtil::listArrays(vendor, sep, size, buf);
    }
    int detailsAsks = 0;  // getArrayDetails keeps asking for a larger buffer this many times
    int detailsCalls = 0;
    int getArrayDetails(const char* name, char* buf, unsigned short& size) override {
        ++detailsCalls;
        if (detailsCalls <= detailsAsks) {
            // size is both input and output: the caller's buffer size comes in, and a size 100
            // larger goes back through it and as the result. The sum is an int, hence the cast to
            // 16 bits.
            size = static_cast<unsigned short>(size + 100);
            return size;
        }
        return FakeOSUtil::getArrayDetails(name, buf, size);
    }
};

}  // namespace

// The outputs show how far each lookup came. Without Capabilities the vendor is already filled in
// while the capability keeps its -7; without a vendor neither is set. Capabilities without leading
// digits, "x1", still succeeds with 0. Engine -1 is refused although a record exists for it.
TEST(Discovery, EngineCapability) {
    struct Row {
        const char* name;
        std::optional<std::string> record;
        short engine;
        bool ok;
        const char* vendor;
        int capability;
        const char* line;
    } rows[] = {
        {"both", std::string("{SnapVendorName:LSI,Capabilities:3}"), 54, true, "LSI", 3, nullptr},
        {"no digits", std::string("{SnapVendorName:LSI,Capabilities:x1}"), 54, true, "LSI", 0, nullptr},
        {"engine -1", std::string("{SnapVendorName:LSI,Capabilities:3}"), -1, false, "", -7, "ID -1 passed as Engine ID"},
        {"no record", std::nullopt, 54, false, "", -7, "Failed to get engine info. EngineId [54]"},
        {"no vendor", std::string("{Capabilities:3}"), 54, false, "", -7, "Failed to get the SnapVendorName of Engine id [54]"},
        {"no caps", std::string("{SnapVendorName:LSI}"), 54, false, "LSI", -7, "Failed to get the Capabilities of Engine id [54]"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FakeOSUtil os;
        // In the "no record" row nothing is set, so the host has no answer for engine 54.
        if (r.record) os.setEngineRecord(r.engine, *r.record);
        RecordingSnapInfo si;
        std::string vendor;
        int cap = -7;
        EXPECT_EQ(r.ok, getSnapEngineVendorCapability(&si, &os, r.engine, vendor, cap));
        EXPECT_EQ(r.vendor, vendor);
        EXPECT_EQ(r.capability, cap);
        if (r.line) {
            EXPECT_TRUE(anyLineHas(si, r.line));
        }
    }
    // A record larger than the first buffer is fetched with the size the host asks for.
    FakeOSUtil os;
    // The 3000 padding characters make the record outgrow the first buffer, while the two items
    // needed stand at its front.
    os.setEngineRecord(54, "{SnapVendorName:LSI,Capabilities:1,pad:" + std::string(3000, 'p') + "}");
    RecordingSnapInfo si;
    std::string vendor;
    int cap = 0;
    EXPECT_TRUE(getSnapEngineVendorCapability(&si, &os, 54, vendor, cap));
    EXPECT_EQ(1, cap);
}

// A record that keeps growing between the calls is asked for three times at the most.
TEST(Discovery, EngineRecordFetchedInThreeCallsAtMost) {
    // Every growth costs one more call: one growth needs two calls, two need three. With five the
    // third answer is still too small and the lookup gives up.
    struct Row {
        const char* name;
        int grows;  // the record grows before each of this many calls
        bool ok;
        int calls;
    } rows[] = {{"grows once", 1, true, 2}, {"grows twice", 2, true, 3}, {"keeps growing", 5, false, 3}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FakeOSUtil os;
        std::string record = "{SnapVendorName:LSI,Capabilities:1,pad:}";
        os.setEngineRecord(54, record);
        int calls = 0;
        os.setBeforeEngineAnswer([&](int engine) {
            // Once the record has grown the wanted number of times it stays as it is, so the next
            // call can succeed. The count goes on and gives the total number of calls.
            if (++calls > r.grows) return;
            // The padding goes in before the closing brace, which keeps the record well formed.
            // The same string is extended each time, so the growth adds up by 2000 per call.
            record.insert(record.size() - 1, std::string(2000, 'p'));
            os.setEngineRecord(engine, record);
        });
        RecordingSnapInfo si;
        std::string vendor;
        int cap = 0;
        EXPECT_EQ(r.ok, getSnapEngineVendorCapability(&si, &os, 54, vendor, cap));
        EXPECT_EQ(r.calls, calls);
        EXPECT_EQ(r.ok ? 1 : 0, cap);
        EXPECT_EQ(!r.ok, anyLineHas(si, "Failed to get engine info. EngineId [54]"));
    }
}

// Gives each test a simulator with a freshly loaded repository, a host whose engine 54 has the
// vendor NETAPP, and helpers that point an array or a device at that simulator.
class ArraySearch : public ::testing::Test {
protected:
    void SetUp() override {
        // The namespace is fixed in the registry here, so most tests do not depend on discovery.
        // The namespace test removes it again for the rows that need another source.
        m_Reg.set("Vellomarch", "KX_PEGASUS_FAULT_RETRY", "0").set("~Vellomarch", "LSI_SMIS_PORT", "");
        m_Reg.set("~Vellomarch", "LSI_SMIS_USE_HTTPS", "").set("Vellomarch", "LSI_OEM_NAMESPACE", "root/netapp/santricity");
        m_Sim.start();
        m_Sim.withRepository([&](kxsim::Repository& repo) {
            // Clearing first leaves only the fixture's objects, and m_Info then carries the system
            // name and volume ids that the tests compare with.
            repo.clear();
            m_Info = kxsim::loadEseriesFixture(repo, kxsim::EseriesFixtureOptions());
        });
        m_Os.setEngineId(54);
        // The vendor in this record is the one named in the message about missing array entries.
        m_Os.setEngineRecord(54, "{SnapVendorName:NETAPP,Capabilities:1}");
    }
    // Builds an array's details in the brace format of the host records. The host is the loopback
    // address and the login is the simulator's default one, so what tells arrays apart here is the
    // array id.
    std::string details(const std::string& arrayId, int port) {
        return "{arrayId:" + arrayId + ",hostName:127.0.0.1,hostUserName:" + kxsim::kDefaultUser +
               ",hostPassword:" + kxsim::kDefaultPassword + ",port:" + std::to_string(port) + "}";
    }
    // The port is set in the device's own configuration as well as in the array details, so each
    // new RecordingSnapInfo that will reach the provider needs this call.
    void usePort(RecordingSnapInfo& si, int port) { si.setConfig("SMCONFIG_NAME_SMIS_SERVER_PORT", std::to_string(port)); }

    KxVirtualClock m_Clock;
    // Built from m_Clock, so it has to be declared after it: members are constructed in the order
    // of declaration and destroyed in reverse.
    KxScopedClock m_Scope{m_Clock};
    kxtest::ScopedRegistry m_Reg;
    kxsim::Simulator m_Sim;
    kxsim::EseriesFixtureInfo m_Info;
    // With its counters at 0 this host behaves like a plain FakeOSUtil; a test raises them to make
    // it ask for larger buffers.
    GrowingEngineHost m_Os;
};

TEST_F(ArraySearch, FindsTheArrayThatHoldsTheLun) {
    // The empty name in the middle must be passed over without ending the search. OTHER leads to
    // the same simulator under a system name that is not loaded there, so it is tried first and
    // does not match.
    m_Os.setArrays(std::vector<std::string>{"OTHER", "", "REAL"});
    m_Os.setArrayDetails("OTHER", details("OTHERSYSTEM", m_Sim.port()));
    m_Os.setArrayDetails("REAL", details(m_Info.systemName, m_Sim.port()));
    RecordingSnapInfo si;
    usePort(si, m_Sim.port());
    std::string arrayId;
    EXPECT_TRUE(CheckandGetArrayID(&m_Os, &si, arrayId, m_Info.volumeIds.at(1), false));
    EXPECT_EQ(m_Info.systemName, arrayId);
    EXPECT_TRUE(anyLineHas(si, "Array:[OTHER]"));
    EXPECT_TRUE(anyLineHas(si, "Array:[REAL]"));

    std::string none = "keep";
    RecordingSnapInfo si2;
    usePort(si2, m_Sim.port());
    // No volume has this id, so every array is tried in vain, and the caller's text stays as it
    // was.
    EXPECT_FALSE(CheckandGetArrayID(&m_Os, &si2, none, "600A0B80DEADBEEF0000000000000000", false));
    EXPECT_EQ("keep", none);
    EXPECT_TRUE(si2.selectedArrays().empty());

    // With the select flag each array tried is selected for the device, in list order.
    RecordingSnapInfo si3;
    usePort(si3, m_Sim.port());
    EXPECT_TRUE(CheckandGetArrayID(&m_Os, &si3, arrayId, m_Info.volumeIds.at(1), true));
    // The names selected are the array ids from the details, not the names in the list:
    // OTHERSYSTEM for the entry OTHER.
    EXPECT_EQ((std::vector<std::string>{"OTHERSYSTEM", m_Info.systemName}), si3.selectedArrays());
}

// kxso_identifyDevices finds the array of a virtual machine's disk without selecting it for the
// snapshot's device: a later call on that device still works against the device's own array.
TEST_F(ArraySearch, IdentifyDevicesSelectsNoArray) {
    m_Os.setArrays(std::vector<std::string>{"REAL"});
    m_Os.setArrayDetails("REAL", details(m_Info.systemName, m_Sim.port()));
    std::string inquiry(36, '\0');
    // In standard SCSI inquiry data the vendor takes bytes 8 to 15 and the product bytes 16 to 31.
    // The text has exactly 24 characters, so the data keeps its length of 36.
    inquiry.replace(8, 24, "NETAPP  INF-01-00       ");
    std::string hex;
    // Reading the bytes as unsigned keeps each one at two hex digits; a negative char would be
    // widened and print more. 'N' becomes "4e", and the third place in the buffer is for the
    // terminator.
    for (unsigned char b : inquiry) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    const std::string vol = m_Info.volumeIds.at(1);
    const std::string disk = "{modtype:vmware,standardinqury:" + hex + ",version:10,lunuuid:naa.xxxxxx" + vol + "}";
    // The key repeats the padded vendor and product from the inquiry data, trailing spaces
    // included, so that the disk is filed under its own device type.
    const std::string key = "NETAPP  |::|INF-01-00       ";
    RecordingSnapInfo si;
    usePort(si, m_Sim.port());
    // The stored identifier names the same volume as target device that the disk carries in its
    // lunuuid, which is why the disk stays in the map.
    si.putMetadata(1, m_Info.systemName + "*4*S*U*SP*PP*" + vol + "*TP");
    KxsoDeviceMap map = {{key, {disk}}};
    KXSO::SnapInfo* devices[] = {&si};
    EXPECT_EQ(0, kxso_identifyDevices(devices, 1, map, 3, nullptr, &m_Os));
    EXPECT_EQ(std::vector<std::string>{disk}, map[key]);
    EXPECT_TRUE(si.selectedArrays().empty());
}

// MISSING is in the list but has no details. The search ends there, so REAL is not reached
// although it holds the volume; compare the unreachable provider below, where the search goes on.
TEST_F(ArraySearch, UnreadableDetailsStopTheSearch) {
    m_Os.setArrays(std::vector<std::string>{"OTHER", "MISSING", "REAL"});
    m_Os.setArrayDetails("OTHER", details("OTHERSYSTEM", m_Sim.port()));
    m_Os.setArrayDetails("REAL", details(m_Info.systemName, m_Sim.port()));
    RecordingSnapInfo si;
    usePort(si, m_Sim.port());
    std::string arrayId;
    EXPECT_FALSE(CheckandGetArrayID(&m_Os, &si, arrayId, m_Info.volumeIds.at(1), false));
    EXPECT_TRUE(anyLineHas(si, "Error:Unable to get login credentials for Array [MISSING]"));
    EXPECT_TRUE(arrayId.empty());
}

TEST_F(ArraySearch, AnArrayListThatNeverFitsIsUnusable) {
    m_Os.setArrays(std::vector<std::string>{"REAL"});
    // The list does hold a usable array, so the failure comes only from the host asking for a
    // larger buffer on each of the three calls.
    m_Os.listAsks = 5;
    RecordingSnapInfo si;
    std::string arrayId;
    EXPECT_FALSE(CheckandGetArrayID(&m_Os, &si, arrayId, m_Info.volumeIds.at(1), false));
    EXPECT_EQ(3, m_Os.listCalls);
    EXPECT_TRUE(anyLineHas(si, "Error:Array list returned by the DB seems to be empty  cannot go ahead"));
    // The ASSERT protects the reads of element 0 below. Besides the logged line, the device
    // receives exactly one error, which names the vendor.
    ASSERT_EQ(1u, si.errors().size());
    EXPECT_EQ(62005, si.errors()[0].number);
    EXPECT_EQ("No array entries were found in Array Management for [NETAPP] vendor. Please ensure that the array "
              "details are configured in Array Management.",
              si.errors()[0].text);
}

// The controller-path check: the host device's serial must occur in the volume's current controller.
TEST_F(ArraySearch, ControllerPathMatchComparesTheSerial) {
    const std::string vol = m_Info.volumeIds.at(1);
    auto dev = [](const std::string& serial) {
        KxSimulatedDevice d;
        d.standardInquiry = std::vector<uint8_t>(36, ' ');
        // Page 0x80 is the SCSI unit serial number page: a header of four bytes, the last of them
        // the length, then the serial. For "021540000123" the length is 12.
        d.vpdPages[0x80] = {0, 0x80, 0, static_cast<uint8_t>(serial.size())};
        d.vpdPages[0x80].insert(d.vpdPages[0x80].end(), serial.begin(), serial.end());
        return d;
    };
    // This device has no page 0x80, so there is no serial to compare, and its row expects a match.
    KxSimulatedDevice no80;
    no80.standardInquiry = std::vector<uint8_t>(36, ' ');
    KxDeviceTree::setSimulatedDevices({{"/dev/sdm", dev("021540000123")}, {"/dev/sdn", dev("999999")},
                                       {"/dev/sdo", no80}});
    struct Row {
        const char* device;
        bool match;
    } rows[] = {{"/dev/sdm", true}, {"/dev/sdn", false}, {"/dev/sdo", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.device);
        RecordingSnapInfo si;
        si.setArrayInfo(details(m_Info.systemName, m_Sim.port()));
        usePort(si, m_Sim.port());
        si.putMetadata(1, m_Info.systemName + "*4*S*SRC*SP*PP*" + vol + "*null");
        std::string controller;
        // The controller text is returned in every row, including the one whose serial 999999 does
        // not occur in it.
        EXPECT_EQ(r.match, isControllerPathMatch(&si, &m_Os, r.device, controller));
        EXPECT_EQ("Controller A, serial 021540000123", controller);
        EXPECT_EQ(!r.match, anyLineHas(si, "does not match"));
    }
    // The simulated devices are set through static functions and would outlast this test, so they
    // are removed at its end.
    KxDeviceTree::clearSimulatedDevices();
}

// The namespace: what the provider's interop namespace names, unless the array configuration names
// a non-empty one; a registry override applies even when empty (then the built-in default).
TEST_F(ArraySearch, NamespaceFromInteropAndItsOverrides) {
    // SetUp has already loaded a repository with default options; it is replaced here by one with
    // a namespace that no other row names, so a discovered value can be recognised.
    kxsim::EseriesFixtureOptions opts;
    opts.nameSpace = "root/lsi/found";
    m_Sim.withRepository([&](kxsim::Repository& repo) {
        repo.clear();
        m_Info = kxsim::loadEseriesFixture(repo, opts);
    });
    struct Row {
        const char* name;
        // The optional keeps "not set" apart from "set but empty". An empty configured namespace
        // is ignored, while an empty registry value overrides even root/cfg.
        std::optional<std::string> cfgNs, regNs;
        bool snapOverload;  // namespace from the stored service path instead
        const char* ns;
    } rows[] = {
        {"discovered", {}, {}, false, "root/lsi/found"},
        {"configured but empty", std::string(""), {}, false, "root/lsi/found"},
        {"configured", std::string("root/cfg"), {}, false, "root/cfg"},
        {"registry empty", std::string("root/cfg"), std::string(""), false, "root/netapp/santricity"},
        {"service path", {}, {}, true, "root/from/path"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        kxtest::ScopedRegistry reg;
        // Rows without a registry value must drop the one fixed by SetUp, or it would override the
        // source under test. The scoped registry of a row lasts only for that row.
        if (r.regNs)
            reg.set("Vellomarch", "LSI_OEM_NAMESPACE", *r.regNs);
        else
            m_Reg.clear("Vellomarch", "LSI_OEM_NAMESPACE");
        RecordingSnapInfo si;
        si.setArrayInfo(details(m_Info.systemName, m_Sim.port()));
        usePort(si, m_Sim.port());
        if (r.cfgNs) si.setConfig("SMCONFIG_NAME_SMIS_NAMESPACE", *r.cfgNs);
        LSISnapshot snap;
        snap.SetLogger(&si);
        // The type of the last argument picks the overload of initArrayParams: a string takes the
        // namespace from the service path, here the part between the host and the colon, and a
        // bool takes it from the other sources.
        if (r.snapOverload) {
            snap.m_ServicePath = "//127.0.0.1/root/from/path:NETAPP_ReplicationService.Name=\"R\"";
            std::string cache;
            ASSERT_TRUE(initArrayParams(snap, &si, m_Info.systemName.c_str(), cache));
        } else {
            ASSERT_TRUE(initArrayParams(snap, &si, m_Info.systemName.c_str(), false));
        }
        EXPECT_EQ(r.ns, snap.m_Conn.m_Cimom.GetNameSpace().str());
    }
}

// The first array's provider cannot be reached: the search goes on with the next array.
TEST_F(ArraySearch, UnreachableProviderGoesOnToTheNextArray) {
    m_Os.setArrays(std::vector<std::string>{"DOWN", "REAL"});
    std::string down = details("DOWNSYSTEM", m_Sim.port());
    // details() writes the loopback address as the host; its nine characters are replaced, which
    // leaves the rest of the record as it was.
    down.replace(down.find("127.0.0.1"), 9, "127.0.0.2");  // nothing listens there
    m_Os.setArrayDetails("DOWN", down);
    m_Os.setArrayDetails("REAL", details(m_Info.systemName, m_Sim.port()));
    RecordingSnapInfo si;
    usePort(si, m_Sim.port());
    std::string arrayId;
    // Unlike missing details, a failed connection does not end the search, so REAL is still tried
    // and found.
    EXPECT_TRUE(CheckandGetArrayID(&m_Os, &si, arrayId, m_Info.volumeIds.at(1), false));
    EXPECT_EQ(m_Info.systemName, arrayId);
}

// Array details larger than the first buffer are read with the size the host asks for; a host that
// asks for more on every call is given up after three calls.
TEST_F(ArraySearch, ArrayDetailsBufferGrowsThreeCallsAtMost) {
    struct Row {
        const char* name;
        int asks;
        bool found;
        int calls;
    } rows[] = {{"record of 5000 bytes", 0, true, 2}, {"asks twice more", 2, true, 3}, {"never fits", 5, false, 3}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new host per row starts its call counter at 0. SetUp prepared only m_Os, so the engine
        // id and record have to be set again.
        GrowingEngineHost os;
        os.setEngineId(54);
        os.setEngineRecord(54, "{SnapVendorName:NETAPP,Capabilities:1}");
        os.setArrays(std::vector<std::string>{"REAL"});
        std::string record = details(m_Info.systemName, m_Sim.port());
        // asks == 0 marks the row whose record is really too large: the first call learns the size
        // and the second reads it. In the other rows the counter makes the host ask for more.
        if (r.asks == 0) record.insert(record.size() - 1, ",pad:" + std::string(5000, 'p'));
        os.setArrayDetails("REAL", record);
        os.detailsAsks = r.asks;
        RecordingSnapInfo si;
        usePort(si, m_Sim.port());
        std::string arrayId;
        EXPECT_EQ(r.found, CheckandGetArrayID(&os, &si, arrayId, m_Info.volumeIds.at(1), false));
        // Only one array is listed, so the count is the number of calls made for a single record.
        EXPECT_EQ(r.calls, os.detailsCalls);
        EXPECT_EQ(!r.found, anyLineHas(si, "Error:Unable to get login credentials for Array [REAL]"));
    }
}
