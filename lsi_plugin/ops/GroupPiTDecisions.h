// What one call has decided about each consistency-group PiT its devices share. The devices of one
// group PiT (same array, same group PiT name) are one copy on the array: what decides for one of them
// decides for all. So each decision is made once, by the first device of the group PiT that needs it,
// and every later device of it reads it: none reads again and decides apart (a second host acting
// between two devices of the batch cannot split the copy). A read that failed is the answer for all of
// them, each carrying the error of the device whose read it was.
//
// An entry point owns one for the length of its call; nothing carries over to the next call. Used from
// the calling thread only, so it holds no lock.
#pragma once

#include "include/LSISnapshot.h"
#include "platform/KXSO.h"

#include <map>
#include <string>
#include <utility>

namespace kxops {

struct GroupPiTRecord {
    // Mapping: the copy's group view. Chosen: the one this call attached, else its only one, else of
    // several the one holding a member view the copy records, else the first whose member view is
    // mapped to no host, else the first listed; another host's group view that appears during the call
    // is never taken for it. Otherwise no device of the group PiT maps any of its views: Gone, the group
    // PiT is not on the array; Unread, its views could not be read; Undecided, an attach of this call was
    // not done (refused, failed, unread or never sent) or left views it cannot tell apart. `by` is the
    // device that met it: its error is the later devices'.
    struct GroupView {
        enum State { Unknown, Chosen, Gone, Unread, Undecided };
        State state = Unknown;
        std::string path;
        std::string name;
        KXSO::SnapInfo* by = nullptr;
    } view;

    // Unmapping and deletion: a read showed a member view of a group view of the group PiT mapped to a
    // host (unmapping: to another host), or deletion found a group view this copy does not record:
    // nothing of the group PiT is detached or deleted later in the call. Later deleting devices fail with
    // the error of the device it was shown to (`by`), naming the same view; later unmapping devices
    // leave the group view attached.
    struct Kept {
        KXSO::SnapInfo* by = nullptr;
        std::string memberView;  // the member view shown mapped ("" for a view the copy does not record)
    } kept;

    // Reversion: whether any member view of the group PiT's views is mapped, read once for the group PiT.
    // Unread: the read failed (`by`'s error is every device's).
    struct ViewsChecked {
        enum State { Unchecked, Unmapped, Mapped, Unread };
        State state = Unchecked;
        KXSO::SnapInfo* by = nullptr;
    } checked;

    // Snap and reversion: which volumes the group PiT holds, read once. A read that failed, or a group
    // PiT not on the array, is the answer for every device of it (heldUnreadBy: the device whose read it
    // was). Reversion reads it once more after its restores (after).
    LSISnapshot::GroupPiTHoldings held;
    KXSO::SnapInfo* heldUnreadBy = nullptr;
    LSISnapshot::GroupPiTHoldings after;
    KXSO::SnapInfo* afterUnreadBy = nullptr;
    std::string afterUnreadText;  // what the read after the restores met

    // Reversion: the group PiT is restored once for the call, for every device whose volume it holds.
    // NotDone: refused, failed or unread (`by`'s error is every later device's).
    struct Restore {
        enum State { NotTried, Done, NotDone };
        State state = NotTried;
        KXSO::SnapInfo* by = nullptr;
    } restore;

    // Reconciliation: whether the group PiT is on the array, read once (Undecided: the read failed, and
    // `by`'s error is every device's). The cleaning up after a gone one is each device's own.
    struct Presence {
        enum State { Unread, There, Gone, Undecided };
        State state = Unread;
        KXSO::SnapInfo* by = nullptr;
    } presence;
};

class GroupPiTDecisions {
public:
    // The record of the group PiT of that name on that array, made on first use.
    GroupPiTRecord& of(const std::string& arrayId, const std::string& groupPiT) {
        return m_Records[{arrayId, groupPiT}];
    }

private:
    std::map<std::pair<std::string, std::string>, GroupPiTRecord> m_Records;
};

// Whether the record's group PiT holds the device's source (snap.m_SourceDev), the holdings read once
// for the call (see LSISnapshot::GroupPiTHoldsSource): 1 it does; 0 it does not (the device's error
// says so, under tag); -1 the read failed or the group PiT is not on the array: the device whose read it
// was carries the read's error, every later device the same.
int groupPiTHoldsSource(KXSO::SnapInfo* dev, LSISnapshot& snap, const char* tag, GroupPiTRecord& record);

// The device's position in the call's batch, counted from 1 as the host counts it (0: not in it), for
// the lines that name the device a decision was made for.
int positionIn(KXSO::SnapInfo** devices, int count, KXSO::SnapInfo* dev);

}  // namespace kxops
