// The batch frame of the operations against the simulated array: a device whose step fails alone,
// each array driven with its own record, and what deletion tells the host about a group it leaves.
#include "cim/Pegasus.h"
#include "include/KXSOLsiAPI.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "ops/OpsWorld.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using opstest::field;
using opstest::OpsWorld;

// A host object that throws inside one device's preparation step fails that device only, whether the
// workers run in threads or one after another.
TEST(OpsFrame, ThrowingDeviceFailsAloneInPreparation) {
    for (bool sequential : {false, true}) {
        SCOPED_TRACE(sequential ? "sequential" : "threaded");
        OpsWorld w;
        if (sequential) w.registry().set("~Vellomarch", "LSI_SNAP_NO_PARALLEL", "1");
        auto ids = w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
        OpsWorld::Refusals r;
        r.throwingDevice = 1;
        EXPECT_EQ(w.runWith(kxso_prepareDevices, r), 2);
        EXPECT_EQ(w.statuses(), (std::vector<int>{1, 2, 1}));
        EXPECT_TRUE(w.uid(ids[1]).empty());
        EXPECT_FALSE(w.uid(ids[2]).empty());
        EXPECT_EQ(w.logCount(ids[1], "Unexpected failure while preparing the device", 2), 1u);
    }
}

// A consistency group's batch whose first device fails unexpectedly (its host object throws) in
// preparation or in the snap: no group is made or taken for the batch, and every later device, which
// cannot go on without it, carries the first device's error as not attempted.
TEST(OpsFrame, GroupBatchStoppedByItsFirstDeviceSaysSoOnEveryDevice) {
    for (const bool snap : {false, true}) {
        SCOPED_TRACE(snap ? "snap" : "prepare");
        OpsWorld w;
        w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        auto ids = w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
        if (snap) {
            ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        }
        OpsWorld::Refusals r;
        r.throwingDevice = 0;
        EXPECT_EQ(w.runWith(snap ? kxso_snapDevices : kxso_prepareDevices, r), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>(3, snap ? 6 : 2));
        EXPECT_EQ(w.count(snap ? "NETAPP_ConsistencyGroupPiT" : "NETAPP_ConsistencyGroup"), 0u);
        const std::vector<opstest::Report> first = opstest::reportsOf(w, ids[0]);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_NE(first[0].second.find("Unexpected failure"), std::string::npos) << first[0].second;
        for (std::size_t k = 1; k < ids.size(); ++k) {
            EXPECT_EQ(opstest::reportsOf(w, ids[k]),
                      (std::vector<opstest::Report>{{first[0].first, opstest::notAttempted(1, first[0].second)}}))
                << k;
        }
    }
}

// A device whose array record the host cannot give in the snap (both modes; the first device or a
// later one): its engine is not known, so it fails alone with 62005 saying so, and the batch goes on:
// the other devices take their copies, except that a group's later devices, whose group PiT the first
// device takes, fail with its error, not attempted.
TEST(OpsFrame, SnapOfADeviceWithoutItsArrayRecordSaysWhy) {
    for (const opstest::Mode& m : opstest::kModes) {
        for (const std::size_t at : {std::size_t(1), std::size_t(0)}) {
            SCOPED_TRACE(std::string(m.what) + (at == 0 ? ", first device" : ", later device"));
            OpsWorld w;
            if (m.group) w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
            auto ids = w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
            ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
            OpsWorld::Refusals r;
            r.devices[at].arrayInfo = true;
            const bool groupStops = m.group && at == 0;
            EXPECT_EQ(w.runWith(kxso_snapDevices, r), groupStops ? 1 : 2);
            std::vector<int> statuses(3, groupStops ? 6 : 5);
            statuses[at] = 6;
            EXPECT_EQ(w.statuses(), statuses);
            const std::vector<opstest::Report> reports = opstest::reportsOf(w, ids[at]);
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].first, 62005);
            EXPECT_EQ(reports[0].second.rfind("kxso_snapDevices: Failed to get array info", 0), 0u)
                << reports[0].second;
            for (std::size_t k = 0; k < ids.size(); ++k) {
                if (k == at) continue;
                if (groupStops)
                    EXPECT_EQ(opstest::reportsOf(w, ids[k]),
                              (std::vector<opstest::Report>{{62005, opstest::notAttempted(1, reports[0].second)}}))
                        << k;
                else
                    EXPECT_TRUE(opstest::reportsOf(w, ids[k]).empty()) << k;
            }
        }
    }
}

// The operation tests check the reports of every entry-point call: one a test makes directly, bypassing
// OpsWorld, fails the test.
TEST(OpsFrame, DirectEntryPointCallFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(kxso_snapDevices(nullptr, 0, nullptr), "was called directly");
}

// A device whose host object notices a worker thread using it while the entry point is still
// writing the device's "PrepareSnap Thread created" line. That line waits a little for such a call.
class OverlapProbe : public kxhost::HostSnapInfo {
public:
    using kxhost::HostSnapInfo::HostSnapInfo;
    int logMessage(int level, const char* text) override {
        if (text != nullptr && std::string(text) == "PrepareSnap Thread created") {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_InCreatedLine = true;
            m_Cv.wait_for(lock, std::chrono::milliseconds(150), [this] { return m_Overlap; });
            m_InCreatedLine = false;
        }
        return kxhost::HostSnapInfo::logMessage(level, text);
    }
    // The worker's first call on its device.
    int getArrayInfo(char* buf, unsigned short& len) override {
        if (std::this_thread::get_id() != m_Owner) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_InCreatedLine) m_Overlap = true;
            m_Cv.notify_all();
        }
        return kxhost::HostSnapInfo::getArrayInfo(buf, len);
    }
    bool overlapped() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Overlap;
    }

private:
    const std::thread::id m_Owner = std::this_thread::get_id();
    std::mutex m_Mutex;
    std::condition_variable m_Cv;
    bool m_InCreatedLine = false;
    bool m_Overlap = false;
};

// Threaded preparation: the entry point is done with a device's host object before its worker uses it.
TEST(OpsFrame, ThreadCreatedLineComesBeforeTheWorker) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
    std::vector<std::unique_ptr<OverlapProbe>> probes;
    std::vector<KXSO::SnapInfo*> devices;
    for (std::int64_t id : ids) {
        probes.push_back(std::make_unique<OverlapProbe>(w.cat(), id, w.host().keyFile()));
        devices.push_back(probes.back().get());
    }
    kxhost::HostOSUtil os(w.cat(), w.host().devices(), w.host().keyFile());
    EXPECT_EQ(w.call(kxso_prepareDevices, devices, &os), 0);
    for (size_t i = 0; i < probes.size(); ++i) {
        EXPECT_FALSE(probes[i]->overlapped()) << "device " << i;
        EXPECT_EQ(w.logCount(ids[i], "PrepareSnap Thread created", 0), 1u);
    }
}

// Copy creation reuses an array record only for devices of the same array: a device on another array
// is driven with that array's own provider login, which here the provider refuses.
TEST(OpsFrame, CopyCreationReadsEachArraysOwnRecord) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    kxhost::ArrayRecord other = *w.cat().array(w.arrayId());
    other.arrayId = "OTHERARRAY";
    other.user = "not-the-first-arrays-user";
    w.cat().putArray(other);
    w.cat().setArrayOfDevice(ids[1], other.arrayId);
    const std::string uid = w.uid(ids[1]);
    ASSERT_EQ(field(uid, 1), w.arrayId());
    w.cat().setMetadata(ids[1], 1, other.arrayId + uid.substr(w.arrayId().size()));

    EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 2);
    EXPECT_EQ(w.statuses(), (std::vector<int>{5, 6, 5}));
    EXPECT_EQ(w.cat().devices("default")[1].errorCode, 60555);
    EXPECT_EQ(w.count("NETAPP_PiT"), 2u);
}

// A copy whose group PiT was never taken stands for its consistency group: deletion reports it deleted
// whatever the group removal answers, and names a group it leaves on the array at error level.
TEST(OpsFrame, GroupLeftOnTheArrayIsNamed) {
    for (bool removalFails : {true, false}) {
        SCOPED_TRACE(removalFails ? "removal fails" : "removal works");
        OpsWorld w;
        w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        const std::string groupPath = field(w.uid(ids[0]), 9);
        ASSERT_NE(groupPath.find("ConsistencyGroup"), std::string::npos);
        if (removalFails) {
            w.answerMethod("DeleteGroup", 4);
        }
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
        EXPECT_EQ(w.statuses(), (std::vector<int>{20, 20}));
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), removalFails ? 1u : 0u);
        // Named by the path the provider gives (with its namespace).
        EXPECT_EQ(w.logCount(ids[0], "is left on the array: [root/netapp/santricity:" + groupPath + "]", 2),
                  removalFails ? 1u : 0u);
    }
}

// Test seam of the CIM client: every client's time-out replaced, so that a stalled provider is given
// up on in a fraction of a second.
struct ShortClientTimeout {
    explicit ShortClientTimeout(Pegasus::Uint32 ms) { Pegasus::CIMClient::setTimeoutOverrideForTests(ms); }
    ~ShortClientTimeout() { Pegasus::CIMClient::setTimeoutOverrideForTests(0); }
};

// The provider's answer to the source-volume lookup is lost: the device reports the connection error
// with the transport's text, never "Can not find source volume". An answer that does not come
// before the client's time-out is lost too.
TEST(OpsFrame, LostAnswerIsAConnectionErrorNotAMissingVolume) {
    struct Case {
        kxsim::FaultKind kind;
        const char* text;  // in the host error's text
    } cases[] = {
        {kxsim::FaultKind::CloseMidResponse, "Connection closed by CIM Server."},
        {kxsim::FaultKind::ResetMidResponse, "Connection closed by CIM Server."},
        {kxsim::FaultKind::Stall, "timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kxsim::faultKindName(c.kind));
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        ShortClientTimeout timeout(100);
        kxsim::Fault f;
        f.kind = c.kind;
        f.operation = "EnumerateInstances";
        f.className = "CIM_StorageVolume";
        f.times = -1;
        if (c.kind == kxsim::FaultKind::Stall) f.stall = std::chrono::milliseconds(400);
        w.sim().inject(f);
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{2});
        const kxhost::DeviceRow row = w.cat().devices("default")[0];
        EXPECT_EQ(row.errorCode, 60541);
        EXPECT_NE(row.errorText.find(c.text), std::string::npos) << row.errorText;
        EXPECT_EQ(w.logCount(ids[0], "Can not find source volume"), 0u);
    }
}

// Steps whose failure the device's outcome does not hang on (the shared-secret check at preparation;
// the mapping check mapping starts with; the PiT's time at mapping, unmapping, deletion and
// reversion) leave no host error on a device that succeeds; their log lines stay. A device that fails
// later in the call carries the failure that failed it, and only that: the step's 401 is dropped.
TEST(OpsFrame, ToleratedStepLeavesNoHostErrorOnASucceededDevice) {
    enum Step { Prepare, Map, MapKeptView, Unmap, Delete, Revert };
    struct Case {
        const char* name;
        Step step;
        kxsim::FaultKind kind;
        const char* operation;
        const char* className;
        const char* failMethod;  // answers failAnswer: the device fails after the step
        kxcim::Uint32 failAnswer;
        int errorCode;           // what the device carries
    } cases[] = {
        {"secret answer cut", Prepare, kxsim::FaultKind::CloseMidResponse, "GetInstance", "NETAPP_SharedSecret", nullptr, 0, 0},
        {"secret read refused", Prepare, kxsim::FaultKind::HttpStatus, "GetInstance", "NETAPP_SharedSecret", nullptr, 0, 0},
        {"PiT time read refused", Map, kxsim::FaultKind::HttpStatus, "GetInstance", "NETAPP_PiT", nullptr, 0, 0},
        {"mapping check refused", MapKeptView, kxsim::FaultKind::HttpStatus, "GetInstance", "NETAPP_PiTView", nullptr, 0, 0},
        {"unmap, PiT time read refused", Unmap, kxsim::FaultKind::HttpStatus, "GetInstance", "NETAPP_PiT", nullptr, 0, 0},
        {"delete, PiT time read refused", Delete, kxsim::FaultKind::HttpStatus, "GetInstance", "NETAPP_PiT", nullptr, 0, 0},
        {"revert, PiT time read refused", Revert, kxsim::FaultKind::HttpStatus, "GetInstance", "NETAPP_PiT", nullptr, 0, 0},
        // A device that fails later carries the refusal's error (through the error table, where answer 4
        // keeps its number at deletion and reversion alike), not the 401.
        {"PiT time read refused, mapping fails", Map, kxsim::FaultKind::HttpStatus, "GetInstance", "NETAPP_PiT",
         "ExposePaths", 5, 60540},
        {"mapping check refused, mapping fails", MapKeptView, kxsim::FaultKind::HttpStatus, "GetInstance",
         "NETAPP_PiTView", "ExposePaths", 5, 60540},
        {"PiT time read refused, deletion fails", Delete, kxsim::FaultKind::HttpStatus, "GetInstance", "NETAPP_PiT",
         "ModifySettingsDefineState", 4, 4},
        {"PiT time read refused, reversion fails", Revert, kxsim::FaultKind::HttpStatus, "GetInstance", "NETAPP_PiT",
         "ModifySettingsDefineState", 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpsWorld w;
        const bool kept = c.step == MapKeptView;
        auto ids = w.addSources({w.volumes()[1]}, "default", kept ? SNAP_FLAG_KEEP_PIT_VIEW : 0);
        if (kept) {
            ASSERT_TRUE(w.mapped());
            ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
        } else if (c.step == Unmap) {
            ASSERT_TRUE(w.mapped());
        } else if (c.step != Prepare) {
            ASSERT_TRUE(w.snapped());
        }
        kxsim::Fault f;
        f.kind = c.kind;
        f.httpStatus = 401;
        f.operation = c.operation;
        f.className = c.className;
        w.sim().clearRequests();
        w.sim().inject(f);
        if (c.failMethod != nullptr) w.answerMethod(c.failMethod, c.failAnswer);
        struct Entry {
            opstest::BatchFn fn;
            const char* name;
            int status;  // of a device that succeeds
        };
        const Entry entries[] = {{kxso_prepareDevices, "prepare", 1}, {kxso_mapSnaps, "map", 12},
                                 {kxso_mapSnaps, "map", 12},          {kxso_unmapSnaps, "unmap", 14},
                                 {kxso_deleteSnaps, "delete", 20},    {kxso_revertSnaps, "revert", 22}};
        const Entry& e = entries[c.step];
        const bool fails = c.failMethod != nullptr;
        EXPECT_EQ(w.run(e.fn, e.name), fails ? 1 : 0);
        bool met = false;
        for (const auto& r : w.sim().requests()) met = met || !r.fault.empty();
        EXPECT_TRUE(met) << "the fault met a request";
        if (!fails) {
            EXPECT_EQ(w.statuses(), std::vector<int>{e.status});
        } else {
            EXPECT_NE(w.statuses(), std::vector<int>{e.status});
        }
        const kxhost::DeviceRow row = w.cat().devices("default")[0];
        EXPECT_EQ(row.errorCode, c.errorCode) << row.errorText;
        // That error is the only one the host was given.
        std::vector<opstest::Report> reports;
        if (fails) reports.emplace_back(row.errorCode, row.errorText);
        EXPECT_EQ(opstest::reportsOf(w, ids[0]), reports);
        if (c.step == Prepare) {
            EXPECT_EQ(w.logCount(ids[0], "Unable to check for the shared secret key", 0), 1u);
        }
    }
}

// The provider stops taking connections right at a tolerated step: at the view's ElementName write of
// a mapping, back for the steps after it (the device maps and carries no error); at preparation's
// shared-secret check, for good (the device fails and carries the preparation's own "Connection to
// CIMOM failed", the failure that failed it, not the tolerated check's text before it).
TEST(OpsFrame, ToleratedStepMeetsAnUnreachableProvider) {
    struct Case {
        const char* name;
        bool map;
        const char* before;     // the device's log line right before the step's connect
        const char* backAfter;  // the provider takes connections again after this line (nullptr: never)
        int result;
        int status;
        int errorCode;
        const char* errorText;
    } cases[] = {
        {"view's ElementName write", true, "is mapped to no host", "SetSnapObjectProperty: Connection to CIMOM failed", 0,
         12, 0, ""},
        {"shared-secret check", false, "SMCONFIG_NAME_USE_CONSISTENCY_GROUP", nullptr, 1, 2, 60541,
         "Snapshot::PreparePiT: Connection to CIMOM failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        if (c.map) {
            ASSERT_TRUE(w.snapped());
        }
        bool armed = false, down = false, back = false;
        OpsWorld::Refusals r;
        r.onLog = [&](int, int, const std::string& text) {
            if (!armed) {
                armed = text.find(c.before) != std::string::npos;
            } else if (!down && text.find("Trying connection over") != std::string::npos) {
                w.sim().suspendListening();
                down = true;
            } else if (down && !back && c.backAfter != nullptr && text.find(c.backAfter) != std::string::npos) {
                w.sim().resumeListening();
                back = true;
            }
        };
        w.setRefusals(r);
        EXPECT_EQ(w.run(c.map ? kxso_mapSnaps : kxso_prepareDevices, c.map ? "map" : "prepare"), c.result);
        w.clearRefusals();
        w.sim().resumeListening();
        EXPECT_TRUE(down);
        EXPECT_EQ(back, c.backAfter != nullptr);
        EXPECT_EQ(w.statuses(), std::vector<int>{c.status});
        const kxhost::DeviceRow row = w.cat().devices("default")[0];
        EXPECT_EQ(row.errorCode, c.errorCode) << row.errorText;
        EXPECT_EQ(row.errorText, c.errorText);
        std::vector<opstest::Report> reports;
        if (c.errorCode != 0) reports.emplace_back(c.errorCode, c.errorText);
        EXPECT_EQ(opstest::reportsOf(w, ids[0]), reports);
        if (c.map) {
            EXPECT_EQ(w.logCount(ids[0], "Modified the ElementName property of the PiTView"), 0u);
        }
    }
}

// The answer to the mapping is lost after the array mapped the PiT's view: a read shows the copy mapped,
// so the mapping counts as done and the copy's host device shows; the view, recorded before the
// mapping, is the one the next mapping finds mapped; no second view is made.
TEST(OpsFrame, LostMappingAnswerKeepsTheViewForTheNextMapping) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1]});
    ASSERT_TRUE(w.snapped());
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CloseMidResponse;
    f.method = "ExposePaths";
    w.sim().inject(f);
    EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>{12});
    kxhost::DeviceRow row = w.cat().devices("default")[0];
    EXPECT_EQ(row.errorCode, 0) << row.errorText;
    const std::string view = field(w.uid(ids[0]), 7);
    ASSERT_FALSE(view.empty());
    EXPECT_EQ(w.count("NETAPP_PiTView"), 1u);
    auto mapped = w.mappedVolumes();
    EXPECT_NE(std::find(mapped.begin(), mapped.end(), view), mapped.end());

    w.sim().clearRequests();
    EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>{12});
    EXPECT_EQ(field(w.uid(ids[0]), 7), view);
    EXPECT_EQ(w.count("NETAPP_PiTView"), 1u);
    row = w.cat().devices("default")[0];
    EXPECT_EQ(row.errorCode, 0) << row.errorText;
}

// The PiT keeps its view from an earlier mapping; the answer to the lookup of that view is lost at
// the next mapping: the device fails its mapping check instead of giving the PiT a second view, and
// the mapping after it maps the kept view.
TEST(OpsFrame, LostViewLookupAttachesNoSecondView) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1]}, "default", SNAP_FLAG_KEEP_PIT_VIEW);
    ASSERT_TRUE(w.mapped());
    const std::string view = field(w.uid(ids[0]), 7);
    ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
    ASSERT_EQ(w.count("NETAPP_PiTView"), 1u);

    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CloseMidResponse;
    f.operation = "AssociatorNames";
    f.paramName = "AssocClass";
    f.paramText = "_ViewBasedOnPiT";
    w.sim().inject(f);
    EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 1);
    EXPECT_EQ(w.statuses(), std::vector<int>{11});
    EXPECT_EQ(w.count("NETAPP_PiTView"), 1u);
    EXPECT_EQ(w.logCount(ids[0], "Unable to check whether PiT[", 2), 1u);

    EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>{12});
    EXPECT_EQ(w.count("NETAPP_PiTView"), 1u);
    EXPECT_EQ(field(w.uid(ids[0]), 7), view);
}

// The descriptor a virtual-machine host gives for a device of the array (hex standard inquiry data
// and the LUN UUID after ten characters of "lunuuid"); withInquiry false: no inquiry data at all.
std::string vmDevicePath(const std::string& lunUuid, bool withInquiry = true) {
    std::string vendor = "NETAPP", product = "INF-01-00";
    vendor.resize(8, ' ');
    product.resize(16, ' ');
    const std::string data = std::string(8, '\0') + vendor + product + std::string(4, '\0');
    std::string hex;
    for (unsigned char b : data) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return "{modtype:vmware," + (withInquiry ? "standardinqury:" + hex + "," : std::string()) +
           "version:10,lunuuid:naa.xxxxxx" + lunUuid + "tail}";
}

// The host check fails before any device's status is set (a physical host that declares no initiator,
// a virtual machine without a host identifier or without the device's vendor text): the call fails
// (1), the device the check was made on carries the check's own error and every other device carries
// it as not attempted, whatever status an earlier call left on them (mapped 12, not mapped 14); the
// statuses stay as they were.
TEST(OpsFrame, FailedHostCheckReportsItsErrorWhateverStatusTheDevicesHad) {
    enum Host { NoInitiator, VmWithoutHostId, VmWithoutVendorText };
    struct Entry {
        const char* name;
        opstest::BatchFn fn;
        const char* tag;
    } entries[] = {
        {"isMapped", kxso_isMapped, "kxso_isMapped"},
        {"map", kxso_mapSnaps, "kxso_mapSnaps"},
        {"unmap", kxso_unmapSnaps, "kxso_unmapSnaps"},
    };
    struct Row {
        const char* what;
        Host host;
        int number;
        bool onLast;       // the check is made on the batch's last device (else its first)
        const char* text;  // after the entry point's tag
    } rows[] = {
        {"physical host without initiators", NoInitiator, 62003, false, ": Unable to detect initiator info."},
        {"virtual machine without host identifier", VmWithoutHostId, 62002, true, ": Failed to get host identifier"},
        {"virtual machine without vendor text", VmWithoutVendorText, 60557, false,
         ": Failed to get LSI OEM vendor name from host device name["},
    };
    for (const Entry& e : entries) {
        for (const Row& r : rows) {
            // Unmapping asks no vendor text.
            if (r.host == VmWithoutVendorText && e.fn == kxso_unmapSnaps) continue;
            SCOPED_TRACE(std::string(e.name) + ", " + r.what);
            OpsWorld w;
            auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
            ASSERT_TRUE(w.mapped());
            std::string job = "default";
            if (r.host == NoInitiator) {
                w.cat().setInitiators({});
            } else {
                job = "vm";
                std::vector<std::int64_t> vms;
                for (std::size_t k = 0; k < ids.size(); ++k) {
                    const auto vm = w.cat().addDevice(
                        job, vmDevicePath(w.volumes()[k + 1], r.host != VmWithoutVendorText), w.arrayId(),
                        "vm_copy_" + std::to_string(k), 0);
                    w.cat().setMetadata(vm, 1, w.uid(ids[k]));
                    vms.push_back(vm);
                }
                ids = vms;
                if (r.host == VmWithoutHostId) w.cat().eraseSetting(kxhost::keys::kHostId);
                else w.cat().setSetting(kxhost::keys::kHostId, "vm-host-01");
            }
            w.cat().setStatus(ids[0], 12);
            w.cat().setStatus(ids[1], 14);
            EXPECT_EQ(w.run(e.fn, e.name, job), 1);
            EXPECT_EQ(w.statuses(job), (std::vector<int>{12, 14}));
            const std::size_t at = r.onLast ? 1 : 0;
            const std::vector<opstest::Report> checked = opstest::reportsOf(w, ids[at]);
            ASSERT_EQ(checked.size(), 1u);
            EXPECT_EQ(checked[0].first, r.number);
            EXPECT_EQ(checked[0].second.rfind(std::string(e.tag) + r.text, 0), 0u) << checked[0].second;
            EXPECT_EQ(opstest::reportsOf(w, ids[1 - at]),
                      (std::vector<opstest::Report>{{r.number, opstest::notAttempted(int(at) + 1, checked[0].second)}}));
        }
    }
}

}  // namespace
