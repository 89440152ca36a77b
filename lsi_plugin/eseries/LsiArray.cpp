// E-Series array-level operations: controller paths, the array password in the provider's shared
// secret, namespace discovery and class-prefix rewriting of stored paths.
#include "include/KxToleratedStep.h"
#include "include/LSISnapshot.h"
#include "lsi_plugin/eseries/LsiEseriesSupport.h"
#include "platform/KXPassword.h"
#include "platform/KXPlatformInfo.h"
#include "platform/KXSO.h"

#include <algorithm>
#include <cstring>

using namespace Pegasus;
using namespace lsi_eseries;
using KX_SMIS_SNAP::KxOpFrame;

namespace {

// The array configuration is read under this key, and a registry setting under kPrefixRegKey
// replaces it. SetArrayPW, CheckAndUpdateArraySecret and replaceClassPrefix all keep this order.
const char* const kPrefixKey = "SMCONFIG_NAME_SMIS_CIM_CLASSNAME_PREFIX";
const char* const kPrefixRegKey = "LSI_OEM_CLASSNAME_PREFIX";
const std::size_t kPasswordBufferSize = 2048;

// Wipes a text holding a secret before it is released.
void Wipe(std::string& s) {
    // The characters are overwritten before clear, because clear only resets the length and would
    // leave them in the string's storage.
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

// The instance name of the storage system of that Name (exact) among the prefix's systems.
bool FindSystem(LSISnapshot& s, const std::string& prefix, const std::string& name, CIMObjectPath& system) {
    // The prefix completes the class name, so "LSISSI" lists instances of LSISSI_StorageSystem. A
    // wrong prefix therefore finds no system at all. Names are read one system at a time until the
    // first match, and system stays unchanged when there is none.
    const Array<CIMObjectPath> systems = s.m_Conn.GetInstanceNames(String(prefix + "_StorageSystem"));
    for (Uint32 i = 0; i < systems.size(); ++i) {
        if (s.GetPropByObjPath(systems[i], "Name") == name) {
            system = systems[i];
            return true;
        }
    }
    return false;
}

// Whole names are compared, with letter case: "root/cimv2" is a system namespace,
// "root/cimv2/array" is not.
bool IsSystemNamespace(const std::string& ns) {
    static const char* const kSystem[] = {"interop",         "root",          "root/cim",        "root/cimv2",
                                          "root/emc/vmware", "root/emc/ecom", "root/reflection", "root/PG_Internal"};
    for (const char* s : kSystem)
        if (ns == s) return true;
    return false;
}

}  // namespace

// Needs the system name and m_SourceDev. The helper returns 0 for success, so its result is
// negated into the bool that callers such as isControllerPathMatch test.
bool LSISnapshot::GetLSICurrentControllerPath(std::string& controller) {
    static const char* const tag = "LSISnapshot::GetLSIPreferredControllerPath";
    if (m_SystemName.empty() || m_SourceDev.empty()) {
        TraceInvalidParameters(tag, "systemName = %s, sourceDev = %s,\t\t\t\t\t\t\t  snapOp = %d\n", m_SystemName.c_str(),
                               m_SourceDev.c_str(), m_SnapOperation);
        return false;
    }
    return RunFrame(KxOpFrame(tag).RecordException(false), false, [&]() -> bool {
        return !m_LSICimUtil.GetLSICurrentControllerPath(m_Conn, m_SystemName, m_SourceDev, controller);
    });
}

// Works like GetLSICurrentControllerPath, but identifies the volume by its object path, so
// m_SourceDevPath has to be set instead of m_SourceDev.
bool LSISnapshot::GetLSIPreferredControllerPath(std::string& controller) {
    static const char* const tag = "LSISnapshot::GetLSIPreferredControllerPath";
    if (m_SystemName.empty() || m_SourceDevPath.empty()) {
        TraceInvalidParameters(tag, "systemName = %s, sourceDev = %s,\t\t\tsnapOp = %d\n", m_SystemName.c_str(),
                               m_SourceDevPath.c_str(), m_SnapOperation);
        return false;
    }
    return RunFrame(KxOpFrame(tag).RecordException(false), false, [&]() -> bool {
        return !m_LSICimUtil.GetLSIPreferredControllerPath(m_Conn, m_SystemName, m_SourceDevPath, controller);
    });
}

// Walks from the storage system to its shared-secret service and on to the one secret there, then
// overwrites that secret. The array is found by arrayName, while m_SystemName serves for the
// vendor lookup. The password comes by value, so the copy wiped at the end is this method's own.
bool LSISnapshot::SetArrayPW(std::string arrayName, std::string password) {
    static const char* const tag = "LSISnapshot::SetArrayPW";
    static const char* const prefixTag = "SetArrayPW";
    // Set by the first statement of the body. If it is still false after RunFrame, the body never
    // ran, which is how a failed connection is told from a failed update.
    bool connected = false;
    const bool written =
        RunFrame(KxOpFrame(tag)
                     .OnConnectFail(KX_SMIS_SNAP::KX_CONNECT_FAIL_SILENT)
                     .Handlers(KX_SMIS_SNAP::KX_FRAME_HANDLERS_SHORT)
                     .RecordException(false),
                 false, [&]() -> bool {
                     connected = true;
                     std::string prefix;
                     if (m_Logger != nullptr) m_Logger->getConfigText(kPrefixKey, prefix);
                     DEBUG_TRACE(prefixTag, " Array Config [%s:%s]", kPrefixKey, prefix.c_str());
                     std::string reg;
                     // The registry is read after the array configuration so that it wins. If the
                     // prefix is still empty, the vendor name is asked for, and the last resort is
                     // a fixed prefix.
                     if (KXPlatformInfo().getString("Vellomarch", kPrefixRegKey, reg)) {
                         prefix = reg;
                         DEBUG_TRACE(prefixTag,
                                     "Additional setting to override SMI-S classname prefix found. Setting-[%s], "
                                     "value-[%s]",
                                     kPrefixRegKey, reg.c_str());
                     }
                     if (prefix.empty()) prefix = GetVendorByName(m_Conn, m_SystemName);
                     if (prefix.empty()) prefix = "LSISSI";

                     CIMObjectPath system;
                     // Stays empty when FindSystem fails, so an unknown array and an array without
                     // the service share the next check.
                     Array<CIMObjectPath> services;
                     if (FindSystem(*this, prefix, arrayName, system))
                         services = m_Conn.GetAssociatorNames(system, "CIM_HostedService", "CIM_SharedSecretService",
                                                              "", "");
                     if (services.size() == 0) {
                         DEBUG_TRACE(tag, "%s", "Did not find SharedSecret Service for Array");
                         return false;
                     }
                     const std::string name = GetPropByObjPath(services[0], "SystemName");
                     const Array<CIMObjectPath> secrets =
                         m_Conn.GetAssociatorNames(services[0], "CIM_SharedSecretIsShared", "CIM_SharedSecret", "", "");
                     if (secrets.size() == 0) {
                         DEBUG_TRACE(tag, "Did not find SharedSecret for Array %s\n", name.c_str());
                         return false;
                     }
                     // With several secrets nothing tells which one belongs to the array, so none
                     // is changed.
                     if (secrets.size() > 1) {
                         DEBUG_TRACE(tag, "Too many (%d) SharedSecret instances for Array %s\n",
                                     static_cast<int>(secrets.size()), name.c_str());
                         return false;
                     }
                     if (!UpdateInstanceProp(m_Conn, GetObjectPathString(secrets[0]), "Secret", password)) {
                         DEBUG_TRACE(tag, "Failed to update SharedSecret for Array %s\n", name.c_str());
                         return false;
                     }
                     DEBUG_TRACE(tag, "%s", "Password modified\n");
                     return true;
                 });
    // The frame is told to keep silent about a failed connection, so the trace and the error
    // message are made here.
    if (!connected) {
        DEBUG_TRACE(tag, "%s", "Connection to CIMOM failed");
        setErrorMsg(SMIS_ERR_CONNECTION, Format("%s: Connection to CIMOM failed", tag).c_str());
    }
    // The body captured password by reference, so it can be wiped only after RunFrame has
    // returned.
    Wipe(password);
    return written;
}

// Finds the array's namespace, either from the stored service path or by listing the namespaces
// known to "interop". A result of 1 says that the lookup ran to its end, not that it found
// something, so the caller has to test nameSpace as well. The second way also changes the
// namespace of m_Conn.
int LSISnapshot::GetNamespaceFromInterop(std::string& nameSpace, bool fromServicePath) {
    static const char* const tag = "GetNamespaceFromInterop";
    static const char* const unit = "LsiSnapshot";
    nameSpace.clear();
    if (fromServicePath) {
        try {
            // The constructor throws on text that is not a valid object path; the handlers below
            // turn that into the result 0.
            nameSpace = CIMObjectPath(String(m_ServicePath)).getNameSpace().getString().str();
            return 1;
        } catch (const CIMException& e) {
            TraceCaughtCIMException(tag, unit, __LINE__, e);
        } catch (const Exception& e) {
            TraceCaughtException(tag, unit, __LINE__, e);
        } catch (...) {
            DEBUG_TRACE(tag, "%s: Caught unknown Exception", tag);
        }
        nameSpace.clear();
        return 0;
    }

    // A discovery that finds no namespace puts the previous one back, so that the caller's
    // configured and default namespaces still apply.
    const String previous = m_Conn.m_Cimom.GetNameSpace();
    // The namespace has to be set before connecting, since the connection is opened to read from
    // "interop". From here on each way out sets either the found or the previous namespace.
    m_Conn.m_Cimom.SetNameSpace("interop");
    if (m_Conn.ConnectCimom() != 0) {
        DEBUG_TRACE_NORMAL(tag, "%s", "Failed to connect CIMOM using interop namespace.");
        m_Conn.m_Cimom.SetNameSpace(previous);
        return 0;
    }
    std::string found;
    int result = 0;
    try {
        // The configured or default namespace still applies when the read fails: the call goes on past
        // it, and whatever else fails the device goes before its failure (a refused login included).
        const Array<CIMObjectPath> names =
            KX_SMIS_SNAP::readsGonePast(*this, [&] { return m_Conn.GetInstanceNames("CIM_Namespace"); });
        // The first name that is not a system namespace wins, in the order the provider lists
        // them: from "interop", "root/cimv2", "root/array" the third is taken.
        for (Uint32 i = 0; i < names.size(); ++i) {
            const std::string name = GetPropByObjPath(names[i], "Name");
            if (IsSystemNamespace(name)) continue;
            found = name;
            break;
        }
        if (!found.empty()) {
            DEBUG_TRACE(tag, "Found array namespace-[%s] by querying interop namespace", found.c_str());
        } else {
            DEBUG_TRACE(tag, "Unable to find array namespace from list of [%u] namespace instances",
                        static_cast<unsigned>(names.size()));
        }
        // Also reached when the list held nothing usable; found is then empty and the previous
        // namespace comes back below.
        result = 1;
    } catch (const CIMException& e) {
        TraceCaughtCIMException(tag, unit, __LINE__, e);
        // The configured or default namespace still applies; a device that then fails says why,
        // unless something else fails it.
        HoldPassedFailure(tag, e);
        found.clear();
    } catch (const Exception& e) {
        TraceCaughtException(tag, unit, __LINE__, e);
        HoldPassedFailure(tag, e);
        found.clear();
    } catch (...) {
        DEBUG_TRACE(tag, "%s: Caught unknown Exception", tag);
        found.clear();
    }
    // The handlers above end here too, so the interop connection is closed after a failed query as
    // well. The connection stays closed on return, with the namespace set for the next connect.
    m_Conn.DisconnectCimom();
    m_Conn.m_Cimom.SetNameSpace(found.empty() ? previous : String(found));
    nameSpace = found;
    return result;
}

// Compares the provider's stored secret with the password in the array configuration and rewrites
// the secret if they differ. The result is 1 only after a successful rewrite. 0 covers failures as
// well as the cases with nothing to do, such as equal passwords or none configured, so it must not
// be read as an error.
int LSISnapshot::CheckAndUpdateArraySecret(KXSO::SnapInfo* snapInfo) {
    static const char* const tag = "CheckAndUpdateArraySecret";
    static const char* const kConnectText =
        "Connection to CIMOM failed. Please check - 1) If right credentials have been provided in array management. "
        "2) If the SMI-S provider services are up and running.";
    // Tells a body that never ran from one that returned 0, as RunFrame's result is 0 in both
    // cases.
    bool connected = false;
    const KxOpFrame frame =
        KxOpFrame(tag).OnConnectFail(KX_SMIS_SNAP::KX_CONNECT_FAIL_SILENT).Unit("LsiSnapshot").RecordException(false);
    const int updated = RunFrame(frame, 0, [&]() -> int {
        connected = true;
        std::string prefix;
        if (snapInfo != nullptr) snapInfo->getConfigText(kPrefixKey, prefix);
        if (!prefix.empty())
            DEBUG_TRACE(tag, "Array config [%s:%s]", "SMI-S Provider CIM ClassName Prefix", prefix.c_str());
        std::string reg;
        if (KXPlatformInfo().getString("Vellomarch", kPrefixRegKey, reg)) {
            prefix = reg;
            DEBUG_TRACE(tag, "Setting to override SMI-S classname prefix found. Setting-[%s], value-[%s]", kPrefixRegKey,
                        reg.c_str());
        }
        if (prefix.empty()) prefix = GetVendorByName(m_Conn, m_SystemName);
        // The last resort differs from the one in SetArrayPW, so without a setting and a vendor
        // name the two methods search different system classes.
        if (prefix.empty()) prefix = "NETAPP";

        CIMObjectPath system;
        if (!FindSystem(*this, prefix, m_SystemName, system)) {
            DEBUG_TRACE_NORMAL(tag, "Unable to get storage system-[%s] object path", m_SystemName.c_str());
            return 0;
        }
        const Array<CIMObjectPath> services =
            m_Conn.GetAssociatorNames(system, "CIM_HostedService", "CIM_SharedSecretService", "", "");
        if (services.size() == 0) {
            DEBUG_TRACE_NORMAL(tag, "%s", ("No SharedSecret service found for the array-[" + m_SystemName + "-].").c_str());
            return 0;
        }
        const Array<CIMObjectPath> secrets =
            m_Conn.GetAssociatorNames(services[0], "CIM_SharedSecretIsShared", "CIM_SharedSecret", "", "");
        // Exactly one secret is required: with none there is nothing to compare, and with several
        // the right one is unknown.
        if (secrets.size() != 1) {
            const std::string line =
                secrets.size() == 0
                    ? "No SharedSecret instance found for the array-[" + m_SystemName + "-]."
                    : "Multiple SharedSecret instance found-[" + std::to_string(secrets.size()) + "] for the array-[" +
                          m_SystemName + "]";
            DEBUG_TRACE_NORMAL(tag, "%s", line.c_str());
            return 0;
        }
        // The path text is kept because the update further down addresses the instance by text,
        // not by object path.
        const std::string secretPath = GetObjectPathString(secrets[0]);
        const CIMInstance inst = m_Conn.GetInstance(secrets[0]);
        // An instance without a class name is an uninitialised one, which means that the read gave
        // no data.
        if (inst.getClassName().isNull()) {
            DEBUG_TRACE_NORMAL(tag, "%s",
                               ("Unable to fetch the SharedSecret instance properties using path-[" + secretPath + "]")
                                   .c_str());
            return 0;
        }
        // The position must be tested before getProperty, which throws for an index out of range.
        const Uint32 at = inst.findProperty(CIMName("Secret"));
        if (at == PEG_NOT_FOUND) {
            DEBUG_TRACE_NORMAL(tag, "%s", "Unable to get secret key from SharedSecret instance properties");
            return 0;
        }
        const CIMValue& value = inst.getProperty(at).getValue();
        // A null secret is treated like an empty one: the provider does not have the password yet.
        std::string current = value.isNull() ? std::string() : value.toString().str();
        // This case is only traced. The method goes on, because a configured password differs from
        // the empty one and is then written below.
        if (current.empty())
            DEBUG_TRACE_NORMAL(tag,
                               "The storage array-[%s] has not shared the password with SMI-S Provider. Please use the "
                               "snap config-[%s] at array management level to update the password at SMI-S Provider so "
                               "that provisioning APIs will not fail due to authentication issue.",
                               m_SystemName.c_str(), "LSI Array Password");

        std::string encrypted;
        if (snapInfo != nullptr) snapInfo->getConfigText("SMCONFIG_NAME_LSI_ARRAY_PASSWORD", encrypted);
        // Without a configured password there is nothing to compare or send, and the secret just
        // read is wiped before leaving.
        if (encrypted.empty()) {
            Wipe(current);
            return 0;
        }
        char buffer[kPasswordBufferSize];
        std::memset(buffer, 0, sizeof buffer);
        // The length word is the output capacity for the password library: never above the buffer.
        unsigned int length = static_cast<unsigned int>(std::min(encrypted.size() + 1, kPasswordBufferSize));
        KXPassword library;
        if (library.decrypt(encrypted.c_str(), buffer, length) == 0) {
            DEBUG_TRACE_NORMAL(tag, "%s",
                               ("Unable to decrpt the array password due to error-[" +
                                std::to_string(library.getLastError()) + "]")
                                   .c_str());
            Wipe(current);
            return 0;
        }
        // Guarantees an end for the string constructor even if the library filled the whole
        // buffer.
        buffer[kPasswordBufferSize - 1] = '\0';
        std::string password(buffer);
        // The clear text now lives in password, so the stack copy is erased at once.
        std::memset(buffer, 0, sizeof buffer);
        int result = 0;
        // An empty decrypted password never replaces a stored one, and an equal one causes no
        // write at the provider.
        if (!password.empty() && password != current) {
            if (UpdateInstanceProp(m_Conn, secretPath, "Secret", password)) {
                DEBUG_TRACE_NORMAL(tag, "Updated the secret key at SMI-S Provider for storage array-[%s]",
                                   m_SystemName.c_str());
                result = 1;
            } else {
                DEBUG_TRACE_NORMAL(tag, "%s",
                                   ("Failed to update the secret key at SMI-S Provider for storage array-[" +
                                    m_SystemName + "]")
                                       .c_str());
            }
        }
        // Both clear texts are wiped whether the update took place, failed or was not needed.
        Wipe(password);
        Wipe(current);
        return result;
    });
    // The same text goes to the trace and to the error message, so the user sees the two things to
    // check.
    if (!connected) {
        DEBUG_TRACE_NORMAL(tag, "%s", kConnectText);
        setErrorMsg(SMIS_ERR_CONNECTION, kConnectText);
    }
    return updated;
}

// Brings stored object paths in line with the configured class prefix and the connection's
// namespace. Returns the prefix in force, or an empty text when all paths are empty or one cannot
// be parsed. Arguments and members change together at the end, so a failure while rewriting leaves
// them as they were.
std::string LSISnapshot::replaceClassPrefix(std::string& servicePath, std::string& sourcePath, std::string& poolPath,
                                            std::string& targetPath) {
    static const char* const tag = "replaceClassPrefix";
    std::string* args[] = {&servicePath, &sourcePath, &poolPath, &targetPath};
    // Runs parallel to args: the same index names an argument and the member that stores the same
    // path. A new entry has to go into both arrays at the same place.
    std::string* members[] = {&m_ServicePath, &m_SourceDevPath, &m_TargetDGPath, &m_TargetDevPath};
    std::vector<int> given;
    for (int i = 0; i < 4; ++i)
        if (!args[i]->empty()) given.push_back(i);
    if (given.empty()) {
        DEBUG_TRACE(tag, "%s", "Empty object paths received.");
        return std::string();
    }
    try {
        std::string configured;
        if (m_Logger != nullptr && m_Logger->getConfigText(kPrefixKey, configured))
            DEBUG_TRACE(tag, " Array Config [%s:%s]", kPrefixKey, configured.c_str());
        std::string reg;
        if (KXPlatformInfo().getString("Vellomarch", kPrefixRegKey, reg)) {
            configured = reg;
            DEBUG_TRACE(tag, "Additional setting to override SMI-S classname prefix found. Setting-[%s], value-[%s]",
                        kPrefixRegKey, reg.c_str());
        }
        // With no prefix configured nothing is rewritten, and the prefix is taken from the first
        // path given.
        if (configured.empty()) return ClassPrefixOf(*args[given.front()]);

        // The underscore belongs to the comparison, so a configured "LSI" is not mistaken for the
        // start of "LSISSI_".
        const std::string want = configured + "_";
        const std::string connNs = m_Conn.m_Cimom.GetNameSpace().str();
        std::vector<std::string> rewritten;
        for (int i : given) {
            const CIMObjectPath path{String(*args[i])};
            const std::string cls = path.getClassName().getString().str();
            const std::size_t underscore = cls.find('_');
            // The class "LSISSI_StorageVolume" gives "LSISSI_"; a class without an underscore
            // gives an empty text.
            const std::string old = underscore == std::string::npos ? std::string() : cls.substr(0, underscore + 1);
            // One path that already has the wanted prefix ends the call before the write-back, so
            // the arguments and members stay as they are, including paths handled earlier in the
            // loop.
            if (old == want) return configured;
            std::string text = *args[i];
            // A class without a prefix keeps its name; the search goes on after each replacement, so
            // a configured prefix that contains the old one cannot loop.
            if (!old.empty()) {
                // The whole path text is searched, not just the class name, so key values that
                // carry the old prefix change too. With old "LSI_" and wanted "XLSI_", a hit at 0
                // becomes "XLSI_" and the search goes on at 5.
                for (std::size_t at = text.find(old); at != std::string::npos; at = text.find(old, at + want.size()))
                    text.replace(at, old.size(), want);
            }
            const std::string ns = path.getNameSpace().getString().str();
            // Both names must be present: an empty ns would be found at position 0 and the
            // connection's namespace put in front of the path, and an empty connNs would delete
            // the one in the path. Only the first occurrence is replaced.
            if (!ns.empty() && !connNs.empty()) {
                const std::size_t at = text.find(ns);
                if (at != std::string::npos) text.replace(at, ns.size(), connNs);
            }
            DEBUG_TRACE(tag, "Replaced %s", text.c_str());
            rewritten.push_back(text);
        }
        // Reached only when each given path has been parsed and rewritten, which keeps the set
        // consistent.
        for (std::size_t k = 0; k < given.size(); ++k) {
            const int i = given[k];
            *args[i] = rewritten[k];
            // A filled member takes the rewritten argument, whatever path it held before; an empty
            // one stays empty.
            if (!members[i]->empty()) *members[i] = rewritten[k];
        }
        return configured;
    } catch (const CIMException& e) {
        TraceCaughtCIMException(tag, "LsiSnapshot", __LINE__, e);
    } catch (const Exception& e) {
        TraceCaughtException(tag, "LsiSnapshot", __LINE__, e);
    } catch (...) {
        DEBUG_TRACE(tag, "%s: Caught unknown Exception", tag);
    }
    // Reached after a caught exception; the empty text tells the caller that no prefix could be
    // settled.
    return std::string();
}
