// Property reads and the one-property update of the query class.
#include "include/KxCimUtil.h"

#include <cstdlib>

namespace {

// These tags label the trace lines of the readers below. The text-path overload of GetCIMProp uses
// the same tag as the instance overload it calls, so the tag alone does not tell which of the two
// caught a failure.
const char* const kTagGetCIMProp = "SMIS::GetCIMProp";
const char* const kTagGetInstanceProp = "SMIS::GetInstanceProp";
const char* const kTagGetCIMPropList = "GetCIMPropList";
const char* const kTagUpdate = "SMIS::UpdateInstanceProp";

// Index of the first property named exactly name, or PEG_NOT_FOUND.
Pegasus::Uint32 FindExact(const Pegasus::CIMInstance& instance, const Pegasus::String& name) {
    // The comparison is case-sensitive, unlike a lookup by CIMName: "name" does not find "Name".
    // Callers must test for PEG_NOT_FOUND before using the result as an index.
    for (Pegasus::Uint32 i = 0; i < instance.getPropertyCount(); ++i) {
        if (instance.getProperty(i).getName().getString() == name) return i;
    }
    return Pegasus::PEG_NOT_FOUND;
}

// The leading decimal number of text, as atoi reads it (0 when there is none); out-of-range numbers
// saturate rather than being undefined.
long AtoiLike(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

// text with every occurrence of secret replaced, so that a provider's message that echoes a secret
// value does not carry it into the trace.
std::string WithoutSecret(std::string text, const std::string& secret) {
    // An empty search text is found at every position, so without this return the loop below would
    // insert masks forever.
    if (secret.empty()) return text;
    std::string::size_type pos = 0;
    while ((pos = text.find(secret, pos)) != std::string::npos) {
        text.replace(pos, secret.size(), "****");
        // Stepping over the four mask characters keeps the search out of text just written. With
        // secret "ab", "xaby" becomes "x****y" and the search resumes at position 5; a secret of
        // "*" would otherwise match its own mask endlessly.
        pos += 4;
    }
    return text;
}

}  // namespace

// Works on the path's own key bindings and sends no request. The key name must match in case, and
// a missing key gives empty text, the same as a key whose value is empty.
std::string KxCimUtil::GetPropByObjPath(const Pegasus::CIMObjectPath& path, const Pegasus::String& keyName) const {
    const Pegasus::Array<Pegasus::CIMKeyBinding> keys = path.getKeyBindings();
    for (Pegasus::Uint32 i = 0; i < keys.size(); ++i) {
        if (keys[i].getName().getString() == keyName) return keys[i].getValue().str();
    }
    return std::string();
}

// Empty text stands for an absent property, a caught failure and an empty value alike. A caller
// that must tell absence apart uses GetInstanceProp and its found flag.
std::string KxCimUtil::GetCIMProp(const Pegasus::CIMInstance& instance, const Pegasus::String& propName) const {
    try {
        Pegasus::Uint32 index = FindExact(instance, propName);
        if (index == Pegasus::PEG_NOT_FOUND) return std::string();
        return instance.getProperty(index).getValue().toString().str();
    }
    KX_CATCH_TRACE_RETURN(kTagGetCIMProp, std::string())
}

std::string KxCimUtil::GetCIMProp(KxCimConnection& conn, const std::string& pathText,
                                  const Pegasus::String& propName) const {
    // The try block sits inside the lambda, so a malformed path or a failed fetch reaches KxLookup
    // as empty text and not as an exception.
    return KxLookup(conn, [&]() -> std::string {
        try {
            Pegasus::CIMObjectPath path{Pegasus::String(pathText)};
            Pegasus::CIMInstance instance = conn.GetInstance(path);
            return GetCIMProp(instance, propName);
        }
        KX_CATCH_TRACE_RETURN(kTagGetCIMProp, std::string())
    });
}

std::string KxCimUtil::GetCIMProp(KxCimConnection& conn, const Pegasus::String& pathText,
                                  const Pegasus::String& propName) const {
    return GetCIMProp(conn, pathText.str(), propName);
}

// A null pointer is turned into an empty path first, because building a std::string from null is
// undefined.
std::string KxCimUtil::GetCIMProp(KxCimConnection& conn, const char* pathText, const Pegasus::String& propName) const {
    return GetCIMProp(conn, std::string(pathText != nullptr ? pathText : ""), propName);
}

std::string KxCimUtil::GetCIMProp(KxCimConnection& conn, const Pegasus::CIMObjectPath& path,
                                  const Pegasus::String& propName) const {
    return GetCIMProp(conn, path.toString().str(), propName);
}

// There is no try block here: whatever GetInstanceForRemoval throws goes on to the caller, while a
// failure in reading the property still ends as empty text.
std::string KxCimUtil::GetCIMPropForRemoval(KxCimConnection& conn, const Pegasus::CIMObjectPath& path,
                                            const Pegasus::String& propName) const {
    return GetCIMProp(conn.GetInstanceForRemoval(path), propName);
}

std::string KxCimUtil::GetObjectPathString(Pegasus::CIMObjectPath path) const { return path.toString().str(); }

// found is only ever set to true here, never cleared, so the caller must start it at false. It is
// set after the value has been converted, so a conversion that throws leaves it unchanged.
std::string KxCimUtil::GetInstanceProp(KxCimConnection& /*conn*/, const Pegasus::CIMInstance& instance,
                                       const Pegasus::String& propName, bool& found) const {
    std::string result;
    try {
        Pegasus::Uint32 index = FindExact(instance, propName);
        if (index != Pegasus::PEG_NOT_FOUND) {
            result = instance.getProperty(index).getValue().toString().str();
            found = true;
        }
        return result;
    }
    KX_CATCH_TRACE_RETURN(kTagGetInstanceProp, result)
}

// The keys of props name the wanted properties and the values are filled in place. True means that
// each one was found; with three keys and two hits the result is false, yet those two values are
// filled and the third keeps what it held.
bool KxCimUtil::GetCIMPropList(KxCimConnection& conn, const std::string& pathText,
                               std::map<std::string, std::string>& props) const {
    if (props.empty()) {
        DEBUG_TRACE(kTagGetCIMPropList, "%s", "Empty property list passed in. Nothing to process.");
        return false;
    }
    try {
        Pegasus::CIMObjectPath path{Pegasus::String(pathText)};
        Pegasus::CIMInstance instance = conn.GetInstance(path);
        std::size_t found = 0;
        for (auto& entry : props) {
            // CIMName compares without regard to case, so this match is looser than FindExact. A
            // key that is not a legal CIM name throws, which ends the loop with false and leaves
            // the earlier entries filled.
            Pegasus::Uint32 index = instance.findProperty(Pegasus::CIMName(entry.first));
            if (index == Pegasus::PEG_NOT_FOUND) continue;
            entry.second = instance.getProperty(index).getValue().toString().str();
            ++found;
        }
        return found == props.size();
    }
    KX_CATCH_TRACE_RETURN(kTagGetCIMPropList, false)
}

bool KxCimUtil::GetCIMPropList(KxCimConnection& conn, const Pegasus::String& pathText,
                               std::map<std::string, std::string>& props) const {
    return GetCIMPropList(conn, pathText.str(), props);
}

bool KxCimUtil::GetCIMPropList(KxCimConnection& conn, const char* pathText,
                               std::map<std::string, std::string>& props) const {
    return GetCIMPropList(conn, std::string(pathText != nullptr ? pathText : ""), props);
}

bool KxCimUtil::GetCIMPropList(KxCimConnection& conn, const Pegasus::CIMObjectPath& path,
                               std::map<std::string, std::string>& props) const {
    return GetCIMPropList(conn, path.toString().str(), props);
}

// Fetches the instance, swaps one property for a copy with the new value and sends back just that
// property. The property must already exist, since its type decides how the text is converted.
bool KxCimUtil::UpdateInstanceProp(KxCimConnection& conn, const std::string& pathText, const std::string& propName,
                                   const std::string& value) const {
    const bool secret = propName == "Secret";
    try {
        Pegasus::CIMObjectPath path{Pegasus::String(pathText)};
        Pegasus::CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());
        // Class origin is requested because the replacement property below copies it from the old
        // one.
        Pegasus::CIMInstance instance =
            conn.m_pCIMClient->getInstance(nameSpace, path, false, true, true, Pegasus::CIMPropertyList());

        bool found = false;
        GetInstanceProp(conn, instance, Pegasus::String(propName), found);
        if (!found) {
            DEBUG_TRACE(kTagUpdate, "Did not find prop %s\n", propName.c_str());
            return false;
        }
        Pegasus::Uint32 index = FindExact(instance, Pegasus::String(propName));
        const Pegasus::CIMProperty old = instance.getProperty(index);

        Pegasus::CIMValue newValue;
        switch (old.getType()) {
        case Pegasus::CIMTYPE_STRING:
            newValue.set(Pegasus::String(value));
            break;
        case Pegasus::CIMTYPE_UINT16:
            // The number is reduced modulo 65536: "65537" is stored as 1, "-1" as 65535, and text
            // without a leading number as 0.
            newValue.set(static_cast<Pegasus::Uint16>(static_cast<unsigned long>(AtoiLike(value))));
            break;
        case Pegasus::CIMTYPE_UINT8:
            newValue.set(static_cast<Pegasus::Uint8>(static_cast<unsigned long>(AtoiLike(value))));
            break;
        default:
            DEBUG_TRACE(kTagUpdate, "UpdateInstanceProp: Unimplemented datatype %d\n", static_cast<int>(old.getType()));
            return false;
        }

        // The old property has to go first, since addProperty rejects a name that is already
        // present. The handle in old keeps its data readable after the removal.
        instance.removeProperty(index);
        instance.addProperty(Pegasus::CIMProperty(old.getName(), newValue, 0, old.getReferenceClassName(),
                                                  old.getClassOrigin(), old.getPropagated()));
        // modifyInstance takes its target from the path held in the instance, so the path must be
        // set before the call.
        instance.setPath(path);
        Pegasus::Array<Pegasus::CIMName> names;
        names.append(old.getName());
        // The one-name list limits the change to this property; the other fetched values are not
        // written back.
        conn.m_pCIMClient->modifyInstance(nameSpace, instance, true, Pegasus::CIMPropertyList(names));

        if (secret) {
            DEBUG_TRACE_NORMAL(kTagUpdate, "Updated the Property [%s]", propName.c_str());
        } else {
            DEBUG_TRACE_NORMAL(kTagUpdate, "Updated the Property [%s] to [%s]", propName.c_str(), value.c_str());
        }
        return true;
    } catch (const Pegasus::CIMException& e) {
        // CIMException derives from Exception, so it must be caught first for its status code to
        // be traced.
        std::string message = e.getMessage().str();
        if (secret) message = WithoutSecret(message, value);
        DEBUG_TRACE(kTagUpdate, "%d: Caught CIMException: %s: %s\n", __LINE__,
                    Pegasus::cimStatusCodeToString(e.getCode()), message.c_str());
        // Held for a device that fails on it; a secret's update is never (its texts may echo it).
        if (!secret) HoldFailure(kTagUpdate, e);
    } catch (const Pegasus::Exception& e) {
        std::string message = e.getMessage().str();
        if (secret) message = WithoutSecret(message, value);
        DEBUG_TRACE(kTagUpdate, "%d: Caught Exception: %s\n", __LINE__, message.c_str());
        if (!secret) HoldFailure(kTagUpdate, e);
    } catch (...) {
        DEBUG_TRACE(kTagUpdate, "%s", "Caught unknown exception\n");
    }
    return false;
}
