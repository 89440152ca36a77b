// The host's identity, its initiator ports, its device list and bus rescans, and the host preamble
// of the entry points that work on existing copies.
#include "lsi_plugin/plugin/KxsoPlugin.h"

#include "platform/EvEvent.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

const char* const kHbaTag = "KXOSLsiAPI::detectHBA";
const char* const kHbaListTag = "KXSOLsiAPI::detectHbalist";
const char* const kConvertTag = "KxSnapLSI::convertHbaList";
const char* const kDevListTag = "KxSnapLSIAPI::getDeviceList";

// The host is asked at most this many times for a buffer that fits.
constexpr int kMaxSizeCalls = 3;

// Gives an empty string for a null snapInfo. The buffer starts zeroed and its last byte is set
// again after the call, so the copy into the returned string stops inside the buffer even when the
// host fills it completely.
std::string devicePath(KXSO::SnapInfo* snapInfo) {
    char buf[1024] = {};
    unsigned short len = sizeof buf;
    if (snapInfo != nullptr) snapInfo->getDevicePath(buf, len);
    buf[sizeof buf - 1] = '\0';
    return buf;
}

// Matches the word anywhere in the path, in lower case only. An empty path is not a VM path, so a
// null snapInfo takes the physical-host branch in the callers.
bool isVmPath(const std::string& path) { return path.find("vmware") != std::string::npos; }

// A Fibre Channel name without its colons, upper-cased.
std::string fcName(const std::string& name) {
    // "50:0a:09" becomes "500A09". Applying it twice changes nothing further, so callers may pass
    // a name that is already converted. The cast to unsigned char matters because toupper is
    // undefined for negative values.
    std::string out;
    for (char c : name)
        if (c != ':') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The preferred initiator: asks with a first buffer (size 1024, or none with size 0) and again with
// the size the host needs. False after "Unable to detect initiator info." (host answers size 0) or
// when the host keeps asking for other sizes, and after allocText when a buffer cannot be had.
bool preferredInitiator(KXSO::SnapInfo* snapInfo, KXSO::KXOSUtil* osUtil, const char* tag, const std::string& hostId,
                        const std::string& arrayId, unsigned short firstSize, const char* allocText, std::string& name,
                        bool& iscsi) {
    std::vector<char> buf;
    if (!kxsoHostBuffer(buf, firstSize, snapInfo, tag, allocText)) return false;
    unsigned short size = firstSize;
    // The size goes in as the buffer's length and comes back as the length the host wants.
    // Starting from 0, the first call passes a null buffer; if the host answers 40, a 40-byte
    // buffer is made and the second call fills it.
    for (int call = 0; call < kMaxSizeCalls; ++call) {
        if (osUtil->detectInitiator(hostId.c_str(), arrayId.c_str(), buf.empty() ? nullptr : buf.data(), size, iscsi)) {
            if (!buf.empty()) buf.back() = '\0';
            // Success without a buffer gives an empty name and still returns true, so a caller
            // that needs a name has to test for an empty one.
            name = buf.empty() ? "" : buf.data();
            return true;
        }
        if (size == 0) break;
        if (!kxsoHostBuffer(buf, size, snapInfo, tag, allocText)) return false;
    }
    kxsoLog(snapInfo, 2, 2, tag, "Unable to detect initiator info.");
    return false;
}

}  // namespace

bool getHostIdentifier(KXSO::SnapInfo* snapInfo, std::string& hostId) {
    char buf[1024] = {};
    if (isVmPath(devicePath(snapInfo))) {
        unsigned short len = sizeof buf;
        // Zero means success here, unlike the bool-style host calls below. On failure hostId keeps
        // its earlier value.
        if (snapInfo->getHostId(buf, len) != 0) {
            kxsoLog(snapInfo, 2, 2, "KXSOLSIAPI::getHostIdentifier",
                    "Error: KXSOLSIAPI::getHostIdentifier Unable to get the host identifier");
            return false;
        }
    } else {
        gethostname(buf, sizeof buf);
    }
    // gethostname need not terminate a name it had to cut short, so the last byte is set here
    // before the buffer is read as a string.
    buf[sizeof buf - 1] = '\0';
    hostId = buf;
    return true;
}

bool detectHBA(KXSO::SnapInfo* snapInfo, std::string& name, bool& iscsi, const std::string& arrayId,
               KXSO::KXOSUtil* osUtil, const std::string& hostId) {
    // Cleared before the first exit, so name is empty whenever this returns false.
    name.clear();
    if (osUtil == nullptr) return false;
    std::string found;
    if (!preferredInitiator(snapInfo, osUtil, kHbaTag, hostId, arrayId, 1024, "Unable to allocate memory for HBAName",
                            found, iscsi))
        return false;
    if (iscsi) {
        kxsoLog(snapInfo, 0, 0, kHbaTag, "Detected iSCSI initiator port %s", found.c_str());
        name = found;
    } else {
        kxsoLog(snapInfo, 0, 0, kHbaTag, "Detected FC initiator port %s", found.c_str());
        // Carried whole: the text is built in a string, not in a fixed work buffer.
        name = fcName(found);
    }
    return true;
}

bool detectHbalist(KXSO::SnapInfo* snapInfo, KXSO::KXOSUtil* osUtil, std::vector<std::string>& list,
                   const std::string& hostId, const std::string& arrayId, bool& iscsi, std::vector<std::string>* every) {
    // The two outputs differ: every is emptied here, while names are appended to list, so the
    // caller clears list first. iscsi is written only on success.
    if (every != nullptr) every->clear();
    if (osUtil == nullptr) return false;
    kxsoLog(snapInfo, 0, 0, kHbaListTag, "Calling osutil detectHbalist");
    unsigned short listSize = 0, typeSize = 0;
    // Size query: null buffers and zero sizes make the host report the lengths it needs. Its
    // return value is not used; listSize decides whether there is anything to fetch.
    osUtil->detectInitiatorList(hostId.c_str(), arrayId.c_str(), nullptr, listSize, nullptr, typeSize, 0);
    kxsoLog(snapInfo, 0, 0, kHbaListTag, "After calling osutil detectHbalist");
    if (listSize == 0) {
        kxsoLog(snapInfo, 2, 2, kHbaListTag, "Error: Unable to detect initiator info.");
        return false;
    }
    std::vector<char> names, types;
    const char* const allocText = "Error:Unable to allocate memory for HBAName";
    if (!kxsoHostBuffer(names, listSize, snapInfo, kHbaListTag, allocText) ||
        !kxsoHostBuffer(types, typeSize, snapInfo, kHbaListTag, allocText))
        return false;
    if (!osUtil->detectInitiatorList(hostId.c_str(), arrayId.c_str(), names.data(), listSize,
                                     types.empty() ? nullptr : types.data(), typeSize, 0) ||
        listSize == 0) {
        kxsoLog(snapInfo, 2, 2, kHbaListTag, "Unable to detect initiator info.");
        return false;
    }
    names.back() = '\0';
    const std::string text(names.data());
    std::string preferred;
    bool preferIscsi = false;
    // Only the kind of the preferred port matters here, since it selects which names go into list;
    // its name is just logged. The first size of 0 makes this another ask-then-fetch exchange.
    if (!preferredInitiator(snapInfo, osUtil, kHbaListTag, hostId, arrayId, 0, allocText, preferred, preferIscsi))
        return false;
    kxsoLog(snapInfo, 0, 0, kHbaListTag, "detectHBAlist [%s]", text.c_str());
    kxsoLog(snapInfo, 0, 0, kHbaListTag, "detectHBA [%s]", preferred.c_str());
    size_t from = 0, index = 0;
    // Names are separated by commas, and types holds one byte per name in the same order: 0 for
    // Fibre Channel, 1 for iSCSI. For "50:0a,iqn.x" with types 0 and 1 and Fibre Channel
    // preferred, list gets "50:0a" while every gets "500A" and "iqn.x". The last name sets from to
    // size + 1, which ends the loop.
    while (from <= text.size()) {
        size_t sep = text.find(',', from);
        if (sep == std::string::npos) sep = text.size();
        const std::string name = text.substr(from, sep - from);
        // A name without a type byte is never kept.
        const int type = index < types.size() ? static_cast<unsigned char>(types[index]) : -1;
        if (every != nullptr && (type == 0 || type == 1) && !name.empty())
            every->push_back(type == 0 ? fcName(name) : name);
        if (preferIscsi && type == 1) {
            list.push_back(name);
            kxsoLog(snapInfo, 0, 0, kHbaListTag, "iSCSI initiator:[%s]", name.c_str());
        } else if (!preferIscsi && type == 0) {
            list.push_back(name);
            kxsoLog(snapInfo, 0, 0, kHbaListTag, "FC initiator:[%s]", name.c_str());
        }
        // Advances for skipped names too; otherwise the following names would be paired with the
        // wrong type bytes.
        ++index;
        from = sep + 1;
    }
    iscsi = preferIscsi;
    return true;
}

std::string convertHbaList(KXSO::SnapInfo* snapInfo, const std::vector<std::string>& list, bool iscsi) {
    std::string text;
    for (size_t i = 0; i < list.size(); ++i) {
        // Names in list keep the host's spelling until this point, so Fibre Channel names are
        // converted here: "50:0a" and "50:0b" give "500A,500B". An empty list gives an empty
        // string.
        text += iscsi ? list[i] : fcName(list[i]);
        if (i + 1 < list.size()) text += ',';
    }
    kxsoLog(snapInfo, 0, 0, kConvertTag, " converted hba list to string %s", text.c_str());
    return text;
}

std::string everyInitiatorText(KXSO::SnapInfo* snapInfo, const char* tag, const KxsoHostPreamble& host) {
    // The preferred kind's ports first, in the host's order, then the others.
    std::vector<std::string> ports;
    // Converted to the spelling used in everyInitiator, because the search below compares exact
    // text. Left as "50:0a", a port would not match its "500A" entry and would be listed twice.
    for (const std::string& name : host.initiators) ports.push_back(host.iscsi ? name : fcName(name));
    for (const std::string& port : host.everyInitiator)
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
    std::string text;
    for (const std::string& port : ports) text += (text.empty() ? "" : ",") + port;
    kxsoLog(snapInfo, 0, 0, tag, "This host's initiators of either kind: %s", text.c_str());
    return text;
}

void refreshSystemBus(KXSO::SnapInfo*, KXSO::KXOSUtil* osUtil, const std::vector<std::string>& initiators,
                      const std::vector<std::string>& devices, const std::string& hostId) {
    if (osUtil == nullptr) return;
    EvEvent event;
    // These arrays point into the caller's strings and end with a null pointer in place of a
    // count. They are valid only while this function runs, and an empty input becomes an array
    // holding just the null.
    std::vector<const char*> ini, dev;
    for (const auto& s : initiators) ini.push_back(s.c_str());
    ini.push_back(nullptr);
    for (const auto& s : devices) dev.push_back(s.c_str());
    dev.push_back(nullptr);
    osUtil->rescanDevices(hostId.c_str(), ini.data(), dev.data());
}

std::vector<std::string> splitDeviceList(const std::string& text) {
    std::vector<std::string> out;
    // VM text is split only at a star followed by the VM prefix, so a star inside an entry does
    // not break it. "{modtype:vmware,a*b}*{modtype:vmware,c}" gives two entries, whereas plain
    // "a*b" gives "a" and "b".
    const bool vm = text.find("vmware") != std::string::npos;
    const std::string sep = vm ? "*{modtype:vmware" : "*";
    std::string rest = text;
    while (!rest.empty()) {
        const size_t p = rest.find(sep);
        if (p == std::string::npos) {
            out.push_back(rest);
            break;
        }
        out.push_back(rest.substr(0, p));
        // Skips the star alone, not the whole separator, so the next VM entry keeps its
        // "{modtype:vmware" prefix. A trailing star adds no empty entry, because the loop stops
        // once rest is empty.
        rest = rest.substr(p + 1);
    }
    return out;
}

bool getDeviceList(KXSO::SnapInfo* snapInfo, std::vector<std::string>& devices, KXSO::KXOSUtil* osUtil,
                   const std::string& hostId, bool, const std::string& vendor) {
    devices.clear();
    if (osUtil == nullptr) return false;
    std::vector<char> buf;
    const char* const allocText = "Unable to allocate memory for device list";
    if (!kxsoHostBuffer(buf, 4096, snapInfo, kDevListTag, allocText)) return false;
    // The answer is 0 when the list fitted, positive for the buffer size wanted, and anything
    // still nonzero after the retries is a failure. The star passed here is the separator that
    // splitDeviceList looks for.
    int answer = osUtil->listDevices(hostId.c_str(), vendor.c_str(), '*', static_cast<int>(buf.size()), buf.data());
    for (int call = 1; answer > 0 && call < kMaxSizeCalls; ++call) {
        // The size the host asks for is bounded: a larger one is refused like a failed allocation.
        if (!kxsoHostBuffer(buf, answer, snapInfo, kDevListTag, allocText)) return false;
        answer = osUtil->listDevices(hostId.c_str(), vendor.c_str(), '*', static_cast<int>(buf.size()), buf.data());
    }
    if (answer != 0) {
        kxsoLog(snapInfo, 2, 2, kDevListTag, "Unable to get the device list");
        return false;
    }
    buf.back() = '\0';
    devices = splitDeviceList(buf.data());
    if (devices.empty()) {
        kxsoLog(snapInfo, 2, 2, kDevListTag, "Device list is empty");
        return false;
    }
    return true;
}

bool getAllDevicePaths(KXSO::SnapInfo* snapInfo, KXSO::KXOSUtil* osUtil, const std::vector<std::string>& devices,
                       const std::string&, std::vector<std::string>& paths) {
    // Devices are matched by LUN identity, so several paths to the same LUN are all kept, in the
    // order of devices. A device whose details cannot be read is skipped, and the result is true
    // even without a match, so the caller has to look at paths.
    const std::string target = getSnapDeviceUUID(snapInfo);
    paths.clear();
    for (const std::string& dev : devices) {
        std::string vendor, product, arrayId, lunUuid;
        if (getDevArrayInfo(osUtil, snapInfo, dev.c_str(), vendor, product, arrayId, lunUuid, false, false) &&
            lunUuid == target)
            paths.push_back(dev);
    }
    return true;
}

namespace {

// The host check failed on device at (counted from 0). When it fails the call, every other device
// carries its error, as not attempted. False, for the caller to answer.
bool failCall(KXSO::SnapInfo** devices, int count, int at, bool failsCall) {
    // The index counts from 0 but passOnError receives it counted from 1: with three devices and a
    // failure at index 2, devices 0 and 1 are given position 3.
    if (failsCall)
        for (int i = 0; i < count; ++i)
            if (i != at) passOnError(devices[at], devices[i], at + 1);
    return false;
}

}  // namespace

bool runHostPreamble(KXSO::SnapInfo** devices, int count, KXSO::KXOSUtil* osUtil, const char* tag,
                     KxsoPreambleMode mode, KxsoHostPreamble& out, bool failsCall) {
    // Bad arguments return false without setting an error on any device, unlike the failures
    // below.
    if (devices == nullptr || count < 1 || devices[0] == nullptr || devices[count - 1] == nullptr) return false;
    KXSO::SnapInfo* first = devices[0];
    KXSO::SnapInfo* last = devices[count - 1];
    // The host identifier is read through the last device and everything after it through the
    // first, so the error and the index given to failCall differ accordingly. With one device they
    // are the same.
    if (!getHostIdentifier(last, out.hostId)) {
        const std::string text = kxsoFormat(KXSO_MSG_LEN, "%s: Failed to get host identifier", tag);
        kxsoLog(last, 2, 2, tag, "%s", text.c_str());
        setError(last, HOST_ERR_HOST_ID, text.c_str());
        return failCall(devices, count, count - 1, failsCall);
    }
    out.arrayId = getStorageArrayId(first);
    out.isVm = isVmPath(devicePath(first));
    const std::string noInitiators = kxsoFormat(KXSO_MSG_LEN, "%s: Unable to detect initiator info.", tag);
    // detectHbalist appends to this vector, so a reused out would otherwise keep ports from an
    // earlier run.
    out.initiators.clear();
    if (!out.isVm) {
        out.everyInitiator.clear();
        // An empty list fails as well: the host may have reported ports, but none of the preferred
        // kind.
        if (!detectHbalist(first, osUtil, out.initiators, out.hostId, out.arrayId, out.iscsi, &out.everyInitiator) ||
            out.initiators.empty()) {
            setError(first, HOST_ERR_INITIATORS, noInitiators.c_str());
            return failCall(devices, count, 0, failsCall);
        }
    } else {
        out.iscsi = false;
        std::string name;
        if (!detectHBA(first, name, out.iscsi, out.arrayId, osUtil, out.hostId) || name.empty()) {
            setError(first, HOST_ERR_INITIATORS, noInitiators.c_str());
            return failCall(devices, count, 0, failsCall);
        }
        // A VM host contributes just its preferred port. detectHBA has already converted a Fibre
        // Channel name, so the fcName call below leaves it as it is.
        out.initiators.push_back(name);
        out.everyInitiator = {out.iscsi ? name : fcName(name)};
    }
    // Unmapping needs no device list. vendor, devices and deviceListOk keep whatever the caller
    // had in them.
    if (mode == KXSO_PREAMBLE_UNMAP) return true;
    out.vendor.clear();
    if (out.isVm) {
        const std::string path = devicePath(first);
        kxsoLog(first, 0, 0, tag, "%s: Attempting to get LSI OEM vendor name from host device path %s", tag,
                path.c_str());
        std::string product, arrayId, lun;
        if (!getDevArrayInfo(osUtil, first, path.c_str(), out.vendor, product, arrayId, lun, false, false)) {
            const std::string text =
                kxsoFormat(KXSO_MSG_LEN, "%s: Failed to get LSI OEM vendor name from host device name[%s]", tag,
                           path.c_str());
            setError(first, HOST_ERR_UNSUPPORTED_DEVICE, text.c_str());
            return failCall(devices, count, 0, failsCall);
        }
    }
    // A failed listing does not fail the preamble; it is recorded in deviceListOk, which the
    // caller must check before using devices. For a host that is not a VM, vendor is still empty
    // here.
    out.deviceListOk = getDeviceList(first, out.devices, osUtil, out.hostId, out.isVm, out.vendor);
    return true;
}
