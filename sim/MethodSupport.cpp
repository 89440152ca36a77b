/*
 * Small helpers that read object paths, instance properties and method parameters, and build
 * method results. The readers turn missing or null data into an empty string, an empty path, zero
 * or false, so callers can compare results without testing for presence first. The parameter
 * readers do not check types, so checkParams, or an equal check, has to run before them.
 */
#include "sim/MethodSupport.h"

#include "cim/CIMProperty.h"

namespace kxsim {

using kxcim::CIMInstance;
using kxcim::CIMObjectPath;
using kxcim::CIMParamValue;
using kxcim::CIMValue;

std::string str(const kxcim::String& s) { return s.str(); }

std::string prefixOf(const CIMObjectPath& path, NoPrefix none) {
    std::string cls = str(path.getClassName().getString());
    // Cuts at the first underscore, so AB_Storage_Pool gives AB. For a name without one, none
    // decides between the whole name and an empty string.
    std::size_t underscore = cls.find('_');
    if (underscore == std::string::npos) return none == NoPrefix::WholeName ? cls : std::string();
    return cls.substr(0, underscore);
}

// Key names are compared without case. An empty result can mean either a missing key or an empty
// value.
std::string keyOf(const CIMObjectPath& path, const std::string& key) {
    const auto& bindings = path.getKeyBindings();
    for (kxcim::Uint32 i = 0; i < bindings.size(); ++i) {
        if (lower(str(bindings[i].getName().getString())) == lower(key)) return str(bindings[i].getValue());
    }
    return std::string();
}

// The pointer refers to data inside inst, so it must not be used after inst is changed or
// destroyed.
const CIMValue* propValue(const CIMInstance& inst, const char* name) {
    kxcim::Uint32 i = inst.findProperty(kxcim::CIMName(name));
    if (i == kxcim::PEG_NOT_FOUND) return nullptr;
    return &inst.getProperty(i).getValue();
}

// A property of another type reads as empty and is not converted, so a numeric value also gives an
// empty string.
std::string stringProp(const CIMInstance& inst, const char* name) {
    const CIMValue* v = propValue(inst, name);
    if (v == nullptr || v->isNull() || v->getType() != kxcim::CIMTYPE_STRING || v->isArray()) return std::string();
    kxcim::String s;
    v->get(s);
    return str(s);
}

// present separates a stored 0 from a missing, null or differently typed property, which also
// returns 0. It may be null when the caller does not care.
kxcim::Uint64 u64Prop(const CIMInstance& inst, const char* name, bool* present) {
    const CIMValue* v = propValue(inst, name);
    if (present != nullptr) *present = false;
    if (v == nullptr || v->isNull() || v->getType() != kxcim::CIMTYPE_UINT64 || v->isArray()) return 0;
    if (present != nullptr) *present = true;
    kxcim::Uint64 x = 0;
    v->get(x);
    return x;
}

CIMObjectPath refProp(const CIMInstance& inst, const char* name) {
    const CIMValue* v = propValue(inst, name);
    CIMObjectPath p;
    if (v != nullptr && !v->isNull() && !v->isArray() && v->getType() == kxcim::CIMTYPE_REFERENCE) v->get(p);
    return p;
}

// specs must be keyed by lower-cased names, since that is how they are looked up. One match among
// the listed types is enough, but the array form must agree as well.
void checkParams(const MethodCall& call, const ParamSpecs& specs) {
    for (const CIMParamValue& p : call.in) {
        auto it = specs.find(lower(str(p.getParameterName())));
        if (it == specs.end())
            throw kxcim::CIMException(kxcim::CIM_ERR_INVALID_PARAMETER,
                                      "Unknown parameter " + str(p.getParameterName()) + " of " + call.method);
        const CIMValue& v = p.getValue();
        bool typeOk = false;
        for (kxcim::CIMType t : it->second.types) typeOk = typeOk || v.getType() == t;
        if (!typeOk || v.isArray() != it->second.isArray)
            throw kxcim::CIMException(kxcim::CIM_ERR_INVALID_PARAMETER,
                                      "Parameter " + str(p.getParameterName()) + " has the wrong type");
    }
}

// out is left untouched when false is returned, so a default set by the caller survives.
bool refParam(const MethodCall& call, const char* name, CIMObjectPath& out) {
    const CIMParamValue* p = call.param(name);
    if (p == nullptr || p->getValue().isNull()) return false;
    p->getValue().get(out);
    return true;
}

std::string stringParam(const MethodCall& call, const char* name) {
    const CIMParamValue* p = call.param(name);
    if (p == nullptr || p->getValue().isNull()) return std::string();
    kxcim::String s;
    p->getValue().get(s);
    return str(s);
}

bool u16Param(const MethodCall& call, const char* name, kxcim::Uint16& out) {
    const CIMParamValue* p = call.param(name);
    if (p == nullptr || p->getValue().isNull()) return false;
    p->getValue().get(out);
    return true;
}

// Only the return value is set; a handler with out-parameters appends them to the result itself.
MethodResult answer(kxcim::Uint32 code) {
    MethodResult r;
    r.returnValue = CIMValue(code);
    return r;
}

// A null systemKey skips the system test. Otherwise it is enough that the key's value contains
// system somewhere.
const CIMInstance* onSystem(Repository& repo, const std::string& ns, const CIMObjectPath& path, const char* cls,
                            const std::string& system, const char* systemKey) {
    const CIMInstance* inst = repo.find(ns, path);
    if (inst == nullptr) return nullptr;
    if (!repo.isA(ns, str(inst->getClassName().getString()), cls)) return nullptr;
    if (systemKey != nullptr && keyOf(inst->getPath(), systemKey).find(system) == std::string::npos) return nullptr;
    return inst;
}

// Gives the first pool if there are several, and an empty path if there is none.
CIMObjectPath poolOf(Repository& repo, const std::string& ns, const CIMObjectPath& volume) {
    auto pools = repo.associatorNames(ns, volume, "CIM_AllocatedFromStoragePool", "CIM_StoragePool", "", "");
    return pools.empty() ? CIMObjectPath() : pools.front();
}

}  // namespace kxsim
