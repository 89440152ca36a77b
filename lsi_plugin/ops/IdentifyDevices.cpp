// kxso_identifyDevices: for operation type 3, replaces the host's E-Series devices by those that are
// the copies recorded in the snapshots' unique identifiers (array id and LUN UUID by SCSI inquiry).
#include "lsi_plugin/ops/KxsoOps.h"
#include "lsi_plugin/ops/OpsSupport.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace kxops;
using namespace KXSO;

namespace {
const char* const kTag = "LSI";
const char* const kVendor = "NETAPP  ";
const char* const kProduct = "INF-01-00       ";
}  // namespace

int kxsoIdentifyDevices(SnapInfo** devices, int count, KxsoDeviceMap& deviceMap,
                        int operationType, KXOSUtil* os) {
    SnapInfo* first = devices[0];
    logTag(first, 1, kTag, "Starting to identify [%d] devices.", count);
    if (operationType != 3) return 0;
    const std::string key = std::string(kVendor) + "|::|" + kProduct;
    auto entry = deviceMap.find(key);
    if (entry == deviceMap.end() || entry->second.empty()) {
        logTag(first, 1, kTag, "None of the mounted devices belongs to vendor [%s] and product [%s]", kVendor, kProduct);
        return 0;
    }
    const std::vector<std::string> listed = entry->second;
    std::map<std::pair<std::string, std::string>, std::string> byIdentity;
    for (const std::string& name : listed) {
        DeviceIdentity id;
        // Identification only: no array is selected for the snapshot's device here, so a later call
        // on that device still works against its own array.
        if (identify(os, first, name, id, false, false)) {
            logTag(first, 0, kTag, "Found array ID [%s] and lun UUId [%s] for device [%s].", id.arrayId.c_str(),
                   id.lunUuid.c_str(), name.c_str());
            byIdentity[{id.arrayId, id.lunUuid}] = name;
        } else {
            logTag(first, 1, kTag, "Unable to get array id and lun UUID for device [%s]", name.c_str());
        }
    }
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) {
        SnapInfo* dev = devices[i];
        std::string source, text;
        dev->getSourceDevice(source);
        if (!dev->getMetadataString(kMetaUid, text)) {
            logTag(first, 1, kTag, "Unable to get unique identifier metadata [%d] for source device [%s]", kMetaUid,
                   source.c_str());
            continue;
        }
        Uid uid;
        if (text.empty() || !splitUid(dev, text, uid)) {
            logTag(first, 2, kTag, "Unable to get snap information from unique identifier [%s]", text.c_str());
            continue;
        }
        logTag(first, 0, kTag, "Finding device with array id [%s] and lun UUID [%s]", uid[1].c_str(), uid[7].c_str());
        auto hit = byIdentity.find({uid[1], uid[7]});
        if (hit == byIdentity.end()) continue;
        logTag(first, 1, kTag, "Found device [%s]", hit->second.c_str());
        result.push_back(hit->second);
    }
    deviceMap[key] = result;
    return 0;
}
