// kxso_mapSnaps: presents each copy of a batch to this host (on E-Series arrays through a PiT view
// named after the copy), then rescans the host's buses until the copies' host devices appear.
#include "lsi_plugin/eseries/LsiCGViewMemory.h"
#include "lsi_plugin/eseries/LsiEseriesSupport.h"
#include "lsi_plugin/ops/GroupPiTDecisions.h"
#include "lsi_plugin/ops/KxsoOps.h"
#include "lsi_plugin/ops/OpsSupport.h"

#include "include/KxSmisJob.h"
#include "platform/KxClock.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace kxops;
using namespace KXSO;

namespace {

const char* const kTag = "kxso_mapSnaps";

// Takes back a PiT view that this call attached but could not record: a view the host does not
// know of would stay on the array unnamed. Logs its path at error level when that fails too.
void dropView(SnapInfo* dev, LSISnapshot& snap, const std::string& pitName) {
    if (snap.RemovePiTView() == SNAP_STATUS_DELETED) {
        logText(dev, 1, "%s: Detached the unrecorded PiT view of PiT[%s]", kTag, pitName.c_str());
        return;
    }
    // A detach whose job ended failed says how it ended.
    const KxMethodOutcome& o = snap.LastOutcome();
    const std::string job = o.refused() && o.jobStarted() ? " (ModifyReplicaSynchronization: " + o.text + ")" : "";
    char text[2048];
    std::snprintf(text, sizeof text, "%s: PiT view [%s] of PiT[%s] could not be recorded nor detached%s", kTag,
                  snap.m_TargetDevPath.c_str(), pitName.c_str(), job.c_str());
    // The removal read's verdict on the detach.
    setVerdict(dev, 60558, text);
}

// Leaves a view another host maps, or whose mappings could not be read, exactly as it is: it is not
// renamed, made read-write or mapped here, and no view is attached beside it. The device says so: 10
// with 60551 for another host's view; 11 when its mappings could not be read (the read's error stands);
// 60551 for a view mapped to this host that the copy does not record (the status stays the check's).
// checkedOtherHost: the mapping check found it another host's, whatever the read says.
void leaveView(SnapInfo* dev, const std::string& pitName, const std::string& viewId, const std::string& viewPath,
               const KxViewMapping& use, bool checkedOtherHost = false) {
    const char* const left = "the view is left as it is (not renamed, made read-write or mapped to this host) and "
                             "the copy is not mapped";
    const std::string hosts = use.HostsText();
    if (!checkedOtherHost && use.kind == KxViewMapping::Unreadable) {
        dev->setStatus(SNAP_STATUS_MAP_CHECK_FAILED);
        logText(dev, 2, "%s: Whom PiT view %s [%s] of PiT[%s] is mapped to could not be read; %s", kTag,
                viewId.c_str(), viewPath.c_str(), pitName.c_str(), left);
        return;
    }
    if (!checkedOtherHost && use.kind == KxViewMapping::ThisHostAlone) {
        setError(dev, HOST_ERR_HOST_MAPPINGS_FOUND,
                 text2k("%s: PiT view %s [%s] of PiT[%s] is mapped to this host but is not the view this copy "
                        "records: %s; the view is left as it is and the copy is not mapped",
                        kTag, viewId.c_str(), viewPath.c_str(), pitName.c_str(), hosts.c_str())
                     .c_str());
        return;
    }
    dev->setStatus(SNAP_STATUS_MAPPED_OTHER_HOST);
    // Each array host as this host's or another's; one of this host's that serves other initiators too
    // is named with them.
    const std::string owners = hosts.empty() ? std::string("another host") : use.OwnersText();
    const std::string foreign = use.kind == KxViewMapping::HereAndElsewhere
                                    ? "; initiators this host does not have: " + use.ForeignText()
                                    : std::string();
    setError(dev, HOST_ERR_HOST_MAPPINGS_FOUND,
             text2k("%s: PiT view %s [%s] of PiT[%s] is mapped to %s%s; %s", kTag, viewId.c_str(), viewPath.c_str(),
                    pitName.c_str(), owners.c_str(), foreign.c_str(), left)
                 .c_str());
}

// Whom a view found for the copy is mapped to, as far as mapping it here needs: the recorded view the
// mapping check read mapped to no host (checked 14), and a view this call knows mapped to no host, are
// not asked again.
KxViewMapping useOf(LSISnapshot& snap, LsiCGViewMemory& views, const std::string& path, bool recorded, int checked,
                    const std::vector<std::string>& hostPorts) {
    if ((recorded && checked == SNAP_STATUS_NOT_MAPPED) || views.KnownUnmapped(snap.m_SystemName, path)) {
        KxViewMapping unmapped;
        unmapped.kind = KxViewMapping::Unmapped;
        return unmapped;
    }
    return snap.ReadViewMapping(path, [&] { return hostPorts; });
}

// The error of an attach answered as done (0, or a job read completing) whose PiT shows no view after it.
std::string noViewText(const std::string& pitName) {
    return text2k("%s: PiT[%s] was not attached to a PiT view: ModifySettingsDefineState (Operation 5) was "
                  "answered as done, yet no view of the PiT is found",
                  kTag, pitName.c_str());
}

// A view is renamed, opened and mapped here only when it is mapped to no host, or is the copy's
// recorded view mapped to this host only.
bool usable(const KxViewMapping& use, bool recorded) {
    return use.kind == KxViewMapping::Unmapped || (recorded && use.kind == KxViewMapping::ThisHostAlone);
}

// One call of kxso_mapSnaps: the batch's host values and the steps each device goes through, in the
// order the entry point takes them, then the rescans until the mapped copies' host devices appear.
class BatchMapping {
public:
    BatchMapping(SnapInfo** devices, int count, KXOSUtil* os)
        : m_Devices(devices), m_Count(count), m_Os(os), m_First(devices[0]),
          m_FoundFlags(static_cast<size_t>(count), false) {}
    int run();

private:
    // What the batch does after a step of a device.
    enum class Next { Go, NextDevice, StopBatch };
    // A device, as far as its step has come.
    struct Device {
        SnapInfo* dev = nullptr;
        short engine = 0;
        Uid uid;
        std::string name;
    };

    // What the PiT shows after an attach that did not name its view: the views (group mode: group views)
    // new since the listing before the attach, and whether one of them is provably the attach's own: the
    // only new one, and a read shows it (group mode: each of its member views) mapped to no host. A PiT
    // gets a view attached only when that listing showed none, so every view listed now is new.
    struct AttachLook {
        bool read = false;
        std::vector<LSISnapshot::PiTViewFound> fresh;
        bool provable = false;
        std::string why;  // read and not provable: why not
    };

    Next mapDevice(SnapInfo* dev, MappingCheck check);
    Next checkStatus(SnapInfo* dev, MappingCheck check);
    Next readCopy(Device& d);
    int statusBefore(const SnapInfo* dev) const;
    bool targetShownThere(const Device& d, LSISnapshot& snap);
    Next initSnapshot(Device& d, LSISnapshot& snap, std::string& prefix);
    bool pitViewSteps(Device& d, LSISnapshot& snap, const std::string& prefix);
    void describePiT(Device& d, LSISnapshot& snap, const std::string& prefix);
    void copyGone(const Device& d, const char* pit);
    void leaveOtherHostsView(const Device& d, LSISnapshot& snap);
    bool groupView(const Device& d, LSISnapshot& snap, int checked);
    bool copysGroupView(const Device& d, LSISnapshot& snap, GroupPiTRecord::GroupView& view);
    bool attachGroupView(const Device& d, LSISnapshot& snap, GroupPiTRecord::GroupView& view);
    bool pitView(Device& d, LSISnapshot& snap, int checked, bool& attachedHere);
    bool attachView(Device& d, LSISnapshot& snap);
    // decide: whether one new view is provably the attach's own is read too.
    AttachLook lookAfterAttach(LSISnapshot& snap, bool decide = true);
    void attachNotDone(const Device& d, LSISnapshot& snap);
    void reportUnreadAttach(KXSO::SnapInfo* dev, LSISnapshot& snap);
    std::string whoseView(LSISnapshot& snap, const LSISnapshot::PiTViewFound& view);
    bool mappedToNoHost(LSISnapshot& snap, const LSISnapshot::PiTViewFound& view, std::string& why);
    bool viewOfUnnamedAttach(const Device& d, LSISnapshot& snap, std::string& viewId, std::string& viewPath);
    void leaveNewViews(const Device& d, LSISnapshot& snap, const AttachLook& look, const char* attach);
    bool recordView(Device& d, LSISnapshot& snap, bool attachedHere);
    void recordUnreadView(Device& d, LSISnapshot& snap, const std::string& why, bool report);
    bool expose(const Device& d, LSISnapshot& snap);
    void settleAttachedGroupViews();
    void waitForHostDevices();
    void rescan(int retries);
    void findHostDevice(int i, const std::vector<std::string>& candidates);
    int result();

    SnapInfo** m_Devices;
    int m_Count;
    KXOSUtil* m_Os;
    SnapInfo* m_First;
    KxsoHostPreamble m_Host;
    // The host's devices before the mapping, and the initiators the copies are exposed to.
    std::vector<std::string> m_Before;
    std::string m_Initiators;
    // What the mapping check came to for each device, and each device's status before it.
    std::vector<MappingCheck> m_Checks;
    std::vector<int> m_StatusesBefore;
    // Member views of consistency-group views, listed once for this call's devices.
    LsiCGViewMemory m_Views;
    // What this call decided about each group PiT its devices share: the copy's group view, or why none
    // of its views is mapped.
    GroupPiTDecisions m_Groups;
    int m_Mapped = 0;
    int m_Found = 0;
    // By device: its host device was found.
    std::vector<bool> m_FoundFlags;
    // The copies this call exposed on the provider's answer of done, with their status before: one
    // whose host device never appears is mapped only when a read shows it.
    struct Exposed {
        std::unique_ptr<LSISnapshot> snap;
        int before = 0;
    };
    std::map<SnapInfo*, Exposed> m_Exposed;
    // The group views this call attached, by array and group PiT: whether a device of the call recorded
    // one of its member views; else the devices of the group PiT that failed, and the attaching device's
    // copy to take the group view back through.
    struct AttachedGroupView {
        std::string path;
        std::string name;
        SnapInfo* by = nullptr;
        bool recorded = false;
        std::vector<SnapInfo*> failed;
        std::unique_ptr<LSISnapshot> snap;
    };
    std::map<std::pair<std::string, std::string>, AttachedGroupView> m_AttachedGroupViews;
};

int BatchMapping::run() {
    logTag(m_First, 0, kTag, "Going to map [%d] snap/clone device(s) to the host", m_Count);
    if (!runHostPreamble(m_Devices, m_Count, m_Os, kTag, KXSO_PREAMBLE_MAP, m_Host)) return 1;
    m_Before = m_Host.devices;
    logVolumes(m_First, kTag, m_Before);
    // Each device's status says what the check found: not mapped, mapped here, or another host's. The
    // statuses before it tell whether a snapshot's or clone's snap completed.
    m_StatusesBefore = statusesOf(m_Devices, m_Count);
    isMappedBeforeMapping(m_Devices, m_Count, m_Os, m_Checks);
    m_Initiators = convertHbaList(m_First, m_Host.initiators, m_Host.iscsi);
    for (int i = 0; i < m_Count; ++i) {
        if (mapDevice(m_Devices[i], m_Checks[static_cast<size_t>(i)]) != Next::StopBatch) continue;
        // The devices the stop left unmapped fail with the stopping device's error, as not attempted.
        for (int k = i + 1; k < m_Count; ++k) {
            const int status = m_Devices[k]->getStatus();
            if (status != SNAP_STATUS_MAPPED && status != SNAP_STATUS_VISIBLE_ON_HOST)
                passOnError(m_Devices[i], m_Devices[k], i + 1);
        }
        break;
    }
    settleAttachedGroupViews();
    // The copies mapped before a stop still get the rescan and their host devices.
    waitForHostDevices();
    return result();
}

// One device: its copy read and described, its PiT view found or attached and recorded (E-Series),
// and the copy exposed to this host's initiators.
BatchMapping::Next BatchMapping::mapDevice(SnapInfo* dev, MappingCheck check) {
    try {
        Next next = checkStatus(dev, check);
        if (next != Next::Go) return next;
        Device d;
        d.dev = dev;
        if ((next = readCopy(d)) != Next::Go) return next;
        auto owned = std::make_unique<LSISnapshot>();
        LSISnapshot& snap = *owned;
        snap.SetLogger(dev);
        std::string prefix;
        if ((next = initSnapshot(d, snap, prefix)) != Next::Go) return next;
        if (d.engine == kEngineEseries) {
            snap.m_TargetDev = d.uid[7];
            snap.m_TargetDevPath = d.uid[8];
            const bool steps = pitViewSteps(d, snap, prefix);
            auto attached = m_AttachedGroupViews.find({snap.m_SystemName, snap.m_PiTName});
            if (snap.m_ConsistencyMode && attached != m_AttachedGroupViews.end()) {
                // Whether the group view this call attached is recorded through this device's member view.
                AttachedGroupView& view = attached->second;
                if (steps) view.recorded = true;
                if (!steps) view.failed.push_back(dev);
                if (!steps && view.by == dev) view.snap = std::move(owned);
            }
            if (!steps) return Next::NextDevice;
        } else if (check == MappingCheck::Unreached && !targetShownThere(d, snap)) {
            return Next::NextDevice;
        }
        const int before = dev->getStatus();
        if (expose(d, snap)) m_Exposed[dev] = Exposed{std::move(owned), before};
    } catch (...) {
        // A failure inside the device's step fails that device only.
        reportUnexpected(dev, text2k("%s: Unexpected failure while working on the device", kTag));
    }
    return Next::NextDevice;
}

// A copy the check did not find stops the batch; one mapped already counts as mapped. A check the
// provider took no connection for found nothing: the copy is mapped as one the check cannot tell of.
BatchMapping::Next BatchMapping::checkStatus(SnapInfo* dev, MappingCheck check) {
    const int status = dev->getStatus();
    if (status == SNAP_STATUS_NONE && check != MappingCheck::Unreached) {
        setError(dev, 60558, text2k("%s: Failed, could not find snap device", kTag).c_str());
        return Next::StopBatch;
    }
    if (status == SNAP_STATUS_MAPPED || status == SNAP_STATUS_VISIBLE_ON_HOST) {
        ++m_Mapped;
        return Next::NextDevice;
    }
    return Next::Go;
}

// The engine, the stored unique identifier and the copy's name.
BatchMapping::Next BatchMapping::readCopy(Device& d) {
    SnapInfo* dev = d.dev;
    d.engine = getSnapEngineType(dev);
    std::string text;
    if (!readUid(dev, text)) logText(dev, 2, "%s: Failed to get metadata [id : %d]", kTag, kMetaUid);
    const bool parsed = splitUid(dev, text, d.uid);
    if (!parsed) logText(dev, 2, "%s: Failed to parse unique identifier [%s]", kTag, text.c_str());
    // A copy whose snap did not complete records no PiT (group mode: the group's own path in its place),
    // one without a usable identifier names nothing: there is nothing to map, and nothing is sent.
    const std::string noCopy = noCopyReason(text, parsed, d.uid, d.engine, statusBefore(dev));
    if (!noCopy.empty()) {
        dev->setStatus(SNAP_STATUS_MAP_CHECK_FAILED);
        setError(dev, HOST_ERR_CIMOM_TIMEOUT, text2k("%s: no copy to map: %s", kTag, noCopy.c_str()).c_str());
        return Next::NextDevice;
    }
    clearNullTarget(d.uid, d.engine);
    d.name = snapNameOf(dev);
    logText(dev, 0, "%s: Snap Device[%s], Source Device [%s] and Snap Name [%s]", kTag, d.uid[7].c_str(),
            d.uid[4].c_str(), d.name.c_str());
    return Next::Go;
}

// The device's host status as the call found it.
int BatchMapping::statusBefore(const SnapInfo* dev) const {
    for (int i = 0; i < m_Count; ++i)
        if (m_Devices[i] == dev) return m_StatusesBefore[static_cast<size_t>(i)];
    return -1;
}

// The array's provider parameters and the copy's stored ones, with the class prefix of its paths.
BatchMapping::Next BatchMapping::initSnapshot(Device& d, LSISnapshot& snap, std::string& prefix) {
    if (!initArrayParams(snap, d.dev, d.uid[1].c_str(), false)) {
        logText(d.dev, 2, "%s: Failed to initialize the Array parameters", kTag);
        d.dev->setStatus(SNAP_STATUS_NONE);
        return Next::NextDevice;
    }
    KX_SMIS_SNAP::KxSnapParams params = storedSnapParams(d.uid, d.name);
    snap.SetSnapInfo(params);
    prefix = rewritePrefixes(snap, d.uid);
    if (prefix.empty()) logTag(d.dev, 0, kTag, "Unable to verify the class name for existing Paths.");
    return Next::Go;
}

// The PiT view steps of one E-Series copy: the view to map is found (the recorded one, one mapped to
// no host, the group view's member) or attached, and recorded under the copy's name. False when the
// copy is not to be mapped.
bool BatchMapping::pitViewSteps(Device& d, LSISnapshot& snap, const std::string& prefix) {
    describePiT(d, snap, prefix);
    // What the mapping check found of the recorded view.
    const int checked = d.dev->getStatus();
    if (checked == SNAP_STATUS_MAPPED_OTHER_HOST) {
        leaveOtherHostsView(d, snap);
        return false;
    }
    bool attachedHere = false;
    if (snap.m_ConsistencyMode ? !groupView(d, snap, checked) : !pitView(d, snap, checked, attachedHere))
        return false;
    return recordView(d, snap, attachedHere);
}

// Another engine's copy whose mapping check the provider took no connection for: the target the copy
// records is sent to ExposePaths only once a read shows it still on the array (an E-Series copy's view is
// found through its PiT's views first). Gone, there is no copy to map (11, 60541); a read that fails
// leaves the mapping unknown (11, the read's error). Nothing is sent either way.
bool BatchMapping::targetShownThere(const Device& d, LSISnapshot& snap) {
    KX_SMIS_SNAP::KxSnapViewParams view;
    view.targetDev = d.uid[7];
    view.targetDevPath = d.uid[8];
    snap.SetSnapViewInfo(view);
    bool undecided = false;
    const int status = snap.GetSnapStatus(undecided);
    if (!undecided && status != SNAP_STATUS_GONE) return true;
    d.dev->setStatus(SNAP_STATUS_MAP_CHECK_FAILED);
    if (status == SNAP_STATUS_GONE) {
        setError(d.dev, HOST_ERR_CIMOM_TIMEOUT,
                 text2k("%s: snap device [%s] is no longer on array [%s]: there is no copy to map", kTag,
                        d.uid[7].c_str(), d.uid[1].c_str())
                     .c_str());
    } else {
        logText(d.dev, 2, "%s: Whether snap device [%s] is still on array [%s] could not be read; it is not mapped",
                kTag, d.uid[7].c_str(), d.uid[1].c_str());
    }
    return false;
}

// The copy's PiT (group PiT) is no longer on its array: there is nothing to map, and nothing is sent (11).
void BatchMapping::copyGone(const Device& d, const char* pit) {
    d.dev->setStatus(SNAP_STATUS_MAP_CHECK_FAILED);
    setError(d.dev, HOST_ERR_CIMOM_TIMEOUT,
             text2k("%s: %s[%s] is no longer on array [%s]: there is no copy to map", kTag, pit, d.uid[9].c_str(),
                    d.uid[1].c_str())
                 .c_str());
}

// The copy's PiT (or group PiT) and its group, and when the PiT was taken, for the log.
void BatchMapping::describePiT(Device& d, LSISnapshot& snap, const std::string& prefix) {
    Uid& uid = d.uid;
    snap.m_PiTOperation = PIT_OP_CREATE;
    snap.m_PiTName = uid[9];
    snap.m_ConsistencyMode = false;
    uid[10] = groupOf(uid[10]);
    snap.m_ConsistencyGroupName = uid[10];
    if (!uid[10].empty()) {
        snap.m_ConsistencyMode = true;
        logTag(d.dev, 0, kTag, "Consistency Group name [%s]", uid[10].c_str());
    }
    const std::string when = pitCreatedAt(snap, prefix, uid[9]);
    logTag(d.dev, 1, kTag, "PiT/CGPiT [%s] was created at [%s]", uid[9].c_str(), when.c_str());
}

// The check found the recorded view mapped to another host: it is left as it is, named with the hosts
// that map it when they can be read.
void BatchMapping::leaveOtherHostsView(const Device& d, LSISnapshot& snap) {
    const std::string& recordedPath = d.uid[8];
    KxViewMapping use;
    if (!recordedPath.empty()) use = snap.ReadViewMapping(recordedPath, [&] { return m_Host.everyInitiator; });
    leaveView(d.dev, d.uid[9], d.uid[7], recordedPath, use, true);
}

// Group mode: this device's member view in the copy's group view, which the batch's devices of the
// group PiT decide once (see copysGroupView).
bool BatchMapping::groupView(const Device& d, LSISnapshot& snap, int checked) {
    SnapInfo* dev = d.dev;
    GroupPiTRecord::GroupView& view = m_Groups.of(snap.m_SystemName, snap.m_PiTName).view;
    if (view.state == GroupPiTRecord::GroupView::Unknown && !copysGroupView(d, snap, view)) return false;
    switch (view.state) {
        case GroupPiTRecord::GroupView::Chosen: break;
        case GroupPiTRecord::GroupView::Gone: copyGone(d, "CGPiT"); return false;
        case GroupPiTRecord::GroupView::Unread:
            logTag(dev, 2, kTag, "Whether CGPiT[%s] has a view could not be read for an earlier device of this call.",
                   snap.m_PiTName.c_str());
            dev->setStatus(SNAP_STATUS_MAP_CHECK_FAILED);
            passOnError(view.by, dev);
            return false;
        default:
            // An earlier device's attach was not done, or left views of this group PiT that may be this
            // call's: none of them is taken for this device either.
            logText(dev, 2, "%s: CGPiT[%s] is not mapped: the attach of an earlier device of this call gave it no group "
                    "view that is provably this call's, so none of its views is taken",
                    kTag, snap.m_PiTName.c_str());
            passOnError(view.by, dev);
            return false;
    }
    if (snap.GetTargetPiTView(view.path, m_Views) != SNAP_STATUS_DONE) {
        logText(dev, 2, "%s: Failed to set target volume from ConsistencyGroupPiTView [%s]", kTag, view.name.c_str());
        return false;
    }
    // A member view of a group view this call attached is read too: another host may have mapped it
    // before the attach's answer came.
    const bool recorded = lsi_eseries::SameObject(snap.m_TargetDevPath, d.uid[8]);
    const KxViewMapping use = useOf(snap, m_Views, snap.m_TargetDevPath, recorded, checked, m_Host.everyInitiator);
    if (usable(use, recorded)) return true;
    leaveView(dev, d.uid[9], snap.m_TargetDev, snap.m_TargetDevPath, use);
    return false;
}

// The copy's group view, decided once for the batch's devices of the group PiT by the first of them: the
// view this call attaches when the group PiT has none; else its only view, or of several the one holding
// the member view this device records, else the first whose member view of this device is mapped to no
// host, else the first listed. A group view another host attaches later in the call is never taken.
// False when the device fails here (its status and error set); the record says why for the later
// devices.
bool BatchMapping::copysGroupView(const Device& d, LSISnapshot& snap, GroupPiTRecord::GroupView& view) {
    SnapInfo* dev = d.dev;
    view.by = dev;
    std::vector<LSISnapshot::PiTViewFound> found;
    const int read = snap.GetPiTViews(found);
    if (read == 1) {
        view.state = GroupPiTRecord::GroupView::Gone;
        return true;
    }
    if (read < 0) {
        logTag(dev, 2, kTag,
               "Unable to Check whether the ConsistencyGroupPiTView is already created or not for CGPiT[%s].",
               snap.m_PiTName.c_str());
        dev->setStatus(SNAP_STATUS_MAP_CHECK_FAILED);
        view.state = GroupPiTRecord::GroupView::Unread;
        return false;
    }
    if (found.empty()) return attachGroupView(d, snap, view);
    const LSISnapshot::PiTViewFound* chosen = found.size() == 1 ? &found.front() : nullptr;
    // Several group views: the copy's is the one holding its recorded member view, wherever it is listed;
    // without one, the first whose member view of this device a read shows mapped to no host (as a PiT's
    // views are chosen), else the first listed, which the device's check then refuses.
    for (const LSISnapshot::PiTViewFound& v : found) {
        if (chosen != nullptr || d.uid[8].empty()) break;
        if (snap.GetTargetPiTView(v.path, m_Views) == SNAP_STATUS_DONE &&
            lsi_eseries::SameObject(snap.m_TargetDevPath, d.uid[8]))
            chosen = &v;
    }
    for (const LSISnapshot::PiTViewFound& v : found) {
        if (chosen != nullptr) break;
        if (snap.GetTargetPiTView(v.path, m_Views) != SNAP_STATUS_DONE) continue;
        const KxViewMapping use = useOf(snap, m_Views, snap.m_TargetDevPath, false, 0, m_Host.everyInitiator);
        if (use.kind != KxViewMapping::Unmapped) continue;
        m_Views.KeepUnmapped(snap.m_SystemName, snap.m_TargetDevPath, snap.m_TargetDev);
        chosen = &v;
    }
    if (chosen == nullptr) chosen = &found.front();
    view.state = GroupPiTRecord::GroupView::Chosen;
    view.path = chosen->path;
    view.name = chosen->id;
    return true;
}

// The group PiT has no view: one is attached, and it is the copy's only when it is provably the
// attach's own. After an attach that was not done, or whose view cannot be told, the group PiT is
// undecided for the rest of the call.
bool BatchMapping::attachGroupView(const Device& d, LSISnapshot& snap, GroupPiTRecord::GroupView& view) {
    SnapInfo* dev = d.dev;
    view.state = GroupPiTRecord::GroupView::Undecided;
    // The group PiT listed no view, so the member view the copy records from an earlier mapping went with
    // its group view (detached at unmapping, say): given as the attach's target it would be sent as a view
    // to reuse. Without one the attach makes a new group view and names it, as the PiT attach does.
    snap.m_TargetDev.clear();
    snap.m_TargetDevPath.clear();
    if (snap.ModifyPiT(5) != SNAP_STATUS_DONE) {
        logText(dev, 2, "%s: Failed to attach PiT[%s] to target volume.", kTag, snap.m_PiTName.c_str());
        attachNotDone(d, snap);
        return false;
    }
    std::string viewName = snap.m_TargetDev;
    std::string viewPath = snap.m_TargetDevPath;
    if (viewPath.empty() && !viewOfUnnamedAttach(d, snap, viewName, viewPath)) return false;
    view.state = GroupPiTRecord::GroupView::Chosen;
    view.path = viewPath;
    view.name = viewName;
    AttachedGroupView& attached = m_AttachedGroupViews[{snap.m_SystemName, snap.m_PiTName}];
    attached.path = viewPath;
    attached.name = viewName;
    attached.by = dev;
    return true;
}

// PiT-group mode: an existing view of the PiT is mapped again rather than a second one attached: the
// recorded view (kept at unmapping, or left by an earlier call), else the first one mapped to no host.
// When none may be used, the most telling one is named: another host's, then one that could not be
// read. A PiT without a view gets one attached (attachedHere).
bool BatchMapping::pitView(Device& d, LSISnapshot& snap, int checked, bool& attachedHere) {
    std::vector<LSISnapshot::PiTViewFound> found;
    const int read = snap.GetPiTViews(found);
    if (read == 1) {
        copyGone(d, "PiT");
        return false;
    }
    if (read < 0) {
        // Not knowing whether the PiT has its view is no answer that it has none: attaching now could
        // give the PiT a second view.
        logTag(d.dev, 2, kTag, "Unable to check whether PiT[%s] has a view already.", snap.m_PiTName.c_str());
        d.dev->setStatus(SNAP_STATUS_MAP_CHECK_FAILED);
        return false;
    }
    std::stable_partition(found.begin(), found.end(), [](const LSISnapshot::PiTViewFound& v) { return v.named; });
    const auto weight = [](const KxViewMapping& m) {
        return m.OtherHosts() ? 2 : m.kind == KxViewMapping::Unreadable ? 1 : 0;
    };
    const LSISnapshot::PiTViewFound* chosen = nullptr;
    const LSISnapshot::PiTViewFound* refused = nullptr;
    KxViewMapping refusal;
    for (const LSISnapshot::PiTViewFound& v : found) {
        const KxViewMapping use = useOf(snap, m_Views, v.path, v.named, checked, m_Host.everyInitiator);
        if (usable(use, v.named)) {
            chosen = &v;
            break;
        }
        if (refused == nullptr || weight(use) > weight(refusal)) {
            refused = &v;
            refusal = use;
        }
        // The copy's own view is not traded for another one.
        if (v.named) break;
    }
    if (chosen == nullptr && refused != nullptr) {
        leaveView(d.dev, d.uid[9], refused->id, refused->path, refusal);
        return false;
    }
    if (chosen != nullptr) {
        snap.m_TargetDev = chosen->id;
        snap.m_TargetDevPath = chosen->path;
        return true;
    }
    attachedHere = true;
    return attachView(d, snap);
}

// A new view attached to the PiT, which listed none. The view the answer names, or else the one view
// the PiT shows after it, is mapped here only when a read shows it mapped to no host (another host may
// act on the PiT while the answer is on its way). A failed attach takes back only a view provably its
// own; any other view it may have made is named, never taken back.
bool BatchMapping::attachView(Device& d, LSISnapshot& snap) {
    SnapInfo* dev = d.dev;
    snap.m_TargetDev.clear();
    snap.m_TargetDevPath.clear();
    const int rc = snap.ModifyPiT(5);
    if (rc == SNAP_STATUS_DONE && snap.m_TargetDevPath.empty()) {
        std::string id, path;
        if (!viewOfUnnamedAttach(d, snap, id, path)) return false;
        snap.m_TargetDev = id;
        snap.m_TargetDevPath = path;
        if (!id.empty()) return true;
    } else if (rc == SNAP_STATUS_DONE && !snap.m_TargetDev.empty()) {
        const KxViewMapping use = snap.ReadViewMapping(snap.m_TargetDevPath, [&] { return m_Host.everyInitiator; });
        if (usable(use, false)) return true;
        if (use.kind == KxViewMapping::Unreadable) {
            // The view is this call's all the same: recorded, neither renamed nor opened nor mapped; the read's
            // error is the device's.
            d.dev->setStatus(SNAP_STATUS_MAP_CHECK_FAILED);
            recordUnreadView(d, snap, "whom it is mapped to could not be read", false);
            return false;
        }
        logText(dev, 2, "%s: PiT view %s [%s] of PiT[%s] was made by this call and is left on the array", kTag,
                snap.m_TargetDev.c_str(), snap.m_TargetDevPath.c_str(), snap.m_PiTName.c_str());
        leaveView(dev, d.uid[9], snap.m_TargetDev, snap.m_TargetDevPath, use);
        return false;
    }
    if (rc == SNAP_STATUS_DONE) {
        recordUnreadView(d, snap, !snap.m_ViewIdUnread.empty() ? snap.m_ViewIdUnread : "its id is not known", true);
        return false;
    }
    logText(dev, 2, "%s: Failed to attach PiT[%s] to target volume.", kTag, snap.m_PiTName.c_str());
    attachNotDone(d, snap);
    return false;
}

// PiT-group mode: the attach was answered done naming its view, and a read after it failed (the view's id,
// or whom it is mapped to): why. The view is this call's: the copy records it (by its path, and its id when
// read), so that unmap and delete act on it by their own reads and a later map reads it again and maps it;
// this call neither renames, opens nor maps it. A view the host refuses to record is taken back. report:
// the device's error says what could not be read (else a read's own error held for it stands).
void BatchMapping::recordUnreadView(Device& d, LSISnapshot& snap, const std::string& why, bool report) {
    SnapInfo* dev = d.dev;
    Uid& uid = d.uid;
    uid[7] = snap.m_TargetDev;
    uid[8] = snap.m_TargetDevPath;
    snap.m_ConsistencyGroupName = "null";
    std::string text;
    if (!formatUniqueId(snap, true, text) || dev->setMetadata(kMetaUid, text.c_str()) == 1) {
        logText(dev, 2, "Failed to set metadata [id : %d]", kMetaUid);
        dropView(dev, snap, uid[9]);
        setError(dev, HOST_ERR_CIMOM_TIMEOUT,
                 text2k("%s: PiT[%s] is not mapped: its attach (ModifySettingsDefineState, Operation 5) made view [%s], "
                        "but %s, and the host refused to record the view; it was taken back",
                        kTag, snap.m_PiTName.c_str(), uid[8].c_str(), why.c_str())
                     .c_str());
        return;
    }
    const std::string line =
        text2k("%s: PiT[%s] is not mapped: its attach (ModifySettingsDefineState, Operation 5) made view [%s], but %s; "
               "the view is recorded for this copy: map again to map it, or unmap and delete it",
               kTag, snap.m_PiTName.c_str(), uid[8].c_str(), why.c_str());
    if (report)
        setError(dev, HOST_ERR_CIMOM_TIMEOUT, line.c_str());
    else
        logText(dev, 2, "%s", line.c_str());
}

// An attach that did not end done. One refused by its answer (a return value, a CIM error, an HTTP error
// status), or never sent, made nothing: nothing is looked for, and its error stands. One that ended
// failed, or whose outcome is unread (its answer lost, the login refused, its job no longer found, not
// read, still running when the tries were used up, or never named), may have made a view that cannot be
// told from one another host attached meanwhile: nothing is renamed, exposed, recorded or taken back
// after it. The views new since the listing before it are named at error level with whom they are mapped
// to, and the device fails 60558; the host's next mapping reuses a view of the PiT mapped to no host.
// With no new view, a failed job's own error stands and an unread outcome is reported as what was met
// (60558 when its job may still make a view). When the look fails, the device fails 60558, after a job that
// ended failed as after an unread outcome: such a job may have made a view this call could not read back.
// In group mode the batch's other devices of the group PiT take none of its views after any attach not
// done (the group PiT's record says so).
void BatchMapping::attachNotDone(const Device& d, LSISnapshot& snap) {
    const KxMethodOutcome& o = snap.m_PiTModification;
    if (!o.sent() || (o.refused() && !o.jobStarted())) return;
    const AttachLook look = readsGonePast(snap, [&] { return lookAfterAttach(snap, false); });
    if (look.read && look.fresh.empty()) {
        if (o.unread()) reportUnreadAttach(d.dev, snap);
        return;
    }
    // What was met, never an empty reason.
    const std::string met = !o.text.empty() ? o.text : !o.report.empty() ? o.report : "no answer could be read";
    const std::string attach =
        o.refused() ? "its attach (ModifySettingsDefineState, Operation 5) ended failed"
        : o.done()  ? "its attach (ModifySettingsDefineState, Operation 5) was answered done, yet what it made could "
                      "not be read"
                    : "the outcome of its attach (ModifySettingsDefineState, Operation 5) could not be read (" + met + ")";
    leaveNewViews(d, snap, look, attach.c_str());
}

// An attach whose outcome is unread and after which the PiT shows no new view: the device carries what
// was met; one whose job may still make a view fails 60558, as that view would be recorded nowhere.
void BatchMapping::reportUnreadAttach(SnapInfo* dev, LSISnapshot& snap) {
    const KxMethodOutcome& o = snap.m_PiTModification;
    const bool group = snap.m_ConsistencyMode;
    const char* pit = group ? "CGPiT" : "PiT";
    if (o.mayStillRun()) {
        setError(dev, 60558,
                 text2k("%s: %s[%s] is not mapped: the outcome of its attach (ModifySettingsDefineState, Operation 5) "
                        "could not be read (%s), and no %s of it is new yet; a %s the attach may still make is not "
                        "recorded and must be compared with the host's records",
                        kTag, pit, snap.m_PiTName.c_str(), o.text.c_str(), group ? "group view" : "view",
                        group ? "group view" : "view")
                     .c_str());
        return;
    }
    const bool login = o.why == KxMethodOutcome::LoginRefused;
    const std::string text =
        o.answerUnread() && !o.report.empty()
            ? o.report
            : text2k("%s: %s[%s] was not attached to a view: the outcome of its attach (ModifySettingsDefineState, "
                     "Operation 5) could not be read (%s), and no %s of it is new since the attach",
                     kTag, pit, snap.m_PiTName.c_str(), o.text.c_str(), group ? "group view" : "view");
    setError(dev, login ? KxCimConnection::kAuthFailureError : HOST_ERR_CIMOM_TIMEOUT, text.c_str());
}

BatchMapping::AttachLook BatchMapping::lookAfterAttach(LSISnapshot& snap, bool decide) {
    AttachLook look;
    if (snap.GetPiTViews(look.fresh) < 0) return look;
    look.read = true;
    if (!decide) return look;
    if (look.fresh.size() == 1)
        look.provable = mappedToNoHost(snap, look.fresh.front(), look.why);
    else if (look.fresh.size() > 1)
        look.why = text2k("%zu %s are new since the attach, so which one it made cannot be told", look.fresh.size(),
                          snap.m_ConsistencyMode ? "group views of the CGPiT" : "views of the PiT");
    return look;
}

// Whether reads show the view mapped to no host; group mode: each member view of the group view (this
// device's among them), each one read so remembered for the batch's devices.
bool BatchMapping::mappedToNoHost(LSISnapshot& snap, const LSISnapshot::PiTViewFound& view, std::string& why) {
    const auto whyNot = [](const std::string& viewText, const KxViewMapping& use) {
        return use.kind == KxViewMapping::Unreadable ? "whom " + viewText + " is mapped to could not be read"
                                                     : viewText + " is mapped to a host: " + use.HostsText();
    };
    if (!snap.m_ConsistencyMode) {
        const KxViewMapping use = useOf(snap, m_Views, view.path, false, 0, m_Host.everyInitiator);
        if (use.kind == KxViewMapping::Unmapped) return true;
        why = whyNot("the one view new since the attach", use);
        return false;
    }
    const std::vector<LsiCGViewMemory::Member>* members = nullptr;
    if (snap.GetTargetPiTView(view.path, m_Views) == SNAP_STATUS_DONE)
        members = m_Views.Members(snap.m_SystemName, view.path);
    if (members == nullptr) {
        why = "the member view of this device's source in the one group view new since the attach could not be read";
        return false;
    }
    for (const LsiCGViewMemory::Member& m : *members) {
        const std::string path = snap.GetObjectPathString(m.path);
        const KxViewMapping use = useOf(snap, m_Views, path, false, 0, m_Host.everyInitiator);
        if (use.kind != KxViewMapping::Unmapped) {
            why = whyNot(text2k("member view %s [%s] of the one group view new since the attach", m.id.c_str(),
                                path.c_str()),
                         use);
            return false;
        }
        m_Views.KeepUnmapped(snap.m_SystemName, path, m.id);
    }
    return true;
}

// An attach answered as done (0, or a job a read showed completing) that named no view: the view taken
// is the one the PiT (group mode: the group PiT) shows new since the listing before the attach, when reads
// show it mapped to no host. An attach whose job was no longer found is unread, never done: it does not
// come here (see attachNotDone).
bool BatchMapping::viewOfUnnamedAttach(const Device& d, LSISnapshot& snap, std::string& viewId,
                                       std::string& viewPath) {
    const AttachLook look = lookAfterAttach(snap);
    if (look.provable) {
        viewId = look.fresh.front().id;
        viewPath = look.fresh.front().path;
        return true;
    }
    if (look.read && look.fresh.empty()) {
        setError(d.dev, 60558, noViewText(snap.m_PiTName).c_str());
        return false;
    }
    leaveNewViews(d, snap, look, "the answer of its attach (ModifySettingsDefineState, Operation 5) named no view");
    return false;
}

// The views an attach may have made, when none of them is provably its own: nothing of them is renamed,
// opened, mapped or taken back. Each is named at error level and the device fails 60558; in group mode
// the batch's other devices of the group PiT take none of them either.
void BatchMapping::leaveNewViews(const Device& d, LSISnapshot& snap, const AttachLook& look, const char* attach) {
    SnapInfo* dev = d.dev;
    const bool group = snap.m_ConsistencyMode;
    const char* pit = group ? "CGPiT" : "PiT";
    if (!look.read) {
        setError(dev, 60558,
                 text2k("%s: %s[%s] may have been given a %s this call could not read back; it is not recorded and "
                        "must be compared with the host's records",
                        kTag, pit, snap.m_PiTName.c_str(), group ? "view" : "PiT view")
                     .c_str());
    } else {
        for (const LSISnapshot::PiTViewFound& v : look.fresh) {
            const std::string whose = whoseView(snap, v);
            logText(dev, 2, "%s: %s %s [%s] of %s[%s] may have been made by this call and is left on the array; %s",
                    kTag, group ? "ConsistencyGroupPiTView" : "PiT view", v.id.c_str(), v.path.c_str(), pit,
                    snap.m_PiTName.c_str(), whose.c_str());
        }
        // Why none of them is taken: the look's own reason, else how many are new.
        const char* views = group ? "group views of the CGPiT" : "views of the PiT";
        const std::string why =
            !look.why.empty()        ? look.why
            : look.fresh.size() == 1 ? text2k("1 %s is new since the attach: whether the attach made it cannot be told",
                                              group ? "group view of the CGPiT" : "view of the PiT")
                                     : text2k("%zu %s are new since the attach: which one the attach made, if any, "
                                              "cannot be told",
                                              look.fresh.size(), views);
        setError(dev, 60558,
                 text2k("%s: %s[%s] is not mapped: %s, and %s; no view was renamed, made read-write, mapped or taken "
                        "back",
                        kTag, pit, snap.m_PiTName.c_str(), attach, why.c_str())
                     .c_str());
    }
}

// Whom a view an attach may have made is mapped to, for the line that names it (group mode: each of its
// member views): read as a step the device's outcome does not hang on.
std::string BatchMapping::whoseView(LSISnapshot& snap, const LSISnapshot::PiTViewFound& view) {
    const auto said = [](const KxViewMapping& use) -> std::string {
        switch (use.kind) {
            case KxViewMapping::Unreadable: return "whom it is mapped to could not be read";
            case KxViewMapping::Unmapped: return "it is mapped to no host";
            case KxViewMapping::ThisHostAlone: return "it is mapped to this host: " + use.OwnersText();
            default: return "it is mapped to " + use.OwnersText() + "; another host may be using it";
        }
    };
    const auto ports = [&] { return m_Host.everyInitiator; };
    if (!snap.m_ConsistencyMode) return said(tolerated(snap, [&] { return snap.ReadViewMapping(view.path, ports); }));
    return tolerated(snap, [&]() -> std::string {
        const std::vector<LsiCGViewMemory::Member>* members = nullptr;
        if (snap.GetTargetPiTView(view.path, m_Views) == SNAP_STATUS_DONE)
            members = m_Views.Members(snap.m_SystemName, view.path);
        if (members == nullptr) return "whom its member views are mapped to could not be read";
        std::string mapped;
        for (const LsiCGViewMemory::Member& m : *members) {
            const std::string path = snap.GetObjectPathString(m.path);
            const KxViewMapping use = snap.ReadViewMapping(path, ports);
            if (use.kind == KxViewMapping::Unmapped) continue;
            mapped += (mapped.empty() ? "" : "; ") + text2k("member view %s [%s]: ", m.id.c_str(), path.c_str()) +
                      said(use);
        }
        return mapped.empty() ? std::string("its member views are mapped to no host") : mapped;
    });
}

// The view is named after the copy and opened read-write (PiT-group mode), and the copy's identifier
// records it. A view this call attached and could not record is taken back.
bool BatchMapping::recordView(Device& d, LSISnapshot& snap, bool attachedHere) {
    SnapInfo* dev = d.dev;
    Uid& uid = d.uid;
    uid[7] = snap.m_TargetDev;
    uid[8] = snap.m_TargetDevPath;

    ZOSLEEP_InTeRnAl(2000, __FILE__, __LINE__);
    if (tolerated(snap, [&] { return snap.SetSnapObjectProperty(snap.m_TargetDevPath, "ElementName", d.name); }) == 0)
        logText(dev, 0, "%s: Modified the ElementName property of the PiTView to [%s]", kTag, d.name.c_str());
    bool accessFailed = false;
    if (!snap.m_ConsistencyMode) {
        ZOSLEEP_InTeRnAl(2000, __FILE__, __LINE__);
        if (snap.SetSnapObjectProperty(uid[8], "Access", "3") != 0) {
            logText(dev, 0, "%s: Unable to modify the Access property of the PiTView to Read/Write", kTag);
            accessFailed = true;
        }
        snap.m_ConsistencyGroupName = "null";
    }
    std::string text;
    const bool written = formatUniqueId(snap, true, text);
    if (!written || dev->setMetadata(kMetaUid, text.c_str()) == 1) {
        logText(dev, 2, "Failed to set metadata [id : %d]", kMetaUid);
        if (attachedHere) dropView(dev, snap, uid[9]);
        // The device says why, with the number of a failure that has none of its own; a view that could
        // be neither recorded nor taken back was reported first (60558).
        setError(dev, HOST_ERR_CIMOM_TIMEOUT,
                 text2k("%s: PiT view %s [%s] of PiT[%s] is not mapped: %s", kTag, uid[7].c_str(), uid[8].c_str(),
                        uid[9].c_str(),
                        written ? "the host refused to store the copy's unique identifier (metadata id 1)"
                                : "the copy's unique identifier could not be written")
                     .c_str());
        return false;
    }
    if (accessFailed) {
        dev->setStatus(SNAP_STATUS_MAP_CHECK_FAILED);
        return false;
    }
    return true;
}

// A group view this call attached whose member views no device of the call recorded (the host refused
// each identifier, or the reads after the attach failed) is taken back at the end of the batch, once
// fresh reads show each of its member views mapped to no host, through the attaching device's member
// view (else, its volume being in none, another volume's), settled by the removal read. One whose member
// view another host maps meanwhile is that host's to use: it is left, named at error level (the devices
// say why they failed). Where it can be neither taken back nor told in use, each failed device of its
// group PiT fails 60558 naming it.
void BatchMapping::settleAttachedGroupViews() {
    for (auto& [key, view] : m_AttachedGroupViews) {
        if (view.recorded || view.failed.empty()) continue;
        SnapInfo* dev = view.failed.front();
        try {
            if (view.snap != nullptr) {
                LSISnapshot& snap = *view.snap;
                dev = view.by;
                bool through = snap.GetTargetPiTView(view.path, m_Views) == SNAP_STATUS_DONE;
                const std::vector<LsiCGViewMemory::Member>* members = m_Views.Members(snap.m_SystemName, view.path);
                bool unmapped = members != nullptr && !members->empty();
                bool otherHost = false;
                for (std::size_t k = 0; members != nullptr && k < members->size(); ++k) {
                    const LsiCGViewMemory::Member& m = (*members)[k];
                    const KxViewMapping use =
                        snap.ReadViewMapping(snap.GetObjectPathString(m.path), [&] { return m_Host.everyInitiator; });
                    unmapped = unmapped && use.kind == KxViewMapping::Unmapped;
                    otherHost = otherHost || use.OtherHosts();
                    if (through || m.sourceId.empty()) continue;
                    snap.m_SourceDev = m.sourceId;
                    snap.m_SourceDevPath.clear();
                    snap.m_TargetDev = m.id;
                    snap.m_TargetDevPath = snap.GetObjectPathString(m.path);
                    through = true;
                }
                if (otherHost) {
                    logText(dev, 2,
                            "%s: ConsistencyGroupPiTView %s [%s] of CGPiT[%s], attached by this call and recorded by no "
                            "device, is left on the array: a member view of it is mapped to another host",
                            kTag, view.name.c_str(), view.path.c_str(), key.second.c_str());
                    continue;
                }
                if (unmapped && through && snap.RemovePiTView() == SNAP_STATUS_DELETED) {
                    logText(dev, 1, "%s: Detached the group view [%s] of CGPiT[%s], which no device recorded", kTag,
                            view.path.c_str(), key.second.c_str());
                    continue;
                }
            }
        } catch (...) {
            // Not taken back: named below.
        }
        const std::string text =
            text2k("%s: ConsistencyGroupPiTView %s [%s] of CGPiT[%s], attached by this call, is recorded by no device "
                   "and could not be detached; it is left on the array",
                   kTag, view.name.c_str(), view.path.c_str(), key.second.c_str());
        for (SnapInfo* failed : view.failed) setVerdict(failed, 60558, text.c_str());
    }
}

// The copy exposed to this host's initiators (read-write): whether the provider answered it done.
bool BatchMapping::expose(const Device& d, LSISnapshot& snap) {
    SnapInfo* dev = d.dev;
    const Uid& uid = d.uid;
    logText(dev, 0, "%s: Snap Device[%s] Source Device [%s]", kTag, uid[7].c_str(), uid[4].c_str());
    KX_SMIS_SNAP::KxSnapViewParams view;
    view.targetDev = uid[7];
    view.initiatorPorts = m_Initiators;
    view.deviceAccess = 2;
    snap.SetSnapViewInfo(view);
    const int exposed = snap.MapSnap();
    // Whatever the answer, the attempt may have changed the view's masking: it is asked again.
    m_Views.MaskingChanged(snap.m_SystemName, uid[7], uid[8]);
    if (exposed == 0) {
        logText(dev, 0, "%s: Successfully mapped the device %s to host", kTag, uid[7].c_str());
        dev->setStatus(SNAP_STATUS_MAPPED);
        ++m_Mapped;
        return true;
    }
    logText(dev, 2, "%s: Failed to map the device %s", kTag, uid[7].c_str());
    // Without the provider's answer, or a read of the mappings after it, the copy may be mapped now:
    // the check's "not mapped" no longer holds. ExposePaths not sent because a read choosing the view
    // failed leaves the copy as the check found it.
    const KxMethodOutcome& o = snap.LastOutcome();
    const bool stoppedByRead = !o.sent() && !o.text.empty();
    if ((snap.m_ErrorCode == SMIS_ERR_CONNECTION || snap.m_ErrorCode == SMIS_ERR_AUTH_FAILED) && !stoppedByRead)
        dev->setStatus(SNAP_STATUS_MAP_CHECK_FAILED);
    return false;
}

// Rescans until the host devices of the mapped copies appear: five tries at least, and for the
// configured time (300 s unless more than 180 s are configured), waiting longer after each.
void BatchMapping::waitForHostDevices() {
    int retries = 5;
    int wait = 10;
    const time_t start = KxTimeNow();
    int timeout = regInt("nMountRetrySeconds", 0);
    if (timeout <= 180) timeout = 300;
    while (m_Found < m_Mapped && ((KxTimeNow() - start) < timeout || retries > 0)) {
        rescan(retries);
        --retries;
        if (m_Found < m_Mapped) {
            KxSmisJob::GotoSleep(wait * 1000);
            wait += 10;
        }
    }
}

// One rescan: the host devices that appeared since the mapping are looked at first; every host device
// once a copy is visible already, none appeared, or on the last try.
void BatchMapping::rescan(int retries) {
    refreshSystemBus(m_First, m_Os, m_Host.initiators, std::vector<std::string>(), m_Host.hostId);
    std::vector<std::string> current;
    getDeviceList(m_First, current, m_Os, m_Host.hostId, m_Host.isVm, m_Host.vendor);
    logVolumes(m_First, kTag, current);
    std::vector<std::string> fresh;
    for (const std::string& c : current)
        if (std::find(m_Before.begin(), m_Before.end(), c) == m_Before.end()) fresh.push_back(c);
    bool whole = false;
    for (int i = 0; i < m_Count; ++i) {
        const int status = m_Devices[i]->getStatus();
        // Only a copy mapped on the array is looked for: a device whose mapping failed stays failed,
        // also when a host device of its copy shows.
        if (status != SNAP_STATUS_MAPPED && status != SNAP_STATUS_VISIBLE_ON_HOST) continue;
        if (status == SNAP_STATUS_VISIBLE_ON_HOST || fresh.empty() || retries == 1) whole = true;
        if (m_FoundFlags[static_cast<size_t>(i)]) continue;
        findHostDevice(i, whole ? current : fresh);
        if (m_Found >= m_Count) break;
    }
}

// The host device of one mapped copy among the candidates: the one whose LUN is the copy's (on the
// preferred controller's path when that is asked for).
void BatchMapping::findHostDevice(int i, const std::vector<std::string>& candidates) {
    SnapInfo* dev = m_Devices[i];
    const std::string target = getSnapDeviceUUID(dev);
    for (const std::string& cand : candidates) {
        DeviceIdentity id;
        if (!identify(m_Os, dev, cand, id, false, false)) continue;
        if (id.lunUuid.empty() || id.lunUuid != target) continue;
        if (regInt("LSI_ENABLE_PREFERED_CONTROLLER_PATH", 0) >= 1 && !m_Host.isVm) {
            std::string controller;
            if (!isControllerPathMatch(dev, m_Os, cand, controller)) {
                logText(dev, 0, "%s: The device [%s] does not belong to preferred controller path [%s]", kTag,
                        cand.c_str(), controller.c_str());
                continue;
            }
        }
        dev->setStatus(SNAP_STATUS_VISIBLE_ON_HOST);
        dev->setSnapDevicePath(cand.c_str());
        m_FoundFlags[static_cast<size_t>(i)] = true;
        ++m_Found;
        char buf[1024] = {0};
        unsigned short len = sizeof buf;
        dev->getSnapDevicePath(buf, len);
        buf[sizeof buf - 1] = '\0';
        logText(dev, 0, "%s snapDevice Path: [%s]", kTag, buf);
        return;
    }
}

int BatchMapping::result() {
    // A copy this call exposed on an answer of done and whose host device never showed is mapped only
    // when a read shows it: not mapped, it keeps its status before; unreadable, its mapping is unknown.
    for (int i = 0; i < m_Count; ++i) {
        SnapInfo* dev = m_Devices[i];
        if (dev->getStatus() != SNAP_STATUS_MAPPED) continue;
        auto exposed = m_Exposed.find(dev);
        if (exposed == m_Exposed.end()) continue;
        LSISnapshot& snap = *exposed->second.snap;
        if (snap.ExposedWithoutHostDevice() == 0) continue;
        const bool unread = snap.m_ErrorCode == SMIS_ERR_CONNECTION || snap.m_ErrorCode == SMIS_ERR_AUTH_FAILED;
        dev->setStatus(unread ? SNAP_STATUS_MAP_CHECK_FAILED : exposed->second.before);
        --m_Mapped;
    }
    if (m_Found == 0 && m_Count > 0 && m_Mapped > 0)
        setError(m_First, 60509, "Unable to find OS device(s) corresponding to snap(s)/clone(s)");
    // A copy counted as mapped whose host device never showed fails with that.
    for (int i = 0; i < m_Count; ++i) {
        SnapInfo* dev = m_Devices[i];
        if (dev->getStatus() != SNAP_STATUS_MAPPED) continue;
        setError(dev, 60509,
                 text2k("%s: Unable to find the OS device of the mapped snap device [LUN id %s]: it did not appear "
                        "on this host after the rescans",
                        kTag, getSnapDeviceUUID(dev).c_str())
                     .c_str());
    }
    if (m_Found == 0) return 1;
    return kxsoBatchResult(m_Found, m_Count);
}

}  // namespace

int kxsoMapSnaps(SnapInfo** devices, int count, KXOSUtil* os) { return BatchMapping(devices, count, os).run(); }
