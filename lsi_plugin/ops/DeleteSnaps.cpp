// kxso_deleteSnaps: removes each device's copy from the array. E-Series PiTs go oldest first within
// their group, keeping those the host database still records; views are detached first and emptied
// consistency groups removed. Copies already gone or never made count as deleted.
#include "lsi_plugin/eseries/LsiCGViewMemory.h"
#include "lsi_plugin/eseries/LsiEseriesSupport.h"
#include "lsi_plugin/ops/GroupPiTDecisions.h"
#include "lsi_plugin/ops/KxsoOps.h"
#include "lsi_plugin/ops/OpsSupport.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace kxops;
using namespace KXSO;

namespace {

const char* const kTag = "kxso_deleteSnaps";

void announceGroupRemoval(SnapInfo* dev, const LSISnapshot& snap) {
    logTag(dev, 1, kTag,
           "Deleting the Consistency Group[%s] detaches all the source volume under it.The snaps of other source "
           "devices associated to this Consistency Group, will not be eligible for any other operation.",
           snap.m_ConsistencyGroupName.c_str());
}

void groupRemoved(SnapInfo* dev, const LSISnapshot& snap) {
    logTag(dev, 0, kTag, "Deleted the Consistency Group [%s] along with associated CGPiT and CGPiTView.",
           snap.m_ConsistencyGroupName.c_str());
}

// The group of a copy whose group PiT was never taken (its path is field 9). It stays while it holds
// other batches' group PiTs (in use, not named); left for another reason, it is named with its path.
void removeUnsnappedGroup(SnapInfo* dev, LSISnapshot& snap, const std::string& groupPath) {
    announceGroupRemoval(dev, snap);
    if (removeGroupNamingLeft(dev, kTag, snap, groupPath) == GroupRemoval::Removed) groupRemoved(dev, snap);
}

// After the copy's group PiT went: the group goes too once it holds no group PiT; one left for
// another reason is named with its path.
void removeEmptiedGroup(SnapInfo* dev, LSISnapshot& snap) {
    announceGroupRemoval(dev, snap);
    if (removeGroupNamingLeft(dev, kTag, snap) == GroupRemoval::Removed) groupRemoved(dev, snap);
}

void leaveActive(SnapInfo* dev, std::vector<std::string>& active, const std::string& pit) {
    auto it = std::find(active.begin(), active.end(), pit);
    if (it == active.end()) return;
    active.erase(it);
    logTag(dev, 2, kTag, "Erased %s from the ActiveTarget List", pit.c_str());
}

// A device the view test left failed: the line at error level, and the device's error unless a read's
// failure held for it says more.
void sayNotDeleted(SnapInfo* dev, const std::string& line) {
    logText(dev, 2, "%s", line.c_str());
    setFallbackError(dev, HOST_ERR_CIMOM_TIMEOUT, line.c_str(), true);
}

// The line of a view test that could not tell whether the copy's PiT has a view.
std::string viewTestUntold(const LSISnapshot& snap) {
    return text2k("%s: Unable to tell whether the PiT/CGPiT %s has a view; it is not deleted and stays on the array",
                  kTag, snap.m_PiTName.c_str());
}

// Whether two view path texts name one view (host and namespace aside).
bool sameView(const std::string& a, const std::string& b) {
    try {
        Pegasus::CIMObjectPath pa{Pegasus::String(a)}, pb{Pegasus::String(b)};
        for (Pegasus::CIMObjectPath* p : {&pa, &pb}) {
            p->setHost(Pegasus::String());
            p->setNameSpace(Pegasus::CIMNamespaceName());
        }
        return pa == pb;
    } catch (...) {
        return a == b;
    }
}

// The view the copy records (field 8, else field 7 as the view's DeviceID) is this one.
bool isRecordedView(LSISnapshot& snap, const std::string& view) {
    if (!snap.m_TargetDevPath.empty()) return sameView(snap.m_TargetDevPath, view);
    try {
        return snap.GetPropByObjPath(Pegasus::CIMObjectPath(Pegasus::String(view)), "DeviceID") == snap.m_TargetDev;
    } catch (...) {
        return false;
    }
}

// PiT-group mode: every view based on the copy's PiT is read before anything is detached. The view the
// copy records (fields 7 and 8), or when it records none the single view found, may go when it is
// mapped to no host or to this host alone; any other view, or mappings that cannot be read, keep the
// PiT and every view of it. A recorded view that the read (which answered) no longer finds counts as
// detached. True when the deletion may go on with m_TargetDevPath set to the view to detach ("" and
// m_TargetDev cleared when there is none); false when the device fails, with notDeleted set when the
// views could not be listed.
bool pitViewsMayGo(SnapInfo* dev, LSISnapshot& snap, ThisHostPorts& ports, std::string& notDeleted) {
    std::vector<std::string> views;
    const int test = snap.IsPiTAttachedForRemoval(views);  // 1 viewed, 0 none
    if (test < 0) {
        notDeleted = viewTestUntold(snap);
        return false;
    }
    const bool recorded = !snap.m_TargetDev.empty() || !snap.m_TargetDevPath.empty();
    std::string candidate;
    std::vector<std::string> others;
    for (const std::string& v : views) {
        if (recorded ? isRecordedView(snap, v) : views.size() == 1)
            candidate = v;
        else
            others.push_back(v);
    }
    auto portsOf = [&] { return ports.of(dev, snap.m_SystemName); };
    if (!others.empty()) {
        // Named with whom each is mapped to; a view whose mappings cannot be read leaves its read's error.
        std::string named;
        for (const std::string& v : others) {
            const KxViewMapping use = snap.ReadViewMapping(v, portsOf);
            if (use.kind == KxViewMapping::Unreadable) {
                logText(dev, 2, "%s: Whom the PiT view [%s] of PiT %s is mapped to could not be read", kTag, v.c_str(),
                        snap.m_PiTName.c_str());
                continue;
            }
            named += (named.empty() ? "[" : "; [") + v + "] " +
                     (use.kind == KxViewMapping::Unmapped ? std::string("mapped to no host")
                                                          : "mapped to " + use.HostsText());
        }
        const std::string text =
            text2k("%s: PiT %s is not deleted and none of its views is detached: a view this copy does not record is "
                   "based on it: %s",
                   kTag, snap.m_PiTName.c_str(), named.empty() ? "(whom they are mapped to could not be read)" : named.c_str());
        if (!named.empty())
            setError(dev, HOST_ERR_HOST_MAPPINGS_FOUND, text.c_str());
        else
            logText(dev, 2, "%s", text.c_str());
        return false;
    }
    if (candidate.empty()) {
        if (recorded)
            logText(dev, 0, "%s: The view %s [%s] this copy records is no longer based on PiT %s; it counts as detached",
                    kTag, snap.m_TargetDev.c_str(), snap.m_TargetDevPath.c_str(), snap.m_PiTName.c_str());
        snap.m_TargetDev.clear();
        snap.m_TargetDevPath.clear();
        return true;
    }
    logText(dev, 2, "%s: PiT %s is attached to target Device. Going to Detach the PiT.", kTag, snap.m_PiTName.c_str());
    const KxViewMapping use = snap.ReadViewMapping(candidate, portsOf);
    if (use.OtherHosts()) {
        const std::string foreign = use.ForeignText();
        // The advice only where an array host holds a port of this host: another host's mapping alone
        // is not this host's to undo.
        const char* advice = use.MappedHere() ? "if these are this host's ports, unmap the copy first or remove "
                                                "them from the array host; "
                                              : "";
        setError(dev, HOST_ERR_HOST_MAPPINGS_FOUND,
                 text2k("%s: PiT view [%s] of PiT %s is mapped to %s; initiators this host does not "
                        "have: %s; %sthe view is not detached and the PiT is not deleted",
                        kTag, candidate.c_str(), snap.m_PiTName.c_str(), use.OwnersText().c_str(),
                        foreign.empty() ? "(none listed)" : foreign.c_str(), advice)
                     .c_str());
        return false;
    }
    if (use.kind == KxViewMapping::Unreadable) {
        logText(dev, 2,
                "%s: Whom PiT view [%s] of PiT %s is mapped to could not be read; the view is not detached and the "
                "PiT is not deleted",
                kTag, candidate.c_str(), snap.m_PiTName.c_str());
        return false;
    }
    if (!recorded)
        logText(dev, 1, "%s: The copy records no view of the PiT/CGPiT %s; detaching the view %s found based on it",
                kTag, snap.m_PiTName.c_str(), candidate.c_str());
    snap.m_TargetDevPath = candidate;
    return true;
}

// Whether a member view (object-path text) is the one the copy records (field 8, else field 7 as the
// view's DeviceID).
bool isRecordedMember(LSISnapshot& snap, const std::string& member) {
    if (!snap.m_TargetDevPath.empty()) return lsi_eseries::SameObject(snap.m_TargetDevPath, member);
    try {
        return snap.GetPropByObjPath(Pegasus::CIMObjectPath(Pegasus::String(member)), "DeviceID") == snap.m_TargetDev;
    } catch (...) {
        return false;
    }
}

// Names the group views this copy does not record with whom their member views are mapped to; false
// when no view could be said (every mapping unreadable: the reads' errors stand).
bool nameOtherGroupViews(SnapInfo* dev, LSISnapshot& snap, ThisHostPorts& ports,
                         const std::vector<LSISnapshot::GroupViewFound>& others) {
    auto portsOf = [&] { return ports.of(dev, snap.m_SystemName); };
    std::string named;
    for (const LSISnapshot::GroupViewFound& v : others) {
        std::string mapped;
        bool unread = false;
        for (const std::string& m : v.members) {
            const KxViewMapping use = snap.ReadViewMapping(m, portsOf);
            if (use.kind == KxViewMapping::Unmapped) continue;
            if (use.kind == KxViewMapping::Unreadable) {
                unread = true;
                logText(dev, 2, "%s: Whom the member view [%s] of ConsistencyGroupPiTView [%s] is mapped to could not be "
                        "read",
                        kTag, m.c_str(), v.path.c_str());
                continue;
            }
            mapped = "its member view [" + m + "] mapped to " + use.HostsText();
            break;
        }
        if (mapped.empty() && unread) continue;
        named += (named.empty() ? "[" : "; [") + v.path + "] " +
                 (mapped.empty() ? std::string("its member views mapped to no host") : mapped);
    }
    const std::string text =
        text2k("%s: ConsistencyGroupPiT %s is not deleted and none of its views is detached: a group view this copy "
               "does not record is based on it: %s",
               kTag, snap.m_PiTName.c_str(), named.empty() ? "(whom they are mapped to could not be read)" : named.c_str());
    if (named.empty()) {
        logText(dev, 2, "%s", text.c_str());
        return false;
    }
    setError(dev, HOST_ERR_HOST_MAPPINGS_FOUND, text.c_str());
    return true;
}

// Group mode: every group view of the group PiT is read before anything is detached. The copy's own
// group view (the one holding the member view it records, or when it records none the single group
// view found) is detached through this device's member view in it, only when no member view is mapped.
// Any other group view keeps the group PiT and its views; a recorded member view that no group view
// holds any more counts as detached. Once a view of the group PiT was shown mapped to a host, or
// another group view kept it, for a device of the call (group.kept), nothing of the group PiT is
// detached or deleted later in the call: the later devices fail with that device's error. True when the
// deletion may go on with the member view set as the view to detach ("" when there is none); false
// when the device fails, with notDeleted set when the view test could not tell, and mapped set when a
// view of the group PiT was shown mapped to a host or another group view kept it.
bool groupViewMayGo(SnapInfo* dev, LSISnapshot& snap, ThisHostPorts& ports, GroupPiTRecord& group,
                    std::string& notDeleted, bool& mapped) {
    if (group.kept.by != nullptr) {
        mapped = true;
        logText(dev, 2, "%s: ConsistencyGroupPiT %s is not deleted: a view of it keeps it, as read for another device "
                "of this call",
                kTag, snap.m_PiTName.c_str());
        passOnError(group.kept.by, dev);
        return false;
    }
    std::vector<LSISnapshot::GroupViewFound> views;
    if (snap.GroupViewsForRemoval(views) < 0) {
        notDeleted = viewTestUntold(snap);
        return false;
    }
    if (views.empty()) {
        snap.m_TargetDev.clear();
        snap.m_TargetDevPath.clear();
        return true;
    }
    const bool recorded = !snap.m_TargetDev.empty() || !snap.m_TargetDevPath.empty();
    const LSISnapshot::GroupViewFound* own = nullptr;
    std::vector<LSISnapshot::GroupViewFound> others;
    for (const LSISnapshot::GroupViewFound& v : views) {
        bool holds = !recorded && views.size() == 1;
        for (const std::string& m : v.members) holds = holds || (recorded && isRecordedMember(snap, m));
        if (holds && own == nullptr)
            own = &v;
        else
            others.push_back(v);
    }
    if (!others.empty()) {
        mapped = nameOtherGroupViews(dev, snap, ports, others);
        if (mapped) group.kept.by = dev;
        return false;
    }
    if (own == nullptr) {
        logText(dev, 0, "%s: The member view %s [%s] this copy records is in no view of ConsistencyGroupPiT %s; it "
                "counts as detached",
                kTag, snap.m_TargetDev.c_str(), snap.m_TargetDevPath.c_str(), snap.m_PiTName.c_str());
        snap.m_TargetDev.clear();
        snap.m_TargetDevPath.clear();
        return true;
    }
    LsiCGViewMemory once;
    std::string mappedView;
    if (!snap.checkCGPiTViewMappings(once, mappedView)) {
        logText(dev, 0, "%s: Mappings exists for one or more of PiTViews associated to the ConsistencyGroupPiTView.",
                kTag);
        mapped = !mappedView.empty();
        if (mapped) {
            group.kept.by = dev;
            group.kept.memberView = mappedView;
            setError(dev, HOST_ERR_HOST_MAPPINGS_FOUND,
                     text2k("%s: ConsistencyGroupPiT %s is not deleted: its view [%s] has the member view [%s] "
                            "mapped to a host",
                            kTag, snap.m_PiTName.c_str(), own->path.c_str(), mappedView.c_str())
                         .c_str());
        } else {
            logText(dev, 2,
                    "%s: ConsistencyGroupPiT %s is not deleted: whether the member views of its view [%s] are "
                    "mapped could not be read",
                    kTag, snap.m_PiTName.c_str(), own->path.c_str());
        }
        return false;
    }
    logText(dev, 0, "%s: PiTViews of ConsistencyGroupPiTView are not mapped. Removing the ConsistencyGroupPiTView.",
            kTag);
    if (recorded) return true;
    logText(dev, 1, "%s: The copy records no view of the PiT/CGPiT %s; detaching the view %s found based on it", kTag,
            snap.m_PiTName.c_str(), own->path.c_str());
    if (snap.GetTargetPiTView(own->path) != SNAP_STATUS_DONE) {
        logText(dev, 2, "%s: Failed to detach the device %s: no member view of this device in [%s]", kTag,
                snap.m_PiTName.c_str(), own->path.c_str());
        return false;
    }
    return true;
}

// The view step before a present PiT is deleted: the view that may go is detached (see pitViewsMayGo
// and groupViewMayGo). True when the deletion may go on; false when the device fails (21): the views
// could not be told, one stays, or the detach failed. notDeleted receives the line of a view test
// that could not tell, to be logged once the device's end is known; mapped is set when the array
// showed a view of the group PiT mapped to a host, or another group view kept it. group: the call's
// record of the copy's group PiT (group mode only).
bool clearViewOf(SnapInfo* dev, LSISnapshot& snap, ThisHostPorts& ports, GroupPiTRecord* group,
                 std::string& notDeleted, bool& mapped) {
    GroupPiTRecord once;
    if (!(snap.m_ConsistencyMode ? groupViewMayGo(dev, snap, ports, group != nullptr ? *group : once, notDeleted, mapped)
                                 : pitViewsMayGo(dev, snap, ports, notDeleted)))
        return false;
    if (snap.m_TargetDev.empty() && snap.m_TargetDevPath.empty()) return true;
    // Whether the detach is unsettled does not matter here: unsettled (21 with 60541 naming the view) or
    // refused, the view may stay, so the PiT is not deleted and the device carries the detach's error.
    if (snap.PiTViewSync(19, 0).status != SNAP_STATUS_DELETED) {
        // The PiT is not deleted, not even virtually, under a view that stays: the device fails and
        // keeps its record, whatever SNAP_FLAG_KEEP_PIT_VIEW says.
        logText(dev, 2, "%s: Failed to detach the device %s", kTag, snap.m_PiTName.c_str());
        return false;
    }
    dev->setStatus(SNAP_STATUS_NOT_MAPPED);
    logText(dev, 0, "%s: Successfully detached the device %s", kTag, snap.m_PiTName.c_str());
    return true;
}

// The devices of a batch that hold one consistency-group PiT (same array, same group PiT name) are one
// copy on the array. When one of them ends deleted, the copy is deleted (or, virtually, counted so)
// for all of them: one that failed in the same call, say because a read of its own could not be made
// while another device's succeeded, is reported deleted too instead of keeping a record of a group
// PiT this call removed. The deleting device is named as the host counts the batch's devices (from 1).
// A device counted deleted here carries none of the errors held for it: it ends deleted. One the array
// showed a view of the group PiT mapped to a host for (mapped) stays failed with that error: its status
// and its error never contradict.
void settleSharedGroupPiTs(SnapInfo** devices, int count, const std::vector<std::pair<std::string, std::string>>& keys,
                           const std::vector<bool>& mapped) {
    std::map<std::pair<std::string, std::string>, int> deletedBy;
    for (int i = 0; i < count; ++i)
        if (!keys[i].second.empty() && devices[i]->getStatus() == SNAP_STATUS_DELETED) deletedBy.emplace(keys[i], i);
    for (int i = 0; i < count; ++i) {
        if (keys[i].second.empty() || devices[i]->getStatus() != SNAP_STATUS_DELETE_FAILED || mapped[i]) continue;
        auto it = deletedBy.find(keys[i]);
        if (it == deletedBy.end()) continue;
        logText(devices[i], 1,
                "%s: The ConsistencyGroupPiT %s of this device is deleted by device [%d] of this call; the device "
                "counts as deleted",
                kTag, keys[i].second.c_str(), it->second + 1);
        devices[i]->setStatus(SNAP_STATUS_DELETED);
    }
}

// One call of kxso_deleteSnaps: the batch's host values and the steps each device goes through, in the
// order the entry point takes them, then the group PiTs the batch's devices share settled as one copy.
class BatchDeletion {
public:
    BatchDeletion(SnapInfo** devices, int count, KXOSUtil* os)
        : m_Devices(devices), m_Count(count), m_Os(os), m_First(devices[0]), m_Lists(devices, os), m_Ports(os, kTag),
          m_NotDeleted(count), m_GroupPiTs(count), m_Mapped(count, false) {}
    int run();

private:
    // What the batch does after a step of a device: EndBatch ends the call at once (failed).
    enum class Next { Go, NextDevice, StopBatch, EndBatch };
    // A device, as far as its step has come.
    struct Device {
        int index = 0;
        SnapInfo* dev = nullptr;
        short engine = 0;
        bool eseries = false;
        Uid uid;
        std::string name;
        // The active list of the copy's array (E-Series).
        std::vector<std::string>* active = nullptr;
    };

    Next deleteDevice(int i);
    Next readCopy(Device& d);
    Next activeListOf(Device& d);
    Next initSnapshot(Device& d, LSISnapshot& snap);
    Next nothingMade(const Device& d);
    void describe(Device& d);
    Next checkCapability(const Device& d);
    std::string setView(Device& d, LSISnapshot& snap);
    bool groupWithoutPiT(const Device& d, LSISnapshot& snap);
    bool settleGone(const Device& d, LSISnapshot& snap);
    void sweepGone(const Device& d, LSISnapshot& snap);
    bool settleUntold(const Device& d, LSISnapshot& snap, std::string& notDeleted);
    void deleteSnap(const Device& d, LSISnapshot& snap);
    void deletePiT(const Device& d, LSISnapshot& snap, const std::string& prefix);
    int deleteOnArray(const Device& d, LSISnapshot& snap, bool all);
    int result();

    SnapInfo** m_Devices;
    int m_Count;
    KXOSUtil* m_Os;
    SnapInfo* m_First;
    ActiveLists m_Lists;
    ThisHostPorts m_Ports;
    // By device, the line of a view test that could not tell, logged once the device's end is known.
    std::vector<std::string> m_NotDeleted;
    // By device, the array and name of its consistency-group PiT (empty outside group mode).
    std::vector<std::pair<std::string, std::string>> m_GroupPiTs;
    // By device: the array showed a view of its group PiT mapped to a host.
    std::vector<bool> m_Mapped;
    // The arrays this call's deletions have shown the provider to list.
    std::set<std::string> m_ListedArrays;
    // What this call decided about each group PiT its devices share.
    GroupPiTDecisions m_Groups;
};

int BatchDeletion::run() {
    logTag(m_First, 1, kTag, "Going to delete [%d] snap / clone device{s]", m_Count);
    if (m_Os->getOperationType() == 132) {
        logTag(m_First, 0, kTag, "Removing mappings if any exists");
        kxsoUnmapSnaps(m_Devices, m_Count, m_Os);
    }
    for (int i = 0; i < m_Count; ++i) {
        const Next next = deleteDevice(i);
        if (next == Next::EndBatch) {
            // The devices after it are not attempted; they carry its error.
            for (int k = i + 1; k < m_Count; ++k) passOnError(m_Devices[i], m_Devices[k], i + 1);
            return 1;
        }
        if (next != Next::StopBatch) continue;
        // The devices the stop left are not deleted: each carries the stopping device's error, as not
        // attempted.
        for (int k = i + 1; k < m_Count; ++k) {
            m_Devices[k]->setStatus(SNAP_STATUS_DELETE_FAILED);
            passOnError(m_Devices[i], m_Devices[k], i + 1);
        }
        break;
    }
    return result();
}

// One device: its copy read and its array's active list, the provider parameters set, then a copy that
// was never made, never snapped or is gone already is settled as such and any other one deleted
// (E-Series: its view detached first).
BatchDeletion::Next BatchDeletion::deleteDevice(int i) {
    SnapInfo* dev = m_Devices[i];
    try {
        Device d;
        d.index = i;
        d.dev = dev;
        Next next = readCopy(d);
        if (next != Next::Go) return next;
        if ((next = activeListOf(d)) != Next::Go) return next;
        d.name = snapNameOf(dev);
        LSISnapshot snap;
        snap.SetLogger(dev);
        if ((next = initSnapshot(d, snap)) != Next::Go) return next;
        if ((next = nothingMade(d)) != Next::Go) return next;
        describe(d);
        if ((next = checkCapability(d)) != Next::Go) return next;
        const std::string prefix = setView(d, snap);
        if (groupWithoutPiT(d, snap) || settleGone(d, snap)) return Next::NextDevice;
        if (d.eseries)
            deletePiT(d, snap, prefix);
        else
            deleteSnap(d, snap);
    } catch (...) {
        // A failure inside the device's step fails that device only.
        reportUnexpected(dev, text2k("%s: Unexpected failure while working on the device", kTag));
        dev->setStatus(SNAP_STATUS_DELETE_FAILED);
    }
    return Next::NextDevice;
}

// The engine and the stored unique identifier; a copy that records none was never made (deleted).
BatchDeletion::Next BatchDeletion::readCopy(Device& d) {
    SnapInfo* dev = d.dev;
    d.engine = getSnapEngineType(dev);
    d.eseries = d.engine == kEngineEseries;
    std::string text;
    if (!readUid(dev, text)) logText(dev, 2, "%s: Failed to get metadata [id : %d]", kTag, kMetaUid);
    logTextSized(dev, 0, 4160, "%s: received metadata id:%d, value:%s", kTag, kMetaUid, text.c_str());
    if (text.empty()) {
        logTag(dev, 1, kTag, "Nothing to delete as unique identifier is empty.");
        dev->setStatus(SNAP_STATUS_DELETED);
        return Next::NextDevice;
    }
    if (!splitUid(dev, text, d.uid)) {
        logText(dev, 2, "%s: Failed to parse unique identifier [%s]", kTag, text.c_str());
        dev->setStatus(SNAP_STATUS_DELETE_FAILED);
        setError(dev, HOST_ERR_CIMOM_TIMEOUT,
                 text2k("%s: the identifier the device stores cannot be read [%s]; nothing is deleted", kTag,
                        text.c_str())
                     .c_str());
        return Next::NextDevice;
    }
    return Next::Go;
}

// The active list of the copy's array (E-Series): a failure at the batch's first array ends the batch,
// at a later one it fails that array's copies.
BatchDeletion::Next BatchDeletion::activeListOf(Device& d) {
    if (!d.eseries) return Next::Go;
    const bool firstArray = m_Lists.noneTried();
    d.active = m_Lists.of(d.dev, d.uid[1]);
    if (d.active != nullptr) return Next::Go;
    logText(d.dev, 2, "%s: Failed to get the list of Active Snaps", kTag);
    // The host database's list of the copies it records could not be read: nothing may be deleted.
    setError(d.dev, HOST_ERR_CIMOM_TIMEOUT,
             text2k("%s: the list of the copies the host records on array [%s] could not be read; nothing is "
                    "deleted",
                    kTag, d.uid[1].c_str())
                 .c_str());
    if (firstArray) return Next::EndBatch;
    d.dev->setStatus(SNAP_STATUS_DELETE_FAILED);
    return Next::NextDevice;
}

// The copy's stored parameters (E-Series: its PiT and group) and the array's provider parameters.
BatchDeletion::Next BatchDeletion::initSnapshot(Device& d, LSISnapshot& snap) {
    SnapInfo* dev = d.dev;
    const Uid& uid = d.uid;
    KX_SMIS_SNAP::KxSnapParams params;
    params.systemName = uid[1];
    params.servicePath = uid[3];
    params.sourceDev = uid[4];
    params.sourceDevPath = uid[5];
    params.snapName = d.name;
    if (!d.eseries) params.snapOperation = std::atoi(uid[2].c_str());
    if (d.eseries) {
        snap.m_PiTOperation = PIT_OP_DELETE;
        snap.m_PiTName = uid[9];
        snap.m_ConsistencyGroupName = groupOf(uid[10]);
        snap.m_ConsistencyMode = !snap.m_ConsistencyGroupName.empty();
    }
    snap.SetSnapInfo(params);
    if (d.eseries && snap.m_ConsistencyMode) {
        logTag(dev, 0, kTag, "Consistency Group name [%s]", snap.m_ConsistencyGroupName.c_str());
        if (!isGroupPath(uid[9])) m_GroupPiTs[d.index] = {uid[1], uid[9]};
    }
    if (!initArrayParams(snap, dev, uid[1].c_str(), false)) {
        logText(dev, 2, "%s: Failed to initialize the Array parameters", kTag);
        dev->setStatus(SNAP_STATUS_DELETE_FAILED);
        return Next::NextDevice;
    }
    return Next::Go;
}

// A copy whose create failed records no PiT (no target): there is nothing to delete.
BatchDeletion::Next BatchDeletion::nothingMade(const Device& d) {
    const Uid& uid = d.uid;
    if (d.eseries && uid[9].empty()) {
        logTag(d.dev, 1, kTag,
               "Nothing to delete as PiT/CGPiT is not created, reason could be PiT/CGPiT create operation failed");
        d.dev->setStatus(SNAP_STATUS_DELETED);
        return Next::NextDevice;
    }
    if (!d.eseries && uid[7].empty() && uid[8].empty()) {
        logTag(d.dev, 1, kTag,
               "Nothing to delete as snap device not created, reason could be snap create operation failed");
        d.dev->setStatus(SNAP_STATUS_DELETED);
        return Next::NextDevice;
    }
    return Next::Go;
}

// The copy's target as stored (a null one cleared), named with its source and snap name.
void BatchDeletion::describe(Device& d) {
    clearNullTarget(d.uid, d.engine);
    logText(d.dev, 0, "%s: Snap Device[%s] Source Device [%s] Snap Name [%s]", kTag, d.uid[7].c_str(),
            d.uid[4].c_str(), d.name.c_str());
}

// The engine's capability; a failure to read it stops the batch (the device says so).
BatchDeletion::Next BatchDeletion::checkCapability(const Device& d) {
    SnapInfo* dev = d.dev;
    int capability = 0;
    if (!capabilityOf(dev, m_Os, d.engine, capability)) {
        logText(dev, 2, " Failed to get capability of EngineID [%d]", d.engine);
        dev->setStatus(SNAP_STATUS_DELETE_FAILED);
        setError(dev, HOST_ERR_CIMOM_TIMEOUT,
                 text2k("%s: Failed to get capabilities for snap engine id-[%d]; nothing is deleted from this device on",
                        kTag, d.engine)
                     .c_str());
        return Next::StopBatch;
    }
    return Next::Go;
}

// The copy's recorded view set, its paths rewritten to the class prefix in use; answers the prefix.
std::string BatchDeletion::setView(Device& d, LSISnapshot& snap) {
    KX_SMIS_SNAP::KxSnapViewParams view;
    view.targetDev = d.uid[7];
    view.targetDevPath = d.uid[8];
    snap.SetSnapViewInfo(view);
    snap.SetLogger(d.dev);
    std::string prefix = rewritePrefixes(snap, d.uid);
    if (prefix.empty()) logTag(d.dev, 0, kTag, "Unable to verify the class name for existing Paths.");
    return prefix;
}

// A copy whose consistency-group PiT was never taken keeps the group's object path in field 9; only
// then is the group itself what there is to remove, and the device counts as deleted either way. A
// real PiT whose name merely contains the group marker is deleted as a PiT. True when settled here.
bool BatchDeletion::groupWithoutPiT(const Device& d, LSISnapshot& snap) {
    if (!d.eseries || !isGroupPath(d.uid[9])) return false;
    removeUnsnappedGroup(d.dev, snap, d.uid[9]);
    d.dev->setStatus(SNAP_STATUS_DELETED);
    return true;
}

// Only a copy shown gone settles the device here (E-Series: the PiTs left virtually deleted before it
// are deleted, and an emptied group removed); an E-Series check that cannot tell lets the deletion go on,
// whose own reads then decide. Another engine's deletion reads nothing else before it removes or detaches
// the target: this read decides, and a target it did not show still there is left (21, the read's error).
// True when settled here.
bool BatchDeletion::settleGone(const Device& d, LSISnapshot& snap) {
    bool undecided = false;
    const int state = d.eseries ? readsGonePast(snap, [&] { return snap.GetPiTStatus(); })
                                : snap.GetSnapStatus(undecided);
    if (state == SNAP_STATUS_GONE) {
        sweepGone(d, snap);
        return true;
    }
    if (d.eseries || !undecided) return false;
    sayNotDeleted(d.dev, text2k("%s: Whether snap device %s is still on array [%s] could not be read; it is not "
                                "deleted",
                                kTag, d.uid[7].c_str(), d.uid[1].c_str()));
    d.dev->setStatus(SNAP_STATUS_DELETE_FAILED);
    return true;
}

// A copy a read that answered showed gone: deleted (20), the PiTs left virtually deleted before it deleted
// and an emptied group removed; 21 when that sweep fails.
void BatchDeletion::sweepGone(const Device& d, LSISnapshot& snap) {
    SnapInfo* dev = d.dev;
    logTag(dev, 1, kTag, "Nothing to delete as snap device externally deleted from the Storage Array");
    dev->setStatus(SNAP_STATUS_DELETED);
    if (!d.eseries) return;
    const int swept = deleteOnArray(d, snap, true);
    if (swept == SNAP_STATUS_DELETED) {
        if (snap.m_ConsistencyMode) removeEmptiedGroup(dev, snap);
        leaveActive(dev, *d.active, snap.m_PiTName);
    } else {
        sayNotDeleted(dev, text2k("%s: Failed to check and delete the virtually deleted PiTs/CGPiTs.", kTag));
        dev->setStatus(SNAP_STATUS_DELETE_FAILED);
    }
}

// The view test or the deletion could not find the copy's PiT, its group or itself among its group's
// PiTs, or a read of them failed: the PiT may have gone since it was listed (another host removed it). A
// read that answered showing it gone settles the device as gone; otherwise it stays (21) and says why:
// the reads' own failure where one failed, else the view test's or the deletion's line (group mode: once
// the device's end is known). True when settled as gone.
bool BatchDeletion::settleUntold(const Device& d, LSISnapshot& snap, std::string& notDeleted) {
    if (snap.GetPiTStatus() == SNAP_STATUS_GONE) {
        notDeleted.clear();
        sweepGone(d, snap);
        return true;
    }
    // Only a group PiT another device of the call may still delete: its line waits for the device's end.
    if (m_GroupPiTs[d.index].second.empty()) {
        if (!notDeleted.empty()) sayNotDeleted(d.dev, notDeleted);
        notDeleted.clear();
    }
    return false;
}

// A copy of another engine: its snap device deleted.
void BatchDeletion::deleteSnap(const Device& d, LSISnapshot& snap) {
    if (snap.SnapDelete() == SNAP_STATUS_DELETED) {
        logText(d.dev, 0, "%s: Successfully deleted the device %s", kTag, d.uid[7].c_str());
        d.dev->setStatus(SNAP_STATUS_DELETED);
    } else {
        logText(d.dev, 2, "%s: Failed to delete the device %s", kTag, d.uid[7].c_str());
        d.dev->setStatus(SNAP_STATUS_DELETE_FAILED);
    }
}

// The copy's PiT deleted (all: its group swept after the PiT went), the provider asked whether it lists
// the copy's array only where no deletion of this call has shown it listed. A deletion that went
// through found the copy's objects on the array, which the provider therefore lists.
int BatchDeletion::deleteOnArray(const Device& d, LSISnapshot& snap, bool all) {
    snap.m_ArrayShownListed = m_ListedArrays.count(d.uid[1]) != 0;
    const int result = snap.DeletePiT(*d.active, all);
    if (result == SNAP_STATUS_DELETED || snap.m_ArrayShownListed) m_ListedArrays.insert(d.uid[1]);
    return result;
}

// An E-Series copy: the view that may go detached (see clearViewOf), then the PiT (group mode: the group
// PiT) deleted, oldest first, and its group removed once emptied.
void BatchDeletion::deletePiT(const Device& d, LSISnapshot& snap, const std::string& prefix) {
    SnapInfo* dev = d.dev;
    const std::string when = pitCreatedAt(snap, prefix, snap.m_PiTName);
    logTag(dev, 1, kTag, "PiT/CGPiT [%s] was created at [%s]", snap.m_PiTName.c_str(), when.c_str());
    std::string& notDeleted = m_NotDeleted[d.index];
    bool mapped = false;
    const auto& groupPiT = m_GroupPiTs[d.index];
    GroupPiTRecord* group = snap.m_ConsistencyMode && !groupPiT.second.empty()
                                ? &m_Groups.of(groupPiT.first, groupPiT.second)
                                : nullptr;
    if (!clearViewOf(dev, snap, m_Ports, group, notDeleted, mapped)) {
        m_Mapped[d.index] = mapped;
        if (!notDeleted.empty() && settleUntold(d, snap, notDeleted)) return;
        dev->setStatus(SNAP_STATUS_DELETE_FAILED);
        return;
    }
    const int deleted = deleteOnArray(d, snap, false);
    if (deleted == SNAP_STATUS_DELETED) {
        logText(dev, 0, "%s: Successfully deleted the device %s", kTag, snap.m_PiTName.c_str());
        dev->setStatus(SNAP_STATUS_DELETED);
        if (snap.m_ConsistencyMode) removeEmptiedGroup(dev, snap);
        leaveActive(dev, *d.active, snap.m_PiTName);
        return;
    }
    if (snap.m_PiTMayBeGone.has_value()) {
        notDeleted = *snap.m_PiTMayBeGone;
        if (settleUntold(d, snap, notDeleted)) return;
    }
    logText(dev, 2, "%s: Failed to delete the device %s", kTag, snap.m_PiTName.c_str());
    dev->setStatus(SNAP_STATUS_DELETE_FAILED);
}

// The group PiTs shared by the batch's devices settled as one copy, the view tests' lines of the devices
// still failed, and the batch's result.
int BatchDeletion::result() {
    settleSharedGroupPiTs(m_Devices, m_Count, m_GroupPiTs, m_Mapped);
    // A device another device's deletion counted deleted says only that.
    for (int i = 0; i < m_Count; ++i)
        if (!m_NotDeleted[i].empty() && m_Devices[i]->getStatus() == SNAP_STATUS_DELETE_FAILED)
            sayNotDeleted(m_Devices[i], m_NotDeleted[i]);
    logTag(m_First, 0, kTag, "delete snaps operation Completed");
    int deleted = 0;
    for (int i = 0; i < m_Count; ++i)
        if (m_Devices[i]->getStatus() == SNAP_STATUS_DELETED) ++deleted;
    return kxsoBatchResult(deleted, m_Count);
}

}  // namespace

int kxsoDeleteSnaps(SnapInfo** devices, int count, KXOSUtil* os) { return BatchDeletion(devices, count, os).run(); }
