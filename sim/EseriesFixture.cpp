/*
 * Builds a simulated E-Series array inside a CIM repository: the class tree, then a system with
 * its pools, volumes, services, hosts and one mapped volume. The full load adds the interop
 * namespace, the classes and the array in turn, because instances need their classes first. While
 * the array is built, the path returned by each step is kept for the associations of later steps,
 * and the ids a caller will want are gathered in the returned info. Ports can be added to a host
 * afterwards by following those same associations back. Pool, host and initiator ids start with
 * the system name, while volume ids start with an option of their own.
 */
#include "sim/EseriesFixture.h"

#include "cim/CIMInstance.h"
#include "cim/CIMProperty.h"
#include "cim/CIMValue.h"
#include "sim/MethodSupport.h"

namespace kxsim {

using kxcim::CIMInstance;
using kxcim::CIMObjectPath;
using kxcim::CIMValue;

namespace {


// The names a and b must be the two references the class was declared with in addEseriesClasses,
// since together they are its key.
CIMObjectPath assoc(Repository& repo, const std::string& ns, const std::string& cls, const char* a,
                    const CIMObjectPath& pa, const char* b, const CIMObjectPath& pb) {
    return InstanceBuilder(cls).ref(a, pa).ref(b, pb).add(repo, ns);
}

// Declared once on CIM_Service; the service classes below it add no keys of their own, so each
// service instance has to set all four.
const std::vector<std::string> kServiceKeys = {"SystemCreationClassName", "SystemName", "CreationClassName", "Name"};
// Differs from the service keys in ending with DeviceID. A volume also carries a Name, but that is
// not part of its key.
const std::vector<std::string> kDeviceKeys = {"SystemCreationClassName", "SystemName", "CreationClassName",
                                              "DeviceID"};

}  // namespace

// Adds classes only, no instances. Base classes come before the classes derived from them, and P
// goes in front of the underscore in vendor names, so a P of ABC gives ABC_StorageVolume.
void addEseriesClasses(Repository& repo, const std::string& ns, const std::string& P) {
    repo.addNamespace(ns);
    // Outside the associations, only the class that introduces keys lists them; classes derived
    // from it leave the list empty.
    auto add = [&](const std::string& name, const std::string& super, std::vector<std::string> keys = {}) {
        repo.addClass(ns, ClassDef{name, super, std::move(keys)});
    };
    add("CIM_ManagedElement", "");
    add("CIM_ComputerSystem", "CIM_ManagedElement", {"CreationClassName", "Name"});
    add(P + "_StorageSystem", "CIM_ComputerSystem");
    add("CIM_StoragePool", "CIM_ManagedElement", {"InstanceID"});
    add(P + "_StoragePool", "CIM_StoragePool");
    add("CIM_LogicalDevice", "CIM_ManagedElement", kDeviceKeys);
    add("CIM_StorageVolume", "CIM_LogicalDevice");
    add(P + "_StorageVolume", "CIM_StorageVolume");
    // Derives from CIM_StorageVolume beside the vendor volume class, not below it. A search for
    // CIM_StorageVolume therefore covers these views, while one for the vendor volume class does
    // not.
    add(P + "_PiTView", "CIM_StorageVolume");
    // Controllers are logical devices too, so a masking view has the same four keys as a volume
    // and needs its own DeviceID.
    add("CIM_ProtocolController", "CIM_LogicalDevice");
    add("CIM_SCSIProtocolController", "CIM_ProtocolController");
    add(P + "_SCSIProtocolController", "CIM_SCSIProtocolController");

    add("CIM_Service", "CIM_ManagedElement", kServiceKeys);
    add("CIM_StorageConfigurationService", "CIM_Service");
    add(P + "_StorageConfigurationService", "CIM_StorageConfigurationService");
    add("CIM_ControllerConfigurationService", "CIM_Service");
    add(P + "_ControllerConfigurationService", "CIM_ControllerConfigurationService");
    add("CIM_ReplicationService", "CIM_Service");
    // One level deeper than the other services: the vendor class can be reached through the SNIA
    // class as well as through CIM_ReplicationService.
    add("SNIA_ReplicationService", "CIM_ReplicationService");
    add(P + "_ReplicationService", "SNIA_ReplicationService");
    add("CIM_StorageHardwareIDManagementService", "CIM_Service");
    add(P + "_StorageHardwareIDManagementService", "CIM_StorageHardwareIDManagementService");
    add("CIM_SharedSecretService", "CIM_Service");
    add(P + "_SharedSecretService", "CIM_SharedSecretService");
    // Identified by its service and RemoteID, with no class name of its own in the key, so one
    // service can hold a separate secret for each remote id.
    add("CIM_SharedSecret", "CIM_ManagedElement",
        {"SystemCreationClassName", "SystemName", "ServiceCreationClassName", "ServiceName", "RemoteID"});
    add(P + "_SharedSecret", "CIM_SharedSecret");

    add("CIM_StorageHardwareID", "CIM_ManagedElement", {"InstanceID"});
    add(P + "_StorageHardwareID", "CIM_StorageHardwareID");
    add("CIM_SystemSpecificCollection", "CIM_ManagedElement", {"InstanceID"});
    // Hosts, clusters and groups share a superclass and the InstanceID key. Listing
    // CIM_SystemSpecificCollection returns them together, which is why addHostPort also tests the
    // class name's ending.
    add(P + "_Host", "CIM_SystemSpecificCollection");
    add(P + "_Cluster", "CIM_SystemSpecificCollection");
    add(P + "_PiTGroup", "CIM_SystemSpecificCollection");
    add("CIM_ReplicationGroup", "CIM_SystemSpecificCollection");
    add(P + "_ConsistencyGroup", "CIM_ReplicationGroup");
    add("CIM_Privilege", "CIM_ManagedElement", {"InstanceID"});
    add("CIM_AuthorizedPrivilege", "CIM_Privilege");
    add(P + "_AuthorizedPrivilege", "CIM_AuthorizedPrivilege");
    add("CIM_SynchronizationAspect", "CIM_ManagedElement", {"InstanceID"});
    add(P + "_PiT", "CIM_SynchronizationAspect");
    add(P + "_ConsistencyGroupPiT", "CIM_SynchronizationAspect");
    add("CIM_ConcreteJob", "CIM_ManagedElement", {"InstanceID"});
    add(P + "_ConcreteJob", "CIM_ConcreteJob");

    // Associations: keys are their two references.
    auto assocClass = [&](const std::string& name, const std::string& super, const char* a, const char* b) {
        // Unlike the classes above, derived associations state their keys again. The pair of
        // references is the identity, so the names here must match those used when an instance is
        // added.
        add(name, super, {a, b});
    };
    assocClass("CIM_Dependency", "", "Antecedent", "Dependent");
    assocClass("CIM_Component", "", "GroupComponent", "PartComponent");
    assocClass("CIM_SystemComponent", "CIM_Component", "GroupComponent", "PartComponent");
    assocClass("CIM_SystemDevice", "CIM_SystemComponent", "GroupComponent", "PartComponent");
    assocClass(P + "_SystemDevice", "CIM_SystemDevice", "GroupComponent", "PartComponent");
    assocClass("CIM_HostedStoragePool", "CIM_SystemComponent", "GroupComponent", "PartComponent");
    assocClass("CIM_AllocatedFromStoragePool", "CIM_Dependency", "Antecedent", "Dependent");
    assocClass("CIM_HostedService", "CIM_Dependency", "Antecedent", "Dependent");
    assocClass("CIM_HostedCollection", "CIM_Dependency", "Antecedent", "Dependent");
    assocClass("CIM_SharedSecretIsShared", "CIM_Dependency", "Antecedent", "Dependent");
    // Carries the masking: the antecedent is the controller that serves as a host's view, the
    // dependent is the volume shown through it.
    assocClass("CIM_ProtocolControllerForUnit", "CIM_Dependency", "Antecedent", "Dependent");
    // One privilege joins two sides: this class names the initiator that holds it, and
    // CIM_AuthorizedTarget names the view it opens.
    assocClass("CIM_AuthorizedSubject", "", "Privilege", "PrivilegedElement");
    assocClass("CIM_AuthorizedTarget", "", "Privilege", "TargetElement");
    assocClass("CIM_MemberOfCollection", "", "Collection", "Member");
    assocClass("CIM_OrderedMemberOfCollection", "CIM_MemberOfCollection", "Collection", "Member");
    assocClass("CIM_SettingsDefineState", "", "ManagedElement", "SettingData");
    assocClass("CIM_Synchronized", "", "SystemElement", "SyncedElement");
    // The three vendor pairings below derive from this class with the same reference names, so one
    // search on it covers them all.
    assocClass("CIM_StorageSynchronized", "CIM_Synchronized", "SystemElement", "SyncedElement");
    assocClass(P + "_PiTViewSynchronized", "CIM_StorageSynchronized", "SystemElement", "SyncedElement");
    assocClass(P + "_CGPiTViewSynchronized", "CIM_StorageSynchronized", "SystemElement", "SyncedElement");
    assocClass(P + "_VolumeCopySynchronized", "CIM_StorageSynchronized", "SystemElement", "SyncedElement");
    assocClass(P + "_ViewBasedOnPiT", "CIM_Dependency", "Antecedent", "Dependent");
    assocClass(P + "_ConsistencyGroupPiTMember", "CIM_Dependency", "Antecedent", "Dependent");
    assocClass("CIM_AffectedJobElement", "", "AffectingElement", "AffectedElement");
}

// Sets up everything from an empty repository. The namespace and classes have to be in place
// before addEseriesArray stores the first instance in them.
EseriesFixtureInfo loadEseriesFixture(Repository& repo, const EseriesFixtureOptions& o) {
    const std::string& ns = o.nameSpace;

    // Interop namespace naming the array namespace.
    const std::string interop = "interop";
    repo.addNamespace(interop);
    repo.addClass(interop, ClassDef{"CIM_ManagedElement", "", {}});
    repo.addClass(interop, ClassDef{"CIM_Namespace", "CIM_ManagedElement",
                                    {"SystemCreationClassName", "SystemName", "ObjectManagerCreationClassName",
                                     "ObjectManagerName", "CreationClassName", "Name"}});
    // Both instances are stored in interop, one for interop itself and one for the array's
    // namespace, so a client that knows only interop can find the other by listing them.
    for (const std::string& name : {interop, ns}) {
        InstanceBuilder("CIM_Namespace")
            .s("SystemCreationClassName", "CIM_ComputerSystem")
            .s("SystemName", "smis-sim.localdomain")
            .s("ObjectManagerCreationClassName", "CIM_ObjectManager")
            .s("ObjectManagerName", "smis-sim")
            .s("CreationClassName", "CIM_Namespace")
            .s("Name", name)
            .add(repo, interop);
    }

    addEseriesClasses(repo, ns, o.prefix);
    return addEseriesArray(repo, o);
}

// Needs the classes for the same prefix to be in the namespace already. Because the system name is
// part of the system's key and of the ids built below, a further array can be added to the same
// namespace under a different system name.
EseriesFixtureInfo addEseriesArray(Repository& repo, const EseriesFixtureOptions& o) {
    const std::string& ns = o.nameSpace;
    const std::string& P = o.prefix;
    const std::string& sys = o.systemName;
    const std::string sysClass = P + "_StorageSystem";
    EseriesFixtureInfo info;
    info.nameSpace = ns;
    info.systemName = sys;

    // The root of the array. Its CreationClassName and Name are repeated as
    // SystemCreationClassName and SystemName in the volumes, services and views, so the values
    // must stay the same in all of them.
    CIMObjectPath system = InstanceBuilder(sysClass)
                               .s("CreationClassName", sysClass)
                               .s("Name", sys)
                               .s("ElementName", o.systemElementName)
                               .s("Description", "E-Series storage array")
                               .u16a("OperationalStatus", {2})
                               .u16a("Dedicated", {3, 15})
                               .s("NameFormat", "Other")
                               .add(repo, ns);

    // Pools.
    struct PoolDef {
        // Stands alone in PoolID and follows the system name and a colon in InstanceID.
        const char* id;
        const char* name;
        kxcim::Uint64 total;
    };
    // The first factor is 64 bits wide, so the products are too: 8192 * GiB is 8796093022208
    // bytes, far beyond 32 bits.
    const kxcim::Uint64 GiB = 1024ull * 1024 * 1024;
    const PoolDef pools[] = {{"Pool01", "Disk_Pool_1", 8192 * GiB}, {"Pool02", "Volume_Group_1", 4096 * GiB}};
    // Volumes: UUIDs of 32 upper-case hex digits starting with a digit; names of at most 22 characters.
    struct VolDef {
        const char* suffix;  // the UUID's last digit, after options.volumeIdPrefix
        const char* name;
        // Size in whole GiB, turned into bytes for the pool totals and into blocks for the volume.
        kxcim::Uint64 gib;
        // Index into pools and, as the paths are pushed in the same order, into poolPaths. It has
        // to be 0 or 1.
        std::size_t pool;
    };
    const VolDef vols[] = {
        {"1", "Oracle_Data_01", 100, 0},
        {"2", "Oracle_Data_02", 100, 0},
        {"3", "Oracle_Logs", 20, 0},
        {"4", "Exchange_DB", 500, 0},
        {"5", "Exchange_Logs", 50, 1},
        {"6", "FileShare_Home_Dirs", 1024, 1},
        {"7", "VMware_Datastore_1", 2048, 1},
        {"8", "Scratch", 10, 1},
    };
    std::vector<CIMObjectPath> poolPaths;
    // Pools go in before volumes because each volume's allocation link needs its pool's path. The
    // bound of 2 is the number of rows in pools and has to grow with that table.
    for (std::size_t pi = 0; pi < 2; ++pi) {
        const PoolDef& p = pools[pi];
        // Summed from the volume table so that the free space agrees with the volumes added later.
        // The first pool uses 100 + 100 + 20 + 500 = 720 GiB and reports 7472 of 8192 free; the
        // second uses 3132 and reports 964 of 4096. The volumes must not outgrow their pool, since
        // the subtraction is unsigned and would wrap.
        kxcim::Uint64 used = 0;
        for (const VolDef& v : vols)
            if (v.pool == pi) used += v.gib * GiB;
        poolPaths.push_back(InstanceBuilder(P + "_StoragePool")
                                .s("InstanceID", sys + ":" + p.id)
                                .s("PoolID", p.id)
                                .s("ElementName", p.name)
                                .b("Primordial", false)
                                .u64("TotalManagedSpace", p.total)
                                .u64("RemainingManagedSpace", p.total - used)
                                .u16a("OperationalStatus", {2})
                                .add(repo, ns));
        assoc(repo, ns, "CIM_HostedStoragePool", "GroupComponent", system, "PartComponent", poolPaths.back());
    }

    std::vector<CIMObjectPath> volPaths;
    const kxcim::Uint64 blockSize = 512;
    for (const VolDef& v : vols) {
        // One digit is appended to the prefix, so the prefix option has to bring 31 characters for
        // the id to reach 32.
        const std::string uuid = o.volumeIdPrefix + v.suffix;
        // For 100 GiB this is 107374182400 / 512 = 209715200 blocks. Sizes are whole GiB, so the
        // division leaves no remainder.
        kxcim::Uint64 blocks = v.gib * GiB / blockSize;
        volPaths.push_back(InstanceBuilder(P + "_StorageVolume")
                               .s("SystemCreationClassName", sysClass)
                               .s("SystemName", sys)
                               .s("CreationClassName", P + "_StorageVolume")
                               .s("DeviceID", uuid)
                               .s("Name", uuid)
                               .u16("NameFormat", 2)
                               .s("ElementName", v.name)
                               .u64("BlockSize", blockSize)
                               .u64("NumberOfBlocks", blocks)
                               .u64("ConsumableBlocks", blocks)
                               .b("ThinlyProvisioned", false)
                               .b("Primordial", false)
                               .s("CurrentManager", "Controller A, serial " + o.controllerSerial)
                               .u16a("OperationalStatus", {2})
                               .add(repo, ns));
        // Filled in step with volPaths, so the same index means the same volume in both.
        info.volumeIds.push_back(uuid);
        // Each volume hangs from the system as a device and, through the next association, from
        // the pool its space comes from.
        assoc(repo, ns, "CIM_SystemDevice", "GroupComponent", system, "PartComponent", volPaths.back());
        assoc(repo, ns, "CIM_AllocatedFromStoragePool", "Antecedent", poolPaths[v.pool],
              "Dependent", volPaths.back());
    }

    // Services.
    auto service = [&](const std::string& cls, const std::string& name) {
        // Name is the system name, a colon and the short name: system ABC has
        // ABC:ReplicationService. ElementName keeps the short form.
        CIMObjectPath p = InstanceBuilder(cls)
                              .s("SystemCreationClassName", sysClass)
                              .s("SystemName", sys)
                              .s("CreationClassName", cls)
                              .s("Name", sys + ":" + name)
                              .s("ElementName", name)
                              .u16a("OperationalStatus", {2})
                              .add(repo, ns);
        assoc(repo, ns, "CIM_HostedService", "Antecedent", system, "Dependent", p);
        return p;
    };
    service(P + "_StorageConfigurationService", "StorageConfigurationService");
    service(P + "_ControllerConfigurationService", "ControllerConfigurationService");
    service(P + "_ReplicationService", "ReplicationService");
    service(P + "_StorageHardwareIDManagementService", "StorageHardwareIDManagementService");
    // The only service path that is kept, because the secret is linked to it below.
    CIMObjectPath secretService = service(P + "_SharedSecretService", "SharedSecretService");
    // ServiceCreationClassName and ServiceName repeat the CreationClassName and Name just given to
    // the secret service. They are keys of the secret, so a change to how services are named has
    // to be made here as well.
    CIMObjectPath secret = InstanceBuilder(P + "_SharedSecret")
                               .s("SystemCreationClassName", sysClass)
                               .s("SystemName", sys)
                               .s("ServiceCreationClassName", P + "_SharedSecretService")
                               .s("ServiceName", sys + ":SharedSecretService")
                               .s("RemoteID", sys)
                               .s("Secret", "")
                               .add(repo, ns);
    assoc(repo, ns, "CIM_SharedSecretIsShared", "Antecedent", secretService, "Dependent", secret);

    // Hosts, initiators, masking views.
    struct HostDef {
        const char* name;
        const char* ref;  // the array's host reference: the controller id of its view
        const char* wwn;
        const char* iqn;
    };
    const HostDef hosts[] = {
        {"backup-host-01", "8400000060080E50001F2A1B0000A001", "10000090FA1C2D01", "iqn.1994-05.com.example:backup-host-01"},
        {"backup-host-02", "8400000060080E50001F2A1B0000A002", "10000090FA1C2D02", "iqn.1994-05.com.example:backup-host-02"},
    };
    // Kept in host order so that the mapping at the end can pick the first host's view.
    std::vector<CIMObjectPath> views;
    for (const HostDef& h : hosts) {
        info.hostNames.push_back(h.name);
        // Each host becomes a collection of ports, a view and a privilege, all built from h.ref.
        // The ports store this InstanceID as their HostID, which lets a reader get from a port to
        // its host without an association.
        CIMObjectPath host = InstanceBuilder(P + "_Host")
                                 .s("InstanceID", sys + ":" + h.ref)
                                 .s("ElementName", h.name)
                                 .add(repo, ns);
        assoc(repo, ns, "CIM_HostedCollection", "Antecedent", system, "Dependent", host);
        // DeviceID has the same text as the host's InstanceID, so the view belonging to a host can
        // be found by comparing the two.
        CIMObjectPath view = InstanceBuilder(P + "_SCSIProtocolController")
                                 .s("SystemCreationClassName", sysClass)
                                 .s("SystemName", sys)
                                 .s("CreationClassName", P + "_SCSIProtocolController")
                                 .s("DeviceID", sys + ":" + h.ref)
                                 .s("ElementName", h.name)
                                 .u16a("OperationalStatus", {2})
                                 .add(repo, ns);
        views.push_back(view);
        assoc(repo, ns, "CIM_SystemDevice", "GroupComponent", system, "PartComponent", view);
        // Both ports of the host share this one privilege, and the privilege points at the view.
        // The ports therefore reach the view through it and have no direct link of their own.
        CIMObjectPath priv = InstanceBuilder(P + "_AuthorizedPrivilege")
                                 .s("InstanceID", sys + ":priv:" + h.ref)
                                 .s("ElementName", h.name)
                                 .sa("Activities", {"Read", "Write"})
                                 .add(repo, ns);
        assoc(repo, ns, "CIM_AuthorizedTarget", "Privilege", priv, "TargetElement", view);
        const std::pair<std::string, kxcim::Uint16> ports[] = {{h.wwn, 2}, {h.iqn, 5}};  // PortWWN, iSCSI name
        for (const auto& port : ports) {
            // Collected host by host with the WWN before the iSCSI name, so the two hosts give
            // four entries.
            info.initiators.push_back(port.first);
            CIMObjectPath hwid = InstanceBuilder(P + "_StorageHardwareID")
                                     .s("InstanceID", sys + ":" + port.first)
                                     .s("StorageID", port.first)
                                     .u16("IDType", port.second)
                                     .s("ElementName", std::string(h.name) + " port")
                                     .s("ClusterID", "")
                                     .s("HostID", sys + ":" + h.ref)
                                     .add(repo, ns);
            // Membership says whose port it is, and the privilege link after it says what the port
            // may reach. addHostPort reads both kinds back, so a port needs the two of them.
            assoc(repo, ns, "CIM_MemberOfCollection", "Collection", host, "Member", hwid);
            assoc(repo, ns, "CIM_AuthorizedSubject", "Privilege", priv, "PrivilegedElement", hwid);
        }
    }

    // The first volume is mapped to the first host as LUN 0.
    InstanceBuilder("CIM_ProtocolControllerForUnit")
        .ref("Antecedent", views[0])
        .ref("Dependent", volPaths[0])
        .s("DeviceNumber", "0")
        .u16("DeviceAccess", 2)
        .add(repo, ns);
    // This is the volume mapped just above, as volumeIds and volPaths were filled in the same
    // loop. The other seven volumes stay unmapped.
    info.mappedVolumeId = info.volumeIds[0];
    return info;
}

// Extends an existing host with one more initiator, modelled on the host's first port. The result
// is an empty path when the system has no host of that name or the host has no port to copy from.
// The storage id should be new to the system, because it completes the new port's InstanceID.
CIMObjectPath addHostPort(Repository& repo, const std::string& ns, const std::string& systemName,
                          const std::string& hostName, const std::string& storageId, kxcim::Uint16 idType) {
    for (const CIMInstance* host : repo.instancesOf(ns, "CIM_SystemSpecificCollection")) {
        const std::string cls = host->getClassName().getString().str();
        // The length test comes first because size() - 5 would wrap for a shorter name. Testing
        // only the ending accepts hosts of whatever vendor prefix and passes over clusters and
        // groups.
        if (cls.size() < 5 || cls.compare(cls.size() - 5, 5, "_Host") != 0) continue;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The colon belongs to it: without it, system ABC would also take the hosts of ABC1.
        if (keyOf(host->getPath(), "InstanceID").rfind(systemName + ":", 0) != 0) continue;
        // Host names are compared only after the system test, so two arrays may each have a host
        // of the same name.
        if (stringProp(*host, "ElementName") != hostName) continue;
        // The host's first port tells the hardware-id class, the host reference and the privilege.
        const std::vector<CIMObjectPath> ports =
            repo.associatorNames(ns, host->getPath(), "CIM_MemberOfCollection", "CIM_StorageHardwareID", "Collection", "Member");
        // Ends the search instead of going on to another host, since the named host was found but
        // offers no class, HostID or privileges to copy.
        if (ports.empty()) return CIMObjectPath();
        const CIMInstance* first = repo.find(ns, ports.front());
        // Read from the existing port before the new one is added. The new port is then linked to
        // each privilege found, so it reaches the same views as the first.
        const std::vector<CIMObjectPath> privileges =
            repo.associatorNames(ns, ports.front(), "CIM_AuthorizedSubject", "", "PrivilegedElement", "Privilege");
        // The class comes from the first port, so no vendor prefix has to be passed in, and HostID
        // is copied because the host reference is not a parameter. The id and its type are the
        // caller's.
        const CIMObjectPath hwid = InstanceBuilder(first->getClassName().getString().str())
                                       .s("InstanceID", systemName + ":" + storageId)
                                       .s("StorageID", storageId)
                                       .u16("IDType", idType)
                                       .s("ElementName", hostName + " port")
                                       .s("ClusterID", "")
                                       .s("HostID", stringProp(*first, "HostID"))
                                       .add(repo, ns);
        assoc(repo, ns, "CIM_MemberOfCollection", "Collection", host->getPath(), "Member", hwid);
        for (const CIMObjectPath& priv : privileges)
            assoc(repo, ns, "CIM_AuthorizedSubject", "Privilege", priv, "PrivilegedElement", hwid);
        return hwid;
    }
    return CIMObjectPath();
}

// Drops the returned info, so a caller that needs the volume ids, host names or initiators should
// call loadEseriesFixture itself.
void loadDefaultFixture(Repository& repo) {
    loadEseriesFixture(repo, EseriesFixtureOptions());
}

}  // namespace kxsim
