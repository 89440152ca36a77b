// Engine capability from the host's engine record, and the array that holds a LUN among the
// arrays the host has configured for the engine's vendor.
#include "lsi_plugin/plugin/KxsoPlugin.h"

#include "platform/FXString.h"

#include <cstdlib>
#include <vector>

namespace {

const char* const kCapTag = "KxSnapLSI::getSnapEngineCapability";
const char* const kArrTag = "KxSnapLSI::CheckandGetArrayID";

// The host is asked at most this many times for a buffer that fits.
constexpr int kMaxSizeCalls = 3;

// The engine record, asking again with the size the host needs (bounded).
bool fetchEngineRecord(KXSO::KXOSUtil* osUtil, int engineId, std::string& record) {
    // The record travels through a local buffer and is copied out only on success, so on each
    // failure path record keeps what the caller had in it.
    if (osUtil == nullptr) return false;
    std::vector<char> buf(1024, '\0');
    for (int call = 0; call < kMaxSizeCalls; ++call) {
        // Zero means the record fitted, a negative answer is a failure, and a positive one is the
        // size to use next. An answer of 3000 to the first 1024-byte buffer gives a 3000-byte
        // buffer for the second call.
        const short answer =
            osUtil->getEngineInfoByEngineID(engineId, buf.data(), static_cast<unsigned short>(buf.size()));
        if (answer < 0) return false;
        if (answer == 0) {
            // The text is read as a C string below, so the last byte is forced to zero in case the
            // host filled the buffer to its end.
            buf.back() = '\0';
            record = buf.data();
            return true;
        }
        buf.assign(static_cast<size_t>(answer), '\0');
    }
    return false;
}

}  // namespace

// Takes both values from one fetched record. capability is assigned only when everything was read.
// Of the negative ids only -1 is refused here; another one goes to the host and fails by the
// host's answer.
bool getSnapEngineVendorCapability(KXSO::SnapInfo* snapInfo, KXSO::KXOSUtil* osUtil, short engineId,
                                   std::string& vendor, int& capability) {
    if (engineId == -1) {
        kxsoLog(snapInfo, 2, 2, kCapTag, "ID -1 passed as Engine ID");
        return false;
    }
    std::string record;
    if (!fetchEngineRecord(osUtil, engineId, record)) {
        kxsoLog(snapInfo, 2, 2, kCapTag, "Failed to get engine info. EngineId [%d]", engineId);
        return false;
    }
    if (!parseJsonString(snapInfo, record, "SnapVendorName", vendor)) {
        kxsoLog(snapInfo, 2, 2, kCapTag, "Failed to get the SnapVendorName of Engine id [%d]", engineId);
        return false;
    }
    std::string caps;
    if (!parseJsonString(snapInfo, record, "Capabilities", caps)) {
        kxsoLog(snapInfo, 2, 2, kCapTag, "Failed to get the Capabilities of Engine id [%d]", engineId);
        return false;
    }
    // Text without leading digits gives 0. The clamp matters where long is wider than int:
    // "9999999999" becomes 2147483647 instead of being cut to unrelated low bits. The lower limit
    // is -2147483647, so the smallest int value is never returned.
    const long n = std::strtol(caps.c_str(), nullptr, 10);
    capability = n > 0x7FFFFFFFL ? 0x7FFFFFFF : (n < -0x7FFFFFFFL ? -0x7FFFFFFF : static_cast<int>(n));
    return true;
}

// Tries the vendor's arrays in list order and stops at the first that holds lunUuid. arrayId is
// written only on that match.
bool CheckandGetArrayID(KXSO::KXOSUtil* osUtil, KXSO::SnapInfo* snapInfo, std::string& arrayId,
                        const std::string& lunUuid, bool select) {
    if (osUtil == nullptr) return false;
    const int engineId = osUtil->getEngineId();
    std::string record, vendor;
    if (!fetchEngineRecord(osUtil, engineId, record)) {
        kxsoLog(snapInfo, 2, 2, kArrTag, "Failed to get engine info. EngineId [%d]", engineId);
        return false;
    }
    if (!parseJsonString(snapInfo, record, "SnapVendorName", vendor)) {
        kxsoLog(snapInfo, 2, 2, kArrTag, "Failed to get the SnapVendorName of Engine id [%d]", engineId);
        return false;
    }

    std::vector<char> list;
    // With no buffer this call only asks for the size, and it counts as the first of the
    // kMaxSizeCalls, so at most two calls with a buffer follow.
    int answer = osUtil->listArrays(vendor.c_str(), '*', 0, nullptr);
    for (int call = 1; answer > 0 && call < kMaxSizeCalls; ++call) {
        // The size the host asks for is bounded: a larger one is refused like a failed allocation.
        if (!kxsoHostBuffer(list, answer, snapInfo, kArrTag, "Unable to allocate memory for array list")) return false;
        answer = osUtil->listArrays(vendor.c_str(), '*', static_cast<int>(list.size()), list.data());
    }
    std::string text;
    // A negative answer, a size still too small after the last call and an answer of zero to the
    // size query all leave text empty, and so end in the same configuration error.
    if (answer == 0 && !list.empty()) {
        list.back() = '\0';
        text = list.data();
    }
    if (text.empty()) {
        kxsoLog(snapInfo, 2, 2, kArrTag, "Error:Array list returned by the DB seems to be empty  cannot go ahead");
        FXString msg;
        msg.Format("No array entries were found in Array Management for [%s] vendor. Please ensure that the array "
                   "details are configured in Array Management.",
                   vendor.c_str());
        setError(snapInfo, HOST_ERR_ARRAY_INFO, msg.c_str());
        return false;
    }
    std::vector<std::string> names;
    size_t from = 0;
    // Empty pieces are skipped: "A1**B2" gives A1 and B2. The last piece has no separator, so sep
    // becomes the text length and from ends one past it, which stops the loop.
    while (from <= text.size()) {
        size_t sep = text.find('*', from);
        if (sep == std::string::npos) sep = text.size();
        if (sep > from) names.push_back(text.substr(from, sep - from));
        from = sep + 1;
    }
    for (const std::string& name : names) kxsoLog(snapInfo, 0, 0, kArrTag, "Array:[%s]", name.c_str());

    // One buffer serves all arrays, so a size reached for one of them is the starting size for the
    // next.
    std::vector<char> details(4096, '\0');
    for (const std::string& name : names) {
        unsigned short size = static_cast<unsigned short>(details.size());
        int got = osUtil->getArrayDetails(name.c_str(), details.data(), size);
        for (int call = 1; got > 0 && call < kMaxSizeCalls; ++call) {
            // A zero size would leave details empty, and back() below needs at least one byte.
            // Leaving here keeps got positive, so the check after the loop returns first.
            if (size == 0) break;
            details.assign(size, '\0');
            got = osUtil->getArrayDetails(name.c_str(), details.data(), size);
        }
        // A failure on one array ends the whole search instead of moving on, so arrays later in
        // the list are not tried.
        if (got != 0) {
            kxsoLog(snapInfo, 2, 2, kArrTag, "Error:Unable to get login credentials for Array [%s]", name.c_str());
            return false;
        }
        details.back() = '\0';
        const std::string detailText(details.data());
        // A new snapshot object for each array, so that no connection data of the array tried
        // before carries over.
        LSISnapshot snap;
        snap.SetLogger(snapInfo);
        if (!initArrayParams(snapInfo, snap, detailText, select)) {
            kxsoLog(snapInfo, 2, 2, kArrTag, "Failed to initialize the Array parameters");
            return false;
        }
        snap.m_SourceDev = lunUuid;
        // Zero means that the array was found to hold the source device set just above, which is
        // why m_SourceDev has to be filled first.
        if (snap.CheckArrayExistence() == 0) {
            arrayId = snap.m_SystemName;
            return true;
        }
    }
    return false;
}
