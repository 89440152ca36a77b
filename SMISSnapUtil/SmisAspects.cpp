// Synchronisation aspects (point-in-time copies) through the replication service:
// "CreateSynchronizationAspect" of one volume or replication group and its list form
// "CreateListSynchronizationAspect". Both take named text arguments.
#include "include/SmisAction.h"

#include "include/KXProviderVendor.h"

#include <climits>
#include <cstdlib>
#include <string>

using namespace Pegasus;

namespace {

using NamedArgs = std::map<std::string, std::string>;

const char* const kReplicationServiceClass = "SNIA_ReplicationService";
const char* const kGroupClass = "CIM_ReplicationGroup";
const char* const kSingleMethod = "CreateSynchronizationAspect";
const char* const kListMethod = "CreateListSynchronizationAspect";
const char* const kSingleTag = "SMIS::CreateSynchronizationAspect";
const char* const kListTag = "SMIS::CreateListSynchronizationAspect";
const char* const kMinimumEntries = "%s: Validation Failed: Insufficient Parameters";
const char* const kNoSyncType = "SyncType is not provided. Cannot continue as it is required.";
const char* const kServiceAccessPointText = "NULL (always)";
// Counts the entries of the map and not which keys they are; required keys are tested one by one
// later.
const size_t kMinArgs = 3;
// The number of tries for a followed job, with kJobIntervalSecs as the interval. The list form can
// raise it through ListJobPolls, but not lower it.
const int kJobPolls = 10;
const int kJobIntervalSecs = 1;

// Tests presence alone, so a key with the text "null" counts here, while IsGiven turns it down.
// The choice between the two decides whether "null" means left out.
bool HasKey(const NamedArgs& args, const char* key) {
    return args.find(key) != args.end();
}

// Given: the key is present and its text is not exactly "null".
bool IsGiven(const NamedArgs& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->second != "null";
}

// The key's text; empty when the key is missing.
std::string TextOf(const NamedArgs& args, const char* key) {
    auto it = args.find(key);
    return it == args.end() ? std::string() : it->second;
}

// A number argument as atoi reads it (leading decimal number, 0 when none), kept in its low 16 bits.
// Read through strtol and held to the int range, so an overlong number cannot overflow.
Uint16 NumberOf(const std::string& text) {
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    // Keeps the value modulo 65536: "70000" becomes 4464, "-1" becomes 65535, and text without a
    // leading number becomes 0.
    return static_cast<Uint16>(static_cast<unsigned int>(static_cast<int>(value)) & 0xFFFFu);
}

// A path that was never filled has a null class name, which is how the callers recognise a lookup
// that found nothing.
bool HasClass(const CIMObjectPath& path) {
    return !path.getClassName().isNull();
}

// The last argument marks the parameter as typed, so its CIM type goes with it. This matters most
// for null values, which show no type by their content.
CIMParamValue Typed(const char* name, const CIMValue& value) {
    return CIMParamValue(String(name), value, true);
}

// The job polls of the list form: 10, or the "WatchJobRetryAttempts" number when it is above 10.
int ListJobPolls(const NamedArgs& args) {
    auto it = args.find("WatchJobRetryAttempts");
    if (it == args.end()) return kJobPolls;
    long value = std::strtol(it->second.c_str(), nullptr, 10);
    // Text without a number reads as 0 and falls back here too: "abc" and "5" both give 10, while
    // "25" gives 25.
    if (value <= kJobPolls) return kJobPolls;
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace

// Maps the answer of either aspect method to a result, following the job only when watchJob is
// set. It reads the outcome that SendMethod left in m_LastOutcome, so no other send may come
// between the two.
int SmisAction::FinishAspectMethod(KxCimConnection& conn, const char* tag, const char* method, Uint32 retVal,
                                   Array<CIMParamValue>& out, bool watchJob, int jobTries) {
    if (retVal == 0) {
        DEBUG_TRACE(tag, "%s: Method returned, retVal = %u (0x%x)", method, retVal, retVal);
        PrintParamSet(out, false);
        return 0;
    }
    if (retVal == static_cast<Uint32>(SMIS_RET_JOB_STARTED)) {
        DEBUG_TRACE_NORMAL(tag, "%s: Job started", method);
        // Without watching, a started job counts as success: 0 means that the provider accepted
        // the request, not that the copy exists. The recorded outcome stays unread in that case.
        if (!watchJob) {
            PrintParamSet(out, false);
            return 0;
        }
        const KxMethodOutcome& o = FollowMethodJob(conn, tag, jobTries, kJobIntervalSecs);
        if (o.done()) return 0;
        // Nothing shows the PiT made: never an answer of success (the caller settles it).
        if (o.unread()) return SMIS_ERR_INTERNAL;
        // The job ended without success, so its end state becomes the result.
        return o.jobEnd;
    }
    DEBUG_TRACE(tag, "%s: Method failed, retVal = %u (0x%x)", method, retVal, retVal);
    PrintParamSet(out, true);
    return static_cast<int>(retVal);
}

// Checks and resolves all arguments before anything is sent, so a missing SyncType or an unknown
// system, volume or group returns its error without a method call. It then builds the request in a
// volume or a group form and hands the answer to FinishAspectMethod. Argument keys are
// case-sensitive: this method reads "mode" and "consistency", the list form "Mode" and
// "Consistency".
int SmisAction::CreateSynchronizationAspect(KxCimConnection& conn, const NamedArgs& args, Array<CIMParamValue>& out) {
    const char* const tag = kSingleTag;
    const char* const method = kSingleMethod;
    if (args.size() < kMinArgs) {
        DEBUG_TRACE(tag, kMinimumEntries, method);
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    ForgetOutcome();
    try {
        const std::string systemName = TextOf(args, "SystemName");
        const CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());

        CIMObjectPath servicePath;
        // Besides checking the system, this fills servicePath, which is both the target of the
        // call and the source of the vendor id.
        if (!ValidateSystemName(conn, systemName, kReplicationServiceClass, servicePath)) {
            DEBUG_TRACE(tag, "Class %s for system %s not found", kReplicationServiceClass, systemName.c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        // Taken from the class name of the service found: one that starts with "Symm_" gives
        // VENDOR_EMC, which later decides whether the job is followed.
        const unsigned int vendorId = KXProviderVendor::GetVendorId(servicePath);

        const bool nameGiven = IsGiven(args, "Name");
        // A name left out or given as "null" is sent as a CIM null, not as an empty string.
        const std::string name = nameGiven ? TextOf(args, "Name") : std::string();

        if (!HasKey(args, "SyncType")) {
            DEBUG_TRACE(tag, "%s", kNoSyncType);
            return SMIS_ERR_INVALID_PARAM;
        }
        const Uint16 syncType = NumberOf(TextOf(args, "SyncType"));

        const bool modeGiven = IsGiven(args, "mode");
        const std::string modeText = modeGiven ? TextOf(args, "mode") : std::string();

        // Presence alone is tested, so whatever text stands under the key is resolved as a volume.
        const bool elementPresent = HasKey(args, "SourceElement");
        CIMObjectPath sourcePath;
        if (elementPresent) {
            const std::string text = TextOf(args, "SourceElement");
            // Passing the system name ties a lookup by volume name to that system, since another
            // array may hold a volume of the same name.
            sourcePath = ResolveVolumeArg(conn, tag, text, &systemName);
            // A lookup that found nothing leaves a path without a class. Stopping here keeps an
            // empty reference out of the request.
            if (!HasClass(sourcePath)) {
                DEBUG_TRACE(tag, " LUN UUID %s not found", text.c_str());
                return SMIS_ERR_NOT_IN_REPOSITORY;
            }
            DEBUG_TRACE_NORMAL(tag, "SrcVol: %s", GetObjectPathString(sourcePath).c_str());
        }

        const bool groupGiven = IsGiven(args, "SourceGroup");
        const std::string groupText = groupGiven ? TextOf(args, "SourceGroup") : std::string();
        CIMObjectPath groupPath;
        if (groupGiven) {
            // The group may be given as an object path or as its ElementName; text that does not
            // parse is taken as the name.
            if (!KxParseObjectPath(groupText, groupPath)) {
                DEBUG_TRACE_NORMAL(tag, "%s", "Supplied source group is not a object path, assuming Element Name");
                // The group of that name on the system named, not one of another array.
                groupPath = GetObjPathByPropName(conn, systemName, kGroupClass, "ElementName", String(groupText), true);
            }
            // Covers both ways of getting the path, so a group that was asked for but not found
            // ends the call here.
            if (!HasClass(groupPath)) {
                DEBUG_TRACE(tag, " Replication Group %s not found", groupText.c_str());
                return SMIS_ERR_NOT_IN_REPOSITORY;
            }
        }

        // Only the presence of the key counts. Its text is not read, and the parameter goes out as
        // a null reference.
        const bool sapPresent = HasKey(args, "ServiceAccessPoint");
        const bool rsdGiven = IsGiven(args, "replicationSettingData");
        const std::string rsdText = rsdGiven ? TextOf(args, "replicationSettingData") : std::string();
        const bool consistencyGiven = IsGiven(args, "consistency");
        const std::string consistencyText = consistencyGiven ? TextOf(args, "consistency") : std::string();

        // A "consistency" value asks for the group form. Without "SourceGroup" no group is named: the
        // request then carries a null SourceGroup reference (and a null SourceElement), which the
        // provider refuses, rather than an empty path or a PiT of the volume the caller did not ask for.
        const bool groupForm = groupGiven || consistencyGiven;
        // The group form wins when both sources are given. The volume was still resolved above, so
        // an unknown one fails the call although its path would not be sent.
        const bool elementForm = !groupForm && elementPresent;

        Array<CIMParamValue> in;
        in.append(Typed("Name", nameGiven ? CIMValue(String(name)) : MakeCimNullVal(CIMTYPE_STRING, false)));
        in.append(Typed("SyncType", CIMValue(syncType)));
        // A mode left out goes as a typed null, which the provider can tell apart from a mode of
        // 0.
        in.append(Typed("Mode", modeGiven ? CIMValue(NumberOf(modeText)) : MakeCimNullVal(CIMTYPE_UINT16, false)));
        // The form in use fills its own source and sends the other one as null. With neither a
        // volume nor a group form, all three parameters are left out of the request.
        if (elementForm) {
            in.append(Typed("SourceElement", CIMValue(sourcePath)));
            in.append(Typed("SourceGroup", MakeCimNullVal(CIMTYPE_REFERENCE, false)));
            in.append(Typed("Consistency", MakeCimNullVal(CIMTYPE_UINT16, false)));
        } else if (groupForm) {
            in.append(Typed("SourceElement", MakeCimNullVal(CIMTYPE_REFERENCE, false)));
            in.append(Typed("SourceGroup",
                            groupGiven ? CIMValue(groupPath) : MakeCimNullVal(CIMTYPE_REFERENCE, false)));
            // A group without a consistency value sends null here, so 0 goes out only when the
            // caller's text reads as 0.
            in.append(Typed("Consistency", consistencyGiven ? CIMValue(NumberOf(consistencyText))
                                                            : MakeCimNullVal(CIMTYPE_UINT16, false)));
        }
        if (sapPresent) in.append(Typed("ServiceAccessPoint", MakeCimNullVal(CIMTYPE_REFERENCE, false)));

        DEBUG_TRACE_NORMAL(tag, "%s", "CreateSynchronizationAspect Parameters");
        DEBUG_TRACE_NORMAL(tag, "Name - %s", name.c_str());
        DEBUG_TRACE_NORMAL(tag, "SyncType - %d", static_cast<int>(syncType));
        DEBUG_TRACE_NORMAL(tag, "Mode - %s", modeText.c_str());
        // The path is turned into text only when it was filled; otherwise the trace shows an empty
        // value.
        DEBUG_TRACE_NORMAL(tag, "SourceElement - %s",
                           HasClass(sourcePath) ? GetObjectPathString(sourcePath).c_str() : "");
        DEBUG_TRACE_NORMAL(tag, "SourceGroup - %s", groupForm ? groupText.c_str() : "None");
        DEBUG_TRACE_NORMAL(tag, "Consistency - %s", groupForm ? consistencyText.c_str() : "None");
        DEBUG_TRACE_NORMAL(tag, "ServiceAccessPoint - %s", kServiceAccessPointText);
        DEBUG_TRACE_NORMAL(tag, "ReplicationSettingData - %s", rsdText.c_str());

        const Uint32 retVal = SendMethod(conn, nameSpace, servicePath, method, in, out);
        // Only for VENDOR_EMC is a started job followed to its end. For other vendors the call
        // returns 0 as soon as the job has started.
        return FinishAspectMethod(conn, tag, method, retVal, out, vendorId == VENDOR_EMC, kJobPolls);
    }
    // Supplies the handlers for the try block above, so exceptions passed on by SendMethod and the
    // lookups arrive here.
    KX_ACTION_CATCH(tag, KX_HANDLERS_FILE, method, SMIS_ERR_INTERNAL)
}

// Creates aspects for several volumes in one request, with names and sources given as lists split
// at '|'. It has no group form, accepts a ready service path and follows a started job for every
// vendor. As in the single form, all arguments are resolved before the one send.
int SmisAction::CreateListSynchronizationAspect(KxCimConnection& conn, const NamedArgs& args,
                                                Array<CIMParamValue>& out) {
    const char* const tag = kListTag;
    const char* const method = kListMethod;
    if (args.size() < kMinArgs) {
        DEBUG_TRACE(tag, kMinimumEntries, method);
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    try {
        const std::string systemName = TextOf(args, "SystemName");
        const CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());

        CIMObjectPath servicePath;
        // A given path is used as it stands and skips the system check. The system name still
        // serves to resolve the volumes below, so it matters in both cases.
        if (IsGiven(args, "ServicePath")) {
            servicePath = CIMObjectPath(String(TextOf(args, "ServicePath")));
        } else if (!ValidateSystemName(conn, systemName, kReplicationServiceClass, servicePath)) {
            DEBUG_TRACE(tag, "Class [%s] for system [%s] not found", kReplicationServiceClass, systemName.c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        const unsigned int vendorId = KXProviderVendor::GetVendorId(servicePath);

        const bool namesGiven = IsGiven(args, "Names");
        Array<String> names;
        // "snapA|snapB" gives two names. The number of names is not compared here with the number
        // of source volumes.
        if (namesGiven) names = InputToStringArray(TextOf(args, "Names"), '|');

        if (!HasKey(args, "SyncType")) {
            DEBUG_TRACE(tag, "%s", kNoSyncType);
            return SMIS_ERR_INVALID_PARAM;
        }
        const Uint16 syncType = NumberOf(TextOf(args, "SyncType"));

        const bool modeGiven = IsGiven(args, "Mode");
        const std::string modeText = modeGiven ? TextOf(args, "Mode") : std::string();

        const bool elementsPresent = HasKey(args, "SourceElements");
        Array<CIMObjectPath> sources;
        if (elementsPresent) {
            // Paths are appended in the order of the text, so the order of the sources follows the
            // caller's list.
            for (const std::string& element : StringToVector(TextOf(args, "SourceElements"), '|')) {
                CIMObjectPath path;
                // The first volume that cannot be resolved ends the whole call. Nothing has been
                // sent by then, so no part of the list is carried out.
                if (!GetVolumeObjectPath(conn, systemName, element, path, vendorId)) return SMIS_ERR_NOT_IN_REPOSITORY;
                sources.append(path);
            }
        }

        const bool sapPresent = HasKey(args, "ServiceAccessPoint");
        const bool rsdGiven = IsGiven(args, "replicationSettingData");
        const std::string rsdText = rsdGiven ? TextOf(args, "replicationSettingData") : std::string();
        const bool consistencyGiven = IsGiven(args, "Consistency");
        const std::string consistencyText = consistencyGiven ? TextOf(args, "Consistency") : std::string();

        Array<CIMParamValue> in;
        // The true asks for a null of array type, matching the string array sent when names are
        // given.
        in.append(Typed("Names", namesGiven ? CIMValue(names) : MakeCimNullVal(CIMTYPE_STRING, true)));
        in.append(Typed("SyncType", CIMValue(syncType)));
        in.append(Typed("Mode", modeGiven ? CIMValue(NumberOf(modeText)) : MakeCimNullVal(CIMTYPE_UINT16, false)));
        if (elementsPresent) in.append(Typed("SourceElements", CIMValue(sources)));
        // A given value is sent even without sources. The null stands in only when sources are
        // present, and with neither the parameter is left out.
        if (consistencyGiven)
            in.append(Typed("Consistency", CIMValue(NumberOf(consistencyText))));
        else if (elementsPresent)
            in.append(Typed("Consistency", MakeCimNullVal(CIMTYPE_UINT16, false)));
        if (sapPresent) in.append(Typed("ServiceAccessPoint", MakeCimNullVal(CIMTYPE_REFERENCE, false)));

        DEBUG_TRACE_NORMAL(tag, "%s", "CreateListSynchronizationAspect Parameters");
        DEBUG_TRACE_NORMAL(tag, "SyncType [%d]", static_cast<int>(syncType));
        DEBUG_TRACE_NORMAL(tag, "Mode [%s]", modeText.c_str());
        DEBUG_TRACE_NORMAL(tag, "ServiceAccessPoint [%s]", kServiceAccessPointText);
        DEBUG_TRACE_NORMAL(tag, "Consistency [%s]", consistencyGiven ? consistencyText.c_str() : "None");
        DEBUG_TRACE_NORMAL(tag, "ReplicationSettingData [%s]", rsdText.c_str());

        const Uint32 retVal = SendMethod(conn, nameSpace, servicePath, method, in, out);
        // The caller's number of tries is read only when a job was started, since the other
        // answers need no polling.
        const int polls = retVal == static_cast<Uint32>(SMIS_RET_JOB_STARTED) ? ListJobPolls(args) : kJobPolls;
        // The true makes the job followed whatever the vendor, so 0 from this method means that
        // the provider answered 0 or that the job was seen to finish.
        return FinishAspectMethod(conn, tag, method, retVal, out, true, polls);
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_FILE, method, SMIS_ERR_INTERNAL)
}
