// Synchronisation control of replication pairs ("ModifySynchronization") and synchronized sets
// (consistency groups of IBM SVC FlashCopy mappings) on the storage-configuration service.
#include "include/SmisAction.h"

#include "include/KXProviderVendor.h"
#include "platform/KXPlatformInfo.h"

#include <climits>
#include <cstdint>
#include <string>

using namespace Pegasus;

namespace {

// Registry section read here for the 3PAR job counts and for the two switches that decide the IBM
// SVC Force flag.
const char* const kRegSection = "Vellomarch";
const char* const kServiceClass = "CIM_StorageConfigurationService";
const char* const kVolumeClass = "CIM_StorageVolume";
const char* const kModifyMethod = "ModifySynchronization";
const char* const kSetRetValFormat = "%s : RetVal = %u (0x%x),  OutParams size = %u";

// A default-constructed CIMObjectPath has a null class name, so the lookups below report "not
// found" by leaving or returning such a path. Check it before using a resolved path as a method
// parameter.
bool HasClass(const CIMObjectPath& path) {
    return !path.getClassName().isNull();
}

// The operation code: the leading decimal number of text (optional sign, then digits; 0 when there
// is none), modulo 65536, so a negative number wraps.
Uint16 OperationCode(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    // The sign is consumed only in first position. Leading blanks are not skipped, so " 2" has no
    // leading number and yields 0, while "2abc" yields 2.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint32_t value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Masking at each digit keeps the value below 65536, so the multiplication can't overflow
        // 32 bits however long the text is, and the result still equals the whole number modulo
        // 65536. "65538" goes 6, 65, 655, 6553, then 65538 masked to 2.
        value = (value * 10u + static_cast<std::uint32_t>(text[i] - '0')) & 0xFFFFu;
        digits = true;
    }
    if (!digits) return 0;
    // Negation is done modulo 65536: "-1" gives 65535 and "-32767" gives 32769. The outer mask
    // matters for "-0", where 65536 - 0 would not fit and must become 0.
    return static_cast<Uint16>(negative ? (0x10000u - value) & 0xFFFFu : value);
}

// A positive registry count; def when the key is absent or holds 0 (clamped to an int).
int RegistryCount(const char* key, int def) {
    // Starts at 0 so that a key that isn't there looks the same as a stored 0; both select the
    // default.
    std::uint64_t value = 0;
    KXPlatformInfo().getNumber(kRegSection, key, value);
    if (value == 0) return def;
    // Compared as 64-bit before narrowing: a stored 3000000000 becomes 2147483647 instead of
    // turning negative in the cast.
    return value > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

}  // namespace

// --- synchronisation control ---

int SmisAction::ModifySync(KxCimConnection& conn, std::vector<std::string>& args, bool noWait) {
    static const char* const tag = "SMIS::ModifySync";
    static const char* const label = "ModifySync";
    // Positions are fixed: system name, operation number, source volume, replica volume. An
    // optional fifth entry, "Restore", is looked at further down for IBM SVC only. Checking the
    // size first makes the indexing of args[0] to args[3] valid.
    if (args.size() < 4) {
        DEBUG_TRACE(tag, "%s", "modsync: Insufficient params specified");
        DEBUG_TRACE(tag, "%s", "    need: SystemName OpType SrcVol RepVol");
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    try {
        const String nameSpaceText = conn.m_Cimom.GetNameSpace();
        const CIMNamespaceName nameSpace(nameSpaceText);
        CIMObjectPath service;
        // Fills in service, which is both the object the method is invoked on and the source of
        // the vendor id, so this has to succeed before any vendor-specific choice below.
        if (!ValidateSystemName(conn, args[0], kServiceClass, service)) {
            DEBUG_TRACE(tag, "Class %s for system %s not found", kServiceClass, args[0].c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        const unsigned int vendor = KXProviderVendor::GetVendorId(service);
        // Limits for following a job: 60 tries with a 10 second wait come to about 10 minutes. For
        // 3PAR the default is 720 tries, about two hours, and both numbers can be set in the
        // registry.
        int jobTries = 60;
        int jobWaitSecs = 10;
        if (vendor == VENDOR_3PAR) {
            jobTries = RegistryCount("n3PARJobRetryCount", 720);
            jobWaitSecs = RegistryCount("n3PARJobWaitSeconds", 10);
        }

        // The source: its own UUID trace, any system's volumes.
        CIMObjectPath source;
        // The volume may be given as a full object path or as a bare identifier. Text that doesn't
        // parse as a path is looked up as the Name property of a storage volume.
        if (!KxParseObjectPath(args[2], source)) {
            DEBUG_TRACE_NORMAL(tag, "Supplied source volume is not a object path, assuming UUID(Name: %s)",
                               args[2].c_str());
            source = GetObjPathByPropName(conn, kVolumeClass, "Name", String(args[2]));
        }
        if (!HasClass(source)) {
            DEBUG_TRACE(tag, "Class %s: Instance not found for Source volume Name %s", kVolumeClass, args[2].c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        DEBUG_TRACE_NORMAL(tag, "\tSourceVolume: %s", GetObjectPathString(source).c_str());

        const CIMObjectPath replica = ResolveVolumeArg(conn, tag, args[3], nullptr);
        if (!HasClass(replica)) {
            DEBUG_TRACE(tag, "Class %s: Instance not found for Replicated volume Name %s", kVolumeClass,
                        args[3].c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        DEBUG_TRACE_NORMAL(tag, "RepVol: %s", GetObjectPathString(replica).c_str());

        // The operation acts on the existing relation between the two volumes, not on the volumes
        // themselves. Both ends must therefore be resolved first, and a pair without a relation
        // ends here with nothing sent to the array.
        const CIMObjectPath syncPath = GetSyncPath(conn, nameSpaceText, args[0], source, replica);
        if (!HasClass(syncPath)) {
            DEBUG_TRACE(tag, "%s", "Modsync operation failed due to empty sync path");
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        DEBUG_TRACE_NORMAL(tag, "\tSync Path: %s", GetObjectPathString(syncPath).c_str());

        const Uint16 operation = OperationCode(args[1]);
        // On 3PAR, operation 2 takes two calls: a resynchronisation (operation 4) on the same
        // relation, then the requested operation through the common path below. Other operations
        // and vendors go straight to that path.
        if (vendor == VENDOR_3PAR && operation == 2) {
            DEBUG_TRACE_NORMAL(tag, "%s", "Going to perform 3PAR ReSync peration");
            Array<CIMParamValue> resyncIn;
            // The cast picks the CIM type: a plain 4 would build a signed 32-bit value instead of
            // the uint16 used for Operation throughout.
            resyncIn.append(CIMParamValue("Operation", CIMValue(static_cast<Uint16>(4))));
            resyncIn.append(CIMParamValue("Synchronization", CIMValue(syncPath)));
            const int resync = ReSync(conn, nameSpace, service, resyncIn);
            // ReSync returns 0 only once the call, or the job it started, has ended well. Any
            // other result stops here, so the pair isn't detached from a copy that was not brought
            // up to date.
            if (resync != 0) return resync;
        }

        DEBUG_TRACE_NORMAL(tag, "Going to perform ModSync [%s] operation", args[1].c_str());
        Array<CIMParamValue> in;
        in.append(CIMParamValue("Operation", CIMValue(operation)));
        in.append(CIMParamValue("Synchronization", CIMValue(syncPath)));
        if (vendor == VENDOR_IBMTSSVC) {
            // Force is sent for these three operations only; for others the parameter is left out
            // altogether rather than sent as false. Operations 2 and 32769 always get true, and
            // only 8 depends on the state of the mapping.
            if (operation == 2 || operation == 8 || operation == 32769) {
                const bool force = IBMSVCForceFlag(conn, operation, syncPath);
                in.append(CIMParamValue("Force", CIMValue(force)));
                DEBUG_TRACE_NORMAL(tag, "Option force [%d] selected for IBMSVC ModifySync opertion", force ? 1 : 0);
            }
            // Matched exactly and case-sensitively; any other fifth argument is ignored, as is
            // "Restore" for other vendors.
            if (args.size() > 4 && args[4] == "Restore") in.append(CIMParamValue("Restore", CIMValue(true)));
        }

        DEBUG_TRACE_NORMAL(tag, "%s: [Method - %s] [Job retry count - %d] [Job wait seconds - %d]", tag, label,
                           jobTries, jobWaitSecs);
        PrintParamSet(in, false);
        Array<CIMParamValue> out;
        const Uint32 retVal = InvokeActionMethod(conn, nameSpace, service, kModifyMethod, in, out, tag, false,
                                                 kRetValFormat, label);
        // With noWait a started job counts as success: the caller gets 0 while the job may still
        // be running and learns nothing of how it ends. Other return values, errors included,
        // still go through FinishActionMethod.
        if (retVal == static_cast<Uint32>(SMIS_RET_JOB_STARTED) && noWait) {
            DEBUG_TRACE_NORMAL(tag, "%s: Job started", label);
            PrintParamSet(out, false);
            return 0;
        }
        return FinishActionMethod(conn, tag, label, retVal, out, vendor, jobTries, jobWaitSecs);
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_FILE, label, SMIS_ERR_INTERNAL)
}

// Decides the Force parameter for an IBM SVC call. The answer starts as true and each later test
// can only lower it to false, so the order of the tests doesn't matter. It reads the mapping's
// properties over the connection only for operation 8.
bool SmisAction::IBMSVCForceFlag(KxCimConnection& conn, Uint16 operation, const CIMObjectPath& syncPath) {
    static const char* const tag = "SMIS::ModifySync";
    bool force = true;
    if (operation != 8) return force;
    const std::string copyRateText = GetCIMProp(conn, syncPath, "CopyRate");
    const std::string syncStateText = GetCIMProp(conn, syncPath, "SyncState");
    const long copyRate = str2num<long>(copyRateText);
    const long syncState = str2num<long>(syncStateText);
    DEBUG_TRACE_NORMAL(tag, "Background copy rate [%s] Sync state [%s] for [%s] ", copyRateText.c_str(),
                       syncStateText.c_str(), GetObjectPathString(syncPath).c_str());
    // In these two states Force is dropped whatever the copy rate or the registry says.
    if (syncState == 11 || syncState == 6) force = false;
    std::uint64_t enableForceSE = 0;
    std::uint64_t disableForceFC = 0;
    KXPlatformInfo().getNumber(kRegSection, "nIBMSVCEnableForceSEFCStop", enableForceSE);
    KXPlatformInfo().getNumber(kRegSection, "nIBMSVCDisableForceFCStop", disableForceFC);
    DEBUG_TRACE_NORMAL(tag, "Regkeys nIBMSVCEnableForceSEFCStop [%lu] nIBMSVCDisableForceFCStop [%lu]",
                       static_cast<unsigned long>(enableForceSE), static_cast<unsigned long>(disableForceFC));
    // With neither key set, a mapping with copy rate 0 is stopped without Force and one with rate
    // 50 with it. A nonzero nIBMSVCEnableForceSEFCStop restores Force for rate 0;
    // nIBMSVCDisableForceFCStop removes it for positive rates, but only when it is exactly 1.
    if (enableForceSE == 0 && copyRate == 0) force = false;
    if (disableForceFC == 1 && copyRate > 0) force = false;
    return force;
}

// Sends the prepared parameters as one ModifySynchronization call and waits for any job it starts.
// ModifySync relies on the result: 0 lets the detach go ahead, anything else is returned to its
// own caller.
int SmisAction::ReSync(KxCimConnection& conn, const CIMNamespaceName& nameSpace, const CIMObjectPath& servicePath,
                       const Array<CIMParamValue>& inParams) {
    static const char* const tag = "SMIS::ReSync";
    static const char* const label = "Resync";
    const unsigned int vendor = KXProviderVendor::GetVendorId(servicePath);
    Array<CIMParamValue> out;
    const Uint32 retVal = InvokeActionMethod(conn, nameSpace, servicePath, kModifyMethod, inParams, out, tag, false,
                                             kRetValFormat, label);
    const bool jobStarted = retVal == static_cast<Uint32>(SMIS_RET_JOB_STARTED);
    if (jobStarted) {
        DEBUG_TRACE(tag, "%s: Job started", label);
    } else if (retVal != 0 && vendor == VENDOR_IBMTSSVC) {
        ReportIBMSVCError(tag, retVal);
    }
    PrintParamSet(out, false);
    // Without a job the method has already finished, and its return value is the final result, 0
    // included.
    if (!jobStarted) return static_cast<int>(retVal);
    // This wait uses its own fixed limits, 60 and 1, not the registry counts ModifySync reads for
    // 3PAR.
    const KxMethodOutcome& o = FollowMethodJob(conn, tag, 60, 1);
    if (o.done()) return 0;
    // Nothing shows the pair resynchronised: the detach after it is not sent.
    if (o.unread()) return SMIS_ERR_INTERNAL;
    return o.jobEnd;
}

// Detaching is ModifySync with operation 2, so it inherits the volume lookup, the
// resynchronisation first on 3PAR and Force on IBM SVC.
int SmisAction::DetachVol(KxCimConnection& conn, std::vector<std::string>& args) {
    static const char* const tag = "SMIS::DetachVol";
    if (args.size() < 3) {
        DEBUG_TRACE(tag, "%s", "detachvol: Insufficient params specified");
        DEBUG_TRACE(tag, "%s", "    need: SystemName SrcVolumeID RepVolumeID");
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    try {
        // The operation is inserted between system and source to match the order ModifySync
        // expects. With just four entries "Restore" can't be requested, and passing false for
        // noWait makes the call follow a started job.
        std::vector<std::string> modifyArgs{args[0], "2", args[1], args[2]};
        return ModifySync(conn, modifyArgs, false);
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_FILE_PLAIN_UNKNOWN, "DetachVol", SMIS_ERR_INTERNAL)
}

// --- synchronized sets ---

CIMObjectPath SmisAction::ResolveSynchronizedSet(KxCimConnection& conn, const char* tag, const std::string& setPath,
                                                 const std::string& setName, const char* setClass) {
    // A path that parses wins and costs no lookup, and the name is then not compared with it. An
    // empty or unparsable path falls back to a search by ElementName in the class the caller
    // names.
    if (!setPath.empty()) {
        CIMObjectPath path;
        if (KxParseObjectPath(setPath, path)) return path;
        DEBUG_TRACE_NORMAL(tag, "%s", "Supplied Synchronization Set is not an object path, assuming Name");
    }
    return GetObjPathByPropName(conn, setClass, "ElementName", String(setName));
}

// Creates a named set and, when the provider finishes at once, hands its path back through
// params.SetPath. The provider's return code is passed on as it is: a started job is not followed
// here, so the caller sees the job-started code.
int SmisAction::CreateSynchronizedSet(KxCimConnection& conn, CreateSynchronizedSet_PARAMS& params) {
    static const char* const method = "CreateSynchronizedSet";
    static const char* const tag = method;
    DEBUG_TRACE_NORMAL(tag, "%s: SystemName = %s", method, params.SystemName.c_str());
    DEBUG_TRACE_NORMAL(tag, "SynchronizedSet name [%s]", params.SetName.c_str());
    DEBUG_TRACE_NORMAL(tag, "SynchronizedSet type [%d]", static_cast<int>(params.CopyType));
    if (params.SystemName.empty() || params.SetName.empty()) {
        DEBUG_TRACE(tag, "%s : createsyncset: insufficient args specified, need:", method);
        DEBUG_TRACE(tag, "%s", "\tSystemName SetName CopyType");
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    try {
        const CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());
        CIMObjectPath service;
        if (!ValidateSystemName(conn, params.SystemName, kServiceClass, service)) {
            DEBUG_TRACE(tag, "Class %s for system %s not found", kServiceClass, params.SystemName.c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        const unsigned int vendor = KXProviderVendor::GetVendorId(service);
        Array<CIMParamValue> in;
        in.append(CIMParamValue("ElementName", CIMValue(String(params.SetName))));
        in.append(CIMParamValue("CopyType", CIMValue(static_cast<Uint16>(params.CopyType))));
        Array<CIMParamValue> out;
        const Uint32 retVal =
            InvokeActionMethod(conn, nameSpace, service, method, in, out, tag, false, kSetRetValFormat);
        if (vendor == VENDOR_IBMTSSVC && retVal != 0 && retVal != static_cast<Uint32>(SMIS_RET_JOB_STARTED))
            ReportIBMSVCError(tag, retVal);
        // Only an immediate success is searched for the new set. After an error or a started job,
        // params.SetPath keeps whatever the caller put in it.
        if (retVal == 0) {
            for (Uint32 i = 0; i < out.size(); ++i) {
                const CIMValue& value = out[i].getValue();
                // The type is tested before the value is read because CIMValue::get throws on a
                // type mismatch, and an array of references doesn't fit a single path either.
                if (value.getType() != CIMTYPE_REFERENCE || value.isArray()) continue;
                if (std::string(out[i].getParameterName().c_str()) != "Set") continue;
                CIMObjectPath set;  // a null reference reads as the empty path
                if (!value.isNull()) value.get(set);
                params.SetPath = set.toString().str();
                break;
            }
        }
        PrintParamSet(out, false);
        return static_cast<int>(retVal);
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_METHOD_FILE_LOWER, method, SMIS_ERR_INTERNAL)
}

// Applies an operation to an existing set. SetName is required even when SetPath is given, since
// it is the fallback for a path that doesn't parse. As with creation, a started job's code is
// returned without waiting.
int SmisAction::ModifySynchronizedSet(KxCimConnection& conn, ModifySynchronizedSet_PARAMS& params) {
    static const char* const method = "ModifySynchronizedSet";
    static const char* const tag = method;
    DEBUG_TRACE_NORMAL(tag, "%s: SystemName = %s", method, params.SystemName.c_str());
    DEBUG_TRACE_NORMAL(tag, "SynchronizedSet name [%s]", params.SetName.c_str());
    DEBUG_TRACE_NORMAL(tag, "Operation [%d]", static_cast<int>(params.Operation));
    DEBUG_TRACE_NORMAL(tag, "SyncPath [%s]", params.SetPath.c_str());
    if (params.SystemName.empty() || params.SetName.empty()) {
        DEBUG_TRACE(tag, "%s : modsyncset: insufficient args specified, need:", method);
        DEBUG_TRACE(tag, "%s", "\tSystemName SetName operation");
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    try {
        const CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());
        const CIMObjectPath set =
            ResolveSynchronizedSet(conn, tag, params.SetPath, params.SetName, "IBMTSSVC_SynchronizedSet");
        CIMObjectPath service;
        if (!ValidateSystemName(conn, params.SystemName, kServiceClass, service)) {
            DEBUG_TRACE(tag, "Class %s for system %s not found", kServiceClass, params.SystemName.c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        const unsigned int vendor = KXProviderVendor::GetVendorId(service);
        Array<CIMParamValue> in;
        in.append(CIMParamValue("SynchronizedSet", CIMValue(set)));
        in.append(CIMParamValue("Operation", CIMValue(static_cast<Uint16>(params.Operation))));
        // Operations 0 (add) and 1 (remove) concern one FlashCopy mapping and need its path;
        // without it the method returns before anything is sent. Other operations act on the set
        // alone, and a supplied mapping path is ignored.
        if (params.Operation == 0 || params.Operation == 1) {
            if (params.FcMappingPath.empty()) {
                DEBUG_TRACE(tag, "%s", "FC Mapping parameter not found to add to Consistency Group");
                return SMIS_ERR_NOT_IN_REPOSITORY;
            }
            DEBUG_TRACE_NORMAL(tag, "%s FC mapping [%s] to ConsistencyGroup [%s]",
                               params.Operation == 0 ? "Adding" : "Removing", params.FcMappingPath.c_str(),
                               params.SetName.c_str());
            // Unlike the set's path, the mapping's has no lookup by name behind it: text that
            // isn't a valid object path makes the constructor throw, which ends the call in the
            // handler below.
            in.append(CIMParamValue("Synchronization", CIMValue(CIMObjectPath(String(params.FcMappingPath)))));
        }
        Array<CIMParamValue> out;
        const Uint32 retVal =
            InvokeActionMethod(conn, nameSpace, service, method, in, out, tag, false, kSetRetValFormat);
        if (vendor == VENDOR_IBMTSSVC && retVal != 0 && retVal != static_cast<Uint32>(SMIS_RET_JOB_STARTED))
            ReportIBMSVCError(tag, retVal);
        PrintParamSet(out, false);
        return static_cast<int>(retVal);
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_METHOD_FILE_LOWER, method, SMIS_ERR_INTERNAL)
}

// Deletes the set found by path or, failing that, by name. The provider's code is returned
// unchanged, so a job-started result means the deletion has been accepted but not confirmed.
int SmisAction::DeleteSynchronizedSet(KxCimConnection& conn, DeleteSynchronizedSet_PARAMS& params) {
    static const char* const method = "DeleteSynchronizedSet";
    static const char* const tag = method;
    if (params.SystemName.empty() || params.SetName.empty()) {
        DEBUG_TRACE(tag, "%s : insufficient args specified, need:", method);
        DEBUG_TRACE(tag, "%s", "\tSystemName SetName");
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    try {
        const CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());
        const CIMObjectPath set = ResolveSynchronizedSet(conn, tag, params.SetPath, params.SetName,
                                                         "IBMTSSVC_FlashCopyStorageSynchronizedSet");
        CIMObjectPath service;
        if (!ValidateSystemName(conn, params.SystemName, kServiceClass, service)) {
            DEBUG_TRACE(tag, "Class %s for system %s not found", kServiceClass, params.SystemName.c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        const unsigned int vendor = KXProviderVendor::GetVendorId(service);
        DEBUG_TRACE_NORMAL(tag, "%s: SystemName = %s", method, params.SystemName.c_str());
        DEBUG_TRACE_NORMAL(tag, "SynchronizedSet name [%s]", params.SetName.c_str());
        DEBUG_TRACE_NORMAL(tag, "SynchronizedSet Path [%s]", GetObjectPathString(set).c_str());
        DEBUG_TRACE_NORMAL(tag, "Force [%d]", 1);
        Array<CIMParamValue> in;
        // The parameter is called "Set" in this call but "SynchronizedSet" in
        // ModifySynchronizedSet; the names belong to the provider's methods and can't be shared
        // between the two.
        in.append(CIMParamValue("Set", CIMValue(set)));
        // Force is fixed to true; callers have no way to ask for an unforced deletion.
        in.append(CIMParamValue("Force", CIMValue(true)));
        Array<CIMParamValue> out;
        const Uint32 retVal =
            InvokeActionMethod(conn, nameSpace, service, method, in, out, tag, false, kSetRetValFormat);
        if (vendor == VENDOR_IBMTSSVC && retVal != 0 && retVal != static_cast<Uint32>(SMIS_RET_JOB_STARTED))
            ReportIBMSVCError(tag, retVal);
        PrintParamSet(out, false);
        return static_cast<int>(retVal);
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_METHOD_FILE_LOWER, method, SMIS_ERR_INTERNAL)
}
