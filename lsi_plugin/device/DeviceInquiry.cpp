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

namespace {

const char* const kInfoTag = "KxSnapLSI::getDevArrayInfo";
const char* const kPathTag = "KxSnapLSI::isControllerPathMatch";
const char* const kSerialTag = "KxSnapLSI::getDeviceSerialNumber";

// Each command is six bytes: operation code 0x12, the flag that asks for a product-data page, the
// page number, then a two-byte reply length. 0x00 0xFF asks for up to 255 bytes.
const unsigned char kCdbStandard[6] = {0x12, 0x00, 0x00, 0x00, 0xFF, 0x00};
const unsigned char kCdbPageC8[6] = {0x12, 0x01, 0xC8, 0x00, 0xFF, 0x00};
const unsigned char kCdbPage80[6] = {0x12, 0x01, 0x80, 0x00, 0xFF, 0x00};

// The reply is cleared before the command goes out, so bytes that the device does not fill read as
// zero instead of as data of an earlier inquiry in the same buffer. reply must hold KXSO_INQ_LEN
// bytes. The caller tests for -1, and in this file a failure is logged and decoding goes on.
int sendInquiry(KxDeviceScsiIface* scsi, const unsigned char* cdb, unsigned char* reply, CZoError& err) {
    std::memset(reply, 0, KXSO_INQ_LEN);
    unsigned char cdbCopy[6];
    // sendCdb gets a modifiable copy, because the command tables are shared constants.
    std::memcpy(cdbCopy, cdb, sizeof cdbCopy);
    return scsi->sendCdb(cdbCopy, 6, reply, static_cast<int>(KXSO_INQ_LEN), 0, 1, 0, 0, 10, err);
}

// The SCSI interface of a host device, or null after the lookup's log line (levels as given).
KxDeviceScsiIface* lookUpScsi(KXSO::SnapInfo* snapInfo, const char* tag, const char* name, int level,
                              int levelNoDevice, SP<KxDevice>& device) {
    // The returned pointer is an interface of the device, not an object of its own, so the caller
    // keeps the device reference for as long as it uses the pointer. Each failure path leaves
    // device null.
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
    // A cast of a null interface gives null as well, so a missing interface and one of another
    // type end in the same branch.
    auto* scsi = dynamic_cast<KxDeviceScsiIface*>(iface);
    if (scsi == nullptr) {
        kxsoLog(snapInfo, level, levelNoDevice, tag, "'%s' is not SCSI device", name);
        device = nullptr;
        return nullptr;
    }
    return scsi;
}

}  // namespace

// A host device is asked twice: standard data first, then page 0xC8 once the vendor check has
// passed. For a virtual machine deviceName is itself the descriptor text, and the same facts are
// parsed from it. On false the outputs may be partly set: vendor and product are already filled
// when the OEM check refuses them.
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
    // This test chooses the source for the whole call; scsi stays null for a virtual machine and
    // is used in the other branches only.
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
            // A descriptor without a version counts as version 0, which decodeDescriptorInquiry
            // takes as raw bytes. From version 10 on the text is read as hex pairs.
            if (!parseJsonString(snapInfo, deviceName, "version", version)) version = "0";
            decodeDescriptorInquiry(inquiry, std::strtol(version.c_str(), nullptr, 10), reply);
        }
        // Both sources have put the same byte layout into reply by now, so one decoder serves
        // them.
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
            // The buffer that held the standard data is reused. As sendInquiry cleared it, bytes
            // not delivered decode as the digits "00", not as remains of the vendor and product
            // texts.
            decodePageC8(reply, arrayId, lunUuid);
            const std::string line = kxsoFormat(1024, "lun uuid : [%s] ", lunUuid.c_str());
            kxsoLog(snapInfo, 0, 2, kInfoTag, "SCSI inquiry: %s", line.c_str());
        } else {
            std::string lun;
            if (!parseJsonString(snapInfo, deviceName, "lunuuid", lun)) return false;
            // Characters 10 to 41 of the value, through a 256-byte copy.
            const std::string bounded = lun.substr(0, 255);
            // The length test keeps substr from throwing on a start beyond the end. A value of 42
            // or more characters gives 32, one of 20 gives the last 10, and one of 10 or fewer
            // gives an empty UUID.
            lunUuid = bounded.size() > 10 ? my_toupper(bounded.substr(10, 32)) : "";
            kxsoLog(snapInfo, 0, 2, kInfoTag, "lun UUID [%s]", lunUuid.c_str());
            // arrayId is still empty from the clear at the top, and lunUuid must be set before
            // this call because it is passed along.
            CheckandGetArrayID(osUtil, snapInfo, arrayId, lunUuid, selectArray);
            kxsoLog(snapInfo, 0, 2, kInfoTag, "Array ID [%s]", arrayId.c_str());
        }
    } catch (...) {
        return false;
    }
    // The device is released after the last use of scsi, which belongs to it.
    device = nullptr;
    return true;
}

// On false serial is left as the caller had it. A failed inquiry is not a false: the cleared reply
// has length byte 0, so the serial comes out empty and the result is true.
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

// False means that a controller path was found and does not contain the device's serial number.
// Whatever prevents the comparison, such as missing metadata, an identifier that does not parse or
// an unknown controller path, counts as a match.
bool isControllerPathMatch(KXSO::SnapInfo* snapInfo, KXSO::KXOSUtil*, std::string deviceName, std::string& controller) {
    if (snapInfo == nullptr) return true;
    char buf[KXSO_UID_LEN + 1] = {};
    // The size passed in includes the last byte, which is set to NUL after the read so that buf
    // can be used as a C text.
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
    // For this engine type the literal text "null" means that the source device is absent, so both
    // source fields become empty before they go into params.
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
    if (!snap.GetLSICurrentControllerPath(controller) || controller.empty()) return true;
    kxsoLog(snapInfo, 0, 0, kPathTag, "got S#[%s] for device UUID[%s]", controller.c_str(), f4.c_str());
    std::string serial;
    getDeviceSerialNumber(snapInfo, deviceName, serial);
    // The serial is looked for inside the longer controller text: "SX12" matches "Ctrl_SX12_A". An
    // empty serial is found at position 0, so a device whose serial could not be read also counts
    // as a match.
    if (controller.find(serial) != std::string::npos) return true;
    kxsoLog(snapInfo, 0, 0, kPathTag, "serial numbers [%s] [%s] does not match", serial.c_str(), controller.c_str());
    return false;
}
