// kxso_identifyDevices: not built yet; answers failure.
#include "lsi_plugin/ops/KxsoOps.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"

int kxsoIdentifyDevices(KXSO::SnapInfo**, int, KxsoDeviceMap&, int, KXSO::KXOSUtil*) {
    o_logger.DebugLvl("kxso_identifyDevices", -1, "not available");
    return 1;
}
