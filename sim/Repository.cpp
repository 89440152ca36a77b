/*
 * Keeps a simulated CIM repository in memory: namespaces with their classes and instances, method
 * handlers, and jobs that move on when they are polled. Instances sit in one ordered list per
 * namespace, and lookups and association queries scan it, comparing paths with samePath and
 * classes with isA. Classes must be added before their subclasses and instances, since addClass
 * and addInstance check against what is there. Reads on an unknown namespace come back empty,
 * while adding to one throws. Assignment copies the whole state, which lets a saved copy be
 * restored, and edition numbers spare it the copying of unchanged classes and handlers.
 */
#include "sim/Repository.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <strings.h>

namespace kxsim {

using kxcim::CIMException;
using kxcim::CIMInstance;
using kxcim::CIMKeyBinding;
using kxcim::CIMObjectPath;
using kxcim::CIMValue;

std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 127 can have.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

namespace {

bool ieq(const std::string& a, const std::string& b) {
    // Comparing sizes first is cheap, and it also tells apart strings that differ only after an
    // embedded zero byte, where strcasecmp stops.
    return a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string str(const kxcim::String& s) {
    return s.str();
}

// A number no class set or handler set of any repository had before (see Repository::operator=).
std::uint64_t nextEdition() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// Whether instances are of a class (or a subclass): a scan meets many instances of few classes, so
// each class is looked up once per scan. An empty class lets every instance through.
class ClassFilter {
public:
    // Keeps references to its arguments, so they must outlive the filter. The remembered answers
    // also assume that no class changes during the scan.
    ClassFilter(const Repository& repo, const std::string& ns, const std::string& cls) : repo_(repo), ns_(ns), cls_(cls) {}
    bool operator()(const CIMInstance& inst) {
        if (cls_.empty()) return true;
        const std::string& name = inst.getClassName().getString().str();
        // The match is exact, so another letter case of a known class only costs one more isA call
        // and one more entry.
        for (const auto& [seen, answer] : seen_)
            if (seen == name) return answer;
        const bool answer = repo_.isA(ns_, name, cls_);
        seen_.emplace_back(name, answer);
        return answer;
    }

private:
    const Repository& repo_;
    const std::string& ns_;
    const std::string& cls_;
    std::vector<std::pair<std::string, bool>> seen_;
};

}  // namespace

// Returns the first match, ignoring letter case. The pointer leads into the call's own list, and a
// parameter sent with a null value is still found, unlike one that was not sent.
const kxcim::CIMParamValue* MethodCall::param(const std::string& name) const {
    for (const auto& p : in)
        if (ieq(str(p.getParameterName()), name)) return &p;
    return nullptr;
}

// ---- namespaces and classes ------------------------------------------------------------------

bool Repository::NoCaseLess::operator()(const std::string& a, const std::string& b) const {
    // Orders names without regard to letter case, so names that differ only in case count as one
    // key.
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

Repository::Space* Repository::space(const std::string& ns) {
    for (auto& s : spaces_)
        if (ieq(s.name, ns)) return &s;
    return nullptr;
}

const Repository::Space* Repository::space(const std::string& ns) const {
    // The cast only reuses the other overload, which changes nothing, and the result is const
    // again for the caller.
    return const_cast<Repository*>(this)->space(ns);
}

// For operations that cannot go on without the namespace. Lookups call space instead and treat a
// null result as nothing found.
Repository::Space& Repository::requireSpace(const std::string& ns) {
    Space* s = space(ns);
    if (!s) throw CIMException(kxcim::CIM_ERR_INVALID_NAMESPACE, "Invalid namespace: " + ns);
    return *s;
}

void Repository::addNamespace(const std::string& ns) {
    // Adding a namespace again, in whatever letter case, keeps the first one with its content and
    // spelling.
    if (space(ns)) return;
    Space s;
    s.name = ns;
    spaces_.push_back(std::move(s));
}

bool Repository::hasNamespace(const std::string& ns) const {
    return space(ns) != nullptr;
}

std::vector<std::string> Repository::namespaces() const {
    std::vector<std::string> out;
    for (const auto& s : spaces_) out.push_back(s.name);
    return out;
}

// Adds a class or replaces the one of that name. Replacing destroys the old definition, so a
// pointer obtained earlier from findClass must not be used afterwards; stored instances are not
// checked again.
void Repository::addClass(const std::string& ns, const ClassDef& def) {
    Space& s = requireSpace(ns);
    if (!def.superClass.empty() && !s.classes.count(def.superClass))
        throw CIMException(kxcim::CIM_ERR_INVALID_SUPERCLASS, "Unknown superclass " + def.superClass);
    s.classes.erase(def.name);  // a new letter case replaces the name too
    s.classes.emplace(def.name, def);
    // One changed class can alter the answers for all its descendants, so the whole cache is
    // dropped rather than single entries.
    s.isA.clear();
    // Without a new number, assignment between repositories would take the old and new class sets
    // for the same.
    s.classesEdition = nextEdition();
}

const ClassDef* Repository::findClass(const std::string& ns, const std::string& name) const {
    const Space* s = space(ns);
    if (!s) return nullptr;
    auto it = s->classes.find(name);
    return it == s->classes.end() ? nullptr : &it->second;
}

// Climbs from cls to its superclasses until ancestor turns up. TPD_StorageSynchronized reaches
// CIM_Synchronized in the third step, by way of CIM_StorageSynchronized. A class counts as its own
// ancestor. The answer is stored even though the method is const.
bool Repository::isA(const std::string& ns, const std::string& cls, const std::string& ancestor) const {
    const Space* s = space(ns);
    if (!s) return ieq(cls, ancestor);
    // Scans ask the same few questions over and over: each answer is kept until a class changes.
    std::string key;
    key.reserve(cls.size() + ancestor.size() + 1);
    // The line break between the names keeps pairs apart that would otherwise join into the same
    // text, such as AB with C and A with BC.
    key.append(cls).append(1, '\n').append(ancestor);
    auto known = s->isA.find(key);
    if (known != s->isA.end()) return known->second;
    bool answer = false;
    const ClassDef* c = findClass(ns, cls);
    // An undefined class has no known ancestors, so it matches nothing but its own name.
    if (!c) answer = ieq(cls, ancestor);
    // The limit of 64 steps ends the walk even if redefined classes have made the superclass chain
    // circular.
    for (int depth = 0; c && depth < 64; ++depth) {
        if (ieq(c->name, ancestor)) {
            answer = true;
            break;
        }
        if (c->superClass.empty()) break;
        c = findClass(ns, c->superClass);
    }
    s->isA.emplace(std::move(key), answer);
    return answer;
}

// The nearest class that names keys decides, and key lists of different levels are not merged. A
// subclass that declares its own keys must therefore list all of them. An empty result means that
// no class in the chain has keys.
std::vector<std::string> Repository::keysOf(const std::string& ns, const std::string& cls) const {
    const ClassDef* c = findClass(ns, cls);
    for (int depth = 0; c && depth < 64; ++depth) {
        if (!c->keys.empty()) return c->keys;
        if (c->superClass.empty()) break;
        c = findClass(ns, c->superClass);
    }
    return {};
}

// ---- paths ---------------------------------------------------------------------------------

CIMObjectPath Repository::localPath(const CIMObjectPath& p) {
    CIMObjectPath out(p);
    out.setHost(kxcim::String());
    out.setNameSpace(kxcim::CIMNamespaceName());
    return out;
}

// Two paths are the same when class and keys agree; host and namespace are ignored and key order
// does not matter. The class must be the same one, so a path that names a superclass does not
// match an instance of the subclass.
bool Repository::samePath(const CIMObjectPath& a, const CIMObjectPath& b) {
    if (!(a.getClassName() == b.getClassName())) return false;
    const auto& ka = a.getKeyBindings();
    const auto& kb = b.getKeyBindings();
    // Equal counts let the loop check in one direction only: once each key of a has its partner in
    // b, b has no extra key left.
    if (ka.size() != kb.size()) return false;
    for (const CIMKeyBinding& x : ka) {
        const CIMKeyBinding* y = nullptr;
        for (const CIMKeyBinding& c : kb)
            if (c.getName() == x.getName()) {
                y = &c;
                break;
            }
        if (!y) return false;
        // A reference key holds a whole path as text. Parsing both sides lets a nested path with a
        // host or another key order still match.
        if (x.getType() == CIMKeyBinding::REFERENCE && y->getType() == CIMKeyBinding::REFERENCE) {
            try {
                if (!samePath(CIMObjectPath(x.getValue()), CIMObjectPath(y->getValue()))) return false;
            } catch (const kxcim::Exception&) {
                // Text that cannot be parsed as a path is compared as it stands instead of letting
                // the exception out.
                if (x.getValue() != y->getValue()) return false;
            }
        } else if (x.getType() != y->getType()) {
            // A client may send a key without its value type; the text decides then.
            if (x.getValue() != y->getValue()) return false;
        } else if (!(x == *y)) {
            return false;
        }
    }
    return true;
}

// Scans from the front and returns -1 when nothing matches, hence the signed result type.
std::ptrdiff_t Repository::indexOf(const Space& s, const CIMObjectPath& path) const {
    for (std::size_t i = 0; i < s.instances.size(); ++i)
        if (samePath(s.instances[i]->getPath(), path)) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// ---- instances -------------------------------------------------------------------------------

CIMObjectPath Repository::addInstance(const std::string& ns, CIMInstance instance) {
    // The path is built from the key properties and replaces any path the caller had set. All
    // checks come before the instance is stored, so a throw leaves the list unchanged.
    Space& s = requireSpace(ns);
    std::string cls = str(instance.getClassName().getString());
    if (!findClass(ns, cls)) throw CIMException(kxcim::CIM_ERR_INVALID_CLASS, "Invalid class: " + cls);
    kxcim::Array<CIMKeyBinding> keys;
    for (const std::string& k : keysOf(ns, cls)) {
        kxcim::Uint32 i = instance.findProperty(kxcim::CIMName(k.c_str()));
        // A null key is refused like a missing one, because the path could not identify the
        // instance.
        if (i == kxcim::PEG_NOT_FOUND || instance.getProperty(i).getValue().isNull())
            throw CIMException(kxcim::CIM_ERR_INVALID_PARAMETER, "Missing key property " + k + " of " + cls);
        keys.append(CIMKeyBinding(instance.getProperty(i).getName(), instance.getProperty(i).getValue()));
    }
    CIMObjectPath path(kxcim::String(), kxcim::CIMNamespaceName(), instance.getClassName(), keys);
    // If the class has no keys at all, the path is just the class name, so a second instance of
    // that class is refused here.
    if (indexOf(s, path) >= 0)
        throw CIMException(kxcim::CIM_ERR_ALREADY_EXISTS, "Instance already exists: " + str(path.toString()));
    instance.setPath(path);
    // Each instance has its own allocation, so pointers returned by find or the scans stay valid
    // while the list grows.
    s.instances.push_back(std::make_unique<CIMInstance>(std::move(instance)));
    return path;
}

const CIMInstance* Repository::find(const std::string& ns, const CIMObjectPath& path) const {
    return const_cast<Repository*>(this)->find(ns, path);
}

// The pointer allows changes in place. It stays valid until the instance is removed or the
// repository is cleared or assigned to.
CIMInstance* Repository::find(const std::string& ns, const CIMObjectPath& path) {
    Space* s = space(ns);
    if (!s) return nullptr;
    std::ptrdiff_t i = indexOf(*s, path);
    return i < 0 ? nullptr : s->instances[static_cast<std::size_t>(i)].get();
}

// Removes this one instance only. Associations that refer to it stay in the list, so a caller that
// wants them gone has to remove them too, as pollJob does for a finished job.
bool Repository::remove(const std::string& ns, const CIMObjectPath& path) {
    Space* s = space(ns);
    if (!s) return false;
    std::ptrdiff_t i = indexOf(*s, path);
    if (i < 0) return false;
    s->instances.erase(s->instances.begin() + i);
    return true;
}

// Sets the property, adding it if the instance lacks it; false means there is no such instance.
// The stored path is not rebuilt, so after a change to a key property the instance is still found
// under its old path.
bool Repository::setProperty(const std::string& ns, const CIMObjectPath& path, const std::string& name,
                             const CIMValue& value) {
    CIMInstance* inst = find(ns, path);
    if (!inst) return false;
    kxcim::Uint32 i = inst->findProperty(kxcim::CIMName(name.c_str()));
    if (i == kxcim::PEG_NOT_FOUND) inst->addProperty(kxcim::CIMProperty(kxcim::CIMName(name.c_str()), value));
    else inst->getProperty(i).setValue(value);
    return true;
}

std::vector<const CIMInstance*> Repository::instancesOf(const std::string& ns, const std::string& cls) const {
    std::vector<const CIMInstance*> out;
    const Space* s = space(ns);
    if (!s) return out;
    // ClassFilter would let everything through for an empty class, so this case is stopped here;
    // allInstances is the way to ask for everything.
    if (cls.empty()) return out;
    ClassFilter of(*this, ns, cls);
    for (const auto& inst : s->instances)
        if (of(*inst)) out.push_back(inst.get());
    return out;
}

std::vector<const CIMInstance*> Repository::allInstances(const std::string& ns) const {
    std::vector<const CIMInstance*> out;
    if (const Space* s = space(ns))
        for (const auto& inst : s->instances) out.push_back(inst.get());
    return out;
}

// The index counts positions after the instance has been taken out. With A, B, C, moving A to 2
// gives B, C, A, and an index of 9 is cut down to 2 with the same outcome. The instance keeps its
// address.
bool Repository::moveTo(const std::string& ns, const CIMObjectPath& path, std::size_t index) {
    Space* s = space(ns);
    if (!s) return false;
    std::ptrdiff_t i = indexOf(*s, path);
    if (i < 0) return false;
    std::unique_ptr<CIMInstance> inst = std::move(s->instances[static_cast<std::size_t>(i)]);
    s->instances.erase(s->instances.begin() + i);
    index = std::min(index, s->instances.size());
    s->instances.insert(s->instances.begin() + static_cast<std::ptrdiff_t>(index), std::move(inst));
    return true;
}

void Repository::reverseOrder(const std::string& ns) {
    // Scans return instances in list order, so this also flips the order of their results and any
    // choice of the first match.
    if (Space* s = space(ns)) std::reverse(s->instances.begin(), s->instances.end());
}

// ---- associations ------------------------------------------------------------------------------

std::vector<const CIMInstance*> Repository::referencesTo(const std::string& ns, const CIMObjectPath& object,
                                                         const std::string& assocClass,
                                                         const std::string& role) const {
    // There is no index of associations: each instance of the class is searched for a reference
    // property that names the object. An empty assocClass or role places no limit.
    std::vector<const CIMInstance*> out;
    const Space* s = space(ns);
    if (!s) return out;
    ClassFilter of(*this, ns, assocClass);
    for (const auto& held : s->instances) {
        const CIMInstance& inst = *held;
        if (!of(inst)) continue;
        for (kxcim::Uint32 i = 0; i < inst.getPropertyCount(); ++i) {
            const kxcim::CIMProperty& p = inst.getProperty(i);
            if (p.getType() != kxcim::CIMTYPE_REFERENCE || p.isArray() || p.getValue().isNull()) continue;
            if (!role.empty() && !ieq(str(p.getName().getString()), role)) continue;
            CIMObjectPath ref;
            p.getValue().get(ref);
            if (samePath(ref, object)) {
                out.push_back(&inst);
                // One hit is enough, so an association with both ends on the object is listed
                // once.
                break;
            }
        }
    }
    return out;
}

std::vector<CIMObjectPath> Repository::associatorNames(const std::string& ns, const CIMObjectPath& object,
                                                       const std::string& assocClass, const std::string& resultClass,
                                                       const std::string& role,
                                                       const std::string& resultRole) const {
    // Works in two passes over each association: the first collects the properties that point at
    // the object, the second returns what the others point at. For CIM_AllocatedFromStoragePool
    // and a volume, Dependent is the near end and the pool in Antecedent is returned.
    std::vector<CIMObjectPath> out;
    const Space* s = space(ns);
    if (!s) return out;
    ClassFilter of(*this, ns, assocClass);
    for (const auto& held : s->instances) {
        const CIMInstance& inst = *held;
        if (!of(inst)) continue;
        // Every reference property that points at the object is a possible near end; any other
        // reference property is a far end. Either end of the association may match.
        std::vector<kxcim::Uint32> near;
        for (kxcim::Uint32 i = 0; i < inst.getPropertyCount(); ++i) {
            const kxcim::CIMProperty& p = inst.getProperty(i);
            if (p.getType() != kxcim::CIMTYPE_REFERENCE || p.isArray() || p.getValue().isNull()) continue;
            if (!role.empty() && !ieq(str(p.getName().getString()), role)) continue;
            CIMObjectPath ref;
            p.getValue().get(ref);
            if (samePath(ref, object)) near.push_back(i);
        }
        if (near.empty()) continue;
        for (kxcim::Uint32 i = 0; i < inst.getPropertyCount(); ++i) {
            bool isNear = std::find(near.begin(), near.end(), i) != near.end();
            // With a single near end, that property is not an answer. When two properties name the
            // object, it is associated with itself and each is the far end of the other, so the
            // object is returned.
            if (isNear && near.size() == 1) continue;
            const kxcim::CIMProperty& p = inst.getProperty(i);
            if (p.getType() != kxcim::CIMTYPE_REFERENCE || p.isArray() || p.getValue().isNull()) continue;
            if (!resultRole.empty() && !ieq(str(p.getName().getString()), resultRole)) continue;
            CIMObjectPath far;
            p.getValue().get(far);
            std::string farClass = str(far.getClassName().getString());
            // The class is taken from the path alone, so the far object need not exist as an
            // instance.
            if (!resultClass.empty() && !isA(ns, farClass, resultClass)) continue;
            CIMObjectPath local = localPath(far);
            bool dup = false;
            for (const auto& o : out)
                if (samePath(o, local)) dup = true;
            if (!dup) out.push_back(local);
        }
    }
    return out;
}

// ---- methods and jobs ----------------------------------------------------------------------------

void Repository::setMethodHandler(const std::string& cls, const std::string& method, MethodHandler handler) {
    // Class and method are folded to lower case for the key, so findMethodHandler has to build it
    // the same way. A second handler for the same pair replaces the first, and the class need not
    // be defined yet.
    methods_[lower(cls) + "." + lower(method)] = std::move(handler);
    methodsEdition_ = nextEdition();
}

// Starts at the class of the call and climbs to its superclasses, so a handler on a vendor class
// takes precedence over one on its CIM base. An undefined class is tried under its own name before
// the search ends.
const MethodHandler* Repository::findMethodHandler(const std::string& ns, const std::string& cls,
                                                   const std::string& method) const {
    std::string c = cls;
    for (int depth = 0; depth < 64 && !c.empty(); ++depth) {
        auto it = methods_.find(lower(c) + "." + lower(method));
        if (it != methods_.end()) return &it->second;
        const ClassDef* def = findClass(ns, c);
        if (!def) break;
        c = def->superClass;
    }
    return nullptr;
}

namespace {

// Updates the four properties together so that a client never reads a state with the percentage or
// message of an earlier one.
void setJobProperties(CIMInstance& inst, std::uint16_t state, std::uint16_t percent, const std::string& status,
                      const std::string& error) {
    auto set = [&inst](const char* name, const CIMValue& v) {
        kxcim::Uint32 i = inst.findProperty(kxcim::CIMName(name));
        if (i == kxcim::PEG_NOT_FOUND) inst.addProperty(kxcim::CIMProperty(kxcim::CIMName(name), v));
        else inst.getProperty(i).setValue(v);
    };
    set("JobState", CIMValue(kxcim::Uint16(state)));
    set("PercentComplete", CIMValue(kxcim::Uint16(percent)));
    set("JobStatus", CIMValue(kxcim::String(status)));
    set("ErrorDescription", error.empty() ? CIMValue(kxcim::CIMTYPE_STRING, false) : CIMValue(kxcim::String(error)));
}

}  // namespace

// Creates the job instance and its links, then registers the script that pollJob will play. With
// affected elements, the namespace needs the class CIM_AffectedJobElement, or addInstance throws.
CIMObjectPath Repository::startJob(const std::string& ns, const std::string& jobClass, const JobScript& script,
                                   const std::vector<CIMObjectPath>& affected) {
    if (!isA(ns, jobClass, "CIM_ConcreteJob"))
        throw CIMException(kxcim::CIM_ERR_INVALID_CLASS, "Not a CIM_ConcreteJob class: " + jobClass);
    // The counter is copied and cleared with the repository, so ids start again at SIMJOB1 after
    // clear and repeat after a restore.
    std::string id = "SIMJOB" + std::to_string(++nextJob_);
    CIMInstance inst{kxcim::CIMName(jobClass.c_str())};
    inst.addProperty(kxcim::CIMProperty("InstanceID", CIMValue(kxcim::String(id))));
    inst.addProperty(kxcim::CIMProperty("Name", CIMValue(kxcim::String(id))));
    setJobProperties(inst, 3, 0, "Starting", "");
    // The stored path is needed by the links and by the job entry, so the instance has to be added
    // first.
    CIMObjectPath path = addInstance(ns, std::move(inst));
    for (const CIMObjectPath& element : affected) {
        CIMInstance link{kxcim::CIMName("CIM_AffectedJobElement")};
        link.addProperty(kxcim::CIMProperty("AffectingElement", CIMValue(path)));
        link.addProperty(kxcim::CIMProperty("AffectedElement", CIMValue(localPath(element))));
        addInstance(ns, std::move(link));
    }
    Job job;
    job.ns = ns;
    job.path = path;
    job.script = script;
    jobs_.push_back(std::move(job));
    return path;
}

// Moves a job on by one step and writes the new state into its instance. Time plays no part: only
// polls count. A path that belongs to no registered job is left alone without an error, while a
// job that vanishes throws CIM_ERR_NOT_FOUND.
void Repository::pollJob(const std::string& ns, const CIMObjectPath& path) {
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
        Job& job = *it;
        if (!ieq(job.ns, ns) || !samePath(job.path, path)) continue;
        // A job instance deleted by a client (DeleteInstance) or a test is gone for good.
        CIMInstance* inst = find(ns, path);
        bool vanish = inst == nullptr;
        if (!vanish) {
            ++job.polls;
            const JobScript& sc = job.script;
            const std::size_t n = sc.states.size();
            // With two scripted states, polls 1 and 2 show them and poll 3 shows the final state.
            // A script that never ends stays on its last state instead, or on 4 if it has no
            // states.
            if (job.polls <= n || sc.neverEnds) {
                std::uint16_t st = job.polls <= n ? sc.states[job.polls - 1] : (n ? sc.states.back() : 4);
                // Dividing by n + 1 keeps a running job below 100: two states give 33 and then 66.
                // Capping the count at n holds a job that never ends at 66.
                std::uint16_t pct = static_cast<std::uint16_t>(std::min<std::size_t>(job.polls, n) * 100 / (n + 1));
                setJobProperties(*inst, st, pct, "Running", "");
                return;
            }
            // With two states this becomes true at poll 4, so VanishAfterFinal allows exactly one
            // read of the final state at poll 3, whereas VanishInsteadOfFinal already vanishes at
            // poll 3.
            bool finalRead = job.polls > n + 1;
            vanish = sc.end == JobEnd::VanishInsteadOfFinal || (sc.end == JobEnd::VanishAfterFinal && finalRead);
            if (!vanish) {
                bool ok = sc.finalState == 7;
                // Final state 7 is reported as complete with 100 percent. Any other one keeps the
                // last running percentage, 66 for two states, and carries the script's error text.
                setJobProperties(*inst, sc.finalState, ok ? 100 : static_cast<std::uint16_t>(n * 100 / (n + 1)),
                                 ok ? "Completed" : "Error", ok ? "" : sc.errorDescription);
                return;
            }
        }
        // Gone: the instance, its associations and the script (nothing is kept per vanished job).
        std::vector<CIMObjectPath> links;
        // Paths are copied before anything is removed, because each removal destroys an instance
        // that the returned pointers refer to.
        for (const CIMInstance* a : referencesTo(ns, path, "", "")) links.push_back(a->getPath());
        for (const CIMObjectPath& l : links) remove(ns, l);
        remove(ns, path);
        // Erasing ends the life of job and of the iterator, so the message below uses the path
        // parameter and the throw leaves the loop at once.
        jobs_.erase(it);
        throw CIMException(kxcim::CIM_ERR_NOT_FOUND, "Job not found: " + str(path.toString()));
    }
}

// Returns 0 both for a job not polled yet and for one that is unknown or has vanished.
unsigned Repository::jobPolls(const std::string& ns, const CIMObjectPath& path) const {
    for (const Job& job : jobs_)
        if (ieq(job.ns, ns) && samePath(job.path, path)) return job.polls;
    return 0;
}

std::uint64_t Repository::nextNumber(const std::string& counter, std::uint64_t atLeast) {
    std::uint64_t& last = counters_[counter];
    // Numbers of one counter only go up, and atLeast can push them forward. A new counter asked
    // for at least 100 gives 100, then 101, and a later request for at least 50 gives 102.
    last = std::max(last + 1, atLeast);
    return last;
}

std::vector<std::string> Repository::jobSummary() const {
    std::vector<std::string> out;
    for (const Job& j : jobs_)
        out.push_back(j.ns + " " + j.path.toString().str() + " polls " + std::to_string(j.polls) + " final " +
                      std::to_string(j.script.finalState) + (j.script.neverEnds ? " never ends" : ""));
    out.push_back("next job " + std::to_string(nextJob_));
    return out;
}

// Assignment to the newly built, empty object does all the work, so both ways of copying follow
// the same rules.
Repository::Repository(const Repository& other) { *this = other; }

// Spaces are matched by position, not by name, and surplus ones are dropped at the end. Instances
// are always rebuilt, so pointers into this repository from before the assignment are no longer
// valid.
Repository& Repository::operator=(const Repository& other) {
    if (this == &other) return *this;
    // Classes and method handlers seldom change after a fixture is loaded: those this repository
    // holds already in the same edition (a restore of its own saved copy) are kept as they are.
    for (std::size_t k = 0; k < other.spaces_.size(); ++k) {
        const Space& from = other.spaces_[k];
        if (k == spaces_.size()) spaces_.emplace_back();
        Space& to = spaces_[k];
        to.name = from.name;
        if (to.classesEdition != from.classesEdition || to.classes.size() != from.classes.size()) {
            to.classes = from.classes;
            // The cached answers travel with the classes they were worked out from. When the
            // classes are kept, the cache already here still fits them.
            to.isA = from.isA;
            to.classesEdition = from.classesEdition;
        }
        to.instances.clear();
        to.instances.reserve(from.instances.size());
        // Cloning gives each repository its own instances, so a later setProperty or poll in one
        // does not show in the other.
        for (const auto& i : from.instances) to.instances.push_back(std::make_unique<CIMInstance>(i->clone()));
    }
    while (spaces_.size() > other.spaces_.size()) spaces_.pop_back();
    if (methodsEdition_ != other.methodsEdition_ || methods_.size() != other.methods_.size()) {
        methods_ = other.methods_;
        methodsEdition_ = other.methodsEdition_;
    }
    // Poll counts, the job number and the counters go back together with the instances; otherwise
    // a restored repository could hand out ids that its instances already use.
    jobs_ = other.jobs_;
    nextJob_ = other.nextJob_;
    counters_ = other.counters_;
    return *this;
}

void Repository::clear() {
    spaces_.clear();
    methods_.clear();
    // Handler sets filled through setMethodHandler carry a number above 0, so a later assignment
    // from such a repository sees a difference and copies its handlers.
    methodsEdition_ = 0;
    jobs_.clear();
    nextJob_ = 0;
    counters_.clear();
}

}  // namespace kxsim
