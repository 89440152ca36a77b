// Small helpers shared by the simulator's fixtures and extrinsic method handlers: the instance
// builder, path keys and class prefixes, typed property reads, in-parameter checks and reads, and the
// plain answer of a method.
#pragma once

#include "sim/Repository.h"

#include "cim/CIMProperty.h"

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace kxsim {

std::string str(const kxcim::String& s);

// Builds an instance property by property (in the order given) and adds it to a repository:
//     InstanceBuilder("CIM_Foo").s("InstanceID", id).u16("State", 2).ref("Owner", owner).add(repo, ns);
class InstanceBuilder {
public:
    explicit InstanceBuilder(const std::string& cls) : inst_(kxcim::CIMName(cls.c_str())) {}
    InstanceBuilder& put(const char* name, const kxcim::CIMValue& v) {
        inst_.addProperty(kxcim::CIMProperty(kxcim::CIMName(name), v));
        return *this;
    }
    InstanceBuilder& s(const char* name, const std::string& v) { return put(name, kxcim::CIMValue(kxcim::String(v))); }
    InstanceBuilder& u16(const char* name, kxcim::Uint16 v) { return put(name, kxcim::CIMValue(v)); }
    InstanceBuilder& u32(const char* name, kxcim::Uint32 v) { return put(name, kxcim::CIMValue(v)); }
    InstanceBuilder& u64(const char* name, kxcim::Uint64 v) { return put(name, kxcim::CIMValue(v)); }
    InstanceBuilder& b(const char* name, bool v) { return put(name, kxcim::CIMValue(v)); }
    InstanceBuilder& ref(const char* name, const kxcim::CIMObjectPath& p) { return put(name, kxcim::CIMValue(p)); }
    InstanceBuilder& u16a(const char* name, std::initializer_list<kxcim::Uint16> v) {
        return put(name, kxcim::CIMValue(kxcim::Array<kxcim::Uint16>(v)));
    }
    InstanceBuilder& sa(const char* name, std::initializer_list<kxcim::String> v) {
        return put(name, kxcim::CIMValue(kxcim::Array<kxcim::String>(v)));
    }
    InstanceBuilder& nullString(const char* name) { return put(name, kxcim::CIMValue(kxcim::CIMTYPE_STRING, false)); }
    // The stored path (see Repository::addInstance for what it refuses).
    kxcim::CIMObjectPath add(Repository& repo, const std::string& ns) const { return repo.addInstance(ns, inst_); }

private:
    kxcim::CIMInstance inst_;
};

// What prefixOf gives for a class name without an underscore.
enum class NoPrefix {
    Empty,      // an empty string
    WholeName,  // the whole class name
};

// The class prefix of a vendor class ("NETAPP_StorageConfigurationService" gives "NETAPP").
std::string prefixOf(const kxcim::CIMObjectPath& path, NoPrefix none = NoPrefix::Empty);

// The value of the key binding of that name (ignoring case); empty when absent.
std::string keyOf(const kxcim::CIMObjectPath& path, const std::string& key);

// The value of the property, nullptr when the instance has none of that name.
const kxcim::CIMValue* propValue(const kxcim::CIMInstance& inst, const char* name);

// The non-null scalar string property; empty when absent, null or of another type.
std::string stringProp(const kxcim::CIMInstance& inst, const char* name);

// The non-null scalar uint64 property; 0 when absent, null or of another type (present then false).
kxcim::Uint64 u64Prop(const kxcim::CIMInstance& inst, const char* name, bool* present = nullptr);

// The non-null scalar reference property; a null path when absent, null or of another type.
kxcim::CIMObjectPath refProp(const kxcim::CIMInstance& inst, const char* name);

// The declaration of one in-parameter: the CIM types it may have, scalar or array.
struct ParamSpec {
    ParamSpec() = default;
    ParamSpec(kxcim::CIMType type, bool array = false) : types{type}, isArray(array) {}
    ParamSpec(std::initializer_list<kxcim::CIMType> anyOf) : types(anyOf) {}

    std::vector<kxcim::CIMType> types;
    bool isArray = false;
};

// Declarations by lower-case parameter name.
using ParamSpecs = std::map<std::string, ParamSpec>;

// Checks every in-parameter against the method's declaration: an unknown name or a value of another
// type (or array form) is CIM_ERR_INVALID_PARAMETER, as a provider answers it.
void checkParams(const MethodCall& call, const ParamSpecs& specs);

// The non-null reference parameter; false when absent or null.
bool refParam(const MethodCall& call, const char* name, kxcim::CIMObjectPath& out);

// The non-null string parameter; empty when absent or null.
std::string stringParam(const MethodCall& call, const char* name);

// The non-null uint16 parameter; false when absent or null.
bool u16Param(const MethodCall& call, const char* name, kxcim::Uint16& out);

// A result with that return value and no out-parameters.
MethodResult answer(kxcim::Uint32 code);

// The instance at path when it is of the class (or a subclass) and, with a system key, its value of
// that key names the system; else nullptr.
const kxcim::CIMInstance* onSystem(Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& path,
                                   const char* cls, const std::string& system, const char* systemKey);

// The pool that hosts the volume (CIM_AllocatedFromStoragePool); a null path when none.
kxcim::CIMObjectPath poolOf(Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& volume);

}  // namespace kxsim
