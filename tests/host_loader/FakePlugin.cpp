// A stand-in plug-in for the loader tests: each entry point answers a number of its own.
#include "include/KXSOLsiAPI.h"

// Three different digits reveal swapped out-parameters: the loader test folds them as 7 * 100 + 8
// * 10 + 9 and expects 789.
void kxso_version(short* major, short* minor, short* patch) {
    *major = 7;
    *minor = 8;
    *patch = 9;
}
// No number repeats from here down, so a pointer bound to the wrong symbol gives itself away by
// its answer.
int kxso_isSupported(const char*, int, KXSO::KXOSUtil*, void*, short) { return 101; }
int kxso_identifyDevices(KXSO::SnapInfo**, short, KxsoDeviceMap&, int, void*, KXSO::KXOSUtil*) { return 102; }
int kxso_prepareDevices(KXSO::SnapInfo**, short, KXSO::KXOSUtil*) { return 103; }
int kxso_unprepareDevices(KXSO::SnapInfo**, short, KXSO::KXOSUtil*) { return 104; }
int kxso_snapDevices(KXSO::SnapInfo**, short, KXSO::KXOSUtil*) { return 105; }
int kxso_isMapped(KXSO::SnapInfo**, short, KXSO::KXOSUtil*) { return 106; }
int kxso_mapSnaps(KXSO::SnapInfo**, short, KXSO::KXOSUtil*) { return 107; }
int kxso_unmapSnaps(KXSO::SnapInfo**, short, KXSO::KXOSUtil*) { return 108; }
int kxso_deleteSnaps(KXSO::SnapInfo**, short, KXSO::KXOSUtil*) { return 109; }
int kxso_revertSnaps(KXSO::SnapInfo**, short, KXSO::KXOSUtil*) { return 110; }
#ifndef KX_FAKE_WITHOUT_RECONCILE
// With the macro defined the library lacks just this symbol, which lets a test check that loading
// fails on it.
int kxso_reconcileSnaps(KXSO::SnapInfo**, short, KXSO::KXOSUtil*) { return 111; }
#endif
