// Entry points of the E-Series snap-engine plug-in. Each exported function is marked
// KXSO_EXPORT; everything else in the library stays hidden.
#define KXSO_EXPORT extern "C" __attribute__((visibility("default")))
