// In-memory CIM repository of the provider simulator: namespaces, classes (superclass and key names),
// instances with typed properties in insertion order, association queries with subclass semantics,
// extrinsic method handlers per (class, method) and scripted provider jobs.
//
// Not thread-safe by itself: the Simulator serialises every access (requests and control calls).
// Errors are reported as kxcim::CIMException with the DSP0200 status code.
//
// Addresses: an instance keeps its address until it is itself removed (remove, clear, a job that
// vanishes). Adding, removing or reordering other instances never moves it, so a pointer from find,
// instancesOf, allInstances or referencesTo stays valid across addInstance and startJob. Classes and
// namespaces likewise keep their addresses while the repository lives (until clear).
#pragma once

#include "cim/CIMInstance.h"
#include "cim/CIMObjectPath.h"
#include "cim/CIMParamValue.h"
#include "cim/CIMPropertyList.h"
#include "cim/CIMType.h"
#include "cim/CIMValue.h"
#include "cim/Exception.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kxsim {

// Declaration of an extrinsic method, for GetClass (clients such as wbemcli type their arguments
// from it). Handlers are set separately (Repository::setMethodHandler).
struct ParameterDef {
    std::string name;
    kxcim::CIMType type = kxcim::CIMTYPE_STRING;
    bool isArray = false;
    std::string referenceClass{};  // for references
};

struct MethodDef {
    std::string name;
    kxcim::CIMType returnType = kxcim::CIMTYPE_UINT32;
    std::vector<ParameterDef> parameters{};
};

struct ClassDef {
    std::string name;
    std::string superClass;         // "" for a root class
    std::vector<std::string> keys;  // key property names (inherited from the superclass when empty)
    std::vector<MethodDef> methods{};
};

// How a scripted job ends.
enum class JobEnd {
    Stay,                 // the final state is reported on every later poll
    VanishAfterFinal,     // the final state is reported once, then the job is gone (CIM_ERR_NOT_FOUND)
    VanishInsteadOfFinal  // the job is gone when it would report its final state
};

// Progress of a job, one step per poll (GetInstance of the job).
struct JobScript {
    std::vector<std::uint16_t> states = {4};  // JobState at poll 1, 2, ...
    std::uint16_t finalState = 7;             // after the scripted polls (7..10)
    bool neverEnds = false;                   // repeats the last scripted state forever
    JobEnd end = JobEnd::Stay;
    std::string errorDescription;             // ErrorDescription once ended in a state other than 7
};

class Repository;

struct MethodCall {
    std::string nameSpace;
    kxcim::CIMObjectPath target;  // without host and namespace; keyless for a class-level call
    std::string method;
    std::vector<kxcim::CIMParamValue> in;

    // The in-parameter of that name (ignoring case), nullptr when absent.
    const kxcim::CIMParamValue* param(const std::string& name) const;
};

struct MethodResult {
    kxcim::CIMValue returnValue{kxcim::Uint32(0)};
    std::vector<kxcim::CIMParamValue> out;
};

// Runs under the simulator's lock; may change the repository; may throw kxcim::CIMException.
using MethodHandler = std::function<MethodResult(Repository&, const MethodCall&)>;

class Repository {
public:
    Repository() = default;
    // A copy holds copies of every namespace, class, instance, method handler, job and id counter,
    // so that a test can put a saved state back (Simulator::restoreRepository).
    Repository(const Repository& other);
    Repository& operator=(const Repository& other);

    // ---- namespaces and classes ------------------------------------------------------------
    void addNamespace(const std::string& ns);
    bool hasNamespace(const std::string& ns) const;
    std::vector<std::string> namespaces() const;
    // Adds or replaces a class. The superclass, when named, must exist already.
    void addClass(const std::string& ns, const ClassDef& def);
    const ClassDef* findClass(const std::string& ns, const std::string& name) const;
    // True when `cls` is `ancestor` or derives from it (names ignoring case).
    bool isA(const std::string& ns, const std::string& cls, const std::string& ancestor) const;
    std::vector<std::string> keysOf(const std::string& ns, const std::string& cls) const;

    // ---- instances -------------------------------------------------------------------------
    // Adds an instance at the end; its path (class and key properties) is computed and stored in
    // it. Throws CIM_ERR_INVALID_CLASS for an unknown class, CIM_ERR_INVALID_PARAMETER for a missing
    // or null key, CIM_ERR_ALREADY_EXISTS for a duplicate path.
    kxcim::CIMObjectPath addInstance(const std::string& ns, kxcim::CIMInstance instance);
    // nullptr when absent (namespace, host and the letter case of class and key names ignored).
    const kxcim::CIMInstance* find(const std::string& ns, const kxcim::CIMObjectPath& path) const;
    kxcim::CIMInstance* find(const std::string& ns, const kxcim::CIMObjectPath& path);
    bool remove(const std::string& ns, const kxcim::CIMObjectPath& path);
    // Sets (adds or replaces) one property of an existing instance; false when absent.
    bool setProperty(const std::string& ns, const kxcim::CIMObjectPath& path, const std::string& name,
                     const kxcim::CIMValue& value);
    // Instances of the class and its subclasses, in insertion order.
    std::vector<const kxcim::CIMInstance*> instancesOf(const std::string& ns, const std::string& cls) const;
    // Every instance of the namespace, in order.
    std::vector<const kxcim::CIMInstance*> allInstances(const std::string& ns) const;
    // Moves an instance to position `index` of its namespace's order (clamped); false when absent.
    bool moveTo(const std::string& ns, const kxcim::CIMObjectPath& path, std::size_t index);
    // Reverses the order of all instances of the namespace.
    void reverseOrder(const std::string& ns);

    // ---- associations ------------------------------------------------------------------------
    // Association instances (of `assocClass` or a subclass, any when empty) with a reference
    // property (named `role`, any when empty) pointing at `object`, in insertion order.
    std::vector<const kxcim::CIMInstance*> referencesTo(const std::string& ns, const kxcim::CIMObjectPath& object,
                                                        const std::string& assocClass,
                                                        const std::string& role) const;
    // The objects at the other ends of those associations (reference properties named `resultRole`,
    // any when empty; class `resultClass` or a subclass, any when empty), without duplicates.
    std::vector<kxcim::CIMObjectPath> associatorNames(const std::string& ns, const kxcim::CIMObjectPath& object,
                                                      const std::string& assocClass, const std::string& resultClass,
                                                      const std::string& role, const std::string& resultRole) const;

    // ---- methods and jobs --------------------------------------------------------------------
    // Handler for `method` on `cls` and its subclasses (a subclass's own handler wins).
    void setMethodHandler(const std::string& cls, const std::string& method, MethodHandler handler);
    const MethodHandler* findMethodHandler(const std::string& ns, const std::string& cls,
                                           const std::string& method) const;

    // Creates a job instance of `jobClass` (a CIM_ConcreteJob subclass) driven by the script and
    // returns its path. Initial JobState 3 (Starting). Each object in `affected` (what the job makes)
    // is tied to the job by a CIM_AffectedJobElement (AffectingElement the job, AffectedElement the
    // object; the class must be known then).
    kxcim::CIMObjectPath startJob(const std::string& ns, const std::string& jobClass, const JobScript& script,
                                  const std::vector<kxcim::CIMObjectPath>& affected = {});
    // Called for every GetInstance: advances a job by one poll. Throws CIM_ERR_NOT_FOUND when the
    // job has vanished (it goes with its associations and its script). No effect on other instances.
    void pollJob(const std::string& ns, const kxcim::CIMObjectPath& path);
    // Number of polls a job has seen (0 for an unknown path).
    unsigned jobPolls(const std::string& ns, const kxcim::CIMObjectPath& path) const;

    // ---- ids of new objects ------------------------------------------------------------------
    // The next number of a named counter: above every number it answered before and at least
    // `atLeast`. Counters outlive the objects numbered by them (only clear() resets them), so a new
    // object never gets the id of a removed one, as on an array.
    std::uint64_t nextNumber(const std::string& counter, std::uint64_t atLeast = 1);

    // ---- tests: the bookkeeping a saved copy must bring back ----------------------------------
    // Every named counter with the last number it answered.
    const std::map<std::string, std::uint64_t>& counters() const { return counters_; }
    // One line per job: namespace, path, polls seen and its script's final state; then the number the
    // next job gets.
    std::vector<std::string> jobSummary() const;

    // Same object, ignoring host and namespace (also of reference keys) and the letter case of names.
    static bool samePath(const kxcim::CIMObjectPath& a, const kxcim::CIMObjectPath& b);
    // The path without host and namespace.
    static kxcim::CIMObjectPath localPath(const kxcim::CIMObjectPath& p);

    void clear();

private:
    // Orders names ignoring the letter case (ASCII), without copying them.
    struct NoCaseLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    struct Space {
        std::string name;
        std::map<std::string, ClassDef, NoCaseLess> classes;  // by name, ignoring case
        // isA's answers, by class and ancestor as asked; forgotten when a class is added.
        mutable std::unordered_map<std::string, bool> isA;
        std::uint64_t classesEdition = 0;  // a new number at each addClass
        // Insertion order (or the order moveTo and reverseOrder made); each instance on its own
        // allocation so that its address survives changes to the order.
        std::vector<std::unique_ptr<kxcim::CIMInstance>> instances;
    };
    struct Job {
        std::string ns;
        kxcim::CIMObjectPath path;
        JobScript script;
        unsigned polls = 0;
    };

    Space* space(const std::string& ns);
    const Space* space(const std::string& ns) const;
    Space& requireSpace(const std::string& ns);
    std::ptrdiff_t indexOf(const Space& s, const kxcim::CIMObjectPath& path) const;

    std::deque<Space> spaces_;  // added at the end only: addresses stay
    std::map<std::string, MethodHandler> methods_;  // "class.method", lower case
    std::uint64_t methodsEdition_ = 0;               // a new number at each setMethodHandler
    std::vector<Job> jobs_;
    unsigned nextJob_ = 0;
    std::map<std::string, std::uint64_t> counters_;  // nextNumber: the last number answered
};

// Lower-case copy (ASCII).
std::string lower(std::string s);

}  // namespace kxsim
