// The plug-in's batch operations with a snapshot or a clone engine (the generic road, not E-Series
// PiTs), in one process against the simulated array.
#include "include/KXSOLsiAPI.h"
#include "ops/OpsWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using opstest::contains;
using opstest::field;
using opstest::OpsWorld;

opstest::WorldOptions withReplicas() {
    opstest::WorldOptions o;
    o.snapshotReplicas = true;
    return o;
}

// The identifier with field n replaced.
std::string withField(const std::string& uid, int n, const std::string& value) {
    std::size_t start = 0;
    for (int i = 1; i < n; ++i) start = uid.find('*', start) + 1;
    const std::size_t end = uid.find('*', start);
    return uid.substr(0, start) + value + (end == std::string::npos ? std::string() : uid.substr(end));
}

// The Operation values of the synchronisation changes sent since the last reset.
std::vector<std::string> syncOperations(OpsWorld& w) {
    std::vector<std::string> out;
    for (const auto& r : w.sim().requests())
        if (!r.intrinsic && r.operation == "ModifySynchronization") {
            const kxsim::RecordedParam* p = r.param("Operation");
            out.push_back(p ? p->text : "<absent>");
        }
    return out;
}

// A whole cycle with a snapshot engine and with a clone engine: each step's status, the copy the
// array made, presented to the host and taken back.
TEST(OpsGeneric, SnapshotAndCloneCycles) {
    struct Case {
        const char* name;
        int capability;
        const char* kind;  // field 2
        const char* snapOperation;
    };
    for (const Case& c : {Case{"snapshot", 1, "4", "4"}, Case{"clone", 2, "5", "2"}}) {
        SCOPED_TRACE(c.name);
        OpsWorld w(withReplicas());
        w.useEngine(17, c.capability);
        auto ids = w.addSources({w.volumes()[1]});
        const auto mappedBefore = w.mappedVolumes();

        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        EXPECT_EQ(w.statuses(), std::vector<int>{1});
        const std::string target = field(w.uid(ids[0]), 7);
        EXPECT_EQ(field(w.uid(ids[0]), 2), c.kind);
        EXPECT_EQ(field(w.uid(ids[0]), 4), w.volumes()[1]);
        ASSERT_FALSE(target.empty());
        EXPECT_NE(target, "null");

        w.sim().reset();
        ASSERT_EQ(w.run(kxso_snapDevices, "snap"), 0);
        EXPECT_EQ(w.statuses(), std::vector<int>{5});
        EXPECT_EQ(syncOperations(w), std::vector<std::string>{c.snapOperation});
        EXPECT_EQ(field(w.uid(ids[0]), 7), target);

        ASSERT_EQ(w.run(kxso_mapSnaps, "map"), 0);
        EXPECT_EQ(w.statuses(), std::vector<int>{12});
        EXPECT_TRUE(contains(w.mappedVolumes(), target));
        EXPECT_EQ(w.outcomes()[0].hostDevice, w.hostPathOf(target));

        ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
        EXPECT_EQ(w.statuses(), std::vector<int>{14});
        EXPECT_EQ(w.hostPathOf(target), "");

        ASSERT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
        EXPECT_EQ(w.statuses(), std::vector<int>{20});
        EXPECT_EQ(w.mappedVolumes(), mappedBefore);
    }
}

// At snap the engine capability stored at preparation (metadata 102) decides the operation: any
// capability with the snapshot bit synchronises as a snapshot (4), others as a clone (2).
TEST(OpsGeneric, StoredCapabilityDecidesTheSnapOperation) {
    struct Case {
        const char* stored;
        const char* operation;
    };
    for (const Case& c : {Case{"2", "2"}, Case{"3", "4"}}) {
        SCOPED_TRACE(c.stored);
        OpsWorld w(withReplicas());
        w.useEngine(17, 2);
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        w.cat().setMetadata(ids[0], 102, std::string(c.stored));
        w.sim().reset();
        w.run(kxso_snapDevices, "snap");
        EXPECT_EQ(syncOperations(w), std::vector<std::string>{c.operation});
    }
}

// A clone the host does not map is "clone not mapped" (7) at the mapping check.
TEST(OpsGeneric, UnmappedCloneIsCheckedAsCloneNotMapped) {
    OpsWorld w(withReplicas());
    w.useEngine(17, 2);
    w.addSources({w.volumes()[1]});
    ASSERT_TRUE(w.snapped());
    EXPECT_EQ(w.run(kxso_isMapped, "isMapped"), 1);
    EXPECT_EQ(w.statuses(), std::vector<int>{7});
}

// Reversion refuses the copies of the LSI clone engine (17) before asking the array, and asks it for
// a clone of another engine; a copy whose target the mapping check could not name is refused with 60540.
TEST(OpsGeneric, RevertByEngine) {
    struct Case {
        int engine;
        std::vector<std::string> restoreCalls;
    };
    for (const Case& c : {Case{17, {}}, Case{18, {"5"}}}) {
        SCOPED_TRACE(c.engine);
        OpsWorld w(withReplicas());
        w.useEngine(c.engine, 2);
        auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
        ASSERT_TRUE(w.snapped());
        w.cat().setMetadata(ids[1], 1, withField(withField(w.uid(ids[1]), 7, ""), 8, ""));
        w.sim().reset();
        EXPECT_EQ(w.run(kxso_revertSnaps, "revert"), 1);
        EXPECT_EQ(syncOperations(w), c.restoreCalls);
        EXPECT_EQ(w.statuses(), (std::vector<int>{23, 0}));
        EXPECT_EQ(w.cat().devices("default")[1].errorCode, 60540);
        EXPECT_EQ(w.logCount(ids[0], "Can not perform hardware revert from LSI clone", 2), c.engine == 17 ? 1u : 0u);
    }
}

// A clone's restore whose outcome is unread (its job no longer found, 4096 naming no job, its answer
// lost) is not reported done: 23 with 60541 "may or may not be restored ... revert again". (The
// simulated array does not restore a clone; what it is asked is answered, unread, and not carried out.)
TEST(OpsGeneric, RestoreWhoseOutcomeIsUnreadIsNotReportedDone) {
    kxsim::JobScript vanishes;
    vanishes.end = kxsim::JobEnd::VanishInsteadOfFinal;
    enum Answer { JobVanishes, NoJob, Lost };
    const struct {
        const char* what;
        Answer answer;
    } cases[] = {{"job no longer found", JobVanishes}, {"4096 naming no job", NoJob}, {"answer lost", Lost}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w(withReplicas());
        w.useEngine(18, 2);
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.snapped());
        if (c.answer == JobVanishes) {
            w.answerWithJob("ModifySynchronization", vanishes, false, -1, "CIM_StorageConfigurationService");
        } else {
            kxsim::Fault f;
            f.method = "ModifySynchronization";
            f.times = -1;
            if (c.answer == NoJob) {
                f.kind = kxsim::FaultKind::MethodAnswer;
                f.returnValue = kxcim::CIMValue(kxcim::Uint32(4096));
            } else {
                f.kind = kxsim::FaultKind::Reset;
            }
            w.sim().inject(f);
        }
        EXPECT_EQ(w.run(kxso_revertSnaps, "revert"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{23});
        const kxhost::DeviceRow row = *w.cat().device(ids[0]);
        EXPECT_EQ(row.errorCode, 60541) << row.errorText;
        EXPECT_NE(row.errorText.find("may or may not be restored"), std::string::npos) << row.errorText;
        EXPECT_EQ(opstest::reportsOf(w, ids[0]).size(), 1u);
    }
}

// A clone's restore refused by a return code the error table has no row for: 23 with the reversion's own
// 60513 "FAILED to restore from Snap Device[...]", the code named in the log.
TEST(OpsGeneric, RestoreRefusedByACodeWithoutARowFailsWith60513) {
    OpsWorld w(withReplicas());
    w.useEngine(18, 2);
    auto ids = w.addSources({w.volumes()[1]});
    ASSERT_TRUE(w.snapped());
    const std::string uid = w.uid(ids[0]);
    w.answerMethod("ModifySynchronization", 77);
    EXPECT_EQ(w.run(kxso_revertSnaps, "revert"), 1);
    EXPECT_EQ(w.statuses(), std::vector<int>{23});
    const std::vector<opstest::Report> reports = opstest::reportsOf(w, ids[0]);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 60513) << reports[0].second;
    EXPECT_EQ(reports[0].second, "kxso_revertSnaps: Source Device [" + field(uid, 4) + "] FAILED to restore from Snap Device[" +
                                     field(uid, 7) + "] ");
    EXPECT_GE(w.logCountWith(ids[0], {"77"}, 2), 1u);
}

// The array refuses the snapshot at preparation: the device fails with 60549 (snapshot limit or space).
TEST(OpsGeneric, RefusedSnapshotFailsPreparationWith60549) {
    OpsWorld w(withReplicas());
    w.useEngine(17, 1);
    w.addSources({w.volumes()[1]});
    w.answerMethod("CreateReplica", 4);
    EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
    EXPECT_EQ(w.statuses(), std::vector<int>{2});
    EXPECT_EQ(w.cat().devices("default")[0].errorCode, 60549);
}

// The generic engine's unmap, snapshot and clone, decides on a read of the target's mappings after
// the hide. A hide answered done that hides nothing leaves the copy mapped here: 15 with 60013 naming
// it (the hide tried again through every port of this host hides nothing either), and the mapping
// check still finds it mapped. Mappings that cannot be read after the hide: 15 with the read's error.
// A copy mapped only through this host's second port, which the hide through the preferred port
// leaves, is hidden through every port and unmapped (14). A hide carried out whose answer is lost, or
// answered 4096 and followed to its end, is unmapped too: the read after it decides.
TEST(OpsGeneric, UnmapDecidesOnTheReadAfterTheHide) {
    enum After { HidesNothing, Unreadable, SecondPort, AnswerLost, JobCompletes };
    const struct {
        const char* what;
        After after;
    } cases[] = {{"hide does nothing", HidesNothing},
                 {"mappings unreadable after the hide", Unreadable},
                 {"mapped through this host's second port", SecondPort},
                 {"hide's answer lost", AnswerLost},
                 {"hide answered 4096, its job completes", JobCompletes}};
    const std::string secondPort = "iqn.1994-05.com.example:backup-host-01-b";
    for (int capability : {1, 2}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(capability == 1 ? "snapshot, " : "clone, ") + c.what);
            OpsWorld w(withReplicas());
            w.useEngine(17, capability);
            if (c.after == SecondPort)
                w.cat().setInitiators({kxhost::Initiator{w.fixture().initiators[0], 0},
                                       kxhost::Initiator{w.fixture().initiators[1], 1},
                                       kxhost::Initiator{secondPort, 1}});
            auto ids = w.addSources({w.volumes()[1]});
            ASSERT_TRUE(w.mapped());
            const std::string target = field(w.uid(ids[0]), 7);
            ASSERT_TRUE(contains(w.mappedVolumes(), target));
            std::size_t hide = 0;
            if (c.after == SecondPort) {
                ASSERT_EQ(w.unmapFromHost(target, w.fixture().initiators[0]), 0u);
                ASSERT_EQ(w.mapToHost(target, secondPort), 0u);
            } else if (c.after == AnswerLost) {
                kxsim::Fault f;
                f.kind = kxsim::FaultKind::ResetMidResponse;
                f.method = "HidePaths";
                hide = w.sim().inject(f);
            } else if (c.after == JobCompletes) {
                w.answerWithJob("HidePaths", kxsim::JobScript(), true, 1, "NETAPP_ControllerConfigurationService");
            } else {
                kxsim::Fault f;
                f.kind = kxsim::FaultKind::MethodAnswer;
                f.method = "HidePaths";
                f.returnValue = kxcim::CIMValue(kxcim::Uint32(0));
                f.carriedOut = c.after == Unreadable;
                f.times = -1;
                hide = w.sim().inject(f);
            }
            // The reads of the target's mappings fail from the hide on (the check before it reads them too).
            OpsWorld::Refusals r;
            r.onLog = [&](int, int, const std::string& text) {
                if (c.after != Unreadable || text.find("Successfully unmapped the device") == std::string::npos)
                    return;
                kxsim::Fault read;
                read.kind = kxsim::FaultKind::CimError;
                read.cimCode = kxcim::CIM_ERR_FAILED;
                read.operation = "AssociatorNames";
                read.paramName = "ObjectName";
                read.paramText = target;
                read.times = -1;
                w.sim().inject(read);
            };
            const bool unmapped = c.after == SecondPort || c.after == AnswerLost || c.after == JobCompletes;
            EXPECT_EQ(w.runWith(kxso_unmapSnaps, r), unmapped ? 0 : 1);
            if (c.after == HidesNothing) {
                EXPECT_GE(w.sim().faultHits(hide), 2u);
            }
            EXPECT_EQ(w.statuses(), std::vector<int>{unmapped ? 14 : 15});
            EXPECT_EQ(contains(w.mappedVolumes(), target), c.after == HidesNothing);
            const kxhost::DeviceRow row = *w.cat().device(ids[0]);
            EXPECT_EQ(opstest::reportsOf(w, ids[0]).size(), unmapped ? 0u : 1u);
            if (c.after == HidesNothing) {
                EXPECT_EQ(row.errorCode, 60013) << row.errorText;
                EXPECT_NE(row.errorText.find(target), std::string::npos) << row.errorText;
                EXPECT_EQ(w.logCountWith(ids[0], {target, "is still mapped to this host"}, 2), 1u);
                w.sim().clearFaults();
                EXPECT_EQ(w.run(kxso_isMapped, "isMapped"), 0);
                EXPECT_EQ(w.statuses(), std::vector<int>{12});
            } else if (c.after == Unreadable) {
                EXPECT_EQ(row.errorCode, 60541) << row.errorText;
                EXPECT_NE(row.errorText.find("LSISnapshot::ReadViewMapping"), std::string::npos) << row.errorText;
                EXPECT_EQ(w.logCountWith(ids[0], {target, "whom it is mapped to could not be read"}, 2), 1u);
            } else {
                EXPECT_EQ(row.errorCode, 0) << row.errorText;
            }
        }
    }
}


// The generic engine's deletion whose job is no longer found (or still runs when the tries are used up)
// is never counted done on that. A clone's removal is settled by a read of the copy (20 only when it is
// shown gone); a snapshot's detach by a read of its pair (gone: its volume, which the detach leaves, is
// then returned to its pool and shown gone: 20). Else 21 with 60541 "may or may not be deleted ... delete
// again", or "it is not detached ... delete again", as the device's one report.
TEST(OpsGeneric, DeletionWhoseJobVanishesIsSettledByARead) {
    const struct {
        const char* what;
        int capability;
        bool carriedOut;
        bool stillRuns;
        int status;
        const char* says;
    } cases[] = {{"snapshot, carried out, job gone", 1, true, false, 20, ""},
                 {"snapshot, not carried out, job gone", 1, false, false, 21, "it is not detached; delete again"},
                 {"snapshot, not carried out, job still runs", 1, false, true, 21, "its job still ran"},
                 {"clone, carried out, job gone", 2, true, false, 20, ""},
                 {"clone, not carried out, job gone", 2, false, false, 21, "may or may not be deleted; delete again"},
                 {"clone, not carried out, job still runs", 2, false, true, 21, "may or may not be deleted"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w(withReplicas());
        w.useEngine(17, c.capability);
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.snapped());
        const std::string target = field(w.uid(ids[0]), 7);
        kxsim::JobScript job;
        if (c.stillRuns) {
            job.neverEnds = true;
        } else {
            job.end = kxsim::JobEnd::VanishInsteadOfFinal;
        }
        for (const char* method : {"ReturnToStoragePool", "ModifySynchronization"})
            w.answerWithJob(method, job, c.carriedOut, -1, "CIM_StorageConfigurationService");
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), c.status == 20 ? 0 : 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{c.status});
        const std::vector<opstest::Report> reports = opstest::reportsOf(w, ids[0]);
        if (c.status == 20) {
            EXPECT_TRUE(reports.empty());
            continue;
        }
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, 60541);
        EXPECT_NE(reports[0].second.find(c.says), std::string::npos) << reports[0].second;
    }
}


// A job the provider no longer finds when it would end, or one still running when the tries are used up:
// either leaves its method's outcome unread.
kxsim::JobScript unreadJob(bool stillRuns) {
    kxsim::JobScript job;
    if (stillRuns) {
        job.neverEnds = true;
    } else {
        job.end = kxsim::JobEnd::VanishInsteadOfFinal;
    }
    return job;
}

// The host errors the device received since `before` of them: none (number 0), or exactly one, of that
// number, whose text holds `says`.
void expectReport(OpsWorld& w, std::int64_t id, int number, const std::string& says, std::size_t before = 0) {
    const std::vector<opstest::Report> all = opstest::reportsOf(w, id);
    const std::vector<opstest::Report> reports(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())),
                                               all.end());
    if (number == 0) {
        for (const auto& r : reports) ADD_FAILURE() << "unexpected host error " << r.first << " " << r.second;
        return;
    }
    if (reports.size() != 1u) {
        ADD_FAILURE() << reports.size() << " host errors, one expected";
        for (const auto& r : reports) ADD_FAILURE() << r.first << " " << r.second;
        return;
    }
    EXPECT_EQ(reports[0].first, number) << reports[0].second;
    EXPECT_NE(reports[0].second.find(says), std::string::npos) << reports[0].second;
}

// A snap whose synchronisation job is no longer found, or still runs when the tries are used up, is
// settled by a read of the pair: done when the array shows what the operation makes (the snapshot's
// pair synchronised, the clone's pair gone beside its volume), else 6 with 60541 saying the outcome could
// not be read. Never 5 on the job's number alone: the host would record a copy never taken. A clone an
// earlier deletion removed is not taken again (its device is no longer prepared); one whose volume's read
// after the pair's fails is not done.
TEST(OpsGeneric, SnapWhoseSyncJobIsUnreadIsSettledByThePair) {
    const struct {
        const char* what;
        int capability;
        bool carriedOut;
        bool stillRuns;
        bool removedBefore;
        bool volumeReadFails;  // the read of the clone's volume after the pair's
        const char* says;
    } cases[] = {{"snapshot, carried out, job gone", 1, true, false, false, false, ""},
                 {"snapshot, not carried out, job gone", 1, false, false, false, false, "could not be read (its job"},
                 {"snapshot, not carried out, job still runs", 1, false, true, false, false, "could not be read (its job"},
                 {"clone, carried out, job still runs", 2, true, true, false, false, ""},
                 {"clone, not carried out, job gone", 2, false, false, false, false, "could not be read (its job"},
                 {"clone, not carried out, job still runs", 2, false, true, false, false, "could not be read (its job"},
                 {"clone removed before, job gone", 2, false, false, true, false, "Device not ready for snapshot"},
                 {"clone, carried out, job gone, its volume unreadable", 2, true, false, false, true,
                  "is on the array after its synchronisation"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w(withReplicas());
        w.useEngine(17, c.capability);
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        if (c.removedBefore) {
            ASSERT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
        }
        w.answerWithJob("ModifySynchronization", unreadJob(c.stillRuns), c.carriedOut, -1,
                        "CIM_StorageConfigurationService");
        if (c.volumeReadFails) {
            kxsim::Fault f;
            f.cimCode = kxcim::CIM_ERR_FAILED;
            f.operation = "GetInstance";
            f.className = "NETAPP_StorageVolume";
            // From the second read of the volume on: the first, before the synchronisation, answers.
            f.callNumber = 2;
            f.times = -1;
            w.sim().inject(f);
        }
        const bool done = c.carriedOut && !c.volumeReadFails;
        EXPECT_EQ(w.run(kxso_snapDevices, "snap"), done ? 0 : 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{done ? 5 : 6});
        expectReport(w, ids[0], done ? 0 : 60541, c.says);
    }
}

// The clone's target volume answered with a job that is no longer found, or still runs when the tries
// are used up: the volume is looked for by its name. Found (the creation was carried out): the
// preparation goes on with it and records it. Not found: nothing was made when the job is gone
// (2 with 60541 saying so), and when it still runs the volume it may yet make is named (60558).
TEST(OpsGeneric, CloneTargetWhoseCreationJobIsUnreadIsLookedForByName) {
    const struct {
        const char* what;
        bool carriedOut;
        bool stillRuns;
        int status;
        int error;
        const char* says;
    } cases[] = {{"carried out, job gone", true, false, 1, 0, ""},
                 {"carried out, job still runs", true, true, 1, 0, ""},
                 {"not carried out, job gone", false, false, 2, 60541, "no target volume was made"},
                 {"not carried out, job still runs", false, true, 2, 60558, "may have made a target volume"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w(withReplicas());
        w.useEngine(17, 2);
        auto ids = w.addSources({w.volumes()[1]});
        w.answerWithJob("CreateOrModifyElementFromStoragePool", unreadJob(c.stillRuns), c.carriedOut, -1,
                        "CIM_StorageConfigurationService");
        const std::size_t volumesBefore = w.count("CIM_StorageVolume");
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), c.status == 1 ? 0 : 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{c.status});
        EXPECT_EQ(w.count("CIM_StorageVolume"), volumesBefore + (c.carriedOut ? 1 : 0));
        expectReport(w, ids[0], c.error, c.says);
        if (c.status == 1) {
            const std::string target = field(w.uid(ids[0]), 7);
            EXPECT_NE(target, "null");
            EXPECT_FALSE(target.empty());
        }
    }
}

// The clone's attach answered with a job no longer found, or still running after the tries, is settled
// by a read of the pair: shown attached, the preparation goes on (1); not shown, the device fails (2)
// with 60541 saying the clone is not attached, and the clone volume is taken back.
TEST(OpsGeneric, CloneAttachWhoseJobIsUnreadIsSettledByThePair) {
    const struct {
        const char* what;
        bool carriedOut;
        bool stillRuns;
    } cases[] = {{"carried out, job gone", true, false},
                 {"carried out, job still runs", true, true},
                 {"not carried out, job gone", false, false},
                 {"not carried out, job still runs", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w(withReplicas());
        w.useEngine(17, 2);
        auto ids = w.addSources({w.volumes()[1]});
        w.answerWithJob("AttachOrModifyReplica", unreadJob(c.stillRuns), c.carriedOut, -1,
                        "CIM_StorageConfigurationService");
        const std::size_t volumesBefore = w.count("CIM_StorageVolume");
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), c.carriedOut ? 0 : 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{c.carriedOut ? 1 : 2});
        EXPECT_EQ(w.count("CIM_StorageVolume"), volumesBefore + (c.carriedOut ? 1 : 0));
        expectReport(w, ids[0], c.carriedOut ? 0 : 60541, "it is not attached");
    }
}

// A clone's deletion whose job ends failed is settled by a read of the copy: shown gone, the deletion
// was carried out (20, no error); still there, 21 with an error keeping the job's end. The snapshot's
// detach by a read of its pair: gone, its volume is removed as after a done detach (20); still there, the
// job's end stays its refusal (21). A refused deletion says so too: a failed device never goes without
// its error.
TEST(OpsGeneric, DeletionWhoseJobEndsFailedFollowsTheArray) {
    const struct {
        const char* what;
        int capability;
        bool refusedOutright;
        bool carriedOut;
        int status;
        int error;
        const char* says;
    } cases[] = {{"clone, carried out", 2, false, true, 20, 0, ""},
                 {"clone, not carried out", 2, false, false, 21, 60541, "its job ended in state 10, and a read shows it still"},
                 {"snapshot, carried out", 1, false, true, 20, 0, ""},
                 {"snapshot, not carried out", 1, false, false, 21, 60541, "delete failed: its job ended in state 10"},
                 {"clone, refused", 2, true, false, 21, 60541, "delete failed: answered 4"},
                 {"snapshot, refused", 1, true, false, 21, 60541, "delete failed: answered 4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w(withReplicas());
        w.useEngine(17, c.capability);
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.snapped());
        const std::string target = field(w.uid(ids[0]), 7);
        kxsim::JobScript job;
        job.finalState = 10;
        for (const char* method : {"ReturnToStoragePool", "ModifySynchronization"}) {
            if (c.refusedOutright)
                w.answerMethod(method, 4);
            else
                w.answerWithJob(method, job, c.carriedOut, -1, "CIM_StorageConfigurationService");
        }
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), c.status == 20 ? 0 : 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{c.status});
        EXPECT_EQ(contains(w.names("CIM_StorageVolume", "Name"), target), !c.carriedOut);
        expectReport(w, ids[0], c.error, c.says);
    }
}

// The generic engine's mapping check whose view discovery meets one inner lookup that fails cannot tell
// (11) with the read's error: never "not mapped" (14, or 7 for a clone) nor "another host's" (10). A copy
// mapped nowhere: the lookup of the volume's views fails; one mapped here and to another host: the
// association of this host's first port's hardware id. With nothing failing it says what the array shows.
TEST(OpsGeneric, MappingCheckWithOneFailedLookupCannotTell) {
    const struct {
        const char* what;
        kxsim::FaultKind kind;
        kxcim::CIMStatusCode cimCode;
        int httpStatus;
        int error;
    } faults[] = {{"CIM_ERR_FAILED", kxsim::FaultKind::CimError, kxcim::CIM_ERR_FAILED, 500, 60541},
                  {"CIM_ERR_NOT_FOUND", kxsim::FaultKind::CimError, kxcim::CIM_ERR_NOT_FOUND, 500, 60541},
                  {"reset", kxsim::FaultKind::Reset, kxcim::CIM_ERR_FAILED, 500, 60541},
                  {"HTTP 401", kxsim::FaultKind::HttpStatus, kxcim::CIM_ERR_FAILED, 401, 60555}};
    for (int capability : {1, 2}) {
        OpsWorld w(withReplicas());
        w.useEngine(17, capability);
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.snapped());
        const std::string target = field(w.uid(ids[0]), 7);
        const std::string targetPath = field(w.uid(ids[0]), 8);
        const std::size_t key = targetPath.find("DeviceID=\"") + 10;
        const std::string deviceId = targetPath.substr(key, targetPath.find('"', key) - key);
        for (bool mapped : {false, true}) {
            if (mapped) {
                ASSERT_EQ(w.run(kxso_mapSnaps, "map"), 0);
                w.exposeAlsoTo(target, w.fixture().hostNames.at(1));
            }
            ASSERT_EQ(w.run(kxso_isMapped, "isMapped"), mapped ? 0 : 1);
            ASSERT_EQ(w.statuses(), std::vector<int>{mapped ? 12 : capability == 1 ? 14 : 7});
            for (const auto& fault : faults) {
                SCOPED_TRACE(std::string(capability == 1 ? "snapshot, " : "clone, ") +
                             (mapped ? "mapped here and to another host, " : "mapped nowhere, ") + fault.what);
                kxsim::Fault f;
                f.kind = fault.kind;
                f.cimCode = fault.cimCode;
                f.httpStatus = fault.httpStatus;
                f.operation = "AssociatorNames";
                f.className = mapped ? "CIM_StorageHardwareID" : "";
                f.paramName = "ObjectName";
                f.paramText = mapped ? w.fixture().initiators[0] : deviceId;
                f.times = -1;
                const std::size_t id = w.sim().inject(f);
                const std::size_t before = opstest::reportsOf(w, ids[0]).size();
                EXPECT_EQ(w.run(kxso_isMapped, "isMapped"), 1);
                EXPECT_GT(w.sim().faultHits(id), 0u);
                EXPECT_EQ(w.statuses(), std::vector<int>{11});
                expectReport(w, ids[0], fault.error, "", before);
                w.sim().clearFaults();
            }
        }
    }
}


// The generic deletion removes (clone) or detaches (snapshot) its target only after a read that answered
// showed it still on the array. When that read fails, nothing is sent: 21 with the read's error. Among the
// cases a target an earlier deletion already removed, whose not-found answer cannot be confirmed because
// the class's instance names cannot be read.
TEST(OpsGeneric, DeletionWhoseExistenceReadFailsSendsNothing) {
    const struct {
        const char* what;
        int capability;
        bool removedBefore;  // an earlier deletion removed the clone's target
        const char* operation;
        kxcim::CIMStatusCode code;
    } cases[] = {{"clone removed before, its instance names unreadable", 2, true, "EnumerateInstanceNames", kxcim::CIM_ERR_NOT_FOUND},
                 {"clone removed before, its GetInstance fails", 2, true, "GetInstance", kxcim::CIM_ERR_FAILED},
                 {"clone there, its GetInstance fails", 2, false, "GetInstance", kxcim::CIM_ERR_FAILED},
                 {"snapshot there, its GetInstance fails", 1, false, "GetInstance", kxcim::CIM_ERR_FAILED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w(withReplicas());
        w.useEngine(c.capability == 1 ? 18 : 17, c.capability);
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.snapped());
        const std::string target = field(w.uid(ids[0]), 7);
        const std::string targetClass = c.capability == 1 ? "NETAPP_SnapshotVolume" : "NETAPP_StorageVolume";
        if (c.removedBefore) {
            ASSERT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
            ASSERT_FALSE(contains(w.names("CIM_StorageVolume", "Name"), target));
        }
        kxsim::Fault f;
        f.cimCode = c.code;
        f.operation = c.operation;
        f.className = targetClass;
        w.sim().inject(f);
        w.sim().clearRequests();
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{21});
        EXPECT_EQ(opstest::requestsOf(w, "ReturnToStoragePool"), 0u);
        EXPECT_EQ(opstest::requestsOf(w, "ModifySynchronization"), 0u);
        EXPECT_EQ(contains(w.names("CIM_StorageVolume", "Name"), target), !c.removedBefore);
        expectReport(w, ids[0], 60541, "SMIS::CheckInstanceExistence");
        EXPECT_EQ(w.logCountWith(ids[0], {target, "could not be read; it is not deleted"}, 2), 1u);
    }
}


// The clone's removal reads first whether a host maps the volume: a read of its mappings that fails
// (CIM_ERR_NOT_FOUND included, which a lookup would take for "no mapping") sends no removal: 21 with the
// read's error, the volume still mapped to the other host.
TEST(OpsGeneric, CloneRemovalWhoseMappingReadFailsSendsNothing) {
    for (kxcim::CIMStatusCode code : {kxcim::CIM_ERR_NOT_FOUND, kxcim::CIM_ERR_FAILED}) {
        SCOPED_TRACE(code);
        OpsWorld w(withReplicas());
        w.useEngine(17, 2);
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.snapped());
        const std::string target = field(w.uid(ids[0]), 7);
        w.exposeAlsoTo(target, w.fixture().hostNames.at(1));
        kxsim::Fault f;
        f.cimCode = code;
        f.operation = "AssociatorNames";
        f.paramName = "AssocClass";
        f.paramText = "ProtocolControllerForUnit";
        f.times = -1;
        w.sim().inject(f);
        w.sim().clearRequests();
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{21});
        EXPECT_EQ(opstest::requestsOf(w, "ReturnToStoragePool"), 0u);
        EXPECT_TRUE(contains(w.mappedVolumes(), target));
        expectReport(w, ids[0], 60541, std::string("SMIS::DeleteVol: ") + kxcim::cimStatusCodeToString(code));
    }
}



// Two jobs whose devices carry one snap name: job Y's device of the fixture's second volume and job X's
// of its third. Answers their device ids.
std::pair<std::int64_t, std::int64_t> sharedNameJobs(OpsWorld& w, const std::string& name) {
    w.addSources({w.volumes()[1], w.volumes()[2]}, "scratch");
    const auto rows = w.cat().devices("scratch");
    return {w.cat().addDevice("Y", rows[0].devicePath, w.arrayId(), name, 0),
            w.cat().addDevice("X", rows[1].devicePath, w.arrayId(), name, 0)};
}

// The creating method of an engine's target volume: the snapshot replica, or the clone's new volume.
const char* creationOf(int capability) {
    return capability == 1 ? "CreateReplica" : "CreateOrModifyElementFromStoragePool";
}

// The service class whose handler answers it in the simulator (the snapshot form is the dialect's own).
const char* creationService(int capability) {
    return capability == 1 ? "NETAPP_StorageConfigurationService" : "CIM_StorageConfigurationService";
}

// A target creation whose outcome is unread (its job no longer found, or still running when the tries are
// used up; not carried out: the name is taken) is settled by a look for volumes of the copy's name, which
// adopts only a volume the call made. Job Y's copy of that name (prepared, or taken) was on the array
// before: job X's preparation is not made, one error saying the volume of that name is not this copy's
// (60541 when the job is gone; 60558 while it may still make one). X's later calls find no copy, and Y's
// copy is untouched: no pair from X's source onto it, reconciled and mapped as before, deleted by Y alone.
TEST(OpsGeneric, LookAdoptsNoVolumeThatWasThereBefore) {
    for (int capability : {1, 2}) {
        for (bool ySnapped : {false, true}) {
            for (bool stillRuns : {false, true}) {
                SCOPED_TRACE(std::string(capability == 1 ? "snapshot" : "clone") +
                             (ySnapped ? ", Y taken" : ", Y prepared") + (stillRuns ? ", job still runs" : ", job gone"));
                OpsWorld w(withReplicas());
                w.useEngine(17, capability);
                const auto [y, x] = sharedNameJobs(w, "shared_1");
                ASSERT_EQ(w.run(kxso_prepareDevices, "prepare", "Y"), 0);
                if (ySnapped) {
                    ASSERT_EQ(w.run(kxso_snapDevices, "snap", "Y"), 0);
                }
                const std::string yTarget = field(w.uid(y), 7);
                const std::size_t volumes = w.count("CIM_StorageVolume");
                const std::size_t pairs = w.count("CIM_StorageSynchronized");
                w.answerWithJob(creationOf(capability), unreadJob(stillRuns), false, 1, creationService(capability));

                EXPECT_EQ(w.run(kxso_prepareDevices, "prepare", "X"), 1);
                EXPECT_EQ(w.statuses("X"), std::vector<int>{2});
                if (getenv("DBG")) for (auto& l : w.cat().logLines(x)) if (l.level >= 1) printf("L%d %s\n", l.level, l.text.c_str());
                expectReport(w, x, stillRuns ? 60558 : 60541,
                             stillRuns ? "is not this copy's" : "that are not this copy's");
                EXPECT_EQ(w.count("CIM_StorageVolume"), volumes);
                EXPECT_EQ(w.count("CIM_StorageSynchronized"), pairs);
                EXPECT_EQ(w.uid(x), "");

                // X's later calls: no copy to take, map or unmap, nothing to delete; Y's copy stays.
                std::size_t before = opstest::reportsOf(w, x).size();
                EXPECT_EQ(w.run(kxso_snapDevices, "snap", "X"), 1);
                EXPECT_EQ(w.statuses("X"), std::vector<int>{6});
                EXPECT_EQ(w.run(kxso_mapSnaps, "map", "X"), 1);
                EXPECT_EQ(w.statuses("X"), std::vector<int>{11});
                EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap", "X"), 1);
                EXPECT_EQ(w.statuses("X"), std::vector<int>{15});
                EXPECT_EQ(opstest::reportsOf(w, x).size(), before + 3);
                w.run(kxso_deleteSnaps, "delete", "X");
                EXPECT_TRUE(contains(w.names("CIM_StorageVolume", "Name"), yTarget));
                EXPECT_EQ(w.count("CIM_StorageSynchronized"), pairs);

                before = opstest::reportsOf(w, y).size();
                EXPECT_EQ(w.run(kxso_reconcileSnaps, "reconcile", "Y"), 0);
                EXPECT_EQ(w.statuses("Y"), std::vector<int>{ySnapped ? 5 : 1});
                if (!ySnapped) {
                    ASSERT_EQ(w.run(kxso_snapDevices, "snap", "Y"), 0);
                }
                ASSERT_EQ(w.run(kxso_mapSnaps, "map", "Y"), 0);
                EXPECT_TRUE(contains(w.mappedVolumes(), yTarget));
                ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap", "Y"), 0);
                ASSERT_EQ(w.run(kxso_deleteSnaps, "delete", "Y"), 0);
                EXPECT_FALSE(contains(w.names("CIM_StorageVolume", "Name"), yTarget));
                EXPECT_EQ(opstest::reportsOf(w, y).size(), before);
            }
        }
    }
}

// A volume of the copy's name that appears while the creation's answer is lost is the creation's only
// when the look can tell: new since the creation was sent, the only new one, and paired with nothing
// (a clone's new volume) or with this copy's source alone (a replica). Another client's volume of that
// name, paired with another volume, is not adopted (2/60541, "paired with another volume"); two new
// volumes of the name, or new ones when which volumes were there before could not be read, are named
// (2/60558) and left. Carried out with the volumes before read, the one new volume is the target (1).
TEST(OpsGeneric, LookAdoptsOnlyAVolumeItCanTellIsTheCalls) {
    enum Arrangement { CarriedOut, OtherClientsPaired, TwoNew, BeforeUnread };
    const struct {
        const char* what;
        Arrangement arrangement;
        int status;
        int error;
        const char* says;
    } cases[] = {{"carried out", CarriedOut, 1, 0, ""},
                 {"another client's paired volume", OtherClientsPaired, 2, 60541, "paired with another volume"},
                 {"carried out beside another client's volume", TwoNew, 2, 60558, "may be this call's or another job's"},
                 {"carried out, the volumes before unread", BeforeUnread, 2, 60558, "could not be read"}};
    for (int capability : {1, 2}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(capability == 1 ? "snapshot, " : "clone, ") + c.what);
            OpsWorld w(withReplicas());
            w.useEngine(17, capability);
            auto ids = w.addSources({w.volumes()[1]});
            const std::string name = w.cat().device(ids[0])->snapName;
            const std::string source = w.volumes()[1];
            const std::string other = w.volumes()[3];
            kxsim::Fault f;
            f.kind = c.arrangement == OtherClientsPaired ? kxsim::FaultKind::Reset : kxsim::FaultKind::ResetMidResponse;
            f.method = creationOf(capability);
            if (c.arrangement == OtherClientsPaired || c.arrangement == TwoNew) {
                // Another client's volume of the copy's name, a copy of a volume that is no source here.
                const std::string ns = w.nameSpace();
                const bool paired = c.arrangement == OtherClientsPaired;
                f.meanwhile = [ns, name, other, paired](kxsim::Repository& r, const std::string&) {
                    const kxcim::CIMInstance* from = nullptr;
                    for (const kxcim::CIMInstance* v : r.instancesOf(ns, "CIM_StorageVolume"))
                        if (v->getProperty(v->findProperty("DeviceID")).getValue().toString().str() == other) from = v;
                    kxcim::CIMInstance copy(from->getClassName());
                    for (kxcim::Uint32 i = 0; i < from->getPropertyCount(); ++i) {
                        const std::string n = from->getProperty(i).getName().getString().str();
                        if (n == "DeviceID" || n == "Name")
                            copy.addProperty(kxcim::CIMProperty(kxcim::CIMName(n.c_str()),
                                                                kxcim::CIMValue(kxcim::String("60080E50001F2A1B0000FFFF00000001"))));
                        else if (n == "ElementName")
                            copy.addProperty(kxcim::CIMProperty(kxcim::CIMName(n.c_str()), kxcim::CIMValue(kxcim::String(name))));
                        else
                            copy.addProperty(from->getProperty(i));
                    }
                    const kxcim::CIMObjectPath made = r.addInstance(ns, copy);
                    if (!paired) return;
                    kxcim::CIMInstance pair(kxcim::CIMName("CIM_StorageSynchronized"));
                    pair.addProperty(kxcim::CIMProperty("SystemElement", kxcim::CIMValue(from->getPath())));
                    pair.addProperty(kxcim::CIMProperty("SyncedElement", kxcim::CIMValue(made)));
                    pair.addProperty(kxcim::CIMProperty("SyncState", kxcim::CIMValue(kxcim::Uint16(6))));
                    r.addInstance(ns, pair);
                };
            }
            w.sim().inject(f);
            if (c.arrangement == BeforeUnread) {
                kxsim::Fault before;
                before.operation = "EnumerateInstances";
                before.className = "CIM_StorageVolume";
                before.paramName = "PropertyList";
                before.paramText = "ElementName";
                w.sim().inject(before);
            }
            const std::size_t volumes = w.count("CIM_StorageVolume");
            EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), c.status == 1 ? 0 : 1);
            EXPECT_EQ(w.statuses(), std::vector<int>{c.status});
            expectReport(w, ids[0], c.error, c.says);
            // Nothing is taken back that the look could not tell is the call's.
            EXPECT_EQ(w.count("CIM_StorageVolume"),
                      volumes + (c.arrangement == OtherClientsPaired ? 1 : c.arrangement == TwoNew ? 2 : 1));
            if (c.status == 1) {
                EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 0);
                EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
            }
        }
    }
}


// Cycle after cycle on one device: prepare, snap, delete, prepare, snap gives 1, 5, 20, 1, 5 with both
// engines. A deletion reported 20 leaves nothing of the copy: the snapshot's detach leaves its volume,
// which is returned to its pool (a volume left would keep its name, and the next preparation would be
// refused). After a preparation the array refuses, the snap and the map find no copy of that cycle, and
// the map maps nothing (the earlier cycle's copy is gone); the cycle after it goes through.
TEST(OpsGeneric, CyclesFollowOneAnother) {
    for (int capability : {1, 2}) {
        SCOPED_TRACE(capability == 1 ? "snapshot" : "clone");
        OpsWorld w(withReplicas());
        w.useEngine(17, capability);
        auto ids = w.addSources({w.volumes()[1]});
        const std::size_t volumes = w.count("CIM_StorageVolume");
        const std::size_t pairs = w.count("CIM_StorageSynchronized");
        std::vector<std::string> targets;
        for (int cycle = 0; cycle < 2; ++cycle) {
            SCOPED_TRACE(cycle);
            EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
            EXPECT_EQ(w.statuses(), std::vector<int>{1});
            EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 0);
            EXPECT_EQ(w.statuses(), std::vector<int>{5});
            targets.push_back(field(w.uid(ids[0]), 7));
            EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
            EXPECT_EQ(w.statuses(), std::vector<int>{20});
            EXPECT_EQ(w.count("CIM_StorageVolume"), volumes);
            EXPECT_EQ(w.count("CIM_StorageSynchronized"), pairs);
            EXPECT_FALSE(contains(w.names("CIM_StorageVolume", "Name"), targets.back()));
        }
        EXPECT_NE(targets[0], targets[1]);

        // A preparation the array refuses: its snap takes nothing, its map maps nothing.
        kxsim::Fault refused;
        refused.kind = kxsim::FaultKind::MethodAnswer;
        refused.method = creationOf(capability);
        refused.returnValue = kxcim::CIMValue(kxcim::Uint32(4));
        w.sim().inject(refused);
        const auto mapped = w.mappedVolumes();
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{2});
        EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{6});
        EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 1);
        EXPECT_NE(w.statuses(), std::vector<int>{12});
        EXPECT_EQ(w.mappedVolumes(), mapped);
        EXPECT_EQ(w.count("CIM_StorageVolume"), volumes);
        EXPECT_TRUE(w.mapped());
        EXPECT_EQ(w.statuses(), std::vector<int>{12});
        EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
        EXPECT_EQ(w.count("CIM_StorageVolume"), volumes);
    }
}


// A provider's answer is an outcome, never one of the action layer's own codes: a removal (clone) or a
// detach (snapshot) answered 650008 ("volume not found" when the layer's lookup says it) or 650006 ("host
// mappings found") and doing nothing is a refusal: 21 with 60541 naming the answer, the volume and the
// pair left as they were. The next deletion, answered normally, deletes the copy (20).
TEST(OpsGeneric, ProviderAnswerIsNoLayerCode) {
    for (int capability : {1, 2}) {
        for (kxcim::Uint32 answer : {650008u, 650006u}) {
            SCOPED_TRACE(std::string(capability == 1 ? "snapshot, " : "clone, ") + std::to_string(answer));
            OpsWorld w(withReplicas());
            w.useEngine(17, capability);
            auto ids = w.addSources({w.volumes()[1]});
            ASSERT_TRUE(w.snapped());
            const std::string target = field(w.uid(ids[0]), 7);
            const std::size_t pairs = w.count("CIM_StorageSynchronized");
            kxsim::Fault f;
            f.kind = kxsim::FaultKind::MethodAnswer;
            f.method = capability == 1 ? "ModifySynchronization" : "ReturnToStoragePool";
            f.returnValue = kxcim::CIMValue(answer);
            w.sim().inject(f);
            EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 1);
            EXPECT_EQ(w.statuses(), std::vector<int>{21});
            expectReport(w, ids[0], 60541, "delete failed: answered " + std::to_string(answer));
            EXPECT_TRUE(contains(w.names("CIM_StorageVolume", "Name"), target));
            EXPECT_EQ(w.count("CIM_StorageSynchronized"), pairs);
            const std::size_t before = opstest::reportsOf(w, ids[0]).size();
            EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
            EXPECT_EQ(w.statuses(), std::vector<int>{20});
            EXPECT_FALSE(contains(w.names("CIM_StorageVolume", "Name"), target));
            EXPECT_EQ(opstest::reportsOf(w, ids[0]).size(), before);
        }
    }
}


// The provider unreachable at one call of a cycle, with both engines and two devices: every device the
// call fails carries exactly one host error, 60541 "<operation>: Connection to CIMOM failed" (the snap's
// synchronisation too, which used to fail with none), and reconciliation counts the copies it could not
// check failed (1), their statuses kept. The provider back, the same call and the rest of the cycle go
// through (after a failed snap the device is not prepared any more: its snap takes nothing until the copy
// is deleted and prepared again), then a new cycle (prepare, snap) too.
TEST(OpsGeneric, UnreachableProviderFailsEachDeviceWithTheConnectionError) {
    struct Step {
        const char* name;
        opstest::BatchFn fn;
        int done;    // the status it gives when it goes through
        int failed;  // the status a device it fails ends with (-1: the status is kept)
        const char* tag;
    };
    const Step cycle[] = {{"prepare", kxso_prepareDevices, 1, 2, "Snapshot::PrepareSnap"},
                          {"snap", kxso_snapDevices, 5, 6, "Snapshot::SnapSyncOp"},
                          {"map", kxso_mapSnaps, 12, 11, "Snapshot::GetSnapStatus"},
                          {"isMapped", kxso_isMapped, 12, 0, "Snapshot::IsSnapMapped"},
                          {"unmap", kxso_unmapSnaps, 14, 15, "Snapshot::UnmapSnap"},
                          {"revert", kxso_revertSnaps, 22, 0, "Snapshot::IsSnapMapped"},
                          {"reconcile", kxso_reconcileSnaps, -1, -1, "Snapshot::GetSnapStatus"},
                          {"delete", kxso_deleteSnaps, 20, 21, "Snapshot::GetSnapStatus"}};
    const std::size_t steps = sizeof cycle / sizeof cycle[0];
    for (int capability : {1, 2}) {
        for (std::size_t faulted = 0; faulted < steps; ++faulted) {
            // The simulated array restores a snapshot from its pair; a clone, detached when taken, has none.
            if (capability == 2 && std::string(cycle[faulted].name) == "revert") continue;
            SCOPED_TRACE(std::string(capability == 1 ? "snapshot, " : "clone, ") + cycle[faulted].name + " unreachable");
            OpsWorld w(withReplicas());
            w.useEngine(18, capability);
            auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
            const auto mapped = w.mappedVolumes();
            for (std::size_t k = 0; k < steps; ++k) {
                const Step& step = cycle[k];
                if (capability == 2 && std::string(step.name) == "revert") continue;
                SCOPED_TRACE(step.name);
                const std::vector<int> before = w.statuses();
                std::vector<std::size_t> reports;
                for (auto id : ids) reports.push_back(opstest::reportsOf(w, id).size());
                if (k == faulted) {
                    w.sim().suspendListening();
                    EXPECT_EQ(w.run(step.fn, step.name), 1);
                    w.sim().resumeListening();
                    EXPECT_EQ(w.statuses(), step.failed < 0 ? before : std::vector<int>(ids.size(), step.failed));
                    for (std::size_t d = 0; d < ids.size(); ++d) {
                        expectReport(w, ids[d], 60541, std::string(step.tag) + ": Connection to CIMOM failed",
                                     reports[d]);
                        reports[d] = opstest::reportsOf(w, ids[d]).size();
                    }
                    if (std::string(step.name) == "snap") {
                        // A device whose snap failed is no longer prepared: its copy is deleted and made again.
                        EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 1);
                        for (std::size_t d = 0; d < ids.size(); ++d)
                            expectReport(w, ids[d], 60541, "Device not ready for snapshot", reports[d]);
                        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
                        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
                        for (std::size_t d = 0; d < ids.size(); ++d) reports[d] = opstest::reportsOf(w, ids[d]).size();
                    }
                }
                EXPECT_EQ(w.run(step.fn, step.name), 0);
                EXPECT_EQ(w.statuses(), step.done < 0 ? before : std::vector<int>(ids.size(), step.done));
                for (std::size_t d = 0; d < ids.size(); ++d) expectReport(w, ids[d], 0, "", reports[d]);
            }
            EXPECT_EQ(w.mappedVolumes(), mapped);
            EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
            EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 0);
            EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 5));
        }
    }
}


// The target an earlier call recorded is named to the array only after a read shows it still there, with
// its recorded UUID: at snap (the synchronisation, whose pair path some dialects build from the recorded
// paths) and at revert (its mapping check reads it; a copy whose identifier keeps its UUID alone is looked
// up on its own array). A target removed behind the host's back, or another volume at its path now, gets
// no request: snap 6 with 60541 "is no longer on array", revert not rolled back with the check's 60542.
TEST(OpsGeneric, RecordedTargetIsReadBeforeItIsSent) {
    enum Change { None, Removed, Replaced, AlsoElsewhere };
    const struct {
        const char* what;
        bool revert;
        bool uuidOnly;  // the identifier keeps the target's UUID, not its path
        Change change;
    } cases[] = {{"snap, target removed", false, false, Removed},
                 {"snap, another volume at the target's path", false, false, Replaced},
                 {"revert, target removed", true, false, Removed},
                 {"revert, another volume at the target's path", true, false, Replaced},
                 {"revert by UUID alone", true, true, None},
                 {"revert by UUID alone, target removed", true, true, Removed},
                 {"revert by UUID alone, that UUID also on another array listed first", true, true, AlsoElsewhere}};
    for (int capability : {1, 2}) {
        for (const auto& c : cases) {
            // The simulated array restores a snapshot from its pair; a clone, detached when taken, has none.
            if (c.revert && capability == 2) continue;
            SCOPED_TRACE(std::string(capability == 1 ? "snapshot, " : "clone, ") + c.what);
            OpsWorld w(withReplicas());
            w.useEngine(c.revert ? 18 : 17, capability);
            auto ids = w.addSources({w.volumes()[1]});
            ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
            if (c.revert) {
                ASSERT_EQ(w.run(kxso_snapDevices, "snap"), 0);
            }
            const std::string uid = w.uid(ids[0]);
            const std::string target = field(uid, 7);
            if (c.uuidOnly) w.cat().setMetadata(ids[0], 1, withField(uid, 8, ""));
            const std::string twin = c.change == AlsoElsewhere ? w.addSecondArray()[0] : std::string();
            w.sim().withRepository([&](kxsim::Repository& r) {
                if (c.change == AlsoElsewhere) {
                    // A volume of the second array carries the target's UUID, and is listed before it.
                    kxcim::CIMInstance moved;
                    for (const kxcim::CIMInstance* v : r.instancesOf(w.nameSpace(), "CIM_StorageVolume")) {
                        const std::string name = v->getProperty(v->findProperty("Name")).getValue().toString().str();
                        if (name == twin)
                            r.setProperty(w.nameSpace(), v->getPath(), "Name", kxcim::CIMValue(kxcim::String(target)));
                        if (name == target) moved = *v;
                    }
                    r.remove(w.nameSpace(), moved.getPath());
                    r.addInstance(w.nameSpace(), moved);
                    return;
                }
                for (const kxcim::CIMInstance* v : r.instancesOf(w.nameSpace(), "CIM_StorageVolume")) {
                    if (v->getProperty(v->findProperty("Name")).getValue().toString().str() != target) continue;
                    const kxcim::CIMObjectPath path = v->getPath();
                    if (c.change == Removed) r.remove(w.nameSpace(), path);
                    if (c.change == Replaced)
                        r.setProperty(w.nameSpace(), path, "Name",
                                      kxcim::CIMValue(kxcim::String("60080E50001F2A1B0000FFFF00000002")));
                    break;
                }
            });
            w.sim().clearRequests();
            const int done = c.revert ? 22 : 5;
            const int failed = c.revert ? 23 : 6;
            const bool there = c.change == None || c.change == AlsoElsewhere;
            EXPECT_EQ(w.run(c.revert ? kxso_revertSnaps : kxso_snapDevices, c.revert ? "revert" : "snap"), there ? 0 : 1);
            if (there || !c.revert) {
                EXPECT_EQ(w.statuses(), std::vector<int>{there ? done : failed});
            } else {
                EXPECT_NE(w.statuses(), std::vector<int>{done});
            }
            EXPECT_EQ(opstest::requestsOf(w, "ModifySynchronization"), there ? 1u : 0u);
            if (there)
                expectReport(w, ids[0], 0, "");
            else if (c.revert)
                expectReport(w, ids[0], 60542, "not found");
            else
                expectReport(w, ids[0], 60541, "is no longer on array");
        }
    }
}


// The mapping check of a copy recorded by its UUID alone finds the copy's views through a lookup of the
// volume by that UUID: one that fails (after the existence read answered) cannot tell (11, the read's
// error), never "not mapped" (14, or 7 for a clone). The lookup answering again, the check says what the
// array shows, mapped or not.
TEST(OpsGeneric, MappingCheckWhoseVolumeLookupFailsCannotTell) {
    for (int capability : {1, 2}) {
        for (bool mapped : {false, true}) {
            SCOPED_TRACE(std::string(capability == 1 ? "snapshot, " : "clone, ") + (mapped ? "mapped" : "not mapped"));
            OpsWorld w(withReplicas());
            w.useEngine(17, capability);
            auto ids = w.addSources({w.volumes()[1]});
            ASSERT_TRUE(mapped ? w.mapped() : w.snapped());
            w.cat().setMetadata(ids[0], 1, withField(w.uid(ids[0]), 8, ""));
            kxsim::Fault f;
            f.operation = "EnumerateInstances";
            f.className = "CIM_StorageVolume";
            f.callNumber = 2;  // the existence read answers; the lookup of the views' volume fails
            f.times = -1;
            const std::size_t id = w.sim().inject(f);
            EXPECT_EQ(w.run(kxso_isMapped, "isMapped"), 1);
            EXPECT_GT(w.sim().faultHits(id), 0u);
            EXPECT_EQ(w.statuses(), std::vector<int>{11});
            expectReport(w, ids[0], 60541, "could not be read");
            w.sim().clearFaults();
            const std::size_t before = opstest::reportsOf(w, ids[0]).size();
            EXPECT_EQ(w.run(kxso_isMapped, "isMapped"), mapped ? 0 : 1);
            EXPECT_EQ(w.statuses(), std::vector<int>{mapped ? 12 : capability == 1 ? 14 : 7});
            expectReport(w, ids[0], 0, "", before);
        }
    }
}

// The preparation's take-back of a clone volume whose attach was refused: the removal's answer lost and
// the provider unreachable from then on, no read can settle it, so it is not counted done: the device
// fails (2) with one error, 60558 naming the volume left, which is still there. The provider back, the
// device's copy is not recorded: a snap takes nothing.
TEST(OpsGeneric, TakeBackThatCannotBeReadIsNotCountedDone) {
    OpsWorld w(withReplicas());
    w.useEngine(17, 2);
    auto ids = w.addSources({w.volumes()[1]});
    const std::string name = w.cat().device(ids[0])->snapName;
    w.answerMethod("AttachOrModifyReplica", 4);
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::Reset;
    f.method = "ReturnToStoragePool";
    f.outage = true;
    w.sim().inject(f);
    const std::size_t volumes = w.count("CIM_StorageVolume");
    EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
    w.endOutage();
    w.sim().clearFaults();
    EXPECT_EQ(w.statuses(), std::vector<int>{2});
    EXPECT_EQ(w.count("CIM_StorageVolume"), volumes + 1);
    expectReport(w, ids[0], 60558, "could not be recorded nor taken back");
    EXPECT_TRUE(contains(w.names("CIM_StorageVolume"), name));
    EXPECT_EQ(w.uid(ids[0]), "");
    EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 1);
    EXPECT_EQ(w.statuses(), std::vector<int>{6});
}


// A device whose preparation failed may still record an earlier cycle's copy (its deletion refused): the
// snap takes nothing from it (6, "Device not ready for snapshot", no request of its copy), as a PiT is
// taken only of a prepared device. The earlier copy deleted, the next cycle goes through.
TEST(OpsGeneric, SnapOfADeviceWhosePreparationFailedTakesNothing) {
    for (int capability : {1, 2}) {
        SCOPED_TRACE(capability == 1 ? "snapshot" : "clone");
        OpsWorld w(withReplicas());
        w.useEngine(17, capability);
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.snapped());
        const std::string earlier = field(w.uid(ids[0]), 7);
        kxsim::Fault refused;
        refused.kind = kxsim::FaultKind::MethodAnswer;
        refused.method = capability == 1 ? "ModifySynchronization" : "ReturnToStoragePool";
        refused.returnValue = kxcim::CIMValue(kxcim::Uint32(4));
        w.sim().inject(refused);
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{21});
        // The earlier copy keeps its name: the new one is refused.
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{2});
        EXPECT_EQ(field(w.uid(ids[0]), 7), earlier);
        const std::size_t before = opstest::reportsOf(w, ids[0]).size();
        w.sim().clearRequests();
        EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{6});
        EXPECT_EQ(opstest::requestsOf(w, "ModifySynchronization"), 0u);
        expectReport(w, ids[0], 60541, "Device not ready for snapshot", before);
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
        EXPECT_FALSE(contains(w.names("CIM_StorageVolume", "Name"), earlier));
        EXPECT_TRUE(w.snapped());
    }
}


// Reconciliation of a snapshot or clone decides on its status read: gone (24, no error) only when a read
// that answered shows the copy's volume gone; there, the status kept and no error; a read that cannot
// tell (the volume's read refused, or answered "not found" while its class still lists it) keeps the
// status and counts the copy failed (1), the device carrying the read's error.
TEST(OpsGeneric, ReconcileCountsACopyItCouldNotCheckFailed) {
    enum Read { There, Removed, Refused, NotFoundButListed };
    const struct {
        const char* what;
        Read read;
        int result;
        int status;  // 0: kept
        const char* says;
    } cases[] = {{"there", There, 0, 0, ""},
                 {"removed", Removed, 0, 24, ""},
                 {"its read refused", Refused, 1, 0, "CIM_ERR_FAILED"},
                 {"not found, yet listed", NotFoundButListed, 1, 0, "CIM_ERR_NOT_FOUND"}};
    for (int capability : {1, 2}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(capability == 1 ? "snapshot, " : "clone, ") + c.what);
            OpsWorld w(withReplicas());
            w.useEngine(17, capability);
            auto ids = w.addSources({w.volumes()[1]});
            ASSERT_TRUE(w.snapped());
            const std::string target = field(w.uid(ids[0]), 7);
            if (c.read == Removed) {
                w.sim().withRepository([&](kxsim::Repository& r) {
                    for (const kxcim::CIMInstance* v : r.instancesOf(w.nameSpace(), "CIM_StorageVolume"))
                        if (v->getProperty(v->findProperty("Name")).getValue().toString().str() == target) {
                            r.remove(w.nameSpace(), v->getPath());
                            break;
                        }
                });
            } else if (c.read != There) {
                kxsim::Fault f;
                f.operation = "GetInstance";
                f.className = capability == 1 ? "NETAPP_SnapshotVolume" : "NETAPP_StorageVolume";
                f.cimCode = c.read == Refused ? kxcim::CIM_ERR_FAILED : kxcim::CIM_ERR_NOT_FOUND;
                f.times = -1;
                w.sim().inject(f);
            }
            EXPECT_EQ(w.run(kxso_reconcileSnaps, "reconcile"), c.result);
            EXPECT_EQ(w.statuses(), std::vector<int>{c.status == 0 ? 5 : c.status});
            expectReport(w, ids[0], c.result == 0 ? 0 : 60541, c.says);
        }
    }
}


// The refusal of the copy's deletion (its detach or pool return answered 4): the copy stays, recorded.
void refuseDeletion(OpsWorld& w, int capability) {
    kxsim::Fault refused;
    refused.kind = kxsim::FaultKind::MethodAnswer;
    refused.method = capability == 1 ? "ModifySynchronization" : "ReturnToStoragePool";
    refused.returnValue = kxcim::CIMValue(kxcim::Uint32(4));
    w.sim().inject(refused);
}

// A snapshot's or clone's identifier names its target from the preparation on, taken or not, and after a
// failed preparation still an earlier cycle's copy: the device's host status as the call finds it tells
// whether the job's snap completed. Prepared (1), preparation failed (2) or snap failed (6): the map, the
// mapping check and the reversion find no copy (11, revert 23, each with 60541 "no copy to ...: its snap did
// not complete") and send nothing for it: the earlier cycle's copy (its deletion refused, this cycle's
// preparation refused for its name) is never mapped, checked or rolled back from in this cycle's place,
// nor is a target prepared and never taken. Unmapping still hides whatever the identifier records. The
// copy deleted and the cycle made again, the map maps the new copy.
TEST(OpsGeneric, CopyNotTakenIsNeitherMappedNorRolledBack) {
    enum Case { EarlierCycle, PreparedOnly, SnapRefused };
    const struct {
        const char* what;
        Case c;
        int status;  // the device's status at the map
    } cases[] = {{"an earlier cycle's copy after a failed preparation and snap", EarlierCycle, 6},
                 {"prepared, not snapped", PreparedOnly, 1},
                 {"snap refused", SnapRefused, 6}};
    for (int capability : {1, 2}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(capability == 1 ? "snapshot, " : "clone, ") + c.what);
            OpsWorld w(withReplicas());
            w.useEngine(18, capability);
            auto ids = w.addSources({w.volumes()[1]});
            const auto mappedBefore = w.mappedVolumes();
            if (c.c == EarlierCycle) {
                ASSERT_TRUE(w.snapped());
                refuseDeletion(w, capability);
                EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 1);
                EXPECT_EQ(w.statuses(), std::vector<int>{21});
                EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
                EXPECT_EQ(w.statuses(), std::vector<int>{2});
                EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 1);
            } else {
                ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
                if (c.c == SnapRefused) {
                    w.answerMethod("ModifySynchronization", 4);
                    EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 1);
                    w.sim().clearFaults();
                }
            }
            ASSERT_EQ(w.statuses(), std::vector<int>{c.status});
            const std::string recorded = field(w.uid(ids[0]), 7);
            ASSERT_TRUE(contains(w.names("CIM_StorageVolume", "Name"), recorded));

            const struct {
                const char* name;
                opstest::BatchFn fn;
                int status;
                const char* says;
            } calls[] = {{"map", kxso_mapSnaps, 11, "kxso_mapSnaps: no copy to map: its snap did not complete"},
                         {"isMapped", kxso_isMapped, 11, "kxso_isMapped: no copy to map: its snap did not complete"},
                         {"revert", kxso_revertSnaps, 23,
                          "kxso_revertSnaps: no copy to roll back: its snap did not complete"}};
            for (const auto& call : calls) {
                SCOPED_TRACE(call.name);
                // Each call finds the status the failed preparation or snap left.
                w.cat().setStatus(ids[0], c.status);
                const std::size_t before = opstest::reportsOf(w, ids[0]).size();
                w.sim().clearRequests();
                EXPECT_EQ(w.run(call.fn, call.name), 1);
                EXPECT_EQ(w.statuses(), std::vector<int>{call.status});
                expectReport(w, ids[0], 60541, call.says, before);
                EXPECT_EQ(opstest::requestsOf(w, "ExposePaths"), 0u);
                EXPECT_EQ(opstest::requestsOf(w, "ModifySynchronization"), 0u);
                EXPECT_EQ(w.mappedVolumes(), mappedBefore);
                EXPECT_EQ(w.hostPathOf(recorded), "");
            }
            // Unmapping reads and hides whatever the identifier records: nothing is mapped, 14.
            w.cat().setStatus(ids[0], c.status);
            EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
            EXPECT_EQ(w.statuses(), std::vector<int>{14});
            // The recorded copy deleted, the next cycle maps its own copy.
            EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
            EXPECT_FALSE(contains(w.names("CIM_StorageVolume", "Name"), recorded));
            ASSERT_TRUE(w.mapped());
            EXPECT_EQ(w.statuses(), std::vector<int>{12});
            EXPECT_TRUE(contains(w.mappedVolumes(), field(w.uid(ids[0]), 7)));
        }
    }
}

// The status rule keeps every status a copy taken can have: the copy maps after its snap (5), after an
// unmap (14), after a reversion (22), after a failed map (11) or unmap (15), after a failed reversion (23),
// and when the host reset the device's status (0).
TEST(OpsGeneric, TakenCopyMapsWhateverItsLaterCallsLeft) {
    const struct {
        const char* what;
        int status;
    } cases[] = {{"snapped", 5},        {"unmapped", 14},      {"rolled back", 22},   {"map failed", 11},
                 {"unmap failed", 15},  {"revert failed", 23}, {"status reset", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w(withReplicas());
        w.useEngine(18, 1);
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.mapped());
        ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
        ASSERT_EQ(w.run(kxso_revertSnaps, "revert"), 0);
        EXPECT_EQ(w.statuses(), std::vector<int>{22});
        w.cat().setStatus(ids[0], c.status);
        const std::size_t before = opstest::reportsOf(w, ids[0]).size();
        EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 0);
        EXPECT_EQ(w.statuses(), std::vector<int>{12});
        expectReport(w, ids[0], 0, "", before);
        EXPECT_TRUE(contains(w.mappedVolumes(), field(w.uid(ids[0]), 7)));
    }
}

// The snapshot's deletion detaches the copy from its source before its volume goes back to the pool: a
// copy mapped to a host (this one, or another) is in use, and nothing is sent: 21 with 60551 naming the
// array host that maps it, the copy still paired with its source and on the array. A read of its mappings
// that fails decides nothing: 21 with the read's error, nothing sent. The clone's removal, which its own
// read refuses for a mapped volume, names the host too. The mapping gone, the deletion goes through (20).
TEST(OpsGeneric, MappedCopyIsNeitherDetachedNorRemoved) {
    enum Case { MappedHere, MappedElsewhere, ReadFails };
    const struct {
        const char* what;
        int capability;
        Case c;
        int error;
        const char* says;
    } cases[] = {
        {"snapshot mapped here", 1, MappedHere, 60551, "delete failed, Host mappings found: its volume ["},
        {"snapshot mapped to another host", 1, MappedElsewhere, 60551,
         "delete failed, Host mappings found: its volume ["},
        {"snapshot, its mappings unreadable", 1, ReadFails, 60541, "is mapped to (it is not deleted) could not be read"},
        {"clone mapped here", 2, MappedHere, 60551, "delete failed, Host mappings found: it is mapped to "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w(withReplicas());
        w.useEngine(18, c.capability);
        auto ids = w.addSources({w.volumes()[1]});
        if (c.c == MappedHere) {
            ASSERT_TRUE(w.mapped());
        } else {
            ASSERT_TRUE(w.snapped());
        }
        const std::string target = field(w.uid(ids[0]), 7);
        const std::string host = w.fixture().hostNames.at(c.c == MappedElsewhere ? 1 : 0);
        if (c.c == MappedElsewhere) w.exposeAlsoTo(target, host);
        if (c.c == ReadFails) {
            kxsim::Fault f;
            f.cimCode = kxcim::CIM_ERR_FAILED;
            f.operation = "AssociatorNames";
            f.paramName = "AssocClass";
            f.paramText = "ProtocolControllerForUnit";
            w.sim().inject(f);
        }
        const std::size_t pairs = w.count("CIM_StorageSynchronized");
        const auto mapped = w.mappedVolumes();
        w.sim().clearRequests();
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{21});
        expectReport(w, ids[0], c.error, c.says);
        if (c.error == 60551) {
            EXPECT_EQ(w.logCountWith(ids[0], {"Host mappings found", host + " ["}, 2), 1u);
        }
        EXPECT_EQ(opstest::requestsOf(w, "ModifySynchronization"), 0u);
        EXPECT_EQ(opstest::requestsOf(w, "ReturnToStoragePool"), 0u);
        EXPECT_EQ(w.count("CIM_StorageSynchronized"), pairs);
        EXPECT_TRUE(contains(w.names("CIM_StorageVolume", "Name"), target));
        EXPECT_EQ(w.mappedVolumes(), mapped);

        // The copy is whole: mapped here it stays so; unmapped, it is deleted.
        if (c.c == MappedHere) {
            EXPECT_EQ(w.run(kxso_isMapped, "isMapped"), 0);
            EXPECT_EQ(w.statuses(), std::vector<int>{12});
        }
        if (c.c == MappedElsewhere)
            w.sim().withRepository(
                [&](kxsim::Repository& r) { EXPECT_EQ(opstest::actor::hideFrom(r, w.nameSpace(), target, host), 1u); });
        EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
        EXPECT_EQ(w.statuses(), std::vector<int>{20});
        EXPECT_FALSE(contains(w.names("CIM_StorageVolume", "Name"), target));
        EXPECT_EQ(w.count("CIM_StorageSynchronized"), c.capability == 1 ? pairs - 1 : pairs);
    }
}

}  // namespace

namespace {

// A snapshot's or clone's exposure whose discovery of this host's views fails (the array's hardware ids
// cannot be read: a refused login, a provider's CIM error, an answer lost) sends nothing, and the device's
// one error says which read failed and why (the refused login as itself, otherwise 60541 with the
// provider's or the transport's words); its status stays the mapping check's. Once the reads answer, the
// next map exposes the copy, and unmap and delete end it.
TEST(OpsGeneric, ExposureWhoseViewDiscoveryFailsSaysWhichRead) {
    const struct {
        const char* what;
        kxsim::FaultKind kind;
        int error;
        const char* says;
    } kinds[] = {{"401", kxsim::FaultKind::HttpStatus, 60555, "401"},
                 {"CIM error", kxsim::FaultKind::CimError, 60541, "CIM_ERR_FAILED: the hardware ids are busy"},
                 {"reset mid-answer", kxsim::FaultKind::ResetMidResponse, 60541, "Connection"}};
    for (int capability : {1, 2}) {
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string(capability == 1 ? "snapshot, " : "clone, ") + k.what);
            OpsWorld w(withReplicas());
            w.useEngine(17, capability);
            auto ids = w.addSources({w.volumes()[1]});
            const auto mappedBefore = w.mappedVolumes();
            ASSERT_TRUE(w.snapped());
            w.run(kxso_isMapped, "isMapped");
            const int checked = w.statuses()[0];
            kxsim::Fault f;
            f.kind = k.kind;
            f.httpStatus = 401;
            f.description = "the hardware ids are busy";
            f.operation = "EnumerateInstances";
            f.className = "CIM_StorageHardwareID";
            f.times = -1;
            w.sim().inject(f);
            w.sim().clearRequests();
            EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 1);
            EXPECT_EQ(opstest::requestsOf(w, "ExposePaths"), 0u);
            EXPECT_EQ(w.mappedVolumes(), mappedBefore);
            EXPECT_EQ(w.statuses(), std::vector<int>{checked});
            const std::vector<opstest::Report> reports = opstest::reportsOf(w, ids[0]);
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].first, k.error) << reports[0].second;
            if (k.error != 60555) {
                for (const char* part : {"ExposePaths was not sent", "the host's views for the ports could not be read",
                                         k.says})
                    EXPECT_NE(reports[0].second.find(part), std::string::npos) << part << " in " << reports[0].second;
            }
            w.sim().clearFaults();
            EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 0);
            EXPECT_EQ(w.statuses(), std::vector<int>{12});
            EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
            EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
            EXPECT_EQ(w.mappedVolumes(), mappedBefore);
        }
    }
}

}  // namespace

namespace {

// A preparation that made its target volume but cannot keep it: the host refuses to store the copy's
// identifier, or the step after the creation (the snapshot's synchronisation, the clone's attach, the
// read of the new target's UUID) loses its answer with the provider unreachable from then on. The target
// is returned to its pool when the provider answers (nothing of the copy left: no volume, no pair), and
// the device fails (2) with the refusal's 60541; when the take-back cannot reach the provider, the device's
// one error is 60558 naming the volume left, whatever the step before it held. A target taken back,
// the device prepares and snaps again.
TEST(OpsGeneric, PreparationThatCannotKeepItsTargetLeavesItNamedOrTakesItBack) {
    enum Fault { IdentifierRefused, IdentifierRefusedTakeBackUnreachable, StepAfterCreationLost, UuidReadUnreachable };
    const struct {
        const char* what;
        Fault fault;
        int number;
        const char* says;
    } cases[] = {
        {"identifier refused", IdentifierRefused, 60541, "did not store the unique identifier"},
        {"identifier refused, take-back unreachable", IdentifierRefusedTakeBackUnreachable, 60558,
         "could not be recorded nor taken back"},
        {"synchronisation or attach answer lost, unreachable", StepAfterCreationLost, 60558,
         "could not be recorded nor taken back"},
        {"UUID read unreachable", UuidReadUnreachable, 60558, "could not be recorded nor taken back"},
    };
    for (int capability : {1, 2}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(capability == 1 ? "snapshot, " : "clone, ") + c.what);
            OpsWorld w(withReplicas());
            w.useEngine(17, capability);
            auto ids = w.addSources({w.volumes()[1]});
            const std::size_t volumes = w.count("CIM_StorageVolume");
            const std::size_t pairs = w.count("CIM_StorageSynchronized");
            OpsWorld::Refusals refusals;
            kxsim::Fault f;
            f.outage = true;
            switch (c.fault) {
                case IdentifierRefused: break;
                case IdentifierRefusedTakeBackUnreachable:
                    f.kind = kxsim::FaultKind::Reset;
                    f.method = "ReturnToStoragePool";
                    break;
                case StepAfterCreationLost:
                    f.kind = kxsim::FaultKind::ResetMidResponse;
                    f.method = capability == 1 ? "ModifySynchronization" : "AttachOrModifyReplica";
                    break;
                case UuidReadUnreachable:
                    // (The snapshot's: the clone's first read of its volume class is the source's.)
                    if (capability != 1) continue;
                    f.kind = kxsim::FaultKind::Reset;
                    f.operation = "GetInstance";
                    f.className = "NETAPP_SnapshotVolume";
                    break;
            }
            if (c.fault == IdentifierRefused || c.fault == IdentifierRefusedTakeBackUnreachable)
                refusals.refuseMetadataIds = {1};
            const std::size_t id = c.fault == IdentifierRefused ? 0 : w.sim().inject(f) + 1;
            EXPECT_EQ(w.runWith(kxso_prepareDevices, refusals), 1);
            if (id != 0) {
                EXPECT_GT(w.sim().faultHits(id - 1), 0u);
            }
            w.endOutage();
            w.sim().clearFaults();
            EXPECT_EQ(w.statuses(), std::vector<int>{2});
            expectReport(w, ids[0], c.number, c.says);
            if (c.number == 60558) {
                // The volume left (its name taken, the next preparation is refused: the host's to look after).
                EXPECT_EQ(w.count("CIM_StorageVolume"), volumes + 1);
                continue;
            }
            EXPECT_EQ(w.count("CIM_StorageVolume"), volumes);
            EXPECT_EQ(w.count("CIM_StorageSynchronized"), pairs);
            EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
            EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 0);
            EXPECT_EQ(w.statuses(), std::vector<int>{5});
        }
    }
}

}  // namespace
