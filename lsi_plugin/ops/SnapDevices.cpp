// kxso_snapDevices: takes the copies that preparation made ready, device by device in the calling
// thread: a PiT (once for a whole consistency group) on E-Series arrays, the synchronisation of the
// prepared snapshot or clone elsewhere; rewrites each taken copy's unique identifier.
#include "lsi_plugin/ops/GroupPiTDecisions.h"
#include "lsi_plugin/ops/KxsoOps.h"
#include "lsi_plugin/ops/OpsSupport.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace kxops;
using namespace KXSO;

namespace {

const char* const kTag = "kxso_snapDevices";

struct SnapRecord {
    SnapInfo* snapInfo = nullptr;
    KXOSUtil* os = nullptr;
    LSISnapshot snapshot;
    const char* logTag = kTag;
    // Consistency group: a later device takes the first device's creation outcome, and when that
    // failed, the first device's error (host number and text; 0: none).
    bool groupCreated = false;
    bool firstCreated = false;
    int firstError = 0;
    std::string firstErrorText;
    // Set by the worker: the PiT was created on the array (whatever became of the identifier).
    bool created = false;
    // Set by the worker: the group PiT it created, which no device records, was taken back.
    bool takenBack = false;
    // Set by the worker: the device's copy was taken (a group PiT's included) but the host does not
    // record it; why says what the host did.
    bool unrecorded = false;
    std::string unrecordedWhy;
    // Set by the worker: the host recorded the device's copy.
    bool recorded = false;
    // Consistency group: the batch's group PiT (which volumes it holds, read once for the batch).
    GroupPiTRecord* group = nullptr;
};

// Reads an int the way a formatted stream read does: white space, sign, digits; 0 otherwise.
int readCapability(const std::string& text) {
    int value = 0;
    if (std::sscanf(text.c_str(), "%d", &value) != 1) return 0;
    return value;
}

// The provider refused the PiT, or answered success and named none (an answer, not a lost one): says
// how many PiTs the copy's container holds, how many of them this control host does not record, and
// names each of those (oldest first), since an unrecorded PiT keeps every younger one in place until
// the container is full: once compared with the host's records, they can be removed in one round. The
// lines, the active list's included, go to the device whose creation it was. Only logged: a read that
// fails changes nothing of the device's outcome or error.
void describeRefusal(const SnapRecord& rec, LSISnapshot& snap) {
    SnapInfo* dev = rec.snapInfo;
    const char* const what = snap.m_PiTUnnamed ? "The provider answered success to the PiT creation but named no PiT"
                                               : "The PiT creation was refused";
    std::string container;
    std::vector<std::pair<std::string, std::string>> pits;
    if (!tolerated(snap, [&] { return snap.ContainerPiTs(container, pits); })) {
        logText(dev, 2, "%s: %s; the PiTs of %s could not be read", rec.logTag, what, container.c_str());
        return;
    }
    std::vector<std::string> active;
    SnapInfo* self[] = {dev};
    const bool listed =
        GetActiveSnaps(self, rec.os, static_cast<short>(dev->getEngineId()), snap.m_SystemName, active, false);
    if (!listed) {
        logText(dev, 2,
                "%s: %s; %s holds [%d] PiTs, its oldest [%s] (path [%s]); which of them this control host records "
                "could not be read",
                rec.logTag, what, container.c_str(), static_cast<int>(pits.size()),
                pits.empty() ? "" : pits.front().first.c_str(), pits.empty() ? "" : pits.front().second.c_str());
        return;
    }
    std::vector<std::pair<std::string, std::string>> unrecorded;
    for (const auto& pit : pits)
        if (std::find(active.begin(), active.end(), pit.first) == active.end()) unrecorded.push_back(pit);
    if (unrecorded.empty()) {
        logText(dev, 2, "%s: %s; %s holds [%d] PiTs, each recorded by this control host", rec.logTag, what,
                container.c_str(), static_cast<int>(pits.size()));
        return;
    }
    // One line however many there are: built whole, never cut.
    std::string line = kxsoFormat(KXSO_MSG_LEN,
                                  "%s: %s; %s holds [%d] PiTs, [%d] of them not recorded by this control host. Its "
                                  "oldest PiT not recorded by this control host is [%s] (path [%s]): it may be left by "
                                  "a failed snap, be one this control host deleted virtually before, or belong to "
                                  "another control host, and every younger PiT stays behind it. Not recorded by this "
                                  "control host, oldest first:",
                                  rec.logTag, what, container.c_str(), static_cast<int>(pits.size()),
                                  static_cast<int>(unrecorded.size()), unrecorded.front().first.c_str(),
                                  unrecorded.front().second.c_str());
    for (size_t k = 0; k < unrecorded.size(); ++k)
        line += (k == 0 ? " [" : ", [") + unrecorded[k].first + "] (path [" + unrecorded[k].second + "])";
    dev->logMessage(2, line.c_str());
}

// The batch stopped at device stopped, which failed and says why: each later device is left as it is
// and carries its error, as not attempted. A group PiT the batch took covers their volumes though none
// of them records it: it is named on each, at error level, so that it is not left on the array unseen.
void stopBatch(SnapInfo** devices, int count, int stopped, const std::string& groupPiT,
               const std::string& groupPiTPath) {
    for (int k = stopped + 1; k < count; ++k) {
        if (!groupPiT.empty())
            logText(devices[k], 2,
                    "%s: The batch stopped at device [%d] before this device: ConsistencyGroupPiT [%s] (path [%s]) "
                    "was taken and covers this device's volume, but this device does not record it",
                    kTag, stopped + 1, groupPiT.c_str(), groupPiTPath.c_str());
        passOnError(devices[stopped], devices[k], stopped + 1);
    }
}

// A group PiT is a copy only of the volumes it holds: a device whose volume it does not hold (taken
// out of the group since the devices were prepared), or when which volumes it holds cannot be read
// (every device of it then carries the read's error), fails and records nothing. The group PiT stays:
// it is the copy of the batch's other devices.
bool groupPiTHoldsSource(SnapRecord& rec, LSISnapshot& snap) {
    GroupPiTRecord once;
    const int holds =
        kxops::groupPiTHoldsSource(rec.snapInfo, snap, rec.logTag, rec.group != nullptr ? *rec.group : once);
    if (holds == 1) return true;
    if (holds < 0 && rec.created) {
        // The device that took the group PiT could not read what it holds, which is every device's
        // answer: none records it, so it is taken back (a removal settled by a read), or named as left.
        rec.takenBack = snap.TakeBackPiT();
        logText(rec.snapInfo, rec.takenBack ? 1 : 2,
                "%s: ConsistencyGroupPiT [%s] (path [%s]) was taken, but which volumes it holds could not be read, so "
                "no device records it: %s",
                rec.logTag, snap.m_PiTName.c_str(), snap.m_PiTPath.c_str(),
                rec.takenBack ? "it was taken back" : "it could not be taken back and is left on the array");
    } else {
        logText(rec.snapInfo, 2,
                "%s: ConsistencyGroupPiT [%s] (path [%s]) was taken, but no copy of this device is recorded",
                rec.logTag, snap.m_PiTName.c_str(), snap.m_PiTPath.c_str());
    }
    rec.snapInfo->setStatus(SNAP_STATUS_FAILED);
    return false;
}

// A device whose copy, the batch's group PiT, the host did not record, and why.
struct Unrecorded {
    SnapInfo* dev;
    std::string why;
};

// The batch's group PiT, which no device of the batch records (each refused or could not take it): it
// is taken back, a removal settled by a read, so that nothing of the call is left unseen. Each device
// that could not record it then says the copy was taken and taken back; one the read does not show
// gone is named on each of them (60558) as left on the array. first: the object of the device that took
// it (its logger that device). True when it was taken back.
bool takeBackUnrecordedGroupPiT(LSISnapshot& first, SnapInfo* firstDev, const std::vector<Unrecorded>& unrecorded) {
    const bool takenBack = first.TakeBackPiT();
    logText(firstDev, takenBack ? 1 : 2,
            "%s: ConsistencyGroupPiT [%s] (path [%s]) was taken, but no device of the batch records it: %s", kTag,
            first.m_PiTName.c_str(), first.m_PiTPath.c_str(),
            takenBack ? "it was taken back" : "it could not be taken back and is left on the array");
    for (const Unrecorded& u : unrecorded) {
        if (takenBack) {
            setVerdict(u.dev, HOST_ERR_CIMOM_TIMEOUT,
                       text2k("%s: The copy was taken and taken back; nothing is recorded: %s", kTag, u.why.c_str())
                           .c_str());
        } else if (u.dev != firstDev) {
            // The device that took it was told by the take-back itself.
            setVerdict(u.dev, HOST_ERR_SNAP_NOT_FOUND,
                       text2k("%s: ConsistencyGroupPiT [%s] (path [%s]) was taken but is not recorded (%s) by any "
                              "device of the batch and could not be taken back; it is left on the array",
                              kTag, first.m_PiTName.c_str(), first.m_PiTPath.c_str(), u.why.c_str())
                           .c_str());
        }
    }
    return takenBack;
}

// A device the batch cannot go on with: it fails with the connection error's number and text (no
// host number of its own).
void failStopping(SnapInfo* dev, const std::string& text) {
    setError(dev, HOST_ERR_CIMOM_TIMEOUT, text.c_str());
    dev->setStatus(SNAP_STATUS_FAILED);
}

}  // namespace

// The worker, on its own copy of the record's object.
void* snapDeviceThread(void* arg) {
    SnapRecord& rec = *static_cast<SnapRecord*>(arg);
    SnapInfo* dev = rec.snapInfo;
    try {
        LSISnapshot snap(rec.snapshot);
        int capability = snap.GetCapability();
        short engine = 0;
        if (!readSnapEngineType(dev, engine)) {
            // Without its array record the device's engine is not known: no copy of any kind is tried.
            logText(dev, 2, "%s: Failed to get array info for array id [%s]", rec.logTag, snap.m_SystemName.c_str());
            setError(dev, HOST_ERR_ARRAY_INFO,
                     text2k("%s: Failed to get array info: the host gave no array record of array [%s], so the "
                            "device's snapshot engine is not known; no copy is taken",
                            rec.logTag, snap.m_SystemName.c_str())
                         .c_str());
            dev->setStatus(SNAP_STATUS_FAILED);
            return nullptr;
        }
        const bool eseries = engine == kEngineEseries;
        int result = SNAP_STATUS_FAILED;
        if (eseries) {
            const int status = dev->getStatus();
            if (snap.m_ConsistencyGroupCreated && rec.firstCreated && status != SNAP_STATUS_PREPARED) {
                // A later device that is not prepared (its preparation failed) may still hold the
                // identifier of an earlier copy, whose view this host may map: it is left as it is, as
                // the first device's own creation would be. The group PiT is the other devices' copy.
                logText(dev, 2,
                        "%s: ConsistencyGroupPiT [%s] (path [%s]) was taken and covers this device's volume, but "
                        "this device is not prepared (status [%d]) and does not record it",
                        rec.logTag, snap.m_PiTName.c_str(), snap.m_PiTPath.c_str(), status);
                setError(dev, HOST_ERR_CIMOM_TIMEOUT,
                         text2k("%s: Device not ready for snapshot: its status is [%d], not prepared [%d]; it does not "
                                "record ConsistencyGroupPiT [%s] and its unique identifier is left as it was",
                                rec.logTag, status, int(SNAP_STATUS_PREPARED), snap.m_PiTName.c_str())
                             .c_str());
                dev->setStatus(SNAP_STATUS_FAILED);
                return nullptr;
            }
            if (snap.m_ConsistencyGroupCreated) {
                result = rec.firstCreated ? SNAP_STATUS_DONE : SNAP_STATUS_FAILED;
            } else {
                result = snap.CreatePiT();
                if (snap.m_ConsistencyMode) {
                    rec.snapshot.m_PiTName = snap.m_PiTName;
                    rec.snapshot.m_PiTPath = snap.m_PiTPath;
                }
                rec.created = result == SNAP_STATUS_DONE;
                if (!rec.created && snap.m_CreationRequest.sent() && !snap.m_CreationRequest.answerUnread())
                    describeRefusal(rec, snap);
            }
            if (result == SNAP_STATUS_DONE && snap.m_ConsistencyMode && !groupPiTHoldsSource(rec, snap))
                return nullptr;
            if (result == SNAP_STATUS_DONE) {
                logText(dev, 0, "Created PIT [%s].", snap.m_PiTName.c_str());
                snap.m_TargetDev = "null";
                snap.m_TargetDevPath = "null";
                if (!snap.m_ConsistencyMode) snap.m_ConsistencyGroupName = "null";
            }
        } else {
            result = snap.SnapSyncOp((capability & 1) ? 4 : 2, false);
            rec.created = result == SNAP_STATUS_DONE;
        }
        if (result == SNAP_STATUS_DONE) {
            logText(dev, 0, "Successfully created snap/clone");
            std::string text;
            bool stored = formatUniqueId(snap, eseries, text);
            const char* why = "its unique identifier is too long to be stored";
            if (!stored) logText(dev, 2, "%s: Unique identifier cannot be stored", rec.logTag);
            else if (dev->setMetadata(kMetaUid, text.c_str()) == 1) {
                logText(dev, 2, "Failed to set metadata [id : %d]", kMetaUid);
                why = "the host refused to store its unique identifier (metadata id 1)";
                stored = false;
            }
            if (!stored) {
                // The host can never find this copy again: it is not done, and its name and path
                // are logged so that it is not left on the array unseen.
                bool takenBack = false;
                if (eseries) {
                    logText(dev, 2, "%s: PiT [%s] (path [%s]) was created but is not recorded by the host", rec.logTag,
                            snap.m_PiTName.c_str(), snap.m_PiTPath.c_str());
                    // A PiT of its own is taken back now. A group PiT may be recorded by another device of
                    // the batch: the batch decides once, at its end, for every device of it.
                    if (!snap.m_ConsistencyMode) takenBack = snap.TakeBackPiT();
                    rec.unrecorded = snap.m_ConsistencyMode;
                    rec.unrecordedWhy = why;
                } else
                    logText(dev, 2, "%s: Copy [%s] (path [%s]) was created but is not recorded by the host",
                            rec.logTag, snap.m_TargetDev.c_str(), snap.m_TargetDevPath.c_str());
                // After the take-back: a PiT it left is the device's report (60558) and stands; one the
                // removal read shows gone is its verdict.
                const std::string text = text2k("%s: %s: %s", rec.logTag,
                                                takenBack ? "The copy was taken and taken back; nothing is recorded"
                                                          : "The copy was taken but is not recorded",
                                                why);
                if (takenBack)
                    setVerdict(dev, HOST_ERR_CIMOM_TIMEOUT, text.c_str());
                else
                    setError(dev, HOST_ERR_CIMOM_TIMEOUT, text.c_str());
                dev->setStatus(SNAP_STATUS_FAILED);
                return nullptr;
            }
            rec.recorded = true;
            dev->setStatus(SNAP_STATUS_DONE);
        } else {
            char text[128];
            if (eseries) std::snprintf(text, sizeof text, "%s: PiT/CGPiT Creation failed", rec.logTag);
            else if (capability & 1) std::snprintf(text, sizeof text, "%s: Snap Creation failed", rec.logTag);
            else std::snprintf(text, sizeof text, "%s: Clone Creation failed", rec.logTag);
            dev->logMessage(2, text);
            // A later device of the group, whose first device took no group PiT: nothing was tried for it.
            if (eseries && snap.m_ConsistencyGroupCreated && rec.firstError != 0)
                setError(dev, rec.firstError, notAttemptedText(1, rec.firstErrorText).c_str());
            dev->setStatus(SNAP_STATUS_FAILED);
        }
    } catch (...) {
        reportUnexpected(dev, text2k("%s: Unexpected failure while creating the copy", rec.logTag));
        dev->setStatus(SNAP_STATUS_FAILED);
    }
    return nullptr;
}

int kxsoSnapDevices(SnapInfo** devices, int count, KXOSUtil* os) {
    SnapInfo* first = devices[0];
    logTag(first, 1, kTag, " Starting snap/clone operation for [%d] devices", count);
    logTag(first, 1, kTag, "Performing non-concurrent snap creation");
    short batchEngine = getSnapEngineType(first);
    int capability = 0;
    std::string capText;
    if (first->getMetadataString(kMetaCapability, capText)) {
        capability = readCapability(capText);
    } else if (!capabilityOf(first, os, batchEngine, capability)) {
        failStopping(first, text2k("Failed to get capabilities for snap engine id-[%d]", batchEngine));
        stopBatch(devices, count, 0, std::string(), std::string());
        return 1;
    }

    // The array record of each array id, read from the host once per call: a device on another array
    // than the first is driven with its own array's provider and credentials.
    std::map<std::string, std::string> arrayRecords;
    bool handedOut = false;  // the host gave an array record during this call
    std::string groupPiT;
    std::string groupPiTPath;
    bool firstCreated = false;
    bool groupTakenBack = false;  // the first device took back the group PiT it created
    bool groupMode = false;
    int stopped = -1;  // the device the batch stopped at
    int firstError = 0;  // the first device's error when its creation failed
    std::string firstErrorText;
    // The consistency group of the batch's first device ("" none), once its record was read.
    bool firstRead = false;
    std::string firstGroup;
    GroupPiTRecord group;  // the batch's group PiT
    LSISnapshot firstSnap;  // the object of the device that took the group PiT
    std::vector<Unrecorded> unrecorded;  // devices that could not record the group PiT
    bool groupRecorded = false;  // a device of the batch recorded the group PiT
    for (int i = 0; i < count; ++i) {
        SnapInfo* dev = devices[i];
        try {
            std::string text;
            if (!readUid(dev, text)) {
                stopped = i;
                failStopping(dev, text2k("%s: Failed to get metadata [id : %d]: the device's unique identifier "
                                         "could not be read; no copy is taken",
                                         kTag, kMetaUid));
                break;
            }
            // The batch's engine is its first device's; when the host gave no array record of that device,
            // the first later device whose record it gives decides it.
            if (batchEngine == 0 && i > 0) batchEngine = getSnapEngineType(dev);
            short engine = batchEngine;
            const bool eseries = engine == kEngineEseries;
            Uid uid;
            if (!splitUid(dev, text, uid)) {
                stopped = i;
                failStopping(dev, text2k("%s: Failed to parse unique  identifier [%s]; no copy is taken", kTag,
                                         text.c_str()));
                break;
            }
            clearNullTarget(uid, engine);
            LSISnapshot snap;
            snap.SetLogger(dev);
            snap.SetSnapStatus(dev->getStatus());
            snap.m_ServicePath = uid[3];
            std::string name = snapNameOf(dev);
            std::string& arrayRecord = arrayRecords[uid[1]];
            if (arrayRecord.empty() && !uid[1].empty() && !arrayRecordOf(dev, arrayRecord)) {
                // A device without its array record fails alone and the batch goes on (a group's later
                // devices fail with their first device, not attempted).
                arrayRecord.clear();
                logText(dev, 2, "%s: Failed to get array info for array id [%s]", kTag, uid[1].c_str());
                setError(dev, HOST_ERR_ARRAY_INFO,
                         text2k("%s: Failed to get array info: the host gave no array record of array [%s]; no copy "
                                "is taken",
                                kTag, uid[1].c_str())
                             .c_str());
                dev->setStatus(SNAP_STATUS_FAILED);
                if (i == 0) errorOfFailedDevice(dev, firstError, firstErrorText);
                continue;
            }
            if (i == 0) {
                firstRead = true;
                if (groupOf(uid[10]).size() >= 2) firstGroup = groupOf(uid[10]);
            }
            if (!initArrayParams(snap, dev, uid[1].c_str(), arrayRecord)) {
                stopped = i;
                failStopping(dev, text2k("%s Failed to initialize the Array parameters of array [%s]; no copy is "
                                         "taken",
                                         kTag, uid[1].c_str()));
                break;
            }
            if (!(capability & 1)) {
                if (arrayRecord.empty() && !handedOut) {
                    std::string record;
                    handedOut = arrayRecordOf(dev, record);
                    if (!handedOut) {
                        // This device only: the batch goes on (a group's later devices fail with their
                        // first device, not attempted).
                        logText(dev, 2, "%s: Failed to get array info for array id [%s]", kTag, uid[1].c_str());
                        setError(dev, HOST_ERR_ARRAY_INFO,
                                 text2k("%s: Failed to get array info: the host gave no array record of array [%s]; "
                                        "no copy is taken",
                                        kTag, uid[1].c_str())
                                     .c_str());
                        dev->setStatus(SNAP_STATUS_FAILED);
                        if (i == 0) errorOfFailedDevice(dev, firstError, firstErrorText);
                        continue;
                    }
                }
                std::string group = configText(dev, "SMCONFIG_NAME_STORAGE_DEVICE_GROUP");
                o_logger.DebugLvl(kTag, -1, " Array Config [%s:%s]", "SMCONFIG_NAME_STORAGE_DEVICE_GROUP", group.c_str());
                if (!group.empty())
                    logText(dev, 0, "%s: Source Device [%s] Clone Group [%s]", kTag, uid[4].c_str(), group.c_str());
            } else {
                logText(dev, 1, "%s: Source Device [%s] Snap Name %s ", kTag, uid[4].c_str(), name.c_str());
            }
            KX_SMIS_SNAP::KxSnapParams params = storedSnapParams(uid, name);
            params.targetDev = uid[7];
            params.targetDevPath = uid[8];
            if (eseries) {
                snap.m_PiTOperation = PIT_OP_CREATE;
                snap.m_ConsistencyMode = false;
                snap.m_ConsistencyGroupCreated = false;
                snap.m_ConsistencyGroupName = groupOf(uid[10]);
            } else if (capability & 1) {
                params.snapOperation = KX_SMIS_SNAP::SNAP_OP_SNAPSHOT;
                dev->setSnapFlag(1);
            } else if (capability & 2) {
                params.snapOperation = KX_SMIS_SNAP::SNAP_OP_CLONE;
                dev->setSnapFlag(1);
            } else {
                stopped = i;
                failStopping(dev, text2k("%s: Failed : snapDevices received unknown snap capability [%d]", kTag,
                                         capability));
                break;
            }
            snap.SetSnapInfo(params);
            snap.SetCapability(capability);

            if (eseries && snap.m_ConsistencyGroupName.size() >= 2) {
                snap.m_ConsistencyMode = true;
                logText(dev, 0, "Consistency Group name [%s]", snap.m_ConsistencyGroupName.c_str());
                if (i == 0) {
                    snap.m_PiTName = uid[9];
                } else if (firstRead && snap.m_ConsistencyGroupName != firstGroup) {
                    // The batch's first device takes the group PiT for the later devices of its group: a
                    // first device of no group, or of another one, takes none for this device.
                    const std::string first = firstGroup.empty() ? std::string("of no consistency group")
                                                                 : "of consistency group [" + firstGroup + "]";
                    setError(dev, HOST_ERR_CIMOM_TIMEOUT,
                             text2k("%s: No copy is taken: this device is of consistency group [%s], and the batch's "
                                    "first device, which takes the group PiT for the later devices of its group, is "
                                    "%s; snap the group's devices in a batch led by a device of the group",
                                    kTag, snap.m_ConsistencyGroupName.c_str(), first.c_str())
                                 .c_str());
                    dev->setStatus(SNAP_STATUS_FAILED);
                    continue;
                } else {
                    snap.m_ConsistencyGroupCreated = true;
                    snap.m_PiTName = groupPiT;
                    snap.m_PiTPath = groupPiTPath;
                }
            }
            SnapRecord rec;
            rec.snapInfo = dev;
            rec.snapshot = snap;
            rec.firstCreated = firstCreated;
            rec.firstError = firstError;
            rec.firstErrorText = firstErrorText;
            rec.os = os;
            rec.group = &group;
            snapDeviceThread(&rec);
            if (rec.unrecorded) unrecorded.push_back({dev, rec.unrecordedWhy});
            groupRecorded = groupRecorded || rec.recorded;
            if (i == 0 && eseries) {
                firstSnap = rec.snapshot;
                groupMode = snap.m_ConsistencyMode;
                groupPiT = rec.snapshot.m_PiTName;
                groupPiTPath = rec.snapshot.m_PiTPath;
                // The PiT exists when the first device created it, even if its own identifier could
                // not be stored; the later devices record it.
                firstCreated = rec.created;
                groupTakenBack = rec.takenBack;
                // Otherwise the later devices of the group fail with the first one's error: its held
                // error is reported now (the device stays failed), so that it can be read.
                if (snap.m_ConsistencyMode && !firstCreated) errorOfFailedDevice(dev, firstError, firstErrorText);
            }
        } catch (...) {
            // A failure inside the device's step fails that device only. The first device's is read now:
            // the later devices of a consistency group, whose group PiT it did not take, carry it.
            reportUnexpected(dev, text2k("%s: Unexpected failure while working on the device", kTag));
            dev->setStatus(SNAP_STATUS_FAILED);
            if (i == 0) errorOfFailedDevice(dev, firstError, firstErrorText);
        }
    }
    if (groupMode && firstCreated && !groupTakenBack && !groupRecorded)
        groupTakenBack = takeBackUnrecordedGroupPiT(firstSnap, first, unrecorded);
    if (stopped >= 0) {
        const bool covered = groupMode && firstCreated && !groupTakenBack && stopped > 0;
        stopBatch(devices, count, stopped, covered ? groupPiT : std::string(), covered ? groupPiTPath : std::string());
    }
    logText(first, 0, " Snap/clone operation completed");
    int done = 0;
    for (int i = 0; i < count; ++i)
        if (devices[i]->getStatus() == SNAP_STATUS_DONE) ++done;
    return kxsoBatchResult(done, count);
}
