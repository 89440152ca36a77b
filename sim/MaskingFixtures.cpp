/*
 * Loads a repository with LUN masking data for six storage dialects, each in a CIM namespace of
 * its own: which initiator ports reach which views, and which volumes those views expose. Each
 * loader registers its classes, then adds systems, views, initiators and volumes through a
 * Builder, and joins them with association instances made from the paths the earlier calls
 * returned. The dialects differ in how an initiator leads to a view: through privileges, through a
 * direct association, or through properties of the view itself. Near-duplicate names, ids and
 * ports are planted on purpose-built objects, so changing one constant or the order of the calls
 * can change what a lookup finds. addSvcHost() extends a repository that loadSvcMaskingFixture()
 * has already filled.
 */
#include "sim/MaskingFixtures.h"

#include "sim/EseriesFixture.h"

#include "cim/CIMInstance.h"
#include "cim/CIMProperty.h"
#include "cim/CIMValue.h"

#include <initializer_list>
#include <vector>

namespace kxsim {
namespace masking {

using kxcim::CIMInstance;
using kxcim::CIMObjectPath;
using kxcim::CIMValue;

namespace {

// Key names for CIM_LogicalDevice, given to it in baseClasses(); device() sets its first four
// properties in this same order.
const std::vector<std::string> kDeviceKeys = {"SystemCreationClassName", "SystemName", "CreationClassName",
                                              "DeviceID"};

// Builds the objects of one namespace.
class Builder {
public:
    // Keeps a reference to the repository, which therefore has to outlive the Builder. The
    // namespace itself is not created here: the loaders see to that before they add anything.
    Builder(Repository& repo, std::string ns) : r_(repo), ns_(std::move(ns)) {}

    // Registers without looking for an existing class of that name; baseClasses() makes that check
    // itself before it calls this.
    void cls(const std::string& name, const std::string& super, std::vector<std::string> keys = {}) {
        r_.addClass(ns_, ClassDef{name, super, std::move(keys)});
    }

    // The CIM classes every dialect derives from (skipped when already there).
    void baseClasses() {
        if (r_.findClass(ns_, "CIM_ManagedElement") == nullptr) cls("CIM_ManagedElement", "");
        // A class that is already present keeps its own definition, keys included; the list given
        // here counts only for a class that is missing.
        auto add = [&](const std::string& name, const std::string& super, std::vector<std::string> keys = {}) {
            if (r_.findClass(ns_, name) == nullptr) cls(name, super, std::move(keys));
        };
        add("CIM_ComputerSystem", "CIM_ManagedElement", {"CreationClassName", "Name"});
        add("CIM_LogicalDevice", "CIM_ManagedElement", kDeviceKeys);
        // Volumes and controllers are added without keys of their own; the device key list stands
        // at CIM_LogicalDevice, above them.
        add("CIM_StorageVolume", "CIM_LogicalDevice");
        add("CIM_ProtocolController", "CIM_LogicalDevice");
        add("CIM_SCSIProtocolController", "CIM_ProtocolController");
        add("CIM_StorageHardwareID", "CIM_ManagedElement", {"InstanceID"});
        add("CIM_SystemSpecificCollection", "CIM_ManagedElement", {"InstanceID"});
        add("CIM_Privilege", "CIM_ManagedElement", {"InstanceID"});
        add("CIM_AuthorizedPrivilege", "CIM_Privilege");
        add("CIM_Dependency", "", {"Antecedent", "Dependent"});
        add("CIM_ProtocolControllerForUnit", "CIM_Dependency");
        // The key names of the association classes are the same role names that subject(),
        // target(), memberOf() and the EMC loader pass to link(), so a role renamed in one place
        // has to be renamed in the other.
        add("CIM_AuthorizedSubject", "", {"Privilege", "PrivilegedElement"});
        add("CIM_AuthorizedTarget", "", {"Privilege", "TargetElement"});
        add("CIM_MemberOfCollection", "", {"Collection", "Member"});
        add("CIM_AssociatedPrivilege", "", {"Subject", "Target"});
    }

    CIMObjectPath system(const std::string& cls, const std::string& name) {
        CIMInstance i(kxcim::CIMName(cls.c_str()));
        str(i, "CreationClassName", cls);
        str(i, "Name", name);
        str(i, "ElementName", name);
        return r_.addInstance(ns_, i);
    }

    // A logical device of the system (volume or view); Name == DeviceID for volumes.
    // systemName: the SystemName key when not empty, else the system's Name.
    CIMObjectPath device(const std::string& cls, const CIMObjectPath& system, const std::string& deviceId,
                         const std::string& elementName, bool withName, const std::string& systemName = "") {
        // The system's class and Name are read back from its path, so the path must carry a Name
        // key; without one, and without a systemName, the device gets an empty SystemName.
        CIMInstance i(kxcim::CIMName(cls.c_str()));
        str(i, "SystemCreationClassName", system.getClassName().getString().str());
        // The override serves dialects whose devices name the system otherwise than its Name does:
        // SVC volumes carry 0000020060C14A2C while the cluster's Name is
        // 0000020060C14A2C:svc-cluster-1.
        str(i, "SystemName", systemName.empty() ? key(system, "Name") : systemName);
        str(i, "CreationClassName", cls);
        str(i, "DeviceID", deviceId);
        if (withName) str(i, "Name", deviceId);
        if (!elementName.empty()) str(i, "ElementName", elementName);
        return r_.addInstance(ns_, i);
    }
    CIMObjectPath volume(const std::string& cls, const CIMObjectPath& system, const std::string& id,
                         const std::string& systemName = "") {
        // The label takes the last four characters of the id, so kVolA, ending in 0A01, becomes
        // vol-0A01. The size test keeps the subtraction from wrapping around for ids shorter than
        // four. Labels need not be unique: the three ETERNUS volumes all end in 0000 and are all
        // called vol-0000, so only the id tells them apart.
        return device(cls, system, id, "vol-" + id.substr(id.size() > 4 ? id.size() - 4 : 0), true, systemName);
    }
    CIMObjectPath view(const std::string& cls, const CIMObjectPath& system, const std::string& id,
                       const std::string& elementName) {
        // Views get no Name property; a lookup has their DeviceID and ElementName to go by.
        return device(cls, system, id, elementName, false);
    }

    // An instance keyed by InstanceID with string properties.
    CIMObjectPath keyed(const std::string& cls, const std::string& instanceId,
                        std::initializer_list<std::pair<const char*, std::string>> props = {}) {
        CIMInstance i(kxcim::CIMName(cls.c_str()));
        str(i, "InstanceID", instanceId);
        for (const auto& p : props) str(i, p.first, p.second);
        return r_.addInstance(ns_, i);
    }
    // Adds an instance built by the caller.
    CIMObjectPath add(const CIMInstance& i) { return r_.addInstance(ns_, i); }

    // Both ends are stored as object path values, so they have to be added first, and role a is
    // stored ahead of role b. Nothing checks that the role names fit the association class.
    void link(const std::string& assoc, const char* roleA, const CIMObjectPath& a, const char* roleB,
              const CIMObjectPath& b) {
        CIMInstance i(kxcim::CIMName(assoc.c_str()));
        i.addProperty(kxcim::CIMProperty(kxcim::CIMName(roleA), CIMValue(a)));
        i.addProperty(kxcim::CIMProperty(kxcim::CIMName(roleB), CIMValue(b)));
        r_.addInstance(ns_, i);
    }
    // The direction matters: the view is the Antecedent and the volume the Dependent. One call
    // maps one pair, so a volume shown in two views takes two calls.
    void mapVolume(const CIMObjectPath& view, const CIMObjectPath& vol) {
        link("CIM_ProtocolControllerForUnit", "Antecedent", view, "Dependent", vol);
    }
    void memberOf(const CIMObjectPath& collection, const CIMObjectPath& member) {
        link("CIM_MemberOfCollection", "Collection", collection, "Member", member);
    }
    // The element may be a hardware id or a whole host collection; the 3PAR data uses both forms.
    void subject(const CIMObjectPath& priv, const CIMObjectPath& element) {
        link("CIM_AuthorizedSubject", "Privilege", priv, "PrivilegedElement", element);
    }
    void target(const CIMObjectPath& priv, const CIMObjectPath& view) {
        link("CIM_AuthorizedTarget", "Privilege", priv, "TargetElement", view);
    }

    // Static, like key(), so that code which assembles an instance by hand, such as the EVA view
    // lambda and svcHwId(), can use it without going through a Builder object.
    static void str(CIMInstance& i, const char* name, const std::string& value) {
        i.addProperty(kxcim::CIMProperty(kxcim::CIMName(name), CIMValue(kxcim::String(value))));
    }
    // Returns the first binding with this name, or an empty string when there is none, so a caller
    // cannot tell a missing key from an empty one.
    static std::string key(const CIMObjectPath& p, const char* name) {
        for (const auto& k : p.getKeyBindings())
            if (k.getName().getString() == name) return k.getValue().str();
        return std::string();
    }

private:
    Repository& r_;
    std::string ns_;
};

kxcim::Array<kxcim::String> strings(std::initializer_list<const char*> values) {
    kxcim::Array<kxcim::String> a;
    for (const char* v : values) a.append(kxcim::String(v));
    return a;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
namespace lsi {
const char* const kNameSpace = "root/netapp/santricity";
// View ids below consist of a system id, a colon and a controller id. Both systems hold kPortA1,
// so a port alone does not settle which system is meant.
const char* const kSystemA = "600A0B80005AB3C0000000005F1E2D3C";
const char* const kSystemB = "600A0B80007FF1D0000000006A2B3C4D";
const char* const kPortA1 = "10000090FA1C2D01";
// An iSCSI name among ports otherwise written as hexadecimal digits; both kinds are stored in the
// same StorageID property.
const char* const kPortA2 = "iqn.1994-05.com.example:hosta";
const char* const kPortB = "10000090FA1C2D02";
const char* const kPortD = "10000090FA1C2D04";
const char* const kPortD2 = "10000090FA1C2D06";
const char* const kPortE = "10000090FA1C2D05";
const char* const kPortOnlyB = "10000090FA1C2DB1";
const char* const kViewA = "600A0B80005AB3C0000000005F1E2D3C:84000000600A0B80005AB3C00000A001";
const char* const kViewB = "600A0B80005AB3C0000000005F1E2D3C:84000000600A0B80005AB3C00000B002";
const char* const kViewC = "600A0B80005AB3C0000000005F1E2D3C:85000000600A0B80005AB3C00000C003";
const char* const kViewD = "600A0B80005AB3C0000000005F1E2D3C:84000000600A0B80005AB3C00000D004";
const char* const kViewDefault = "600A0B80005AB3C0000000005F1E2D3C:0000000000000000000000000000000000000000";
const char* const kViewBA = "600A0B80007FF1D0000000006A2B3C4D:84000000600A0B80007FF1D00000A001";
// After the colon this is the same controller id as in kViewD, 84000000600A0B80005AB3C00000D004;
// only the part before the colon differs.
const char* const kViewBD = "600A0B80007FF1D0000000006A2B3C4D:84000000600A0B80005AB3C00000D004";
// This is kViewA with one more digit, 1, at the end, so a comparison by prefix or substring would
// take it for kViewA.
const char* const kViewAx = "600A0B80005AB3C0000000005F1E2D3C:84000000600A0B80005AB3C00000A0011";
const char* const kVolA = "60080E50001F2A1B000012345E8A0A01";
const char* const kVolB = "60080E50001F2A1B000012345E8A0B02";
const char* const kVolC = "60080E50001F2A1B000012345E8A0C03";
const char* const kVolAB = "60080E50001F2A1B000012345E8A0AB4";
const char* const kVolD = "60080E50001F2A1B000012345E8A0D05";
// Exists on system A but is mapped to no view.
const char* const kVolNone = "60080E50001F2A1B000012345E8A0E06";
const char* const kVolOnB = "60080E50007FF1D0000012345E8A0B07";
const char* const kVolAx = "60080E50001F2A1B000012345E8A0A08";
}  // namespace lsi

// P is the prefix of the vendor class names: with P set to LSISSI the system class becomes
// LSISSI_StorageSystem. The same prefix goes to addEseriesClasses(), so that the classes
// registered there and the instances added here agree.
void loadLsiMaskingFixture(Repository& repo, const std::string& P) {
    using namespace lsi;
    // Has to run before any instance is added: unlike the other loaders, this one calls neither
    // addNamespace() nor baseClasses() itself.
    addEseriesClasses(repo, kNameSpace, P);
    Builder b(repo, kNameSpace);
    const std::string sysClass = P + "_StorageSystem";
    const std::string volClass = P + "_StorageVolume";
    const std::string viewClass = P + "_SCSIProtocolController";
    const std::string hwClass = P + "_StorageHardwareID";
    const std::string privClass = P + "_AuthorizedPrivilege";
    // Cuts off everything up to the first colon: kViewA gives 84000000600A0B80005AB3C00000A001. An
    // id without a colon comes back whole, because npos + 1 wraps to 0.
    auto controllerId = [](const char* deviceId) { return std::string(deviceId).substr(std::string(deviceId).find(':') + 1); };

    // System B first: a lookup that ignores the system meets B's copy of port kPortA1 first.
    CIMObjectPath sysB = b.system(sysClass, kSystemB);
    {
        // System id, colon and controller id put together again give kViewBA, so the host's
        // InstanceID equals the DeviceID of its view. The hosts of system A that have a view
        // follow the same rule.
        CIMObjectPath host = b.keyed(P + "_Host", std::string(kSystemB) + ":" + controllerId(kViewBA),
                                     {{"ElementName", "hostA"}});
        CIMObjectPath view = b.view(viewClass, sysB, kViewBA, "hostA");
        CIMObjectPath priv = b.keyed(privClass, std::string(kSystemB) + ":priv:A");
        b.target(priv, view);
        // kPortA1 also exists on system A, kPortOnlyB nowhere else. Each hardware id's InstanceID
        // starts with the system id, which keeps the two copies of kPortA1 distinct.
        for (const char* port : {kPortA1, kPortOnlyB}) {
            CIMObjectPath hw = b.keyed(hwClass, std::string(kSystemB) + ":" + port,
                                       {{"StorageID", port}, {"ClusterID", ""},
                                        {"HostID", std::string(kSystemB) + ":" + controllerId(kViewBA)}});
            b.memberOf(host, hw);
            b.subject(priv, hw);
        }
        // The only mapped volume of system B. Seeing it in a result for system A means that the
        // lookup crossed over to the wrong system.
        b.mapVolume(view, b.volume(volClass, sysB, kVolOnB));
        // A view with the controller id of system A's kViewD: only the system tells them apart.
        b.view(viewClass, sysB, kViewBD, "legacy-D");
        // A cluster host group of this array named like system A's host: only the system tells them apart.
        b.keyed(P + "_Cluster", std::string(kSystemB) + ":85000000600A0B80007FF1D00000C001", {{"ElementName", "hostA"}});
    }

    CIMObjectPath sysA = b.system(sysClass, kSystemA);
    const std::string A = kSystemA;
    CIMObjectPath viewA = b.view(viewClass, sysA, kViewA, "hostA");
    CIMObjectPath viewB = b.view(viewClass, sysA, kViewB, "hostB");
    CIMObjectPath viewC = b.view(viewClass, sysA, kViewC, "clusterC");
    // The view is called legacy-D although its host is hostD, so comparing names does not connect
    // the two.
    CIMObjectPath viewD = b.view(viewClass, sysA, kViewD, "legacy-D");
    // No privilege or mapping refers to this view, so its path is not kept.
    b.view(viewClass, sysA, kViewDefault, "Default Group");

    // Builds a hardware id of system A. The caller passes clusterId and hostId complete with their
    // system id; a filled cluster id also starts with SA:, while a host id has no such prefix.
    auto hwId = [&](const char* port, const std::string& clusterId, const std::string& hostId) {
        return b.keyed(hwClass, A + ":" + port, {{"StorageID", port}, {"ClusterID", clusterId}, {"HostID", hostId}});
    };

    // hostA: two ports, one privilege to its view and to kViewAx, named "HostA", whose DeviceID
    // extends kViewA's; a cluster host group "HOSTA" without members.
    CIMObjectPath hostA = b.keyed(P + "_Host", A + ":" + controllerId(kViewA), {{"ElementName", "hostA"}});
    // One privilege carries two subjects and two targets, so both ports of hostA reach both viewA
    // and viewAx.
    CIMObjectPath privA = b.keyed(privClass, A + ":priv:A");
    b.target(privA, viewA);
    // The name differs from hostA only in the case of its first letter, so comparing names without
    // regard to case matches both views.
    CIMObjectPath viewAx = b.view(viewClass, sysA, kViewAx, "HostA");
    b.target(privA, viewAx);
    b.keyed(P + "_Cluster", A + ":85000000600A0B80005AB3C00000C0A1", {{"ElementName", "HOSTA"}});
    for (const char* port : {kPortA1, kPortA2}) {
        // Both ports carry the same HostID, which is the InstanceID of hostA and also the DeviceID
        // of viewA.
        CIMObjectPath hw = hwId(port, "", A + ":" + controllerId(kViewA));
        b.memberOf(hostA, hw);
        b.subject(privA, hw);
    }

    // hostB in cluster host group clusterC: its port is a member of both, with a privilege to each view.
    CIMObjectPath hostB = b.keyed(P + "_Host", A + ":" + controllerId(kViewB), {{"ElementName", "hostB"}});
    CIMObjectPath clusterC = b.keyed(P + "_Cluster", A + ":" + controllerId(kViewC), {{"ElementName", "clusterC"}});
    CIMObjectPath privB = b.keyed(privClass, A + ":priv:B");
    CIMObjectPath privC = b.keyed(privClass, A + ":priv:C");
    b.target(privB, viewB);
    b.target(privC, viewC);
    // The cluster id becomes SA: followed by the text of kViewC, and the host id is the text of
    // kViewB, so the port's own properties name both views, as its privileges do.
    CIMObjectPath hwB = hwId(kPortB, "SA:" + A + ":" + controllerId(kViewC), A + ":" + controllerId(kViewB));
    b.memberOf(hostB, hwB);
    b.memberOf(clusterC, hwB);
    // With two privileges on one port, a walk from kPortB has to follow both of them to find viewB
    // and viewC; stopping at the first would lose kVolC.
    b.subject(privB, hwB);
    b.subject(privC, hwB);

    // hostD: its view carries another name; only the identifier pass finds it.
    CIMObjectPath hostD = b.keyed(P + "_Host", A + ":" + controllerId(kViewD), {{"ElementName", "hostD"}});
    CIMObjectPath privD = b.keyed(privClass, A + ":priv:D");
    b.target(privD, viewD);
    CIMObjectPath hwD = hwId(kPortD, "", A + ":" + controllerId(kViewD));
    b.memberOf(hostD, hwD);
    b.subject(privD, hwD);
    // A second port of hostD without a privilege: its host id alone names kViewD's controller.
    b.memberOf(hostD, hwId(kPortD2, "", A + ":" + controllerId(kViewD)));

    // hostE: no privilege; its cluster id is the Default Group's.
    CIMObjectPath hostE = b.keyed(P + "_Host", A + ":84000000600A0B80005AB3C00000E005", {{"ElementName", "hostE"}});
    // The host id ends in E005, and no view in this data has that controller id, so the only view
    // the port's properties name is the Default Group's.
    b.memberOf(hostE, hwId(kPortE, "SA:" + A + ":" + controllerId(kViewDefault), A + ":84000000600A0B80005AB3C00000E005"));

    b.mapVolume(viewA, b.volume(volClass, sysA, kVolA));
    b.mapVolume(viewB, b.volume(volClass, sysA, kVolB));
    b.mapVolume(viewC, b.volume(volClass, sysA, kVolC));
    // Stored once and linked twice, so both mappings lead to the same instance. A result that
    // covers viewA and viewB together meets this volume two times.
    CIMObjectPath volAB = b.volume(volClass, sysA, kVolAB);
    b.mapVolume(viewA, volAB);
    b.mapVolume(viewB, volAB);
    b.mapVolume(viewD, b.volume(volClass, sysA, kVolD));
    b.volume(volClass, sysA, kVolNone);
    // Shows whether viewAx was included: the volumes behind privA are kVolA and kVolAB through
    // viewA, and kVolAx through viewAx only.
    b.mapVolume(viewAx, b.volume(volClass, sysA, kVolAx));
}

// ---------------------------------------------------------------------------------------------------
namespace tpar {
const char* const kNameSpace = "root/tpd";
const char* const kSystem = "CZ3301ABCD";
const char* const kPort1a = "21000024FF3A0001";
const char* const kPort1b = "21000024FF3A0002";
const char* const kPort2 = "21000024FF3A0003";
const char* const kPortTwoHosts = "21000024FF3A0004";
const char* const kPortNoHost = "21000024FF3A0005";
const char* const kView1 = "CZ3301ABCD-view-host1";
// Differs from kView1 only in the capital H, while kView1Old extends kView1 by -old; matching
// without regard to case or by prefix would mix them up.
const char* const kView1Upper = "CZ3301ABCD-view-Host1";
const char* const kView2 = "CZ3301ABCD-view-host2";
const char* const kView1Old = "CZ3301ABCD-view-host1-old";
const char* const kVol1 = "60002AC0000000000000000100001C2B";
const char* const kVol1Upper = "60002AC0000000000000000200001C2B";
const char* const kVol2 = "60002AC0000000000000000300001C2B";
const char* const kVolNone = "60002AC0000000000000000400001C2B";
}  // namespace tpar

// In this data a privilege is mostly granted to a host collection, and ports reach it by being
// members. host2 is the exception, with the privilege on the port itself, so a lookup has to try
// both routes.
void loadTparMaskingFixture(Repository& repo) {
    using namespace tpar;
    repo.addNamespace(kNameSpace);
    Builder b(repo, kNameSpace);
    b.baseClasses();
    b.cls("TPD_StorageSystem", "CIM_ComputerSystem");
    b.cls("TPD_StorageVolume", "CIM_StorageVolume");
    b.cls("TPD_SCSIController", "CIM_SCSIProtocolController");
    b.cls("TPD_StorageHardwareID", "CIM_StorageHardwareID");
    b.cls("TPD_HostCollection", "CIM_SystemSpecificCollection");
    b.cls("TPD_AuthorizedPrivilege", "CIM_AuthorizedPrivilege");

    CIMObjectPath sys = b.system("TPD_StorageSystem", kSystem);
    const std::string S = kSystem;
    // InstanceIDs are built from the system name, as in CZ3301ABCD:21000024FF3A0001 for a port and
    // CZ3301ABCD:host:host1 for a collection.
    auto hw = [&](const char* port) { return b.keyed("TPD_StorageHardwareID", S + ":" + port, {{"StorageID", port}}); };
    auto host = [&](const char* name) { return b.keyed("TPD_HostCollection", S + ":host:" + name, {{"ElementName", name}}); };

    CIMObjectPath view1 = b.view("TPD_SCSIController", sys, kView1, "host1");
    CIMObjectPath view1Upper = b.view("TPD_SCSIController", sys, kView1Upper, "Host1");
    CIMObjectPath view2 = b.view("TPD_SCSIController", sys, kView2, "host2");

    CIMObjectPath host1 = host("host1");
    CIMObjectPath priv1 = b.keyed("TPD_AuthorizedPrivilege", S + ":priv:host1");
    b.subject(priv1, host1);
    b.target(priv1, view1);
    // One privilege targets three views, host1, Host1 and host1-old, although there is only one
    // collection, called host1. Reaching a view through the privilege therefore does not mean that
    // its name equals the host's.
    b.target(priv1, view1Upper);
    b.target(priv1, b.view("TPD_SCSIController", sys, kView1Old, "host1-old"));
    // Neither port is a subject of priv1. Their only way to the views is membership in host1.
    for (const char* port : {kPort1a, kPort1b}) b.memberOf(host1, hw(port));

    CIMObjectPath host2 = host("host2");
    CIMObjectPath hw2 = hw(kPort2);
    b.memberOf(host2, hw2);
    CIMObjectPath priv2 = b.keyed("TPD_AuthorizedPrivilege", S + ":priv:host2");
    // The port is the subject here, not the host2 collection, so going only through the collection
    // finds no privilege.
    b.subject(priv2, hw2);
    b.target(priv2, view2);

    // Created ahead of the loop so that host3 and host4 share a single hardware id; creating it
    // inside would add the same InstanceID twice.
    CIMObjectPath hwTwo = hw(kPortTwoHosts);
    for (const char* name : {"host3", "host4"}) {
        CIMObjectPath h = host(name);
        b.memberOf(h, hwTwo);
        CIMObjectPath priv = b.keyed("TPD_AuthorizedPrivilege", S + ":priv:" + name);
        b.subject(priv, h);
        // The view ids come out as CZ3301ABCD-view-host3 and CZ3301ABCD-view-host4. No volume is
        // mapped to either of them.
        b.target(priv, b.view("TPD_SCSIController", sys, S + "-view-" + name, name));
    }
    // A known port that belongs to no collection and has no privilege, as opposed to a port the
    // system has never seen.
    hw(kPortNoHost);

    b.mapVolume(view1, b.volume("TPD_StorageVolume", sys, kVol1));
    // Host1 has a volume of its own, so the volumes returned show whether it was taken together
    // with host1 or kept apart.
    b.mapVolume(view1Upper, b.volume("TPD_StorageVolume", sys, kVol1Upper));
    b.mapVolume(view2, b.volume("TPD_StorageVolume", sys, kVol2));
    b.volume("TPD_StorageVolume", sys, kVolNone);
}

// ---------------------------------------------------------------------------------------------------
namespace eternus {
const char* const kNameSpace = "root/eternus";
const char* const kSystem = "ET203AU#4601422004";
const char* const kSystemOther = "ET103AU#4601411777";
const char* const kPort1 = "500000E0D4E10001";
const char* const kPort2 = "500000E0D4E10002";
const char* const kPortOther = "500000E0D4E10003";
const char* const kView1 = "ET203AU#4601422004:AG0001";
const char* const kView2 = "ET203AU#4601422004:AG0002";
// Ends in AG0001 just like kView1, and the two views share that ElementName as well; only the
// system part tells them apart.
const char* const kViewOther = "ET103AU#4601411777:AG0001";
const char* const kVol1 = "600000E00D2A0000002A000100010000";
const char* const kVol2 = "600000E00D2A0000002A000100020000";
const char* const kVolNone = "600000E00D2A0000002A000100030000";
}  // namespace eternus

// Privileges join ports to views directly, without host collections. Two arrays are loaded so that
// a lookup has to keep to the one it was asked about.
void loadEternusMaskingFixture(Repository& repo) {
    using namespace eternus;
    repo.addNamespace(kNameSpace);
    Builder b(repo, kNameSpace);
    b.baseClasses();
    b.cls("FUJITSU_StorageComputerSystem", "CIM_ComputerSystem");
    b.cls("FUJITSU_StorageVolume", "CIM_StorageVolume");
    b.cls("FUJITSU_AffinityGroupController", "CIM_SCSIProtocolController");
    b.cls("FUJITSU_StorageHardwareID", "CIM_StorageHardwareID");
    b.cls("FUJITSU_AuthorizedPrivilege", "CIM_AuthorizedPrivilege");

    CIMObjectPath sys = b.system("FUJITSU_StorageComputerSystem", kSystem);
    CIMObjectPath other = b.system("FUJITSU_StorageComputerSystem", kSystemOther);
    // Takes the system name as an argument because, unlike the 3PAR data, this fixture has ports
    // on two systems.
    auto hw = [&](const char* sysName, const char* port) {
        return b.keyed("FUJITSU_StorageHardwareID", std::string(sysName) + ":" + port, {{"StorageID", port}});
    };
    auto priv = [&](const std::string& id) { return b.keyed("FUJITSU_AuthorizedPrivilege", id); };

    CIMObjectPath view1 = b.view("FUJITSU_AffinityGroupController", sys, kView1, "AG0001");
    CIMObjectPath view2 = b.view("FUJITSU_AffinityGroupController", sys, kView2, "AG0002");
    CIMObjectPath viewOther = b.view("FUJITSU_AffinityGroupController", other, kViewOther, "AG0001");

    CIMObjectPath hw1 = hw(kSystem, kPort1);
    // Two privileges, p1a and p1b, join the same port to the same view. A walk over privileges
    // arrives at view1 twice, so a caller that wants each view or volume once has to drop the
    // repeat.
    for (const char* n : {"p1a", "p1b"}) {
        CIMObjectPath p = priv(std::string(kSystem) + ":" + n);
        b.subject(p, hw1);
        b.target(p, view1);
    }
    CIMObjectPath p2 = priv(std::string(kSystem) + ":p2");
    b.subject(p2, hw(kSystem, kPort2));
    b.target(p2, view2);
    // The other array has a complete path from port to view but no volumes.
    CIMObjectPath po = priv(std::string(kSystemOther) + ":p1");
    b.subject(po, hw(kSystemOther, kPortOther));
    b.target(po, viewOther);

    b.mapVolume(view1, b.volume("FUJITSU_StorageVolume", sys, kVol1));
    b.mapVolume(view2, b.volume("FUJITSU_StorageVolume", sys, kVol2));
    b.volume("FUJITSU_StorageVolume", sys, kVolNone);
}

// ---------------------------------------------------------------------------------------------------
namespace emc {
const char* const kNameSpace = "root/emc";
const char* const kSystem = "SYMMETRIX+000195700123";
const char* const kPort1 = "10000000C9A1B201";
const char* const kPort2 = "10000000C9A1B202";
// A view id is the system name, a plus sign and the view's ElementName: SYMMETRIX+000195700123 and
// MV_host1 give this one.
const char* const kView1 = "SYMMETRIX+000195700123+MV_host1";
const char* const kView2 = "SYMMETRIX+000195700123+MV_host2";
const char* const kVol1 = "60000970000195700123533030303141";
const char* const kVol2 = "60000970000195700123533030303142";
const char* const kVolNone = "60000970000195700123533030303143";
}  // namespace emc

// No privilege objects are created here: a single CIM_AssociatedPrivilege instance leads from the
// hardware id straight to the view, so there is no subject and target pair to follow.
void loadEmcMaskingFixture(Repository& repo) {
    using namespace emc;
    repo.addNamespace(kNameSpace);
    Builder b(repo, kNameSpace);
    b.baseClasses();
    b.cls("Symm_StorageSystem", "CIM_ComputerSystem");
    b.cls("Symm_StorageVolume", "CIM_StorageVolume");
    b.cls("Symm_LunMaskingView", "CIM_SCSIProtocolController");
    b.cls("SE_StorageHardwareID", "CIM_StorageHardwareID");

    CIMObjectPath sys = b.system("Symm_StorageSystem", kSystem);
    CIMObjectPath view1 = b.view("Symm_LunMaskingView", sys, kView1, "MV_host1");
    CIMObjectPath view2 = b.view("Symm_LunMaskingView", sys, kView2, "MV_host2");
    // The InstanceID puts W-+- before the port, giving W-+-10000000C9A1B201, while StorageID holds
    // the port alone.
    CIMObjectPath hw1 = b.keyed("SE_StorageHardwareID", std::string("W-+-") + kPort1, {{"StorageID", kPort1}});
    CIMObjectPath hw2 = b.keyed("SE_StorageHardwareID", std::string("W-+-") + kPort2, {{"StorageID", kPort2}});
    b.link("CIM_AssociatedPrivilege", "Subject", hw1, "Target", view1);
    b.link("CIM_AssociatedPrivilege", "Subject", hw2, "Target", view2);

    b.mapVolume(view1, b.volume("Symm_StorageVolume", sys, kVol1));
    b.mapVolume(view2, b.volume("Symm_StorageVolume", sys, kVol2));
    b.volume("Symm_StorageVolume", sys, kVolNone);
}

// ---------------------------------------------------------------------------------------------------
namespace eva {
const char* const kNameSpace = "root/eva";
const char* const kSystem = "EVA8400-SITE-A";
// The same name as kSystem in lower case, and kSystemLonger is kSystem with a 2 added. Only an
// exact comparison of the whole name picks out the right array.
const char* const kSystemOther = "eva8400-site-a";
const char* const kSystemLonger = "EVA8400-SITE-A2";
const char* const kWwn1 = "21000024FF2B0001";
const char* const kWwn2 = "21000024FF2B0002";
const char* const kWwn3 = "21000024FF2B0003";
const char* const kIqn1 = "iqn.1991-05.com.example:eva-host1";
const char* const kIqn3 = "iqn.1991-05.com.example:eva-host3";
const char* const kIqn4 = "iqn.1991-05.com.example:eva-host4";
const char* const kViewWwn = "EVA-VIEW-WWN";
const char* const kViewIqn = "EVA-VIEW-IQN";
const char* const kViewBoth = "EVA-VIEW-BOTH";
const char* const kViewNone = "EVA-VIEW-NONE";
const char* const kViewEmpty = "EVA-VIEW-EMPTY";
const char* const kViewOther = "EVA-VIEW-OTHER";
const char* const kViewLonger = "EVA-VIEW-LONGER";
const char* const kVolWwn = "6001438005DE8E0A0000300000C10000";
const char* const kVolIqn = "6001438005DE8E0A0000300000C20000";
const char* const kVolBoth = "6001438005DE8E0A0000300000C30000";
const char* const kVolNone = "6001438005DE8E0A0000300000C40000";
const char* const kVolShared = "6001438005DE8E0A0000300000C50000";
}  // namespace eva

// This dialect gets neither hardware ids nor privileges: a view lists its initiators in its own
// WWNs and iqn properties, so finding a port means reading the views themselves.
void loadEvaMaskingFixture(Repository& repo) {
    using namespace eva;
    repo.addNamespace(kNameSpace);
    Builder b(repo, kNameSpace);
    b.baseClasses();
    b.cls("HPEVA_StorageSystem", "CIM_ComputerSystem");
    b.cls("HPEVA_StorageVolume", "CIM_StorageVolume");
    b.cls("HPEVA_ViewProtocolController", "CIM_SCSIProtocolController");

    CIMObjectPath sys = b.system("HPEVA_StorageSystem", kSystem);
    CIMObjectPath other = b.system("HPEVA_StorageSystem", kSystemOther);
    CIMObjectPath longer = b.system("HPEVA_StorageSystem", kSystemLonger);
    // Assembles the view by hand because Builder::device() sets string properties only and WWNs is
    // an array. A null pointer leaves the property out; a pointer to an empty array still adds it,
    // with no elements.
    auto view = [&](const CIMObjectPath& s, const char* id, const kxcim::Array<kxcim::String>* wwns, const char* iqn) {
        CIMInstance i(kxcim::CIMName("HPEVA_ViewProtocolController"));
        Builder::str(i, "SystemCreationClassName", "HPEVA_StorageSystem");
        Builder::str(i, "SystemName", Builder::key(s, "Name"));
        Builder::str(i, "CreationClassName", "HPEVA_ViewProtocolController");
        Builder::str(i, "DeviceID", id);
        if (wwns != nullptr) i.addProperty(kxcim::CIMProperty(kxcim::CIMName("WWNs"), CIMValue(*wwns)));
        if (iqn != nullptr) Builder::str(i, "iqn", iqn);
        return b.add(i);
    };
    // Named variables are needed, since the view lambda takes the addresses of the arrays.
    const auto wwn12 = strings({kWwn1, kWwn2});
    const auto wwn3 = strings({kWwn3});
    const auto wwn1 = strings({kWwn1});
    const kxcim::Array<kxcim::String> none;
    CIMObjectPath vWwn = view(sys, kViewWwn, &wwn12, nullptr);
    CIMObjectPath vIqn = view(sys, kViewIqn, nullptr, kIqn1);
    // Carries both kinds of initiator, so kWwn3 and kIqn3 each have to lead to this view.
    CIMObjectPath vBoth = view(sys, kViewBoth, &wwn3, kIqn3);
    // Without either property this view names no initiator, so reading it has to cope with both
    // being absent.
    view(sys, kViewNone, nullptr, nullptr);
    // WWNs is present but empty, and the iSCSI name is set: an empty list must not end the check
    // before iqn has been looked at.
    view(sys, kViewEmpty, &none, kIqn4);
    // kWwn1 appears again on the system whose name differs only in case and, in the next line, on
    // the one with the longer name. Either view turning up in a result for kSystem points to a
    // loose comparison of system names.
    view(other, kViewOther, &wwn1, nullptr);
    view(longer, kViewLonger, &wwn1, nullptr);

    b.mapVolume(vWwn, b.volume("HPEVA_StorageVolume", sys, kVolWwn));
    b.mapVolume(vIqn, b.volume("HPEVA_StorageVolume", sys, kVolIqn));
    b.mapVolume(vBoth, b.volume("HPEVA_StorageVolume", sys, kVolBoth));
    b.volume("HPEVA_StorageVolume", sys, kVolNone);
    // Mapped to two views with different initiators: kWwn1 reaches kVolWwn and this volume, kWwn3
    // reaches kVolBoth and this volume.
    CIMObjectPath shared = b.volume("HPEVA_StorageVolume", sys, kVolShared);
    b.mapVolume(vWwn, shared);
    b.mapVolume(vBoth, shared);
}

// ---------------------------------------------------------------------------------------------------
namespace svc {
const char* const kNameSpace = "root/ibm";
const char* const kSystemId = "0000020060C14A2C";
// The cluster's Name is kSystemId, a colon and a label. View ids, hardware ids and volumes use the
// id part alone, whereas the Name of kSystemOther has no label at all.
const char* const kSystem = "0000020060C14A2C:svc-cluster-1";
const char* const kSystemOther = "0000020060E9F871";
const char* const kWwn1a = "2100001B32900001";
const char* const kWwn1b = "2100001B32900002";
const char* const kIqn2 = "iqn.1994-05.com.example:svc-host2";
const char* const kWwn3 = "2100001B32900003";
const char* const kWwn4 = "2100001B32900004";
const char* const kIqn4 = "iqn.1994-05.com.example:svc-host4";
const char* const kView1 = "0000020060C14A2C:host1";
const char* const kView2 = "0000020060C14A2C:host2";
const char* const kView4 = "0000020060C14A2C:host4";
const char* const kView4b = "0000020060C14A2C:host4-b";
const char* const kViewOther = "0000020060E9F871:host1";
const char* const kVol1 = "60050768018086F6B800000000000101";
const char* const kVol2 = "60050768018086F6B800000000000102";
const char* const kVolNone = "60050768018086F6B800000000000103";
const char* const kVol4 = "60050768018086F6B800000000000104";
}  // namespace svc

namespace {
// One hardware id can hold several ports, in two array properties. Both are added even when empty,
// so a host with only iSCSI names has a portWWN without elements instead of none.
CIMObjectPath svcHwId(Builder& b, const std::string& instanceId, const kxcim::Array<kxcim::String>& wwns,
                      const kxcim::Array<kxcim::String>& iqns) {
    CIMInstance i(kxcim::CIMName("IBMTSSVC_StorageHardwareID"));
    Builder::str(i, "InstanceID", instanceId);
    i.addProperty(kxcim::CIMProperty(kxcim::CIMName("portWWN"), CIMValue(wwns)));
    i.addProperty(kxcim::CIMProperty(kxcim::CIMName("iSCSIName"), CIMValue(iqns)));
    return b.add(i);
}
}  // namespace

// Ports sit in arrays on the hardware id, and privileges lead from there to the views. A lookup
// therefore searches inside the arrays, not through a StorageID property, which these instances do
// not have.
void loadSvcMaskingFixture(Repository& repo) {
    using namespace svc;
    repo.addNamespace(kNameSpace);
    Builder b(repo, kNameSpace);
    b.baseClasses();
    b.cls("IBMTSSVC_Cluster", "CIM_ComputerSystem");
    b.cls("IBMTSSVC_StorageVolume", "CIM_StorageVolume");
    b.cls("IBMTSSVC_ProtocolController", "CIM_SCSIProtocolController");
    b.cls("IBMTSSVC_StorageHardwareID", "CIM_StorageHardwareID");
    b.cls("IBMTSSVC_AuthorizedPrivilege", "CIM_AuthorizedPrivilege");

    const kxcim::Array<kxcim::String> none;
    // The other cluster first: a scan without the InstanceID filter meets its copy of kWwn1a first.
    CIMObjectPath other = b.system("IBMTSSVC_Cluster", kSystemOther);
    CIMObjectPath viewOther = b.view("IBMTSSVC_ProtocolController", other, kViewOther, "host1");
    // Its InstanceID begins with 0000020060E9F871, the id of the other cluster; apart from that
    // prefix it is the same as that of host1 below, and both list kWwn1a.
    CIMObjectPath hwOther = svcHwId(b, std::string(kSystemOther) + ":host1:0", strings({kWwn1a}), none);
    CIMObjectPath privOther = b.keyed("IBMTSSVC_AuthorizedPrivilege", std::string(kSystemOther) + ":priv:host1");
    b.subject(privOther, hwOther);
    b.target(privOther, viewOther);

    CIMObjectPath sys = b.system("IBMTSSVC_Cluster", kSystem);
    const std::string S = kSystemId;
    CIMObjectPath view1 = b.view("IBMTSSVC_ProtocolController", sys, kView1, "host1");
    CIMObjectPath view2 = b.view("IBMTSSVC_ProtocolController", sys, kView2, "host2");
    // Both ports of host1 sit on this one instance, so either of them leads to the same privilege
    // and the same view.
    CIMObjectPath hw1 = svcHwId(b, S + ":host1:0", strings({kWwn1a, kWwn1b}), none);
    CIMObjectPath hw2 = svcHwId(b, S + ":host2:0", none, strings({kIqn2}));
    // host3 is known to the cluster but has no privilege, so its port is found and leads to no
    // view.
    svcHwId(b, S + ":host3:0", strings({kWwn3}), none);
    CIMObjectPath p1 = b.keyed("IBMTSSVC_AuthorizedPrivilege", S + ":priv:host1");
    b.subject(p1, hw1);
    b.target(p1, view1);
    CIMObjectPath p2 = b.keyed("IBMTSSVC_AuthorizedPrivilege", S + ":priv:host2");
    b.subject(p2, hw2);
    b.target(p2, view2);
    // host4 holds an FC port and an iSCSI name, each written otherwise than this host reports them, and
    // has two privileges.
    CIMObjectPath view4 = b.view("IBMTSSVC_ProtocolController", sys, kView4, "host4");
    // Without the colons and in upper case, the port reads 2100001B32900004, which is kWwn4; the
    // iSCSI name is kIqn4 in capitals. Comparing the raw text misses both, so each side has to be
    // normalised first.
    CIMObjectPath hw4 =
        svcHwId(b, S + ":host4:0", strings({"21:00:00:1b:32:90:00:04"}), strings({"IQN.1994-05.COM.EXAMPLE:SVC-HOST4"}));
    CIMObjectPath p4 = b.keyed("IBMTSSVC_AuthorizedPrivilege", S + ":priv:host4");
    b.subject(p4, hw4);
    b.target(p4, view4);
    // Following the second privilege adds the view kView4b, which has no volumes, so host4's only
    // volume is kVol4 behind kView4.
    CIMObjectPath p4b = b.keyed("IBMTSSVC_AuthorizedPrivilege", S + ":priv:host4-b");
    b.subject(p4b, hw4);
    b.target(p4b, b.view("IBMTSSVC_ProtocolController", sys, kView4b, "host4-b"));

    // Volumes name their cluster by its id alone (the part of the cluster Name before the colon).
    b.mapVolume(view1, b.volume("IBMTSSVC_StorageVolume", sys, kVol1, S));
    b.mapVolume(view2, b.volume("IBMTSSVC_StorageVolume", sys, kVol2, S));
    b.volume("IBMTSSVC_StorageVolume", sys, kVolNone, S);
    b.mapVolume(view4, b.volume("IBMTSSVC_StorageVolume", sys, kVol4, S));
}

// Adds one port with a privilege to a new view, but no volume. It registers no classes, so
// loadSvcMaskingFixture() has to have run on this repository. The caller picks the ids; the
// loader's own hardware ids start with the cluster id, as in 0000020060C14A2C:host1:0.
void addSvcHost(Repository& repo, const std::string& hwIdInstance, const std::string& wwn, const std::string& viewId) {
    using namespace svc;
    Builder b(repo, kNameSpace);
    // The cluster's path is written out as text instead of being looked up, so it has to match the
    // class and Name that the loader used. Builder::view() takes the class and the Name key from
    // it.
    CIMObjectPath sys("IBMTSSVC_Cluster.CreationClassName=\"IBMTSSVC_Cluster\",Name=\"" + std::string(kSystem) + "\"");
    CIMObjectPath view = b.view("IBMTSSVC_ProtocolController", sys, viewId, "added");
    // Filled by hand because strings() accepts C strings in a braced list, not a std::string.
    kxcim::Array<kxcim::String> wwns;
    wwns.append(kxcim::String(wwn));
    CIMObjectPath hw = svcHwId(b, hwIdInstance, wwns, kxcim::Array<kxcim::String>());
    // The privilege's id is derived from the hardware id, so each call needs a fresh hwIdInstance
    // to keep both ids distinct.
    CIMObjectPath priv = b.keyed("IBMTSSVC_AuthorizedPrivilege", hwIdInstance + ":priv");
    b.subject(priv, hw);
    b.target(priv, view);
}

}  // namespace masking
}  // namespace kxsim
