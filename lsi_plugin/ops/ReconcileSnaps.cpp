// kxso_reconcileSnaps: tells the host which recorded copies are gone from the array (status 24) and
// cleans up the group of a vanished PiT. Counts failed checks, not successes.
#include "lsi_plugin/ops/GroupPiTDecisions.h"
#include "lsi_plugin/ops/KxsoOps.h"
#include "lsi_plugin/ops/OpsSupport.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace kxops;
using namespace KXSO;

namespace {
const char* const kTag = "kxso_reconcileSnaps";
}  // namespace

int kxsoReconcileSnaps(SnapInfo** devices, int count, KXOSUtil* os) {
    SnapInfo* first = devices[0];
    logTag(first, 0, kTag, "Going to check [%d] snap / clone device{s] status on the Storage Array", count);
    ActiveLists lists(devices, os);
    // Whether a group PiT is on the array is read once for the devices that share it.
    GroupPiTDecisions groups;
    int failed = 0;
    // A device whose status cannot show its failure is counted and marked failed, and says why (the line
    // at error level): the step's own words unless an error of it says more.
    auto fail = [&failed](SnapInfo* dev, const std::string& why) {
        ++failed;
        markFailed(dev);
        logText(dev, 2, "%s", why.c_str());
        setFallbackError(dev, HOST_ERR_CIMOM_TIMEOUT, why.c_str(), true);
    };
    for (int i = 0; i < count; ++i) {
        SnapInfo* dev = devices[i];
        try {
            short engine = getSnapEngineType(dev);
            const bool eseries = engine == kEngineEseries;
            std::string text;
            if (!readUid(dev, text, 4096)) {
                fail(dev, text2k("%s: Failed to get metadata [id : %d]", kTag, kMetaUid));
                continue;
            }
            logText(dev, 0, "%s: received metadata id:%d, value:%s", kTag, kMetaUid, text.c_str());
            if (text.empty()) {
                logTag(dev, 0, kTag, "Nothing to check as unique identifier is empty.");
                fail(dev, text2k("%s: the device stores no identifier of a copy: nothing to check", kTag));
                continue;
            }
            Uid uid;
            if (!splitUid(dev, text, uid)) {
                fail(dev, text2k("%s: Failed to parse unique identifier [%s]", kTag, text.c_str()));
                continue;
            }
            clearNullTarget(uid, engine);
            // The active list of the copy's array: a failure at the batch's first array ends the batch,
            // at a later one it fails that array's copies.
            std::vector<std::string>* active = nullptr;
            if (eseries) {
                const bool firstArray = lists.noneTried();
                active = lists.of(dev, uid[1]);
                if (active == nullptr) {
                    logText(dev, 2, "%s: Failed to get the list of Active Snaps", kTag);
                    fail(dev, text2k("%s: the list of the copies the host records on array [%s] could not be read",
                                     kTag, uid[1].c_str()));
                    if (!firstArray) continue;
                    // The batch ends: the devices after it are not checked.
                    for (int k = i + 1; k < count; ++k) {
                        markFailed(devices[k]);
                        passOnError(dev, devices[k], i + 1);
                    }
                    return 1;
                }
            }
            std::string name = snapNameOf(dev);
            logText(dev, 0, "%s: Snap Device[%s] Source Device [%s] Snap Name [%s]", kTag, uid[7].c_str(), uid[4].c_str(),
                    name.c_str());
            LSISnapshot snap;
            snap.SetLogger(dev);
            if (!initArrayParams(snap, dev, uid[1].c_str(), false)) {
                fail(dev, text2k("%s: Failed to initialize the Array parameters", kTag));
                continue;
            }
            if (eseries) {
                snap.m_PiTName = uid[9];
                snap.m_SourceDev = uid[4];
                snap.m_SourceDevPath = uid[5];
                snap.m_ServicePath = uid[3];
                snap.m_ConsistencyMode = false;
            }
            KX_SMIS_SNAP::KxSnapViewParams view;
            view.targetDev = uid[7];
            view.targetDevPath = uid[8];
            snap.SetSnapViewInfo(view);
            if (rewritePrefixes(snap, uid).empty())
                logTag(dev, 0, kTag, "Unable to verify the class name for existing Paths.");
            int state;
            bool undecided = false;
            GroupPiTRecord* group = nullptr;
            if (eseries) {
                snap.m_ConsistencyGroupName = groupOf(uid[10]);
                snap.m_ConsistencyMode = !snap.m_ConsistencyGroupName.empty();
                if (snap.m_ConsistencyMode && !uid[9].empty() && !isGroupPath(uid[9])) group = &groups.of(uid[1], uid[9]);
            }
            if (group != nullptr && group->presence.state != GroupPiTRecord::Presence::Unread) {
                // An earlier device of the call read it: its answer, a failed read too, is this device's
                // (the cleaning up after a gone one is tried again).
                const GroupPiTRecord::Presence& p = group->presence;
                state = p.state == GroupPiTRecord::Presence::Gone ? int(SNAP_STATUS_GONE) : 0;
                undecided = p.state == GroupPiTRecord::Presence::Undecided;
                logText(dev, 0, "%s: Whether ConsistencyGroupPiT %s exists was read for device [%d] of this call", kTag,
                        uid[9].c_str(), positionIn(devices, count, p.by));
                if (undecided) passOnError(p.by, dev);
            } else if (eseries) {
                state = snap.GetPiTStatus(undecided);
                if (group != nullptr) {
                    group->presence.by = dev;
                    group->presence.state = undecided                  ? GroupPiTRecord::Presence::Undecided
                                            : state == SNAP_STATUS_GONE ? GroupPiTRecord::Presence::Gone
                                                                        : GroupPiTRecord::Presence::There;
                }
            } else {
                // Gone, there, or not told: only a read that answered decides.
                state = snap.GetSnapStatus(undecided);
            }
            if (state == SNAP_STATUS_GONE) {
                if (eseries) {
                    if (snap.DeletePiT(*active, true) != SNAP_STATUS_DELETED) {
                        fail(dev, text2k("%s: Failed to check and delete the virtually deleted PiTs/CGPiTs.", kTag));
                        continue;
                    }
                    if (snap.m_ConsistencyMode && removeGroupNamingLeft(dev, kTag, snap) == GroupRemoval::Removed)
                        logTag(dev, 0, kTag, "Deleted the Consistency Group [%s].", snap.m_ConsistencyGroupName.c_str());
                    auto it = std::find(active->begin(), active->end(), uid[9]);
                    if (it != active->end()) active->erase(it);
                }
                logText(dev, 0, "%s: Snap device %s externally deleted from Storage Array [%s]", kTag,
                        eseries ? uid[9].c_str() : uid[7].c_str(), uid[1].c_str());
                dev->setStatus(SNAP_STATUS_GONE);
            } else {
                logText(dev, 0, "%s: Snap device %s exists or status unknown ", kTag, uid[7].c_str());
                // A copy that records nothing to look for (its snap did not complete) was not read at all.
                const bool recordsCopy = eseries ? !uid[9].empty() : !(uid[7].empty() && uid[8].empty());
                if (undecided && recordsCopy) {
                    // The host keeps its record; the device says why nothing was decided (the read's error),
                    // and counts as failed: its copy was not checked.
                    if (eseries)
                        logText(dev, 2, "%s: Whether the PiT/CGPiT %s still exists could not be read; the copy is kept",
                                kTag, uid[9].c_str());
                    else
                        logText(dev, 2, "%s: Whether snap device %s still exists could not be read; the copy is kept",
                                kTag, uid[7].c_str());
                    ++failed;
                    markFailed(dev);
                }
            }
        } catch (...) {
            // A failure inside the device's step fails that device only.
            fail(dev, text2k("%s: Unexpected failure while working on the device", kTag));
        }
    }
    logTag(first, 0, kTag, "reconcileSnaps operation Completed");
    if (failed == 0) return 0;
    return failed < count ? 2 : 1;
}
