// Device identification by SCSI inquiry: vendor and product (standard data), array id and LUN UUID
// (VPD page 0xC8), serial number (VPD page 0x80), the LSI-family OEM check, virtual-machine
// descriptors and the controller-path check.
#include "lsi_plugin/plugin/KxsoPlugin.h"

#include "platform/KXPlatformInfo.h"
#include "platform/KxDeviceTree.h"

#include <cctype>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

namespace {

const char* const kInfoTag = "KxSnapLSI::getDevArrayInfo";
const char* const kOemTag = "KxLSISnap::isSuuportedOEM";
const char* const kPathTag = "KxSnapLSI::isControllerPathMatch";
const char* const kSerialTag = "KxSnapLSI::getDeviceSerialNumber";

const unsigned char kCdbStandard[6] = {0x12, 0x00, 0x00, 0x00, 0xFF, 0x00};
const unsigned char kCdbPageC8[6] = {0x12, 0x01, 0xC8, 0x00, 0xFF, 0x00};
const unsigned char kCdbPage80[6] = {0x12, 0x01, 0x80, 0x00, 0xFF, 0x00};

std::string hex32(const unsigned char* bytes) {
    char out[33];
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02X", static_cast<unsigned>(bytes[i]));
    return std::string(out, 32);
}

int sendInquiry(KxDeviceScsiIface* scsi, const unsigned char* cdb, unsigned char* reply, CZoError& err) {
    std::memset(reply, 0, KXSO_INQ_LEN);
    unsigned char cdbCopy[6];
    std::memcpy(cdbCopy, cdb, sizeof cdbCopy);
    return scsi->sendCdb(cdbCopy, 6, reply, static_cast<int>(KXSO_INQ_LEN), 0, 1, 0, 0, 10, err);
}

// The SCSI interface of a host device, or null after the lookup's log line (levels as given).
KxDeviceScsiIface* lookUpScsi(KXSO::SnapInfo* snapInfo, const char* tag, const char* name, int level,
                              int levelNoDevice, SP<KxDevice>& device) {
    CZoError err(CZoError::Success);
    KxDeviceTree tree;
    try {
        device = tree.getDevice(name, err);
    } catch (const KxException& e) {
        kxsoLog(snapInfo, level, levelNoDevice, tag, "KxDeviceTree::getDevice exception caught :%s", e.getMessage());
        device = nullptr;
        return nullptr;
    }
    if (!device) {
        kxsoLog(snapInfo, level, levelNoDevice, tag, "KxDeviceTree::getDevice exception caught :%s", err.AsString());
        return nullptr;
    }
    KxDeviceIface* iface = device->getInterface(KX_SCSI_IFACE_NAME);
    auto* scsi = dynamic_cast<KxDeviceScsiIface*>(iface);
    if (scsi == nullptr) {
        kxsoLog(snapInfo, level, levelNoDevice, tag, "'%s' is not SCSI device", name);
        device = nullptr;
        return nullptr;
    }
    return scsi;
}

// The configured vendor or product text: registry, else array configuration (device given), else
// the default.
std::string configuredIdentity(KXSO::SnapInfo* snapInfo, const char* regKey, const char* regLine,
                               const char* configKey, const char* fallback) {
    std::string value;
    KXPlatformInfo reg;
    reg.getString("Vellomarch", regKey, value);
    if (!value.empty()) {
        kxsoLog(snapInfo, 0, 1, kOemTag, regLine, value.c_str());
        return value;
    }
    if (snapInfo != nullptr) {
        char buf[1024] = {};
        int len = 1023;
        snapInfo->getConfigString(configKey, buf, len);
        buf[sizeof buf - 1] = '\0';
        kxsoLog(snapInfo, 0, 0, kOemTag, " Array Config [%s:%s]", configKey, buf);
        value = buf;
    } else {
        kxsoLog(nullptr, 1, 1, kOemTag, " Could not get array Config [%s] as NULL device passed", configKey);
    }
    return value.empty() ? fallback : value;
}

// The row's product is a prefix of the device's product (its first 32 characters); a blank in the
// device's product stands for a "-" or "_" of the row.
bool productPrefixMatch(const char* row, const std::string& product) {
    const std::string p = product.substr(0, 32);
    for (size_t i = 0; row[i] != '\0'; ++i) {
        if (i >= p.size() || p[i] == '\0') return false;
        if (row[i] == p[i]) continue;
        if ((row[i] == '-' || row[i] == '_') && p[i] == ' ') continue;
        return false;
    }
    return true;
}

}  // namespace

const OEMEntry OEMEntries[] = {
    {"LSI", "INF-01-00"},
    {"IBM", "1746      FAStT"},
    {"IBM", "1726-2xx  FAStT"},
    {"IBM", "1726-3xx  FAStT"},
    {"IBM", "1726-4xx  FAStT"},
    {"IBM", "1818      FastT"},
    {"IBM", "1814      FAStT"},
    {"IBM", "1815      FAStT"},
    {"IBM", "1742-900"},
    {"IBM", "1742"},
    {"DELL", "MD32xx"},
    {"DELL", "MD32xxi"},
    {"DELL", "MD3000"},
    {"DELL", "MD3000i"},
    {"DELL", "MD36xxf"},
    {"SGI", "IS400"},
    {"SGI", "IS220"},
    {"SGI", "IS600"},
    {"SGI", "TP9700"},
    {"SGI", "TP9500"},
    {"SGI", "TP9500S"},
    {"SGI", "TP9300"},
    {"SGI", "TP9300S"},
    {"SGI", "TP9300  1G-2C"},
    {"SGI", "TP9400"},
    {"SUN", "LCSM100_S"},
    {"SUN", "LCSM100_I"},
    {"SUN", "LCSM100_F"},
    {"SUN", "CSM200_R"},
    {"SUN", "STK6580_6780"},
    {"SUN", "SUN_6180"},
    {"SUN", "CSM100_R_FC"},
    {"STK", "OPENstorage D240"},
    {"STK", "FLEXLINE 380"},
    {"STK", "OPENstorage D280"},
    {"STK", "OPENstorage D178"},
    {"STK", "BladeCtlr B210"},
    {"NETAPP", "INF-01-00"},
    {nullptr, nullptr},
};

std::string trimSpaces(unsigned char* buf, size_t len) {
    if (buf == nullptr || len == 0) return "";
    for (size_t i = 0; i < len; ++i)
        if (buf[i] == '*') buf[i] = ' ';
    size_t end = len;
    while (end > 0) {
        const unsigned char c = buf[end - 1];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
            --end;
        else
            break;
    }
    return std::string(reinterpret_cast<const char*>(buf), end);
}

std::string my_toupper(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\0') break;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

bool ignoreCaseCompare(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty() || a.size() != b.size()) return false;
    return my_toupper(a) == my_toupper(b);
}

bool ignoreCaseFind(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    return my_toupper(a).find(my_toupper(b)) != std::string::npos;
}

void decodeStandardInquiry(unsigned char* reply, std::string& vendor, std::string& product) {
    vendor = trimSpaces(reply + 8, 8);
    product = trimSpaces(reply + 16, 16);
}

void decodePageC8(const unsigned char* reply, std::string& arrayId, std::string& lunUuid) {
    lunUuid = hex32(reply + 12);
    arrayId = hex32(reply + 90);
}

std::string decodePage80(unsigned char* reply) {
    size_t n = reply[3];
    if (n > KXSO_INQ_LEN - 4) n = KXSO_INQ_LEN - 4;
    return trimSpaces(reply + 4, n);
}

void decodeDescriptorInquiry(const std::string& text, long version, unsigned char* reply) {
    if (version < 10) {
        const size_t n = std::min(text.size(), KXSO_INQ_LEN);
        std::memcpy(reply, text.data(), n);
        return;
    }
    size_t filled = 0;
    for (size_t i = 0; i + 2 <= text.size() && filled < KXSO_INQ_LEN; i += 2) {
        const char pair[3] = {text[i], text[i + 1], '\0'};
        reply[filled++] = static_cast<unsigned char>(std::strtoul(pair, nullptr, 16));
    }
}

bool isSuuportedOEM(KXSO::SnapInfo* snapInfo, std::string vendor, std::string product) {
    const std::string cfgVendor = configuredIdentity(snapInfo, "LSI_VENDOR_NAME",
                                                     "Vendor ID [%s] read from regkey LSI_VENDOR_NAME",
                                                     "SMCONFIG_NAME_LSI_OEM_VENDOR_ID", "LSI");
    const std::string cfgProduct = configuredIdentity(snapInfo, "LSI_PRODUCT_ID",
                                                      "Product ID [%s] read from regkey LSI_PRODUCT_ID",
                                                      "SMCONFIG_NAME_LSI_OEM_PRODUCT_ID", "CSM");
    if (ignoreCaseFind(cfgVendor, vendor) && ignoreCaseFind(cfgProduct, product)) return true;
    for (const OEMEntry* row = OEMEntries; row->vendor != nullptr; ++row) {
        if (!ignoreCaseCompare(vendor, row->vendor)) continue;
        if (ignoreCaseCompare(product, row->product)) return true;
        if (productPrefixMatch(row->product, product)) return true;
    }
    return false;
}

bool getDevArrayInfo(KXSO::KXOSUtil* osUtil, KXSO::SnapInfo* snapInfo, const char* deviceName, std::string& vendor,
                     std::string& product, std::string& arrayId, std::string& lunUuid, bool skipOemCheck,
                     bool selectArray) {
    if (deviceName == nullptr || deviceName[0] == '\0') {
        kxsoLog(snapInfo, 2, -1, kInfoTag, "Device name is not set. Cannot fetch array info.");
        return false;
    }
    arrayId.clear();
    lunUuid.clear();
    unsigned char reply[KXSO_INQ_LEN] = {};
    const bool isVm = std::strstr(deviceName, "vmware") != nullptr;
    SP<KxDevice> device;
    KxDeviceScsiIface* scsi = nullptr;
    try {
        if (!isVm) {
            scsi = lookUpScsi(snapInfo, kInfoTag, deviceName, 2, -1, device);
            if (scsi == nullptr) return false;
            CZoError err(CZoError::Success);
            if (sendInquiry(scsi, kCdbStandard, reply, err) == -1)
                kxsoLog(snapInfo, 2, -1, kInfoTag, "Failed to send scsi inquiry cdb, caught exception: %s",
                        err.AsString());
        } else {
            std::string inquiry, version;
            if (!parseJsonString(snapInfo, deviceName, "standardinqury", inquiry)) return false;
            if (!parseJsonString(snapInfo, deviceName, "version", version)) version = "0";
            decodeDescriptorInquiry(inquiry, std::strtol(version.c_str(), nullptr, 10), reply);
        }
        decodeStandardInquiry(reply, vendor, product);
        // A zeroed reply (failed inquiry) gives texts of NUL bytes: empty as C texts.
        if (vendor.c_str()[0] == '\0' || product.c_str()[0] == '\0' || (!skipOemCheck && !isSuuportedOEM(snapInfo, vendor, product))) {
            kxsoLog(snapInfo, 0, 2, kInfoTag, "Vendor: [%s] Product line : [%s] does not belong to LSI OEM",
                    vendor.c_str(), product.c_str());
            return false;
        }
        kxsoLog(snapInfo, 0, 2, kInfoTag, "Vendor: [%s] Product line : [%s]", vendor.c_str(), product.c_str());
        if (!isVm) {
            CZoError err(CZoError::Success);
            if (sendInquiry(scsi, kCdbPageC8, reply, err) == -1)
                kxsoLog(snapInfo, 0, 2, kInfoTag, "Failed to send scsi inquiry cdb, caught exception: %s",
                        err.AsString());
            decodePageC8(reply, arrayId, lunUuid);
            const std::string line = kxsoFormat(1024, "lun uuid : [%s] ", lunUuid.c_str());
            kxsoLog(snapInfo, 0, 2, kInfoTag, "SCSI inquiry: %s", line.c_str());
        } else {
            std::string lun;
            if (!parseJsonString(snapInfo, deviceName, "lunuuid", lun)) return false;
            // Characters 10 to 41 of the value, through a 256-byte copy.
            const std::string bounded = lun.substr(0, 255);
            lunUuid = bounded.size() > 10 ? my_toupper(bounded.substr(10, 32)) : "";
            kxsoLog(snapInfo, 0, 2, kInfoTag, "lun UUID [%s]", lunUuid.c_str());
            CheckandGetArrayID(osUtil, snapInfo, arrayId, lunUuid, selectArray);
            kxsoLog(snapInfo, 0, 2, kInfoTag, "Array ID [%s]", arrayId.c_str());
        }
    } catch (...) {
        return false;
    }
    device = nullptr;
    return true;
}

bool getDeviceSerialNumber(KXSO::SnapInfo* snapInfo, std::string deviceName, std::string& serial) {
    if (deviceName.empty()) {
        kxsoLog(snapInfo, 2, 2, kSerialTag, "Device name is not set. Cannot fetch array info.");
        return false;
    }
    SP<KxDevice> device;
    unsigned char reply[KXSO_INQ_LEN] = {};
    try {
        KxDeviceScsiIface* scsi = lookUpScsi(snapInfo, kSerialTag, deviceName.c_str(), 2, 2, device);
        if (scsi == nullptr) return false;
        CZoError err(CZoError::Success);
        if (sendInquiry(scsi, kCdbPage80, reply, err) == -1)
            kxsoLog(snapInfo, 0, 0, kSerialTag, "Failed to send scsi inquiry cdb, caught exception: %s", err.AsString());
    } catch (...) {
        return false;
    }
    device = nullptr;
    serial = decodePage80(reply);
    kxsoLog(snapInfo, 0, 0, kSerialTag, "Device [%s] S# [%s]", deviceName.c_str(), serial.c_str());
    return true;
}

namespace {

// The current controller of the object's volume, when the E-Series object offers the lookup.
template <typename S, typename = void>
struct HasControllerLookup : std::false_type {};
template <typename S>
struct HasControllerLookup<S, std::void_t<decltype(std::declval<S&>().GetLSICurrentControllerPath(
                                  std::declval<std::string&>()))>> : std::true_type {};

template <typename S>
bool currentController(S& snap, std::string& controller) {
    if constexpr (HasControllerLookup<S>::value) {
        return snap.GetLSICurrentControllerPath(controller);
    } else {
        (void)snap;
        (void)controller;
        return false;
    }
}

}  // namespace

bool isControllerPathMatch(KXSO::SnapInfo* snapInfo, KXSO::KXOSUtil*, std::string deviceName, std::string& controller) {
    if (snapInfo == nullptr) return true;
    char buf[KXSO_UID_LEN + 1] = {};
    unsigned short len = sizeof buf;
    if (snapInfo->getMetadata(1, buf, len) == 1) {
        kxsoLogMessage(snapInfo, 2, KXSO_MSG_LEN, "Failed to get metadata [id : %d]", 1);
        return true;
    }
    buf[sizeof buf - 1] = '\0';
    std::string f1, f2, f3, f4, f5, f6, f7, f8;
    if (!parseUniqueId(snapInfo, buf, f1, f2, f3, f4, f5, f6, f7, f8, tempArg, tempArg)) {
        kxsoLogMessage(snapInfo, 2, KXSO_MSG_LEN, "%s: Failed to parse unique  identifier [%s]", kPathTag, buf);
        return true;
    }
    if (getSnapEngineType(snapInfo) == 54 && f7 == "null") {
        f7.clear();
        f8.clear();
    }
    LSISnapshot snap;
    snap.SetLogger(snapInfo);
    if (!initArrayParams(snap, snapInfo, f1.c_str(), false)) {
        kxsoLogMessage(snapInfo, 2, KXSO_MSG_LEN, "%s: Fialed to initialize the Array parameters", kPathTag);
        return true;
    }
    KX_SMIS_SNAP::KxSnapParams params;
    params.sourceDev = f7;
    params.sourceDevPath = f8;
    snap.SetSnapInfo(params);
    if (!currentController(snap, controller) || controller.empty()) return true;
    kxsoLog(snapInfo, 0, 0, kPathTag, "got S#[%s] for device UUID[%s]", controller.c_str(), f4.c_str());
    std::string serial;
    getDeviceSerialNumber(snapInfo, deviceName, serial);
    if (controller.find(serial) != std::string::npos) return true;
    kxsoLog(snapInfo, 0, 0, kPathTag, "serial numbers [%s] [%s] does not match", serial.c_str(), controller.c_str());
    return false;
}
