// Failures that must not be reported as success: each case drives the entry points in one process
// against the simulated array and checks what the host and the array hold afterwards.
#include "include/KXSOLsiAPI.h"
#include "lsi_plugin/ops/OpsSupport.h"
#include "ops/OpsWorld.h"

#include <gtest/gtest.h>

#include "sim/SettingsStateMethods.h"
#include "sim/eseries/EseriesGroups.h"

#include <algorithm>

namespace {

using opstest::contains;
using opstest::field;
using opstest::OpsWorld;

kxsim::Fault cimErrorOn(const std::string& operation, const std::string& className, int times) {
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CimError;
    f.operation = operation;
    f.className = className;
    f.times = times;
    f.description = "injected";
    return f;
}

// The host refuses to store the identifier: preparation and creation must not report the device done.
TEST(OpsMends, UnstoredIdentifierFailsTheDevice) {
    {
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        OpsWorld::Refusals refuse;
        refuse.refuseMetadataIds = {1};
        EXPECT_EQ(w.runWith(kxso_prepareDevices, refuse), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{2});
        EXPECT_GE(w.logCount(ids[0], "Failed to set metadata [id : 1]", 2), 1u);
    }
    {
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        const std::string prepared = w.uid(ids[0]);
        OpsWorld::Refusals refuse;
        refuse.refuseMetadataIds = {1};
        EXPECT_EQ(w.runWith(kxso_snapDevices, refuse), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{6});
        EXPECT_EQ(w.uid(ids[0]), prepared);
        // The PiT the host cannot record is named at error level and taken back again.
        EXPECT_EQ(w.logCount(ids[0], "was created but is not recorded by the host", 2), 1u);
        EXPECT_EQ(w.count("NETAPP_PiT"), 0u);
    }
}

kxsim::Fault answerLost(const std::string& method) {
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CloseMidResponse;
    f.method = method;
    return f;
}

// The provider acts but its answer is lost with the connection. A PiT it made cannot be told from
// another job's new PiT in the same container, so it is left, and the device's failure names the
// container and its newest PiT; a consistency group is found by the batch's own name and adopted.
TEST(OpsMends, CreationWithLostAnswerIsNamedNotDeleted) {
    struct Case {
        const char* what;
        bool group;
        const char* pitClass;
        const char* container;
    };
    for (const Case& c : {Case{"PiT of one volume", false, "NETAPP_PiT", "_SMIS_PG] of source volume ["},
                          Case{"consistency-group PiT", true, "NETAPP_ConsistencyGroupPiT", "in consistency group ["}}) {
        SCOPED_TRACE(c.what);
        OpsWorld w;
        if (c.group) w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        auto ids = c.group ? w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]})
                           : w.addSources({w.volumes()[1]});
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        w.sim().inject(answerLost("CreateSynchronizationAspect"));
        EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 6));
        const auto made = w.names(c.pitClass);
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(w.cat().devices("default")[0].errorCode, 60558);
        bool named = false;
        for (const kxhost::LogLine& l : w.cat().logLines(ids[0]))
            named = named || (l.level == 2 && l.text.find(c.container) != std::string::npos &&
                              l.text.find("there is [" + made[0] + "]") != std::string::npos);
        EXPECT_TRUE(named);
    }
    {
        SCOPED_TRACE("consistency group");
        OpsWorld w;
        w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
        w.sim().inject(answerLost("CreateGroup"));
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        EXPECT_EQ(w.statuses(), (std::vector<int>{1, 1}));
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 1u);
        EXPECT_NE(field(w.uid(ids[0]), 10), "null");
        ASSERT_EQ(w.run(kxso_snapDevices, "snap"), 0);
        ASSERT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 0u);
    }
}

// A later device cannot join the consistency group and the group is removed: the devices prepared on
// it earlier are not left prepared.
TEST(OpsMends, RemovedGroupFailsEarlierMembers) {
    OpsWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::MethodAnswer;
    f.method = "AddMembers";
    f.callNumber = 2;
    f.returnValue = kxcim::CIMValue(kxcim::Uint32(4));
    w.sim().inject(f);
    EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
    EXPECT_EQ(w.statuses(), (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 0u);
}

// The provider accepts the group creation but names no group: nothing is reported prepared.
TEST(OpsMends, GroupCreationWithoutGroupFailsPreparation) {
    OpsWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    w.addSources({w.volumes()[1], w.volumes()[2]});
    w.answerMethod("CreateGroup", 0);
    EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
    EXPECT_EQ(w.statuses(), (std::vector<int>{2, 2}));
}

// A consistency group whose name only contains the batch's group name is not the batch's group.
TEST(OpsMends, GroupAdoptedOnlyByItsExactName) {
    std::string name;
    {
        OpsWorld w;
        w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        name = field(w.uid(ids[0]), 10);
    }
    OpsWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    kxcim::CIMObjectPath other;
    w.sim().withRepository([&](kxsim::Repository& r) {
        other = kxsim::eseries::addConsistencyGroup(r, w.nameSpace(), w.arrayId(), "9" + name + "0");
    });
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    EXPECT_EQ(field(w.uid(ids[0]), 10), name);
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 2u);
    w.sim().withRepository([&](kxsim::Repository& r) {
        EXPECT_TRUE(kxsim::eseries::groupMembers(r, w.nameSpace(), other).empty());
    });
}

// The mapping check does not find the second device's copy (another host detaches its view between the
// check's reads): the mapping stops there, and the first device, mapped in the same call, still gets its
// host device and counts.
TEST(OpsMends, MappingStoppedEarlyStillRescansMappedDevices) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
    ASSERT_TRUE(w.snapped());
    // The second copy is mapped already (its view recorded), the first is not.
    auto solo = w.cat().addDevice("solo", w.cat().devices("default")[1].devicePath, w.arrayId(), "solo", 0);
    w.cat().setMetadata(solo, 1, w.uid(ids[1]));
    w.cat().setStatus(solo, 5);
    ASSERT_EQ(w.run(kxso_mapSnaps, "map", "solo"), 0);
    w.cat().setMetadata(ids[1], 1, w.uid(solo));

    const kxcim::CIMObjectPath view(kxcim::String(field(w.uid(ids[1]), 8)));
    OpsWorld::Refusals gone;
    bool armed = false;
    gone.onLog = [&](int device, int, const std::string& text) {
        // The second device's first existence read is done: the view goes before the check reads it again.
        if (!armed && device == 1 && text.find("SMIS::CheckInstanceExistence: Instance") != std::string::npos) {
            armed = true;
            w.sim().withRepository([&](kxsim::Repository& r) { kxsim::settings::detachView(r, w.nameSpace(), view); });
        }
    };
    EXPECT_EQ(w.runWith(kxso_mapSnaps, gone), 2);
    EXPECT_TRUE(armed);
    const auto rows = w.cat().devices("default");
    EXPECT_EQ(rows[0].status, 12);
    EXPECT_FALSE(rows[0].snapDevicePath.empty());
    EXPECT_EQ(rows[0].snapDevicePath, w.hostPathOf(field(w.uid(ids[0]), 7)));
    EXPECT_EQ(rows[1].status, 0);
    EXPECT_EQ(rows[1].errorCode, 60558) << rows[1].errorText;
}

// A PiT view that the host cannot record is taken back; a repeated mapping reuses a view that is left.
TEST(OpsMends, UnrecordedViewIsRemovedAndNeverDoubled) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1]});
    ASSERT_TRUE(w.snapped());
    const std::string snapped = w.uid(ids[0]);
    OpsWorld::Refusals refuse;
    refuse.refuseMetadataIds = {1};

    EXPECT_EQ(w.runWith(kxso_mapSnaps, refuse), 1);
    EXPECT_EQ(w.count("NETAPP_PiTView"), 0u);
    EXPECT_EQ(w.uid(ids[0]), snapped);

    // The view cannot be taken back either: it stays, named at error level.
    w.sim().inject(cimErrorOn("ModifyReplicaSynchronization", "", -1));
    EXPECT_EQ(w.runWith(kxso_mapSnaps, refuse), 1);
    w.sim().reset();
    ASSERT_EQ(w.count("NETAPP_PiTView"), 1u);
    EXPECT_EQ(w.cat().devices("default")[0].errorCode, 60558);
    // Logged once at error level, with the error handed to the host.
    EXPECT_EQ(w.logCount(ids[0], "could not be recorded nor detached", 2), 1u);

    EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 0);
    EXPECT_EQ(w.count("NETAPP_PiTView"), 1u);
    EXPECT_EQ(w.statuses(), std::vector<int>{12});
    EXPECT_TRUE(contains(w.mappedVolumes(), field(w.uid(ids[0]), 7)));
}

// Unmapping a copy that the mapping check could not answer for: a copy still on the array is not
// reported unmapped; a copy that is really gone is.
TEST(OpsMends, UnmapWithoutAnswerIsNoSuccess) {
    struct Case {
        const char* name;
        bool removeView;
        bool checkFails;  // the mapping check cannot answer
        int result;
        int status;
    };
    for (const Case& c : {Case{"provider cannot answer", false, true, 1, 15}, Case{"view gone", true, false, 0, 14},
                          Case{"view gone, check without answer", true, true, 0, 14}}) {
        SCOPED_TRACE(c.name);
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.mapped());
        const std::string view = field(w.uid(ids[0]), 7);
        if (c.removeView) {
            w.sim().withRepository([&](kxsim::Repository& r) {
                for (const kxcim::CIMInstance* v : r.instancesOf(w.nameSpace(), "NETAPP_PiTView")) {
                    std::vector<kxcim::CIMObjectPath> links;
                    for (const kxcim::CIMInstance* a : r.referencesTo(w.nameSpace(), v->getPath(), "", ""))
                        links.push_back(a->getPath());
                    for (const auto& l : links) r.remove(w.nameSpace(), l);
                    r.remove(w.nameSpace(), v->getPath());
                    break;
                }
            });
        }
        if (c.checkFails) {
            // The check's lookup of the view by its name fails once, then its host list every time.
            if (c.removeView) w.sim().inject(cimErrorOn("EnumerateInstances", "CIM_StorageVolume", 1));
            w.sim().inject(cimErrorOn("EnumerateInstances", "CIM_StorageHardwareID", -1));
        }
        EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), c.result);
        EXPECT_EQ(w.statuses(), std::vector<int>{c.status});
        // A failed device carries the reason for the host.
        if (c.status == 15) {
            EXPECT_NE(w.cat().devices("default")[0].errorCode, 0);
        }
        w.sim().reset();
        EXPECT_EQ(contains(w.mappedVolumes(), view), !c.removeView);
    }
}

// A device whose step fails unexpectedly fails alone: the batch goes on with the next device.
TEST(OpsMends, FailureInsideOneDeviceFailsThatDeviceOnly) {
    struct Case {
        const char* entry;
        opstest::BatchFn fn;
        int failed;
        int done;
    };
    for (const Case& c : {Case{"snap", kxso_snapDevices, 6, 5}, Case{"delete", kxso_deleteSnaps, 21, 20}}) {
        SCOPED_TRACE(c.entry);
        OpsWorld w;
        w.addSources({w.volumes()[1], w.volumes()[2]});
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        if (c.fn == kxso_deleteSnaps) {
            ASSERT_EQ(w.run(kxso_snapDevices, "snap"), 0);
        }
        OpsWorld::Refusals r;
        r.throwingDevice = 0;
        EXPECT_EQ(w.runWith(c.fn, r), 2);
        EXPECT_EQ(w.statuses(), (std::vector<int>{c.failed, c.done}));
    }
}

// Only a consistency group's object path in field 9 stands for the group itself.
TEST(OpsMends, GroupPathIsTheOnlyGroupMarker) {
    struct Case {
        const char* text;
        bool group;
    };
    const Case cases[] = {
        {"NETAPP_ConsistencyGroup.InstanceID=\"600A0B80005AB3C0000000005F1E2D3C:CG:1\"", true},
        {"root/netapp/santricity:NETAPP_CONSISTENCYGROUP.InstanceID=\"X:CG:2\"", true},
        {"600A0B80005AB3C0_PiT_ConsistencyGroup_7", false},
        {"Nightly_consistencygroup_PiT", false},
        {"NETAPP_ConsistencyGroupPiT", false},
        {"NETAPP_ConsistencyGroupPiT.InstanceID=\"X:CGPiT:1\"", false},
        {"NETAPP_ConsistencyGroupPiTView.InstanceID=\"X:CGV:1\"", false},
        {"NETAPP_PiT.InstanceID=\"600A0B80005AB3C0_PiT_1\"", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(kxops::isGroupPath(c.text), c.group) << c.text;
}

// The second device's initiator cannot be detected after the first was rolled back: the host still
// rescans, and the first counts. The second fails saying so, the third, which the stop left, carries
// that as not attempted.
TEST(OpsMends, RevertStoppedEarlyStillRescans) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
    ASSERT_TRUE(w.snapped());
    const unsigned rescans = w.host().devices().rescanCount();
    OpsWorld::Refusals refuse;
    // Two detections for the mapping check's initiator list, two for the batch's, one per device.
    refuse.failInitiatorFromCall = 6;
    EXPECT_EQ(w.runWith(kxso_revertSnaps, refuse), 2);
    const auto st = w.statuses();
    EXPECT_EQ(st[0], 22);
    EXPECT_EQ(st[1], 23);
    EXPECT_NE(st[2], 22);
    EXPECT_EQ(w.host().devices().rescanCount(), rescans + 1);
    const std::string text = "kxso_revertSnaps: Unable to detect initiator info.";
    EXPECT_TRUE(opstest::reportsOf(w, ids[0]).empty());
    EXPECT_EQ(opstest::reportsOf(w, ids[1]), (std::vector<opstest::Report>{{62003, text}}));
    EXPECT_EQ(opstest::reportsOf(w, ids[2]), (std::vector<opstest::Report>{{62003, opstest::notAttempted(2, text)}}));
}

}  // namespace

namespace {

// A PiT whose name happens to contain the consistency-group marker is still a PiT: deletion removes
// it from the array before reporting it deleted.
TEST(OpsMends, PiTNamedLikeAGroupIsDeletedAsAPiT) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1]});
    ASSERT_TRUE(w.snapped());
    std::string uid = w.uid(ids[0]);
    const std::string pit = field(uid, 9);
    const std::string renamed = "Nightly_ConsistencyGroup_1";
    w.sim().withRepository([&](kxsim::Repository& r) {
        for (const kxcim::CIMInstance* p : r.instancesOf(w.nameSpace(), "NETAPP_PiT"))
            r.setProperty(w.nameSpace(), p->getPath(), "ElementName", kxcim::CIMValue(kxcim::String(renamed.c_str())));
    });
    uid.replace(uid.find(pit), pit.size(), renamed);
    w.cat().setMetadata(ids[0], 1, uid);
    EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>{20});
    EXPECT_EQ(w.count("NETAPP_PiT"), 0u);
}

}  // namespace
