// kxso_unmapSnaps: hides each copy that the mapping check still finds presented from this host's
// initiators, detaches E-Series PiT views unless the host keeps them, and has the host rescan.
#include "lsi_plugin/eseries/LsiCGViewMemory.h"
#include "lsi_plugin/ops/GroupPiTDecisions.h"
#include "lsi_plugin/ops/KxsoOps.h"
#include "lsi_plugin/ops/OpsSupport.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace kxops;
using namespace KXSO;

namespace {

const char* const kTag = "kxso_unmapSnaps";

// Names at error level a view (group mode: the device's member view; another engine: the snap
// device) that the read after the hide shows still mapped to this host, or whose mappings it could not
// read: the copy is unmapped only when a read that answered shows no array host of this host mapping
// it, whoever else does.
void nameViewAfterHide(SnapInfo* dev, const LSISnapshot& snap, bool eseries, const Uid& uid, const std::string& path,
                       const KxViewMapping& after) {
    const char* what = !eseries ? "Snap device" : snap.m_ConsistencyMode ? "Member PiT view" : "PiT view";
    if (after.MappedHere())
        logText(dev, 2, "%s: %s %s [%s] is still mapped to this host: %s", kTag, what, uid[7].c_str(), path.c_str(),
                after.HostsText().c_str());
    else if (after.kind == KxViewMapping::Unreadable)
        logText(dev, 2, "%s: %s %s [%s] is not unmapped: whom it is mapped to could not be read after the hide", kTag,
                what, uid[7].c_str(), path.c_str());
}

// Group mode: a member view of the group view that another host maps keeps the group view attached;
// it is named with that host (shown: the read that showed it so, when that read was the device's own).
void nameOtherHostsMemberView(SnapInfo* dev, LSISnapshot& snap, const Uid& uid, const std::string& member,
                              ThisHostPorts& ports, const KxViewMapping* shown) {
    const KxViewMapping use =
        shown != nullptr ? *shown : snap.ReadViewMapping(member, [&] { return ports.of(dev, uid[1]); });
    logText(dev, 2,
            "%s: ConsistencyGroupPiTView of ConsistencyGroupPiT[%s] stays attached: its member view [%s] is mapped "
            "to another host: %s",
            kTag, snap.m_PiTName.c_str(), member.c_str(),
            use.kind == KxViewMapping::Unreadable ? "(whom could not be read)" : use.HostsText().c_str());
}

// The creation time of the copy's PiT (group mode: of its group PiT), logged as read. Only a read that
// answered can show the PiT gone; a failed one tells nothing about it.
PiTTime readPiTTime(SnapInfo* dev, LSISnapshot& snap, const std::string& prefix) {
    const PiTTime pit = pitCreatedAtForRemoval(snap, prefix, snap.m_PiTName);
    logTag(dev, 1, kTag, "PiT [%s] was created at [%s]", snap.m_PiTName.c_str(), pit.when.c_str());
    return pit;
}

// The detach of the copy's view (group mode: of its group view, through the device's member view);
// false when its outcome could not be settled (its error is the device's).
bool detach(SnapInfo* dev, LSISnapshot& snap, const Uid& uid) {
    const LSISnapshot::ViewSync sync = snap.PiTViewSync(19, 0);
    if (sync.status == SNAP_STATUS_DELETED) {
        logText(dev, 0, "%s: Successfully detached the device %s from the PiT[%s]", kTag, uid[7].c_str(),
                snap.m_PiTName.c_str());
        dev->setStatus(SNAP_STATUS_NOT_MAPPED);
        return true;
    }
    logText(dev, 0, "%s: Unable to detach the device %s from the PiT[%s]", kTag, uid[7].c_str(),
            snap.m_PiTName.c_str());
    // The view may still present the copy: the device is not unmapped, and carries the detach's error.
    return !sync.unsettled;
}

// PiT mode: the PiT view's detach after the unmapping, once the read after the hide (after) showed the
// view mapped to no array host of this host; false when its detach's outcome could not be settled.
bool detachPiTView(SnapInfo* dev, LSISnapshot& snap, const Uid& uid, const std::string& prefix,
                   const KxViewMapping& after) {
    const PiTTime pit = readPiTTime(dev, snap, prefix);
    const bool keep = (dev->getSnapFlags() & SNAP_FLAG_KEEP_PIT_VIEW) != 0;
    if (pit.presence == PiTTime::Absent) {
        logTag(dev, 0, kTag, "The PiT [%s] doesn't exist.", snap.m_PiTName.c_str());
    } else if (keep) {
        if (pit.presence == PiTTime::Unknown)
            logText(dev, 2,
                    "%s: PiT view [%s] (path [%s]) is kept attached: whether its PiT [%s] still exists could not be "
                    "read, and the host asks to keep the view of an existing PiT",
                    kTag, uid[7].c_str(), uid[8].c_str(), snap.m_PiTName.c_str());
        return true;
    }
    // A PiT view goes only when mapped to no host: one another host maps stays attached.
    if (after.kind != KxViewMapping::Unmapped) {
        logText(dev, 2, "%s: PiT view %s [%s] stays attached to PiT[%s]: it is mapped to another host: %s", kTag,
                uid[7].c_str(), uid[8].c_str(), snap.m_PiTName.c_str(), after.HostsText().c_str());
        return true;
    }
    return detach(dev, snap, uid);
}

// A stored identifier's array and group PiT (fields 1 and 9) when it is a consistency-group copy's;
// split here without the host's engine record or any log line.
std::pair<std::string, std::string> groupPiTOf(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (fields.size() < 9) {
        const std::size_t at = text.find('*', from);
        if (at == std::string::npos) return {};
        fields.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    const std::string& pit = fields[8];
    if (groupOf(text.substr(from)).empty() || pit.empty() || isGroupPath(pit)) return {};
    return {fields[0], pit};
}

// One call of kxso_unmapSnaps: the batch's host values and the steps each device goes through, in the
// order the entry point takes them, then one rescan.
class BatchUnmapping {
public:
    BatchUnmapping(SnapInfo** devices, int count, KXOSUtil* os)
        : m_Devices(devices), m_Count(count), m_Os(os), m_First(devices[0]) {}
    int run();

private:
    using Device = StoredCopy;

    void unmapDevice(SnapInfo* dev, MappingCheck check);
    void settleUnchecked(Device& d);
    void countNotMapped(const Device& d);
    bool initSnapshot(Device& d, LSISnapshot& snap, std::string& prefix);
    void hide(Device& d, LSISnapshot& snap, const std::string& prefix);
    // What a hide came to: refused (its error is the device's), or for the read after it to decide.
    enum class Hidden { Refused, Done, Unread, JobEndedFailed };
    Hidden hideThrough(Device& d, LSISnapshot& snap, const std::string& ports);
    bool detachGroupView(Device& d, LSISnapshot& snap, const std::string& prefix, const std::string& path,
                         const KxViewMapping& after);
    bool decideGroupView(SnapInfo* dev, LSISnapshot& snap, const Uid& uid, bool gone, const std::string& path,
                         const KxViewMapping* after);
    void keepGroupView(SnapInfo* dev, LSISnapshot& snap, const Uid& uid, bool gone, bool otherHost,
                       const std::string& mappedView, const KxViewMapping* shown);
    void decideLeftGroupViews();
    int laterDeviceOf(SnapInfo* dev, const Uid& uid);

    SnapInfo** m_Devices;
    int m_Count;
    KXOSUtil* m_Os;
    SnapInfo* m_First;
    KxsoHostPreamble m_Host;
    // This host's initiators: of the preferred kind, and every one (the preferred kind's first).
    std::string m_Initiators;
    std::string m_EveryInitiator;
    // What the mapping check came to for each device.
    std::vector<MappingCheck> m_Checks;
    // This host's initiators, as the preamble detected them.
    std::optional<ThisHostPorts> m_Ports;
    // Member views of consistency-group views found mapped to no host, for this call's devices.
    LsiCGViewMemory m_Views;
    // What this call decided about each group PiT its devices share.
    GroupPiTDecisions m_Groups;
    // By device: the array and group PiT of its copy, for the devices after the first one whose group
    // view was to be decided (read once, then; empty for a device of no group PiT).
    std::vector<std::pair<std::string, std::string>> m_GroupPiTOf;
    bool m_GroupPiTsRead = false;
    // A group view's decision an earlier device left to a later device of its group PiT (by array and
    // group PiT): the device that left it, with its copy's snapshot object, until a later device of the
    // group PiT is hidden. One no later device took is decided after the batch by the device that left
    // it (its later devices were settled without a hide: the check found their copies gone, ...).
    struct LeftDecision {
        SnapInfo* dev = nullptr;
        Uid uid;
        bool gone = false;  // the group PiT was read gone
        int later = 0;      // the device it was left to, from 1
        std::unique_ptr<LSISnapshot> snap;
    };
    std::map<std::pair<std::string, std::string>, LeftDecision> m_Left;
    // Set by the device step that leaves its decision to a later device (its snapshot object not yet
    // taken).
    std::optional<LeftDecision> m_Leaving;
    // The host devices of the unmapped copies, for the rescan.
    std::vector<std::string> m_Removed;
    int m_Unmapped = 0;
};

int BatchUnmapping::run() {
    logTag(m_First, 0, kTag, "Going to unmap [%d] snap/clone device(s) from the host", m_Count);
    if (!runHostPreamble(m_Devices, m_Count, m_Os, kTag, KXSO_PREAMBLE_UNMAP, m_Host)) return 1;
    // Each device's status says what the check found: not mapped, mapped here, or not found. A check
    // that cannot tell does not stop the hide.
    isMappedBeforeUnmapping(m_Devices, m_Count, m_Os, m_Checks);
    if (!m_Host.isVm && !getDeviceList(m_First, m_Host.devices, m_Os, m_Host.hostId, m_Host.isVm, m_Host.vendor))
        logText(m_First, 2, "%s: getDeviceList failure", kTag);
    m_Initiators = convertHbaList(m_First, m_Host.initiators, m_Host.iscsi);
    m_EveryInitiator = everyInitiatorText(m_First, kTag, m_Host);
    m_Ports.emplace(m_Host.everyInitiator, kTag);
    for (int i = 0; i < m_Count; ++i) unmapDevice(m_Devices[i], m_Checks[static_cast<size_t>(i)]);
    decideLeftGroupViews();
    refreshSystemBus(m_First, m_Os, m_Host.initiators, m_Removed, m_Host.hostId);
    return kxsoBatchResult(m_Unmapped, m_Count);
}

// One device: a copy the check did not find or found unmapped is settled as such; any other one (one
// the check could not reach the provider for included) is hidden from this host's initiators and its
// PiT view detached where it may be.
void BatchUnmapping::unmapDevice(SnapInfo* dev, MappingCheck check) {
    try {
        Device d = readStoredCopy(dev, kTag);
        if (d.checked == SNAP_STATUS_NONE && check != MappingCheck::Unreached) {
            settleUnchecked(d);
            return;
        }
        if (!d.parsed) {
            // No copy to tell whether it is mapped here.
            logText(dev, 2, "%s: Failed to parse unique identifier [%s]", kTag, d.text.c_str());
            dev->setStatus(SNAP_STATUS_UNMAP_FAILED);
            setError(dev, HOST_ERR_CIMOM_TIMEOUT,
                     text2k("%s: no copy to unmap: %s", kTag, noCopyReason(d.text, false, d.uid, d.engine).c_str())
                         .c_str());
            return;
        }
        clearNullTarget(d.uid, d.engine);
        d.name = snapNameOf(dev);
        logText(dev, 0, "%s: Snap Device[%s], Source Device [%s] and Snap Name [%s]", kTag, d.uid[7].c_str(),
                d.uid[4].c_str(), d.name.c_str());
        // A copy whose snap did not complete was never mapped: there is nothing to unmap.
        if (d.checked == SNAP_STATUS_NOT_MAPPED || d.checked == SNAP_STATUS_CLONE_NOT_MAPPED ||
            !noCopyReason(d.text, true, d.uid, d.engine).empty()) {
            countNotMapped(d);
            return;
        }
        dev->setStatus(SNAP_STATUS_UNMAP_FAILED);
        auto snap = std::make_unique<LSISnapshot>();
        snap->SetLogger(dev);
        std::string prefix;
        if (!initSnapshot(d, *snap, prefix)) return;
        m_Leaving.reset();
        hide(d, *snap, prefix);
        if (m_Leaving) {
            m_Leaving->snap = std::move(snap);
            m_Left[{d.uid[1], d.uid[9]}] = std::move(*m_Leaving);
            m_Leaving.reset();
        }
    } catch (...) {
        // A failure inside the device's step fails that device only.
        reportUnexpected(dev, text2k("%s: Unexpected failure while working on the device", kTag));
        dev->setStatus(SNAP_STATUS_UNMAP_FAILED);
    }
}

// The check had no answer. A copy that is really gone is unmapped; one the provider could not be asked
// about is not.
void BatchUnmapping::settleUnchecked(Device& d) {
    SnapInfo* dev = d.dev;
    bool gone = false;
    if (d.parsed) {
        clearNullTarget(d.uid, d.engine);
        LSISnapshot probe;
        probe.SetLogger(dev);
        if (initArrayParams(probe, dev, d.uid[1].c_str(), false)) {
            KX_SMIS_SNAP::KxSnapViewParams view;
            view.targetDev = d.uid[7];
            view.targetDevPath = d.uid[8];
            probe.SetSnapViewInfo(view);
            gone = probe.GetSnapStatus() == SNAP_STATUS_GONE;
        }
    }
    if (gone) {
        logText(dev, 2, "%s: Could not find snap device, returning unmap as success", kTag);
        dev->setStatus(SNAP_STATUS_NOT_MAPPED);
        ++m_Unmapped;
        return;
    }
    const std::string text = text2k("%s: Failed to unmap the device %s", kTag, d.uid[7].c_str());
    dev->setStatus(SNAP_STATUS_UNMAP_FAILED);
    setError(dev, 60013, text.c_str());
}

// The check found no mapping: the device is unmapped, and the host devices of its copy go at the
// rescan.
void BatchUnmapping::countNotMapped(const Device& d) {
    SnapInfo* dev = d.dev;
    const Uid& uid = d.uid;
    logText(dev, 0, "%s: Snapshot LUN %s, no mapping found on the Storage Array %s: Returning Success", kTag,
            uid[7].c_str(), uid[1].c_str());
    dev->setStatus(SNAP_STATUS_NOT_MAPPED);
    ++m_Unmapped;
    if (m_Host.isVm) return;
    if (uid[1].empty()) {
        logText(dev, 2, "%s: Failed to get array info as arrayId is empty", kTag);
        setError(dev, 62005, "Failed to get array info");
    } else if (dev->selectArray(uid[1].c_str()) != 0) {
        o_logger.DebugLvl(kTag, -1, " Unable to set the Array details");
    } else {
        std::vector<std::string> paths;
        getAllDevicePaths(dev, m_Os, m_Host.devices, m_Host.hostId, paths);
        m_Removed.insert(m_Removed.end(), paths.begin(), paths.end());
    }
}

// The array's provider parameters, the copy's stored ones and its view, with the class prefix of its
// paths; false when the array's parameters cannot be set.
bool BatchUnmapping::initSnapshot(Device& d, LSISnapshot& snap, std::string& prefix) {
    SnapInfo* dev = d.dev;
    Uid& uid = d.uid;
    if (!initArrayParams(snap, dev, uid[1].c_str(), false)) {
        logText(dev, 2, "%s: Failed to initialize the Array parameters", kTag);
        dev->setStatus(SNAP_STATUS_UNMAP_FAILED);
        return false;
    }
    KX_SMIS_SNAP::KxSnapParams params = storedSnapParams(uid, d.name);
    KX_SMIS_SNAP::KxSnapViewParams view;
    view.targetDev = uid[7];
    view.targetDevPath = uid[8];
    view.initiatorPorts = m_Initiators;
    snap.SetSnapInfo(params);
    snap.SetSnapViewInfo(view);
    if (d.engine == kEngineEseries) {
        snap.m_PiTOperation = PIT_OP_UNMAP;
        snap.m_PiTName = uid[9];
        snap.m_ConsistencyGroupName = groupOf(uid[10]);
        snap.m_ConsistencyMode = !snap.m_ConsistencyGroupName.empty();
        if (snap.m_ConsistencyMode)
            logTag(dev, 0, kTag, "Consistency Group name [%s]", snap.m_ConsistencyGroupName.c_str());
    }
    prefix = rewritePrefixes(snap, uid);
    if (prefix.empty()) logTag(dev, 0, kTag, "Unable to verify the class name for existing Paths.");
    return true;
}

// The copy hidden from this host (the check's answer tells the hiding what a mapping it does not find
// means), then read again, whatever the engine: still mapped here, it is hidden once more through every
// port of this host; unmapped only when a read shows it mapped to no array host of this host, and then
// (E-Series) its view is detached where it may be. A hide whose job ended failed may have hidden the
// copy all the same: the read after it decides, and the job's report stays the error of a device that
// fails.
void BatchUnmapping::hide(Device& d, LSISnapshot& snap, const std::string& prefix) {
    SnapInfo* dev = d.dev;
    const Uid& uid = d.uid;
    std::vector<std::string> paths;
    if (!m_Host.isVm) getAllDevicePaths(dev, m_Os, m_Host.devices, m_Host.hostId, paths);
    snap.m_SnapStatus = d.checked;
    // A later device of the group PiT is hidden: the group view's decision an earlier device left is this
    // device's (it decides, leaves it in turn, or its member view, still presented, keeps the group view).
    if (snap.m_ConsistencyMode) m_Left.erase({uid[1], uid[9]});
    const Hidden hidden = hideThrough(d, snap, m_Initiators);
    if (hidden == Hidden::Refused) return;
    bool jobFailed = hidden == Hidden::JobEndedFailed;
    if (hidden == Hidden::Done)
        logText(dev, 0, "%s: Successfully unmapped the device %s from the host", kTag, uid[7].c_str());
    else
        logText(dev, 0, "%s: Whether the device %s is unmapped from the host is read after its hide", kTag,
                uid[7].c_str());
    dev->setStatus(SNAP_STATUS_NOT_MAPPED);
    ++m_Unmapped;
    if (m_Host.isVm) logText(dev, 2, "%s Unable to get all device paths", kTag);
    m_Removed.insert(m_Removed.end(), paths.begin(), paths.end());
    logVolumes(m_First, kTag, m_Removed);
    const bool eseries = d.engine == kEngineEseries;
    const std::string& path = !snap.m_TargetDevPath.empty() ? snap.m_TargetDevPath : uid[8];
    const auto portsOf = [&] { return m_Ports->of(dev, uid[1]); };
    // The read after the hide decides: its verdict (its own failure included) is the device's report,
    // except after a hide whose job ended failed, whose report stays before the read's failure.
    const auto readAfterHide = [&] {
        return jobFailed ? readsGonePast(snap, [&] { return snap.ReadViewMapping(path, portsOf); })
                         : snap.ReadViewMapping(path, portsOf, true);
    };
    KxViewMapping after = readAfterHide();
    if (after.MappedHere() && m_EveryInitiator != m_Initiators) {
        const Hidden again = hideThrough(d, snap, m_EveryInitiator);
        if (again == Hidden::Refused) {
            --m_Unmapped;
            dev->setStatus(SNAP_STATUS_UNMAP_FAILED);
            return;
        }
        jobFailed = jobFailed || again == Hidden::JobEndedFailed;
        after = readAfterHide();
    }
    nameViewAfterHide(dev, snap, eseries, uid, path, after);
    // A member view read mapped to no host is not asked again by the group view's checks of this call.
    if (eseries && after.kind == KxViewMapping::Unmapped)
        m_Views.KeepUnmapped(snap.m_SystemName, path, snap.m_TargetDev);
    const bool unread = after.kind == KxViewMapping::Unreadable;
    bool unsettled = false;  // the detach's outcome could not be settled
    if (!after.MappedHere() && !unread) {
        // Another engine's copy has no view to detach.
        if (!eseries) return;
        if (snap.m_ConsistencyMode ? detachGroupView(d, snap, prefix, path, after)
                                   : detachPiTView(dev, snap, uid, prefix, after))
            return;
        unsettled = true;
    }
    --m_Unmapped;
    dev->setStatus(SNAP_STATUS_UNMAP_FAILED);
    // An unsettled detach and an unreadable view carry what failed them; a view still mapped here 60013
    // (below the report of a hide whose job ended failed).
    int number = 0;
    std::string held;
    if (unsettled || (unread && errorOfFailedDevice(dev, number, held))) return;
    const std::string text = text2k("%s: Failed to unmap the device %s", kTag, uid[7].c_str());
    if (jobFailed)
        setFallbackError(dev, HOST_ERR_UNMAP_FAILED, text.c_str());
    else
        setVerdict(dev, HOST_ERR_UNMAP_FAILED, text.c_str());
}

// One hide of the copy through these initiators. Refused: the device carries its error. A hide whose
// outcome is unread (its answer lost, the login refused, its job not read to its end or never named)
// or whose job ended failed goes on to the read after the hide, which decides.
BatchUnmapping::Hidden BatchUnmapping::hideThrough(Device& d, LSISnapshot& snap, const std::string& ports) {
    SnapInfo* dev = d.dev;
    const Uid& uid = d.uid;
    snap.m_InitiatorPorts = ports;
    // The outcome read below is this hide's own, also when it stops before it sends.
    snap.ForgetOutcome();
    const int hidden = snap.UnmapSnap();
    // Whatever the answer, the attempt may have changed the view's masking: it is asked again.
    m_Views.MaskingChanged(snap.m_SystemName, snap.m_TargetDev, snap.m_TargetDevPath);
    const KxMethodOutcome& o = snap.LastOutcome();
    if (o.unread()) return Hidden::Unread;
    if (hidden == 0) return Hidden::Done;
    if (o.refused() && o.jobStarted()) return Hidden::JobEndedFailed;
    const std::string text = text2k("%s: Failed to unmap the device %s", kTag, uid[7].c_str());
    // The refusal's own text, where it brought one, goes before this one, which is then not logged either.
    setFallbackError(dev, 60013, text.c_str());
    logText(dev, 2, "%s: Snap device %s [%s] is left as it was: its mappings could not be hidden or read", kTag,
            uid[7].c_str(), uid[8].c_str());
    return Hidden::Refused;
}

// Group mode: whether the copy's group view goes after the unmapping, once the read after the hide
// (after) showed the device's member view (path) mapped to no array host of this host. The devices of
// one group PiT share one decision in the call, made by the last of them to be hidden: an earlier one
// leaves the group view as it is, since a later device's member view is still presented, and the
// decision to that device (decided after the batch when no later device is hidden). The decision reads
// only the member views this call did not read unmapped. With SNAP_FLAG_KEEP_PIT_VIEW nothing is
// detached. False when the detach's outcome could not be settled.
bool BatchUnmapping::detachGroupView(Device& d, LSISnapshot& snap, const std::string& prefix,
                                     const std::string& path, const KxViewMapping& after) {
    SnapInfo* dev = d.dev;
    const Uid& uid = d.uid;
    const bool gone = readPiTTime(dev, snap, prefix).presence == PiTTime::Absent;
    if ((dev->getSnapFlags() & SNAP_FLAG_KEEP_PIT_VIEW) != 0) return true;
    GroupPiTRecord& record = m_Groups.of(uid[1], uid[9]);
    if (record.kept.by != nullptr) {
        // Another host may be using the group view, even when it unmapped the member view since.
        logText(dev, 2,
                "%s: ConsistencyGroupPiTView of ConsistencyGroupPiT[%s] stays attached: its member view [%s] was "
                "shown mapped to another host earlier in this call",
                kTag, snap.m_PiTName.c_str(), record.kept.memberView.c_str());
        dev->setStatus(SNAP_STATUS_NOT_MAPPED);
        return true;
    }
    if (after.OtherHosts()) {
        // The read after the hide showed this member view mapped to another host: that decides.
        keepGroupView(dev, snap, uid, gone, true, path, &after);
        dev->setStatus(SNAP_STATUS_NOT_MAPPED);
        return true;
    }
    const int later = laterDeviceOf(dev, uid);
    if (later == 0) return decideGroupView(dev, snap, uid, gone, path, &after);
    keepGroupView(dev, snap, uid, gone, false, std::string(), nullptr);
    logText(dev, 0,
            "%s: ConsistencyGroupPiTView of ConsistencyGroupPiT[%s] is decided once device %d of this call, "
            "whose copy the mapping check did not find unmapped, is hidden",
            kTag, snap.m_PiTName.c_str(), later);
    m_Leaving.emplace();
    m_Leaving->dev = dev;
    m_Leaving->uid = uid;
    m_Leaving->gone = gone;
    m_Leaving->later = later;
    dev->setStatus(SNAP_STATUS_NOT_MAPPED);
    return true;
}

// The group PiT's one decision, by the device whose member view (path; the read after its hide: after)
// it reads through: the group view is detached when every member view the call did not read unmapped is
// read mapped to no host, else it stays. False when the detach's outcome could not be settled.
bool BatchUnmapping::decideGroupView(SnapInfo* dev, LSISnapshot& snap, const Uid& uid, bool gone,
                                     const std::string& path, const KxViewMapping* after) {
    std::string mappedView;
    bool otherHost = false;
    if (snap.checkCGPiTViewMappings(m_Views, mappedView, &otherHost)) {
        logText(dev, 0,
                "%s: PiTViews of ConsistencyGroupPiTView are not mapped. Removing the ConsistencyGroupPiTView.", kTag);
        return detach(dev, snap, uid);
    }
    keepGroupView(dev, snap, uid, gone, otherHost, mappedView, mappedView == path ? after : nullptr);
    dev->setStatus(SNAP_STATUS_NOT_MAPPED);
    return true;
}

// The group view stays attached (for now, when a later device decides): says why, and a member view
// another host maps (mappedView; shown: the read that showed it so, when it was the device's own) is
// named, and keeps the group view for the group PiT's later devices.
void BatchUnmapping::keepGroupView(SnapInfo* dev, LSISnapshot& snap, const Uid& uid, bool gone, bool otherHost,
                                   const std::string& mappedView, const KxViewMapping* shown) {
    if (gone) {
        // A group view goes only once its member views were all read unmapped, even when its group PiT
        // is shown gone: a view left behind may still present a member to some host.
        logTag(dev, 0, kTag, "The ConsistencyGroupPiT [%s] doesn't exist.", snap.m_PiTName.c_str());
        return;
    }
    logText(dev, 0,
            "%s: Either mappings exists for one or more of PiTViews associated to the "
            "ConsistencyGroupPiTView or ConsistencyGroupPiTView not found. Cannot remove the "
            "ConsistencyGroupPiTView.",
            kTag);
    if (!otherHost) return;
    nameOtherHostsMemberView(dev, snap, uid, mappedView, *m_Ports, shown);
    GroupPiTRecord& record = m_Groups.of(uid[1], uid[9]);
    record.kept.by = dev;
    record.kept.memberView = mappedView;
}

// The decisions left to later devices none of which was hidden (each was settled without a hide): the
// device that left one decides it now, through its own member view.
void BatchUnmapping::decideLeftGroupViews() {
    for (auto& [group, left] : m_Left) {
        SnapInfo* dev = left.dev;
        try {
            logText(dev, 0,
                    "%s: ConsistencyGroupPiTView of ConsistencyGroupPiT[%s] is decided now: device %d of this call, "
                    "which it was left to, was not hidden",
                    kTag, group.second.c_str(), left.later);
            if (decideGroupView(dev, *left.snap, left.uid, left.gone, std::string(), nullptr)) continue;
            // The detach's outcome could not be settled: the view may still present the copy.
            --m_Unmapped;
            dev->setStatus(SNAP_STATUS_UNMAP_FAILED);
        } catch (...) {
            reportUnexpected(dev, text2k("%s: Unexpected failure while working on the device", kTag));
            --m_Unmapped;
            dev->setStatus(SNAP_STATUS_UNMAP_FAILED);
        }
    }
    m_Left.clear();
}

// The position in the batch (from 1) of the next device after this one holding a copy of the same
// group PiT that the mapping check did not find unmapped: it is hidden later in this call, so its
// member view may still be presented now. 0 when there is none. The later devices' identifiers are
// read once, without a log line; a device whose identifier cannot be read counts as another copy.
int BatchUnmapping::laterDeviceOf(SnapInfo* dev, const Uid& uid) {
    const int at = positionIn(m_Devices, m_Count, dev);
    if (!m_GroupPiTsRead) {
        m_GroupPiTsRead = true;
        m_GroupPiTOf.assign(static_cast<std::size_t>(m_Count), {});
        for (int j = at; j < m_Count; ++j) {
            try {
                std::string text;
                if (readUid(m_Devices[j], text)) m_GroupPiTOf[static_cast<std::size_t>(j)] = groupPiTOf(text);
            } catch (...) {
                // A host object that fails here leaves that device to its own step.
            }
        }
    }
    for (int j = at; j < m_Count; ++j) {
        const auto& key = m_GroupPiTOf[static_cast<std::size_t>(j)];
        if (key.first != uid[1] || key.second != uid[9]) continue;
        int checked = SNAP_STATUS_NONE;
        try {
            checked = m_Devices[j]->getStatus();
        } catch (...) {
            // Not known unmapped.
        }
        if (checked != SNAP_STATUS_NOT_MAPPED && checked != SNAP_STATUS_CLONE_NOT_MAPPED) return j + 1;
    }
    return 0;
}

}  // namespace

int kxsoUnmapSnaps(SnapInfo** devices, int count, KXOSUtil* os) { return BatchUnmapping(devices, count, os).run(); }
