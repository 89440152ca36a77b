// kxso_isMapped: for every copy of a batch, whether it is mapped to this host on the array and
// visible among the host's devices. Changes nothing on the array.
#include "lsi_plugin/ops/KxsoOps.h"
#include "lsi_plugin/ops/OpsSupport.h"

#include <cstdint>
#include <optional>
#include <string>

using namespace kxops;
using namespace KXSO;

namespace {
const char* const kTag = "kxso_isMapped";

// asStep: the check is a step of another operation, which reports its own failures; its reports are
// held for the device as the step's kind says (ToleratedStep::Holds). ownCall: the check is the entry
// point's call itself (a failed host check fails every device; a device without a copy says so);
// otherwise the operation it runs for does both. checks, when given, receives each device's outcome.
// byStatus: a snapshot or clone whose host status says its snap did not complete has no copy to check
// (noCopyReason); unmapping reads and hides whatever the identifier records all the same.
int isMappedBatch(SnapInfo** devices, int count, KXOSUtil* os, const ToleratedStep::Holds* asStep, bool ownCall,
                  bool byStatus, std::vector<MappingCheck>* checks = nullptr) {
    SnapInfo* first = devices[0];
    if (checks != nullptr) checks->assign(static_cast<size_t>(count), MappingCheck::Answered);
    logTag(first, 0, kTag, "Going to check if [%d] snap/clone device(s) is mapped", count);
    KxsoHostPreamble hc;
    if (!runHostPreamble(devices, count, os, kTag, KXSO_PREAMBLE_ISMAPPED, hc, ownCall)) return 1;
    // Every port of this host decides whether a copy is mapped here, not only the preferred kind's.
    const std::string initiators = everyInitiatorText(first, kTag, hc);

    int visible = 0;
    for (int i = 0; i < count; ++i) {
        SnapInfo* dev = devices[i];
        try {
            const int before = dev->getStatus();
            dev->setStatus(SNAP_STATUS_MAP_CHECK_FAILED);
            std::string text;
            if (!readUid(dev, text, 4096)) logText(dev, 2, "Failed to get metadata [id : %d]", kMetaUid);
            short engine = getSnapEngineType(dev);
            Uid uid;
            const bool parsed = splitUid(dev, text, uid);
            if (!parsed) logText(dev, 2, "%s: Failed to parse unique identifier [%s]", kTag, text.c_str());
            // Nothing to ask the array about; a step of another operation leaves the report to it.
            const std::string noCopy = noCopyReason(text, parsed, uid, engine, byStatus ? before : -1);
            if (!noCopy.empty()) {
                if (ownCall)
                    setError(dev, HOST_ERR_CIMOM_TIMEOUT, text2k("%s: no copy to map: %s", kTag, noCopy.c_str()).c_str());
                continue;
            }
            clearNullTarget(uid, engine);
            std::string name = snapNameOf(dev);
            logText(dev, 0, "%s: Snap Device[%s] Source Device [%s] Snap Name [%s]", kTag, uid[7].c_str(), uid[4].c_str(),
                    name.c_str());
            LSISnapshot snap;
            snap.SetLogger(dev);
            if (!initArrayParams(snap, dev, uid[1].c_str(), false)) {
                logText(dev, 2, "%s: Failed to initialize the Array parameters", kTag);
                dev->setStatus(SNAP_STATUS_MAP_CHECK_FAILED);
                continue;
            }
            KX_SMIS_SNAP::KxSnapViewParams view;
            view.targetDev = uid[7];
            view.initiatorPorts = initiators;
            snap.SetSnapViewInfo(view);
            if (rewritePrefixes(snap, uid).empty()) logTag(dev, 0, kTag, "Unable to verify the class name for existing Paths.");

            // A provider that took no connection leaves 0, as the status of a copy it does not report.
            bool unreached = false;
            const std::uint64_t answeredBefore = snap.m_Conn.AnswersBegun();
            auto check = [&]() -> int {
                if (engine == kEngineEseries && (uid[7].empty() || snap.GetSnapStatus() == SNAP_STATUS_GONE))
                    return SNAP_STATUS_NOT_MAPPED;
                return snap.IsSnapMapped(unreached);
            };
            std::optional<ToleratedStep> step;
            if (asStep != nullptr) step.emplace(snap, *asStep);
            int state = check();
            step.reset();
            // The provider gave the check no byte of an answer: it took no connection, or closed or reset
            // each one before answering. A provider that resets connections as it accepts them fails the
            // connect or the first request as timing has it: either way it was not reached (0, with the
            // connection's error), never a check that cannot tell (11).
            if (!unreached && state == SNAP_STATUS_MAP_CHECK_FAILED && snap.m_Conn.AnswersBegun() == answeredBefore) {
                logText(dev, 1, "%s: The provider gave no answer to the mapping check of LUN UUID [%s]", kTag,
                        uid[7].c_str());
                unreached = true;
                state = 0;
            }
            dev->setStatus(state);
            if (unreached && checks != nullptr) (*checks)[static_cast<size_t>(i)] = MappingCheck::Unreached;

            if (state == SNAP_STATUS_MAPPED) {
                logText(dev, 0,
                        "%s: DevicePath [%s] LUN UUID [%s] found mapping on the \t\t\t\t\t\tArray, Checking for host device "
                        "path existence",
                        kTag, "", uid[7].c_str());
                bool seen = false;
                for (const std::string& hostDev : hc.devices) {
                    DeviceIdentity id;
                    if (!identify(os, dev, hostDev, id, false, false)) continue;
                    if (id.lunUuid != uid[7]) continue;
                    logText(dev, 0, "%s: Device Path [%s] found on host matching UUID [%s]", kTag, hostDev.c_str(),
                            uid[7].c_str());
                    dev->setStatus(SNAP_STATUS_VISIBLE_ON_HOST);
                    seen = true;
                }
                if (seen) ++visible;
            } else if (state == SNAP_STATUS_NOT_MAPPED) {
                logText(dev, 0, "%s No mapping found for LUN UUID [%s]", kTag, uid[7].c_str());
                if (std::atoi(uid[2].c_str()) == 5) {
                    logText(dev, 0, "%s: CLONED device, no mapping found for LUN UUID [%s]", kTag, uid[7].c_str());
                    dev->setStatus(SNAP_STATUS_CLONE_NOT_MAPPED);
                }
            }
        } catch (...) {
            // A failure inside the device's step fails that device only.
            reportUnexpected(dev, text2k("%s: Unexpected failure while working on the device", kTag));
            dev->setStatus(SNAP_STATUS_MAP_CHECK_FAILED);
        }
    }
    return kxsoBatchResult(visible, count);
}

}  // namespace

int kxsoIsMapped(SnapInfo** devices, int count, KXOSUtil* os) {
    return isMappedBatch(devices, count, os, nullptr, true, true);
}

int kxops::isMappedBeforeRevert(SnapInfo** devices, int count, KXOSUtil* os) {
    return isMappedBatch(devices, count, os, nullptr, false, true);
}

int kxops::isMappedBeforeMapping(SnapInfo** devices, int count, KXOSUtil* os, std::vector<MappingCheck>& checks) {
    const ToleratedStep::Holds weak = ToleratedStep::Weak;
    return isMappedBatch(devices, count, os, &weak, false, true, &checks);
}

int kxops::isMappedBeforeUnmapping(SnapInfo** devices, int count, KXOSUtil* os, std::vector<MappingCheck>& checks) {
    const ToleratedStep::Holds reads = ToleratedStep::ReadFailures;
    return isMappedBatch(devices, count, os, &reads, false, false, &checks);
}
