// Small fixtures for the query-class tests (object-path lookups, property reads and updates, vendor
// identification). Each function fills a Repository and can be given to Simulator::loadFixture.
// Everything lives in the namespace kQueryNameSpace.
#pragma once

#include "sim/Repository.h"

namespace kxsim {
namespace query {

extern const char* const kQueryNameSpace;  // "root/test"

// Lookup fixture. Storage systems whose names contain one another: "SYS", "SYS-2", "XSYSX".
//
// TST_StorageVolume (CIM_StorageVolume; keys SystemName, DeviceID), in this order:
//   SYS/V1   ElementName "MYVOL1" Name "UUID-A"
//   XSYSX/V2 ElementName "myvol1" Name "UUID-A"
//   SYS/V3   ElementName "myvol1" Name "UUID-B"
//   SYS-2/V4 ElementName "vol"    Name "UUID-C"
//   SYS/V5   (no ElementName)     Name "UUID-D"
// TST_StoragePool (CIM_StoragePool; key InstanceID, no SystemName key), in this order:
//   "OTHER:1" ElementName "POOL1";  "SYS:123" ElementName "pool2"
// TST_AllocatedFromStoragePool (CIM_AllocatedFromStoragePool; Antecedent pool, Dependent volume):
//   SYS/V1 from "OTHER:1", then from "SYS:123".
// TST_StorageConfigurationService (CIM_StorageConfigurationService; keys SystemName, Name):
//   XSYSX/"SVC-X", then SYS/"SVC-S".
// TST_SCSIProtocolController (CIM_SCSIProtocolController; keys SystemName, DeviceID):
//   SYS/C1, SYS-2/C1, SYS/C2, SYS/C3.
// TST_Odd (key DeviceID): "O1" ElementName "a" (string), "O2" ElementName 7 (uint16),
//   "O3" ElementName "b" (string).
// CIM_ReplicationService: no instances.
void LoadLookupFixture(Repository& repo);

// Update fixture: TST_Setting (key InstanceID) "S1" with ElementName "old" (string), Access 2
// (uint16), Mode 1 (uint8), Count 5 (uint32), Secret "old-secret" (string) and SyncedElement, a
// reference to TST_StorageVolume SYS/V2 (not itself present).
void LoadUpdateFixture(Repository& repo);

// Vendor fixture: one CIM_ComputerSystem name per provider dialect, each of a vendor-prefixed class
// (HPEVA_StorageSystem, HPXP_StorageSystem, LSISSI_StorageSystem, DCIM_StorageSystem,
// IBMTSSVC_Cluster, TPD_StorageSystem, FUJITSU_StorageComputerSystem, Symm_StorageSystem,
// SE_StorageSystem, NETAPP_StorageSystem) plus one of CIM_ComputerSystem itself. The key Name holds the
// class name, except for NETAPP_StorageSystem whose Name is "array SE_1" (an EMC marker in a key).
void LoadVendorFixture(Repository& repo);

// Near-names fixture: names that contain one another, each containing one read before the equal one.
// TST_StorageVolume (keys SystemName, DeviceID), as SystemName/DeviceID ElementName Name:
//   ARRAY10/V1 "Vol1" "UUID-1", ARRAY1/V2 "Vol10" "UUID-10", ARRAY1/V3 "Vol1" "UUID-1",
//   CL10:0/V4 "Vol1" -, CL1:0/V5 "Vol1" -.
// TST_StoragePool (key InstanceID), as InstanceID ElementName: ARRAY10:1 "Pool1", ARRAY1:2 "Pool10",
//   ARRAY1:3 "Pool1".
// TST_StorageConfigurationService (keys SystemName, Name): ARRAY10/"S10", ARRAY1/"S1".
// TST_SCSIProtocolController (keys SystemName, DeviceID): ARRAY10/C1, ARRAY1/C1.
void LoadNearNamesFixture(Repository& repo);

}  // namespace query
}  // namespace kxsim
