// kxso_revertSnaps: rolls each source volume back to its copy (a PiT revert on E-Series arrays, a
// reverse synchronisation elsewhere), refusing copies the host sees and clone-engine copies, and has
// the host rescan once when at least one source was rolled back.
#include "lsi_plugin/eseries/LsiCGViewMemory.h"
#include "lsi_plugin/ops/GroupPiTDecisions.h"
#include "lsi_plugin/ops/KxsoOps.h"
#include "lsi_plugin/ops/OpsSupport.h"

#include <map>
#include <string>
#include <vector>

using namespace kxops;
using namespace KXSO;

namespace {

const char* const kTag = "kxso_revertSnaps";

// One call of kxso_revertSnaps: the batch's host values and the steps each device goes through, in
// the order the entry point takes them.
class BatchRevert {
public:
    BatchRevert(SnapInfo** devices, int count, KXOSUtil* os)
        : m_Devices(devices), m_Count(count), m_Os(os), m_First(devices[0]), m_Last(devices[count - 1]) {}
    int run();

private:
    // What the batch does after a step of a device.
    enum class Next { Go, NextDevice, StopBatch };
    using Device = StoredCopy;

    bool readHost();
    // statusBefore: the device's host status before the mapping check.
    Next revertDevice(SnapInfo* dev, int statusBefore);
    Next refuseChecked(const Device& d);
    Next parseCopy(Device& d);
    Next initSnapshot(const Device& d, LSISnapshot& snap);
    Next describeRevert(Device& d, LSISnapshot& snap);
    void revertPiT(Device& d, LSISnapshot& snap, const std::string& prefix);
    bool groupViewsUnmapped(const Device& d, LSISnapshot& snap, GroupPiTRecord& group);
    void restoreGroupPiT(const Device& d, LSISnapshot& snap, GroupPiTRecord& group);
    void refuse(SnapInfo* dev, int error, const std::string& text, bool failStatus);
    void settle(const Device& d, const LSISnapshot& snap, const KxMethodOutcome& restore, bool restored,
                const char* from, const std::string& copy);
    void confirmGroupRestores();
    int positionOf(SnapInfo* dev) const;

    SnapInfo** m_Devices;
    int m_Count;
    KXOSUtil* m_Os;
    SnapInfo* m_First;
    SnapInfo* m_Last;
    KxsoHostPreamble m_Host;
    int m_Restored = 0;
    // Each device's host status as the call found it.
    std::vector<int> m_StatusesBefore;
    // What this call decided about each group PiT its devices share.
    GroupPiTDecisions m_Groups;
    // The group-mode devices counted rolled back, with their objects, by their group PiT's record (in
    // the order the group PiTs were restored).
    using Restored = std::vector<std::pair<SnapInfo*, LSISnapshot>>;
    std::vector<std::pair<GroupPiTRecord*, Restored>> m_GroupRestored;
    void countGroupRestored(GroupPiTRecord& group, SnapInfo* dev, const LSISnapshot& snap);
};

int BatchRevert::run() {
    logTag(m_First, 0, kTag,
           "Going to restore/reverse sync snap/clone device. If the operation fails, please check LSI provider "
           "capability");
    // The mapping check leaves each device's status: a copy the host sees is not rolled back. The
    // statuses before it tell whether a snapshot's or clone's snap completed.
    m_StatusesBefore = statusesOf(m_Devices, m_Count);
    isMappedBeforeRevert(m_Devices, m_Count, m_Os);
    if (!readHost()) return 1;
    for (int i = 0; i < m_Count; ++i) {
        if (revertDevice(m_Devices[i], m_StatusesBefore[static_cast<size_t>(i)]) != Next::StopBatch) continue;
        // The devices the stop left are not rolled back: each carries the stopping device's error, as not
        // attempted.
        for (int k = i + 1; k < m_Count; ++k) passOnError(m_Devices[i], m_Devices[k], i + 1);
        break;
    }
    confirmGroupRestores();
    // The sources rolled back are reread by the host, also when the batch stopped.
    if (m_Restored > 0)
        refreshSystemBus(m_First, m_Os, m_Host.initiators, std::vector<std::string>(), m_Host.hostId);
    return kxsoBatchResult(m_Restored, m_Count);
}

// The host identifier and this host's initiators. False fails the batch; initiators that cannot be
// detected fail it too, except on a virtual machine's device.
bool BatchRevert::readHost() {
    if (!getHostIdentifier(m_Last, m_Host.hostId)) {
        const std::string text = text2k("%s: Failed to get host identifier", kTag);
        logText(m_Last, 2, "%s", text.c_str());
        setError(m_Last, 62002, text.c_str());
        for (int i = 0; i + 1 < m_Count; ++i) passOnError(m_Last, m_Devices[i], m_Count);
        return false;
    }
    m_Host.arrayId = getStorageArrayId(m_First);
    const bool listOk =
        detectHbalist(m_First, m_Os, m_Host.initiators, m_Host.hostId, m_Host.arrayId, m_Host.iscsi);
    const std::string firstPath = devicePathOf(m_First);
    if (listOk && !m_Host.initiators.empty()) return true;
    const std::string text = text2k("%s: Unable to detect initiator info.", kTag);
    if (firstPath.find("vmware") == std::string::npos) {
        setError(m_First, 62003, text.c_str());
        for (int i = 1; i < m_Count; ++i) passOnError(m_First, m_Devices[i], 1);
        return false;
    }
    logText(m_Last, 2, "%s", text.c_str());
    return true;
}

// One device: refused when the mapping check says so, else its copy described and rolled back.
BatchRevert::Next BatchRevert::revertDevice(SnapInfo* dev, int statusBefore) {
    try {
        Device d = readStoredCopy(dev, nullptr);
        // A device without a copy has nothing to roll its source back to, whatever the check found.
        const std::string noCopy = noCopyReason(d.text, d.parsed, d.uid, d.engine, statusBefore);
        if (!noCopy.empty()) {
            refuse(dev, HOST_ERR_CIMOM_TIMEOUT, text2k("%s: no copy to roll back: %s", kTag, noCopy.c_str()), true);
            return Next::NextDevice;
        }
        Next next = refuseChecked(d);
        if (next != Next::Go) return next;
        if ((next = parseCopy(d)) != Next::Go) return next;
        LSISnapshot snap;
        snap.SetLogger(dev);
        if ((next = initSnapshot(d, snap)) != Next::Go) return next;
        return describeRevert(d, snap);
    } catch (...) {
        // A failure inside the device's step fails that device only.
        reportUnexpected(dev, text2k("%s: Unexpected failure while working on the device", kTag));
        dev->setStatus(SNAP_STATUS_RESTORE_FAILED);
    }
    return Next::NextDevice;
}

// A copy the check did not find, could not decide on, or found presented to a host is not rolled back
// onto its source: it may be in use.
BatchRevert::Next BatchRevert::refuseChecked(const Device& d) {
    const char* const copy = d.parsed ? d.uid[7].c_str() : "";
    switch (d.checked) {
        case SNAP_STATUS_NONE:
            refuse(d.dev, 60540, text2k("%s: Failed, could not find snap device", kTag), false);
            return Next::NextDevice;
        case SNAP_STATUS_MAP_CHECK_FAILED:
            refuse(d.dev, HOST_ERR_RESTORE_FAILED,
                   text2k("%s: Snap Device[%s]: whether it is mapped could not be read, Can not perform revert", kTag,
                          copy),
                   true);
            return Next::NextDevice;
        case SNAP_STATUS_VISIBLE_ON_HOST:
            refuse(d.dev, 60551, text2k("%s: Snap Device[%s] has host mappings, Can not perform revert", kTag, copy),
                   false);
            return Next::NextDevice;
        default:
            return Next::Go;
    }
}

// A refusal: the line at error level and the host error, with the device's status failed first when
// asked.
void BatchRevert::refuse(SnapInfo* dev, int error, const std::string& text, bool failStatus) {
    if (failStatus) dev->setStatus(SNAP_STATUS_RESTORE_FAILED);
    logText(dev, 2, "%s", text.c_str());
    setError(dev, error, text.c_str());
}

// From here the device is failed until its source is rolled back; an identifier that does not parse
// ends it.
BatchRevert::Next BatchRevert::parseCopy(Device& d) {
    SnapInfo* dev = d.dev;
    dev->setStatus(SNAP_STATUS_RESTORE_FAILED);
    if (!d.readOk) logTextSized(dev, 2, 128, "%s: Failed to get metadata [id : %d]", kTag, kMetaUid);
    if (!d.parsed) {
        logText(dev, 2, "%s: Failed to parse unique identifier [%s]", kTag, d.text.c_str());
        dev->setStatus(SNAP_STATUS_RESTORE_FAILED);
        return Next::NextDevice;
    }
    clearNullTarget(d.uid, d.engine);
    d.name = snapNameOf(dev);
    logText(dev, 0, "%s: Snap Device[%s] Source Device [%s] Snap Name [%s]", kTag, d.uid[7].c_str(),
            d.uid[4].c_str(), d.name.c_str());
    return Next::Go;
}

// The array's provider parameters; a clone-engine copy cannot be rolled back by the array.
BatchRevert::Next BatchRevert::initSnapshot(const Device& d, LSISnapshot& snap) {
    if (!initArrayParams(snap, d.dev, d.uid[1].c_str(), false)) {
        logText(d.dev, 2, "%s: Fialed to initialize the Array parammeters", kTag);
        d.dev->setStatus(SNAP_STATUS_RESTORE_FAILED);
        return Next::NextDevice;
    }
    if (d.engine == kEngineLsiClone) {
        d.dev->setStatus(SNAP_STATUS_RESTORE_FAILED);
        setError(d.dev, HOST_ERR_RESTORE_FAILED,
                 text2k("%s: Can not perform hardware revert from LSI clone", kTag).c_str());
        return Next::NextDevice;
    }
    return Next::Go;
}

// The device's initiator and the copy's parameters, then the roll-back: a PiT revert on E-Series
// arrays, a reverse synchronisation elsewhere. A device whose initiator cannot be detected stops the
// batch.
BatchRevert::Next BatchRevert::describeRevert(Device& d, LSISnapshot& snap) {
    SnapInfo* dev = d.dev;
    Uid& uid = d.uid;
    const bool eseries = d.engine == kEngineEseries;
    std::string initiator;
    bool iscsi = m_Host.iscsi;
    if (!detectHBA(dev, initiator, iscsi, uid[1], m_Os, m_Host.hostId) || initiator.empty()) {
        o_logger.DebugLvl(kTag, -1, "Unable to detect initiator info.");
        setError(dev, HOST_ERR_INITIATORS, text2k("%s: Unable to detect initiator info.", kTag).c_str());
        return Next::StopBatch;
    }
    // The stored parameters and the copy's volume (or PiT view); the array's name stays the one
    // initArrayParams set, and no target group is named.
    KX_SMIS_SNAP::KxSnapParams params = storedSnapParams(uid, d.name);
    params.systemName.clear();
    params.targetDGPath.clear();
    params.targetDev = uid[7];
    params.targetDevPath = uid[8];
    if (!eseries) params.snapOperation = KX_SMIS_SNAP::SNAP_OP_RESTORE;
    snap.m_InitiatorPorts = convertHbaList(dev, m_Host.initiators, iscsi);
    if (eseries) {
        snap.m_PiTOperation = PIT_OP_REVERT;
        snap.m_PiTName = uid[9];
        snap.m_ConsistencyMode = false;
    }
    snap.SetSnapInfo(params);
    const std::string prefix = rewritePrefixes(snap, uid);
    if (prefix.empty()) logTag(dev, 0, kTag, "Unable to verify the class name for existing Paths.");
    if (eseries) {
        revertPiT(d, snap, prefix);
    } else {
        const bool restored = snap.SnapRestore(5) == SNAP_STATUS_RESTORED;
        settle(d, snap, snap.LastOutcome(), restored, "Snap Device", uid[7]);
    }
    return Next::NextDevice;
}

// E-Series: the source goes back to its PiT. In group mode the devices of one group PiT are one copy:
// whether its views are mapped, which volumes it holds and its restore are decided once for all of them.
void BatchRevert::revertPiT(Device& d, LSISnapshot& snap, const std::string& prefix) {
    SnapInfo* dev = d.dev;
    const Uid& uid = d.uid;
    snap.m_ConsistencyGroupName = groupOf(uid[10]);
    if (!snap.m_ConsistencyGroupName.empty()) {
        snap.m_ConsistencyMode = true;
        logTag(dev, 0, kTag, "Consistency Group name [%s]", snap.m_ConsistencyGroupName.c_str());
    }
    const std::string when = pitCreatedAt(snap, prefix, uid[9]);
    logTag(dev, 1, kTag, "PiT [%s] was created at [%s]", uid[9].c_str(), when.c_str());
    if (!snap.m_ConsistencyMode) {
        const bool restored = snap.ModifyPiT(PIT_OP_REVERT) == SNAP_STATUS_RESTORED;
        settle(d, snap, snap.m_PiTModification, restored, "PiT", uid[9]);
        return;
    }
    GroupPiTRecord& group = m_Groups.of(uid[1], uid[9]);
    if (!groupViewsUnmapped(d, snap, group)) return;
    // The group PiT rolls back only the volumes it holds: a source it holds no PiT of (taken out of the
    // group), or one whose holding cannot be read, is not rolled back.
    if (groupPiTHoldsSource(dev, snap, kTag, group) != 1) {
        dev->setStatus(SNAP_STATUS_RESTORE_FAILED);
        return;
    }
    restoreGroupPiT(d, snap, group);
}

// Group mode: no member view of a view of the group PiT may be mapped to a host. Read once for the
// group PiT: a view shown mapped, or a read that failed, keeps every device of it from being rolled
// back, each with the same error.
bool BatchRevert::groupViewsUnmapped(const Device& d, LSISnapshot& snap, GroupPiTRecord& group) {
    SnapInfo* dev = d.dev;
    GroupPiTRecord::ViewsChecked& checked = group.checked;
    if (checked.state == GroupPiTRecord::ViewsChecked::Unchecked) {
        LsiCGViewMemory once;
        std::string mappedView;
        checked.by = dev;
        if (snap.checkCGPiTViewMappings(once, mappedView)) {
            checked.state = GroupPiTRecord::ViewsChecked::Unmapped;
            return true;
        }
        checked.state = mappedView.empty() ? GroupPiTRecord::ViewsChecked::Unread : GroupPiTRecord::ViewsChecked::Mapped;
        logTag(dev, 0, kTag,
               "Unable to verify whether all the PiTViews associated to ConsistencyGroupPiTView [%s] are "
               "unmapped or not.",
               d.uid[9].c_str());
        dev->setStatus(SNAP_STATUS_RESTORE_FAILED);
        // A member view mapped to a host is the refusal's reason; a read that failed has its own error
        // held for the device.
        if (!mappedView.empty())
            setError(dev, HOST_ERR_HOST_MAPPINGS_FOUND,
                     text2k("%s: ConsistencyGroupPiT [%s] is not rolled back: its member view [%s] is mapped to a "
                            "host",
                            kTag, d.uid[9].c_str(), mappedView.c_str())
                         .c_str());
        return false;
    }
    if (checked.state == GroupPiTRecord::ViewsChecked::Unmapped) return true;
    dev->setStatus(SNAP_STATUS_RESTORE_FAILED);
    logText(dev, 2, "%s: ConsistencyGroupPiT [%s] is not rolled back: %s device [%d] of this call", kTag,
            d.uid[9].c_str(),
            checked.state == GroupPiTRecord::ViewsChecked::Mapped
                ? "a member view of its view is mapped to a host, as read for"
                : "whether a member view of its view is mapped could not be read for",
            positionOf(checked.by));
    passOnError(checked.by, dev);
    return false;
}

// The group PiT is restored once for the call, by its first device whose volume it holds; the later
// ones count as rolled back with it, or fail with that restore's error.
void BatchRevert::restoreGroupPiT(const Device& d, LSISnapshot& snap, GroupPiTRecord& group) {
    SnapInfo* dev = d.dev;
    const Uid& uid = d.uid;
    GroupPiTRecord::Restore& restore = group.restore;
    if (restore.state == GroupPiTRecord::Restore::NotTried) {
        const bool restored = snap.ModifyPiT(PIT_OP_REVERT) == SNAP_STATUS_RESTORED;
        restore.state = restored ? GroupPiTRecord::Restore::Done : GroupPiTRecord::Restore::NotDone;
        restore.by = dev;
        settle(d, snap, snap.m_PiTModification, restored, "PiT", uid[9]);
        if (restored) countGroupRestored(group, dev, snap);
        return;
    }
    if (restore.state == GroupPiTRecord::Restore::NotDone) {
        // That device's error names its own volume: this one's says whose restore it was.
        int number = 0;
        std::string text;
        errorOfFailedDevice(restore.by, number, text);
        setError(dev, number != 0 ? number : int(HOST_ERR_RESTORE_FAILED),
                 text2k("%s: Source Device [%s]: ConsistencyGroupPiT[%s] is restored once for the batch, and its restore "
                        "for device [%d] of this call did not go through: %s",
                        kTag, uid[4].c_str(), uid[9].c_str(), positionOf(restore.by), text.c_str())
                     .c_str());
        return;
    }
    logText(dev, 1, "%s: Source Device [%s] RESTORED from PiT[%s] (restored once for the batch, with device [%d])",
            kTag, uid[4].c_str(), uid[9].c_str(), positionOf(restore.by));
    dev->setStatus(SNAP_STATUS_RESTORED);
    ++m_Restored;
    countGroupRestored(group, dev, snap);
}

void BatchRevert::countGroupRestored(GroupPiTRecord& group, SnapInfo* dev, const LSISnapshot& snap) {
    for (auto& [record, restored] : m_GroupRestored) {
        if (record != &group) continue;
        restored.emplace_back(dev, snap);
        return;
    }
    m_GroupRestored.push_back({&group, Restored{{dev, snap}}});
}

// A group PiT rolls back the volumes it holds when it is restored, and a volume taken out of the group
// leaves its PiTs: one read of each group PiT after its restore shows which of the devices' volumes it
// still holds, so each was held at the restore. A device whose volume it no longer holds (another host
// took it out meanwhile, before or after the restore) may or may not be rolled back; so may one whose
// holding cannot be read (the read is made once: every device says what it met).
void BatchRevert::confirmGroupRestores() {
    for (auto& [group, restored] : m_GroupRestored) {
        for (auto& [dev, snap] : restored) {
            int holds = -1;
            if (group->afterUnreadBy == nullptr) {
                snap.m_ErrorMsg.clear();
                if (snap.ReadGroupPiTHoldings(kTag, group->after) == 1) {
                    holds = group->after.Holds(snap.m_SourceDev) ? 1 : 0;
                } else {
                    group->afterUnreadBy = dev;
                    group->afterUnreadText = snap.m_ErrorMsg.empty() ? std::string("the read failed") : snap.m_ErrorMsg;
                }
            }
            if (holds == 1) continue;
            logText(dev, 2, "%s: Source Device [%s] is not counted as rolled back: whether the restore of %s reached it "
                    "cannot be told",
                    kTag, snap.m_SourceDev.c_str(), snap.m_PiTName.c_str());
            const std::string& name = snap.m_SourceFriendlyName;
            const std::string why =
                holds == 0 ? text2k("the group PiT no longer holds it after the restore (it was taken out of consistency "
                                    "group [%s])",
                                    snap.m_ConsistencyGroupName.c_str())
                           : text2k("which volumes the group PiT holds after the restore could not be read (%s)",
                                    group->afterUnreadText.c_str());
            setVerdict(dev, HOST_ERR_CIMOM_TIMEOUT,
                       text2k("%s: volume %s%s[%s] may or may not be rolled back to ConsistencyGroupPiT [%s]: %s; revert "
                              "again",
                              kTag, name.c_str(), name.empty() ? "" : " ", snap.m_SourceDev.c_str(),
                              snap.m_PiTName.c_str(), why.c_str())
                           .c_str());
            dev->setStatus(SNAP_STATUS_RESTORE_FAILED);
            --m_Restored;
        }
    }
}

int BatchRevert::positionOf(SnapInfo* dev) const { return positionIn(m_Devices, m_Count, dev); }

// The roll-back's end: the source restored from the copy (from names the copy's kind), or 60513. A
// restore refused by a return code the error table has no row for brings no words of its own, so 60513
// is its report; any other failure's own report (an error-table row's, a CIM error's, an HTTP status's,
// a failed job's, an unread outcome's) goes before it.
void BatchRevert::settle(const Device& d, const LSISnapshot& snap, const KxMethodOutcome& restore, bool restored,
                         const char* from, const std::string& copy) {
    if (restored) {
        logText(d.dev, 1, "%s: Source Device [%s] RESTORED from %s[%s] ", kTag, d.uid[4].c_str(), from, copy.c_str());
        d.dev->setStatus(SNAP_STATUS_RESTORED);
        ++m_Restored;
        return;
    }
    const std::string text =
        text2k("%s: Source Device [%s] FAILED to restore from %s[%s] ", kTag, d.uid[4].c_str(), from, copy.c_str());
    std::string row;
    const bool answerWithoutRow =
        restore.refused() && !restore.jobStarted() && restore.answer != 0 &&
        (snap.GetVendorSmisErrorCode(static_cast<int>(restore.answer), &row) == -1 || row.empty());
    if (answerWithoutRow)
        setError(d.dev, HOST_ERR_RESTORE_FAILED, text.c_str());
    else
        setFallbackError(d.dev, HOST_ERR_RESTORE_FAILED, text.c_str());
}

}  // namespace

int kxsoRevertSnaps(SnapInfo** devices, int count, KXOSUtil* os) { return BatchRevert(devices, count, os).run(); }
