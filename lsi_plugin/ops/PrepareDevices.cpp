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
    // Set by the worker when, in consistency-group mode, its creation of the batch's group failed.
    bool groupNotMade = false;
    // Consistency-group mode: the batch's group path once known (the first worker fills it).
    std::string groupPath;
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
// name. groupCount: as GetConsistencyGroup answers it; negative fails the batch.
std::string batchGroupName(LSISnapshot& snap, SnapInfo* first, const std::vector<std::string>& luns, int count,
                           int& groupCount) {
    const lsi_eseries::JobGroupName names = jobGroupNames(first);
    bool found = snap.GetConsistencyGroup(luns, static_cast<short>(count), groupCount);
    // At the array's limit of groups per volume, groups that earlier preparations of this job left
    // half made (a provider lost in the middle) would block the batch for good: only then are they
    // removed, those provably empty, and the groups counted again. Below the limit nothing is
    // removed: a group of this job without a PiT may be another batch's, prepared and not yet snapped.
    // The scan is tolerated: what it leaves is named, and its error is the first device's only if that
    // device fails.
    if (!found && groupCount == -2 && tolerated(snap, [&] { return snap.RemoveLeftoverGroups(luns, names); }) > 0)
        found = snap.GetConsistencyGroup(luns, static_cast<short>(count), groupCount);
    return found ? snap.m_ConsistencyGroupName : names.Make(groupCount);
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
            snap.SnapDelete();
            return false;
        }
        logText(dev, 2, "Attachment of the clone volume to the source volume was successful");
        return true;
    }
    if (capability & 1) {
        int rc = snap.SnapCreate();
        if (rc == SNAP_STATUS_DONE) {
            if (snap.SnapSyncOp(8, false) == SNAP_STATUS_DONE) return true;
            snap.SnapDelete();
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
            rc = snap.CreateConsistencyGroup();
            if (rc == 0) {
                snap.m_ConsistencyGroupCreated = true;
                rec.groupPath = snap.m_PiTName;
            } else {
                rec.groupNotMade = true;
            }
        }
        if (rc == 0) {
            logText(dev, 0, "Consistency Group [%s] created successfully.", snap.m_ConsistencyGroupName.c_str());
            if (snap.AddMembersToCG() == 0) {
                logText(dev, 0, "Added Source Device [%s] to Consistency Group [%s]", snap.m_SourceDev.c_str(),
                        snap.m_ConsistencyGroupName.c_str());
                done = true;
            } else {
                logText(dev, 0, "Could not add Source Device [%s] to Consistency Group [%s]", snap.m_SourceDev.c_str(),
                        snap.m_ConsistencyGroupName.c_str());
                if (removeGroupNamingLeft(dev, rec.logTag, snap, rec.groupPath)) {
                    logText(dev, 0, "Consistency Group [%s] Deleted", snap.m_ConsistencyGroupName.c_str());
                    rec.groupDeleted = true;
                }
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
            // work from an older copy's identifier.
            if (!formatUniqueId(snap, eseries, text)) {
                logText(dev, 2, "%s: Unique identifier cannot be stored", rec.logTag);
                done = false;
            } else if (dev->setMetadata(kMetaUid, text.c_str()) == 1) {
                logText(dev, 2, "Failed to set metadata [id : %d]", kMetaUid);
                done = false;
            }
        }
        if (done) {
            logText(dev, 1, " Prepare snapshot success for the source device %s", snap.m_SourceDev.c_str());
            dev->setStatus(SNAP_STATUS_PREPARED);
        } else {
            logText(dev, 2, " Prepare snapshot failed for the source device %s", snap.m_SourceDev.c_str());
            dev->setStatus(SNAP_STATUS_PREPARE_FAILED);
        }
    } catch (...) {
        logText(dev, 2, "%s: Unexpected failure while preparing the device", rec.logTag);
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
        logText(dev, 2, "%s: Unexpected failure while preparing the device", kTag);
        dev->setStatus(SNAP_STATUS_PREPARE_FAILED);
    } catch (...) {
        o_logger.DebugLvl(kTag, -1, "Unexpected failure while preparing a device; its status could not be set");
    }
}

}  // namespace

int kxsoPrepareDevices(SnapInfo** devices, int count, KXOSUtil* os) {
    SnapInfo* first = devices[0];
    logTag(first, 1, kTag, "Starting to prepare [%d] snapshot(s)/clone(s).", count);
    bool sequential = regInt("LSI_SNAP_NO_PARALLEL", 0) != 0;

    std::vector<PrepareRecord> records;
    std::unique_ptr<StartGate[]> gates;
    std::vector<std::unique_ptr<KxThread>> threads;
    try {
        records.resize(static_cast<size_t>(count));
        if (!sequential) {
            gates.reset(new StartGate[static_cast<size_t>(count)]);
            threads.resize(static_cast<size_t>(count));
        }
    } catch (const std::bad_alloc&) {
        logText(first, 2, "Unable to allocate memory for thread objects");
        return 1;
    }
    if (sequential) logText(first, 1, "Performing non-concurrent snap preparation");

    // First pass: the LUN of every device, for the consistency-group lookup.
    std::vector<std::string> luns;
    for (int i = 0; i < count; ++i) {
        SnapInfo* dev = devices[i];
        DeviceIdentity id;
        try {
            std::string path = devicePathOf(dev);
            logText(dev, 0, "%s: Attempting to get array info from host device path %s", kTag, path.c_str());
            if (!identify(os, dev, path, id, true, true)) {
                logText(dev, 0, "%s: Failed to get LSI Array name from host device name[%s]", kTag, path.c_str());
                id.lunUuid = "null";
            }
        } catch (...) {
            // Counts as not identified; the second pass fails the device.
            id.lunUuid = "null";
        }
        luns.push_back(id.lunUuid);
    }

    std::string groupName;
    std::string groupPath;
    int groupCount = -1;
    bool groupLooked = false;
    // The creation of the batch's group failed: a group of its name that the array may hold is not
    // the batch's (a failed job may have made it unnamed), and no later device joins it.
    bool groupNotMade = false;
    // Devices of this call prepared on the consistency group, failed again if the group is removed.
    std::vector<int> onGroup;
    int started = 0;

    for (int i = 0; i < count; ++i) {
        SnapInfo* dev = devices[i];
        // Set once the device's worker thread runs: from then on only the worker uses the device.
        bool handedToWorker = false;
        try {
            dev->setStatus(SNAP_STATUS_NONE);
            std::string path = devicePathOf(dev);
            logText(dev, 0, "%s: Attempting to get array info from host device path %s", kTag, path.c_str());
            DeviceIdentity id;
            if (!identify(os, dev, path, id, true, true)) {
                char text[2048];
                std::snprintf(text, sizeof text, "%s: Failed to get LSI Array name from host device name[%s]", kTag,
                              path.c_str());
                setError(dev, 60557, text);
                dev->setStatus(SNAP_STATUS_PREPARE_FAILED);
                break;
            }
            LSISnapshot snap;
            snap.SetLogger(dev);
            if (!initArrayParams(snap, dev, id.arrayId.c_str(), true)) {
                logText(dev, 2, "%s: Failed to initialize the Array parameters", kTag);
                dev->setStatus(SNAP_STATUS_PREPARE_FAILED);
                break;
            }
            if (!isSuuportedOEM(dev, id.vendor, id.product)) {
                char text[2048];
                std::snprintf(text, sizeof text,
                              "%s: The device [%s] does not belong to LSI array. Vendor of the device is - [%s] and "
                              "product line %s",
                              kTag, path.c_str(), id.vendor.c_str(), id.product.c_str());
                logText(dev, 2, "%s", text);
                dev->setStatus(SNAP_STATUS_PREPARE_FAILED);
                setError(dev, 60557, text);
                break;
            }
            logText(dev, 0, "%s: Device path %s belongs to Array %s", kTag, path.c_str(), id.arrayId.c_str());
            std::string record;
            if (!arrayRecordOf(dev, record)) {
                logText(dev, 2, "%s: Failed to get array info for array id [%s]", kTag, id.arrayId.c_str());
                dev->setStatus(SNAP_STATUS_PREPARE_FAILED);
                setError(dev, 62005, "Failed to get array info");
                break;
            }
            if (regInt("PRINT_LSI_INFO_FROM_DB", 0) > 0)
                logText(dev, 0, "%s: Array info received from DB [%s]", kTag, maskHostPassword(record).c_str());

            short engine = getSnapEngineType(dev);
            int capability = 0;
            if (!capabilityOf(dev, os, engine, capability)) {
                logText(dev, 2, " Failed to get capability of EngineID [%d]", engine);
                dev->setStatus(SNAP_STATUS_PREPARE_FAILED);
                break;
            }
            if (dev->setMetadataString(kMetaCapability, std::to_string(capability).c_str()) == 1)
                logText(dev, 2, "Failed to set the snapshot engine capabilities in metadata");

            KX_SMIS_SNAP::KxSnapParams params;
            if ((capability & 1) || (capability & 2) || engine == kEngineEseries) {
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
            if (engine == kEngineEseries) {
                snap.m_PiTOperation = PIT_OP_CREATE;
                snap.m_ConsistencyGroupCreated = i != 0;
                snap.m_ConsistencyMode = false;
            } else if (capability & 1) {
                params.snapOperation = KX_SMIS_SNAP::SNAP_OP_SNAPSHOT;
            } else if (capability & 2) {
                params.snapOperation = KX_SMIS_SNAP::SNAP_OP_CLONE;
            } else {
                logText(dev, 2, "%s: Failed : prepareDevices received unknown snap operation [%d]", kTag, engine);
                dev->setStatus(SNAP_STATUS_FAILED);
                break;
            }
            params.snapName = snapNameOf(dev);
            params.sourceDev = id.lunUuid;
            snap.SetSnapInfo(params);

            int useGroup = 0;
            dev->getConfigNumber("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", useGroup);
            logText(dev, 0, " Array Config [%s:%d]", "SMCONFIG_NAME_USE_CONSISTENCY_GROUP", useGroup);
            bool inGroup = false;
            if (engine == kEngineEseries && useGroup > 0 && count > 1) {
                inGroup = true;
                snap.m_ConsistencyMode = true;
                sequential = true;
                if (!groupLooked) {
                    groupLooked = true;
                    groupName = batchGroupName(snap, first, luns, count, groupCount);
                }
                if (groupCount < 0) {
                    if (groupCount == -2)
                        logText(dev, 2, "Few of the source volumes are already members of 4 Consistency Group.");
                    dev->setStatus(SNAP_STATUS_PREPARE_FAILED);
                    continue;
                }
                snap.m_ConsistencyGroupName = groupName;
                logText(dev, 0, "Consistency Group name [%s]", groupName.c_str());
            }

            PrepareRecord& rec = records[static_cast<size_t>(i)];
            rec.osUtil = os;
            rec.snapInfo = dev;
            rec.snapshot = snap;
            rec.logTag = kTag;

            if (i == 0) {
                if (tolerated(snap, [&] { return snap.CheckAndUpdateArraySecret(dev); }))
                    logText(dev, 1, "Successfully updated the shared secret key at SMI-S provider.");
                else
                    logText(dev, 0,
                            "Unable to check for the shared secret key between storage array-[%s] and SMI-S provider. "
                            "Continuing with snap creation..",
                            id.arrayId.c_str());
            }

            if (sequential) {
                if (inGroup && groupNotMade) {
                    logText(dev, 2, "%s: Consistency Group [%s] could not be made for the batch, device is not prepared",
                            kTag, groupName.c_str());
                    dev->setStatus(SNAP_STATUS_PREPARE_FAILED);
                    continue;
                }
                if (inGroup) rec.groupPath = groupPath;
                cloneDeviceThread(&rec);
                if (inGroup) {
                    groupNotMade = rec.groupNotMade;
                    if (groupPath.empty()) groupPath = rec.groupPath;
                    if (rec.groupDeleted) {
                        // The group is gone: the devices prepared on it earlier in this call name a group
                        // that no longer exists and cannot be snapped.
                        for (int k : onGroup) {
                            if (devices[k]->getStatus() != SNAP_STATUS_PREPARED) continue;
                            logText(devices[k], 2, "%s: Consistency Group [%s] was deleted, device is not prepared", kTag,
                                    groupName.c_str());
                            devices[k]->setStatus(SNAP_STATUS_PREPARE_FAILED);
                        }
                        onGroup.clear();
                    } else if (dev->getStatus() == SNAP_STATUS_PREPARED) {
                        onGroup.push_back(i);
                    }
                }
                continue;
            }
            try {
                threads[static_cast<size_t>(i)].reset(new KxThread());
            } catch (const std::bad_alloc&) {
                logText(dev, 2, "%s: Unable to allocate memory for thread object", kTag);
                break;
            }
            StartGate& gate = gates[static_cast<size_t>(i)];
            rec.gate = &gate;
            if (threads[static_cast<size_t>(i)]->createThread(gatedCloneDeviceThread, &rec) < 0) {
                logText(dev, 2, "%s: Unable to create thread", kTag);
                threads[static_cast<size_t>(i)].reset();
                continue;
            }
            handedToWorker = true;
            {
                // The worker goes once the line is written, also when writing it fails.
                struct Go {
                    StartGate& gate;
                    ~Go() { gate.open(); }
                } go{gate};
                ++started;
                logText(dev, 0, "PrepareSnap Thread created");
            }
        } catch (...) {
            // The device's own step failed; the batch goes on. A device whose worker runs is left to it.
            if (!handedToWorker) failUnexpectedly(dev);
        }
    }

    for (auto& t : threads) {
        if (!t) continue;
        t->joinThread(nullptr);
        logText(first, 0, "PrepareSnap Thread Joined");
        t.reset();
    }
    (void)started;

    int prepared = 0;
    for (int i = 0; i < count; ++i)
        if (devices[i]->getStatus() == SNAP_STATUS_PREPARED) ++prepared;
    logText(first, 1, "Prepare snapshot/clone completed");
    return kxsoBatchResult(prepared, count);
}
