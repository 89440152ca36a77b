// kxso_mapSnaps: presents each copy of a batch to this host (on E-Series arrays through a PiT view
// named after the copy), then rescans the host's buses until the copies' host devices appear.
#include "lsi_plugin/eseries/LsiCGViewMemory.h"
#include "lsi_plugin/eseries/LsiEseriesSupport.h"
#include "lsi_plugin/ops/KxsoOps.h"
#include "lsi_plugin/ops/OpsSupport.h"

#include "include/KxSmisJob.h"
#include "platform/KxClock.h"

#include <algorithm>
#include <string>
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
    char text[2048];
    std::snprintf(text, sizeof text, "%s: PiT view [%s] of PiT[%s] could not be recorded nor detached", kTag,
                  snap.m_TargetDevPath.c_str(), pitName.c_str());
    setError(dev, 60558, text);
    logText(dev, 2, "%s", text);
}

// Leaves a view another host maps, or whose mappings could not be read, exactly as it is: it is not
// renamed, made read-write or mapped here, and no view is attached beside it. The device says so: 10
// with 60551 for another host's view; 11 when its mappings could not be read (the read's error stands);
// 60551 for a view mapped to this host that the copy does not record (the status stays the check's).
void leaveView(SnapInfo* dev, const std::string& pitName, const std::string& viewId, const std::string& viewPath,
               const ViewUse& use) {
    const char* const left = "the view is left as it is (not renamed, made read-write or mapped to this host) and "
                             "the copy is not mapped";
    switch (use.state) {
        case ViewUse::Unknown:
            dev->setStatus(SNAP_STATUS_MAP_CHECK_FAILED);
            logText(dev, 2, "%s: Whom PiT view %s [%s] of PiT[%s] is mapped to could not be read; %s", kTag,
                    viewId.c_str(), viewPath.c_str(), pitName.c_str(), left);
            return;
        case ViewUse::ThisHost:
            setError(dev, HOST_ERR_HOST_MAPPINGS_FOUND,
                     text2k("%s: PiT view %s [%s] of PiT[%s] is mapped to this host but is not the view this copy "
                            "records: %s; the view is left as it is and the copy is not mapped",
                            kTag, viewId.c_str(), viewPath.c_str(), pitName.c_str(), use.hosts.c_str())
                         .c_str());
            return;
        default:
            dev->setStatus(SNAP_STATUS_MAPPED_OTHER_HOST);
            setError(dev, HOST_ERR_HOST_MAPPINGS_FOUND,
                     text2k("%s: PiT view %s [%s] of PiT[%s] is mapped to another host%s%s; %s", kTag, viewId.c_str(),
                            viewPath.c_str(), pitName.c_str(), use.hosts.empty() ? "" : ": ", use.hosts.c_str(), left)
                         .c_str());
    }
}

// Whom a view found for the copy is mapped to, as far as mapping it here needs: the recorded view the
// mapping check read mapped to no host (checked 14), and a view this call knows mapped to no host, are
// not asked again.
ViewUse useOf(LSISnapshot& snap, LsiCGViewMemory& views, const std::string& path, bool recorded, int checked,
              const std::vector<std::string>& hostPorts) {
    ViewUse use;
    if ((recorded && checked == SNAP_STATUS_NOT_MAPPED) || views.KnownUnmapped(snap.m_SystemName, path)) {
        use.state = ViewUse::Unmapped;
        return use;
    }
    return viewUse(snap, path, [&] { return hostPorts; });
}

// A view is renamed, opened and mapped here only when it is mapped to no host, or is the copy's
// recorded view mapped to this host only.
bool usable(const ViewUse& use, bool recorded) {
    return use.state == ViewUse::Unmapped || (recorded && use.state == ViewUse::ThisHost);
}

// The PiT view steps of one E-Series copy; false when the copy is not to be mapped.
bool pitViewSteps(SnapInfo* dev, LSISnapshot& snap, Uid& uid, const std::string& prefix, const std::string& name,
                  const std::vector<std::string>& hostPorts, LsiCGViewMemory& views) {
    snap.m_PiTOperation = PIT_OP_CREATE;
    snap.m_PiTName = uid[9];
    snap.m_ConsistencyMode = false;
    uid[10] = groupOf(uid[10]);
    snap.m_ConsistencyGroupName = uid[10];
    if (!uid[10].empty()) {
        snap.m_ConsistencyMode = true;
        logTag(dev, 0, kTag, "Consistency Group name [%s]", uid[10].c_str());
    }
    const bool group = snap.m_ConsistencyMode;
    std::string when = pitCreatedAt(snap, prefix, uid[9]);
    logTag(dev, 1, kTag, "PiT/CGPiT [%s] was created at [%s]", uid[9].c_str(), when.c_str());

    // The view the copy records, and what the mapping check found of it.
    const std::string recordedId = uid[7];
    const std::string recordedPath = uid[8];
    const int checked = dev->getStatus();
    if (checked == SNAP_STATUS_MAPPED_OTHER_HOST) {
        ViewUse use;
        if (!recordedPath.empty()) use = viewUse(snap, recordedPath, [&] { return hostPorts; });
        use.state = ViewUse::OtherHost;
        leaveView(dev, uid[9], recordedId, recordedPath, use);
        return false;
    }

    bool attachedHere = false;
    if (group) {
        std::string viewName, viewPath;
        int rc = snap.checkCGPiTViewCreated(viewName, viewPath);
        if (rc == -1) {
            logTag(dev, 2, kTag,
                   "Unable to Check whether the ConsistencyGroupPiTView is already created or not for CGPiT[%s].",
                   snap.m_PiTName.c_str());
            dev->setStatus(SNAP_STATUS_MAP_CHECK_FAILED);
            return false;
        }
        if (rc == 1) {
            if (snap.ModifyPiT(5) != SNAP_STATUS_DONE) {
                logText(dev, 2, "%s: Failed to attach PiT[%s] to target volume.", kTag, snap.m_PiTName.c_str());
                return false;
            }
            viewName = snap.m_TargetDev;
            viewPath = snap.m_TargetDevPath;
        }
        if (snap.GetTargetPiTView(viewPath, views) != SNAP_STATUS_DONE) {
            logText(dev, 2, "%s: Failed to set target volume from ConsistencyGroupPiTView [%s]", kTag, viewName.c_str());
            return false;
        }
        // The member views of a group view this call attached are new: mapped to no host.
        const std::vector<LsiCGViewMemory::Member>* members = views.Members(snap.m_SystemName, viewPath);
        if (rc == 1 && members != nullptr) {
            for (const LsiCGViewMemory::Member& m : *members)
                views.KeepUnmapped(snap.m_SystemName, snap.GetObjectPathString(m.path), m.id);
        }
        const bool recorded = lsi_eseries::SameObject(snap.m_TargetDevPath, recordedPath);
        const ViewUse use = useOf(snap, views, snap.m_TargetDevPath, recorded, checked, hostPorts);
        if (!usable(use, recorded)) {
            leaveView(dev, uid[9], snap.m_TargetDev, snap.m_TargetDevPath, use);
            return false;
        }
    } else {
        std::vector<LSISnapshot::PiTViewFound> found;
        if (snap.GetPiTViews(found) < 0) {
            // Not knowing whether the PiT has its view is no answer that it has none: attaching now
            // could give the PiT a second view.
            logTag(dev, 2, kTag, "Unable to check whether PiT[%s] has a view already.", snap.m_PiTName.c_str());
            dev->setStatus(SNAP_STATUS_MAP_CHECK_FAILED);
            return false;
        }
        // An existing view is mapped again rather than a second one attached to the PiT: the recorded
        // view (kept at unmapping, or left by an earlier call), else the first one mapped to no host.
        // When none may be used, the most telling one is named: another host's, then one that could
        // not be read.
        std::stable_partition(found.begin(), found.end(), [](const LSISnapshot::PiTViewFound& v) { return v.named; });
        const auto weight = [](ViewUse::State s) {
            return s == ViewUse::OtherHost ? 2 : s == ViewUse::Unknown ? 1 : 0;
        };
        const LSISnapshot::PiTViewFound* chosen = nullptr;
        const LSISnapshot::PiTViewFound* refused = nullptr;
        ViewUse refusal;
        for (const LSISnapshot::PiTViewFound& v : found) {
            const ViewUse use = useOf(snap, views, v.path, v.named, checked, hostPorts);
            if (usable(use, v.named)) {
                chosen = &v;
                break;
            }
            if (refused == nullptr || weight(use.state) > weight(refusal.state)) {
                refused = &v;
                refusal = use;
            }
            // The copy's own view is not traded for another one.
            if (v.named) break;
        }
        if (chosen == nullptr && refused != nullptr) {
            leaveView(dev, uid[9], refused->id, refused->path, refusal);
            return false;
        }
        if (chosen != nullptr) {
            snap.m_TargetDev = chosen->id;
            snap.m_TargetDevPath = chosen->path;
        } else {
            snap.m_TargetDev.clear();
            snap.m_TargetDevPath.clear();
            const int rc = snap.ModifyPiT(5);
            attachedHere = true;
            if (rc != SNAP_STATUS_DONE || snap.m_TargetDev.empty() || snap.m_TargetDevPath.empty()) {
                logText(dev, 2, "%s: Failed to attach PiT[%s] to target volume.", kTag, snap.m_PiTName.c_str());
                // A view attached without a readable target is taken back, never left unnamed. The PiT
                // had no view before the attach: a view found on it now is this call's.
                if (snap.m_TargetDevPath.empty() && snap.m_TargetDev.empty()) {
                    std::string id2, path2;
                    const int again = snap.GetPiTView(id2, path2);
                    if (again == 0) {
                        snap.m_TargetDev = id2;
                        snap.m_TargetDevPath = path2;
                    } else if (again < 0) {
                        // Whether the attach left a view cannot be read: it may stay, recorded nowhere.
                        char text[2048];
                        std::snprintf(text, sizeof text,
                                      "%s: PiT[%s] may have been given a PiT view this call could not read back; "
                                      "it is not recorded and must be compared with the host's records",
                                      kTag, snap.m_PiTName.c_str());
                        setError(dev, 60558, text);
                    }
                }
                if (!snap.m_TargetDev.empty() || !snap.m_TargetDevPath.empty()) dropView(dev, snap, uid[9]);
                return false;
            }
        }
    }
    uid[7] = snap.m_TargetDev;
    uid[8] = snap.m_TargetDevPath;

    ZOSLEEP_InTeRnAl(2000, __FILE__, __LINE__);
    if (tolerated(snap, [&] { return snap.SetSnapObjectProperty(snap.m_TargetDevPath, "ElementName", name); }) == 0)
        logText(dev, 0, "%s: Modified the ElementName property of the PiTView to [%s]", kTag, name.c_str());
    bool accessFailed = false;
    if (!group) {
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

}  // namespace

int kxsoMapSnaps(SnapInfo** devices, int count, KXOSUtil* os) {
    SnapInfo* first = devices[0];
    logTag(first, 0, kTag, "Going to map [%d] snap/clone device(s) to the host", count);
    KxsoHostPreamble hc;
    if (!runHostPreamble(devices, count, os, kTag, KXSO_PREAMBLE_MAP, hc)) return 1;
    const std::vector<std::string> before = hc.devices;
    for (size_t k = 0; k < before.size(); ++k)
        logTag(first, 0, kTag, " Volume [%d] DeviceName [%s]", static_cast<int>(k), before[k].c_str());
    isMappedBeforeMapping(devices, count, os);
    const std::string initiators = convertHbaList(first, hc.initiators, hc.iscsi);

    int mapped = 0;
    int found = 0;
    // Member views of consistency-group views, listed once for this call's devices.
    LsiCGViewMemory views;
    std::vector<bool> foundFlags(static_cast<size_t>(count), false);
    bool stopped = false;
    for (int i = 0; i < count && !stopped; ++i) {
        SnapInfo* dev = devices[i];
        try {
            foundFlags[static_cast<size_t>(i)] = false;
            int status = dev->getStatus();
            if (status == SNAP_STATUS_NONE) {
                char text[2048];
                std::snprintf(text, sizeof text, "%s: Failed, could not find snap device", kTag);
                setError(dev, 60558, text);
                // The copies mapped before this one still get the rescan and their host devices.
                stopped = true;
                break;
            }
            if (status == SNAP_STATUS_MAPPED || status == SNAP_STATUS_VISIBLE_ON_HOST) {
                ++mapped;
                continue;
            }
            short engine = getSnapEngineType(dev);
            std::string text;
            if (!readUid(dev, text)) logText(dev, 2, "%s: Failed to get metadata [id : %d]", kTag, kMetaUid);
            Uid uid;
            if (!splitUid(dev, text, uid)) {
                logText(dev, 2, "%s: Failed to parse unique identifier [%s]", kTag, text.c_str());
                continue;
            }
            clearNullTarget(uid, engine);
            std::string name = snapNameOf(dev);
            logText(dev, 0, "%s: Snap Device[%s], Source Device [%s] and Snap Name [%s]", kTag, uid[7].c_str(),
                    uid[4].c_str(), name.c_str());
            LSISnapshot snap;
            snap.SetLogger(dev);
            if (!initArrayParams(snap, dev, uid[1].c_str(), false)) {
                logText(dev, 2, "%s: Failed to initialize the Array parameters", kTag);
                dev->setStatus(SNAP_STATUS_NONE);
                continue;
            }
            KX_SMIS_SNAP::KxSnapParams params = storedSnapParams(uid, name);
            snap.SetSnapInfo(params);
            std::string prefix = rewritePrefixes(snap, uid);
            if (prefix.empty()) logTag(dev, 0, kTag, "Unable to verify the class name for existing Paths.");
            if (engine == kEngineEseries) {
                snap.m_TargetDev = uid[7];
                snap.m_TargetDevPath = uid[8];
                if (!pitViewSteps(dev, snap, uid, prefix, name, hc.everyInitiator, views)) continue;
            }
            logText(dev, 0, "%s: Snap Device[%s] Source Device [%s]", kTag, uid[7].c_str(), uid[4].c_str());
            KX_SMIS_SNAP::KxSnapViewParams view;
            view.targetDev = uid[7];
            view.initiatorPorts = initiators;
            view.deviceAccess = 2;
            snap.SetSnapViewInfo(view);
            const int exposed = snap.MapSnap();
            // Whatever the answer, the attempt may have changed the view's masking: it is asked again.
            views.MaskingChanged(snap.m_SystemName, uid[7], uid[8]);
            if (exposed == 0) {
                logText(dev, 0, "%s: Successfully mapped the device %s to host", kTag, uid[7].c_str());
                dev->setStatus(SNAP_STATUS_MAPPED);
                ++mapped;
            } else {
                logText(dev, 2, "%s: Failed to map the device %s", kTag, uid[7].c_str());
                // Without the provider's answer the copy may be mapped now: the check's "not mapped"
                // no longer holds.
                if (snap.m_ErrorCode == SMIS_ERR_CONNECTION) dev->setStatus(SNAP_STATUS_MAP_CHECK_FAILED);
            }
        } catch (...) {
            // A failure inside the device's step fails that device only.
            logText(dev, 2, "%s: Unexpected failure while working on the device", kTag);
        }
    }

    // Rescan until the host devices of the mapped copies appear.
    int retries = 5;
    int wait = 10;
    const time_t start = KxTimeNow();
    int timeout = regInt("nMountRetrySeconds", 0);
    if (timeout <= 180) timeout = 300;
    while (found < mapped && ((KxTimeNow() - start) < timeout || retries > 0)) {
        refreshSystemBus(first, os, hc.initiators, std::vector<std::string>(), hc.hostId);
        std::vector<std::string> current;
        getDeviceList(first, current, os, hc.hostId, hc.isVm, hc.vendor);
        for (size_t k = 0; k < current.size(); ++k)
            logTag(first, 0, kTag, " Volume [%d] DeviceName [%s]", static_cast<int>(k), current[k].c_str());
        std::vector<std::string> fresh;
        for (const std::string& c : current) {
            bool known = false;
            for (const std::string& b : before)
                if (b == c) {
                    known = true;
                    break;
                }
            if (!known) fresh.push_back(c);
        }
        bool whole = false;
        for (int i = 0; i < count; ++i) {
            SnapInfo* dev = devices[i];
            int status = dev->getStatus();
            // Only a copy mapped on the array is looked for: a device whose mapping failed stays failed,
            // also when a host device of its copy shows.
            if (status != SNAP_STATUS_MAPPED && status != SNAP_STATUS_VISIBLE_ON_HOST) continue;
            if (status == SNAP_STATUS_VISIBLE_ON_HOST || fresh.empty() || retries == 1) whole = true;
            if (foundFlags[static_cast<size_t>(i)]) continue;
            const std::vector<std::string>& candidates = whole ? current : fresh;
            std::string target = getSnapDeviceUUID(dev);
            for (const std::string& cand : candidates) {
                DeviceIdentity id;
                if (!identify(os, dev, cand, id, false, false)) continue;
                if (id.lunUuid.empty() || id.lunUuid != target) continue;
                if (regInt("LSI_ENABLE_PREFERED_CONTROLLER_PATH", 0) >= 1 && !hc.isVm) {
                    std::string controller;
                    if (!isControllerPathMatch(dev, os, cand, controller)) {
                        logText(dev, 0, "%s: The device [%s] does not belong to preferred controller path [%s]", kTag,
                                cand.c_str(), controller.c_str());
                        continue;
                    }
                }
                dev->setStatus(SNAP_STATUS_VISIBLE_ON_HOST);
                dev->setSnapDevicePath(cand.c_str());
                foundFlags[static_cast<size_t>(i)] = true;
                ++found;
                char buf[1024] = {0};
                unsigned short len = sizeof buf;
                dev->getSnapDevicePath(buf, len);
                buf[sizeof buf - 1] = '\0';
                logText(dev, 0, "%s snapDevice Path: [%s]", kTag, buf);
                break;
            }
            if (found >= count) break;
        }
        --retries;
        if (found < mapped) {
            KxSmisJob::GotoSleep(wait * 1000);
            wait += 10;
        }
    }

    if (found == 0) {
        if (count > 0 && mapped > 0)
            setError(first, 60509, "Unable to find OS device(s) corresponding to snap(s)/clone(s)");
        return 1;
    }
    return kxsoBatchResult(found, count);
}
