// Settings-state modification of PiTs ("ModifySettingsDefineState" and its list form) and replica
// synchronisation of PiT views and replica lists ("ModifyReplicaSynchronization",
// "ModifyListSynchronization") on the replication service.
#include "include/SmisAction.h"

#include "include/KXProviderVendor.h"

#include <cstdint>
#include <string>

using namespace Pegasus;

namespace {

// Lookups by these names also have to find the vendor's own classes: ClassPrefix reads the vendor
// prefix off the paths that come back, not off these constants.
const char* const kServiceClass = "SNIA_ReplicationService";
const char* const kVolumeClass = "CIM_StorageVolume";
const char* const kSettingsStateClass = "CIM_SettingsDefineState";

using NamedArgs = std::map<std::string, std::string>;

// A path without a class name is how this file recognises "not found": a default-built
// CIMObjectPath has none, so lookup results are tested here before they are used.
bool HasClass(const CIMObjectPath& path) { return !path.getClassName().isNull(); }

// A number as atoi reads it (leading blanks, optional sign, digits; 0 without digits), kept in its
// low 16 bits. Computed modulo 65536 so that a long digit run cannot overflow.
Uint16 Number16(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    // The increment steps past either sign, and the comparison then looks at the character just
    // passed, so "+5" and "-5" both go on at the digit and only the second is negative.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint32_t value = 0;
    // Masking after each digit keeps value at 65535 or less, so the next step reaches at most
    // 65535 * 10 + 9 = 655359, far inside 32 bits. For "65537" the value is 6553 before the last
    // digit, then 65537, which the mask turns into 1.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = (value * 10u + static_cast<std::uint32_t>(text[i] - '0')) & 0xFFFFu;
    // Negation is also modulo 65536: "-1" gives 65535. The outer mask is needed for "-0", where
    // 0x10000 - 0 would otherwise not fit in 16 bits.
    return static_cast<Uint16>(negative ? (0x10000u - value) & 0xFFFFu : value);
}

// The E-Series class prefix: the class name up to its first "_" (all of it without one).
std::string ClassPrefix(const CIMObjectPath& path) {
    const std::string name = path.getClassName().getString().str();
    // Without an underscore find answers npos, and substr then takes the whole name. A class
    // "ABC_ReplicationService" gives "ABC", to which callers add a suffix such as "_PiT".
    return name.substr(0, name.find('_'));
}

// Null means the key is absent; a key with an empty value still gives a pointer. The pointer leads
// into the map, so it holds only while the caller's map keeps that entry unchanged.
const std::string* Find(const NamedArgs& args, const char* key) {
    auto it = args.find(key);
    return it == args.end() ? nullptr : &it->second;
}

// A list-form key that counts as given: present and not exactly "null".
const std::string* FindGiven(const NamedArgs& args, const char* key) {
    // The comparison is exact: "NULL" and an empty text both count as given, and only a missing
    // key or the literal "null" answers a null pointer.
    const std::string* value = Find(args, key);
    return value != nullptr && *value != "null" ? value : nullptr;
}

// The last argument marks the parameter as typed, so that its CIM type is stated along with the
// value, which matters for the null values the requests below are full of.
CIMParamValue Typed(const char* name, const CIMValue& value) { return CIMParamValue(String(name), value, true); }

}  // namespace

// --- settings-state modification ---

namespace {

// One "ModifySettingsDefineState" request as its steps build it: what the named arguments ask for, the
// objects found for them on the system named, and the in-parameters. A step that cannot go on answers
// the action's result (see ModifySettingDefineState); 0 lets the next one go on.
struct SettingsStateRequest {
    // Only references and the tag pointer are kept, so a request must not outlive the action, the
    // connection or the argument map. It is meant to be a local of the call that runs its steps.
    SettingsStateRequest(SmisAction& action, KxCimConnection& c, const NamedArgs& a_, const char* t)
        : a(action), conn(c), args(a_), tag(t) {}

    SmisAction& a;
    KxCimConnection& conn;
    const NamedArgs& args;
    const char* tag;

    // Filled in by the caller before the first step; each step's lookups are limited to this
    // system.
    std::string systemName;
    CIMNamespaceName nameSpace;
    CIMObjectPath service;
    // Points into args and is null until Service has succeeded. InParams dereferences it without a
    // check, so it may run only after that step.
    const std::string* operationText = nullptr;
    Uint16 operation = 0;
    std::string sourceName;
    // Set by PiTState and read again by Target, which is one reason why those two steps cannot
    // change places.
    std::string prefix;  // the service's class prefix
    // Set by SourceKind when the source name matches a group and no volume; PiTState picks the PiT
    // class by it.
    bool groupMode = false;
    CIMObjectPath settingsState;
    // Becomes true only at the very end of Target. InParams goes by this flag, not by the path, to
    // choose between a reference and a null.
    bool haveTarget = false;
    CIMObjectPath target;
    const std::string* waitText = nullptr;

    // A lookup of the object the method acts on (the PiT, the target view). A failure it raises sends
    // nothing, and the last outcome's text names the read, so that the device says what could not be read.
    template <typename Read>
    CIMObjectPath Named(const std::string& what, Read&& read) {
        try {
            return read();
        } catch (const Exception& e) {
            // Only a CIMException carries a status code. For other Pegasus exceptions, such as a
            // lost connection, the cast gives null and the note holds the message alone.
            const CIMException* cim = dynamic_cast<const CIMException*>(&e);
            a.NoteUnsentBecause(what + " could not be read (" +
                                (cim != nullptr ? std::string(cimStatusCodeToString(cim->getCode())) + ": " : "") +
                                e.getMessage().str() + ")");
            // A bare throw passes on the original exception with its real type, so the outer
            // handlers can still tell a CIMException from other failures. Throwing e instead would
            // slice it down to Exception.
            throw;
        }
    }

    // The replication service of the system named, and the operation asked for.
    int Service() {
        // Set before the lookups because PiTState, Target and the final send all use this
        // namespace.
        nameSpace = CIMNamespaceName(conn.m_Cimom.GetNameSpace());
        if (!a.ValidateSystemName(conn, systemName, kServiceClass, service)) {
            a.DEBUG_TRACE(tag, "Class %s for system %s not found", kServiceClass, systemName.c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        operationText = Find(args, "Operation");
        if (operationText == nullptr) {
            a.DEBUG_TRACE(tag, "%s", "Operation value is not given. Cannot continue without it.");
            return SMIS_ERR_INVALID_PARAM;
        }
        // Parsed here because Target has to compare the number, while the original text is kept
        // for the trace.
        operation = Number16(*operationText);
        return 0;
    }

    // The source only chooses the PiT class: a volume of that name wins over a group. Source and PiT are
    // looked for on the system named: another array behind the provider may hold objects of the same
    // names.
    int SourceKind() {
        const std::string* sourceArg = Find(args, "sourceElement");
        sourceName = sourceArg != nullptr ? *sourceArg : std::string();
        // When the volume is found the group class is not queried at all, and groupMode stays
        // false. A name that both a volume and a group bear therefore leads to the volume's PiT
        // class.
        if (HasClass(a.GetObjPathByPropName(conn, systemName, kVolumeClass, "ElementName", String(sourceName), true)))
            return 0;
        if (!HasClass(a.GetObjPathByPropName(conn, systemName, "CIM_ReplicationGroup", "ElementName",
                                             String(sourceName), true))) {
            a.DEBUG_TRACE(tag, "Source element [%s]not found.", sourceName.c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        groupMode = true;
        return 0;
    }

    // The PiT (group PiT) of the name on the system, and its one settings state.
    int PiTState() {
        const std::string* pitName = Find(args, "targetSyncData");
        if (pitName == nullptr) {
            a.DEBUG_TRACE(tag, "%s", "Target SyncAspect instance not specified.");
            return SMIS_ERR_INSUFFICIENT_PARAMS;
        }
        // The prefix comes from the class of the service that was found, so the PiT class belongs
        // to the same provider. With a service class "ABC_ReplicationService", a volume source
        // leads to "ABC_PiT" and a group source to "ABC_ConsistencyGroupPiT".
        prefix = ClassPrefix(service);
        const std::string pitClass = prefix + (groupMode ? "_ConsistencyGroupPiT" : "_PiT");
        // The lookup runs through Named, so a read that fails is noted and rethrown, while a read
        // that answers without a match comes back as a path without a class and is handled below.
        const CIMObjectPath pit = Named("the PiT [" + *pitName + "]", [&] {
            return a.GetObjPathByPropName(conn, systemName, String(pitClass), "ElementName", String(*pitName), true);
        });
        if (!HasClass(pit)) {
            a.DEBUG_TRACE(tag, "%s", "Unable to fetch the target SynchronizedAspect element.");
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        // Asks for the association instances that refer to this PiT. The path of the association
        // itself, not of either end, is what the method takes as its SettingsState.
        const Array<CIMObjectPath> states =
            conn.m_pCIMClient->referenceNames(nameSpace, pit, CIMName(kSettingsStateClass), String());
        if (states.size() == 0) {
            a.DEBUG_TRACE(tag, "%s", "Unable to get the SettingsDefineState relation.");
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        // Several relations are refused rather than one being picked, since the operation would
        // otherwise change a state the caller did not clearly name.
        if (states.size() > 1) {
            a.DEBUG_TRACE(tag, "%s", "Target PiT/CGPiT has more than one relation to Source Element.");
            return SMIS_ERR_INVALID_PARAM;
        }
        settingsState = states[0];
        return 0;
    }

    // The target element when one is given (a path text, or a volume's Name on the system); presenting a
    // PiT (operation 5) names the view's synchronisation, not the view volume itself.
    int Target() {
        const std::string* targetText = Find(args, "targetElement");
        // A missing or empty target is not an error: the step succeeds with haveTarget still
        // false, and TargetElement is then sent as a null reference.
        if (targetText == nullptr || targetText->empty()) return 0;
        // The text is tried as an object path first. Only when it does not parse is it taken for a
        // volume's Name and looked up on the system.
        if (!KxParseObjectPath(*targetText, target)) {
            a.DEBUG_TRACE_NORMAL(tag, "%s", "Supplied target volume is not a object path, assuming UUID(Name)");
            target = Named("the target [" + *targetText + "]", [&] {
                return a.GetObjPathByPropName(conn, systemName, kVolumeClass, "Name", String(*targetText), false);
            });
        }
        // Covers both ways of getting the target, and has to come before the path is traced or
        // used in the query for operation 5.
        if (!HasClass(target)) {
            a.DEBUG_TRACE(tag, " LUN UUID %s not found", targetText->c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        a.DEBUG_TRACE_NORMAL(tag, "TargetVol: %s", a.GetObjectPathString(target).c_str());
        // For operation 5 the target found so far is only a starting point: it is replaced by the
        // synchronisation association that refers to it. The class name needs the prefix, so
        // PiTState must have run.
        if (operation == 5) {
            const Array<CIMObjectPath> viewSyncs = conn.m_pCIMClient->referenceNames(
                nameSpace, target, CIMName(String(prefix + "_PiTViewSynchronized")), String());
            if (viewSyncs.size() == 0) {
                a.DEBUG_TRACE(tag, "Sync Path for Target Element[%s] to Source element[%s] not found",
                              targetText->c_str(), sourceName.c_str());
                return SMIS_ERR_NOT_IN_REPOSITORY;
            }
            target = viewSyncs[0];
        }
        // Set last, so that no early return above can leave a half-resolved target marked as
        // usable.
        haveTarget = true;
        return 0;
    }

    // The in-parameters, traced at normal level.
    Array<CIMParamValue> InParams() {
        // Meant to run once all four steps have returned 0, since it takes the operation, the
        // settings state and the target as they stand and reports no error of its own.
        waitText = Find(args, "WaitForCopyState");
        Array<CIMParamValue> in;
        in.append(Typed("Operation", CIMValue(operation)));
        in.append(Typed("SettingsState", CIMValue(settingsState)));
        // A parameter without a value is still sent, as a null of its declared CIM type, so the
        // provider sees the full parameter list whatever the caller left out.
        in.append(Typed("TargetElement", haveTarget ? CIMValue(target) : a.MakeCimNullVal(CIMTYPE_REFERENCE, false)));
        in.append(Typed("TargetGroup", a.MakeCimNullVal(CIMTYPE_REFERENCE, false)));
        in.append(Typed("TargetPool", a.MakeCimNullVal(CIMTYPE_REFERENCE, false)));
        in.append(Typed("TargetAccessPoint", a.MakeCimNullVal(CIMTYPE_REFERENCE, false)));
        in.append(Typed("TargetElementCount", a.MakeCimNullVal(CIMTYPE_UINT64, false)));
        in.append(Typed("TargetSettingGoal", a.MakeCimNullVal(CIMTYPE_REFERENCE, false)));
        // Whether the key is present decides here: "0" is sent as the number 0. The list form
        // below differs and turns 0 into a null.
        in.append(Typed("WaitForCopyState", waitText != nullptr ? CIMValue(Number16(*waitText))
                                                                : a.MakeCimNullVal(CIMTYPE_UINT16, false)));

        // The path is turned into text only when there is one; otherwise the trace line shows an
        // empty value.
        const std::string targetTrace = haveTarget ? a.GetObjectPathString(target) : std::string();
        a.DEBUG_TRACE_NORMAL(tag, "%s", "ModifySettingsDefineState method Parameters");
        a.DEBUG_TRACE_NORMAL(tag, "Operation\t- %s", operationText->c_str());
        a.DEBUG_TRACE_NORMAL(tag, "SettingState\t- %s", a.GetObjectPathString(settingsState).c_str());
        a.DEBUG_TRACE_NORMAL(tag, "TargetElement\t- %s", targetTrace.c_str());
        a.DEBUG_TRACE_NORMAL(tag, "TargetGroup\t- %s", "");
        a.DEBUG_TRACE_NORMAL(tag, "TargetPool\t- %s", "");
        a.DEBUG_TRACE_NORMAL(tag, "TargetAccessPoint\t- %s", "");
        a.DEBUG_TRACE_NORMAL(tag, "TargetElementCount\t- %s", "");
        a.DEBUG_TRACE_NORMAL(tag, "TargetSettingGoal\t- %s", "");
        a.DEBUG_TRACE_NORMAL(tag, "WaitForCopyState\t- %s", waitText != nullptr ? waitText->c_str() : "");
        return in;
    }
};

}  // namespace

int SmisAction::ModifySettingDefineState(KxCimConnection& conn, const NamedArgs& args, Array<CIMParamValue>& out) {
    static const char* const tag = "SMIS::ModifySettingsDefineState";
    static const char* const method = "ModifySettingsDefineState";
    // This checks only how many arguments there are. Which keys are present is checked by name in
    // the steps, so four unrelated keys pass here and fail later with that step's result.
    if (args.size() < 4) {
        DEBUG_TRACE(tag, "%s", "Validation Failed: Invalid Parameters");
        return SMIS_ERR_INVALID_PARAM;
    }
    // Stands ahead of the steps because Named may note an outcome while they run, and that note
    // has to last until the caller reads it.
    ForgetOutcome();
    try {
        SettingsStateRequest request(*this, conn, args, tag);
        const std::string* systemArg = Find(args, "SystemName");
        request.systemName = systemArg != nullptr ? *systemArg : std::string();
        // The order is fixed by what each step leaves behind: Service sets the namespace, service
        // path and operation, SourceKind sets groupMode, PiTState needs these and sets the prefix,
        // and Target needs both operation and prefix. The first result other than 0 ends the call
        // before anything is sent.
        for (int (SettingsStateRequest::*step)() : {&SettingsStateRequest::Service, &SettingsStateRequest::SourceKind,
                                                    &SettingsStateRequest::PiTState, &SettingsStateRequest::Target}) {
            const int result = (request.*step)();
            if (result != 0) return result;
        }
        const Array<CIMParamValue> in = request.InParams();
        const Uint32 retVal = SendMethod(conn, request.nameSpace, request.service, method, in, out);
        // The zeros are written out because this branch runs only for a return value of 0; other
        // values are left to FinishActionMethod.
        if (retVal == 0) DEBUG_TRACE(tag, "%s method Return Value = %u (0x%x)", method, 0u, 0u);
        return FinishActionMethod(conn, tag, method, retVal, out, VENDOR_UNKNOWN, 60, 10, nullptr, SMIS_ERR_INTERNAL);
    }
    // The macro supplies the handlers for the try block above, so exceptions from the steps,
    // including those Named rethrows, end up here.
    KX_ACTION_CATCH(tag, KX_HANDLERS_FILE, method, SMIS_ERR_INTERNAL)
}

int SmisAction::ModifyListSettingsDefineState(KxCimConnection& conn, const NamedArgs& args, Array<CIMParamValue>& out) {
    static const char* const tag = "SMIS::ModifyListSettingsDefineState";
    static const char* const method = "ModifyListSettingsDefineState";
    if (args.size() < 3) {
        DEBUG_TRACE(tag, "%s", "Validation Failed: Invalid Parameters");
        return SMIS_ERR_INVALID_PARAM;
    }
    const std::string* systemArg = Find(args, "SystemName");
    const std::string systemName = systemArg != nullptr ? *systemArg : std::string();
    try {
        const CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());
        CIMObjectPath service;
        // A given ServicePath saves the lookup of the service, but SystemName still matters: the
        // snaps and target volumes below are looked up with it either way.
        if (const std::string* servicePath = FindGiven(args, "ServicePath")) {
            // Building the path parses the text; Pegasus throws on a malformed one, which leads to
            // the handlers at the end of the method.
            service = CIMObjectPath(String(*servicePath));
        } else if (!ValidateSystemName(conn, systemName, kServiceClass, service)) {
            DEBUG_TRACE(tag, "Class %s] for system [%s] not found", kServiceClass, systemName.c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        // Taken from the service path, so it is known however the service was found. It steers the
        // volume lookup and the extra EMC parameter.
        const unsigned int vendor = KXProviderVendor::GetVendorId(service);

        const std::string* operationText = Find(args, "Operation");
        if (operationText == nullptr) {
            DEBUG_TRACE(tag, "%s", "Operation value is not given. Cannot continue without it.");
            return SMIS_ERR_INVALID_PARAM;
        }
        const Uint16 operation = Number16(*operationText);

        const std::string* pitNames = Find(args, "targetSyncData");
        if (pitNames == nullptr) {
            DEBUG_TRACE(tag, "%s", "Target SyncAspect instance not specified.");
            return SMIS_ERR_INSUFFICIENT_PARAMS;
        }
        // Names are separated by "|": "snapA|snapB" gives two lookups, and their settings states
        // are appended in that same order.
        const Array<String> names = InputToStringArray(*pitNames, '|');
        Array<CIMObjectPath> states;
        for (Uint32 i = 0; i < names.size(); ++i) {
            // Uses the general CIM class, so unlike the single form this needs neither a class
            // prefix nor the kind of the source.
            const CIMObjectPath aspect =
                GetObjPathByPropName(conn, systemName, "CIM_SynchronizationAspect", "ElementName", names[i], true);
            if (!HasClass(aspect)) {
                DEBUG_TRACE(tag, "Unable to fetch instance of Snap [%s]", names[i].c_str());
                return SMIS_ERR_NOT_IN_REPOSITORY;
            }
            const Array<CIMObjectPath> refs =
                conn.m_pCIMClient->referenceNames(nameSpace, aspect, CIMName(kSettingsStateClass), String());
            if (refs.size() == 0) {
                DEBUG_TRACE(tag, "%s", "Unable to get the SettingsDefineState relation.");
                return SMIS_ERR_NOT_IN_REPOSITORY;
            }
            if (refs.size() > 1) {
                DEBUG_TRACE(tag, "%s",
                            "Target Snap has more than one relation to Source Element, something wrong here.");
                return SMIS_ERR_INVALID_PARAM;
            }
            // Reached only with exactly one relation, so states holds one entry per name, in the
            // order of the names. A name that fails ends the whole request before anything is
            // sent.
            states.append(refs[0]);
        }

        const std::string* targetText = FindGiven(args, "targetElement");
        Array<CIMObjectPath> targets;
        if (targetText != nullptr) {
            const std::vector<std::string> items = StringToVector(*targetText, '|');
            // Targets are also all or nothing: one volume that cannot be resolved ends the
            // request, and the paths keep the order of the text.
            for (size_t i = 0; i < items.size(); ++i) {
                CIMObjectPath path;
                if (!GetVolumeObjectPath(conn, systemName, items[i], path, vendor)) return SMIS_ERR_NOT_IN_REPOSITORY;
                DEBUG_TRACE_NORMAL(tag, " Target Volume [%u]:[%s]", static_cast<unsigned>(i),
                                   GetObjectPathString(path).c_str());
                targets.append(path);
            }
        }

        const std::string* waitText = Find(args, "WaitForCopyState");
        // A missing key, a text without digits and a number that wraps to 0, such as "65536", all
        // give 0 here, and the parameter then goes out as null.
        const Uint16 waitValue = waitText != nullptr ? Number16(*waitText) : 0;
        const bool sendWait = waitValue != 0;
        const std::string* elementNames = FindGiven(args, "ElementNames");

        const CIMValue nullRef = MakeCimNullVal(CIMTYPE_REFERENCE, false);
        Array<CIMParamValue> in;
        in.append(Typed("Operation", CIMValue(operation)));
        in.append(Typed("SettingsStates", CIMValue(states)));
        // The choice depends on whether the argument was given, not on how many paths were
        // collected, so leaving it out gives a null and not an empty array.
        in.append(Typed("TargetElements", targetText != nullptr ? CIMValue(targets) : nullRef));
        in.append(Typed("TargetGroups", nullRef));
        in.append(Typed("TargetPools", nullRef));
        in.append(Typed("TargetAccessPoint", nullRef));
        in.append(Typed("TargetElementCount", MakeCimNullVal(CIMTYPE_UINT64, false)));
        in.append(Typed("TargetSettingGoals", nullRef));
        in.append(Typed("WaitForCopyState", sendWait ? CIMValue(waitValue) : MakeCimNullVal(CIMTYPE_UINT16, false)));
        in.append(Typed("ElementNames",
                        elementNames != nullptr ? CIMValue(InputToStringArray(*elementNames, '|')) : nullRef));
        // Appended only for EMC; for other vendors the parameter is absent altogether rather than
        // sent as null.
        if (vendor == VENDOR_EMC) in.append(Typed("EMCSynchronousAction", CIMValue(true)));

        DEBUG_TRACE_NORMAL(tag, "%s", "ModifyListSettingsDefineState method Parameters");
        DEBUG_TRACE_NORMAL(tag, "Operation\t[%s]", operationText->c_str());
        DEBUG_TRACE_NORMAL(tag, "TargetElements [%s]", targetText != nullptr ? targetText->c_str() : "");
        DEBUG_TRACE_NORMAL(tag, "TargetGroups [%s]", "");
        DEBUG_TRACE_NORMAL(tag, "TargetPools [%s]", "");
        DEBUG_TRACE_NORMAL(tag, "TargetAccessPoint [%s]", "");
        DEBUG_TRACE_NORMAL(tag, "TargetElementCount [%s]", "");
        DEBUG_TRACE_NORMAL(tag, "TargetSettingGoals [%s]", "");
        // sendWait can be true only when waitText was found, because a missing key gives the value
        // 0; that is what allows the dereference here.
        DEBUG_TRACE_NORMAL(tag, "WaitForCopyState [%s]", sendWait ? waitText->c_str() : "");
        DEBUG_TRACE_NORMAL(tag, "ElementNames [%s]", elementNames != nullptr ? elementNames->c_str() : "");

        const Uint32 retVal = SendMethod(conn, nameSpace, service, method, in, out);
        if (retVal == 0) DEBUG_TRACE(tag, "%s method Return Value = %u (0x%x)", method, 0u, 0u);
        return FinishActionMethod(conn, tag, method, retVal, out, VENDOR_UNKNOWN, 60, 10, nullptr, SMIS_ERR_INTERNAL);
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_FILE, method, SMIS_ERR_INTERNAL)
}

// --- replica synchronisation ---

int SmisAction::ModifyReplicaSynchronization(KxCimConnection& conn, std::vector<std::string>& args, bool noWait) {
    static const char* const tag = "SMIS::ModifyReplicaSynchronization";
    static const char* const method = "ModifyReplicaSynchronization";
    // Arguments go by position: system, operation, source, replica and wait state are required,
    // then come an optional force flag and an optional member-view flag. The optional ones are
    // read only after a size check of their own.
    if (args.size() < 5) {
        DEBUG_TRACE(tag, "%s", "modsync: Insufficient params specified");
        DEBUG_TRACE(tag, "%s", "    need: SystemName OpType SrcVol RepVol waitType");
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    try {
        const String nameSpaceText = conn.m_Cimom.GetNameSpace();
        const CIMNamespaceName nameSpace(nameSpaceText);
        const Uint16 operation = Number16(args[1]);
        const Uint16 waitForCopyState = Number16(args[4]);
        // Only the exact text "1" turns force on; "true" or a missing argument leaves it off.
        const bool force = args.size() > 5 && args[5] == "1";

        CIMObjectPath service;
        if (!ValidateSystemName(conn, args[0], kServiceClass, service)) {
            DEBUG_TRACE(tag, "Class %s for system %s not found", kServiceClass, args[0].c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        const unsigned int vendor = KXProviderVendor::GetVendorId(service);

        const CIMObjectPath source = ResolveVolumeArg(conn, tag, args[2], nullptr);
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

        // The result is not tested yet, because the LSI branch below may replace it. The check for
        // an empty path comes after that branch and serves all vendors.
        CIMObjectPath syncPath = GetSyncPath(conn, nameSpaceText, args[0], source, replica);

        // LSI family: the replica is a PiT view; its view synchronisation (through its consistency-group
        // view when it belongs to one) replaces whatever pair path was built above. Which synchronisation
        // goes decides what is detached: every read here must answer, and one that fails sends nothing
        // (the member view's own synchronisation in place of its group view's would detach that member
        // view alone and split its group view). A replica the caller names as a member view goes only
        // through its group view.
        const bool lsi = IsLsiFamilyVendor(vendor);
        const bool memberView = args.size() > 6 && args[6] == "1";
        // A path that already contains this text is kept as it is; otherwise the branch looks up
        // the view synchronisation, even when a pair path was found.
        if (lsi && GetObjectPathString(syncPath).find("pitviewsynchronized") == std::string::npos) {
            // Here the prefix comes from the source volume's class, not from the service as in the
            // settings-state request.
            const std::string prefix = ClassPrefix(source);
            try {
                const Array<CIMObjectPath> groupViews = conn.GetAssociatorNamesForRemoval(
                    replica, "CIM_OrderedMemberOfCollection", String(prefix + "_ConsistencyGroupPiTView"));
                // An empty answer has two meanings. Without the member-view flag the replica
                // counts as a view of its own and its own synchronisation is used below; with the
                // flag the request stops here.
                if (groupViews.size() == 0 && memberView) {
                    NoteUnsentBecause("member view [" + GetObjectPathString(replica) +
                                      "] is in no ConsistencyGroupPiTView; a member view is not detached alone");
                    DEBUG_TRACE(tag, "ModifyReplicaSynchronization is not sent: %s", LastOutcome().text.c_str());
                    return SMIS_ERR_NOT_IN_REPOSITORY;
                }
                // The object and the association class must be chosen by the same test. With
                // prefix "ABC", a replica without a group view is asked for
                // "ABC_PiTViewSynchronized", and a group view for "ABC_CGPiTViewSynchronized". The
                // reference is bound to replica or to the first element of groupViews, so that
                // array has to stay alive while it is used.
                const CIMObjectPath& of = groupViews.size() == 0 ? replica : groupViews[0];
                const char* syncClass = groupViews.size() == 0 ? "_PiTViewSynchronized" : "_CGPiTViewSynchronized";
                const Array<CIMObjectPath> refs =
                    conn.m_pCIMClient->referenceNames(nameSpace, of, CIMName(String(prefix + syncClass)), String());
                if (refs.size() == 0) {
                    NoteUnsentBecause("no " + prefix + syncClass + " of [" + GetObjectPathString(of) + "] was found");
                    DEBUG_TRACE(tag, "%s",
                                groupViews.size() == 0 ? "ModifyReplicaSynchronization operation failed due to empty sync path"
                                                       : "No SyncPath exists between ConsistencyGroup To CGPiTView.");
                    return SMIS_ERR_NOT_IN_REPOSITORY;
                }
                syncPath = refs[0];
            } catch (const Exception& e) {
                // Nothing is sent: the device's report says which read failed.
                const CIMException* cim = dynamic_cast<const CIMException*>(&e);
                // The reason is noted before the exception goes on, since the outer handlers no
                // longer know which replica was being read.
                NoteUnsentBecause("the view synchronisation of [" + GetObjectPathString(replica) +
                                  "] could not be read (" +
                                  (cim != nullptr ? std::string(cimStatusCodeToString(cim->getCode())) + ": " : "") +
                                  e.getMessage().str() + ")");
                throw;
            }
        }
        // Catches an empty result of GetSyncPath when the view branch did not replace it, so the
        // method is never invoked with an empty reference.
        if (!HasClass(syncPath)) {
            DEBUG_TRACE(tag, "%s", "ModReplicaSync operation failed due to empty sync path");
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        DEBUG_TRACE_NORMAL(tag, "\tSync Path: %s", GetObjectPathString(syncPath).c_str());

        if (vendor == VENDOR_FUJITSU) {
            std::string text = GetObjectPathString(syncPath);
            // Only the first "CIM_" is replaced, 4 being its length: a path text starting
            // "CIM_StorageSynchronized" becomes "FUJITSU_StorageSynchronized", while later
            // occurrences, for example inside key values, stay. The text is then parsed back into
            // a path.
            const size_t at = text.find("CIM_");
            if (at != std::string::npos) {
                text.replace(at, 4, "FUJITSU_");
                DEBUG_TRACE(tag, "Modified Sync path [%s]", text.c_str());
                syncPath = CIMObjectPath(String(text));
            }
        }

        DEBUG_TRACE_NORMAL(tag, "Going to perform ModReplicaSync [%d] operation", static_cast<int>(operation));
        Array<CIMParamValue> in;
        in.append(CIMParamValue("Operation", CIMValue(operation)));
        in.append(CIMParamValue("Synchronization", CIMValue(syncPath)));
        in.append(CIMParamValue("Force", CIMValue(force)));
        // For EMC a wait state of 0 is sent as null; other vendors receive the 0 itself. A value
        // other than 0 goes out unchanged for all of them.
        in.append(CIMParamValue("WaitForCopyState", vendor == VENDOR_EMC && waitForCopyState == 0
                                                        ? MakeCimNullVal(CIMTYPE_UINT16, false)
                                                        : CIMValue(waitForCopyState)));
        // For an LSI-family path containing this text the parameter is left out entirely; in the
        // other cases it is present with a null value.
        if (!(lsi && GetObjectPathString(syncPath).find("pitviewsynchronized") != std::string::npos))
            in.append(CIMParamValue("ReplicationSettingData", MakeCimNullVal(CIMTYPE_REFERENCE, false)));

        Array<CIMParamValue> out;
        const Uint32 retVal = InvokeActionMethod(conn, nameSpace, service, method, in, out, tag);
        // With noWait a started job counts as success: 0 then means the job was accepted, not that
        // it has finished, and the printed out-parameters are what the caller gets. Any other
        // return value still goes to FinishActionMethod.
        if (retVal == static_cast<Uint32>(SMIS_RET_JOB_STARTED) && noWait) {
            DEBUG_TRACE_NORMAL(tag, "%s: Job started", method);
            PrintParamSet(out, false);
            return 0;
        }
        return FinishActionMethod(conn, tag, method, retVal, out, vendor, 60, 10);
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_FILE, method, SMIS_ERR_INTERNAL)
}

int SmisAction::ModifyListSynchronization(KxCimConnection& conn, _ModListSyncParams& params, bool noWait) {
    static const char* const tag = "SMIS::ModifyListSynchronization";
    static const char* const method = "ModifyListSynchronization";
    // servicePath is not required here, since the service can be looked up from the system name,
    // which the volume lookups need in any case.
    if (params.systemName.empty() || params.pairs.empty()) {
        DEBUG_TRACE(tag, "%s", "ModifyListSynchronization: Insufficient params specified");
        DEBUG_TRACE(tag, "%s", "need: SystemName, OperationType, SourceVolume, TargetVolume");
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    try {
        const String nameSpaceText = conn.m_Cimom.GetNameSpace();
        const CIMNamespaceName nameSpace(nameSpaceText);
        CIMObjectPath service;
        // Here an empty servicePath means "not given"; the text "null" has no special meaning as
        // it has in the map-based list form.
        if (params.servicePath.empty()) {
            if (!ValidateSystemName(conn, params.systemName, kServiceClass, service)) {
                DEBUG_TRACE(tag, "Class %s for system %s not found", kServiceClass, params.systemName.c_str());
                return SMIS_ERR_NOT_IN_REPOSITORY;
            }
        } else {
            service = CIMObjectPath(String(params.servicePath));
        }
        const unsigned int vendor = KXProviderVendor::GetVendorId(service);

        Array<CIMObjectPath> syncPaths;
        // Each pair gives one synchronisation path, in the order of the pairs, and a pair listed
        // twice is appended twice. The first volume or path not found ends the call, so no partial
        // list is sent.
        for (const _ReplicationPair& pair : params.pairs) {
            CIMObjectPath source;
            if (!GetVolumeObjectPath(conn, params.systemName, pair.source, source, vendor))
                return SMIS_ERR_NOT_IN_REPOSITORY;
            DEBUG_TRACE_NORMAL(tag, "Source Volume [%s]", GetObjectPathString(source).c_str());
            CIMObjectPath target;
            if (!GetVolumeObjectPath(conn, params.systemName, pair.target, target, vendor))
                return SMIS_ERR_NOT_IN_REPOSITORY;
            DEBUG_TRACE_NORMAL(tag, "Target Volume [%s]", GetObjectPathString(target).c_str());
            // The path is used as GetSyncPath returns it: the view lookup for LSI and the class
            // renaming for Fujitsu belong to the single form only.
            const CIMObjectPath syncPath = GetSyncPath(conn, nameSpaceText, params.systemName, source, target);
            if (!HasClass(syncPath)) {
                DEBUG_TRACE(tag, "%s", "Sync Path not found");
                return SMIS_ERR_NOT_IN_REPOSITORY;
            }
            DEBUG_TRACE_NORMAL(tag, "Sync Path [%s]", GetObjectPathString(syncPath).c_str());
            syncPaths.append(syncPath);
        }

        DEBUG_TRACE_NORMAL(tag, "Going to perform ModSync [%d] operation", static_cast<int>(params.operation));
        Array<CIMParamValue> in;
        in.append(CIMParamValue("Operation", CIMValue(params.operation)));
        // The parameter has the same name as in the single form but carries an array of
        // references, so the one operation, force flag and wait state apply to the whole list.
        in.append(CIMParamValue("Synchronization", CIMValue(syncPaths)));
        in.append(CIMParamValue("Force", CIMValue(params.force)));
        // Same rule as in the single form: for EMC a 0 becomes null, for other vendors it is sent
        // as 0.
        in.append(CIMParamValue("WaitForCopyState", vendor == VENDOR_EMC && params.waitForCopyState == 0
                                                        ? MakeCimNullVal(CIMTYPE_UINT16, false)
                                                        : CIMValue(params.waitForCopyState)));

        Array<CIMParamValue> out;
        const Uint32 retVal = InvokeActionMethod(conn, nameSpace, service, method, in, out, tag);
        // As in the single form, noWait returns 0 as soon as the job has started; without it the
        // started job is handed to FinishActionMethod along with the vendor.
        if (retVal == static_cast<Uint32>(SMIS_RET_JOB_STARTED) && noWait) {
            DEBUG_TRACE_NORMAL(tag, "%s: Job started", method);
            PrintParamSet(out, false);
            return 0;
        }
        return FinishActionMethod(conn, tag, method, retVal, out, vendor, 60, 10);
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_FILE, method, SMIS_ERR_INTERNAL)
}
