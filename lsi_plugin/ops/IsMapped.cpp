// kxso_isMapped: not built yet; answers failure.
#include "lsi_plugin/ops/KxsoOps.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"

int kxsoIsMapped(KXSO::SnapInfo**, int, KXSO::KXOSUtil*) {
    o_logger.DebugLvl("kxso_isMapped", -1, "not available");
    return 1;
}
