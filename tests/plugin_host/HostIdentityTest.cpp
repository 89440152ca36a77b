// Host identity, initiators, device lists, bus rescan and the host preamble.
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "support/FakeOSUtil.h"
#include "support/RecordingSnapInfo.h"
#include "support/ScopedRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

using kxtest::FakeOSUtil;
using kxtest::RecordingSnapInfo;
using kxtest::ScopedRegistry;

namespace {

// Looks for a plain, case-sensitive substring in the lines of any level, so a check holds even
// when the logged line carries more text around it.
bool anyLineHas(const RecordingSnapInfo& si, const std::string& text) {
    for (const auto& l : si.logLines())
        if (l.text.find(text) != std::string::npos) return true;
    return false;
}

// Records the size-asking calls and answers from scripts.
class ScriptedOSUtil : public FakeOSUtil {
public:
    // Call n takes entry n-1; once the script is used up the answer is 0. An empty script
    // therefore succeeds on the first call, while {9000, 0} asks for 9000 bytes first and then
    // delivers.
    std::vector<int> listAnswers;  // listDevices: answers in turn (0 fills the text)
    std::string listText;
    std::vector<std::pair<int, bool>> listCalls;  // size, buffer zeroed
    // An entry of 0, or a call past the end of the vector, falls through to the fixed answer, so
    // {2000} means one refusal and then success.
    std::vector<unsigned short> initiatorAsks;   // detectInitiator: sizes asked for in turn (0: answer)
    std::vector<unsigned short> initiatorCalls;  // sizes passed

    // Checks the buffer before anything is written to it, so the recorded flag describes what the
    // caller handed over. A null buffer is recorded as not zeroed.
    int listDevices(const char*, const char*, char, int size, char* buf) override {
        bool zeroed = buf != nullptr;
        for (int i = 0; buf != nullptr && i < size; ++i)
            if (buf[i] != '\0') zeroed = false;
        listCalls.emplace_back(size, zeroed);
        // The call has already been recorded, so the list size is 1 on the first call and the
        // index has to be size minus 1.
        const int answer = listCalls.size() <= listAnswers.size() ? listAnswers[listCalls.size() - 1] : 0;
        // The text is copied only if its terminator fits too: 17 characters need a size of at
        // least 18. If it does not fit, the answer is still 0 and the buffer stays as it was.
        if (answer == 0 && buf != nullptr && static_cast<size_t>(size) > listText.size())
            std::memcpy(buf, listText.c_str(), listText.size() + 1);
        return answer;
    }
    // The size goes both ways: in comes the caller's buffer size, out goes the size this host
    // wants. A wish is reported as false with a nonzero size, which a caller can tell from the
    // plain failure below, where the size is 0.
    bool detectInitiator(const char*, const char*, char* buf, unsigned short& size, bool& iscsi) override {
        initiatorCalls.push_back(size);
        const size_t i = initiatorCalls.size() - 1;
        if (i < initiatorAsks.size() && initiatorAsks[i] != 0) {
            size = initiatorAsks[i];
            return false;
        }
        // The answer "aa:bb" takes six bytes with its terminator, so anything smaller fails before
        // the strcpy.
        if (buf == nullptr || size < 6) {
            size = 0;
            return false;
        }
        std::strcpy(buf, "aa:bb");
        iscsi = false;
        return true;
    }
};

}  // namespace

// The device path decides where the identifier comes from: a plain path gives the name of the
// machine, a {modtype:vmware...} descriptor gives the host id set on the device.
TEST(HostIdentity, HostIdentifierOfPhysicalHostsAndVirtualMachines) {
    char name[1024] = {};
    gethostname(name, sizeof name);
    RecordingSnapInfo physical;
    physical.setDevicePath(std::string("/dev/sdb"));
    // Set although the path is a physical one, so the comparison with gethostname below would fail
    // if the host id were preferred.
    physical.setHostId(std::string("vm-host-id"));
    std::string id;
    EXPECT_TRUE(getHostIdentifier(&physical, id));
    EXPECT_EQ(name, id);

    RecordingSnapInfo vm;
    vm.setDevicePath(std::string("{modtype:vmware,x:1}"));
    vm.setHostId(std::string("vm-host-id"));
    EXPECT_TRUE(getHostIdentifier(&vm, id));
    EXPECT_EQ("vm-host-id", id);

    RecordingSnapInfo vmNoId;
    vmNoId.setDevicePath(std::string("{modtype:vmware}"));
    // A failed lookup has to leave the caller's string alone; the marker would show an emptied or
    // overwritten result.
    id = "keep";
    EXPECT_FALSE(getHostIdentifier(&vmNoId, id));
    EXPECT_EQ("keep", id);
    EXPECT_TRUE(anyLineHas(vmNoId, "Error: KXSOLSIAPI::getHostIdentifier Unable to get the host identifier"));
}

// The first initiator fixes the kind, and the others are kept only if they share it. In the first
// row two colon names survive and the iqn name is dropped; in the second the iqn name stays alone.
TEST(HostIdentity, InitiatorListKeepsThePreferredKind) {
    struct Row {
        std::vector<FakeOSUtil::Initiator> initiators;  // the first is the preferred one
        std::vector<std::string> list;
        bool iscsi;
    } rows[] = {
        {{{"10:00:00:00:c9:12:34:56", false}, {"iqn.1998-01.com.x:h1", true}, {"21:00:00:1b:32:0a", false}},
         {"10:00:00:00:c9:12:34:56", "21:00:00:1b:32:0a"},
         false},
        {{{"iqn.1998-01.com.x:h1", true}, {"10:00:00:00:c9:12:34:56", false}, {"21:00:00:1b:32:0a", false}},
         {"iqn.1998-01.com.x:h1"},
         true},
    };
    for (const Row& r : rows) {
        FakeOSUtil os;
        os.setInitiators(r.initiators);
        RecordingSnapInfo si;
        // The entry already present has to survive in front of the new ones: detectHbalist
        // appends, unlike getDeviceList, which replaces what its vector held.
        std::vector<std::string> list = {"already"};
        // Starts as the opposite of the expected value, so the check passes only if the function
        // really writes the flag.
        bool iscsi = !r.iscsi;
        ASSERT_TRUE(detectHbalist(&si, &os, list, "host", "A1", iscsi));
        std::vector<std::string> want = {"already"};
        want.insert(want.end(), r.list.begin(), r.list.end());
        EXPECT_EQ(want, list);
        EXPECT_EQ(r.iscsi, iscsi);
    }
    FakeOSUtil none;
    RecordingSnapInfo si;
    std::vector<std::string> list;
    bool iscsi = false;
    EXPECT_FALSE(detectHbalist(&si, &none, list, "host", "A1", iscsi));
    EXPECT_TRUE(anyLineHas(si, "Error: Unable to detect initiator info."));
}

// A host whose initiator list carries type bytes of its own choosing.
class TypedListOSUtil : public FakeOSUtil {
public:
    std::string names;
    std::string types;
    // Works in two steps: a null list reports the sizes needed and returns false, then the call
    // with buffers copies the data. The second step does not check the sizes passed, so the caller
    // must allocate what the first step reported.
    bool detectInitiatorList(const char*, const char*, char* list, unsigned short& listSize, char* typeBuf,
                             unsigned short& typeSize, unsigned short) override {
        if (list == nullptr) {
            // The names count their terminator and the type bytes have none: "a:1,b:2,c:3" with
            // two types reports 12 and 2.
            listSize = static_cast<unsigned short>(names.size() + 1);
            typeSize = static_cast<unsigned short>(types.size());
            return false;
        }
        std::memcpy(list, names.c_str(), names.size() + 1);
        if (typeBuf != nullptr) std::memcpy(typeBuf, types.data(), types.size());
        return true;
    }
};

TEST(HostIdentity, InitiatorTypeBytesOtherThanThePreferredKindAreSkipped) {
    struct Row {
        bool iscsi;  // the preferred kind
        // One byte per name by position, 0 for the non-iSCSI kind and 1 for iSCSI. The strings are
        // built with an explicit length because a zero byte would otherwise end them. With the
        // types 1, 0, 0 and the non-iSCSI kind preferred, a:1 is dropped while b:2 and c:3 stay.
        std::string types;
        std::vector<std::string> kept;
    } rows[] = {
        {false, std::string("\x00\x02", 2), {"a:1"}},          // 2 is neither kind; c has no type byte
        {true, std::string("\x01\x07", 2), {"a:1"}},
        {false, std::string("\x01\x00\x00", 3), {"b:2", "c:3"}},
        {true, std::string("\x00\x01\x01", 3), {"b:2", "c:3"}},
    };
    for (const Row& r : rows) {
        TypedListOSUtil os;
        os.names = "a:1,b:2,c:3";
        os.types = r.types;
        // This entry settles the preferred kind. The names come from the overridden list call,
        // which is why "pref" does not appear in any expected result.
        os.setInitiators({{"pref", r.iscsi}});
        RecordingSnapInfo si;
        std::vector<std::string> list;
        bool iscsi = !r.iscsi;
        ASSERT_TRUE(detectHbalist(&si, &os, list, "host", "A1", iscsi));
        EXPECT_EQ(r.kept, list);
        EXPECT_EQ(r.iscsi, iscsi);
    }
}

// With the flag false the colons go and the letters turn to upper case; with true the names pass
// unchanged. Both forms are joined by commas without a trailing one, and an empty list gives an
// empty string.
TEST(HostIdentity, ConvertHbaList) {
    RecordingSnapInfo si;
    EXPECT_EQ("10000000C9AABB01,2100001B320A",
              convertHbaList(&si, {"10:00:00:00:c9:aa:bb:01", "21:00:00:1b:32:0a"}, false));
    EXPECT_EQ("iqn.x:h1,iqn.y:h2", convertHbaList(&si, {"iqn.x:h1", "iqn.y:h2"}, true));
    const std::string longIqn = "iqn.2001-04.com.example:" + std::string(200, 'n');  // names are carried whole
    EXPECT_EQ(longIqn + ",a:b", convertHbaList(&si, {longIqn, "a:b"}, true));
    EXPECT_EQ(std::string(150, 'A'), convertHbaList(&si, {std::string(150, 'a')}, false));
    EXPECT_EQ("", convertHbaList(&si, {}, false));
    // The line examined belongs to the conversion of the empty list just above, so the closing
    // message is written even when there was nothing to convert.
    const std::vector<RecordingSnapInfo::LogLine> last = {si.logLines().back()};
    EXPECT_EQ(" converted hba list to string ", last[0].text);
    EXPECT_EQ("KxSnapLSI::convertHbaList", last[0].tag);
}

// The first attempt offers 1024 bytes, the host asks for 2000, and the second attempt must pass
// exactly that. The answer "aa:bb" comes back converted as AABB.
TEST(HostIdentity, DetectHbaAsksAgainWithTheSizeTheHostNeeds) {
    ScriptedOSUtil os;
    os.initiatorAsks = {2000};
    RecordingSnapInfo si;
    std::string name;
    bool iscsi = true;
    ASSERT_TRUE(detectHBA(&si, name, iscsi, "A1", &os, "host"));
    EXPECT_EQ((std::vector<unsigned short>{1024, 2000}), os.initiatorCalls);
    EXPECT_EQ("AABB", name);
    EXPECT_FALSE(iscsi);

    ScriptedOSUtil forever;  // keeps asking: bounded
    // One more wish than the function may follow: it calls with 1024, 2000 and 3000, then gives
    // up, so the later entries are not reached.
    forever.initiatorAsks = {2000, 3000, 4000, 5000};
    EXPECT_FALSE(detectHBA(&si, name, iscsi, "A1", &forever, "host"));
    EXPECT_EQ(3u, forever.initiatorCalls.size());
}

// Covers the splitting of the star-separated text first, then the calls that fetch it. An empty
// entry between two stars is kept, a star at the end adds none, and the star inside a descriptor's
// braces does not split it.
TEST(HostIdentity, DeviceListTexts) {
    struct Row {
        const char* text;
        std::vector<std::string> entries;
    } rows[] = {
        {"/dev/sdb*/dev/sdc*/dev/sdd", {"/dev/sdb", "/dev/sdc", "/dev/sdd"}},
        {"/dev/sdb**/dev/sdc", {"/dev/sdb", "", "/dev/sdc"}},
        {"/dev/sdb*", {"/dev/sdb"}},
        {"", {}},
        {"{modtype:vmware,a:x*y}*{modtype:vmware,b:2}", {"{modtype:vmware,a:x*y}", "{modtype:vmware,b:2}"}},
    };
    for (const Row& r : rows) EXPECT_EQ(r.entries, splitDeviceList(r.text)) << r.text;

    ScriptedOSUtil os;
    // A positive answer is the size the host needs, 0 means the text was delivered, and a negative
    // one is a failure.
    os.listAnswers = {9000, 0};
    os.listText = "/dev/sdb*/dev/sdc";
    RecordingSnapInfo si;
    // Must be gone afterwards: the fetched list replaces the old content.
    std::vector<std::string> devices = {"stale"};
    ASSERT_TRUE(getDeviceList(&si, devices, &os, "host", false, ""));
    EXPECT_EQ((std::vector<std::string>{"/dev/sdb", "/dev/sdc"}), devices);
    ASSERT_EQ(2u, os.listCalls.size());
    EXPECT_EQ(4096, os.listCalls[0].first);
    EXPECT_EQ(9000, os.listCalls[1].first);
    // The larger buffer has to arrive cleared as well, not just resized.
    EXPECT_TRUE(os.listCalls[1].second);

    // The call itself succeeds here, with answer 0 and no text; an empty list still counts as a
    // failure and has a log text of its own.
    ScriptedOSUtil empty;
    empty.listText = "";
    EXPECT_FALSE(getDeviceList(&si, devices, &empty, "host", false, ""));
    EXPECT_TRUE(anyLineHas(si, "Device list is empty"));
    ScriptedOSUtil failing;
    failing.listAnswers = {-1};
    EXPECT_FALSE(getDeviceList(&si, devices, &failing, "host", false, ""));
    EXPECT_TRUE(anyLineHas(si, "Unable to get the device list"));
    ScriptedOSUtil growing;  // keeps asking: bounded
    // The sizes passed are 4096, 5000 and 6000; the third wish, 7000, is no longer followed.
    growing.listAnswers = {5000, 6000, 7000, 8000};
    EXPECT_FALSE(getDeviceList(&si, devices, &growing, "host", false, ""));
    EXPECT_EQ(3u, growing.listCalls.size());
}

namespace {
// listArrays asks once for the given size, then answers as the fake does.
class AskingArrays : public FakeOSUtil {
public:
    int asked = 0;
    int calls = 0;
    // The first call returns the scripted wish whatever size was offered and leaves the buffer
    // untouched. Later calls go to the base class, so the call count shows whether the caller came
    // back with a bigger buffer.
    int listArrays(const char* vendor, char sep, int size, char* buf) override {
        if (++calls == 1) return asked;
        return FakeOSUtil::listArrays(vendor, sep, size, buf);
    }
};
}  // namespace

// A buffer size the host asks for is bounded at 16 MiB: above it nothing is allocated, the function
// logs its allocation text and fails.
TEST(HostIdentity, HostAskedSizesAreBounded) {
    // The limit itself is still allowed: 16777216 passes and 16777217 is refused. The last row is
    // the largest int, where adding even one byte for a terminator would overflow.
    const int limit = 16 * 1024 * 1024;
    struct Row {
        int asked;
        bool allowed;
    } rows[] = {{limit, true}, {limit + 1, false}, {2147483647, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.asked);
        ScriptedOSUtil os;
        os.listAnswers = {r.asked, 0};
        os.listText = "/dev/sdb";
        RecordingSnapInfo si;
        std::vector<std::string> devices;
        EXPECT_EQ(r.allowed, getDeviceList(&si, devices, &os, "host", false, ""));
        // A refused size ends the function before a second call, so one call means refused and two
        // mean the buffer was provided.
        EXPECT_EQ(r.allowed ? 2u : 1u, os.listCalls.size());
        EXPECT_EQ(!r.allowed, anyLineHas(si, "Unable to allocate memory for device list"));

        AskingArrays arrays;
        arrays.asked = r.asked;
        // The search needs an engine with a record before it gets as far as listing arrays;
        // without these settings the size request would not be reached.
        arrays.setEngineId(54);
        arrays.setEngineRecord(54, "{SnapVendorName:NETAPP,Capabilities:1}");
        arrays.setArrays(std::vector<std::string>{"A1"});
        RecordingSnapInfo dev;
        std::string arrayId;
        // Fails in every row, for different reasons: either the size is refused or the array's
        // details are missing. The return value cannot tell them apart, so the call count and the
        // log texts below do.
        EXPECT_FALSE(CheckandGetArrayID(&arrays, &dev, arrayId, "LUN", false));
        EXPECT_EQ(r.allowed ? 2 : 1, arrays.calls);
        EXPECT_EQ(!r.allowed, anyLineHas(dev, "Unable to allocate memory for array list"));
        // A list that fits goes on to the array's details, which this host does not have.
        EXPECT_EQ(r.allowed, anyLineHas(dev, "Error:Unable to get login credentials for Array [A1]"));
    }
}

// The vectors are read back from what the fake recorded. Two entries must come back as exactly
// two, and an empty vector as an empty list. A null device is accepted here.
TEST(HostIdentity, RescanPassesNullEndedArrays) {
    FakeOSUtil os;
    refreshSystemBus(nullptr, &os, {"i1", "i2"}, {}, "host");
    refreshSystemBus(nullptr, &os, {}, {"/dev/sdb"}, "host");
    const auto rescans = os.rescans();
    ASSERT_EQ(2u, rescans.size());
    EXPECT_EQ("host", rescans[0].hostId);
    EXPECT_EQ((std::vector<std::string>{"i1", "i2"}), rescans[0].initiators);
    EXPECT_TRUE(rescans[0].devicePaths.empty());
    EXPECT_EQ((std::vector<std::string>{"/dev/sdb"}), rescans[1].devicePaths);
}

// Each failure puts its own error on one device and a "Not attempted" error naming that device on
// the others. Devices are counted from 1 in these texts, so index 0 is reported as device 1.
TEST(HostIdentity, PreambleReportsOnTheDeviceConcerned) {
    // No initiators: 62003 on the first device.
    RecordingSnapInfo first, last;
    first.setDevicePath(std::string("/dev/sdb"));
    // The first field of this star-separated text is the array id, which the check on out.arrayId
    // expects even though the call fails later on.
    first.putMetadata(1, "ARR*4*S*U*SP*PP*T*TP");
    last.setDevicePath(std::string("/dev/sdc"));
    KXSO::SnapInfo* devices[] = {&first, &last};
    FakeOSUtil os;
    KxsoHostPreamble out;
    EXPECT_FALSE(runHostPreamble(devices, 2, &os, "kxso_isMapped", KXSO_PREAMBLE_ISMAPPED, out));
    ASSERT_EQ(1u, first.errors().size());
    EXPECT_EQ(62003, first.errors()[0].number);
    EXPECT_EQ("kxso_isMapped: Unable to detect initiator info.", first.errors()[0].text);
    // The call fails: every other device carries the error as not attempted.
    ASSERT_EQ(1u, last.errors().size());
    EXPECT_EQ(62003, last.errors()[0].number);
    EXPECT_EQ("Not attempted: device 1 of this call failed: kxso_isMapped: Unable to detect initiator info.",
              last.errors()[0].text);
    EXPECT_EQ("ARR", out.arrayId);

    // A virtual machine without a host identifier: 62002 on the last device.
    RecordingSnapInfo vmFirst, vmLast;
    // The fake still has no initiators at this point, so getting 62002 instead of 62003 also shows
    // that the host identifier is dealt with before the initiators.
    vmLast.setDevicePath(std::string("{modtype:vmware}"));
    KXSO::SnapInfo* vms[] = {&vmFirst, &vmLast};
    EXPECT_FALSE(runHostPreamble(vms, 2, &os, "kxso_mapSnaps", KXSO_PREAMBLE_MAP, out));
    ASSERT_EQ(1u, vmLast.errors().size());
    EXPECT_EQ(62002, vmLast.errors()[0].number);
    EXPECT_EQ("kxso_mapSnaps: Failed to get host identifier", vmLast.errors()[0].text);
    ASSERT_EQ(1u, vmFirst.errors().size());
    EXPECT_EQ("Not attempted: device 2 of this call failed: kxso_mapSnaps: Failed to get host identifier",
              vmFirst.errors()[0].text);
    // A step of another operation leaves the other devices to it.
    RecordingSnapInfo stepFirst, stepLast;
    stepLast.setDevicePath(std::string("{modtype:vmware}"));
    KXSO::SnapInfo* step[] = {&stepFirst, &stepLast};
    // The final false suppresses the "Not attempted" errors. The device concerned still gets its
    // own, and the first device stays clean for the surrounding operation to handle.
    EXPECT_FALSE(runHostPreamble(step, 2, &os, "kxso_isMapped", KXSO_PREAMBLE_ISMAPPED, out, false));
    EXPECT_EQ(1u, stepLast.errors().size());
    EXPECT_TRUE(stepFirst.errors().empty());

    // Everything there: initiators and the device list.
    os.setInitiators({{"10:00:00:00:c9:12:34:56", false}});
    os.setDevices(std::vector<std::string>{"/dev/sdb", "/dev/sdc"});
    RecordingSnapInfo a;
    a.setDevicePath(std::string("/dev/sdb"));
    KXSO::SnapInfo* ok[] = {&a};
    KxsoHostPreamble got;
    ASSERT_TRUE(runHostPreamble(ok, 1, &os, "kxso_mapSnaps", KXSO_PREAMBLE_MAP, got));
    // On a physical host the name keeps its colons and lower case letters; on a virtual machine
    // the preamble delivers it converted.
    EXPECT_EQ((std::vector<std::string>{"10:00:00:00:c9:12:34:56"}), got.initiators);
    EXPECT_EQ((std::vector<std::string>{"/dev/sdb", "/dev/sdc"}), got.devices);
    EXPECT_TRUE(got.deviceListOk);
    EXPECT_FALSE(got.isVm);
    EXPECT_TRUE(a.errors().empty());

    // The unmapping's preamble stops after the initiators: no vendor, no device list.
    KxsoHostPreamble unmap;
    ASSERT_TRUE(runHostPreamble(ok, 1, &os, "kxso_unmapSnaps", KXSO_PREAMBLE_UNMAP, unmap));
    EXPECT_EQ(got.initiators, unmap.initiators);
    EXPECT_TRUE(unmap.devices.empty());
    EXPECT_FALSE(unmap.deviceListOk);
}

// Runs the preamble on a virtual machine, where the vendor comes from the device descriptor.
// Initiators, host id and kind are checked in the failing row too, because they are filled in
// before the vendor is looked up.
TEST(HostIdentity, PreambleOfAVirtualMachine) {
    ScopedRegistry reg;
    // Both entries are pinned so that settings of the machine running the test do not decide the
    // vendor.
    reg.set("Vellomarch", "LSI_VENDOR_NAME", "").set("Vellomarch", "LSI_PRODUCT_ID", "");
    const std::string lun = "naa.xxxxxx600A0980006CE5D800000A5B5F1C2D3E";
    // The inquiry text follows the SCSI layout: eight leading bytes, then the vendor padded with
    // blanks to eight, then the product. The padding has to be stripped, since the expected vendor
    // is "LSI" without blanks. The key's spelling is part of the format used here.
    const std::string good = "{modtype:vmware,standardinqury:xxxxxxxxLSI     CSM             ,lunuuid:" + lun + "}";
    const std::string noInquiry = "{modtype:vmware,version:10,lunuuid:" + lun + "}";
    struct Row {
        std::string path;
        KxsoPreambleMode mode;
        bool ok;
        int error;  // 0: none
        std::string text;
    } rows[] = {
        {good, KXSO_PREAMBLE_MAP, true, 0, ""},
        {noInquiry, KXSO_PREAMBLE_ISMAPPED, false, 60557,
         "kxso_isMapped: Failed to get LSI OEM vendor name from host device name[" + noInquiry + "]"},
        {noInquiry, KXSO_PREAMBLE_UNMAP, true, 0, ""},  // the unmapping asks no vendor
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        FakeOSUtil os;  // no engine record: the array search behind the descriptor finds nothing
        // The second initiator is of the other kind and must not show up in the result.
        os.setInitiators({{"10:00:00:00:c9:12:34:56", false}, {"iqn.1998-01.com.x:h1", true}});
        RecordingSnapInfo si;
        si.setDevicePath(r.path);
        si.setHostId(std::string("vm-host"));
        KXSO::SnapInfo* devices[] = {&si};
        KxsoHostPreamble out;
        // The unmapping row passes the name kxso_mapSnaps as well. That does no harm, because the
        // name appears in error texts and that row expects none.
        EXPECT_EQ(r.ok, runHostPreamble(devices, 1, &os,
                                        r.mode == KXSO_PREAMBLE_ISMAPPED ? "kxso_isMapped" : "kxso_mapSnaps", r.mode,
                                        out));
        EXPECT_TRUE(out.isVm);
        EXPECT_EQ("vm-host", out.hostId);
        // The preferred initiator alone, converted.
        EXPECT_EQ((std::vector<std::string>{"10000000C9123456"}), out.initiators);
        EXPECT_FALSE(out.iscsi);
        if (r.error != 0) {
            // An ASSERT, because the next lines index the first error and must not run on an empty
            // list.
            ASSERT_EQ(1u, si.errors().size());
            EXPECT_EQ(r.error, si.errors()[0].number);
            EXPECT_EQ(r.text, si.errors()[0].text);
        } else {
            EXPECT_TRUE(si.errors().empty());
        }
        if (r.ok && r.mode == KXSO_PREAMBLE_MAP) {
            EXPECT_EQ("LSI", out.vendor);
        }
    }
}
