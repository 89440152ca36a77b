// The plug-in's exported entry points (C linkage, exported under exactly these names; everything
// else in libKXSOLsi.so is hidden). A host resolves them with dlsym; the pointer types below match.
#pragma once

#include "platform/KXSO.h"

#include <map>
#include <string>
#include <vector>

#define KXSO_EXPORT extern "C" __attribute__((visibility("default")))

// Host devices grouped by "<vendor 8>|::|<product 16>" (kxso_identifyDevices).
typedef std::map<std::string, std::vector<std::string>> KxsoDeviceMap;

KXSO_EXPORT void kxso_version(short* major, short* minor, short* patch);
KXSO_EXPORT int kxso_isSupported(const char* deviceName, int unused1, KXSO::KXOSUtil* osUtil, void* unused2,
                                 short unused3);
KXSO_EXPORT int kxso_identifyDevices(KXSO::SnapInfo** devices, short count, KxsoDeviceMap& deviceMap,
                                     int operationType, void* unused, KXSO::KXOSUtil* osUtil);
KXSO_EXPORT int kxso_prepareDevices(KXSO::SnapInfo** devices, short count, KXSO::KXOSUtil* osUtil);
KXSO_EXPORT int kxso_unprepareDevices(KXSO::SnapInfo** devices, short count, KXSO::KXOSUtil* osUtil);
KXSO_EXPORT int kxso_snapDevices(KXSO::SnapInfo** devices, short count, KXSO::KXOSUtil* osUtil);
KXSO_EXPORT int kxso_isMapped(KXSO::SnapInfo** devices, short count, KXSO::KXOSUtil* osUtil);
KXSO_EXPORT int kxso_mapSnaps(KXSO::SnapInfo** devices, short count, KXSO::KXOSUtil* osUtil);
KXSO_EXPORT int kxso_unmapSnaps(KXSO::SnapInfo** devices, short count, KXSO::KXOSUtil* osUtil);
KXSO_EXPORT int kxso_deleteSnaps(KXSO::SnapInfo** devices, short count, KXSO::KXOSUtil* osUtil);
KXSO_EXPORT int kxso_revertSnaps(KXSO::SnapInfo** devices, short count, KXSO::KXOSUtil* osUtil);
KXSO_EXPORT int kxso_reconcileSnaps(KXSO::SnapInfo** devices, short count, KXSO::KXOSUtil* osUtil);

// Pointer types for a host's dlsym.
typedef void (*kxso_version_fn)(short*, short*, short*);
typedef int (*kxso_isSupported_fn)(const char*, int, KXSO::KXOSUtil*, void*, short);
typedef int (*kxso_identifyDevices_fn)(KXSO::SnapInfo**, short, KxsoDeviceMap&, int, void*, KXSO::KXOSUtil*);
typedef int (*kxso_batch_fn)(KXSO::SnapInfo**, short, KXSO::KXOSUtil*);
