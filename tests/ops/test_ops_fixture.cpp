// The operations fixture's host-object injections: each refuses or answers only what it names, for
// the device it names, and the call record shows what the plug-in asked.
#include "include/KXSOLsiAPI.h"
#include "ops/OpsWorld.h"
#include "sim/AspectMethods.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using opstest::HostCall;
using opstest::OpsWorld;

// The answers of one device's calls of an operation.
std::vector<long long> answers(const std::vector<HostCall>& calls, int device, const std::string& firstArg = "") {
    std::vector<long long> out;
    for (const HostCall& c : calls)
        if (c.device == device && (firstArg.empty() || (!c.args.empty() && c.args[0] == firstArg)))
            out.push_back(c.result);
    return out;
}

bool allZero(const std::vector<long long>& v) {
    return !v.empty() && std::all_of(v.begin(), v.end(), [](long long x) { return x == 0; });
}

// One device refuses; the other, asked the same, is answered by the host and ends done.
TEST(OpsFixture, DeviceRefusalsHitOnlyTheirDevice) {
    struct Case {
        const char* name;
        void (*refuse)(opstest::DeviceRefusals&);
        bool snapFirst;        // the refusal is met by the snapshot, after a preparation
        const char* op;
        const char* arg;       // the operation's first argument, "" for any
        int doneStatus;
    };
    const Case cases[] = {
        {"getArrayInfo", [](opstest::DeviceRefusals& r) { r.arrayInfo = true; }, false, "getArrayInfo", "", 1},
        {"selectArray", [](opstest::DeviceRefusals& r) { r.selectArray = true; }, false, "selectArray", "", 1},
        {"getMetadata(1)", [](opstest::DeviceRefusals& r) { r.getMetadataIds = {1}; }, true, "getMetadata", "1", 5},
        {"setMetadata(1)", [](opstest::DeviceRefusals& r) { r.setMetadataIds = {1}; }, false, "setMetadata", "1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpsWorld w;
        w.addSources({w.volumes()[1], w.volumes()[2]});
        if (c.snapFirst) {
            ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        }
        OpsWorld::Refusals r;
        c.refuse(r.devices[1]);
        w.setRefusals(r);
        EXPECT_NE(w.run(c.snapFirst ? kxso_snapDevices : kxso_prepareDevices, c.snapFirst ? "snap" : "prepare"), 0);
        EXPECT_EQ(w.statuses()[0], c.doneStatus);
        EXPECT_NE(w.statuses()[1], c.doneStatus);
        const auto calls = w.calls(c.op);
        EXPECT_TRUE(allZero(answers(calls, 0, c.arg)));
        const auto refused = answers(calls, 1, c.arg);
        ASSERT_FALSE(refused.empty());
        EXPECT_NE(refused.front(), 0);

        // Cleared, the host answers again.
        if (!c.snapFirst) {
            w.clearRefusals();
            EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
            EXPECT_TRUE(allZero(answers(w.calls(c.op), 1, c.arg)));
        }
    }
}

}  // namespace

namespace {

// Engine records and a device's own engine: the batch goes on for the other devices.
TEST(OpsFixture, EngineRecordsAndPerDeviceEngine) {
    {
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        OpsWorld::Refusals r;
        r.engineRecords[54] = "{SnapVendorName:LSI}";
        w.setRefusals(r);
        EXPECT_NE(w.run(kxso_prepareDevices, "prepare"), 0);
        EXPECT_EQ(w.statuses(), std::vector<int>{2});
        EXPECT_GE(w.logCount(ids[0], "Failed to get the Capabilities of Engine id [54]", 2), 1u);
    }
    {
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
        OpsWorld::Refusals r;
        r.devices[1].engineId = 17;
        r.engineRecords[17] = "{SnapVendorName:LSI,Capabilities:0}";
        w.setRefusals(r);
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 2);
        EXPECT_EQ(w.statuses()[0], 1);
        EXPECT_EQ(kxhost::identifierField(w.uid(ids[0]), 2), "7");
        EXPECT_NE(w.statuses()[1], 1);
    }
}

// The OS utility's injections, and the record of its calls with the rescan's device list.
TEST(OpsFixture, OsUtilInjectionsAndRescanRecord) {
    OpsWorld w;
    w.addSources({w.volumes()[1]});
    ASSERT_TRUE(w.snapped());

    OpsWorld::Refusals empty;
    empty.listDevicesEmpty = true;
    w.setRefusals(empty);
    EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 1);
    EXPECT_EQ(w.statuses(), std::vector<int>{9});
    const auto lists = w.calls("listDevices");
    ASSERT_FALSE(lists.empty());
    for (const HostCall& c : lists) EXPECT_EQ(c.result, 0);

    OpsWorld::Refusals noList;
    noList.failInitiatorList = true;
    w.setRefusals(noList);
    EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 1);
    EXPECT_EQ(answers(w.calls("detectInitiatorList"), -1), std::vector<long long>{0});
    w.clearRefusals();

    // detectInitiator failing from its second call: the list's own detection is left alone.
    OpsWorld::Refusals late;
    late.failInitiatorFromCall = 2;
    w.setRefusals(late);
    w.run(kxso_mapSnaps, "map");
    const auto detections = answers(w.calls("detectInitiator"), -1);
    ASSERT_GE(detections.size(), 2u);
    EXPECT_EQ(detections[1], 0);
    EXPECT_EQ(answers(w.calls("detectInitiatorList"), -1).back(), 1);
    w.clearRefusals();

    ASSERT_EQ(w.run(kxso_mapSnaps, "map"), 0);
    const std::string copy = w.outcomes()[0].hostDevice;
    ASSERT_FALSE(copy.empty());
    ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
    const auto rescans = w.calls("rescanDevices");
    ASSERT_FALSE(rescans.empty());
    ASSERT_EQ(rescans.back().args.size(), 3u);
    EXPECT_EQ(rescans.back().args[2], copy);
}

}  // namespace

namespace {

// What a simulated device shows, as its quirks tell: the device table the plug-in reads, and the
// preparation of a device that is not the array's or cannot be read.
TEST(OpsFixture, DeviceQuirks) {
    OpsWorld w;
    const std::string v1 = w.volumes()[1], v2 = w.volumes()[2], v3 = w.volumes()[3];
    w.setDeviceQuirk(v1, "paths", "2");
    w.setDeviceQuirk(v2, "serial", "SERIAL-OF-B");
    w.setDeviceQuirk(v3, "fail", "c8");
    w.addSources({v1, v2, v3});
    std::vector<std::string> paths;
    for (const kxhost::HostDevice& d : w.cat().hostDevices())
        if (d.present && d.lunUuid == v1) paths.push_back(d.path);
    ASSERT_EQ(paths.size(), 2u);
    const auto table = KxDeviceTree::readDeviceTable(w.host().deviceTablePath());
    auto page = [&](const std::string& path, uint8_t code) { return table.at(path).vpdPages.at(code); };
    EXPECT_EQ(page(paths[0], 0xC8), page(paths[1], 0xC8));
    const auto serial = page(w.hostPathOf(v2), 0x80);
    EXPECT_EQ(std::string(serial.begin() + 4, serial.end()), "SERIAL-OF-B");
    // A failing page is written as failing: the table reads it as absent.
    EXPECT_EQ(table.at(w.hostPathOf(v3)).vpdPages.count(0xC8), 0u);
    EXPECT_EQ(table.at(w.hostPathOf(v2)).vpdPages.count(0xC8), 1u);
    EXPECT_FALSE(table.at(w.hostPathOf(v3)).standardInquiry.empty());

    // A quirk on one path only.
    w.setDeviceQuirk(paths[1], "fail", "std");
    w.host().devices().rescan();
    const auto again = KxDeviceTree::readDeviceTable(w.host().deviceTablePath());
    EXPECT_TRUE(again.at(paths[1]).standardInquiry.empty());
    EXPECT_FALSE(again.at(paths[0]).standardInquiry.empty());

    // Another vendor, or an unreadable identity: preparation stops at that device.
    for (const char* what : {"vendor", "fail"}) {
        SCOPED_TRACE(what);
        OpsWorld o;
        o.setDeviceQuirk(o.volumes()[1], what, what == std::string("vendor") ? "ACME" : "std");
        o.addSources({o.volumes()[1]});
        EXPECT_EQ(o.run(kxso_prepareDevices, "prepare"), 1);
        EXPECT_EQ(o.statuses(), std::vector<int>{2});
        EXPECT_EQ(o.cat().devices("default")[0].errorCode, 60557);
    }
}

}  // namespace

namespace {

// The group methods answered with jobs: a job that completes makes the group, one that fails does
// not.
TEST(OpsFixture, GroupMethodJobs) {
    for (std::uint16_t state : {std::uint16_t(7), std::uint16_t(10)}) {
        SCOPED_TRACE(state);
        opstest::WorldOptions o;
        kxsim::JobScript job;
        job.finalState = state;
        o.groupJob = job;
        OpsWorld w(o);
        w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        w.addSources({w.volumes()[1], w.volumes()[2]});
        const int rc = w.run(kxso_prepareDevices, "prepare");
        if (state == 7) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(w.statuses(), (std::vector<int>{1, 1}));
        } else {
            EXPECT_NE(rc, 0);
            // The failed job names the group it made: that group is taken back.
            EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 0u);
        }
        EXPECT_EQ(w.count("NETAPP_ConcreteJob") > 0, true);
    }
}

}  // namespace

namespace {

// The array list in the order the test gives: a virtual-machine device's array is looked for in it,
// array by array.
TEST(OpsFixture, ArrayListOrder) {
    for (bool bogusFirst : {true, false}) {
        SCOPED_TRACE(bogusFirst);
        OpsWorld w;
        std::string hex;
        std::string inquiry(36, '\0');
        inquiry[2] = 0x05;
        inquiry.replace(8, 8, "NETAPP  ");
        inquiry.replace(16, 16, "INF-01-00       ");
        for (unsigned char b : inquiry) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        const std::string vm = "{modtype:vmware,standardinqury:" + hex + ",version:10,lunuuid:naa.xxxxxx" +
                               w.volumes()[1] + "}";
        w.cat().addDevice("default", vm, w.arrayId(), "snap_vm", 0);
        OpsWorld::Refusals r;
        r.arrays = bogusFirst ? std::vector<std::string>{"BOGUS", w.arrayId()}
                              : std::vector<std::string>{w.arrayId(), "BOGUS"};
        w.setRefusals(r);
        const int rc = w.run(kxso_prepareDevices, "prepare");
        const auto details = w.calls("getArrayDetails");
        ASSERT_FALSE(details.empty());
        EXPECT_EQ(details.front().args[0], r.arrays->front());
        if (bogusFirst) {
            EXPECT_NE(rc, 0);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(w.statuses(), std::vector<int>{1});
        }
    }
}

}  // namespace

namespace {

// Another host acting while the plug-in's attach is answered: its view of the copy's PiT (a group
// view's member views in group mode) is attached, renamed for it, read-only and mapped to it.
TEST(OpsFixture, AnotherHostAttachesAndMapsWhileAnAnswerIsOnItsWay) {
    for (const opstest::Mode& m : opstest::kModes) {
        SCOPED_TRACE(m.what);
        OpsWorld w;
        const std::vector<std::int64_t> ids = opstest::modeJob(w, m);
        ASSERT_TRUE(w.snapped());
        const std::string pitName = opstest::field(w.uid(ids[0]), 9);
        std::vector<std::string> others;
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::Stall;
        f.method = "ModifySettingsDefineState";
        f.meanwhile = [&](kxsim::Repository& r, const std::string& ns) {
            others = opstest::actor::attachAndMap(r, ns, kxsim::aspects::findPiTByName(r, ns, pitName),
                                                  w.fixture().initiators[2]);
        };
        w.sim().inject(f);
        w.run(kxso_mapSnaps, "map");
        ASSERT_EQ(others.size(), m.group ? 2u : 1u);
        const std::vector<std::string> mapped = w.mappedVolumes();
        const std::vector<std::string> names = w.names("NETAPP_PiTView");
        for (const std::string& v : others) {
            EXPECT_TRUE(opstest::contains(mapped, v)) << v;
            EXPECT_TRUE(opstest::contains(names, "backup-host-02-" + v.substr(24))) << v;
        }
    }
}

}  // namespace
