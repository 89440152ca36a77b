// kxso_revertSnaps: not built yet; answers failure.
#include "lsi_plugin/ops/KxsoOps.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"

int kxsoRevertSnaps(KXSO::SnapInfo**, int, KXSO::KXOSUtil*) {
    o_logger.DebugLvl("kxso_revertSnaps", -1, "not available");
    return 1;
}
