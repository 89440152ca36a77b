// Object-path lookups of the query class.
#include "include/KxCimUtil.h"

#include "SMISSnapUtil/KxNameMatch.h"

#include <vector>

namespace {

// These tags head the trace lines of the lookups. Overloads with the same name share one tag, so a
// tag alone does not tell which overload wrote a line.
const char* const kTagByPropName = "SMIS::GetObjPathByPropName";
const char* const kTagListByPropNameList = "SMIS::GetObjPathListByPropNameList";
const char* const kTagByProp = "SMIS::GetObjPathByProp";
const char* const kTagSystemByProp = "SMIS::GetSystemObjPathByProp";
const char* const kTagSystemListByPropList = "SMIS::GetSystemObjPathListByPropList";
const char* const kTagByAssnProp = "SMIS::GetObjPathByAssnProp";
const char* const kTagValidate = "SMIS::ValidateSystemName";
const char* const kTagMakeAssnPath = "SMIS::MakeAssnPath";

using kxsmis_match::SystemLevel;

// Case-sensitive. An empty part counts as contained in any text, so a caller for whom empty means
// no match must test for that first.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first name whose system level is highest (an equal system before a containing one), for the
// names that pass; -1 when none passes.
template <typename Passes>
int BestBySystem(const KxCimUtil& util, const Pegasus::Array<Pegasus::CIMObjectPath>& names,
                 const std::string& systemName, Passes passes) {
    // best and bestLevel change together. Because bestLevel starts at kNone and a candidate must
    // exceed it, a name of level kNone is never chosen, even if it passes.
    int best = -1;
    int bestLevel = kxsmis_match::kNone;
    for (Pegasus::Uint32 i = 0; i < names.size(); ++i) {
        const int level = SystemLevel(util.GetPropByObjPath(names[i], "SystemName"), systemName);
        // The level is compared first, so passes runs just for names that would improve the
        // result. The strict comparison keeps the earlier of two names with the same level.
        if (level <= bestLevel || !passes(names[i])) continue;
        best = static_cast<int>(i);
        bestLevel = level;
        // Nothing ranks above an equal system, so later names could not replace this one.
        if (level == kxsmis_match::kEqual) break;
    }
    return best;
}

// A found value equal to the wanted one: as same says, else ignoring case.
bool Equal(const Pegasus::String& found, const Pegasus::String& wanted, KxCimUtil::SameValue same) {
    // same receives the found value first and the wanted one second; a comparison that is not
    // symmetric depends on that order.
    return same != nullptr ? same(found.str(), wanted.str()) : Pegasus::String::equalNoCase(found, wanted);
}

// The first property named exactly name, or nullptr.
const Pegasus::CIMProperty* FindExact(const Pegasus::CIMInstance& instance, const Pegasus::String& name) {
    // The name is compared with case, unlike the values in Equal. The returned pointer refers to a
    // property of the given instance, so the instance has to outlive its use.
    for (Pegasus::Uint32 i = 0; i < instance.getPropertyCount(); ++i) {
        if (instance.getProperty(i).getName().getString() == name) return &instance.getProperty(i);
    }
    return nullptr;
}

// The property's value read as text; a null value reads as empty, another type throws the library's
// TypeMismatchException.
Pegasus::String StringValue(const Pegasus::CIMProperty& property) {
    Pegasus::String text;
    property.getValue().get(text);
    return text;
}

// Every instance of the class with the one property; forRemoval reads with the removal form, where
// every failure raises.
Pegasus::Array<Pegasus::CIMInstance> ReadWithOneProperty(KxCimConnection& conn, const Pegasus::String& className,
                                                         const Pegasus::String& propName, bool forRemoval = false) {
    // The list holds one name, so the server need not send the other properties. A null property
    // list would ask for all of them instead.
    Pegasus::Array<Pegasus::CIMName> names;
    names.append(Pegasus::CIMName(propName));
    const Pegasus::CIMPropertyList wanted(names);
    return forRemoval ? conn.GetInstancesForRemoval(className, wanted) : conn.GetInstances(className, wanted);
}

}  // namespace

// Returns the path of the first instance whose property equals value, in the order the server
// lists them. No system is considered here and a partial match does not count; the overload with
// systemName covers both. An empty path means no match.
Pegasus::CIMObjectPath KxCimUtil::GetObjPathByPropName(KxCimConnection& conn, const Pegasus::String& className,
                                                       const Pegasus::String& propName, const Pegasus::String& value,
                                                       SameValue same) const {
    try {
        const Pegasus::CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());
        Pegasus::Array<Pegasus::CIMInstance> instances = ReadWithOneProperty(conn, className, propName);
        DEBUG_TRACE_NORMAL(kTagByPropName, "Class [%s] got %d instances", className.c_str(),
                           static_cast<int>(instances.size()));
        for (Pegasus::Uint32 i = 0; i < instances.size(); ++i) {
            const Pegasus::CIMProperty* property = FindExact(instances[i], propName);
            // A missing property is skipped, whereas a null one reads as empty text and so can
            // match an empty wanted value.
            if (property == nullptr) continue;
            if (!Equal(StringValue(*property), value, same)) continue;
            Pegasus::CIMObjectPath path = instances[i].getPath();
            // The connection's namespace replaces whatever namespace the listed path had, so the
            // result does not depend on how the server filled it in.
            path.setNameSpace(nameSpace);
            return path;
        }
        return Pegasus::CIMObjectPath();
    }
    KX_CATCH_TRACE_RETHROW(kTagByPropName)
}

// Reads the class and leaves the choice to PickObjPathByPropName, which the removal form uses too,
// so both rank instances by the same rules.
Pegasus::CIMObjectPath KxCimUtil::GetObjPathByPropName(KxCimConnection& conn, const std::string& systemName,
                                                       const Pegasus::String& className,
                                                       const Pegasus::String& propName, const Pegasus::String& value,
                                                       bool exact, SameValue same) const {
    try {
        const Pegasus::CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());
        Pegasus::Array<Pegasus::CIMInstance> instances = ReadWithOneProperty(conn, className, propName);
        DEBUG_TRACE_NORMAL(kTagByPropName, "Class [%s] got %d instances", className.c_str(),
                           static_cast<int>(instances.size()));
        return PickObjPathByPropName(instances, systemName, propName, value, exact, nameSpace, same);
    }
    KX_CATCH_TRACE_RETHROW(kTagByPropName)
}

// Tells whether the server still lists the instance, by comparing path with each listed name of
// its class. There is no handler, so an exception from the read reaches the caller; false is
// returned only after every listed name was compared.
bool KxCimUtil::ListsInstanceForRemoval(KxCimConnection& conn, const Pegasus::CIMObjectPath& path) const {
    Pegasus::CIMObjectPath wanted(path);
    // Path equality includes host and namespace. Both are cleared on the two sides, so paths that
    // differ just in how the server or the caller filled them in still match by class and keys.
    // The changes are made on copies; the caller's path stays as it was.
    wanted.setHost(Pegasus::String());
    wanted.setNameSpace(Pegasus::CIMNamespaceName());
    const Pegasus::Array<Pegasus::CIMObjectPath> names = conn.GetInstanceNamesForRemoval(path.getClassName().getString());
    for (Pegasus::Uint32 i = 0; i < names.size(); ++i) {
        Pegasus::CIMObjectPath listed(names[i]);
        listed.setHost(Pegasus::String());
        listed.setNameSpace(Pegasus::CIMNamespaceName());
        if (listed == wanted) return true;
    }
    return false;
}

// Chooses as the overload with systemName does, but reads with the removal form and has no
// handler, so a failed read reaches the caller as an exception and is not mistaken for an empty
// result.
Pegasus::CIMObjectPath KxCimUtil::GetObjPathByPropNameForRemoval(KxCimConnection& conn, const std::string& systemName,
                                                                 const Pegasus::String& className,
                                                                 const Pegasus::String& propName,
                                                                 const Pegasus::String& value, bool exact) const {
    return PickObjPathByPropName(ReadWithOneProperty(conn, className, propName, true), systemName, propName, value,
                                 exact, Pegasus::CIMNamespaceName(conn.m_Cimom.GetNameSpace()));
}

// Gives each instance a level for its system and a level for its value, joins them into one rank
// and returns the path with the highest rank. An instance that fails either test is left out, and
// an empty path is returned when none remains.
Pegasus::CIMObjectPath KxCimUtil::PickObjPathByPropName(const Pegasus::Array<Pegasus::CIMInstance>& instances,
                                                        const std::string& systemName,
                                                        const Pegasus::String& propName, const Pegasus::String& value,
                                                        bool exact, const Pegasus::CIMNamespaceName& nameSpace,
                                                        SameValue same) const {
    // The first instance of the best match: an equal value before a contained one, and for the
    // same value an equal system before a containing one.
    int best = -1;
    // Zero is below the rank of any accepted instance, so the first accepted one is taken.
    int bestRank = 0;
    // The rank of an equal value in an equal system. The loop ends once it is reached, as ties
    // keep the earlier instance and nothing can rank higher.
    const int topRank = 3 * kxsmis_match::kEqual + kxsmis_match::kEqual;
    for (Pegasus::Uint32 i = 0; i < instances.size() && bestRank < topRank; ++i) {
        const Pegasus::CIMObjectPath& instPath = instances[i].getPath();
        std::string owner = GetPropByObjPath(instPath, "SystemName");
        // Some paths have no SystemName key. The whole InstanceID is then matched against the
        // system name, so an ID that embeds the name can still count as containing it.
        if (owner.empty()) owner = GetPropByObjPath(instPath, "InstanceID");
        const int systemLevel = SystemLevel(owner, systemName);
        // Instances of other systems are dropped before their property is read, so a property of
        // an unexpected type there cannot raise the type mismatch from StringValue.
        if (systemLevel == kxsmis_match::kNone) continue;

        const Pegasus::CIMProperty* property = FindExact(instances[i], propName);
        if (property == nullptr) continue;
        const Pegasus::String text = StringValue(*property);
        int valueLevel = kxsmis_match::kNone;
        // Without same, equality ignores case but containment does not: wanted "lun1" equals
        // "LUN1" but is not contained in "LUN10". With exact set, just equality counts.
        if (Equal(text, value, same)) {
            valueLevel = kxsmis_match::kEqual;
        } else if (!exact && !value.empty() && Contains(text.str(), value.str())) {
            // An empty wanted value is not taken as contained in every value.
            valueLevel = kxsmis_match::kContained;
        }
        if (valueLevel == kxsmis_match::kNone) continue;
        // The factor 3 makes the value level outweigh the system level, as long as system levels
        // differ by less than 3. Value level 2 with system level 1 gives 7 and beats value level 1
        // with system level 2, which gives 5.
        const int rank = 3 * valueLevel + systemLevel;
        // Equal ranks do not replace the current best, so the first instance listed wins a tie.
        if (rank <= bestRank) continue;
        best = static_cast<int>(i);
        bestRank = rank;
    }
    if (best < 0) return Pegasus::CIMObjectPath();
    // The path is copied before its namespace is set, because instances is const and belongs to
    // the caller.
    Pegasus::CIMObjectPath path = instances[static_cast<Pegasus::Uint32>(best)].getPath();
    path.setNameSpace(nameSpace);
    return path;
}

// The same lookup with exact fixed to true: a value that merely contains the wanted text gives an
// empty path.
Pegasus::CIMObjectPath KxCimUtil::GetObjPathByPropNamev2(KxCimConnection& conn, const std::string& systemName,
                                                         const Pegasus::String& className,
                                                         const Pegasus::String& propName,
                                                         const Pegasus::String& value) const {
    return GetObjPathByPropName(conn, systemName, className, propName, value, true);
}

// Collects the paths of all instances whose property equals one of the values, in server order and
// not in the order of values. The text comparison is case-sensitive, unlike the default in the
// single lookups. The system is taken from SystemName alone, without the fallback to InstanceID. A
// value listed twice gives its paths twice.
Pegasus::Array<Pegasus::CIMObjectPath> KxCimUtil::GetObjPathListByPropNameList(
    KxCimConnection& conn, const Pegasus::String& className, const Pegasus::String& propName,
    const Pegasus::Array<Pegasus::String>& values, const std::string& systemName) const {
    try {
        Pegasus::Array<Pegasus::CIMObjectPath> found;
        Pegasus::Array<Pegasus::CIMInstance> instances = ReadWithOneProperty(conn, className, propName);
        DEBUG_TRACE_NORMAL(kTagListByPropNameList, "Class [%s] got %d instances", className.c_str(),
                           static_cast<int>(instances.size()));
        // Per wanted value, the instances of an equal system when there is one, else those of the
        // systems that contain the name.
        struct Candidate {
            // An index into instances, which therefore must not be changed while candidates is in
            // use.
            Pegasus::Uint32 instance;
            int systemLevel;
            Pegasus::String text;
        };
        std::vector<Candidate> candidates;
        for (Pegasus::Uint32 i = 0; i < instances.size(); ++i) {
            const Pegasus::CIMObjectPath& instPath = instances[i].getPath();
            const int level = SystemLevel(GetPropByObjPath(instPath, "SystemName"), systemName);
            if (level == kxsmis_match::kNone) continue;
            const Pegasus::CIMProperty* property = FindExact(instances[i], propName);
            if (property == nullptr) continue;
            // The property text is read once and kept, as both passes below need it.
            candidates.push_back({i, level, StringValue(*property)});
        }
        // One flag per wanted value. A full pass has to fill the flags before any path is taken,
        // since an instance of an equal system may be listed after one of a containing system.
        std::vector<bool> equalSystemFor(values.size(), false);
        for (const Candidate& c : candidates)
            for (Pegasus::Uint32 v = 0; v < values.size(); ++v)
                if (c.systemLevel == kxsmis_match::kEqual && c.text == values[v]) equalSystemFor[v] = true;
        for (const Candidate& c : candidates) {
            for (Pegasus::Uint32 v = 0; v < values.size(); ++v) {
                if (c.text != values[v]) continue;
                // Applied per value: for candidates (containing, "A"), (equal, "A"), (containing,
                // "B") and wanted "A" and "B", the first is dropped, while the third stays because
                // "B" has no instance in an equal system.
                if (equalSystemFor[v] && c.systemLevel != kxsmis_match::kEqual) continue;
                Pegasus::CIMObjectPath path = instances[c.instance].getPath();
                path.setNameSpace(Pegasus::CIMNamespaceName(conn.m_Cimom.GetNameSpace()));
                found.append(path);
            }
        }
        return found;
    }
    KX_CATCH_TRACE_RETHROW(kTagListByPropNameList)
}

Pegasus::Array<Pegasus::CIMObjectPath> KxCimUtil::GetObjPathListByPropNameList(
    KxCimConnection& conn, const Pegasus::String& className, const Pegasus::String& propName,
    const std::vector<std::string>& values, const std::string& systemName) const {
    // The conversion runs outside the handlers, as a failure there is not the lookup's.
    const Pegasus::Array<Pegasus::String> wanted = StrVectorToStrArray(values);
    try {
        // wanted is a Pegasus array, so this call selects the overload above and does not recurse.
        return GetObjPathListByPropNameList(conn, className, propName, wanted, systemName);
    }
    KX_CATCH_TRACE_RETHROW(kTagListByPropNameList)
}

// Works on instance names, without reading the instances, so keyName has to be a property that the
// path itself carries. Among the names with the wanted value, BestBySystem prefers an equal system
// to a containing one. Both no match and a not-found answer from the server give an empty path.
Pegasus::CIMObjectPath KxCimUtil::GetObjPathByProp(KxCimConnection& conn, const Pegasus::String& className,
                                                   const Pegasus::String& keyName, const std::string& value,
                                                   const std::string& systemName) const {
    try {
        Pegasus::Array<Pegasus::CIMObjectPath> names = conn.GetInstanceNames(className);
        DEBUG_TRACE_NORMAL(kTagByProp, "Class <%s> got %d instance names", className.c_str(),
                           static_cast<int>(names.size()));
        // With no wanted value the first name is returned and systemName is not looked at.
        // GetSystemObjPathByProp differs here: it still requires the system to match.
        if (value.empty()) return names.size() > 0 ? names[0] : Pegasus::CIMObjectPath();
        const int best = BestBySystem(*this, names, systemName, [&](const Pegasus::CIMObjectPath& name) {
            return GetPropByObjPath(name, keyName) == value;
        });
        return best < 0 ? Pegasus::CIMObjectPath() : names[static_cast<Pegasus::Uint32>(best)];
    } catch (const Pegasus::CIMException& e) {
        // Not found is an ordinary answer to a lookup, so it is traced and returned as an empty
        // path. Other codes are rethrown, so that a failed request does not look like a missing
        // instance.
        if (e.getCode() == Pegasus::CIM_ERR_NOT_FOUND) {
            DEBUG_TRACE(kTagByProp, "%s instance for property %s = %s not found", className.c_str(), keyName.c_str(),
                        value.c_str());
            return Pegasus::CIMObjectPath();
        }
        TraceCaughtCIMException(kTagByProp, KX_SOURCE_FILE, __LINE__, e);
        throw;
    } catch (const Pegasus::Exception& e) {
        // CIMException derives from Exception, so this handler has to stay below the one for
        // CIMException or the not-found case would not be recognized.
        TraceCaughtException(kTagByProp, KX_SOURCE_FILE, __LINE__, e);
        throw;
    } catch (...) {
        TraceCaughtUnknown(kTagByProp);
        throw;
    }
}

// Like GetObjPathByProp, but the system has to match in every case; the key value is an additional
// condition that an empty value switches off.
Pegasus::CIMObjectPath KxCimUtil::GetSystemObjPathByProp(KxCimConnection& conn, const Pegasus::String& className,
                                                         const std::string& systemName, const Pegasus::String& keyName,
                                                         const std::string& value) const {
    try {
        Pegasus::Array<Pegasus::CIMObjectPath> names = conn.GetInstanceNames(className);
        DEBUG_TRACE_NORMAL(kTagSystemByProp, "Class <%s> got %d instance names", className.c_str(),
                           static_cast<int>(names.size()));
        const int best = BestBySystem(*this, names, systemName, [&](const Pegasus::CIMObjectPath& name) {
            // For an empty value each name passes, so the system level alone decides and the first
            // name of the best level is returned.
            return value.empty() || GetPropByObjPath(name, keyName) == value;
        });
        return best < 0 ? Pegasus::CIMObjectPath() : names[static_cast<Pegasus::Uint32>(best)];
    } catch (const Pegasus::CIMException& e) {
        // Handled as in GetObjPathByProp: a not-found answer becomes an empty path, while other
        // failures go on to the caller.
        if (e.getCode() == Pegasus::CIM_ERR_NOT_FOUND) {
            DEBUG_TRACE(kTagSystemByProp, "%s Instance for SystemName %s not found", className.c_str(),
                        systemName.c_str());
            return Pegasus::CIMObjectPath();
        }
        TraceCaughtCIMException(kTagSystemByProp, KX_SOURCE_FILE, __LINE__, e);
        throw;
    } catch (const Pegasus::Exception& e) {
        TraceCaughtException(kTagSystemByProp, KX_SOURCE_FILE, __LINE__, e);
        throw;
    } catch (...) {
        TraceCaughtUnknown(kTagSystemByProp);
        throw;
    }
}

// Returns the listed names whose key equals one of the values, in server order. Paths are returned
// as listed, without setting the namespace as GetObjPathListByPropNameList does. A not-found
// answer is rethrown here like any other CIMException, not turned into an empty list.
Pegasus::Array<Pegasus::CIMObjectPath> KxCimUtil::GetSystemObjPathListByPropList(KxCimConnection& conn,
                                                                                 const Pegasus::String& className,
                                                                                 const std::string& keyName,
                                                                                 std::vector<std::string> values,
                                                                                 const std::string& systemName) const {
    try {
        Pegasus::Array<Pegasus::CIMObjectPath> found;
        Pegasus::Array<Pegasus::CIMObjectPath> names = conn.GetInstanceNames(className);
        DEBUG_TRACE_NORMAL(kTagSystemListByPropList, "Class %s: got %d instance names", className.c_str(),
                           static_cast<int>(names.size()));
        // Converted once before the loop, as GetPropByObjPath is called with it for each name that
        // passes the system test.
        const Pegasus::String key(keyName);
        for (Pegasus::Uint32 i = 0; i < names.size(); ++i) {
            // The system name has to be identical; a containing one does not count here. An empty
            // systemName lets names of all systems through.
            if (!systemName.empty() && GetPropByObjPath(names[i], "SystemName") != systemName) continue;
            const std::string keyValue = GetPropByObjPath(names[i], key);
            for (const std::string& wanted : values) {
                if (keyValue == wanted) {
                    found.append(names[i]);
                    // Stopping at the first hit adds a name once, even when values holds the same
                    // text twice.
                    break;
                }
            }
        }
        return found;
    } catch (const Pegasus::CIMException& e) {
        TraceCaughtCIMException(kTagSystemListByPropList, KX_SOURCE_FILE, __LINE__, e);
        throw;
    } catch (const Pegasus::Exception& e) {
        TraceCaughtException(kTagSystemListByPropList, KX_SOURCE_FILE, __LINE__, e);
        throw;
    } catch (...) {
        DEBUG_TRACE(kTagSystemListByPropList, "%s", "Caught unknown exception");
        throw;
    }
}

// Follows an association from path and returns the first associated name with the wanted key
// value, or the first of all when value is empty. No system is checked, since path already limits
// the result. An empty path means no match or a not-found answer.
Pegasus::CIMObjectPath KxCimUtil::GetObjPathByAssnProp(KxCimConnection& conn, const Pegasus::CIMObjectPath& path,
                                                       const Pegasus::String& resultClass,
                                                       const Pegasus::String& assocClass,
                                                       const Pegasus::String& keyName, const std::string& value) const {
    try {
        Pegasus::Array<Pegasus::CIMObjectPath> names =
            conn.GetAssociatorNames(path, assocClass, resultClass, Pegasus::String(), Pegasus::String());
        DEBUG_TRACE_NORMAL(kTagByAssnProp, "Class [%s] got %d instance names", resultClass.c_str(),
                           static_cast<int>(names.size()));
        for (Pegasus::Uint32 i = 0; i < names.size(); ++i) {
            // The value test comes first, so for an empty value the key is not looked up at all.
            if (value.empty() || GetPropByObjPath(names[i], keyName) == value) return names[i];
        }
        return Pegasus::CIMObjectPath();
    } catch (const Pegasus::CIMException& e) {
        if (e.getCode() == Pegasus::CIM_ERR_NOT_FOUND) {
            DEBUG_TRACE(kTagByAssnProp, "%s instance for Prop %s = %s not found", resultClass.c_str(),
                        keyName.c_str(), value.c_str());
            return Pegasus::CIMObjectPath();
        }
        TraceCaughtCIMException(kTagByAssnProp, KX_SOURCE_FILE, __LINE__, e);
        throw;
    } catch (const Pegasus::Exception& e) {
        TraceCaughtException(kTagByAssnProp, KX_SOURCE_FILE, __LINE__, e);
        throw;
    } catch (...) {
        TraceCaughtUnknown(kTagByAssnProp);
        throw;
    }
}

// Finds the instance name of the class that best fits systemName. A containing system is accepted
// when no equal one exists, so true does not mean that the names are identical. found is written
// just before returning true and keeps its former content otherwise.
bool KxCimUtil::ValidateSystemName(KxCimConnection& conn, const std::string& systemName,
                                   const Pegasus::String& className, Pegasus::CIMObjectPath& found) const {
    // No handler: a failure of the read reaches the caller untraced here.
    Pegasus::Array<Pegasus::CIMObjectPath> names = conn.GetInstanceNames(className);
    DEBUG_TRACE_NORMAL(kTagValidate, "Class [%s] got %d instance names", className.c_str(),
                       static_cast<int>(names.size()));
    // A class without instances gets its own trace text, which separates it in the log from a
    // class whose instances belong to other systems.
    if (names.size() == 0) {
        DEBUG_TRACE(kTagValidate, "Class %s not found", className.c_str());
        return false;
    }
    // The condition accepts each name, leaving the choice to the system level alone.
    const int best = BestBySystem(*this, names, systemName, [](const Pegasus::CIMObjectPath&) { return true; });
    if (best >= 0) {
        found = names[static_cast<Pegasus::Uint32>(best)];
        DEBUG_TRACE_NORMAL(kTagValidate, "ObjectPath:  %s", GetObjectPathString(found).c_str());
        return true;
    }
    DEBUG_TRACE(kTagValidate, "Class %s for system %s not found", className.c_str(), systemName.c_str());
    return false;
}

// Builds the text of a path for an association instance whose two keys are references. ref1 and
// ref2 are the paths of the two ends, already in text form. Pegasus exceptions, such as one for an
// invalid class or key name, are traced and rethrown.
std::string KxCimUtil::MakeAssnPath(const Pegasus::String& host, const Pegasus::String& nameSpace,
                                    const Pegasus::String& className, const Pegasus::String& key1,
                                    const Pegasus::String& ref1, const Pegasus::String& key2,
                                    const Pegasus::String& ref2) const {
    // Declared outside the try block so that the return after the handlers can reach it.
    std::string result;
    try {
        Pegasus::CIMObjectPath path(host, Pegasus::CIMNamespaceName(nameSpace), Pegasus::CIMName(className));
        Pegasus::Array<Pegasus::CIMKeyBinding> keys;
        // REFERENCE marks the key value as a path and not as ordinary text, so the key keeps its
        // reference type within the path object.
        keys.append(Pegasus::CIMKeyBinding(Pegasus::CIMName(key1), ref1, Pegasus::CIMKeyBinding::REFERENCE));
        keys.append(Pegasus::CIMKeyBinding(Pegasus::CIMName(key2), ref2, Pegasus::CIMKeyBinding::REFERENCE));
        path.setClassName(Pegasus::CIMName(className));
        path.setKeyBindings(keys);
        result = path.toString().str();
    } catch (const Pegasus::CIMException& e) {
        TraceCaughtCIMException(kTagMakeAssnPath, KX_SOURCE_FILE, __LINE__, e);
        throw;
    } catch (const Pegasus::Exception& e) {
        TraceCaughtException(kTagMakeAssnPath, KX_SOURCE_FILE, __LINE__, e);
        throw;
    } catch (...) {
        // An exception of unknown type is not rethrown, unlike in the lookups above: the caller
        // gets an empty string and has to test for it.
        DEBUG_TRACE(kTagMakeAssnPath, "%d: Caught unknown Exception", __LINE__);
        return std::string();
    }
    return result;
}
