// Exact outcomes of the batch operations where a near miss would still look like success to the host:
// which copies exist, which statuses and results the host is given, what the array keeps.
#include "include/KXSOLsiAPI.h"
#include "lsi_plugin/ops/OpsSupport.h"
#include "ops/OpsWorld.h"
#include "platform/KxThread.h"
#include "sim/eseries/EseriesGroups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using opstest::contains;
using opstest::field;
using opstest::OpsWorld;

// A one-device batch never makes a consistency group, whatever the group option says.
TEST(OpsOutcomes, OneDeviceWithGroupOptionGetsAPiTGroup) {
    OpsWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    auto ids = w.addSources({w.volumes()[1]});
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    EXPECT_EQ(field(w.uid(ids[0]), 10), "null");
    EXPECT_EQ(w.count("NETAPP_PiTGroup"), 1u);
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 0u);
}

// A disk group that the array does not have fails preparation only when the option says "this group
// only" (1); other values fall back to the default group.
TEST(OpsOutcomes, MissingDiskGroupFailsOnlyWhenMandatory) {
    struct Case {
        const char* only;
        int status;
    };
    for (const Case& c : {Case{"0", 1}, Case{"1", 2}, Case{"2", 1}}) {
        SCOPED_TRACE(c.only);
        OpsWorld w;
        w.setArrayConfig("SMCONFIG_NAME_STORAGE_DEVICE_GROUP", "No_Such_Disk_Group");
        w.setArrayConfig("SMCONFIG_NAME_USE_DEVICES_ONLY_FROM_THIS_GROUP", c.only);
        w.addSources({w.volumes()[1]});
        w.run(kxso_prepareDevices, "prepare");
        EXPECT_EQ(w.statuses(), std::vector<int>{c.status});
    }
}

// The host registered the device without its array: preparation selects the array it identified and
// records it in the identifier.
TEST(OpsOutcomes, DeviceWithoutArrayPreparesOnTheIdentifiedArray) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1]});
    w.cat().setArrayOfDevice(ids[0], "");
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>{1});
    EXPECT_EQ(field(w.uid(ids[0]), 1), w.arrayId());
}

// The provider refuses the consistency-group PiT: no member is reported taken, and the identifiers
// stay those of preparation (the host would otherwise record copies that do not exist).
TEST(OpsOutcomes, RefusedGroupPiTFailsEveryMember) {
    OpsWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    std::vector<std::string> prepared;
    for (auto id : ids) prepared.push_back(w.uid(id));
    w.answerMethod("CreateSynchronizationAspect", 4);
    EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 1);
    EXPECT_EQ(w.statuses(), (std::vector<int>{6, 6, 6}));
    for (std::size_t k = 0; k < ids.size(); ++k) EXPECT_EQ(w.uid(ids[k]), prepared[k]);
    EXPECT_TRUE(w.cat().recordedCopies().empty());
}

// A copy creation that fails without a host number of its own says why, with the code where there is
// one: a PiT creation answered with a code the error table does not know, a device whose preparation
// failed, a copy taken whose identifier the host refuses to store (its PiT named at error level and taken
// back, a group PiT too when no device of the batch records it). Each failed device is given that one
// report; in group mode the later devices carry the first device's as not attempted when no group PiT
// was taken, their own when their identifiers are refused too.
TEST(OpsOutcomes, FailedCopyCreationSaysWhy) {
    struct Case {
        const char* what;
        std::function<void(OpsWorld&, const std::vector<std::int64_t>&)> change;
        std::vector<int> refusedMetadata;  // the host refuses to store these ids at the snap
        const char* text;
        const char* namedLine;             // on the first device at error level (nullptr: none)
        const char* takenBackText;         // in PiT mode, where the PiT is taken back (nullptr: text)
        bool noGroupPiT = true;            // group mode: the first device took none
    };
    const Case cases[] = {
        {"PiT creation answered 4097",
         [](OpsWorld& w, const std::vector<std::int64_t>&) { w.answerMethod("CreateSynchronizationAspect", 4097); },
         {},
         "Snapshot::CreatePiT: The provider refused the PiT creation: CreateSynchronizationAspect answered [4097], a "
         "code without an entry in the error table",
         nullptr, nullptr, true},
        {"preparation failed",
         [](OpsWorld& w, const std::vector<std::int64_t>& ids) { w.cat().setStatus(ids[0], 2); },
         {},
         "Snapshot::CreatePiT: Device not ready for snapshot: its status is [2], not prepared [1]; no PiT is taken",
         nullptr, nullptr, true},
        {"identifier refused", [](OpsWorld&, const std::vector<std::int64_t>&) {}, {1},
         "kxso_snapDevices: The copy was taken but is not recorded: the host refused to store its unique identifier "
         "(metadata id 1)",
         "was created but is not recorded by the host",
         "kxso_snapDevices: The copy was taken and taken back; nothing is recorded: the host refused to store its "
         "unique identifier (metadata id 1)",
         false},
    };
    for (const opstest::Mode& m : opstest::kModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.what) + ", " + c.what);
            OpsWorld w;
            auto ids = opstest::modeJob(w, m);
            ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
            c.change(w, ids);
            OpsWorld::Refusals refuse;
            refuse.refuseMetadataIds = c.refusedMetadata;
            EXPECT_EQ(w.runWith(kxso_snapDevices, refuse), 1);
            // A PiT that no device records is taken back in both modes (a group PiT once for the batch).
            const char* own = c.takenBackText != nullptr ? c.takenBackText : c.text;
            for (std::size_t k = 0; k < ids.size(); ++k) {
                EXPECT_EQ(w.cat().device(ids[k])->status, 6);
                const std::string text = k > 0 && c.noGroupPiT ? opstest::notAttempted(1, own) : own;
                EXPECT_EQ(opstest::reportsOf(w, ids[k]), (std::vector<opstest::Report>{{60541, text}})) << k;
            }
            if (c.namedLine != nullptr) {
                const std::vector<std::string> pits = w.names(m.pitClass, "InstanceID");
                EXPECT_TRUE(pits.empty());
                EXPECT_EQ(w.logCount(ids[0], c.namedLine, 2), 1u);
            }
        }
    }
}

// A provider code the error table has a row for is reported the same way by every method whose answer
// is translated: the row's host number and text (a row without a host number keeps the code's own
// number, 4); a code without a row is 60541 naming the answer, except at a restore, where the reversion's
// own 60513 "FAILED to restore" is the report (the answer named in the log). Each failed device is given
// that one report.
TEST(OpsOutcomes, ProviderCodeKeepsItsRowsNumberAtEveryMethod) {
    enum Step { Snapped, Prepared, KeptView };
    struct Method {
        const char* what;
        Step from;
        const char* method;  // the provider method that answers the code
        opstest::BatchFn fn;
        const char* entry;
        int status;  // the device's status after the refusal
    };
    const Method methods[] = {
        {"creation", Prepared, "CreateSynchronizationAspect", kxso_snapDevices, "snap", 6},
        {"attach", Snapped, "ModifySettingsDefineState", kxso_mapSnaps, "map", 14},
        {"restore", Snapped, "ModifySettingsDefineState", kxso_revertSnaps, "revert", 23},
        {"deletion", Snapped, "ModifySettingsDefineState", kxso_deleteSnaps, "delete", 21},
        {"detach", KeptView, "ModifyReplicaSynchronization", kxso_deleteSnaps, "delete", 21},
    };
    struct Answer {
        kxcim::Uint32 code;
        int error;
        const char* text;  // part of the device's error text
    };
    const Answer answers[] = {
        {4, 4, "SMIS method failed. 1) Possibly"},
        {640003, 60542, "Volume not found in SMIS provider"},
        {4097, 0, "4097"},  // no row
    };
    for (const Method& m : methods) {
        for (const Answer& a : answers) {
            SCOPED_TRACE(std::string(m.what) + ", answer " + std::to_string(a.code));
            OpsWorld w;
            auto ids = w.addSources({w.volumes()[1]}, "default", m.from == KeptView ? SNAP_FLAG_KEEP_PIT_VIEW : 0);
            if (m.from == Prepared) {
                ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
            } else if (m.from == KeptView) {
                ASSERT_TRUE(w.mapped());
                ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
            } else {
                ASSERT_TRUE(w.snapped());
            }
            w.answerMethod(m.method, a.code);
            EXPECT_EQ(w.run(m.fn, m.entry), 1);
            EXPECT_EQ(w.statuses(), std::vector<int>{m.status});
            const std::vector<opstest::Report> reports = opstest::reportsOf(w, ids[0]);
            ASSERT_EQ(reports.size(), 1u);
            const bool restoreWithoutRow = m.fn == kxso_revertSnaps && a.error == 0;
            const int error = a.error != 0 ? a.error : restoreWithoutRow ? 60513 : 60541;
            const std::string uid = w.uid(ids[0]);
            const std::string text = restoreWithoutRow ? "kxso_revertSnaps: Source Device [" + opstest::field(uid, 4) +
                                                             "] FAILED to restore from PiT[" + opstest::field(uid, 9) +
                                                             "] "
                                                       : std::string(a.text);
            EXPECT_EQ(reports[0].first, error) << reports[0].second;
            EXPECT_NE(reports[0].second.find(text), std::string::npos) << reports[0].second;
            // The answer is named at error level whatever the device carries.
            EXPECT_GE(w.logCountWith(ids[0], {a.code == 4097 ? "4097" : a.text}, 2), 1u);
        }
    }
}

// A restore the provider refuses by a CIM error or an HTTP error status fails the device with the
// refusal's own words, not the reversion's "FAILED to restore" in their place (a code without an
// error-table row: ProviderCodeKeepsItsRowsNumberAtEveryMethod).
TEST(OpsOutcomes, RefusedRestoreCarriesTheRefusal) {
    struct Row {
        const char* what;
        kxsim::FaultKind kind;
        int http;
        const char* says;  // part of the device's error text
    } rows[] = {
        {"CIM_ERR_FAILED", kxsim::FaultKind::CimError, 0, "CIM_ERR_FAILED"},
        {"HTTP 500", kxsim::FaultKind::HttpStatus, 500, "500"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.snapped());
        kxsim::Fault f;
        f.kind = r.kind;
        f.httpStatus = r.http;
        f.method = "ModifySettingsDefineState";
        f.times = -1;
        w.sim().inject(f);
        EXPECT_EQ(w.run(kxso_revertSnaps, "revert"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{23});
        const std::vector<opstest::Report> reports = opstest::reportsOf(w, ids[0]);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, 60541) << reports[0].second;
        EXPECT_NE(reports[0].second.find(r.says), std::string::npos) << reports[0].second;
        EXPECT_EQ(reports[0].second.find("FAILED to restore"), std::string::npos) << reports[0].second;
    }
}

// A batch whose snap stops at a device without a usable identifier (none to read, or one that does
// not parse): that device fails and says why; the later devices keep their status and carry its error,
// led by "Not attempted" and the stopping device's position in the call.
// In group mode the group PiT the first device took covers their volumes though they do not record it:
// each names it, name and path, at error level.
TEST(OpsOutcomes, StoppedSnapNamesTheGroupPiTOfTheLaterDevices) {
    struct Case {
        const char* what;
        bool unreadable;  // else empty
        const char* text;
    };
    const Case cases[] = {
        {"identifier unreadable", true,
         "kxso_snapDevices: Failed to get metadata [id : 1]: the device's unique identifier could not be read; no "
         "copy is taken"},
        {"identifier empty", false, "kxso_snapDevices: Failed to parse unique  identifier []; no copy is taken"},
    };
    for (const opstest::Mode& m : opstest::kModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.what) + ", " + c.what);
            OpsWorld w;
            if (m.group) w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
            auto ids = w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
            ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
            const std::string prepared = w.uid(ids[2]);
            OpsWorld::Refusals refuse;
            if (c.unreadable)
                refuse.devices[1].getMetadataIds = {1};
            else
                w.cat().setMetadata(ids[1], 1, std::string());
            EXPECT_EQ(w.runWith(kxso_snapDevices, refuse), 2);
            EXPECT_EQ(w.statuses(), (std::vector<int>{5, 6, 1}));
            EXPECT_TRUE(opstest::reportsOf(w, ids[0]).empty());
            EXPECT_EQ(opstest::reportsOf(w, ids[1]), (std::vector<opstest::Report>{{60541, c.text}}));
            // The third device, which the stop at the second left unattempted, says whose error it carries.
            EXPECT_EQ(opstest::reportsOf(w, ids[2]),
                      (std::vector<opstest::Report>{{60541, opstest::notAttempted(2, c.text)}}));
            EXPECT_EQ(w.uid(ids[2]), prepared);
            const std::vector<std::string> pits = w.names(m.pitClass, "InstanceID");
            ASSERT_EQ(pits.size(), 1u);
            EXPECT_EQ(w.logCountWith(ids[2], {"ConsistencyGroupPiT [" + pits[0] + "] (path [", pits[0] + "\"])"}, 2),
                      m.group ? 1u : 0u);
        }
    }
}

// Mapping rescans until the host shows the copy, within the time allowed (nMountRetrySeconds; 300
// seconds of growing waits when it is 180 or less: up to eight passes). A copy shown at once takes one
// pass, one shown after six rescans seven; one never shown stays mapped and not visible, and the
// batch fails (mapping and the mapping check alike).
TEST(OpsOutcomes, RescansUntilTheCopyShows) {
    struct Case {
        const char* what;
        const char* retrySeconds;  // nullptr: not set
        const char* delay;         // rescans that see the mapping without showing the device
        int result;
        int status;
        unsigned rescans;
    };
    const Case cases[] = {
        {"shown at once", nullptr, "0", 0, 12, 1},
        {"shown after six rescans", nullptr, "6", 0, 12, 7},
        {"never shown, time-out 180 taken as 300", "180", "1000", 1, 9, 8},
        {"never shown, time-out 181", "181", "1000", 1, 9, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w;
        if (c.retrySeconds) w.registry().set("~Vellomarch", "nMountRetrySeconds", c.retrySeconds);
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.snapped());
        w.cat().setSetting("rescan_delay", c.delay);
        const unsigned before = w.host().devices().rescanCount();
        EXPECT_EQ(w.run(kxso_mapSnaps, "map"), c.result);
        EXPECT_EQ(w.statuses(), std::vector<int>{c.status});
        EXPECT_EQ(w.host().devices().rescanCount() - before, c.rescans);
        if (c.result == 0) {
            EXPECT_EQ(w.outcomes()[0].hostDevice, w.hostPathOf(field(w.uid(ids[0]), 7)));
        } else {
            EXPECT_EQ(w.outcomes()[0].error, 60509);
            // The mapping check says the same: mapped, not visible, nothing to count.
            EXPECT_EQ(w.run(kxso_isMapped, "isMapped"), 1);
            EXPECT_EQ(w.statuses(), std::vector<int>{9});
        }
    }
}

// The mapping check fails before it reaches the devices, numbering no error for the second one, whose
// copy it never found: mapping stops there with 60558 (the first device, mapped before, still counts).
TEST(OpsOutcomes, UncheckedDeviceStopsMappingWith60558) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
    ASSERT_TRUE(w.snapped());
    w.cat().setStatus(ids[1], 0);
    OpsWorld::Refusals refuse;
    // Two detections for the batch's initiator list, then the mapping check's fail.
    refuse.failInitiatorFromCall = 3;
    EXPECT_EQ(w.runWith(kxso_mapSnaps, refuse), 2);
    const auto rows = w.cat().devices("default");
    EXPECT_EQ(rows[0].status, 12);
    EXPECT_EQ(rows[1].status, 0);
    EXPECT_EQ(rows[1].errorCode, 60558);
}

// SNAP_FLAG_KEEP_PIT_VIEW: unmapping leaves the PiT view on the array; deleting a younger generation
// whose kept view cannot be detached fails rather than removing the PiT under it.
TEST(OpsOutcomes, KeptViewSurvivesUnmapAndBlocksDeletion) {
    OpsWorld w;
    auto older = w.addSources({w.volumes()[1]}, "g1");
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare", "g1"), 0);
    ASSERT_EQ(w.run(kxso_snapDevices, "snap", "g1"), 0);
    auto kept = w.addSources({w.volumes()[1]}, "g2", SNAP_FLAG_KEEP_PIT_VIEW);
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare", "g2"), 0);
    ASSERT_EQ(w.run(kxso_snapDevices, "snap", "g2"), 0);
    ASSERT_EQ(w.run(kxso_mapSnaps, "map", "g2"), 0);
    const std::string view = field(w.uid(kept[0]), 7);

    ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap", "g2"), 0);
    EXPECT_EQ(w.statuses("g2"), std::vector<int>{14});
    EXPECT_FALSE(contains(w.mappedVolumes(), view));
    EXPECT_EQ(w.count("NETAPP_PiTView"), 1u);

    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CimError;
    f.operation = "ModifyReplicaSynchronization";
    f.times = -1;
    w.sim().inject(f);
    EXPECT_EQ(w.run(kxso_deleteSnaps, "delete", "g2"), 1);
    EXPECT_EQ(w.statuses("g2"), std::vector<int>{21});
    w.sim().reset();
    EXPECT_EQ(w.count("NETAPP_PiT"), 2u);
    (void)older;
}

// Unmapping hands the host, in the rescan that follows, the host devices that showed the batch's
// copies as the host listed them, in device order, and not the sources' devices: afterwards the host
// shows the sources and no longer the copies.
TEST(OpsOutcomes, UnmapRescanNamesTheCopysHostDevice) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
    ASSERT_TRUE(w.mapped());
    std::vector<std::string> views, copies;
    for (auto id : ids) {
        views.push_back(field(w.uid(id), 7));
        copies.push_back(w.hostPathOf(views.back()));
        ASSERT_FALSE(copies.back().empty());
    }
    ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
    EXPECT_EQ(w.calls("rescanDevices").back().args.at(2), copies[0] + "," + copies[1]);
    for (std::size_t k = 0; k < ids.size(); ++k) {
        EXPECT_EQ(w.hostPathOf(views[k]), "");
        EXPECT_NE(w.hostPathOf(w.volumes()[k + 1]), "");
    }
}

// Hides a volume (by LUN UUID) from every host on the array, as an administrator would, without the
// host rescanning.
void hideOnArray(OpsWorld& w, const std::string& lunUuid) {
    w.sim().withRepository([&](kxsim::Repository& r) {
        std::vector<kxcim::CIMObjectPath> links;
        for (const kxcim::CIMInstance* v : r.instancesOf(w.nameSpace(), "CIM_StorageVolume")) {
            if (v->getProperty(v->findProperty(kxcim::CIMName("Name"))).getValue().toString().str() != lunUuid) continue;
            for (const kxcim::CIMInstance* a :
                 r.referencesTo(w.nameSpace(), v->getPath(), "CIM_ProtocolControllerForUnit", "Dependent"))
                links.push_back(a->getPath());
        }
        ASSERT_FALSE(links.empty());
        for (const auto& l : links) r.remove(w.nameSpace(), l);
    });
}

// A re-mapped copy whose host device the host still listed before the mapping (the array hid it and
// the host has not rescanned since) is never among the new devices while another copy's device is:
// the fifth pass looks through the whole list and finds it, after waits of 10, 20, 30 and 40 seconds.
// The other copy, hidden and rescanned away before, shows as new on the first pass. (The listed copy
// comes first: a device after one already visible is looked for in the whole list anyway.)
TEST(OpsOutcomes, CopyListedBeforeMappingFoundOnTheFifthPass) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
    ASSERT_TRUE(w.mapped());
    std::vector<std::string> views, paths;
    for (auto id : ids) {
        views.push_back(field(w.uid(id), 7));
        paths.push_back(w.hostPathOf(views.back()));
    }
    hideOnArray(w, views[1]);
    w.host().devices().rescan();
    hideOnArray(w, views[0]);
    ASSERT_EQ(w.hostPathOf(views[0]), paths[0]);
    ASSERT_EQ(w.hostPathOf(views[1]), "");

    w.clock().clearWaits();
    const unsigned before = w.host().devices().rescanCount();
    EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 0);
    EXPECT_EQ(w.statuses(), (std::vector<int>{12, 12}));
    EXPECT_EQ(w.outcomes()[0].hostDevice, paths[0]);
    EXPECT_EQ(w.outcomes()[1].hostDevice, paths[1]);
    EXPECT_EQ(w.host().devices().rescanCount() - before, 5u);
    std::vector<std::uint64_t> rescanWaits;
    for (std::uint64_t ms : w.clock().waitsMs())
        if (ms >= 10000) rescanWaits.push_back(ms);
    EXPECT_EQ(rescanWaits, (std::vector<std::uint64_t>{10000, 20000, 30000, 40000}));
}

// Deletion with operation type 132 unmaps first: the copy's host device is gone when it reports.
TEST(OpsOutcomes, DeleteOfType132UnmapsFirst) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1]});
    ASSERT_TRUE(w.mapped());
    const std::string view = field(w.uid(ids[0]), 7);
    ASSERT_FALSE(w.hostPathOf(view).empty());
    EXPECT_EQ(w.run(kxso_deleteSnaps, "delete", "default", 132), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>{20});
    EXPECT_EQ(w.hostPathOf(view), "");
    EXPECT_EQ(w.count("NETAPP_PiT"), 0u);
}

// One batch deletes the middle generation, then the oldest: the middle one, deleted earlier in the
// same call, goes with the oldest; the newest, still recorded, stays.
TEST(OpsOutcomes, MiddleThenOldestInOneBatch) {
    OpsWorld w;
    std::vector<std::string> uids;
    for (const char* job : {"g1", "g2", "g3"}) {
        auto ids = w.addSources({w.volumes()[1]}, job);
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare", job), 0);
        ASSERT_EQ(w.run(kxso_snapDevices, "snap", job), 0);
        uids.push_back(w.uid(ids[0]));
    }
    const std::string path = w.cat().devices("g1")[0].devicePath;
    for (int g : {1, 0}) {
        auto d = w.cat().addDevice("both", path, w.arrayId(), "both_" + std::to_string(g), 0);
        w.cat().setMetadata(d, 1, uids[static_cast<std::size_t>(g)]);
        w.cat().setStatus(d, 5);
    }
    EXPECT_EQ(w.run(kxso_deleteSnaps, "delete", "both"), 0);
    EXPECT_EQ(w.statuses("both"), (std::vector<int>{20, 20}));
    EXPECT_EQ(w.names("NETAPP_PiT", "InstanceID"), std::vector<std::string>{field(uids[2], 9)});
}

// The older of two group generations vanished behind the plug-in's back: reconciliation reports it
// gone and keeps the group with the newer group PiT.
TEST(OpsOutcomes, ReconcileKeepsTheGroupOfANewerGeneration) {
    OpsWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    std::vector<std::string> pits;
    for (const char* job : {"g1", "g2"}) {
        auto ids = w.addSources({w.volumes()[1], w.volumes()[2]}, job);
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare", job), 0);
        ASSERT_EQ(w.run(kxso_snapDevices, "snap", job), 0);
        pits.push_back(field(w.uid(ids[0]), 9));
    }
    ASSERT_EQ(w.count("NETAPP_ConsistencyGroup"), 1u);
    ASSERT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 2u);
    opstest::removePiT(w, "NETAPP_ConsistencyGroupPiT", pits[0]);
    EXPECT_EQ(w.run(kxso_reconcileSnaps, "reconcile", "g1"), 0);
    EXPECT_EQ(w.statuses("g1"), (std::vector<int>{24, 24}));
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 1u);
    EXPECT_EQ(w.names("NETAPP_ConsistencyGroupPiT", "InstanceID"), std::vector<std::string>{pits[1]});
}

// A device of another vendor stops preparation: it fails with 60557, the devices after it are not
// worked on, the one before stays prepared.
TEST(OpsOutcomes, ForeignDeviceStopsPreparation) {
    OpsWorld w;
    w.setDeviceQuirk(w.volumes()[2], "vendor", "OTHERCO");
    w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
    EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 2);
    EXPECT_EQ(w.statuses(), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(w.cat().devices("default")[1].errorCode, 60557);
    EXPECT_EQ(w.count("NETAPP_PiTGroup"), 1u);
}

// The worker thread of a device cannot be created: the device is not prepared and nothing is made.
TEST(OpsOutcomes, DeviceWithoutWorkerThreadIsNotPrepared) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
    KxThread::failCreateForTest(true);
    const int rc = w.run(kxso_prepareDevices, "prepare");
    KxThread::failCreateForTest(false);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(w.statuses(), (std::vector<int>{0, 0}));
    EXPECT_EQ(w.count("NETAPP_PiTGroup"), 0u);
    for (auto id : ids) EXPECT_EQ(w.logCount(id, "Unable to create thread", 2), 1u);
}

// A source volume already in four consistency groups: no fifth group, every device fails and says why.
TEST(OpsOutcomes, SourceInFourGroupsFailsTheGroupBatch) {
    OpsWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    const std::string v1 = w.volumes()[1];
    w.sim().withRepository([&](kxsim::Repository& r) {
        kxcim::CIMObjectPath member;
        for (const kxcim::CIMInstance* v : r.instancesOf(w.nameSpace(), "CIM_StorageVolume"))
            if (v->getProperty(v->findProperty(kxcim::CIMName("Name"))).getValue().toString().str() == v1)
                member = v->getPath();
        ASSERT_FALSE(member.getClassName().isNull());
        for (int g = 0; g < 4; ++g) {
            const auto group = kxsim::eseries::addConsistencyGroup(r, w.nameSpace(), w.arrayId(), "Other_" + std::to_string(g));
            kxsim::eseries::addGroupMember(r, w.nameSpace(), group, member);
        }
    });
    auto ids = w.addSources({v1, w.volumes()[2]});
    EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
    EXPECT_EQ(w.statuses(), (std::vector<int>{2, 2}));
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 4u);
    for (auto id : ids)
        EXPECT_EQ(w.logCount(id, "Few of the source volumes are already members of 4 Consistency Group.", 2), 1u);
}

// The mapping check's statuses: mapped to another host (10), a read of the mappings that fails (11: it
// cannot tell, never "not mapped", "another host's" or 0), a provider that does not listen (0: no
// answer), and a copy seen through two host paths counted once beside one whose identity cannot be read
// (12, 9).
TEST(OpsOutcomes, MappingCheckStatuses) {
    struct Case {
        const char* what;
        std::function<void(OpsWorld&)> change;
        std::vector<int> statuses;
        int result;
    };
    const Case cases[] = {
        {"mapped to another host",
         [](OpsWorld& w) {
             // The host now has the initiator of the array's second host only.
             w.cat().setInitiators({kxhost::Initiator{"10000090FA1C2D02", 0}});
         },
         {10, 10}, 1},
        {"mappings unreadable",
         [](OpsWorld& w) {
             kxsim::Fault f;
             f.kind = kxsim::FaultKind::CimError;
             f.operation = "EnumerateInstances";
             f.className = "CIM_StorageHardwareID";
             f.times = -1;
             w.sim().inject(f);
         },
         {11, 11}, 1},
        {"provider not listening", [](OpsWorld& w) { w.sim().suspendListening(); }, {0, 0}, 1},
        {"two paths to one copy, none to the other",
         [](OpsWorld& w) {
             const auto rows = w.cat().devices("default");
             w.setDeviceQuirk(kxhost::identifierField(*w.cat().metadata(rows[0].id, 1), 7), "paths", "2");
             w.setDeviceQuirk(kxhost::identifierField(*w.cat().metadata(rows[1].id, 1), 7), "fail", "c8");
             w.host().devices().rescan();
         },
         {12, 9}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w;
        w.addSources({w.volumes()[1], w.volumes()[2]});
        ASSERT_TRUE(w.mapped());
        c.change(w);
        EXPECT_EQ(w.run(kxso_isMapped, "isMapped"), c.result);
        w.sim().resumeListening();
        EXPECT_EQ(w.statuses(), c.statuses);
    }
}

// The array refuses to hide a copy: the device fails and stays mapped. A refusal without a number or
// words of its own (an answer without an error-table row) fails it with 60013; one that brings its own
// words (a CIM error, an HTTP error status) is the device's error in those words, before 60013.
TEST(OpsOutcomes, RefusedUnmappingFailsWith60013) {
    struct Row {
        const char* what;
        kxsim::FaultKind kind;
        int number;        // the device's error
        const char* says;  // in its text
    } rows[] = {{"answered 2", kxsim::FaultKind::MethodAnswer, 60013, "Failed to unmap the device"},
                {"CIM_ERR_FAILED", kxsim::FaultKind::CimError, 60541, "CIM_ERR_FAILED: the hide was refused"},
                {"HTTP 500", kxsim::FaultKind::HttpStatus, 60541, "500"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.mapped());
        kxsim::Fault f;
        f.kind = r.kind;
        f.method = "HidePaths";
        f.times = -1;
        f.returnValue = kxcim::CIMValue(kxcim::Uint32(2));
        f.description = "the hide was refused";
        w.sim().inject(f);
        EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{15});
        const kxhost::DeviceRow dev = w.cat().devices("default")[0];
        EXPECT_EQ(dev.errorCode, r.number) << dev.errorText;
        EXPECT_NE(dev.errorText.find(r.says), std::string::npos) << dev.errorText;
        EXPECT_TRUE(contains(w.mappedVolumes(), field(w.uid(ids[0]), 7)));
    }
}

// Reconciliation counts the devices it could not check: none, some or all give 0, 2 or 1. Without the
// host database's list of active copies it checks nothing and fails.
TEST(OpsOutcomes, ReconciliationFailureCounting) {
    struct Case {
        const char* what;
        int emptied;  // devices whose identifier is cleared, from the first
        bool noDatabase;
        int result;
        std::vector<int> statuses;
    };
    for (const Case& c : {Case{"all checked", 0, false, 0, {24, 24}}, Case{"one unchecked", 1, false, 2, {5, 24}},
                          Case{"none checked", 2, false, 1, {5, 5}}, Case{"no active list", 0, true, 1, {5, 5}}}) {
        SCOPED_TRACE(c.what);
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
        ASSERT_TRUE(w.snapped());
        for (const std::string& pit : w.names("NETAPP_PiT")) opstest::removePiT(w, "NETAPP_PiT", pit);
        for (int k = 0; k < c.emptied; ++k) w.cat().setMetadata(ids[static_cast<std::size_t>(k)], 1, std::string());
        const std::string catalogue = std::getenv("KX_HOST_CATALOGUE");
        if (c.noDatabase) ::setenv("KX_HOST_CATALOGUE", "/nonexistent/host.db", 1);
        const int rc = w.run(kxso_reconcileSnaps, "reconcile");
        ::setenv("KX_HOST_CATALOGUE", catalogue.c_str(), 1);
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(w.statuses(), c.statuses);
    }
}

// Identification replaces the key's listed devices only for operation type 3: with the host devices
// of the recorded copies among them, so a list in which no copy shows is emptied, not left as the host
// gave it. Other operation types leave the list as given, also when a copy shows in it.
TEST(OpsOutcomes, IdentifyReplacesTheListOnlyForType3) {
    enum Outcome { Emptied, CopyOnly, Kept };
    struct Case {
        const char* what;
        bool copyMapped;
        int type;
        Outcome outcome;
    };
    const Case cases[] = {
        {"type 3, no copy listed", false, 3, Emptied},
        {"type 3, copy listed", true, 3, CopyOnly},
        {"type 0", true, 0, Kept},
        {"type 1", true, 1, Kept},
        {"type 4", true, 4, Kept},
        {"type 132", true, 132, Kept},
    };
    const std::string key = "NETAPP  |::|INF-01-00       ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(c.copyMapped ? w.mapped() : w.snapped());
        std::vector<std::string> present;
        for (const auto& d : w.cat().hostDevices())
            if (d.present) present.push_back(d.path);
        ASSERT_FALSE(present.empty());
        KxsoDeviceMap map{{key, present}};
        EXPECT_EQ(w.identify(map, c.type), 0);
        ASSERT_EQ(map.count(key), 1u);
        const std::vector<std::string> expected =
            c.outcome == Kept       ? present
            : c.outcome == CopyOnly ? std::vector<std::string>{w.hostPathOf(field(w.uid(ids[0]), 7))}
                                    : std::vector<std::string>();
        EXPECT_EQ(map[key], expected);
    }
}

// The identifier with field n replaced.
std::string withField(const std::string& uid, int n, const std::string& value) {
    std::size_t start = 0;
    for (int i = 1; i < n; ++i) start = uid.find('*', start) + 1;
    const std::size_t end = uid.find('*', start);
    return uid.substr(0, start) + value + (end == std::string::npos ? std::string() : uid.substr(end));
}

// The active copies are the PiTs the host database records for this engine, this control host and
// this array, and only copies recorded as such.
TEST(OpsOutcomes, ActiveSnapsAreThisArraysRecordedCopies) {
    OpsWorld w;
    std::vector<std::string> pits;
    std::int64_t dev = 0;
    for (const char* job : {"g1", "g2"}) {
        dev = w.addSources({w.volumes()[1]}, job)[0];
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare", job), 0);
        ASSERT_EQ(w.run(kxso_snapDevices, "snap", job), 0);
        pits.push_back(field(w.uid(dev), 9));
    }
    const std::string uid = w.uid(dev);
    struct Other {
        const char* pit;
        const char* array;  // nullptr: this array
        int engine;
        int controlHost;
        int metadataType;
        int refType;
    };
    for (const Other& o : {Other{"P_other_array", "600A0B80005AB3C0000000009F9E8D7C", 54, 1, 1, 2},
                           Other{"P_other_engine", nullptr, 17, 1, 1, 2}, Other{"P_other_host", nullptr, 54, 2, 1, 2},
                           Other{"P_no_metadata", nullptr, 54, 1, 0, 2}, Other{"P_other_ref", nullptr, 54, 1, 1, 1}}) {
        kxhost::RecordedCopy c;
        c.engineId = o.engine;
        c.controlHostId = o.controlHost;
        c.metadataType = o.metadataType;
        c.refType = o.refType;
        c.text = withField(o.array ? withField(uid, 1, o.array) : uid, 9, o.pit);
        c.deviceId = dev;
        w.cat().recordCopy(c);
    }
    kxhost::HostSnapInfo info(w.cat(), dev, w.host().keyFile());
    KXSO::SnapInfo* devices[] = {&info};
    std::vector<std::string> names;
    ASSERT_TRUE(kxops::GetActiveSnaps(devices, nullptr, 54, w.arrayId(), names, false));
    std::sort(names.begin(), names.end());
    std::sort(pits.begin(), pits.end());
    EXPECT_EQ(names, pits);
}

// The descriptor a virtual-machine host gives for a device of the array: hex standard inquiry data
// (vendor and product) and the LUN UUID after ten characters of the "lunuuid" item.
std::string vmDevicePath(const std::string& lunUuid) {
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
    return "{modtype:vmware,standardinqury:" + hex + ",version:10,lunuuid:naa.xxxxxx" + lunUuid + "tail}";
}

// A virtual-machine host unmaps its copy: the copy is hidden and detached, the host has no device
// paths to give, and rescans with none.
TEST(OpsOutcomes, VirtualMachineHostUnmaps) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1]});
    ASSERT_TRUE(w.mapped());
    const std::string uid = w.uid(ids[0]);
    const std::string view = field(uid, 7);
    w.cat().setSetting(kxhost::keys::kHostId, "vm-host-01");
    auto vm = w.cat().addDevice("vm", vmDevicePath(w.volumes()[1]), w.arrayId(), "vm_copy", 0);
    w.cat().setMetadata(vm, 1, uid);
    w.cat().setStatus(vm, 12);
    EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap", "vm"), 0);
    EXPECT_EQ(w.statuses("vm"), std::vector<int>{14});
    EXPECT_FALSE(contains(w.mappedVolumes(), view));
    EXPECT_EQ(w.count("NETAPP_PiTView"), 0u);
    EXPECT_EQ(w.logCount(vm, "Unable to get all device paths", 2), 1u);
    const auto rescans = w.calls("rescanDevices");
    ASSERT_FALSE(rescans.empty());
    EXPECT_EQ(rescans.back().args.at(2), "");
}

// Another job's consistency group that this job joined as found (it holds exactly the same sources)
// goes when this job deletes its copy. The other job's next snap reads the group it recorded before
// sending its path: it says, on every device and with nothing sent, that the group it was prepared on
// is no longer on the array once a read of the groups of its array shows that (a group of the name on
// another array, or a new group of the name, is not the one it was prepared on); a read that fails
// sends nothing either, the device carrying the read's error and the failed read named at error level.
// A group still there (also behind a group of its name on another array) is sent, and a refusal of the
// creation is the device's error.
TEST(OpsOutcomes, SnapOfAGroupNoLongerOnTheArraySaysSo) {
    const std::string gone =
        "Snapshot::CreatePiT: the consistency group [%] this device was prepared on is no longer on the array; "
        "prepare the devices again";
    struct Case {
        const char* what;
        std::function<void(OpsWorld&, const std::string&)> change;  // after the group went; its name
        bool goneSaid;
        const char* error;  // else: part of the refusal's own error
        bool removed = true;  // else the group stays and the creation is refused all the same
    };
    const Case cases[] = {
        {"group removed", [](OpsWorld&, const std::string&) {}, true, nullptr},
        {"group there, one of its name on another array listed first, creation refused",
         [](OpsWorld& w, const std::string& name) {
             w.addSecondArray();
             w.sim().withRepository([&](kxsim::Repository& r) {
                 r.moveTo(w.nameSpace(),
                          kxsim::eseries::addConsistencyGroup(r, w.nameSpace(), w.secondArrayId(), name), 0);
             });
             w.answerMethod("CreateSynchronizationAspect", 5);
         },
         false, "Invalid Parameter for SMIS method", false},
        {"a group of its name on another array",
         [](OpsWorld& w, const std::string& name) {
             w.addSecondArray();
             w.sim().withRepository([&](kxsim::Repository& r) {
                 kxsim::eseries::addConsistencyGroup(r, w.nameSpace(), w.secondArrayId(), name);
             });
         },
         true, nullptr},
        {"a new group of its name",
         [](OpsWorld& w, const std::string& name) {
             w.sim().withRepository([&](kxsim::Repository& r) {
                 kxsim::eseries::addConsistencyGroup(r, w.nameSpace(), w.arrayId(), name);
             });
         },
         true, nullptr},
        {"groups unreadable",
         [](OpsWorld& w, const std::string&) {
             kxsim::Fault f;
             f.cimCode = kxcim::CIM_ERR_FAILED;
             f.operation = "EnumerateInstances";
             f.className = "CIM_ReplicationGroup";
             f.times = -1;
             w.sim().inject(f);
         },
         false, "] this device was prepared on could not be read: CIM_ERR_FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w;
        w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        const std::vector<std::string> sources{w.volumes()[1], w.volumes()[2]};
        auto others = w.addSources(sources, "other");
        w.addSources(sources);
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare", "other"), 0);
        const std::vector<std::string> names = w.names("NETAPP_ConsistencyGroup");
        ASSERT_EQ(names.size(), 1u);
        if (c.removed) {
            ASSERT_TRUE(w.snapped());
            ASSERT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
            ASSERT_EQ(w.count("NETAPP_ConsistencyGroup"), 0u);
        }
        w.sim().reset();
        c.change(w, names[0]);
        EXPECT_EQ(w.run(kxso_snapDevices, "snap", "other"), 1);
        EXPECT_EQ(w.statuses("other"), (std::vector<int>{6, 6}));
        EXPECT_EQ(opstest::requestsOf(w, "CreateSynchronizationAspect"), c.removed ? 0u : 1u);
        std::string text = gone;
        text.replace(text.find('%'), 1, names[0]);
        for (std::size_t k = 0; k < others.size(); ++k) {
            const auto id = others[k];
            SCOPED_TRACE(id);
            const std::vector<opstest::Report> reports = opstest::reportsOf(w, id);
            ASSERT_EQ(reports.size(), 1u);
            if (c.goneSaid) {
                // The later device took no group PiT: it was not attempted.
                EXPECT_EQ(reports[0], opstest::Report(60541, k == 0 ? text : opstest::notAttempted(1, text)));
            } else {
                EXPECT_NE(reports[0].second.find(c.error), std::string::npos) << reports[0].second;
                EXPECT_EQ(w.logCount(id, "no longer on the array"), 0u);
            }
        }
        if (!c.goneSaid) {
            const std::vector<std::string> line{"Consistency Group [" + names[0] + "]",
                                                "whether it is still on the array could not be read"};
            EXPECT_EQ(w.logCountWith(others[0], line, 2), c.removed ? 1u : 0u);
        }
    }
}

}  // namespace

namespace {

// The provider does not listen: the mapping check gets no answer (0) and says so with the connection's
// error, as it gives 0 for a copy it does not find. Map and unmap decide on what the check came to, not
// on that 0: they go on as after a check that cannot tell. With the provider still away, map fails on
// the provider itself (11; the batch is never stopped as "could not find snap device", 60558, nor the
// later devices left as not attempted) and unmap fails (15), each device with the connection's error;
// with the provider back after the check, map maps (12) and unmap unmaps (14), with no error. Revert
// refuses a copy the check found nothing of: it keeps 0. The copies record a view, so that the check
// asks the array.
TEST(OpsOutcomes, UnreachableProviderDecidesNoStatus) {
    enum Start { Mapped, KeptView };
    struct Case {
        const char* what;
        opstest::BatchFn fn;
        const char* name;
        Start start;
        bool backAfterCheck;  // the provider listens again once the check of the last device has failed
        int status;
    } cases[] = {{"isMapped", kxso_isMapped, "isMapped", Mapped, false, 0},
                 {"map", kxso_mapSnaps, "map", KeptView, false, 11},
                 {"map, provider back after the check", kxso_mapSnaps, "map", KeptView, true, 12},
                 {"unmap", kxso_unmapSnaps, "unmap", Mapped, false, 15},
                 {"unmap, provider back after the check", kxso_unmapSnaps, "unmap", Mapped, true, 14},
                 {"revert", kxso_revertSnaps, "revert", KeptView, false, 0}};
    for (const opstest::Mode& m : opstest::kModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.what) + ", " + c.what);
            OpsWorld w;
            auto ids = opstest::modeJob(w, m, "default", c.start == KeptView ? SNAP_FLAG_KEEP_PIT_VIEW : 0);
            ASSERT_TRUE(w.mapped());
            if (c.start == KeptView) {
                ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
            }
            OpsWorld::Refusals back;
            back.onLog = [&](int device, int, const std::string& text) {
                if (c.backAfterCheck && device + 1 == static_cast<int>(ids.size()) &&
                    text.find("Snapshot::IsSnapMapped: Connection to CIMOM failed") != std::string::npos)
                    w.sim().resumeListening();
            };
            w.setRefusals(back);
            w.sim().suspendListening();
            const bool succeeds = c.status == 12 || c.status == 14;
            EXPECT_EQ(w.run(c.fn, c.name), succeeds ? 0 : 1);
            w.clearRefusals();
            w.sim().resumeListening();
            EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), c.status));
            for (auto id : ids) {
                const std::vector<opstest::Report> reports = opstest::reportsOf(w, id);
                ASSERT_EQ(reports.size(), succeeds ? 0u : 1u);
                if (succeeds) continue;
                EXPECT_EQ(reports[0].first, 60541) << reports[0].second;
                EXPECT_NE(reports[0].second.find("Connection to CIMOM failed"), std::string::npos) << reports[0].second;
                EXPECT_EQ(reports[0].second.find("Not attempted"), std::string::npos) << reports[0].second;
            }
            EXPECT_EQ(w.logCount(ids[0], "could not find snap device"), c.fn == kxso_revertSnaps ? 1u : 0u);
        }
    }
}

}  // namespace

namespace {

// A provider that gives the mapping check no byte of an answer (it resets each connection as it takes
// it, or resets each request's connection unanswered) was not reached: 0 with the connection's error
// (60541), whether the reset meets the connect or the first request (which one is a matter of timing,
// so each case runs several times). One that starts its answers and loses them (reset mid-answer) was
// reached: the check cannot tell (11), with the lost answer.
TEST(OpsOutcomes, ProviderThatAnswersNothingIsNotReached) {
    struct Case {
        const char* what;
        kxsim::FaultKind kind;
        int status;
    } cases[] = {{"connections reset as they are accepted", kxsim::FaultKind::RefuseConnection, 0},
                 {"requests reset unanswered", kxsim::FaultKind::Reset, 0},
                 {"answers lost halfway", kxsim::FaultKind::ResetMidResponse, 11}};
    for (const opstest::Mode& m : opstest::kModes) {
        for (const Case& c : cases) {
            for (int run = 0; run < 5; ++run) {
                SCOPED_TRACE(std::string(m.what) + ", " + c.what + ", run " + std::to_string(run + 1));
                OpsWorld w;
                auto ids = opstest::modeJob(w, m);
                ASSERT_TRUE(w.mapped());
                kxsim::Fault f;
                f.kind = c.kind;
                f.times = -1;
                w.sim().inject(f);
                EXPECT_EQ(w.run(kxso_isMapped, "isMapped"), 1);
                EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), c.status));
                for (auto id : ids) {
                    const std::vector<opstest::Report> reports = opstest::reportsOf(w, id);
                    ASSERT_EQ(reports.size(), 1u);
                    EXPECT_EQ(reports[0].first, 60541) << reports[0].second;
                }
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

}  // namespace

namespace {

// Another engine's copy whose mapping check the provider took no connection for (it listens again once
// the check has failed): its recorded target is exposed only once a read shows it still on the array.
// There, the copy maps (12); removed from the array meanwhile, nothing is sent and the device says there
// is no copy to map (11, 60541); with the provider still away, nothing is sent either (11, the
// connection's error).
TEST(OpsOutcomes, UncheckedTargetIsReadBeforeItIsExposed) {
    enum Target { There, Removed, ProviderAway };
    for (int capability : {1, 2}) {
        for (Target t : {There, Removed, ProviderAway}) {
            SCOPED_TRACE(std::string(capability == 1 ? "snapshot" : "clone") +
                         (t == There ? ", target there" : t == Removed ? ", target removed" : ", provider away"));
            opstest::WorldOptions o;
            o.snapshotReplicas = true;
            OpsWorld w(o);
            w.useEngine(17, capability);
            auto ids = w.addSources({w.volumes()[1]});
            ASSERT_TRUE(w.snapped());
            const std::string target = opstest::field(w.uid(ids[0]), 7);
            if (t == Removed) {
                w.sim().withRepository([&](kxsim::Repository& r) {
                    std::vector<kxcim::CIMObjectPath> gone;
                    for (const kxcim::CIMInstance* v : r.instancesOf(w.nameSpace(), "CIM_StorageVolume")) {
                        const kxcim::Uint32 at = v->findProperty("Name");
                        if (at != kxcim::PEG_NOT_FOUND && v->getProperty(at).getValue().toString().str() == target)
                            gone.push_back(v->getPath());
                    }
                    ASSERT_EQ(gone.size(), 1u);
                    for (const auto& p : gone) r.remove(w.nameSpace(), p);
                });
            }
            OpsWorld::Refusals back;
            back.onLog = [&](int, int, const std::string& text) {
                if (t != ProviderAway && text.find("Snapshot::IsSnapMapped: Connection to CIMOM failed") != std::string::npos)
                    w.sim().resumeListening();
            };
            w.setRefusals(back);
            w.sim().suspendListening();
            w.sim().clearRequests();
            EXPECT_EQ(w.run(kxso_mapSnaps, "map"), t == There ? 0 : 1);
            w.clearRefusals();
            w.sim().resumeListening();
            EXPECT_EQ(w.statuses(), std::vector<int>{t == There ? 12 : 11});
            EXPECT_EQ(opstest::requestsOf(w, "ExposePaths"), t == There ? 1u : 0u);
            const std::vector<opstest::Report> reports = opstest::reportsOf(w, ids[0]);
            ASSERT_EQ(reports.size(), t == There ? 0u : 1u);
            if (t == There) continue;
            EXPECT_EQ(reports[0].first, 60541) << reports[0].second;
            EXPECT_NE(reports[0].second.find(t == Removed ? "no copy to map" : "Connection to CIMOM failed"),
                      std::string::npos)
                << reports[0].second;
        }
    }
}

}  // namespace

namespace {

// The settings-state method finds the PiT it acts on by name just before it is sent (the restore of a
// revert, the attach of a map). When that lookup fails, nothing is sent, and the device's one error says
// the PiT could not be read and why (60541), not only that the method "was not sent". The next call then
// goes through.
TEST(OpsOutcomes, SettingsStateMethodsPiTLookupThatFailsSendsNothing) {
    struct Case {
        const char* what;
        opstest::BatchFn fn;
        const char* entry;
        const char* operation;  // the method's Operation
        int failed;             // the device's status after it
        int succeeded;
    } cases[] = {{"revert", kxso_revertSnaps, "revert", "32768", 23, 22},
                 {"map", kxso_mapSnaps, "map", "5", -1, 12}};
    for (const opstest::Mode& m : opstest::kModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.what) + ", " + c.what);
            OpsWorld w;
            auto ids = opstest::modeJob(w, m);
            ASSERT_TRUE(w.snapped());
            const auto saved = w.save();
            // Where the method's lookup of its PiT falls: the enumeration of the PiT class just before the
            // settings-state references of the PiT that precede the method.
            w.sim().clearRequests();
            ASSERT_EQ(w.run(c.fn, c.entry), 0);
            const auto healthy = w.sim().requests();
            size_t method = 0;
            for (size_t i = 0; i < healthy.size() && method == 0; ++i) {
                const kxsim::RecordedParam* op = healthy[i].param("Operation");
                if (healthy[i].operation == "ModifySettingsDefineState" && op != nullptr && op->text == c.operation)
                    method = i;
            }
            ASSERT_GE(method, 2u);
            const kxsim::RecordedRequest& lookup = healthy[method - 2];
            ASSERT_EQ(lookup.operation, "EnumerateInstances");
            ASSERT_EQ(lookup.className, m.pitClass);
            unsigned nth = 0;
            for (size_t i = 0; i <= method - 2; ++i)
                nth += healthy[i].operation == lookup.operation && healthy[i].className == lookup.className ? 1 : 0;
            w.restore(*saved);
            kxsim::Fault f;
            f.operation = lookup.operation;
            f.className = lookup.className;
            f.callNumber = nth;
            const std::size_t id = w.sim().inject(f);
            w.sim().clearRequests();
            EXPECT_EQ(w.run(c.fn, c.entry), 1);
            EXPECT_EQ(w.sim().faultHits(id), 1u);
            EXPECT_EQ(opstest::requestsOf(w, "ModifySettingsDefineState"), 0u);
            const std::vector<opstest::Report> reports = opstest::reportsOf(w, ids[0]);
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].first, 60541) << reports[0].second;
            EXPECT_NE(reports[0].second.find("could not be read (CIM_ERR_FAILED"), std::string::npos)
                << reports[0].second;
            if (c.failed >= 0) {
                EXPECT_EQ(w.cat().device(ids[0])->status, c.failed);
            }
            EXPECT_EQ(w.run(c.fn, c.entry), 0);
            EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), c.succeeded));
        }
    }
}

}  // namespace
