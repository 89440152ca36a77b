// Entry points of the E-Series snap-engine plug-in. Each exported function is marked KXSO_EXPORT;
// everything else in the library stays hidden. Every entry point makes its argument checks first
// and catches everything: no exception reaches the host.
#include "include/KXSOLsiAPI.h"

#include "lsi_plugin/ops/KxsoOps.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"

#include <exception>

namespace {

// The pointer checks of every batch entry point (count already checked to be at least 1): the device
// list, each of its entries and the OS-utility object. False, with the line logged under tag, when
// one is absent.
bool framePointersValid(const EvDebug& logger, const char* tag, KXSO::SnapInfo** devices, short count,
                        KXSO::KXOSUtil* osUtil) {
    if (devices == nullptr || devices[0] == nullptr) {
        logger.DebugLvl(tag, -1, "Device list is null");
        return false;
    }
    if (osUtil == nullptr) {
        logger.DebugLvl(tag, -1, "Snap util object is null");
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (devices[i] == nullptr) {
            logger.DebugLvl(tag, -1, "Invalid snapInfo pointer.");
            return false;
        }
    }
    return true;
}

// The eight batch entry points share their argument checks and their catch-all. Besides the count,
// the device list and the OS-utility object are checked as kxso_identifyDevices checks them: an
// absent one fails the batch before any host object is touched, rather than taking the host down.
// The operation sees each device through a KxsoCallDevice; at the end, a device left failed
// (failed(status), as the entry point counts its devices) reports the error held back from it.
template <typename Op>
int runBatch(const char* name, KXSO::SnapInfo** devices, short count, KXSO::KXOSUtil* osUtil, Op op,
             bool (*failed)(int status)) {
    try {
        if (count < 1) {
            o_logger.DebugLvl(name, -1, "No device passed for SNAP operation");
            return 1;
        }
        if (!framePointersValid(o_logger, name, devices, count, osUtil)) return 1;
        KxsoCallDevices call(devices, count);
        int result = 1;
        try {
            result = op(call.devices(), static_cast<int>(count), osUtil);
        } catch (...) {
            call.finish(failed);
            throw;
        }
        call.finish(failed);
        return result;
    } catch (const std::exception& e) {
        o_logger.DebugLvl(name, -1, "Caught Exception: %s", e.what());
    } catch (...) {
        o_logger.DebugLvl(name, -1, "Caught unknown Exception");
    }
    return 1;
}

// What each entry point counts as a failed device, by the status it ends with.
bool notPrepared(int s) { return s != KXSO::SNAP_STATUS_PREPARED; }
bool notCreated(int s) { return s != KXSO::SNAP_STATUS_DONE; }
// The mapping check answers 9, 10, 12, 14 and 7 of a copy it could ask about.
bool notChecked(int s) { return s == KXSO::SNAP_STATUS_NONE || s == KXSO::SNAP_STATUS_MAP_CHECK_FAILED; }
bool notVisible(int s) { return s != KXSO::SNAP_STATUS_VISIBLE_ON_HOST; }
bool notUnmapped(int s) { return s != KXSO::SNAP_STATUS_NOT_MAPPED; }
bool notDeleted(int s) { return s != KXSO::SNAP_STATUS_DELETED; }
bool notRestored(int s) { return s != KXSO::SNAP_STATUS_RESTORED; }
// Reconciliation: no status tells a copy that exists from one whose existence could not be read;
// the operation marks the devices it failed (KxsoCallDevice::markFailed), and a device it leaves
// without a status succeeded.
constexpr bool (*kMarkedOnly)(int) = nullptr;

}  // namespace

KXSO_EXPORT void kxso_version(short* major, short* minor, short* patch) {
    if (major == nullptr || minor == nullptr || patch == nullptr) return;
    *major = 1;
    *minor = 0;
    *patch = 0;
}

KXSO_EXPORT int kxso_isSupported(const char* deviceName, int, KXSO::KXOSUtil* osUtil, void*, short) {
    static const char* const kTag = "kxso_isSupported";
    try {
        if (deviceName == nullptr) {
            o_logger.DebugLvl(kTag, -1, "Function called with NULL character device name");
            return 1;
        }
        std::string vendor, product, arrayId, lunUuid;
        if (!getDevArrayInfo(osUtil, nullptr, deviceName, vendor, product, arrayId, lunUuid, true, false)) {
            o_logger.DebugLvl(kTag, -1, "Failed to get the array info of device, device does not belog to LSI");
            return 2;
        }
        if (isSuuportedOEM(nullptr, vendor, product)) {
            const std::string text = kxsoFormat(1024, "Device %s belong to array - %s vendor - %s product %s ",
                                                deviceName, arrayId.c_str(), vendor.c_str(), product.c_str());
            o_logger.DebugLvl(kTag, 2, "%s", text.c_str());
            return 0;
        }
        const std::string text =
            kxsoFormat(1024, "The device %s does not belong to LSI array. Vendor of the device is - %s and product line %s",
                       deviceName, vendor.c_str(), product.c_str());
        o_logger.DebugLvl(kTag, -1, "%s", text.c_str());
        return 1;
    } catch (const std::exception& e) {
        o_logger.DebugLvl(kTag, -1, "Caught Exception: %s", e.what());
    } catch (...) {
        o_logger.DebugLvl(kTag, -1, "Caught unknown Exception");
    }
    return 2;
}

KXSO_EXPORT int kxso_identifyDevices(KXSO::SnapInfo** devices, short count, KxsoDeviceMap& deviceMap,
                                     int operationType, void*, KXSO::KXOSUtil* osUtil) {
    // The argument lines go to a logger of the call's own, under "LSI".
    const EvDebug logger(nullptr);
    try {
        if (count < 1) {
            logger.DebugLvl("LSI", -1, "Device count[%d] not valid", static_cast<int>(count));
            return 1;
        }
        if (!framePointersValid(logger, "LSI", devices, count, osUtil)) return 1;
        return kxsoIdentifyDevices(devices, count, deviceMap, operationType, osUtil);
    } catch (const std::exception& e) {
        logger.DebugLvl("LSI", -1, "Caught Exception: %s", e.what());
    } catch (...) {
        logger.DebugLvl("LSI", -1, "Caught unknown Exception");
    }
    return 1;
}

KXSO_EXPORT int kxso_prepareDevices(KXSO::SnapInfo** devices, short count, KXSO::KXOSUtil* osUtil) {
    return runBatch("kxso_prepareDevices", devices, count, osUtil, kxsoPrepareDevices, notPrepared);
}

KXSO_EXPORT int kxso_unprepareDevices(KXSO::SnapInfo** devices, short count, KXSO::KXOSUtil*) {
    try {
        for (int i = 0; i < count; ++i) {
            KXSO::SnapInfo* si = devices != nullptr ? devices[i] : nullptr;
            if (si == nullptr) continue;  // nothing to clear on an absent device
            si->setMetadata(1, nullptr);
            si->setStatus(KXSO::SNAP_STATUS_UNPREPARED);
        }
    } catch (const std::exception& e) {
        o_logger.DebugLvl("kxso_unprepareDevices", -1, "Caught Exception: %s", e.what());
    } catch (...) {
        o_logger.DebugLvl("kxso_unprepareDevices", -1, "Caught unknown Exception");
    }
    return 0;
}

KXSO_EXPORT int kxso_snapDevices(KXSO::SnapInfo** devices, short count, KXSO::KXOSUtil* osUtil) {
    return runBatch("kxso_snapDevices", devices, count, osUtil, kxsoSnapDevices, notCreated);
}

KXSO_EXPORT int kxso_isMapped(KXSO::SnapInfo** devices, short count, KXSO::KXOSUtil* osUtil) {
    return runBatch("kxso_isMapped", devices, count, osUtil, kxsoIsMapped, notChecked);
}

KXSO_EXPORT int kxso_mapSnaps(KXSO::SnapInfo** devices, short count, KXSO::KXOSUtil* osUtil) {
    return runBatch("kxso_mapSnaps", devices, count, osUtil, kxsoMapSnaps, notVisible);
}

KXSO_EXPORT int kxso_unmapSnaps(KXSO::SnapInfo** devices, short count, KXSO::KXOSUtil* osUtil) {
    return runBatch("kxso_unmapSnaps", devices, count, osUtil, kxsoUnmapSnaps, notUnmapped);
}

KXSO_EXPORT int kxso_deleteSnaps(KXSO::SnapInfo** devices, short count, KXSO::KXOSUtil* osUtil) {
    return runBatch("kxso_deleteSnaps", devices, count, osUtil, kxsoDeleteSnaps, notDeleted);
}

KXSO_EXPORT int kxso_revertSnaps(KXSO::SnapInfo** devices, short count, KXSO::KXOSUtil* osUtil) {
    return runBatch("kxso_revertSnaps", devices, count, osUtil, kxsoRevertSnaps, notRestored);
}

KXSO_EXPORT int kxso_reconcileSnaps(KXSO::SnapInfo** devices, short count, KXSO::KXOSUtil* osUtil) {
    return runBatch("kxso_reconcileSnaps", devices, count, osUtil, kxsoReconcileSnaps, kMarkedOnly);
}
