// The query class of the SMI-S layer (KxCimUtil): the tracer base, the error-text table pointer, the
// process-wide query lock, and the generic queries (method helpers, property reads, object-path,
// system, volume and masking-view lookups). Every query works on the caller's connection, passed by
// reference so that a reconnect inside a read is seen by the caller; nothing is kept between calls but
// the optional volume and hardware-id caches.
//
// Error policies of the members: trace and answer empty, or trace and rethrow; the standard handler
// lines are written by TraceCaughtCIMException / TraceCaughtException / TraceCaughtUnknown, or by the
// catch-clause macros KX_CATCH_TRACE_RETURN and KX_CATCH_TRACE_RETHROW below. Provider texts are
// always format arguments.
#pragma once

#include "cim/Pegasus.h"
#include "include/KxCimConnection.h"
#include "include/KxCriticalSection.h"
#include "include/KxSmisTracer.h"

#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

// One row of an error-text table; a table ends with a row whose code is 0.
struct KxErrorMsgEntry {
    int code;
    const char* text;
};

// What GetRetVal answers for a return value it cannot read as a number.
static const Pegasus::Uint32 CIM_RETVAL_UNKNOWN_TYPE = 99999;

// One parameter of a CIM method (GetMethods).
struct MethodParam_t {
    std::string name;
    std::string typeName;  // cimTypeToString of the parameter's type
    bool isArray = false;
    std::string refClass;  // "(" referenced class ")" for a reference parameter, else empty
};

// One CIM method of a class definition, its parameters in definition order.
struct Method_t {
    std::string name;
    std::vector<MethodParam_t> params;
};

namespace kxsmis_detail {
// The base name of a source path ("dir/CimUtil.cpp" gives "CimUtil.cpp").
constexpr const char* SourceBaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/') base = p + 1;
    }
    return base;
}
}  // namespace kxsmis_detail

// The source file's base name, for the standard handler lines.
#define KX_SOURCE_FILE (kxsmis_detail::SourceBaseName(__FILE__))

// Catch clauses of the trace-and-rethrow policy, to follow a try block inside a member of KxCimUtil
// (or of a class built on it): each writes its standard error-level line under tag and rethrows the
// same exception.
//   try { ... } KX_CATCH_TRACE_RETHROW("SMIS::Name")
#define KX_CATCH_TRACE_RETHROW(tag)                                                   \
    catch (const Pegasus::CIMException& kxCaught) {                                   \
        this->TraceCaughtCIMException((tag), KX_SOURCE_FILE, __LINE__, kxCaught);     \
        throw;                                                                        \
    }                                                                                 \
    catch (const Pegasus::Exception& kxCaught) {                                      \
        this->TraceCaughtException((tag), KX_SOURCE_FILE, __LINE__, kxCaught);        \
        throw;                                                                        \
    }                                                                                 \
    catch (...) {                                                                     \
        this->TraceCaughtUnknown(tag);                                                \
        throw;                                                                        \
    }

// Catch clauses of the trace-and-answer-empty policy: each writes its standard error-level line
// under tag, holds the failure for the device (HoldFailure: a device that then fails says why) and
// returns result (an expression, e.g. std::string() or false). A lost answer (KxIsLostAnswer) is
// rethrown instead: an empty result would read as "not found".
//   try { ... } KX_CATCH_TRACE_RETURN("SMIS::Name", std::string())
#define KX_CATCH_TRACE_RETURN(tag, result)                                            \
    catch (const Pegasus::CIMException& kxCaught) {                                   \
        this->TraceCaughtCIMException((tag), KX_SOURCE_FILE, __LINE__, kxCaught);     \
        this->HoldFailure((tag), kxCaught);                                           \
        return result;                                                                \
    }                                                                                 \
    catch (const Pegasus::Exception& kxCaught) {                                      \
        this->TraceCaughtException((tag), KX_SOURCE_FILE, __LINE__, kxCaught);        \
        if (KxIsLostAnswer(kxCaught)) throw;                                          \
        this->HoldFailure((tag), kxCaught);                                           \
        return result;                                                                \
    }                                                                                 \
    catch (...) {                                                                     \
        this->TraceCaughtUnknown(tag);                                                \
        return result;                                                                \
    }

// Whether two initiator ids name the same port: FC port names (hex digits, with or without ':' or '-'
// between them) compare by their digits ignoring case; any other id (an iSCSI name) compares whole,
// ignoring case.
bool KxSameInitiator(const std::string& a, const std::string& b);

// One view that exposes a volume, as KxCimUtil::GetVolumeHosts reads it.
struct KxVolumeHost {
    std::string view;                     // the view's object path
    std::string name;                     // its ElementName (the host or host group it serves)
    std::vector<std::string> storageIds;  // the initiator ids (WWN, iSCSI name) it lets see the volume
    // The ids that are not among the ports (KxSameInitiator), in order.
    std::vector<std::string> IdsNotAmong(const std::vector<std::string>& ports) const;
    // The ids joined by separator.
    std::string Ids(const char* separator) const;
};

// Who maps a view, and how that stands to this host: the one answer deletion, unmapping and mapping
// decide a view's fate on (each decides for itself). Read by LSISnapshot::ReadViewMapping.
struct KxViewMapping {
    enum Kind {
        Unreadable,        // the mappings could not be read (the read's error is held for the device)
        Unmapped,          // no array host exposes the view
        ThisHostAlone,     // every initiator of every array host that exposes it is one of this host's
        HereAndElsewhere,  // an array host that exposes it holds one of this host's initiators, and some
                           // initiator (or an array host without any) is not this host's
        OtherHostsOnly,    // none of the initiators of the array hosts that expose it is this host's
    };
    Kind kind = Unreadable;
    std::vector<KxVolumeHost> hosts;   // the views of the array hosts that expose it, as read
    std::vector<std::string> foreign;  // their initiators this host does not have, in order
    std::vector<bool> here;            // per array host: it holds one of this host's initiators

    // Exposed through one of this host's initiators.
    bool MappedHere() const { return kind == ThisHostAlone || kind == HereAndElsewhere; }
    // Exposed to some other machine (or through an array host without initiators).
    bool OtherHosts() const { return kind == HereAndElsewhere || kind == OtherHostsOnly; }
    // Each array host's view as "name [view path] (initiator ids)", joined by "; ".
    std::string HostsText() const;
    // The initiators this host does not have, joined by ", ".
    std::string ForeignText() const;
    // Each array host said as whose it is: "this host's array host name [view path] (initiator ids)"
    // when it holds one of this host's initiators, else "another host name [view path] (initiator
    // ids)"; joined by " and ".
    std::string OwnersText() const;
    // Classifies what a read that answered found. thisHostsPorts: this host's initiators, asked only
    // when some array host exposes the view; ids are compared as KxSameInitiator does.
    static KxViewMapping Of(std::vector<KxVolumeHost> hosts,
                            const std::function<std::vector<std::string>()>& thisHostsPorts);
};

// Reads text as an object path into path: false when the text is no object path (the parser calls it
// malformed), for the caller to look the object up by name instead; any other failure raises.
bool KxParseObjectPath(const std::string& text, Pegasus::CIMObjectPath& path);

class KxCimUtil : public KxSmisTracer {
public:
    KxCimUtil() : m_pErrorMsgTable(nullptr) {}

    // Not owned; nothing installs a table, so it stays null.
    const KxErrorMsgEntry* m_pErrorMsgTable;

    // True for the LSI family of providers (LSISSI, DCIM, NETAPP), whose locked invocations take
    // SmisAction's m_Lock and whose masking is walked for every port at once.
    static bool IsLsiFamilyVendor(unsigned int vendorId);

    // --- method arguments, results and text lists; property reads; object-path lookups ---

    // Standard handler lines, error level, under tag; file is the source's base name
    // (KX_SOURCE_FILE) and line the handler's line. The exception's texts are format arguments.
    //   "%s: %d: Caught CIMException: %s: %s"  file, line, cimStatusCodeToString(code), message
    //   "%s: %d: Caught Exception: %s"         file, line, message
    //   "Caught unknown Exception"
    void TraceCaughtCIMException(const char* tag, const char* file, int line,
                                 const Pegasus::CIMException& e) const;
    void TraceCaughtException(const char* tag, const char* file, int line, const Pegasus::Exception& e) const;
    void TraceCaughtUnknown(const char* tag) const;
    // A lost answer (KxIsLostAnswer) that a handler under tag turns into a failure value instead of
    // passing it on: what it means for the device is held ("<tag>: <transport text>") where the object
    // serves a device that keeps held errors (the snapshot object); elsewhere nothing happens.
    virtual void HoldLostAnswer(const char* tag, const Pegasus::Exception& e) const;
    // Any failed request (a lost answer, a refused login, an error answer) that a handler under tag
    // turns into a failure value: held for the device in the same way; elsewhere nothing happens.
    virtual void HoldFailure(const char* tag, const Pegasus::Exception& e) const;
    // A failed read the operation goes on past (a job's poll whose outcome its caller settles): held
    // for the device as a read the call got past, which every other report of the device goes before;
    // elsewhere nothing happens.
    virtual void HoldPassedRead(const char* tag, const Pegasus::Exception& e);

    // Text lists. Pieces between separators, in order; empty pieces dropped, nothing trimmed.
    std::vector<std::string> Tokenize(std::string text, char separator) const;
    std::vector<std::string> StringToVector(const std::string& text, char separator) const;
    Pegasus::Array<Pegasus::String> StrVectorToStrArray(const std::vector<std::string>& list) const;
    Pegasus::Array<Pegasus::String> StrListToStrArray(const std::list<std::string>& list) const;
    Pegasus::Array<Pegasus::String> InputToStringArray(const std::string& text, char separator) const;
    // Each piece as atoi reads it, kept in its low 16 bits ("x" gives 0, "70000" gives 4464).
    Pegasus::Array<Pegasus::Uint16> InputToIntArray(const std::string& text, char separator) const;

    // Method calls. A null value of the type (array form, size 0, when isArray).
    Pegasus::CIMValue MakeCimNullVal(Pegasus::CIMType type, bool isArray) const;
    // A method's return value as a number: string (leading "%d" number), uint32, sint32 (its 32 bits);
    // CIM_RETVAL_UNKNOWN_TYPE for any other type, a null value or a string without a leading number.
    // A value other than 0 and 4096 (a job started) is the provider's refusal (NoteMethodRefused).
    Pegasus::Uint32 GetRetVal(Pegasus::CIMValue value) const;
    // The provider refused a method (its answer, or a job of it read ending failed): the device's held
    // reports are told (KX_SMIS_SNAP::KxHeldErrors::MethodRefused), so that a read's failure the call
    // got past does not stand in for the refusal.
    void NoteMethodRefused() const;
    // One line per output parameter, error level when errorLevel, else normal level.
    void PrintParamSet(const Pegasus::Array<Pegasus::CIMParamValue>& params, bool errorLevel) const;
    // The first reference output named exactly "TargetElement" or "TheElement", as a path; else empty.
    Pegasus::CIMObjectPath GetTargetElementHandle(const Pegasus::Array<Pegasus::CIMParamValue>& outParams) const;
    // Text of the error-text table for code (and key, for per-method rows); "Error code not found!".
    std::string GetErrorMessage(Pegasus::Uint32 code, std::string key) const;
    // Method introspection: appends the class's methods to methods.
    void GetMethods(const Pegasus::CIMClass& cimClass, std::vector<Method_t>& methods) const;
    Method_t FindMethodInList(const std::string& name, const std::vector<Method_t>& methods) const;
    MethodParam_t FindParamInMethod(const std::string& name, const Method_t& method) const;

    // Property reads (the key and instance forms never throw). Names compare exactly, first match
    // wins; values are CIMValue::toString texts.
    // The value of the first key binding named keyName; empty when there is none.
    std::string GetPropByObjPath(const Pegasus::CIMObjectPath& path, const Pegasus::String& keyName) const;
    std::string GetCIMProp(const Pegasus::CIMInstance& instance, const Pegasus::String& propName) const;
    // Reads the instance at the path (KxCimConnection::GetInstance); empty on any failure but a lost
    // answer, which raises. Within a deciding scope a failed read raises as well (KxLookup).
    std::string GetCIMProp(KxCimConnection& conn, const std::string& pathText, const Pegasus::String& propName) const;
    // The path-text form for a CIM string or C text: without these a String would convert to a
    // CIMObjectPath at the call site, where a text that is not a path throws outside the handler.
    std::string GetCIMProp(KxCimConnection& conn, const Pegasus::String& pathText,
                           const Pegasus::String& propName) const;
    std::string GetCIMProp(KxCimConnection& conn, const char* pathText, const Pegasus::String& propName) const;
    std::string GetCIMProp(KxCimConnection& conn, const Pegasus::CIMObjectPath& path,
                           const Pegasus::String& propName) const;
    std::string GetObjectPathString(Pegasus::CIMObjectPath path) const;
    // A property read whose answer decides a removal (KxCimConnection::GetInstanceForRemoval): every
    // failure to read the instance raises; "" only when the instance has no such property.
    std::string GetCIMPropForRemoval(KxCimConnection& conn, const Pegasus::CIMObjectPath& path,
                                     const Pegasus::String& propName) const;
    // As GetCIMProp (instance form); sets found to true when the property is there (never clears it).
    std::string GetInstanceProp(KxCimConnection& conn, const Pegasus::CIMInstance& instance,
                                const Pegasus::String& propName, bool& found) const;
    // Fills each entry of props with the value of the property of that name (names ignore case);
    // true only when every name was found.
    bool GetCIMPropList(KxCimConnection& conn, const std::string& pathText,
                        std::map<std::string, std::string>& props) const;
    // The path-text form for a CIM string or C text (see GetCIMProp).
    bool GetCIMPropList(KxCimConnection& conn, const Pegasus::String& pathText,
                        std::map<std::string, std::string>& props) const;
    bool GetCIMPropList(KxCimConnection& conn, const char* pathText, std::map<std::string, std::string>& props) const;
    bool GetCIMPropList(KxCimConnection& conn, const Pegasus::CIMObjectPath& path,
                        std::map<std::string, std::string>& props) const;
    // Sets one string, uint16 or uint8 property on the provider (modifyInstance of that property
    // alone). Never traces the value of a property named "Secret".
    bool UpdateInstanceProp(KxCimConnection& conn, const std::string& pathText, const std::string& propName,
                            const std::string& value) const;

    // Object-path lookups (trace and rethrow). Found instance paths carry the endpoint's namespace;
    // found names are answered as the provider gave them. Empty path / array: nothing found.
    // same: when given, what counts as an equal value (e.g. KxSameInitiator), in place of "equal
    // ignoring case".
    using SameValue = bool (*)(const std::string& found, const std::string& wanted);
    // Plain form: first instance whose property equals value ignoring case.
    Pegasus::CIMObjectPath GetObjPathByPropName(KxCimConnection& conn, const Pegasus::String& className,
                                                const Pegasus::String& propName, const Pegasus::String& value,
                                                SameValue same = nullptr) const;
    // System-filtered form: "SystemName" (or, when empty, "InstanceID") key contains systemName;
    // value equal ignoring case, or, when !exact, also containing value.
    Pegasus::CIMObjectPath GetObjPathByPropName(KxCimConnection& conn, const std::string& systemName,
                                                const Pegasus::String& className, const Pegasus::String& propName,
                                                const Pegasus::String& value, bool exact,
                                                SameValue same = nullptr) const;
    // Whether the instance names of the path's class, read for a removal (every failure raises), list
    // an instance with the path's keys; host and namespace are not compared. A CIM_ERR_NOT_FOUND answer
    // of a read of the path itself means "gone" only when this answers false.
    bool ListsInstanceForRemoval(KxCimConnection& conn, const Pegasus::CIMObjectPath& path) const;
    // The system-filtered form read for a removal: every failure of the read raises, untraced (not
    // found, an authentication failure, a lost answer, retries run out); an empty path only when the
    // class was read and no instance matches.
    Pegasus::CIMObjectPath GetObjPathByPropNameForRemoval(KxCimConnection& conn, const std::string& systemName,
                                                          const Pegasus::String& className,
                                                          const Pegasus::String& propName,
                                                          const Pegasus::String& value, bool exact) const;
    // The pick of the system-filtered forms over instances already read (each carrying propName);
    // the path found carries nameSpace.
    Pegasus::CIMObjectPath PickObjPathByPropName(const Pegasus::Array<Pegasus::CIMInstance>& instances,
                                                 const std::string& systemName, const Pegasus::String& propName,
                                                 const Pegasus::String& value, bool exact,
                                                 const Pegasus::CIMNamespaceName& nameSpace,
                                                 SameValue same = nullptr) const;
    // The system-filtered form with exact true.
    Pegasus::CIMObjectPath GetObjPathByPropNamev2(KxCimConnection& conn, const std::string& systemName,
                                                  const Pegasus::String& className, const Pegasus::String& propName,
                                                  const Pegasus::String& value) const;
    // Every instance of the system ("SystemName" contains systemName) whose property equals one of
    // values (case-sensitive), once per equal value.
    Pegasus::Array<Pegasus::CIMObjectPath> GetObjPathListByPropNameList(KxCimConnection& conn,
                                                                        const Pegasus::String& className,
                                                                        const Pegasus::String& propName,
                                                                        const Pegasus::Array<Pegasus::String>& values,
                                                                        const std::string& systemName) const;
    Pegasus::Array<Pegasus::CIMObjectPath> GetObjPathListByPropNameList(KxCimConnection& conn,
                                                                        const Pegasus::String& className,
                                                                        const Pegasus::String& propName,
                                                                        const std::vector<std::string>& values,
                                                                        const std::string& systemName) const;
    // First instance name whose keyName key equals value (an empty value takes the first name) and,
    // for a non-empty systemName, whose "SystemName" key contains it. CIM_ERR_NOT_FOUND: empty path.
    Pegasus::CIMObjectPath GetObjPathByProp(KxCimConnection& conn, const Pegasus::String& className,
                                            const Pegasus::String& keyName, const std::string& value,
                                            const std::string& systemName) const;
    // First name whose "SystemName" contains systemName, then whose keyName equals value (if given).
    Pegasus::CIMObjectPath GetSystemObjPathByProp(KxCimConnection& conn, const Pegasus::String& className,
                                                  const std::string& systemName, const Pegasus::String& keyName,
                                                  const std::string& value) const;
    // Every name whose "SystemName" equals systemName (if given) and whose keyName equals one of values.
    Pegasus::Array<Pegasus::CIMObjectPath> GetSystemObjPathListByPropList(KxCimConnection& conn,
                                                                          const Pegasus::String& className,
                                                                          const std::string& keyName,
                                                                          std::vector<std::string> values,
                                                                          const std::string& systemName) const;
    // First associator name (assocClass, resultClass) whose keyName equals value (if given).
    Pegasus::CIMObjectPath GetObjPathByAssnProp(KxCimConnection& conn, const Pegasus::CIMObjectPath& path,
                                                const Pegasus::String& resultClass, const Pegasus::String& assocClass,
                                                const Pegasus::String& keyName, const std::string& value) const;
    // First instance name of the class whose "SystemName" contains systemName, into found. No handler.
    bool ValidateSystemName(KxCimConnection& conn, const std::string& systemName, const Pegasus::String& className,
                            Pegasus::CIMObjectPath& found) const;
    // Text of the association path host/namespace:className.key1=ref1,key2=ref2 (reference keys).
    std::string MakeAssnPath(const Pegasus::String& host, const Pegasus::String& nameSpace,
                             const Pegasus::String& className, const Pegasus::String& key1,
                             const Pegasus::String& ref1, const Pegasus::String& key2,
                             const Pegasus::String& ref2) const;
    // (end of method/property/object-path members)

    // --- system, service, pool and volume lookups ---
    // Storage system whose key Name contains systemName (case-sensitive) and whose class the provider's
    // vendor accepts (vendor of the first CIM_ComputerSystem name); empty path when none. Rethrows.
    Pegasus::CIMObjectPath GetSystemObjPathByNameProp(KxCimConnection& conn, std::string systemName);
    // Text of that path; empty on none or any exception.
    std::string GetSystemObjPathString(KxCimConnection& conn, std::string systemName);
    // Vendor class-name prefix / default namespace of the storage system; empty on none or exception.
    std::string GetVendorByName(KxCimConnection& conn, std::string systemName);
    std::string GetVendorNamespaceByName(KxCimConnection& conn, std::string systemName);
    // First service of serviceClass hosted by the system (CIM_HostedService); empty path when none.
    Pegasus::CIMObjectPath GetSystemServiceObject(KxCimConnection& conn, Pegasus::CIMObjectPath& systemPath,
                                                  Pegasus::String serviceClass);
    // The system's CIM_ControllerConfigurationService; empty path when none. Rethrows.
    Pegasus::CIMObjectPath GetCtlrservicePath(KxCimConnection& conn, Pegasus::CIMObjectPath& systemPath);
    // CIM_SystemSpecificCollection whose ElementName equals name ignoring case; empty path when none.
    Pegasus::CIMObjectPath GetHardwareIdCollectionPath(KxCimConnection& conn, std::string name);
    // Text of the pool (CIM_StoragePool by ElementName) of the system; empty on none or exception.
    std::string GetDGByName(KxCimConnection& conn, std::string systemName, std::string poolName);
    // Text of the FUJITSU_ThinProvisioningPool of that ElementName; empty on none or exception.
    std::string GetEternusTPPByName(KxCimConnection& conn, std::string poolName);
    // Class-name prefix of an LSI-family provider: registry LSI_OEM_CLASSNAME_PREFIX when the key
    // exists, else the host configuration "SMCONFIG_NAME_SMIS_CIM_CLASSNAME_PREFIX" when not empty,
    // else the vendor prefix of vendorPath's class (may be empty). Traces its lines under tag.
    std::string GetLSIClassPrefix(const char* tag, const Pegasus::CIMObjectPath& vendorPath) const;
    // GetLSIClassPrefix + suffix (traced "LSI OEM classname [%s]"), or "LSISSI" + suffix untraced when
    // the prefix is empty. suffix is e.g. "_StorageSystem" or "_Cluster".
    std::string GetLSIClassName(const char* tag, const Pegasus::CIMObjectPath& vendorPath,
                                const std::string& suffix) const;

    // Text of the CIM_StorageVolume whose Name is uuid (exactly), on systemName when not empty, with
    // the endpoint's namespace; empty when none or on any error. Caches the volume list process-wide
    // when the registry tunable KX_SMIS_CACHE_VOLUME_INSTANCES is not 0.
    std::string GetVolObjPathByUUID(KxCimConnection& conn, Pegasus::String uuid, Pegasus::String systemName);
    // 1 the volume (path text or Name) exists, 0 it does not or is another volume, -1 undecided.
    int CheckInstanceExistence(KxCimConnection& conn, std::string& systemName, std::string& volume,
                               std::string uuid);
    // IBM SVC: the volume of that UUID through IBMTSSVC_ConciseVolume; empty when none or on error.
    std::string GetIBMSVCVolObjPathByUUID(KxCimConnection& conn, std::string uuid, std::string systemName);
    // A volume text (path, or Name / DeviceID on EMC) as an object path; true when it has a class.
    bool GetVolumeObjectPath(KxCimConnection& conn, const std::string& systemName, const std::string& volume,
                             Pegasus::CIMObjectPath& path, unsigned int vendorId);
    // Tests only: empties the cached volume list.
    static void ResetVolumeCacheForTest();
    // (end of system/service/pool/volume members)

    // --- synchronisation-path lookups (T2) ---
    // A synchronisation path is the path of the CIM_StorageSynchronized association (or a vendor
    // subclass) between a source (SystemElement) and a replica (SyncedElement). Paths travel as
    // CIMObjectPath::toString texts, except for GetSyncPath. The connection must be connected; the
    // association queries go straight to its client (no retry). The ends of an association and the
    // volumes' properties are read from the provider's instances (GetCIMProp: unreadable reads "").
    // Every exception is caught and traced.
    // Int results: 0 found (outputs named for the case written), -1 nothing matched / ambiguous /
    // exception, 1 (target lookups) the target has no association. Outputs not written keep their value.
    //
    // The pair's path in nameSpace: built without a query for 3PAR, LSI-family volume copies (target
    // text without "Snapshot") and IBM SVC; else the single reference name of the target. Empty path
    // when none, several, or on error. systemName is not used.
    Pegasus::CIMObjectPath GetSyncPath(KxCimConnection& conn, const Pegasus::String& nameSpace,
                                       const std::string& systemName, const Pegasus::CIMObjectPath& sourcePath,
                                       const Pegasus::CIMObjectPath& targetPath) const;
    // First association instance of the source whose CopyType's leading number equals copyType.
    int GetSyncPathFromSourceBySyncType(KxCimConnection& conn, int copyType, const std::string& sourcePath,
                                        std::string& syncPath, std::string& targetPath) const;
    // First association of the source: its path, its SyncedElement and that target's Name.
    int GetSyncPathFromSource(KxCimConnection& conn, const std::string& sourcePath, std::string& syncPath,
                              std::string& targetPath, std::string& targetName) const;
    // First association whose target's ElementName contains label (case-sensitive; "" matches all).
    int GetDelSyncPathFromSource(KxCimConnection& conn, const std::string& sourcePath, std::string& syncPath,
                                 std::string& targetPath, std::string& targetName, const std::string& label) const;
    // Adds target Name -> target path text for every target whose ElementName contains label; 0 even
    // when nothing matched (-1: no association, or error).
    int GetAllSyncPathFromSource(KxCimConnection& conn, const std::string& sourcePath, const std::string& label,
                                 std::map<std::string, std::string>& targets) const;
    // The single association of the target: its path, its SystemElement and that source's Name.
    int GetSyncPathFromTarget(KxCimConnection& conn, const std::string& targetPath, std::string& syncPath,
                              std::string& sourcePath, std::string& sourceName) const;
    // The single association of the target when its SystemElement's Name equals the source's Name.
    int GetSyncPathFromTargetAndSource(KxCimConnection& conn, const std::string& targetPath,
                                       const std::string& sourcePath, std::string& syncPath) const;
    // (end of synchronisation-path lookups)

    // --- masking-view discovery ---
    // Every member answers view paths (protocol controllers) in the order found, repeats kept, and
    // traces then rethrows every exception. Ports are initiator port names (FC WWN or iSCSI name).
    //
    // The views of the named volumes (one object-path text, or volume Names looked up on the
    // system); with ports, only those that serve the ports (vendor dispatch, GetctlrPathListByAssn).
    // Within a deciding scope, a read that a lookup of the discovery answered empty for raises as the
    // discovery answers (KxLookup).
    Pegasus::Array<Pegasus::CIMObjectPath> GetCtlrPathList(KxCimConnection& conn, Pegasus::CIMObjectPath systemPath,
                                                           Pegasus::Array<Pegasus::String>& volumes,
                                                           Pegasus::Array<Pegasus::String> ports) const;
    // The same, asked port by port in the ports' order: the views the first port that reaches any of
    // them reaches; the later ports are not asked. Without ports, every view of the volumes.
    Pegasus::Array<Pegasus::CIMObjectPath> GetCtlrPathListByFirstPort(KxCimConnection& conn,
                                                                      Pegasus::CIMObjectPath systemPath,
                                                                      Pegasus::Array<Pegasus::String>& volumes,
                                                                      const Pegasus::Array<Pegasus::String>& ports) const;
    // Of volumeViews (the views that expose the volumes, as the form without ports answers them), those
    // through which one of the ports reaches the volumes: what the port-by-port form finds, asked in one
    // walk for every port on the LSI family (GetLSICtlrListOfAnyPort), port by port on the others.
    Pegasus::Array<Pegasus::CIMObjectPath> GetCtlrPathListOfAnyPort(KxCimConnection& conn,
                                                                    Pegasus::CIMObjectPath systemPath,
                                                                    Pegasus::Array<Pegasus::String>& volumes,
                                                                    const Pegasus::Array<Pegasus::CIMObjectPath>& volumeViews,
                                                                    const Pegasus::Array<Pegasus::String>& ports) const;
    // The views of the volumes that serve the ports, for hiding them: on the LSI family the views of
    // the volumes that the first port reaching any of them reaches (GetLSICtlrListOfAnyPort), one walk
    // for every port; on the others and without ports as GetCtlrPathList answers.
    Pegasus::Array<Pegasus::CIMObjectPath> GetCtlrPathListOfPorts(KxCimConnection& conn,
                                                                  Pegasus::CIMObjectPath systemPath,
                                                                  Pegasus::Array<Pegasus::String>& volumes,
                                                                  const Pegasus::Array<Pegasus::String>& ports) const;
    // The same for volume paths: without ports every view of each volume; with ports the four-argument
    // form of the system's vendor (HP EVA, 3PAR, LSI family, IBM SVC, ETERNUS, EMC; none otherwise).
    Pegasus::Array<Pegasus::CIMObjectPath> GetctlrPathListByAssn(KxCimConnection& conn,
                                                                 Pegasus::CIMObjectPath systemPath,
                                                                 Pegasus::Array<Pegasus::CIMObjectPath>& volumes,
                                                                 Pegasus::Array<Pegasus::String>& ports) const;
    // Every view that exposes the volume (CIM_ProtocolControllerForUnit).
    Pegasus::Array<Pegasus::CIMObjectPath> GetVolCtlrPaths(KxCimConnection& conn,
                                                           Pegasus::CIMObjectPath& volume) const;
    // Who the volume is mapped to, read for a decision (every read with the removal rule, every failure
    // raises): each view that exposes it, with the view's ElementName and the StorageIDs of the
    // hardware ids its privileges name (CIM_AuthorizedTarget, then CIM_AuthorizedSubject).
    std::vector<KxVolumeHost> GetVolumeHosts(KxCimConnection& conn, const Pegasus::CIMObjectPath& volume) const;

    // Four-argument forms: the volumes' views whose DeviceID equals that of a view the vendor's port
    // walk reaches (once per equal pair). HP EVA instead matches each view's WWNs / iqn with the ports.
    Pegasus::Array<Pegasus::CIMObjectPath> GetEternusCtlrListByHwIDs(KxCimConnection& conn,
                                                                     Pegasus::CIMObjectPath& systemPath,
                                                                     Pegasus::Array<Pegasus::CIMObjectPath>& volumes,
                                                                     Pegasus::Array<Pegasus::String>& ports) const;
    Pegasus::Array<Pegasus::CIMObjectPath> Get3PARCtlrListByHwIDs(KxCimConnection& conn,
                                                                  Pegasus::CIMObjectPath& systemPath,
                                                                  Pegasus::Array<Pegasus::CIMObjectPath>& volumes,
                                                                  Pegasus::Array<Pegasus::String>& ports) const;
    Pegasus::Array<Pegasus::CIMObjectPath> GetLSICtlrListByHwIDs(KxCimConnection& conn,
                                                                 Pegasus::CIMObjectPath& systemPath,
                                                                 Pegasus::Array<Pegasus::CIMObjectPath>& volumes,
                                                                 Pegasus::Array<Pegasus::String>& ports) const;
    Pegasus::Array<Pegasus::CIMObjectPath> GetIBMSVCCtlrListByHwIDs(KxCimConnection& conn,
                                                                    Pegasus::CIMObjectPath& systemPath,
                                                                    Pegasus::Array<Pegasus::CIMObjectPath>& volumes,
                                                                    Pegasus::Array<Pegasus::String>& ports) const;
    Pegasus::Array<Pegasus::CIMObjectPath> GetEMCVMAXCtlrListByHwIDs(KxCimConnection& conn,
                                                                     Pegasus::CIMObjectPath& systemPath,
                                                                     Pegasus::Array<Pegasus::CIMObjectPath>& volumes,
                                                                     Pegasus::Array<Pegasus::String>& ports) const;
    Pegasus::Array<Pegasus::CIMObjectPath> GetHPCtlrListByHwIDs(KxCimConnection& conn,
                                                                Pegasus::CIMObjectPath& systemPath,
                                                                Pegasus::Array<Pegasus::CIMObjectPath>& volumes,
                                                                Pegasus::Array<Pegasus::String>& ports) const;

    // Port walks: the views the ports reach, ports in the caller's order.
    // ETERNUS: hardware id (StorageID, any system) -> privileges -> views.
    Pegasus::Array<Pegasus::CIMObjectPath> GetEternusCtlrListByHwIDs(KxCimConnection& conn,
                                                                     Pegasus::CIMObjectPath& systemPath,
                                                                     Pegasus::Array<Pegasus::String>& ports) const;
    // 3PAR: hardware id -> its one host -> privileges (of the host, else of the hardware id) -> views
    // whose ElementName equals the host's.
    Pegasus::Array<Pegasus::CIMObjectPath> Get3PARCtlrListByHwIDs(KxCimConnection& conn,
                                                                  Pegasus::CIMObjectPath& systemPath,
                                                                  Pegasus::Array<Pegasus::String>& ports) const;
    // EMC: hardware id -> views through CIM_AssociatedPrivilege.
    Pegasus::Array<Pegasus::CIMObjectPath> GetEMCVMAXCtlrListByHwIDs(KxCimConnection& conn,
                                                                     Pegasus::CIMObjectPath& systemPath,
                                                                     Pegasus::Array<Pegasus::String>& ports) const;
    // HP EVA: every view of the system whose WWNs (else iqn) holds a port, once per equal identifier.
    Pegasus::Array<Pegasus::CIMObjectPath> GetHPCtlrListByHwIDs(KxCimConnection& conn,
                                                                Pegasus::CIMObjectPath& systemPath,
                                                                Pegasus::Array<Pegasus::String>& ports) const;
    // LSI family: host views by name (cluster host groups only when includeClusterGroups), then,
    // when none, views by controller id (HostID, ClusterID).
    Pegasus::Array<Pegasus::CIMObjectPath> GetLSICtlrListByHwIDs(KxCimConnection& conn,
                                                                 Pegasus::CIMObjectPath& systemPath,
                                                                 Pegasus::Array<Pegasus::String>& ports,
                                                                 bool includeClusterGroups) const;
    // LSI family, every port in one walk: the views of volumeViews that some port reaches as the walk
    // above reaches them when asked for that port alone, ports in order, the first that reaches any
    // deciding. The hardware ids are read once; a port is walked only when one of the views is
    // authorized to its hardware id or its ids may name one's controller, so that the requests do not
    // grow with ports that reach none of them.
    Pegasus::Array<Pegasus::CIMObjectPath> GetLSICtlrListOfAnyPort(KxCimConnection& conn,
                                                                   Pegasus::CIMObjectPath& systemPath,
                                                                   const Pegasus::Array<Pegasus::CIMObjectPath>& volumeViews,
                                                                   const Pegasus::Array<Pegasus::String>& ports) const;
    // StorageIDs of every hardware id of the host of the first port.
    Pegasus::Array<Pegasus::String> GetLSIHwIDs(KxCimConnection& conn, Pegasus::CIMObjectPath& systemPath,
                                                Pegasus::Array<Pegasus::String>& ports) const;
    // IBM SVC: every view authorized to a hardware id of the system that holds one of the ports (each
    // port under the id property of its kind, compared as KxSameInitiator does; ports in order, each
    // view once), through a process-wide hardware-id list (kept between calls when the registry tunable
    // KX_IBMSVC_CACHE_HBA_INSTANCES is not 0). Runs wholly under m_CimUtilLock.
    Pegasus::Array<Pegasus::CIMObjectPath> GetIBMSVCCtlrListByHwIDs(KxCimConnection& conn,
                                                                    Pegasus::CIMObjectPath& systemPath,
                                                                    Pegasus::Array<Pegasus::String>& ports) const;
    // Tests only: empties the IBM SVC hardware-id list.
    static void ResetIBMSVCHwIdCacheForTest();
    // (end of masking-view members)

    // Held by the volume lookup around its shared volume list and by the IBM SVC hardware-id lookup.
    // A read under it may reconnect and take KxCimConnection::m_ConnLock inside it, never the reverse.
    static KxCriticalSection m_CimUtilLock;
};
