// Replication actions: replica preparation and creation ("CreateReplica"), the copy-type support
// check, and replica attachment ("AttachOrModifyReplica" / "AttachReplica").
#include "include/SmisAction.h"

#include "include/KXProviderVendor.h"
#include "platform/KXPlatformInfo.h"
#include "platform/KXSO.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Pegasus;

namespace {

// Section used by the registry reads in this file: the two HPEVA snapshot settings, and the IBMSVC
// background copy rate and grain size.
const char* const kRegSection = "Vellomarch";
const char* const kConfigService = "CIM_StorageConfigurationService";

// The lookups used here report "not found" through a path without a class name, which is also what
// a default-constructed CIMObjectPath looks like. HPEVAReplicaGoal returns such a path to mean "no
// goal", so this test must come before a looked-up path is used.
bool HasClass(const CIMObjectPath& path) {
    return !path.getClassName().isNull();
}

// The leading decimal number of a text (blanks, an optional sign, digits), as strtoll reads it:
// 0 without one, saturated beyond the 64-bit range.
long long LeadingNumber(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

// That number reduced to its low 16 bits (a negative number wraps).
Uint16 LeadingUint16(const std::string& text) {
    // The cast to unsigned comes before the mask, so a negative number has a defined bit pattern.
    // "4 x" gives 4, "abc" gives 0, "-1" gives 65535 and "65538" gives 2.
    return static_cast<Uint16>(static_cast<unsigned long long>(LeadingNumber(text)) & 0xFFFFu);
}

// An optional argument of the replica preparation: absent when missing, empty or holding "null".
std::string OptionalPrepArg(const std::vector<std::string>& args, size_t index) {
    // The absence test must come first: args[index] may lie beyond the end of a short argument
    // list.
    if (SmisAction::IsArgAbsent(args, index) || args[index].empty()) return std::string();
    return args[index];
}

// Copy type supported by a "SupportedSynchronizationType" value below 10.
const int kCopyTypeOfSyncType[10] = {0, 0, 2, 2, 3, 3, 4, 4, 5, 6};

}  // namespace

// --- replica creation ---

bool SmisAction::ValidateCreateReplica(KxCimConnection& conn, std::vector<std::string>& args,
                                       CIMObjectPath& servicePath) {
    static const char* const tag = "SMIS::ValidateCreateReplica";
    // Entries 0 to 3 are read by index without further checks, here and in PrepareCreateReplica.
    // The setting and the pool in entries 4 and 5 may be left out.
    if (args.size() < 4) {
        DEBUG_TRACE(tag, "%s", "create: insufficient params specified");
        DEBUG_TRACE(tag, "%s",
                    "\tneed: systemName NewElementName CopyType(2-5) SourceVolume [TargetSettingId] [TargetPoolId]");
        return false;
    }
    // On success servicePath holds the configuration service of the named system.
    // PrepareCreateReplica takes the vendor from it and passes it on as the object to invoke.
    if (!ValidateSystemName(conn, args[0], kConfigService, servicePath)) {
        DEBUG_TRACE(tag, "Class %s for system %s not found", kConfigService, args[0].c_str());
        return false;
    }
    return true;
}

// Turns names and ids typed by a user into the object path texts that CreateReplica parses. The
// lookups run first and the results are appended at the end, so a failed lookup leaves prepared as
// it was. The vector is not cleared, so it must arrive empty for the positions to match.
bool SmisAction::PrepareCreateReplica(KxCimConnection& conn, std::vector<std::string>& args,
                                      std::vector<std::string>& prepared) {
    static const char* const tag = "SMIS::PrepareCreateReplica";
    try {
        CIMObjectPath service;
        if (!ValidateCreateReplica(conn, args, service)) return false;
        // The vendor is read from the service path while it still has its original namespace. It
        // decides how the pool is looked up and whether that namespace is replaced below.
        const unsigned int vendor = KXProviderVendor::GetVendorId(service);
        const std::string settingId = OptionalPrepArg(args, 4);
        const std::string poolName = OptionalPrepArg(args, 5);

        const CIMObjectPath source = ResolveVolumeArg(conn, tag, args[3], nullptr);
        if (!HasClass(source)) {
            DEBUG_TRACE(tag, " LUN UUID %s not found", args[3].c_str());
            return false;
        }
        DEBUG_TRACE_NORMAL(tag, "SrcVol: %s", GetObjectPathString(source).c_str());

        // "null" is the marker CreateReplica looks for when it decides that no setting or pool was
        // given. The entry is still filled, so the pool keeps position 5 even without a setting.
        std::string settingText = "null";
        if (!settingId.empty()) {
            // A setting id that was given but cannot be found ends the preparation. It is not
            // silently dropped, since the replica would then be created with other settings than
            // those asked for.
            CIMObjectPath setting = GetObjPathByProp(conn, "CIM_StorageSetting", "InstanceID", settingId, "");
            if (!HasClass(setting)) {
                DEBUG_TRACE(tag, "Class %s: InstanceID %s not found", "CIM_StorageSetting", settingId.c_str());
                return false;
            }
            settingText = GetObjectPathString(setting);
            DEBUG_TRACE_NORMAL(tag, "Target Setting: %s", settingText.c_str());
        }

        std::string poolText = "null";
        if (!poolName.empty()) {
            CIMObjectPath pool;
            // For these two vendors the pool is searched by ElementName alone. For the others the
            // system name in args[0] is passed to the search as well.
            if (vendor == VENDOR_3PAR || vendor == VENDOR_IBMTSSVC) {
                pool = GetObjPathByPropName(conn, "CIM_StoragePool", "ElementName", String(poolName));
            } else {
                pool = GetObjPathByPropName(conn, args[0], "CIM_StoragePool", "ElementName", String(poolName), false);
            }
            if (!HasClass(pool)) {
                DEBUG_TRACE(tag, "Class %s: name %s not found", "CIM_StoragePool", poolName.c_str());
                return false;
            }
            poolText = GetObjectPathString(pool);
            DEBUG_TRACE_NORMAL(tag, "Storage Pool: %s", poolText.c_str());
        } else {
            // Without a pool name, the replica goes to the pool the source volume was allocated
            // from, found through the CIM_AllocatedFromStoragePool association.
            CIMObjectPath pool =
                GetObjPathByAssnProp(conn, source, "CIM_StoragePool", "CIM_AllocatedFromStoragePool", "InstanceID", "");
            if (!HasClass(pool)) {
                // No failure: the replica goes without a pool.
                DEBUG_TRACE(tag, "Pool %s: not found for Storage Volume %s", "CIM_StoragePool",
                            GetObjectPathString(source).c_str());
            } else {
                poolText = GetObjectPathString(pool);
            }
        }

        // This replaces the namespace only after the lookups are done, so it affects just the
        // service text handed on. CreateReplica invokes the method in the same connection
        // namespace.
        if (IsLsiFamilyVendor(vendor)) service.setNameSpace(CIMNamespaceName(conn.m_Cimom.GetNameSpace()));

        // The order is fixed by the indexes CreateReplica reads: 0 service, 1 element name, 2 copy
        // type, 3 source, 4 setting, 5 pool. Name and copy type pass through as text, and
        // CreateReplica converts the copy type itself.
        prepared.push_back(GetObjectPathString(service));
        prepared.push_back(args[1]);
        prepared.push_back(args[2]);
        prepared.push_back(GetObjectPathString(source));
        prepared.push_back(settingText);
        prepared.push_back(poolText);
        return true;
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_FILE_PLAIN_UNKNOWN, "CreateReplica", false)
}

// Takes the list built by PrepareCreateReplica, not user names: entries 0 and 3 are parsed
// straight into object paths, and a malformed text throws to the handler at the end. Returns 0
// once the replica is made. targetPath may be filled even when an error is returned, because it is
// written before a started job has finished.
int SmisAction::CreateReplica(KxCimConnection& conn, std::vector<std::string>& args, std::string& targetPath) {
    static const char* const tag = "SMIS::CreateReplica";
    static const char* const method = "CreateReplica";
    if (args.size() < 4) {
        DEBUG_TRACE(tag, "%s: Validation Failed: Invalid Parameters", method);
        return SMIS_ERR_INVALID_PARAM;
    }
    try {
        const CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());
        const CIMObjectPath service{String(args[0])};
        const CIMObjectPath source{String(args[3])};
        const unsigned int vendor = KXProviderVendor::GetVendorId(service);
        const Uint16 copyType = LeadingUint16(args[2]);

        bool haveGoal = false;
        CIMObjectPath goal;
        // A setting path given by the caller takes precedence; the HPEVA default below is
        // considered only when the entry is missing or holds the marker.
        if (args.size() > 4 && args[4].find("null") == std::string::npos) {
            goal = CIMObjectPath(String(args[4]));
            haveGoal = true;
        } else if (vendor == VENDOR_HPEVA) {
            // Starts at 0 so that a goal is derived unless the registry holds a nonzero value,
            // which turns the derivation off.
            uint32_t noSetting = 0;
            KXPlatformInfo().getNumber(kRegSection, "HPEVA_NO_STORAGE_SETTING", noSetting);
            if (noSetting == 0) {
                goal = HPEVAReplicaGoal(conn, copyType, args[3], source);
                // HPEVAReplicaGoal may find no usable setting and return an empty path. The
                // replica is then requested with a null goal instead of failing.
                haveGoal = HasClass(goal);
            }
        }
        bool havePool = false;
        CIMObjectPath pool;
        if (args.size() > 5 && args[5].find("null") == std::string::npos) {
            pool = CIMObjectPath(String(args[5]));
            havePool = true;
        }

        // "None" is for the trace only. The method call below gets a typed null reference instead.
        const std::string goalText = haveGoal ? GetObjectPathString(goal) : std::string("None");
        const std::string poolText = havePool ? GetObjectPathString(pool) : std::string("None");
        DEBUG_TRACE_NORMAL(tag, "%s", "CreateReplica Parameters");
        DEBUG_TRACE_NORMAL(tag, "ElementName   - %s:", args[1].c_str());
        DEBUG_TRACE_NORMAL(tag, "Copy Type     - %d:", static_cast<int>(copyType));
        DEBUG_TRACE_NORMAL(tag, "Source Volume - %s:", GetObjectPathString(source).c_str());
        DEBUG_TRACE_NORMAL(tag, "Target Goal   - %s:", goalText.c_str());
        DEBUG_TRACE_NORMAL(tag, "Target Pool   - %s:", poolText.c_str());

        // Optional inputs are sent as nulls of the right CIM type when they have no value, so the
        // call has the same five parameters in each case.
        Array<CIMParamValue> in;
        in.append(CIMParamValue("ElementName",
                                args[1].empty() ? MakeCimNullVal(CIMTYPE_STRING, false) : CIMValue(String(args[1]))));
        // The CIM type follows the C++ type: a Uint16 makes a uint16 value, whereas an int would
        // make a sint32 one and change the parameter's type.
        in.append(CIMParamValue("CopyType", CIMValue(copyType)));
        in.append(CIMParamValue("SourceElement", CIMValue(source)));
        in.append(
            CIMParamValue("TargetSettingGoal", haveGoal ? CIMValue(goal) : MakeCimNullVal(CIMTYPE_REFERENCE, false)));
        in.append(CIMParamValue("TargetPool", havePool ? CIMValue(pool) : MakeCimNullVal(CIMTYPE_REFERENCE, false)));

        // The client's address identifies the connection in the trace; the password is never traced.
        const unsigned clientId =
            static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(conn.m_pCIMClient.get()) & 0xFFFFFFFFu);
        DEBUG_TRACE_NORMAL(tag, "host = %s, userName = %s , conn = %u", conn.m_Cimom.GetAddress().c_str(),
                           conn.m_Cimom.GetUserName().c_str(), clientId);

        Array<CIMParamValue> out;
        const Uint32 retVal = InvokeActionMethod(conn, nameSpace, service, method, in, out, tag,
                                                 IsLsiFamilyVendor(vendor), "%s: Method, retVal = %u (0x%x)");
        const Uint32 jobStarted = static_cast<Uint32>(SMIS_RET_JOB_STARTED);
        // Two codes are not failures: 0 means the replica is complete, and the job code means the
        // work goes on in the background. Other codes are handed to FinishActionMethod, whose
        // result becomes the return value, and targetPath is left untouched.
        if (retVal != 0 && retVal != jobStarted) {
            return FinishActionMethod(conn, tag, method, retVal, out, vendor, 60, 10);
        }
        if (retVal == jobStarted) DEBUG_TRACE_NORMAL(tag, "%s: Job started", method);
        PrintParamSet(out, false);
        // Written before the job is watched; it stays whatever the job's outcome.
        targetPath = GetObjectPathString(GetTargetElementHandle(out));
        // With 0 there is no job to wait for, so the function must leave before the job is
        // followed.
        if (retVal == 0) return 0;
        // Only a job read to its completion made the replica; an unread one is the caller's to settle.
        return FollowMethodJob(conn, tag, 60, 10).done() ? 0 : SMIS_ERR_INTERNAL;
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_FILE, method, SMIS_ERR_INTERNAL)
}

// Chooses the TargetSettingGoal for an HPEVA replica. If the source already has a replica of this
// copy type, that replica's setting is reused; otherwise a path is built from the source's own
// setting and the configured allocation policy. An empty path means that no goal is to be sent.
CIMObjectPath SmisAction::HPEVAReplicaGoal(KxCimConnection& conn, int copyType, const std::string& sourceText,
                                           const CIMObjectPath& sourcePath) {
    static const char* const tag = "SMIS::CreateReplica";
    std::string syncPath;
    std::string replicaText;
    // Only whether a replica of the copy type exists counts, not the result code.
    GetSyncPathFromSourceBySyncType(conn, copyType, sourceText, syncPath, replicaText);
    if (!replicaText.empty()) {
        const CIMObjectPath replica{String(replicaText)};
        Array<CIMObjectPath> settings =
            conn.GetAssociatorNames(replica, "CIM_ElementSettingData", "CIM_StorageSetting", "", "");
        // A replica that exists but has no associated setting ends the search. The policy lookup
        // below is not tried, and the array's default allocation applies.
        if (settings.size() == 0) {
            DEBUG_TRACE(
                tag, "%s",
                "Not able to obtain snap volume storage setting instance, proceeding default allocation scheme");
            return CIMObjectPath();
        }
        DEBUG_TRACE_NORMAL(tag, "Already allocation policy fixed by previous snap setting: [%s]",
                           GetObjectPathString(settings[0]).c_str());
        // The existing replica's setting is used before the registry or configuration is
        // consulted, so a later policy change does not affect a source that already has such a
        // replica. With several settings the first one counts.
        return settings[0];
    }

    bool fullyAllocated = true;
    uint32_t policy = 0;
    // The registry value wins when it can be read: 0 selects ON_DEMAND, anything else
    // FULLY_ALLOCATED.
    if (KXPlatformInfo().getNumber(kRegSection, "HPEVA_SNAPSHOT_ALLOCATION_POLICY", policy) != 0) {
        fullyAllocated = policy != 0;
    } else {
        static const char* const key = "SMCONFIG_NAME_ENABLE_ONDEMAND_SNAPSHOT_ALLOCATION_POLICY";
        int onDemand = 0;
        if (m_Logger != nullptr) m_Logger->getConfigNumber(key, onDemand);
        DEBUG_TRACE_NORMAL(tag, " Array Config [%s:%d]", key, onDemand);
        // The fallback has the opposite sense to the registry value, since it enables on-demand
        // allocation: 1 gives ON_DEMAND, while 0, also the starting value without a logger, gives
        // FULLY_ALLOCATED.
        fullyAllocated = onDemand == 0;
    }

    Array<CIMObjectPath> sourceSettings =
        conn.GetAssociatorNames(sourcePath, "CIM_ElementSettingData", "CIM_StorageSetting", "", "");
    if (sourceSettings.size() == 0) {
        DEBUG_TRACE(tag, "%s", "Not able to obtain source volume storage setting instance");
        return CIMObjectPath();
    }
    const CIMObjectPath& sourceSetting = sourceSettings[0];
    DEBUG_TRACE_NORMAL(tag, "Source volume Setting: %s", GetObjectPathString(sourceSetting).c_str());
    if (fullyAllocated) DEBUG_TRACE_NORMAL(tag, "%s", "RegKey set for FULLY_ALLOCATED snapshot creation");

    // The policy word is appended directly to the source setting's InstanceID, with no separator
    // added: an id "abc" becomes "abcFULLY_ALLOCATED" or "abcON_DEMAND".
    const std::string instanceId =
        GetPropByObjPath(sourceSetting, "InstanceID") + (fullyAllocated ? "FULLY_ALLOCATED" : "ON_DEMAND");
    Array<CIMKeyBinding> keys;
    keys.append(CIMKeyBinding(CIMName("InstanceID"), String(instanceId), CIMKeyBinding::STRING));
    // This path is composed, not looked up, so nothing here confirms that the array has such a
    // setting. Host and class come from the source setting, the namespace from the connection.
    const CIMObjectPath goal(sourceSetting.getHost(), CIMNamespaceName(conn.m_Cimom.GetNameSpace()),
                             sourceSetting.getClassName(), keys);
    DEBUG_TRACE_NORMAL(tag, "Changed setting: %s", GetObjectPathString(goal).c_str());
    return goal;
}

// --- copy-type support check ---

int SmisAction::IsCopyTypeSupported(KxCimConnection& conn, std::vector<std::string>& args) {
    static const char* const tag = "SMIS::IsCopyTypeSupported";
    static const char* const capsClass = "CIM_StorageReplicationCapabilities";
    static const char* const property = "SupportedSynchronizationType";
    if (args.size() < 2) {
        DEBUG_TRACE(tag, "%s", "chkcopysup: Insufficient params specified");
        DEBUG_TRACE(tag, "%s", "    need: SystemName CopyType");
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    try {
        // The full number is kept instead of using LeadingUint16, which would turn "65538" into 2
        // and report a match for a copy type nobody asked for.
        const long long number = LeadingNumber(args[1]);
        // Kept in the int range for the traces; only 0 to 6 can match.
        const int copyType =
            number > INT32_MAX ? INT32_MAX : (number < INT32_MIN ? INT32_MIN : static_cast<int>(number));
        const CIMObjectPath system = GetSystemObjPathByNameProp(conn, args[0]);
        if (!HasClass(system)) {
            DEBUG_TRACE(tag, "SystemName <%s> not found", args[0].c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        // Restricting the request to one property keeps the other capability properties out of the
        // reply.
        Array<CIMName> names;
        names.append(CIMName(property));
        Array<CIMInstance> caps = conn.GetInstances(capsClass, CIMPropertyList(names));
        DEBUG_TRACE_NORMAL(tag, "Class [%s] got %d instances", capsClass, static_cast<int>(caps.size()));
        for (Uint32 i = 0; i < caps.size(); ++i) {
            const Uint32 index = caps[i].findProperty(CIMName(property));
            // An instance that lacks the property ends the whole check with an exception, while
            // one that has it with a null value is merely skipped.
            if (index == PEG_NOT_FOUND) throw Exception(String(std::string("Property ") + property + " not found"));
            const CIMValue& value = caps[i].getProperty(index).getValue();
            if (value.isNull()) continue;
            Uint16 syncType = 0;
            value.get(syncType);  // another type or an array value throws
            // Guards the ten-entry table against an index past its end. No lower check is needed
            // because the type is unsigned.
            if (syncType >= 10) continue;
            // The table maps pairs of synchronization types to one copy type: 2 and 3 give 2, 4
            // and 5 give 3, 6 and 7 give 4. Then 8 gives 5 and 9 gives 6. So a request for copy
            // type 4 succeeds on the first instance reporting 6 or 7. Copy type 1 has no entry and
            // is never matched.
            if (kCopyTypeOfSyncType[syncType] == copyType) {
                DEBUG_TRACE(tag, "Copy type <%d> is supported by the system <%s>", copyType, args[0].c_str());
                return 0;
            }
        }
        DEBUG_TRACE(tag, "Copy type <%d> is not supported by the system <%s>", copyType, args[0].c_str());
        return SMIS_ERR_INTERNAL;
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_FILE_PLAIN_UNKNOWN, "IsCopyTypeSupported", SMIS_ERR_INTERNAL)
}

// --- replica attachment ---

int SmisAction::AttachModRep(KxCimConnection& conn, std::vector<std::string>& args, std::string& syncPath) {
    static const char* const tag = "SMIS::AttachModRep";
    // The label of the traces, whichever of the two methods is invoked.
    static const char* const label = "AttachOrModifyReplica";
    // The order differs from that of creation: the copy type is entry 1, and the source and
    // replica volumes are entries 2 and 3.
    if (args.size() < 4) {
        DEBUG_TRACE(tag, "%s", "atmodrep: insufficient args specified");
        DEBUG_TRACE(tag, "%s", "need: SystemName CopyType SrcVol RepVol");
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    try {
        CIMObjectPath service;
        if (!ValidateSystemName(conn, args[0], kConfigService, service)) {
            DEBUG_TRACE(tag, "Class %s for system %s not found", kConfigService, args[0].c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        const String nameSpaceText = conn.m_Cimom.GetNameSpace();
        const CIMNamespaceName nameSpace(nameSpaceText);

        // Both volumes are resolved with the system name as an extra argument, which
        // PrepareCreateReplica does not pass for its source.
        const CIMObjectPath source = ResolveVolumeArg(conn, tag, args[2], &args[0]);
        if (!HasClass(source)) {
            DEBUG_TRACE(tag, " LUN UUID %s not found", args[2].c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        DEBUG_TRACE_NORMAL(tag, "SrcVol: %s", GetObjectPathString(source).c_str());
        const CIMObjectPath replica = ResolveVolumeArg(conn, tag, args[3], &args[0]);
        if (!HasClass(replica)) {
            DEBUG_TRACE(tag, " LUN UUID %s not found", args[3].c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        DEBUG_TRACE_NORMAL(tag, "RepVol: [%s]", GetObjectPathString(replica).c_str());
        DEBUG_TRACE_NORMAL(tag, "CopyType: [%s]", args[1].c_str());

        const unsigned int vendor = KXProviderVendor::GetVendorId(service);
        const Uint16 copyType = LeadingUint16(args[1]);
        Array<CIMParamValue> in;
        in.append(CIMParamValue("SourceElement", CIMValue(source)));
        in.append(CIMParamValue("TargetElement", CIMValue(replica)));
        // These two vendors are called through AttachReplica, the others through
        // AttachOrModifyReplica. Traces show the latter name in both cases.
        const bool attachReplica = vendor == VENDOR_HPEVA || vendor == VENDOR_IBMTSSVC;
        const char* const method = attachReplica ? "AttachReplica" : "AttachOrModifyReplica";
        Uint16 sendType = copyType;
        // For this vendor the copy type sent is not the one requested: a request for 5 is sent as
        // 4, and one for 6 as 5. The helper also appends its own parameters to in, so it must run
        // before the method is invoked.
        if (vendor == VENDOR_IBMTSSVC) sendType = AddIBMSVCAttachParams(conn, copyType, replica, in);
        in.append(CIMParamValue("CopyType", CIMValue(sendType)));

        // The return-value trace carries the label, not the name of the method invoked; the lock
        // (LSI family only) covers the call, the reading of its return value and that trace.
        Array<CIMParamValue> out;
        const Uint32 retVal = InvokeActionMethod(conn, nameSpace, service, method, in, out, tag,
                                                 IsLsiFamilyVendor(vendor), kRetValFormat, label);
        // Unlike CreateReplica, this passes every return code through FinishActionMethod,
        // including 0 and the job code, because no output has to be saved before a job is
        // followed.
        const int result = FinishActionMethod(conn, tag, label, retVal, out, vendor, 1500, 45);
        if (result != 0) return result;
        // The synchronization path is looked up only after the attachment has succeeded; on an
        // earlier return syncPath keeps the caller's value.
        syncPath = GetObjectPathString(GetSyncPath(conn, nameSpaceText, args[0], source, replica));
        return 0;
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_METHOD_FILE_TIGHT, label, SMIS_ERR_INTERNAL)
}

// Appends the vendor-specific inputs to in and returns the copy type to send. It expects the
// requested type, as the rates, the Incremental flag and the grain size depend on it and can no
// longer be told apart from the returned value: 4 and 5 both return 4.
Uint16 SmisAction::AddIBMSVCAttachParams(KxCimConnection& conn, Uint16 copyType, const CIMObjectPath& replicaPath,
                                         Array<CIMParamValue>& in) {
    static const char* const tag = "SMIS::AttachModRep";
    static const char* const cleanKey = "SMCONFIG_NAME_IBMSVC_CLEAN_RATE";
    static const char* const backgroundKey = "SMCONFIG_NAME_IBMSVC_BACKGROUND_COPY_RATE";
    KXPlatformInfo registry;
    // For type 4 both rates are fixed at 0, and neither the configuration nor the registry is
    // consulted.
    if (copyType == 4) {
        in.append(CIMParamValue("BackgroundCopyRate", CIMValue(Uint16(0))));
        in.append(CIMParamValue("CleanRate", CIMValue(Uint16(0))));
        DEBUG_TRACE_NORMAL(tag, "Setting Background copy rate to [%d], Clean rate to [%d]", 0, 0);
    } else if (copyType == 5) {
        // The default of 50 applies when there is no logger to ask, and again when the configured
        // value is outside 0 to 100.
        int cleanRate = 50;
        if (m_Logger != nullptr) m_Logger->getConfigNumber(cleanKey, cleanRate);
        DEBUG_TRACE_NORMAL(tag, "Array Config [%s : %d]", cleanKey, cleanRate);
        if (cleanRate < 0 || cleanRate > 100) {
            DEBUG_TRACE_NORMAL(tag, "%s", "Invalid clean rate, setting to default rate 50");
            cleanRate = 50;
        }
        in.append(CIMParamValue("CleanRate", CIMValue(Sint32(cleanRate))));
        int backgroundRate = 50;
        if (m_Logger != nullptr) m_Logger->getConfigNumber(backgroundKey, backgroundRate);
        // The registry is read after the logger's configuration, so its value replaces the
        // configured one. The range check follows both: with 80 configured and 120 in the
        // registry, the result is 50, not 80.
        registry.getRegInt(kRegSection, "IBMSVC_FC_BACKGROUNDCOPYRATE", backgroundRate);
        if (backgroundRate < 0 || backgroundRate > 100) {
            DEBUG_TRACE_NORMAL(tag, "%s", "Invalid background rate, setting to default rate 50");
            backgroundRate = 50;
        } else {
            DEBUG_TRACE_NORMAL(tag, "Array Config [%s : %d]", backgroundKey, backgroundRate);
        }
        in.append(CIMParamValue("BackgroundCopyRate", CIMValue(static_cast<Uint16>(backgroundRate))));
    }
    if (copyType == 6) {
        DEBUG_TRACE_NORMAL(tag, "%s", "Reverse FlashCopy requested, enabling FlashCopy mapping autodelete");
    } else if (copyType == 5) {
        // Only copy type 5 asks for an incremental copy. This flag and the rates set it apart from
        // type 4, since both go out with the same CopyType.
        in.append(CIMParamValue("Incremental", CIMValue(true)));
    }
    // The name is read from the replica volume and sent for each copy type, including 6.
    in.append(CIMParamValue("ElementName", CIMValue(String(GetCIMProp(conn, replicaPath, "ElementName")))));
    if (copyType != 6) {
        int grainKey = 0;
        int grainSize = 256;
        registry.getRegInt(kRegSection, "IBMSVC_MAP_GRAIN_SIZE", grainKey);
        // Without a positive registry value GrainSize is left out of the call altogether. The 256
        // above is not sent as a general default; it only replaces a positive value other than 64
        // or 256. So 64 is sent as 64, 128 becomes 256, and 0 sends nothing.
        if (grainKey > 0) {
            DEBUG_TRACE(tag, "Registry Key [IBMSVC_MAP_GRAIN_SIZE], value = [%d].", grainKey);
            if (grainKey == 64 || grainKey == 256) {
                grainSize = grainKey;
            } else {
                DEBUG_TRACE(tag, "Invalid Map Grain Size [%d] provided. Setting the default value 256", grainKey);
            }
            DEBUG_TRACE_NORMAL(tag, "Setting the Map GrainSize = [%d]", grainSize);
            in.append(CIMParamValue("GrainSize", CIMValue(static_cast<Uint16>(grainSize))));
        }
    }
    // Types other than 6 are all sent as 4, including values this function has no special branch
    // for, such as 2 or 3.
    return copyType == 6 ? Uint16(5) : Uint16(4);
}
