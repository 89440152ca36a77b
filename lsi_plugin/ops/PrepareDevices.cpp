// kxso_prepareDevices: identifies each device's array and LUN, records the engine capability and lets
// cloneDeviceThread make the array-side preparation (clone, snapshot, PiT group or consistency group),
// in worker threads unless LSI_SNAP_NO_PARALLEL is set or the batch works on a consistency group.
#include "lsi_plugin/eseries/LsiGroupName.h"
#include "lsi_plugin/ops/KxsoOps.h"
#include "lsi_plugin/ops/OpsSupport.h"

#include "platform/KxThread.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

using namespace kxops;
using namespace KXSO;

namespace {

const char* const kTag = "kxso_prepareDevices";

// Holds a worker back until the entry point has written its "thread created" line: a device's host
// object is used by one thread at a time.
class StartGate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = true;
        m_Cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Cv.wait(lock, [this] { return m_Open; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cv;
    bool m_Open = false;
};

// Worker record of one device.
struct PrepareRecord {
    KXOSUtil* osUtil = nullptr;
    SnapInfo* snapInfo = nullptr;
    LSISnapshot snapshot;
    const char* logTag = kTag;
    // Set by the worker when, in consistency-group mode, it removed the batch's group again.
    bool groupDeleted = false;
    // Set by the worker when its removal of the batch's group lost its answer and the groups could not
    // be read again: the group may be gone.
    bool groupMayBeRemoved = false;
    // Set by the worker when its device could not join a group this call did not provably make, which
    // stays: the devices prepared on it fail too.
    bool groupLeftWithout = false;
    // Set by the worker when, in consistency-group mode, its creation of the batch's group failed.
    bool groupNotMade = false;
    // Consistency-group mode: the batch's group path once known (the first worker fills it).
    std::string groupPath;
    // Consistency-group mode: where the batch's group came from (the first worker fills it). Only a
    // group this call's "CreateGroup" made is removed again when a device cannot join it.
    lsi_eseries::GroupOrigin groupOrigin = lsi_eseries::GroupOrigin::Found;
    // Consistency-group mode: the batch's group was found holding exactly the batch's sources, so every
    // device is a member already.
    bool groupHasSources = false;
    // Consistency-group mode: what the device's join did to the group (set by the worker).
    LSISnapshot::GroupJoin join;
    // Threaded mode: the worker starts once this opens.
    StartGate* gate = nullptr;
};

// The names of this job's consistency groups: host values 18 and 1 of the batch's first device.
lsi_eseries::JobGroupName jobGroupNames(SnapInfo* first) {
    int v18 = 0, v1 = 0;
    first->getValue(18, v18);
    first->getValue(1, v1);
    return lsi_eseries::JobGroupName(v18, v1);
}

// The consistency group of a batch in group mode: found with exactly the batch's sources, else a new
// name. groupCount: as GetConsistencyGroup answers it; negative fails the batch. lookup: what else the
// lookup found (the group the batch joins as found).
std::string batchGroupName(LSISnapshot& snap, SnapInfo* first, const std::vector<std::string>& luns, int count,
                           int& groupCount, lsi_eseries::GroupLookup& lookup) {
    const lsi_eseries::JobGroupName names = jobGroupNames(first);
    bool found = snap.GetConsistencyGroup(luns, static_cast<short>(count), groupCount, lookup);
    // At the array's limit of groups per volume, groups that earlier preparations of this job left
    // half made (a provider lost in the middle) would block the batch for good: only then are they
    // removed, those provably empty, and the groups counted again. Below the limit nothing is
    // removed: a group of this job without a PiT may be another batch's, prepared and not yet snapped.
    // The scan is tolerated: what it leaves is named, and its error is the first device's only if that
    // device fails.
    if (!found && groupCount == -2 && tolerated(snap, [&] { return snap.RemoveLeftoverGroups(luns, names); }) > 0)
        found = snap.GetConsistencyGroup(luns, static_cast<short>(count), groupCount, lookup);
    return found ? snap.m_ConsistencyGroupName : names.Make(groupCount);
}

// The error-level words for a batch's group that a device could not join and that stays: where it came
// from, and that it is left in place.
std::string groupLeftInPlace(lsi_eseries::GroupOrigin origin) {
    switch (origin) {
        case lsi_eseries::GroupOrigin::Made:
            return "was made by this call and could not be removed; it is left on the array";
        case lsi_eseries::GroupOrigin::MayBeMade:
            return "may have been made by this call (its creation's answer was lost or named no group) and is left "
                   "in place";
        default: return "was not made by this call and is left in place";
    }
}

// A device could not join the batch's group. Only a group this call's "CreateGroup" provably made goes
// again; one it adopted (another batch's of the same name or sources, this batch's from an earlier
// call, or one found by its name after this call's creation lost its answer) stays.
void leaveOrRemoveGroup(PrepareRecord& rec, LSISnapshot& snap) {
    SnapInfo* dev = rec.snapInfo;
    const std::string& name = snap.m_ConsistencyGroupName;
    if (rec.groupOrigin != lsi_eseries::GroupOrigin::Made) {
        logText(dev, 2, "%s: Consistency Group [%s] %s: [%s]", rec.logTag, name.c_str(),
                groupLeftInPlace(rec.groupOrigin).c_str(), (rec.groupPath.empty() ? name : rec.groupPath).c_str());
        rec.groupLeftWithout = true;
        return;
    }
    switch (removeGroupNamingLeft(dev, rec.logTag, snap, rec.groupPath)) {
        case GroupRemoval::Removed:
            logText(dev, 0, "Consistency Group [%s] Deleted", name.c_str());
            rec.groupDeleted = true;
            break;
        case GroupRemoval::Unknown: rec.groupMayBeRemoved = true; break;
        // It stays without this device's source, as a group this call did not make would.
        case GroupRemoval::Left: rec.groupLeftWithout = true; break;
    }
}

// A device that is not prepared, whose source this call's join put into a group that stays and that
// this call did not provably make: the source is taken back out of it ("RemoveMembers"), and one that
// stays a member is named at error level. A join whose answer was lost or whose job did not complete
// is not taken back (the source may have been added by another batch meanwhile): a group that lists
// the source is named. Tolerated: the device carries the error it failed with.
void takeBackJoin(const PrepareRecord& rec) {
    const LSISnapshot::GroupJoin& join = rec.join;
    if (join.outcome == LSISnapshot::GroupJoin::NotAdded) return;
    SnapInfo* dev = rec.snapInfo;
    LSISnapshot snap(rec.snapshot);
    const std::string& volume = snap.m_SourceDev;
    const std::string& name = snap.m_ConsistencyGroupName;
    std::string why;
    if (join.outcome == LSISnapshot::GroupJoin::Added) {
        if (tolerated(snap, [&] { return snap.TakeBackMember(join, why); }) == 1) {
            logText(dev, 1, "%s: Source Device [%s] was taken back out of Consistency Group [%s]", rec.logTag,
                    volume.c_str(), name.c_str());
            return;
        }
        logText(dev, 2, "%s: volume %s was added to consistency group [%s] by this call and stays a member: [%s]; %s",
                rec.logTag, volume.c_str(), name.c_str(), join.group.c_str(), why.c_str());
        return;
    }
    const int listed = tolerated(snap, [&] { return snap.GroupListsMember(join, why); });
    if (listed == 0) return;
    logText(dev, 2,
            "%s: volume %s may have been added to consistency group [%s] by this call (its AddMembers did not answer "
            "done) and %s: [%s]",
            rec.logTag, volume.c_str(), name.c_str(),
            listed == 1 ? "is a member" : ("may be a member; the group's members could not be read: " + why).c_str(),
            join.group.c_str());
}

// A device prepared on the array whose preparation the host could not record: the line at error level,
// and a host error (60541) unless the device carries one already.
void failPreparedDevice(SnapInfo* dev, const std::string& text) {
    if (carriesHostError(dev))
        logText(dev, 2, "%s", text.c_str());
    else
        setError(dev, 60541, text.c_str());
}

// The worker's array-side step; true when the device is prepared on the array.
bool prepareOnArray(PrepareRecord& rec, LSISnapshot& snap, short engine, int capability) {
    SnapInfo* dev = rec.snapInfo;
    if (capability & 2) {
        if (!snap.CreateCloneVolume()) {
            logText(dev, 2, "Clone volume creation failed");
            return false;
        }
        logText(dev, 2, "Clone volume creation successful, going to attach the volume to source volume");
        if (!snap.AttachCloneVolume("4")) {
            logText(dev, 2, "Attach of clone volume failed, going to delete clone volume");
            // Returned to its pool, settled by a read; one left is named (60558).
            snap.TakeBackCopy();
            return false;
        }
        logText(dev, 2, "Attachment of the clone volume to the source volume was successful");
        return true;
    }
    if (capability & 1) {
        int rc = snap.SnapCreate();
        if (rc == SNAP_STATUS_DONE) {
            if (snap.SnapSyncOp(8, false) == SNAP_STATUS_DONE) return true;
            // Returned to its pool, settled by a read; one left is named (60558).
            snap.TakeBackCopy();
            return false;
        }
        if (snap.m_ErrorCode == SMIS_ERR_METHOD_FAILED)
            setError(dev, 60549, "Reason could be max number of snaps exceeded or no available space in the DiskGroup");
        return false;
    }
    if (engine != kEngineEseries) return false;
    bool done = false;
    if (!snap.m_ConsistencyMode) {
        done = snap.CreatePiTGroup() == 0;
        snap.m_ConsistencyGroupName = "null";
    } else {
        int rc = 0;
        if (!snap.m_ConsistencyGroupCreated) {
            rc = snap.CreateConsistencyGroup(rec.groupOrigin);
            if (rc == 0) {
                snap.m_ConsistencyGroupCreated = true;
                rec.groupPath = snap.m_PiTName;
            } else {
                rec.groupNotMade = true;
            }
        }
        if (rc == 0) {
            logText(dev, 0, "Consistency Group [%s] created successfully.", snap.m_ConsistencyGroupName.c_str());
            if (rec.groupHasSources) {
                // The batch's lookup read the group's members and joined it as found: nothing to add,
                // and nothing to read that could fail a call that changes nothing.
                logText(dev, 0, "Source Device [%s] is already a member of the Consistency Group [%s].",
                        snap.m_SourceDev.c_str(), snap.m_ConsistencyGroupName.c_str());
                done = true;
            } else if (snap.AddMembersToCG(rec.join) == 0) {
                logText(dev, 0, "Added Source Device [%s] to Consistency Group [%s]", snap.m_SourceDev.c_str(),
                        snap.m_ConsistencyGroupName.c_str());
                done = true;
            } else {
                logText(dev, 0, "Could not add Source Device [%s] to Consistency Group [%s]", snap.m_SourceDev.c_str(),
                        snap.m_ConsistencyGroupName.c_str());
                leaveOrRemoveGroup(rec, snap);
            }
        }
    }
    if (done) {
        snap.m_TargetDev = "null";
        snap.m_TargetDevPath = "null";
    }
    return done;
}

}  // namespace

// The worker: prepares one device on its own copy of the record's object.
void* cloneDeviceThread(void* arg) {
    PrepareRecord& rec = *static_cast<PrepareRecord*>(arg);
    SnapInfo* dev = rec.snapInfo;
    try {
        LSISnapshot snap(rec.snapshot);
        short engine = getSnapEngineType(dev);
        int capability = 0;
        if (!capabilityOf(dev, rec.osUtil, engine, capability)) {
            logText(dev, 2, " Failed to get capability of EngineID [%d]", engine);
            dev->setStatus(SNAP_STATUS_PREPARE_FAILED);
            return nullptr;
        }
        int prep = engine == kEngineEseries ? snap.PreparePiT() : snap.PrepareSnap();
        if (prep == SNAP_STATUS_PREPARE_FAILED) {
            logText(dev, 2, " Prepare snapshot failed for the source device %s", snap.m_SourceDev.c_str());
            dev->setStatus(SNAP_STATUS_PREPARE_FAILED);
            return nullptr;
        }
        bool done = prepareOnArray(rec, snap, engine, capability);
        if (done) {
            const bool eseries = engine == kEngineEseries;
            std::string text;
            // A device whose identifier the host does not hold is not prepared: later calls would
            // work from an older copy's identifier. The device says why. The snapshot's or clone's
            // target volume this preparation made is then recorded nowhere: it is returned to its pool
            // (settled by a read), or named as left (60558), which is then the device's report.
            bool stored = true;
            if (!formatUniqueId(snap, eseries, text)) {
                if (capability & 3) snap.TakeBackCopy();
                failPreparedDevice(dev, text2k("%s: Unique identifier cannot be stored", rec.logTag));
                stored = false;
            } else if (dev->setMetadata(kMetaUid, text.c_str()) == 1) {
                if (capability & 3) snap.TakeBackCopy();
                failPreparedDevice(dev, text2k("Failed to set metadata [id : %d]: the host did not store the unique "
                                               "identifier of the prepared copy, device is not prepared",
                                               kMetaUid));
                stored = false;
            }
            done = stored;
        }
        if (done) {
            logText(dev, 1, " Prepare snapshot success for the source device %s", snap.m_SourceDev.c_str());
            dev->setStatus(SNAP_STATUS_PREPARED);
        } else {
            logText(dev, 2, " Prepare snapshot failed for the source device %s", snap.m_SourceDev.c_str());
            dev->setStatus(SNAP_STATUS_PREPARE_FAILED);
        }
    } catch (...) {
        reportUnexpected(dev, text2k("%s: Unexpected failure while preparing the device", rec.logTag));
        dev->setStatus(SNAP_STATUS_PREPARE_FAILED);
    }
    return nullptr;
}

namespace {

// Start function of a worker thread: waits for the entry point's go, then prepares the device.
void* gatedCloneDeviceThread(void* arg) {
    PrepareRecord& rec = *static_cast<PrepareRecord*>(arg);
    if (rec.gate != nullptr) rec.gate->wait();
    return cloneDeviceThread(arg);
}

// A device whose step failed unexpectedly: preparation failed, the batch goes on.
void failUnexpectedly(SnapInfo* dev) {
    try {
        reportUnexpected(dev, text2k("%s: Unexpected failure while preparing the device", kTag));
        dev->setStatus(SNAP_STATUS_PREPARE_FAILED);
    } catch (...) {
        o_logger.DebugLvl(kTag, -1, "Unexpected failure while preparing a device; its status could not be set");
    }
}

// One call of kxso_prepareDevices: the batch's state and the steps each device goes through, in the
// order the entry point takes them.
class BatchPreparation {
public:
    BatchPreparation(SnapInfo** devices, int count, KXOSUtil* os)
        : m_Devices(devices), m_Count(count), m_Os(os), m_First(devices[0]) {}
    int run();

private:
    // What the batch does after a step of a device.
    enum class Next { Go, NextDevice, StopBatch };
    // A device of the second pass, as far as its step has come.
    struct Device {
        int index = 0;
        SnapInfo* dev = nullptr;
        std::string path;
        DeviceIdentity id;
        short engine = 0;
        int capability = 0;
        bool inGroup = false;
    };

    bool allocate();
    void collectLuns();
    Next prepareDevice(int i);
    Next identifyDevice(Device& d);
    Next initArray(Device& d, LSISnapshot& snap);
    Next readCapability(Device& d);
    Next describeCopy(Device& d, LSISnapshot& snap);
    Next joinBatchGroup(Device& d, LSISnapshot& snap);
    void checkSharedSecret(const Device& d, LSISnapshot& snap);
    Next runHere(const Device& d, PrepareRecord& rec);
    void noteGroupOutcome(const Device& d, const PrepareRecord& rec);
    // The device whose failure ends the batch's group.
    void endGroupAt(const Device& d) {
        m_GroupEndedBy = d.dev;
        m_GroupEndedAt = d.index + 1;
    }
    void failedWithGroupText(SnapInfo* dev);
    Next startWorker(const Device& d, PrepareRecord& rec, bool& handedToWorker);
    void joinWorkers();
    int result();

    SnapInfo** m_Devices;
    int m_Count;
    KXOSUtil* m_Os;
    SnapInfo* m_First;
    bool m_Sequential = false;
    std::vector<PrepareRecord> m_Records;
    std::unique_ptr<StartGate[]> m_Gates;
    std::vector<std::unique_ptr<KxThread>> m_Threads;
    // The LUN of every device (first pass), for the consistency-group lookup.
    std::vector<std::string> m_Luns;
    std::string m_GroupName;
    std::string m_GroupPath;
    int m_GroupCount = -1;
    bool m_GroupLooked = false;
    // The batch's group was found holding exactly the batch's sources and is joined as found.
    bool m_GroupHasSources = false;
    // Where the batch's group came from.
    lsi_eseries::GroupOrigin m_GroupOrigin = lsi_eseries::GroupOrigin::Found;
    // The creation of the batch's group failed: a group of its name that the array may hold is not
    // the batch's (a failed job may have made it unnamed), and no later device joins it.
    bool m_GroupNotMade = false;
    // The batch's group was removed again (or may have been), or a device could not join it and it
    // stays without that device's source: no device of the call is prepared on a group of its name.
    enum class GroupGone { No, Removed, MayBe, LeftWithout };
    GroupGone m_GroupGone = GroupGone::No;
    // The device whose failure ended the batch's group (its creation, its removal or its join); the
    // devices that fail because of it carry its error.
    SnapInfo* m_GroupEndedBy = nullptr;
    int m_GroupEndedAt = 0;  // its position in the call, from 1
    // The source volume that could not join the batch's group (LeftWithout).
    std::string m_GroupRefusedSource;
    // Devices of this call prepared on the consistency group, failed again if the group is removed.
    std::vector<int> m_OnGroup;
};

int BatchPreparation::run() {
    logTag(m_First, 1, kTag, "Starting to prepare [%d] snapshot(s)/clone(s).", m_Count);
    m_Sequential = regInt("LSI_SNAP_NO_PARALLEL", 0) != 0;
    if (!allocate()) {
        logText(m_First, 2, "Unable to allocate memory for thread objects");
        for (int i = 0; i < m_Count; ++i)
            setError(m_Devices[i], HOST_ERR_CIMOM_TIMEOUT,
                     text2k("%s: Unable to allocate memory for thread objects; no device is prepared", kTag).c_str());
        return 1;
    }
    if (m_Sequential) logText(m_First, 1, "Performing non-concurrent snap preparation");
    collectLuns();
    for (int i = 0; i < m_Count; ++i) {
        if (prepareDevice(i) != Next::StopBatch) continue;
        // The devices the stop left are not prepared: each carries the stopping device's error, as not
        // attempted.
        for (int k = i + 1; k < m_Count; ++k) passOnError(m_Devices[i], m_Devices[k], i + 1);
        break;
    }
    joinWorkers();
    return result();
}

// The worker records, and for threaded preparation the start gates and thread table.
bool BatchPreparation::allocate() {
    try {
        m_Records.resize(static_cast<size_t>(m_Count));
        if (!m_Sequential) {
            m_Gates.reset(new StartGate[static_cast<size_t>(m_Count)]);
            m_Threads.resize(static_cast<size_t>(m_Count));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// First pass: the LUN of every device, "null" for one that cannot be identified.
void BatchPreparation::collectLuns() {
    for (int i = 0; i < m_Count; ++i) {
        SnapInfo* dev = m_Devices[i];
        DeviceIdentity id;
        try {
            std::string path = devicePathOf(dev);
            logText(dev, 0, "%s: Attempting to get array info from host device path %s", kTag, path.c_str());
            if (!identify(m_Os, dev, path, id, true, true)) {
                logText(dev, 0, "%s: Failed to get LSI Array name from host device name[%s]", kTag, path.c_str());
                id.lunUuid = "null";
            }
        } catch (...) {
            // Counts as not identified; the second pass fails the device.
            id.lunUuid = "null";
        }
        m_Luns.push_back(id.lunUuid);
    }
}

// Second pass, one device: its object is described, put in the batch's group, and prepared here or
// by its worker thread.
BatchPreparation::Next BatchPreparation::prepareDevice(int i) {
    Device d;
    d.index = i;
    d.dev = m_Devices[i];
    // Set once the device's worker thread runs: from then on only the worker uses the device.
    bool handedToWorker = false;
    try {
        d.dev->setStatus(SNAP_STATUS_NONE);
        Next next = identifyDevice(d);
        if (next != Next::Go) return next;
        LSISnapshot snap;
        snap.SetLogger(d.dev);
        if ((next = initArray(d, snap)) != Next::Go) return next;
        if ((next = readCapability(d)) != Next::Go) return next;
        if ((next = describeCopy(d, snap)) != Next::Go) return next;
        if ((next = joinBatchGroup(d, snap)) != Next::Go) return next;

        PrepareRecord& rec = m_Records[static_cast<size_t>(i)];
        rec.osUtil = m_Os;
        rec.snapInfo = d.dev;
        rec.snapshot = snap;
        rec.logTag = kTag;
        if (i == 0) checkSharedSecret(d, snap);
        if (m_Sequential) return runHere(d, rec);
        return startWorker(d, rec, handedToWorker);
    } catch (...) {
        // The device's own step failed; the batch goes on. A device whose worker runs is left to it. The
        // first device makes the batch's consistency group: failed before it has one, no later device
        // joins one, and each that would carries its error.
        if (!handedToWorker) {
            failUnexpectedly(d.dev);
            if (i == 0 && m_GroupPath.empty()) {
                m_GroupNotMade = true;
                endGroupAt(d);
            }
        }
    }
    return Next::NextDevice;
}

BatchPreparation::Next BatchPreparation::identifyDevice(Device& d) {
    d.path = devicePathOf(d.dev);
    logText(d.dev, 0, "%s: Attempting to get array info from host device path %s", kTag, d.path.c_str());
    if (identify(m_Os, d.dev, d.path, d.id, true, true)) return Next::Go;
    char text[2048];
    std::snprintf(text, sizeof text, "%s: Failed to get LSI Array name from host device name[%s]", kTag,
                  d.path.c_str());
    setError(d.dev, 60557, text);
    d.dev->setStatus(SNAP_STATUS_PREPARE_FAILED);
    return Next::StopBatch;
}

// The object's provider parameters, the array's OEM check and the device's array record.
BatchPreparation::Next BatchPreparation::initArray(Device& d, LSISnapshot& snap) {
    SnapInfo* dev = d.dev;
    if (!initArrayParams(snap, dev, d.id.arrayId.c_str(), true)) {
        logText(dev, 2, "%s: Failed to initialize the Array parameters", kTag);
        dev->setStatus(SNAP_STATUS_PREPARE_FAILED);
        return Next::StopBatch;
    }
    if (!isSuuportedOEM(dev, d.id.vendor, d.id.product)) {
        char text[2048];
        std::snprintf(text, sizeof text,
                      "%s: The device [%s] does not belong to LSI array. Vendor of the device is - [%s] and "
                      "product line %s",
                      kTag, d.path.c_str(), d.id.vendor.c_str(), d.id.product.c_str());
        logText(dev, 2, "%s", text);
        dev->setStatus(SNAP_STATUS_PREPARE_FAILED);
        setError(dev, 60557, text);
        return Next::StopBatch;
    }
    logText(dev, 0, "%s: Device path %s belongs to Array %s", kTag, d.path.c_str(), d.id.arrayId.c_str());
    std::string record;
    if (!arrayRecordOf(dev, record)) {
        logText(dev, 2, "%s: Failed to get array info for array id [%s]", kTag, d.id.arrayId.c_str());
        dev->setStatus(SNAP_STATUS_PREPARE_FAILED);
        setError(dev, 62005, "Failed to get array info");
        return Next::StopBatch;
    }
    if (regInt("PRINT_LSI_INFO_FROM_DB", 0) > 0)
        logText(dev, 0, "%s: Array info received from DB [%s]", kTag, maskHostPassword(record).c_str());
    return Next::Go;
}

// The engine and its capability, recorded as metadata 102.
BatchPreparation::Next BatchPreparation::readCapability(Device& d) {
    d.engine = getSnapEngineType(d.dev);
    if (!capabilityOf(d.dev, m_Os, d.engine, d.capability)) {
        logText(d.dev, 2, " Failed to get capability of EngineID [%d]", d.engine);
        d.dev->setStatus(SNAP_STATUS_PREPARE_FAILED);
        setError(d.dev, HOST_ERR_CIMOM_TIMEOUT,
                 text2k("%s: Failed to get capabilities for snap engine id-[%d]", kTag, d.engine).c_str());
        return Next::StopBatch;
    }
    if (d.dev->setMetadataString(kMetaCapability, std::to_string(d.capability).c_str()) == 1)
        logText(d.dev, 2, "Failed to set the snapshot engine capabilities in metadata");
    return Next::Go;
}

// The copy's disk group, its type and its parameters, copied into the object.
BatchPreparation::Next BatchPreparation::describeCopy(Device& d, LSISnapshot& snap) {
    SnapInfo* dev = d.dev;
    KX_SMIS_SNAP::KxSnapParams params;
    if ((d.capability & 1) || (d.capability & 2) || d.engine == kEngineEseries) {
        params.targetDG = configText(dev, "SMCONFIG_NAME_STORAGE_DEVICE_GROUP");
        o_logger.DebugLvl(kTag, -1, " Array Config [%s:%s]", "SMCONFIG_NAME_STORAGE_DEVICE_GROUP", params.targetDG.c_str());
        int only = 0;
        dev->getConfigNumber("SMCONFIG_NAME_USE_DEVICES_ONLY_FROM_THIS_GROUP", only);
        o_logger.DebugLvl(kTag, -1, " Array Config [%s:%d]", "SMCONFIG_NAME_USE_DEVICES_ONLY_FROM_THIS_GROUP", only);
        if (only == 1) {
            logText(dev, 0, "%s: Device Group option selected", kTag);
            params.dgMandatory = true;
        }
    }
    if (d.engine == kEngineEseries) {
        snap.m_PiTOperation = PIT_OP_CREATE;
        snap.m_ConsistencyGroupCreated = d.index != 0;
        snap.m_ConsistencyMode = false;
    } else if (d.capability & 1) {
        params.snapOperation = KX_SMIS_SNAP::SNAP_OP_SNAPSHOT;
    } else if (d.capability & 2) {
        params.snapOperation = KX_SMIS_SNAP::SNAP_OP_CLONE;
    } else {
        dev->setStatus(SNAP_STATUS_FAILED);
        setError(dev, HOST_ERR_CIMOM_TIMEOUT,
                 text2k("%s: Failed : prepareDevices received unknown snap operation [%d]", kTag, d.engine).c_str());
        return Next::StopBatch;
    }
    params.snapName = snapNameOf(dev);
    params.sourceDev = d.id.lunUuid;
    snap.SetSnapInfo(params);
    return Next::Go;
}

// Consistency-group mode (engine 54, the array's setting, more than one device): the batch runs in
// this thread, its group is looked up and named once, and a negative group count fails the device.
BatchPreparation::Next BatchPreparation::joinBatchGroup(Device& d, LSISnapshot& snap) {
    SnapInfo* dev = d.dev;
    int useGroup = 0;
    dev->getConfigNumber("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", useGroup);
    logText(dev, 0, " Array Config [%s:%d]", "SMCONFIG_NAME_USE_CONSISTENCY_GROUP", useGroup);
    if (d.engine != kEngineEseries || useGroup <= 0 || m_Count <= 1) return Next::Go;
    d.inGroup = true;
    snap.m_ConsistencyMode = true;
    m_Sequential = true;
    // No group is made for the batch once its first device failed without one: nothing to look up.
    if (m_GroupNotMade && !m_GroupLooked) return Next::Go;
    if (!m_GroupLooked) {
        m_GroupLooked = true;
        lsi_eseries::GroupLookup lookup;
        m_GroupName = batchGroupName(snap, m_First, m_Luns, m_Count, m_GroupCount, lookup);
        // A group whose members the lookup read (and found to be exactly the batch's sources) on this
        // array is joined as found: the creation's reads would only find it again, and one of them
        // failing would fail a call that changes nothing.
        m_GroupHasSources = m_GroupCount >= 0 && !lookup.joinPath.empty();
        if (m_GroupHasSources) m_GroupPath = lookup.joinPath;
        // At the limit the batch fails; unless the lookup left an error of its own (the leftover scan's),
        // this is the first device's, and through it every device's, reason.
        if (m_GroupCount == -2)
            snap.HoldFallbackError(text2k("%s: The source volume [%s] is already a member of 4 Consistency Groups, "
                                          "the array's limit: no Consistency Group can be made for the batch",
                                          kTag, lookup.sourceAtLimit.c_str()),
                                   false);
    }
    if (m_GroupCount < 0) {
        if (m_GroupCount == -2)
            logText(dev, 2, "Few of the source volumes are already members of 4 Consistency Group.");
        dev->setStatus(SNAP_STATUS_PREPARE_FAILED);
        // The batch's group lookup ran on the first device: what failed there is every device's reason,
        // and no other device is attempted.
        passOnError(m_First, dev, 1);
        return Next::NextDevice;
    }
    snap.m_ConsistencyGroupName = m_GroupName;
    if (m_GroupHasSources && !snap.m_ConsistencyGroupCreated) {
        // The device that would have made the group records its path, as the creation would have.
        snap.m_PiTName = m_GroupPath;
        snap.m_ConsistencyGroupCreated = true;
    }
    logText(dev, 0, "Consistency Group name [%s]", m_GroupName.c_str());
    return Next::Go;
}

// First device only; the preparation goes on whatever the check answers.
void BatchPreparation::checkSharedSecret(const Device& d, LSISnapshot& snap) {
    if (tolerated(snap, [&] { return snap.CheckAndUpdateArraySecret(d.dev); }))
        logText(d.dev, 1, "Successfully updated the shared secret key at SMI-S provider.");
    else
        logText(d.dev, 0,
                "Unable to check for the shared secret key between storage array-[%s] and SMI-S provider. "
                "Continuing with snap creation..",
                d.id.arrayId.c_str());
}

// Sequential preparation: the worker runs in this thread; in group mode it is told the batch's group
// and tells back what became of it.
BatchPreparation::Next BatchPreparation::runHere(const Device& d, PrepareRecord& rec) {
    if (d.inGroup && (m_GroupNotMade || m_GroupGone != GroupGone::No)) {
        if (m_GroupNotMade && !m_GroupLooked)
            logText(d.dev, 2, "%s: No Consistency Group is made for the batch: its first device failed, device is not "
                    "prepared", kTag);
        else if (m_GroupNotMade)
            logText(d.dev, 2, "%s: Consistency Group [%s] could not be made for the batch, device is not prepared", kTag,
                    m_GroupName.c_str());
        else
            failedWithGroupText(d.dev);
        d.dev->setStatus(SNAP_STATUS_PREPARE_FAILED);
        passOnError(m_GroupEndedBy, d.dev, m_GroupEndedAt);
        return Next::NextDevice;
    }
    if (d.inGroup) {
        rec.groupPath = m_GroupPath;
        rec.groupOrigin = m_GroupOrigin;
        rec.groupHasSources = m_GroupHasSources;
    }
    cloneDeviceThread(&rec);
    if (d.inGroup) noteGroupOutcome(d, rec);
    return Next::NextDevice;
}

// The line of a device that fails because the batch's group was removed (or may have been), or stays
// without another device's source.
void BatchPreparation::failedWithGroupText(SnapInfo* dev) {
    switch (m_GroupGone) {
        case GroupGone::MayBe:
            logText(dev, 2, "%s: Consistency Group [%s] may have been removed, device is not prepared", kTag,
                    m_GroupName.c_str());
            break;
        case GroupGone::LeftWithout:
            logText(dev, 2,
                    "%s: Consistency Group [%s] %s: [%s]; source volume [%s] of the batch could not join it, device "
                    "is not prepared",
                    kTag, m_GroupName.c_str(), groupLeftInPlace(m_GroupOrigin).c_str(),
                    (m_GroupPath.empty() ? m_GroupName : m_GroupPath).c_str(), m_GroupRefusedSource.c_str());
            break;
        default:
            logText(dev, 2, "%s: Consistency Group [%s] was deleted, device is not prepared", kTag,
                    m_GroupName.c_str());
            break;
    }
}

void BatchPreparation::noteGroupOutcome(const Device& d, const PrepareRecord& rec) {
    m_GroupNotMade = rec.groupNotMade;
    // The first device makes (or adopts) the batch's group: when it failed before it had one, no
    // later device joins a group of that name either, and each carries the first device's error.
    if (d.index == 0 && rec.groupPath.empty() && d.dev->getStatus() != SNAP_STATUS_PREPARED) m_GroupNotMade = true;
    if (m_GroupNotMade) endGroupAt(d);
    if (m_GroupPath.empty()) {
        m_GroupPath = rec.groupPath;
        m_GroupOrigin = rec.groupOrigin;
    }
    // A group this call did not provably make stays whatever becomes of the batch: what this call
    // added to it is taken back for each device that ends not prepared. One it made goes whole, or
    // is named as left.
    const bool adopted = m_GroupOrigin != lsi_eseries::GroupOrigin::Made;
    if (rec.groupDeleted || rec.groupMayBeRemoved || rec.groupLeftWithout) {
        // The group is gone, or may be: the devices prepared on it earlier in this call name a group
        // that may no longer exist and cannot be snapped, and no later device joins one of its name.
        // Or it stays without this device's source: a group PiT of it would miss that volume (and hold
        // whatever else another batch put in it), so no device of the call is prepared on it either.
        m_GroupGone = rec.groupDeleted ? GroupGone::Removed
                      : rec.groupMayBeRemoved ? GroupGone::MayBe
                                              : GroupGone::LeftWithout;
        if (rec.groupLeftWithout) m_GroupRefusedSource = rec.snapshot.m_SourceDev;
        endGroupAt(d);
        for (int k : m_OnGroup) {
            if (m_Devices[k]->getStatus() != SNAP_STATUS_PREPARED) continue;
            failedWithGroupText(m_Devices[k]);
            m_Devices[k]->setStatus(SNAP_STATUS_PREPARE_FAILED);
            passOnError(d.dev, m_Devices[k]);
            if (adopted) takeBackJoin(m_Records[static_cast<size_t>(k)]);
        }
        m_OnGroup.clear();
    } else if (d.dev->getStatus() == SNAP_STATUS_PREPARED) {
        m_OnGroup.push_back(d.index);
    }
    if (adopted && d.dev->getStatus() != SNAP_STATUS_PREPARED) takeBackJoin(rec);
}

// Threaded preparation: the device's worker thread, started once its "created" line is written.
BatchPreparation::Next BatchPreparation::startWorker(const Device& d, PrepareRecord& rec, bool& handedToWorker) {
    const size_t at = static_cast<size_t>(d.index);
    try {
        m_Threads[at].reset(new KxThread());
    } catch (const std::bad_alloc&) {
        setError(d.dev, HOST_ERR_CIMOM_TIMEOUT, text2k("%s: Unable to allocate memory for thread object", kTag).c_str());
        return Next::StopBatch;
    }
    StartGate& gate = m_Gates[at];
    rec.gate = &gate;
    if (m_Threads[at]->createThread(gatedCloneDeviceThread, &rec) < 0) {
        setError(d.dev, HOST_ERR_CIMOM_TIMEOUT, text2k("%s: Unable to create thread", kTag).c_str());
        m_Threads[at].reset();
        return Next::NextDevice;
    }
    handedToWorker = true;
    // The worker goes once the line is written, also when writing it fails.
    struct Go {
        StartGate& gate;
        ~Go() { gate.open(); }
    } go{gate};
    logText(d.dev, 0, "PrepareSnap Thread created");
    return Next::NextDevice;
}

// Every started worker, also when the batch stopped.
void BatchPreparation::joinWorkers() {
    for (auto& t : m_Threads) {
        if (!t) continue;
        t->joinThread(nullptr);
        logText(m_First, 0, "PrepareSnap Thread Joined");
        t.reset();
    }
}

int BatchPreparation::result() {
    int prepared = 0;
    for (int i = 0; i < m_Count; ++i)
        if (m_Devices[i]->getStatus() == SNAP_STATUS_PREPARED) ++prepared;
    logText(m_First, 1, "Prepare snapshot/clone completed");
    return kxsoBatchResult(prepared, m_Count);
}

}  // namespace

int kxsoPrepareDevices(SnapInfo** devices, int count, KXOSUtil* os) {
    return BatchPreparation(devices, count, os).run();
}
