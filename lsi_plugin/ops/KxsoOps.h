// The operations behind the batch entry points. Each runs after its entry point's argument checks
// (count of at least 1; kxso_identifyDevices: every pointer checked) and answers the entry point's
// result. An exception that escapes one is caught by the entry point (result 1); an operation
// fails a device whose own work threw and counts it, rather than letting it escape.
#pragma once

#include "include/KXSOLsiAPI.h"

int kxsoIdentifyDevices(KXSO::SnapInfo** devices, int count, KxsoDeviceMap& deviceMap, int operationType,
                        KXSO::KXOSUtil* osUtil);
int kxsoPrepareDevices(KXSO::SnapInfo** devices, int count, KXSO::KXOSUtil* osUtil);
int kxsoSnapDevices(KXSO::SnapInfo** devices, int count, KXSO::KXOSUtil* osUtil);
int kxsoIsMapped(KXSO::SnapInfo** devices, int count, KXSO::KXOSUtil* osUtil);
int kxsoMapSnaps(KXSO::SnapInfo** devices, int count, KXSO::KXOSUtil* osUtil);
int kxsoUnmapSnaps(KXSO::SnapInfo** devices, int count, KXSO::KXOSUtil* osUtil);
int kxsoDeleteSnaps(KXSO::SnapInfo** devices, int count, KXSO::KXOSUtil* osUtil);
int kxsoRevertSnaps(KXSO::SnapInfo** devices, int count, KXSO::KXOSUtil* osUtil);
int kxsoReconcileSnaps(KXSO::SnapInfo** devices, int count, KXSO::KXOSUtil* osUtil);
