/*
 * Simulates replica creation on a CIM repository and builds an ETERNUS array to try it on. A call
 * that reaches the installed handler is validated first, then gets an existing or newly made
 * target volume, and is recorded as a synchronisation association, with a job if the options hold
 * one. The fixture half layers services, pools, volumes and one pairing over the masking fixture.
 * It finds pools and volumes again by their property values, so a pool has to exist before the
 * volumes that name it. The only changing state outside the repository is a counter for generated
 * volume ids.
 */
#include "sim/ElementReplicaMethods.h"

#include "sim/MaskingFixtures.h"
#include "sim/MethodSupport.h"

#include "cim/CIMInstance.h"
#include "cim/CIMProperty.h"
#include "cim/CIMValue.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kxsim {
namespace elementreplica {

using kxcim::CIMInstance;
using kxcim::CIMObjectPath;
using kxcim::CIMParamValue;
using kxcim::CIMValue;

namespace eternusrep {
const char* const kReplicationService = "FUJITSU:ReplicationService";
const char* const kDg0 = "DG0";
const char* const kDg1 = "DG1";
const char* const kTpp0 = "TPP0";
// Volume ids are matched by exact text in volumeByUid, which returns the first hit, so each id
// here must stay distinct.
const char* const kSource = "600000E00D2A0000002A0002000A0000";
const char* const kSdvLab0 = "600000E00D2A0000002A000200100000";
const char* const kSdv1 = "600000E00D2A0000002A000200110000";
const char* const kSdvLab1 = "600000E00D2A0000002A000200120000";
const char* const kSdvSmall = "600000E00D2A0000002A000200130000";
const char* const kSdvSp = "600000E00D2A0000002A000200140000";
const char* const kSdvMapped = "600000E00D2A0000002A000200150000";
const char* const kSdvBusy = "600000E00D2A0000002A000200160000";
const char* const kStdLab1 = "600000E00D2A0000002A000200200000";
const char* const kStd0 = "600000E00D2A0000002A000200210000";
const char* const kTpvLab = "600000E00D2A0000002A000200300000";
const char* const kTpv = "600000E00D2A0000002A000200310000";
const char* const kOdd = "600000E00D2A0000002A000200400000";
const char* const kBkpSdv = "600000E00D2A0000002A000200500000";
const char* const kBkpTpv = "600000E00D2A0000002A000200510000";
const char* const kOther = "600000E00D2A0000002A000200600000";
}  // namespace eternusrep

namespace {

const char* const kVolumeClass = "FUJITSU_StorageVolume";
const char* const kSystemClass = "FUJITSU_StorageComputerSystem";
// Bytes per block. A volume of kBlocks is 20971520 * 512 = 10737418240 bytes and one of
// kSmallBlocks is 2097152 * 512 = 1073741824, so the two sizes never pass as source and target of
// one replica.
const std::uint64_t kBlockSize = 512;
// Shared by all repositories in the process and never reset, so ids go on counting from one
// fixture to the next. Being atomic, it gives concurrent calls different numbers.
std::atomic<unsigned> g_replicaCounter{0};

// For building a fresh instance, with each name put once. Properties of an instance already stored
// are changed through Repository::setProperty instead.
void put(CIMInstance& i, const char* name, const CIMValue& value) {
    i.addProperty(kxcim::CIMProperty(kxcim::CIMName(name), value));
}

// The property in its text form, whatever its type (empty when absent or null).
std::string textProp(const CIMInstance& i, const char* name) {
    // The not-found test has to come first, because index may be handed to getProperty only once
    // it is known to be a real position.
    kxcim::Uint32 index = i.findProperty(kxcim::CIMName(name));
    if (index == kxcim::PEG_NOT_FOUND || i.getProperty(index).getValue().isNull()) return std::string();
    return str(i.getProperty(index).getValue().toString());
}

// The property's text form read as a decimal number (0 when it is none).
std::uint64_t textU64Prop(const CIMInstance& i, const char* name) {
    // An absent property arrives as empty text, for which strtoull gives 0, so a volume lacking a
    // size property counts as 0 bytes instead of failing the call.
    return std::strtoull(textProp(i, name).c_str(), nullptr, 10);
}

// The references of an association carry the namespace, as the instance paths a provider reports do.
void link(Repository& repo, const std::string& ns, const std::string& cls, const char* a, CIMObjectPath pa,
          const char* b, CIMObjectPath pb) {
    // Both paths were taken by value, so setting the namespace changes these copies and leaves the
    // caller's paths alone.
    pa.setNameSpace(kxcim::CIMNamespaceName(ns.c_str()));
    pb.setNameSpace(kxcim::CIMNamespaceName(ns.c_str()));
    CIMInstance inst{kxcim::CIMName(cls.c_str())};
    put(inst, a, CIMValue(pa));
    put(inst, b, CIMValue(pb));
    repo.addInstance(ns, inst);
}

// Asks without a role name, so a volume counts as taken whether it is the source or the target of
// a pairing.
bool inSync(Repository& repo, const std::string& ns, const CIMObjectPath& volume) {
    return !repo.referencesTo(ns, volume, "CIM_StorageSynchronized", "").empty();
}

// Shared by the method handler and the fixture. The paths are stored as passed, without the
// namespace that link sets, and nothing is checked here: the handler does its checks before
// calling.
void addPairingImpl(Repository& repo, const std::string& ns, const std::string& cls, const CIMObjectPath& source,
                    const CIMObjectPath& target, kxcim::Uint16 syncType, kxcim::Uint16 syncState, kxcim::Uint16 mode) {
    CIMInstance sync{kxcim::CIMName(cls.c_str())};
    put(sync, "SystemElement", CIMValue(source));
    put(sync, "SyncedElement", CIMValue(target));
    put(sync, "SyncType", CIMValue(syncType));
    put(sync, "SyncState", CIMValue(syncState));
    // Only SyncType 6 gets CopyType 3; 7, 8 and 32768 get 4.
    put(sync, "CopyType", CIMValue(kxcim::Uint16(syncType == 6 ? 3 : 4)));
    put(sync, "Mode", CIMValue(mode));
    repo.addInstance(ns, sync);
}

// Works in two phases: parameters are resolved and checked with early returns, then the repository
// is written. No failure answer follows the first write, so a refused call leaves the repository
// as it was. Keep new checks above the target branch's volume creation.
MethodResult createElementReplica(Repository& repo, const MethodCall& call, const ElementReplicaOptions& options) {
    // The names are listed in lower case although the lookups below use the CIM spelling. A new
    // parameter needs an entry here as well as its lookup, or the call is refused before it is
    // read.
    checkParams(call, {{"elementname", {kxcim::CIMTYPE_STRING}},
                       {"synctype", {kxcim::CIMTYPE_UINT16}},
                       {"sourceelement", {kxcim::CIMTYPE_REFERENCE}},
                       {"targetelement", {kxcim::CIMTYPE_REFERENCE}},
                       {"waitforcopystate", {kxcim::CIMTYPE_UINT16}},
                       {"mode", {kxcim::CIMTYPE_UINT16}},
                       {"targetsettinggoal", {kxcim::CIMTYPE_REFERENCE}},
                       {"targetpool", {kxcim::CIMTYPE_REFERENCE}}});
    const std::string& ns = call.nameSpace;
    // Comes from the service the call is addressed to, not from the volume: a call on
    // FUJITSU_ReplicationService leads to FUJITSU_StorageSynchronized and FUJITSU_ConcreteJob
    // below.
    const std::string prefix = prefixOf(call.target, NoPrefix::WholeName);

    kxcim::Uint16 syncType = 0;
    if (!u16Param(call, "SyncType", syncType)) return answer(5);
    if (syncType != 6 && syncType != 7 && syncType != 8 && syncType != 32768) return answer(5);
    // Mode is optional, so the result of its lookup is ignored and 2 stands when the call gives
    // none.
    kxcim::Uint16 mode = 2;
    u16Param(call, "Mode", mode);
    CIMObjectPath sourcePath;
    if (!refParam(call, "SourceElement", sourcePath)) return answer(5);
    const CIMInstance* found = repo.find(ns, sourcePath);
    // Existence alone is not enough: a path that leads to a pool or a service is refused with 5
    // just like one that leads nowhere.
    if (found == nullptr || !repo.isA(ns, str(found->getClassName().getString()), "CIM_StorageVolume"))
        return answer(5);
    // A copy: adding instances below may move the repository's own.
    const CIMInstance sourceCopy = *found;
    const CIMInstance* source = &sourceCopy;
    // Compared in bytes rather than blocks, so volumes with different block sizes can still match:
    // 512 * 20971520 and 4096 * 2621440 are both 10737418240.
    const std::uint64_t sourceBytes = textU64Prop(*source, "BlockSize") * textU64Prop(*source, "NumberOfBlocks");
    CIMObjectPath poolPath;
    // An omitted pool is accepted and leaves poolPath without a class name, which is the sign
    // further down to use the source's pool. Only a pool that is named but not found is refused.
    if (refParam(call, "TargetPool", poolPath) && repo.find(ns, poolPath) == nullptr) return answer(5);
    CIMObjectPath goal;
    if (refParam(call, "TargetSettingGoal", goal) && repo.find(ns, goal) == nullptr) return answer(5);

    CIMObjectPath targetPath;
    if (refParam(call, "TargetElement", targetPath)) {
        const CIMInstance* target = repo.find(ns, targetPath);
        if (target == nullptr) return answer(5);
        // A volume cannot be its own replica.
        if (target->getPath() == source->getPath()) return answer(4);
        // The sizes must be equal, so a larger target is refused as well as a smaller one.
        if (textU64Prop(*target, "BlockSize") * textU64Prop(*target, "NumberOfBlocks") != sourceBytes) return answer(4);
        if (inSync(repo, ns, targetPath)) return answer(4);
        // Swaps the caller's path for the stored instance's own, so the association and the answer
        // carry the path as the repository knows it.
        targetPath = target->getPath();
    } else {
        std::string name = stringParam(call, "ElementName");
        // Counted even when the call gives a name, because the id needs the number. Generated
        // names can therefore skip: an unnamed call after a named first one makes Replica-2.
        const unsigned number = ++g_replicaCounter;
        char uid[40];
        // The stem of 24 characters and eight hex digits make 32, the length of the fixture ids,
        // and fit the buffer with the terminator. Number 10 ends in 0000000A. The stem has FEED
        // where the ids at the top have 0002, which keeps the two sets apart.
        std::snprintf(uid, sizeof uid, "600000E00D2A0000002AFEED%08X", number);
        if (name.empty()) name = "Replica-" + std::to_string(number);
        const std::string cls = str(source->getClassName().getString());
        CIMInstance volume{kxcim::CIMName(cls.c_str())};
        // The system keys are copied from the source's path, so the replica belongs to the same
        // system as its source.
        put(volume, "SystemCreationClassName", CIMValue(kxcim::String(keyOf(source->getPath(), "SystemCreationClassName"))));
        put(volume, "SystemName", CIMValue(kxcim::String(keyOf(source->getPath(), "SystemName"))));
        put(volume, "CreationClassName", CIMValue(kxcim::String(cls)));
        put(volume, "DeviceID", CIMValue(kxcim::String(uid)));
        put(volume, "Name", CIMValue(kxcim::String(uid)));
        put(volume, "ElementName", CIMValue(kxcim::String(name)));
        // Follows the same split as CopyType: SyncType 6 on one side, the other three accepted
        // values on the other.
        put(volume, "Purpose", CIMValue(kxcim::String(syncType == 6 ? "+0x00" : "+0x03")));
        put(volume, "BlockSize", CIMValue(kxcim::Uint64(textU64Prop(*source, "BlockSize"))));
        put(volume, "NumberOfBlocks", CIMValue(kxcim::Uint64(textU64Prop(*source, "NumberOfBlocks"))));
        targetPath = repo.addInstance(ns, volume);
        // A null class name marks a path that was never filled in. If the source has no pool
        // either, the replica is made without an allocation link.
        CIMObjectPath pool = poolPath.getClassName().isNull() ? poolOf(repo, ns, sourcePath) : poolPath;
        if (!pool.getClassName().isNull())
            link(repo, ns, "CIM_AllocatedFromStoragePool", "Antecedent", pool, "Dependent", targetPath);
    }
    const std::string syncClass = repo.findClass(ns, prefix + "_StorageSynchronized") != nullptr
                                      ? prefix + "_StorageSynchronized"
                                      : std::string("CIM_StorageSynchronized");
    // The pairing is stored with SyncState 6 from the start, with or without a job; nothing in
    // this handler moves it from one state to another later.
    addPairingImpl(repo, ns, syncClass, source->getPath(), targetPath, syncType, 6, mode);

    MethodResult result;
    result.out.push_back(CIMParamValue("TargetElement", CIMValue(targetPath)));
    if (options.job) {
        const std::string jobClass = repo.findClass(ns, prefix + "_ConcreteJob") != nullptr ? prefix + "_ConcreteJob"
                                                                                           : std::string("CIM_ConcreteJob");
        CIMObjectPath job = repo.startJob(ns, jobClass, *options.job);
        result.out.push_back(CIMParamValue("Job", CIMValue(job)));
        // Set only when there is a job; otherwise the value MethodResult starts with is returned.
        result.returnValue = CIMValue(kxcim::Uint32(4096));
    }
    return result;
}

// Matches the short ElementName, such as DG0, since the InstanceID also holds the system name. The
// first match wins, and no match gives a path whose class name is null, which callers test.
CIMObjectPath poolByName(Repository& repo, const std::string& ns, const std::string& name) {
    for (const CIMInstance* p : repo.instancesOf(ns, "CIM_StoragePool"))
        if (textProp(*p, "ElementName") == name) return p->getPath();
    return CIMObjectPath();
}

// Compares with Name, which addEternusVolume sets to the same text as DeviceID. An unknown id
// gives an empty path.
CIMObjectPath volumeByUid(Repository& repo, const std::string& ns, const std::string& uid) {
    for (const CIMInstance* v : repo.instancesOf(ns, "CIM_StorageVolume"))
        if (textProp(*v, "Name") == uid) return v->getPath();
    return CIMObjectPath();
}

// An existing class is left exactly as it is, even if its superclass or keys differ, so the
// fixture can run over classes the masking fixture has already defined.
void addClassIfMissing(Repository& repo, const std::string& ns, const std::string& name, const std::string& super,
                       std::vector<std::string> keys = {}) {
    if (repo.findClass(ns, name) == nullptr) repo.addClass(ns, ClassDef{name, super, std::move(keys)});
}

}  // namespace

void installElementReplicaMethods(Repository& repo, const ElementReplicaOptions& options) {
    repo.setMethodHandler("CIM_ReplicationService", "CreateElementReplica",
                          [options](Repository& r, const MethodCall& call) {
                              return createElementReplica(r, call, options);
                          });
}

// Relies on the namespace and the pool being loaded already. The pool name is matched with a
// pool's ElementName; if there is no such pool the volume is still added, only without its
// allocation link.
CIMObjectPath addEternusVolume(Repository& repo, const std::string& uid, const std::string& elementName,
                               const std::string& purpose, std::uint64_t blocks, const std::string& poolName) {
    const std::string ns = masking::eternus::kNameSpace;
    CIMInstance volume{kxcim::CIMName(kVolumeClass)};
    put(volume, "SystemCreationClassName", CIMValue(kxcim::String(kSystemClass)));
    put(volume, "SystemName", CIMValue(kxcim::String(masking::eternus::kSystem)));
    put(volume, "CreationClassName", CIMValue(kxcim::String(kVolumeClass)));
    put(volume, "DeviceID", CIMValue(kxcim::String(uid)));
    put(volume, "Name", CIMValue(kxcim::String(uid)));
    put(volume, "ElementName", CIMValue(kxcim::String(elementName)));
    put(volume, "Purpose", CIMValue(kxcim::String(purpose)));
    put(volume, "BlockSize", CIMValue(kxcim::Uint64(kBlockSize)));
    put(volume, "NumberOfBlocks", CIMValue(kxcim::Uint64(blocks)));
    CIMObjectPath path = repo.addInstance(ns, volume);
    CIMObjectPath pool = poolByName(repo, ns, poolName);
    if (!pool.getClassName().isNull()) link(repo, ns, "CIM_AllocatedFromStoragePool", "Antecedent", pool, "Dependent", path);
    return path;
}

// Both ids must belong to volumes already added, since the lookup results go into the association
// untested. Mode is 2, the same as the handler's default.
void addEternusPairing(Repository& repo, const std::string& sourceUid, const std::string& targetUid,
                       std::uint16_t syncType, std::uint16_t syncState) {
    const std::string ns = masking::eternus::kNameSpace;
    addPairingImpl(repo, ns, "FUJITSU_StorageSynchronized", volumeByUid(repo, ns, sourceUid),
                   volumeByUid(repo, ns, targetUid), syncType, syncState, 2);
}

// The order matters: the masking fixture supplies the namespace, volumes and view built on here,
// classes come before their instances, pools before volumes, and volumes before the view link and
// the pairing that look them up by id.
void loadEternusReplicationFixture(Repository& repo) {
    using namespace eternusrep;
    masking::loadEternusMaskingFixture(repo);
    const std::string ns = masking::eternus::kNameSpace;
    const std::string system = masking::eternus::kSystem;
    const std::vector<std::string> serviceKeys = {"SystemCreationClassName", "SystemName", "CreationClassName", "Name"};
    // Base classes precede the classes derived from them. CIM_ManagedElement and CIM_Dependency
    // are named as superclasses but not added, so the masking fixture has to provide them.
    addClassIfMissing(repo, ns, "CIM_Service", "CIM_ManagedElement", serviceKeys);
    addClassIfMissing(repo, ns, "CIM_ReplicationService", "CIM_Service");
    addClassIfMissing(repo, ns, "FUJITSU_ReplicationService", "CIM_ReplicationService");
    addClassIfMissing(repo, ns, "CIM_StorageConfigurationService", "CIM_Service");
    addClassIfMissing(repo, ns, "FUJITSU_StorageConfigurationService", "CIM_StorageConfigurationService");
    addClassIfMissing(repo, ns, "CIM_StoragePool", "CIM_ManagedElement", {"InstanceID"});
    addClassIfMissing(repo, ns, "FUJITSU_RAIDStoragePool", "CIM_StoragePool");
    addClassIfMissing(repo, ns, "FUJITSU_ThinProvisioningPool", "CIM_StoragePool");
    addClassIfMissing(repo, ns, "CIM_AllocatedFromStoragePool", "CIM_Dependency");
    addClassIfMissing(repo, ns, "CIM_StorageSynchronized", "", {"SystemElement", "SyncedElement"});
    addClassIfMissing(repo, ns, "FUJITSU_StorageSynchronized", "CIM_StorageSynchronized");
    addClassIfMissing(repo, ns, "CIM_ConcreteJob", "CIM_ManagedElement", {"InstanceID"});
    addClassIfMissing(repo, ns, "FUJITSU_ConcreteJob", "CIM_ConcreteJob");

    auto service = [&](const char* cls, const std::string& name) {
        // Fills exactly the four properties named in serviceKeys, so that the service's path is
        // complete.
        CIMInstance s{kxcim::CIMName(cls)};
        put(s, "SystemCreationClassName", CIMValue(kxcim::String(kSystemClass)));
        put(s, "SystemName", CIMValue(kxcim::String(system)));
        put(s, "CreationClassName", CIMValue(kxcim::String(cls)));
        put(s, "Name", CIMValue(kxcim::String(name)));
        repo.addInstance(ns, s);
    };
    service("FUJITSU_ReplicationService", kReplicationService);
    service("FUJITSU_StorageConfigurationService", "FUJITSU:StorageConfigurationService");

    auto pool = [&](const char* cls, const std::string& name) {
        CIMInstance p{kxcim::CIMName(cls)};
        put(p, "InstanceID", CIMValue(kxcim::String(system + ":" + name)));
        put(p, "ElementName", CIMValue(kxcim::String(name)));
        // 1 << 44 bytes is 16 TiB. The figure is fixed: adding volumes here does not lower it.
        put(p, "RemainingManagedSpace", CIMValue(kxcim::Uint64(1ull << 44)));
        repo.addInstance(ns, p);
    };
    pool("FUJITSU_RAIDStoragePool", kDg0);
    pool("FUJITSU_RAIDStoragePool", kDg1);
    pool("FUJITSU_ThinProvisioningPool", kTpp0);

    // The masking fixture's volumes: standard volumes of another size.
    for (const char* uid : {masking::eternus::kVol1, masking::eternus::kVol2, masking::eternus::kVolNone}) {
        // These volumes exist already, so they are edited in place through their path. At 2097152
        // blocks of 512 bytes each is 1 GiB, and the handler refuses them with 4 as targets for
        // kSource.
        CIMObjectPath path = volumeByUid(repo, ns, uid);
        repo.setProperty(ns, path, "Purpose", CIMValue(kxcim::String("+0x00")));
        repo.setProperty(ns, path, "BlockSize", CIMValue(kxcim::Uint64(kBlockSize)));
        repo.setProperty(ns, path, "NumberOfBlocks", CIMValue(kxcim::Uint64(kSmallBlocks)));
    }

    struct Vol {
        const char* uid;
        const char* name;
        const char* purpose;
        std::uint64_t blocks;
        // The ElementName of a pool added above, not its InstanceID.
        const char* pool;
    };
    const Vol vols[] = {
        {kSource, "srcvol", "+0x00", kBlocks, kDg0},          {kSdvLab0, "ZeplaD_sdv0", "+0x03", kBlocks, kDg0},
        {kSdv1, "sdv1", "+0x03", kBlocks, kDg1},              {kSdvLab1, "ZeplaD_sdv1", "+0x03", kBlocks, kDg1},
        {kSdvSmall, "ZeplaD_small", "+0x03", kSmallBlocks, kDg0}, {kSdvSp, "SP_sdv", "+0x03", kBlocks, kDg0},
        {kSdvMapped, "ZeplaD_mapped", "+0x03", kBlocks, kDg0}, {kSdvBusy, "ZeplaD_busy", "+0x03", kBlocks, kDg0},
        {kStdLab1, "ZeplaD_std1", "+0x00", kBlocks, kDg1},    {kStd0, "std0", "+0x00", kBlocks, kDg0},
        {kTpvLab, "ZeplaD_tpv", "+0x06", kBlocks, kTpp0},     {kTpv, "tpv", "+0x06", kBlocks, kTpp0},
        {kOdd, "odd", "+0x09", kBlocks, kDg0},                {kBkpSdv, "BKP_sdv", "+0x03", kBlocks, kDg0},
        {kBkpTpv, "BKP_tpv", "+0x06", kBlocks, kTpp0},        {kOther, "other", "+0x00", kSmallBlocks, kDg1},
    };
    for (const Vol& v : vols) addEternusVolume(repo, v.uid, v.name, v.purpose, v.blocks, v.pool);

    // Stays empty if no controller has the DeviceID of kView1, so the link below depends on the
    // masking fixture keeping that view.
    CIMObjectPath view1;
    for (const CIMInstance* view : repo.instancesOf(ns, "CIM_SCSIProtocolController")) {
        if (textProp(*view, "DeviceID") == masking::eternus::kView1) view1 = view->getPath();
    }
    link(repo, ns, "CIM_ProtocolControllerForUnit", "Antecedent", view1, "Dependent", volumeByUid(repo, ns, kSdvMapped));
    // Written directly, past the handler's checks, which is why the small kOther can be paired
    // with the larger kSdvBusy. A later call to copy kSource onto kSdvBusy passes the size test,
    // since both have 20971520 blocks, and is then refused with 4 by inSync.
    addEternusPairing(repo, kOther, kSdvBusy, 7, 6);
}

}  // namespace elementreplica
}  // namespace kxsim
