// kxso_revertSnaps: rolls each source volume back to its copy (a PiT revert on E-Series arrays, a
// reverse synchronisation elsewhere), refusing copies the host sees and clone-engine copies, and has
// the host rescan once when at least one source was rolled back.
#include "lsi_plugin/eseries/LsiCGViewMemory.h"
#include "lsi_plugin/ops/KxsoOps.h"
#include "lsi_plugin/ops/OpsSupport.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace kxops;
using namespace KXSO;

namespace {
const char* const kTag = "kxso_revertSnaps";
}

int kxsoRevertSnaps(SnapInfo** devices, int count, KXOSUtil* os) {
    SnapInfo* first = devices[0];
    SnapInfo* last = devices[count - 1];
    logTag(first, 0, kTag,
           "Going to restore/reverse sync snap/clone device. If the operation fails, please check LSI provider "
           "capability");
    kxsoIsMapped(devices, count, os);

    KxsoHostPreamble hc;
    if (!getHostIdentifier(last, hc.hostId)) {
        char text[2048];
        std::snprintf(text, sizeof text, "%s: Failed to get host identifier", kTag);
        logText(last, 2, "%s", text);
        setError(last, 62002, text);
        return 1;
    }
    hc.arrayId = getStorageArrayId(first);
    bool listOk = detectHbalist(first, os, hc.initiators, hc.hostId, hc.arrayId, hc.iscsi);
    std::string firstPath = devicePathOf(first);
    if (!listOk || hc.initiators.empty()) {
        char text[2048];
        std::snprintf(text, sizeof text, "%s: Unable to detect initiator info.", kTag);
        if (firstPath.find("vmware") == std::string::npos) {
            setError(first, 62003, text);
            return 1;
        }
        logText(last, 2, "%s", text);
    }

    int restored = 0;
    for (int i = 0; i < count; ++i) {
        SnapInfo* dev = devices[i];
        try {
            const int checked = dev->getStatus();
            short engine = getSnapEngineType(dev);
            std::string text;
            bool readOk = readUid(dev, text);
            Uid uid;
            const bool parsed = splitUid(dev, text, uid);
            if (checked == SNAP_STATUS_NONE) {
                char msg[2048];
                std::snprintf(msg, sizeof msg, "%s: Failed, could not find snap device", kTag);
                logText(dev, 2, "%s", msg);
                setError(dev, 60540, msg);
                continue;
            }
            if (checked == SNAP_STATUS_MAP_CHECK_FAILED) {
                // The check could not read whether the copy is presented (to this host or any): a
                // copy that may be in use is not rolled back onto its source.
                dev->setStatus(SNAP_STATUS_RESTORE_FAILED);
                char msg[2048];
                std::snprintf(msg, sizeof msg,
                              "%s: Snap Device[%s]: whether it is mapped could not be read, Can not perform revert",
                              kTag, parsed ? uid[7].c_str() : "");
                logText(dev, 2, "%s", msg);
                setError(dev, HOST_ERR_RESTORE_FAILED, msg);
                continue;
            }
            if (checked == SNAP_STATUS_VISIBLE_ON_HOST) {
                char msg[2048];
                std::snprintf(msg, sizeof msg, "%s: Snap Device[%s] has host mappings, Can not perform revert", kTag,
                              parsed ? uid[7].c_str() : "");
                logText(dev, 2, "%s", msg);
                setError(dev, 60551, msg);
                continue;
            }
            dev->setStatus(SNAP_STATUS_RESTORE_FAILED);
            if (!readOk) {
                char msg[128];
                std::snprintf(msg, sizeof msg, "%s: Failed to get metadata [id : %d]", kTag, kMetaUid);
                dev->logMessage(2, msg);
            }
            if (!parsed) {
                logText(dev, 2, "%s: Failed to parse unique identifier [%s]", kTag, text.c_str());
                dev->setStatus(SNAP_STATUS_RESTORE_FAILED);
                continue;
            }
            clearNullTarget(uid, engine);
            std::string name = snapNameOf(dev);
            logText(dev, 0, "%s: Snap Device[%s] Source Device [%s] Snap Name [%s]", kTag, uid[7].c_str(), uid[4].c_str(),
                    name.c_str());
            LSISnapshot snap;
            snap.SetLogger(dev);
            if (!initArrayParams(snap, dev, uid[1].c_str(), false)) {
                logText(dev, 2, "%s: Fialed to initialize the Array parammeters", kTag);
                dev->setStatus(SNAP_STATUS_RESTORE_FAILED);
                continue;
            }
            if (engine == kEngineLsiClone) {
                logText(dev, 2, "%s: Can not perform hardware revert from LSI clone", kTag);
                dev->setStatus(SNAP_STATUS_RESTORE_FAILED);
                continue;
            }
            std::string initiator;
            bool iscsi = hc.iscsi;
            if (!detectHBA(dev, initiator, iscsi, uid[1], os, hc.hostId) || initiator.empty()) {
                o_logger.DebugLvl(kTag, -1, "Unable to detect initiator info.");
                // The sources already rolled back must still be reread by the host.
                break;
            }
            KX_SMIS_SNAP::KxSnapParams params;
            params.servicePath = uid[3];
            params.sourceDev = uid[4];
            params.sourceDevPath = uid[5];
            params.targetDev = uid[7];
            params.targetDevPath = uid[8];
            params.snapName = name;
            if (engine != kEngineEseries) params.snapOperation = KX_SMIS_SNAP::SNAP_OP_RESTORE;
            snap.m_InitiatorPorts = convertHbaList(dev, hc.initiators, iscsi);
            if (engine == kEngineEseries) {
                snap.m_PiTOperation = PIT_OP_REVERT;
                snap.m_PiTName = uid[9];
                snap.m_ConsistencyMode = false;
            }
            snap.SetSnapInfo(params);
            std::string prefix = rewritePrefixes(snap, uid);
            if (prefix.empty()) logTag(dev, 0, kTag, "Unable to verify the class name for existing Paths.");

            if (engine == kEngineEseries) {
                snap.m_ConsistencyGroupName = groupOf(uid[10]);
                if (!snap.m_ConsistencyGroupName.empty()) {
                    snap.m_ConsistencyMode = true;
                    logTag(dev, 0, kTag, "Consistency Group name [%s]", snap.m_ConsistencyGroupName.c_str());
                }
                const bool group = snap.m_ConsistencyMode;
                std::string when = pitCreatedAt(snap, prefix, uid[9]);
                logTag(dev, 1, kTag, "PiT [%s] was created at [%s]", uid[9].c_str(), when.c_str());
                LsiCGViewMemory once;
                std::string mappedView;
                if (group && !snap.checkCGPiTViewMappings(once, mappedView)) {
                    logTag(dev, 0, kTag,
                           "Unable to verify whether all the PiTViews associated to ConsistencyGroupPiTView [%s] are "
                           "unmapped or not.",
                           uid[9].c_str());
                    dev->setStatus(SNAP_STATUS_RESTORE_FAILED);
                    // A member view mapped to a host is the refusal's reason; a read that failed has its
                    // own error held for the device.
                    if (!mappedView.empty())
                        setError(dev, HOST_ERR_HOST_MAPPINGS_FOUND,
                                 text2k("%s: ConsistencyGroupPiT [%s] is not rolled back: its member view [%s] is "
                                        "mapped to a host",
                                        kTag, uid[9].c_str(), mappedView.c_str())
                                     .c_str());
                    continue;
                }
                if (snap.ModifyPiT(PIT_OP_REVERT) == SNAP_STATUS_RESTORED) {
                    logText(dev, 1, "%s: Source Device [%s] RESTORED from PiT[%s] ", kTag, uid[4].c_str(), uid[9].c_str());
                    dev->setStatus(SNAP_STATUS_RESTORED);
                    ++restored;
                } else {
                    char msg[2048];
                    std::snprintf(msg, sizeof msg, "%s: Source Device [%s] FAILED to restore from PiT[%s] ", kTag,
                                  uid[4].c_str(), uid[9].c_str());
                    setError(dev, 60513, msg);
                }
            } else if (snap.SnapRestore(5) == SNAP_STATUS_RESTORED) {
                logText(dev, 1, "%s: Source Device [%s] RESTORED from Snap Device[%s] ", kTag, uid[4].c_str(),
                        uid[7].c_str());
                dev->setStatus(SNAP_STATUS_RESTORED);
                ++restored;
            } else {
                char msg[2048];
                std::snprintf(msg, sizeof msg, "%s: Source Device [%s] FAILED to restore from Snap Device[%s] ", kTag,
                              uid[4].c_str(), uid[7].c_str());
                setError(dev, 60513, msg);
            }
        } catch (...) {
            // A failure inside the device's step fails that device only.
            logText(dev, 2, "%s: Unexpected failure while working on the device", kTag);
            dev->setStatus(SNAP_STATUS_RESTORE_FAILED);
        }
    }
    if (restored > 0) refreshSystemBus(first, os, hc.initiators, std::vector<std::string>(), hc.hostId);
    return kxsoBatchResult(restored, count);
}
