// Small masking fixtures, one per provider dialect: storage systems, volumes, initiator ports
// (CIM_StorageHardwareID), hosts, privileges and masking views (protocol controllers), with
// CIM_ProtocolControllerForUnit from views to volumes. The LSI, ETERNUS, HP EVA and IBM SVC providers
// hold two or more arrays, with hosts, names or ports that repeat between them, and names that differ
// only in letter case or that contain one another, so that a walk that ignores the system or matches
// loosely shows.
//
// The names of the objects are constants below; the fixture functions fill a Repository (usable as
// Simulator::loadFixture(kxsim::loadLsiMaskingFixture), etc.). Key values contain no "*".
#pragma once

#include "sim/Repository.h"

#include <string>

namespace kxsim {
namespace masking {

// ---- LSI family (namespace lsi::kNameSpace, class prefix NETAPP unless given) -------------------
//
// System A: host "hostA" (ports kPortA1 FC, kPortA2 iSCSI) with view kViewA ("hostA"); its privilege
//           also targets kViewAx ("HostA", DeviceID kViewA's followed by "1"); a cluster host group
//           "HOSTA" without members;
//           host "hostB" (port kPortB) member of host "hostB" AND of cluster host group "clusterC"
//           (P_Cluster), privileges to view kViewB ("hostB") and cluster view kViewC ("clusterC");
//           ClusterID of kPortB ends in the cluster's controller id;
//           host "hostD" (port kPortD) whose only view kViewD is named "legacy-D" (found only by the
//           identifier pass: its HostID holds the view's controller id); its second port kPortD2 has
//           no privilege: it reaches kViewD only through its HostID;
//           host "hostE" (port kPortE) with no privilege, ClusterID in the Default Group, and a view
//           kViewDefault whose controller id is forty zeros;
//           volumes kVolA (in kViewA), kVolB (kViewB), kVolC (kViewC), kVolAB (kViewA and kViewB),
//           kVolD (kViewD), kVolNone (no view), kVolAx (kViewAx).
// System B: host "hostA" with the same FC port kPortA1 and a port kPortOnlyB, view kViewBA ("hostA"),
//           volume kVolOnB (in kViewBA); a cluster host group "hostA" without members; a view kViewBD
//           ("legacy-D") with the controller id of kViewD.
namespace lsi {
extern const char* const kNameSpace;
extern const char* const kSystemA;
extern const char* const kSystemB;
extern const char* const kPortA1;
extern const char* const kPortA2;
extern const char* const kPortB;
extern const char* const kPortD;
extern const char* const kPortD2;
extern const char* const kPortE;
extern const char* const kPortOnlyB;
// DeviceID keys of the views.
extern const char* const kViewA;
extern const char* const kViewB;
extern const char* const kViewC;
extern const char* const kViewD;
extern const char* const kViewDefault;
extern const char* const kViewBA;
extern const char* const kViewAx;
extern const char* const kViewBD;
// Volume Names (== DeviceID).
extern const char* const kVolA;
extern const char* const kVolB;
extern const char* const kVolC;
extern const char* const kVolAB;
extern const char* const kVolD;
extern const char* const kVolNone;
extern const char* const kVolOnB;
extern const char* const kVolAx;
}  // namespace lsi

void loadLsiMaskingFixture(Repository& repo, const std::string& prefix);
inline void loadLsiMaskingFixture(Repository& repo) { loadLsiMaskingFixture(repo, "NETAPP"); }

// ---- 3PAR (namespace tpar::kNameSpace, classes TPD_*) -------------------------------------------
//
// System kSystem: host "host1" (ports kPort1a, kPort1b) whose privilege targets the views kView1
//   ("host1"), kView1Upper ("Host1") and kView1Old ("host1-old"); host "host2" (kPort2) without
//   privileges of its own, whose port's privilege targets kView2 ("host2"); port kPortTwoHosts member
//   of hosts "host3" and "host4" (each with a view of its name); port kPortNoHost in no host.
// Volumes: kVol1 (in kView1), kVol1Upper (kView1Upper), kVol2 (kView2), kVolNone (no view).
namespace tpar {
extern const char* const kNameSpace;
extern const char* const kSystem;
extern const char* const kPort1a;
extern const char* const kPort1b;
extern const char* const kPort2;
extern const char* const kPortTwoHosts;
extern const char* const kPortNoHost;
extern const char* const kView1;
extern const char* const kView1Upper;
extern const char* const kView2;
extern const char* const kView1Old;
extern const char* const kVol1;
extern const char* const kVol1Upper;
extern const char* const kVol2;
extern const char* const kVolNone;
}  // namespace tpar

void loadTparMaskingFixture(Repository& repo);

// ---- Fujitsu ETERNUS (namespace eternus::kNameSpace, classes FUJITSU_*) -------------------------
//
// System kSystem: port kPort1 with two privileges that both target kView1; port kPort2 with one
//   privilege targeting kView2. System kSystemOther: port kPortOther, privilege to kViewOther.
// Volumes: kVol1 (kView1), kVol2 (kView2), kVolNone; kVolOther (kViewOther) on the other system.
namespace eternus {
extern const char* const kNameSpace;
extern const char* const kSystem;
extern const char* const kSystemOther;
extern const char* const kPort1;
extern const char* const kPort2;
extern const char* const kPortOther;
extern const char* const kView1;
extern const char* const kView2;
extern const char* const kViewOther;
extern const char* const kVol1;
extern const char* const kVol2;
extern const char* const kVolNone;
}  // namespace eternus

void loadEternusMaskingFixture(Repository& repo);

// ---- EMC (namespace emc::kNameSpace, classes Symm_* / SE_*) ------------------------------------
//
// System kSystem: port kPort1 associated (CIM_AssociatedPrivilege) with view kView1, port kPort2 with
//   kView2. Volumes: kVol1 (kView1), kVol2 (kView2), kVolNone.
namespace emc {
extern const char* const kNameSpace;
extern const char* const kSystem;
extern const char* const kPort1;
extern const char* const kPort2;
extern const char* const kView1;
extern const char* const kView2;
extern const char* const kVol1;
extern const char* const kVol2;
extern const char* const kVolNone;
}  // namespace emc

void loadEmcMaskingFixture(Repository& repo);

// ---- HP EVA (namespace eva::kNameSpace, classes HPEVA_*) ----------------------------------------
//
// System kSystem, views (HPEVA_ViewProtocolController) in this order:
//   kViewWwn    WWNs [kWwn1, kWwn2]
//   kViewIqn    no WWNs, iqn kIqn1
//   kViewBoth   WWNs [kWwn3], iqn kIqn3 (the iqn is never used)
//   kViewNone   neither
//   kViewEmpty  WWNs [] (empty), iqn kIqn4
// System kSystemOther (kSystem in lower case): view kViewOther with WWNs [kWwn1].
// System kSystemLonger (kSystem followed by "2"): view kViewLonger with WWNs [kWwn1].
// Volumes: kVolWwn (kViewWwn), kVolIqn (kViewIqn), kVolBoth (kViewBoth), kVolNone (no view),
//   kVolShared (kViewWwn and kViewBoth).
namespace eva {
extern const char* const kNameSpace;
extern const char* const kSystem;
extern const char* const kSystemOther;
extern const char* const kSystemLonger;
extern const char* const kWwn1;
extern const char* const kWwn2;
extern const char* const kWwn3;
extern const char* const kIqn1;
extern const char* const kIqn3;
extern const char* const kIqn4;
extern const char* const kViewWwn;
extern const char* const kViewIqn;
extern const char* const kViewBoth;
extern const char* const kViewNone;
extern const char* const kViewEmpty;
extern const char* const kViewOther;
extern const char* const kViewLonger;
extern const char* const kVolWwn;
extern const char* const kVolIqn;
extern const char* const kVolBoth;
extern const char* const kVolNone;
extern const char* const kVolShared;
}  // namespace eva

void loadEvaMaskingFixture(Repository& repo);

// ---- IBM SVC (namespace svc::kNameSpace, classes IBMTSSVC_*) ------------------------------------
//
// Cluster kSystem (Name kSystemId + ":" + cluster name) and cluster kSystemOther (its own id).
// Hardware ids of kSystem (InstanceID holds kSystemId):
//   host1: portWWN [kWwn1a, kWwn1b], privilege to kView1
//   host2: iSCSIName [kIqn2], privilege to kView2
//   host3: portWWN [kWwn3], no privilege
//   host4: portWWN [kWwn4 written "21:00:00:1b:32:90:00:04"], iSCSIName [kIqn4 in upper case],
//          privileges to kView4 and to kView4b
// Hardware id of kSystemOther: portWWN [kWwn1a] (the same port), privilege to kViewOther.
// Volumes (SystemName kSystemId): kVol1 (kView1), kVol2 (kView2), kVolNone, kVol4 (kView4).
namespace svc {
extern const char* const kNameSpace;
extern const char* const kSystemId;
extern const char* const kSystem;
extern const char* const kSystemOther;
extern const char* const kWwn1a;
extern const char* const kWwn1b;
extern const char* const kIqn2;
extern const char* const kWwn3;
extern const char* const kWwn4;
extern const char* const kIqn4;
extern const char* const kView1;
extern const char* const kView2;
extern const char* const kView4;
extern const char* const kView4b;
extern const char* const kViewOther;
extern const char* const kVol1;
extern const char* const kVol2;
extern const char* const kVolNone;
extern const char* const kVol4;
}  // namespace svc

void loadSvcMaskingFixture(Repository& repo);

// Adds to a loaded IBM SVC fixture a hardware id (InstanceID hwIdInstance) with the port `wwn`
// (portWWN) whose privilege targets a new view `viewId` of kSystem: a host port added on the array.
void addSvcHost(Repository& repo, const std::string& hwIdInstance, const std::string& wwn, const std::string& viewId);

}  // namespace masking
}  // namespace kxsim
