/*
 * Passes a group PiT's failed holdings read on to later devices through the shared record, and
 * finds a device's batch position.
 */
#include "lsi_plugin/ops/GroupPiTDecisions.h"

#include "lsi_plugin/plugin/KxsoPlugin.h"

namespace kxops {

int groupPiTHoldsSource(KXSO::SnapInfo* dev, LSISnapshot& snap, const char* tag, GroupPiTRecord& record) {
    if (record.heldUnreadBy != nullptr) {
        passOnError(record.heldUnreadBy, dev);
        return -1;
    }
    const int holds = snap.GroupPiTHoldsSource(tag, record.held);
    // Only a negative result is kept: 0 concerns this device's source alone, so later devices
    // still ask.
    if (holds < 0) record.heldUnreadBy = dev;
    return holds;
}

int positionIn(KXSO::SnapInfo** devices, int count, KXSO::SnapInfo* dev) {
    for (int i = 0; i < count; ++i)
        if (devices[i] == dev) return i + 1;
    // Cannot be mistaken for a position: a match at index 0 returns 1.
    return 0;
}

}  // namespace kxops
