// The PiT names of one array that the host database still records as this control host's copies, so
// that deletion and reconciliation leave those PiTs in place; and the batch's lists, one per array.
#include "lsi_plugin/ops/OpsSupport.h"

#include "platform/KXMMSnapAPI.h"

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace kxops {

namespace {
const char* const kTag = "GetActiveSnaps";
}

bool GetActiveSnaps(KXSO::SnapInfo** devices, KXSO::KXOSUtil*, short engineId, std::string arrayId,
                    std::vector<std::string>& names, bool) {
    KXSO::SnapInfo* first = devices[0];
    const short engine = getSnapEngineType(first);
    const short controlHost = static_cast<short>(first->getControlHostId());
    SMVolSnapInfo info;
    info.setSnapShotEngineId(engineId);
    info.setRetrieveValidFlags(0x1800);
    info.addControlHost(SMControlHostInfo(controlHost));

    if (std::getenv("SNAPTEST_LOCAL_MODE") != nullptr) {
        // Without the host database nothing counts as active: deletion may then remove PiTs that
        // the host still records.
        logTag(first, 2, kTag,
               "SNAPTEST_LOCAL_MODE is set: the host database is not asked for active snapshots, recorded PiTs "
               "are not protected from deletion");
    } else {
        KXMMSnapAPI api(2);
        if (!api.getVolumeSnaps(info)) {
            if (info.getErrorCode() == KXMM_ERR_NO_SNAPS) {
                logTag(first, 1, kTag, "No active snaps found for Engine ID [%d]", engineId);
            } else {
                logTag(first, 2, kTag, "Unable to fetch snapshot information for engine [%d] from database", engineId);
                return false;
            }
        }
    }

    std::set<std::string> found;
    std::string text;
    for (const SMMetaDataInfo& entry : info.getMetaDataList()) {
        if (entry.getMetaDataType() == 0 || entry.getRefType() != 2 || entry.getMetaData().empty()) continue;
        Uid uid;
        // The fields are split as the first device's engine asks.
        if (engine != kEngineEseries) uid[9] = "null";
        if (!parseUniqueId(first, entry.getMetaData().c_str(), uid[1], uid[2], uid[3], uid[4], uid[5], uid[6], uid[7],
                           uid[8], uid[9], uid[10])) {
            logTag(first, 2, kTag, "Failed to get NetApp E Series information from unique identifier [%s]",
                   entry.getMetaData().c_str());
            continue;
        }
        if (uid[1] != arrayId) continue;
        found.insert(uid[9]);
        text += uid[9] + " ";
    }
    if (text.empty()) {
        logTag(first, 2, kTag, "No snapshots are currently active for NetApp E Series array [%s]", arrayId.c_str());
    } else {
        logTag(first, 2, kTag, "Snapshots currently active on NetApp E Series array [%s] are [%s]", arrayId.c_str(),
               text.c_str());
        names.insert(names.end(), found.begin(), found.end());
    }
    return true;
}

std::vector<std::string>* ActiveLists::of(KXSO::SnapInfo* dev, const std::string& arrayId) {
    const auto [it, first] = m_Lists.try_emplace(arrayId);
    Entry& entry = it->second;
    if (first) entry.read = GetActiveSnaps(m_Devices, m_Os, static_cast<short>(dev->getEngineId()), arrayId, entry.names, false);
    return entry.read ? &entry.names : nullptr;
}

}  // namespace kxops
