// A backup host and an E-Series array in one process, for the operation tests: the simulator (the
// default E-Series fixture with every provider method) on a loopback port, the test host's catalogue
// and host objects coupled to it (a volume the array maps to the host's initiators becomes a host
// device at the next bus rescan), and the process clock replaced by a virtual one, so that the
// plug-in's waits (view settling, rescan back-off) take no time.
//
// The job's source devices are volumes of the array mapped to the host's first initiator; extra
// volumes (copies of the fixture's first one with their own UUIDs) can be added for big batches.
#pragma once

#include "host/cli/HostSession.h"
#include "include/KXSOLsiAPI.h"
#include "platform/KxClock.h"
#include "sim/EseriesFixture.h"
#include "sim/Simulator.h"
#include "support/ScopedRegistry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace opstest {

using BatchFn = int (*)(KXSO::SnapInfo**, short, KXSO::KXOSUtil*);

// One call the plug-in made on a host object.
struct HostCall {
    int device = -1;                // job index of the device object called; -1: the OS utility
    std::string op;                 // the operation's name, e.g. "getMetadata", "rescanDevices"
    std::vector<std::string> args;  // inputs as text; a list is its entries joined by ","; a null "(null)"
    long long result = 0;           // the answer (bool as 0/1)
};

// What one device's object refuses or answers otherwise.
struct DeviceRefusals {
    bool arrayInfo = false;            // getArrayInfo fails ("" in the buffer)
    bool selectArray = false;          // selectArray fails
    std::vector<int> getMetadataIds;   // getMetadata / getMetadataString of these ids find nothing
    std::vector<int> setMetadataIds;   // setMetadata / setMetadataString of these ids fail
    int engineId = -1;                 // >= 0: the device's engine (getEngineId and its array record's engineId)
};

struct WorldOptions {
    int extraVolumes = 0;         // volumes added beyond the fixture's eight
    bool https = false;           // provider over HTTPS with a CA made now
    std::string arrayPassword;    // the provider password stored (encrypted) in the array record
    bool snapshotReplicas = false;  // replication model and snapshot replicas for the generic engines
    // Every consistency-group method answers 4096 with a job of this script.
    std::optional<kxsim::JobScript> groupJob;
    // The world's files (catalogue, device table, registry) in memory-backed /dev/shm when the system
    // has it: for tests that rerun calls by the thousand, whose host records are written line by line.
    bool memoryFiles = false;
    // The host keeps the plug-in's log lines of this level and above (2: errors only), for the same
    // tests: each line is a row written on its own.
    int keptLogLevel = 0;
    // Within one call, each device's configuration reads and its array record are answered by the
    // host once and then from memory (until it selects another array): the host's values do not
    // change during a call.
    bool rememberConfig = false;
};

class OpsWorld {
public:
    explicit OpsWorld(WorldOptions options = WorldOptions());
    ~OpsWorld();

    kxsim::Simulator& sim() { return *m_Sim; }
    // Every later call of the method answers this return value (and does nothing).
    void answerMethod(const std::string& method, kxcim::Uint32 value) {
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::MethodAnswer;
        f.method = method;
        f.returnValue = kxcim::CIMValue(value);
        f.times = -1;
        m_Sim->inject(f);
    }
    // The next `times` calls (-1: every call) of the service's method answer 4096 with a job of this
    // script; carriedOut: the array first does what was asked (when it refuses, its answer stands and no
    // job is made), else nothing changes.
    void answerWithJob(const std::string& method, const kxsim::JobScript& script, bool carriedOut, int times = -1,
                       const std::string& service = "NETAPP_ReplicationService");
    // A provider outage in the middle of a call: the next call of the method is carried out, its
    // answer is lost with the connection, and from then on the provider refuses connections until
    // endOutage().
    void outageAfter(const std::string& method);
    void endOutage() { m_Sim->release(); }
    // The host works with another engine than E-Series from now on (its engine record, setting and
    // array record): a snapshot (capability 1) or clone (2) engine.
    void useEngine(int engineId, int capabilities);
    // A starting state for reruns of one call: what the array holds and what the host records.
    struct Saved {
        kxsim::Repository repository;
        std::shared_ptr<const kxhost::Catalogue::Image> catalogue;
    };
    std::shared_ptr<const Saved> save();
    // Puts a saved state back: the repository and the catalogue, the device table written from it;
    // the simulator's faults, record and counts start anew.
    void restore(const Saved& saved);
    kxhost::HostSession& host() { return *m_Host; }
    kxhost::Catalogue& cat() { return m_Host->catalogue(); }
    kxtest::ScopedRegistry& registry() { return m_Registry; }
    KxVirtualClock& clock() { return m_Clock; }
    const std::string& arrayId() const { return m_Info.systemName; }
    const std::string& nameSpace() const { return m_Info.nameSpace; }
    // Every volume id of the array (fixture's, then the extra ones).
    const std::vector<std::string>& volumes() const { return m_Volumes; }
    // The fixture's names: hosts ("backup-host-01" is this host) and initiators (this host's FC and
    // iSCSI ports, then the second host's).
    const kxsim::EseriesFixtureInfo& fixture() const { return m_Info; }

    // A second array behind the same provider, the fixture's twin: same volume names, its own system
    // name and volume UUIDs, the same hosts with their views; the host records it (same provider and
    // credentials, the first array's configuration values). Answers its volume ids.
    const std::vector<std::string>& addSecondArray();
    const std::string& secondArrayId() const { return m_Second.systemName; }
    // Gives the job's devices (their records, the copies the host database records of them; the first
    // `most` of them) to another job, as rows of that job's batch.
    void moveRows(const std::string& from, const std::string& to, std::size_t most = SIZE_MAX);
    // The same for one device of a job, added last to the other job; answers its new device id.
    std::int64_t moveRow(std::int64_t deviceId, const std::string& to);
    // Gives the PiT (group mode: the group PiT) of the job's copy another ElementName on the array, and
    // the job's host records (identifiers, recorded copies) the same name, as if the array had named it
    // so; its InstanceID stays. Fails when the array holds no PiT of the recorded name.
    ::testing::AssertionResult renamePiT(const std::string& job, const std::string& name);

    // Maps a volume to the host of an initiator, or takes it out of that host's view, through the
    // array's own masking methods (ExposePaths, HidePaths on its controller-configuration service)
    // over CIM, then rescans the host's buses. Answers the method's return value.
    kxcim::Uint32 mapToHost(const std::string& volumeId, const std::string& initiator);
    kxcim::Uint32 unmapFromHost(const std::string& volumeId, const std::string& initiator);
    // The volume is exposed through the view of the array host of that name as well, as an array that
    // maps one volume to several hosts shows it (the simulated array's own masking maps a volume once);
    // listedFirst: the provider lists that mapping before the others.
    void exposeAlsoTo(const std::string& volumeId, const std::string& hostName, bool listedFirst = false);
    // Gives the array host of that name one more initiator through the array's own method
    // (AddHardwareIDsToCollection): every view of that host then serves it too. Answers its value.
    kxcim::Uint32 addToHost(const std::string& hostName, const std::string& initiator);

    // Maps the volumes to the host's first initiator (as the array's masking would), rescans, and
    // adds one device per volume to the job; answers the device ids in order. Volumes of either array.
    std::vector<std::int64_t> addSources(const std::vector<std::string>& volumeIds, const std::string& job = "default",
                                         unsigned snapFlags = 0);
    // The host device path of a volume (after a rescan), "" when the host does not see it.
    std::string hostPathOf(const std::string& volumeId);
    // A configuration value of every array of the world.
    void setArrayConfig(const std::string& key, const std::string& value);
    // How the host device(s) of a volume (by LUN UUID) or a device path show from the next rescan:
    // "vendor", "product", "serial", "fail" ("std" / "c8"), "paths" (host/devices/DeviceCoupling.h).
    void setDeviceQuirk(const std::string& volumeOrPath, const std::string& what, const std::string& value);

    // Refusals of the host objects, for runWith.
    struct Refusals {
        std::vector<int> refuseMetadataIds;   // SnapInfo::setMetadata of these ids answers failure
        int failInitiatorFromCall = 0;        // KXOSUtil::detectInitiator fails from this call on (1-based)
        int throwingDevice = -1;              // this device's SnapInfo::getSnapName throws
        std::map<int, DeviceRefusals> devices;  // by the device's index in the job
        bool listDevicesEmpty = false;        // KXOSUtil::listDevices answers an empty list
        bool failInitiatorList = false;       // KXOSUtil::detectInitiatorList fails (detectInitiator does not)
        // Engine records by engine id, in place of (or besides) the catalogue's: e.g. a record
        // without "Capabilities".
        std::map<int, std::string> engineRecords;
        // KXOSUtil::listArrays answers these array ids in this order (the vendor not looked at).
        std::optional<std::vector<std::string>> arrays;
        // Called with each line a device logs (its index in the job, the level, the text), after the
        // host has it and in the plug-in's thread: a test can act at an exact point of a batch.
        std::function<void(int device, int level, const std::string& text)> onLog;
    };
    // Refusals for every later run() and identify() (with the host's bookkeeping), until cleared.
    void setRefusals(const Refusals& refusals);
    void clearRefusals();
    // The host-object calls of the last run(), runWith() or identify(), in the order they were made;
    // with an operation name, only those.
    std::vector<HostCall> calls(const std::string& op = std::string()) const;
    // Runs an entry point over the job with host objects that refuse as told (no host-database
    // bookkeeping afterwards).
    int runWith(BatchFn fn, const Refusals& refusals, const std::string& job = "default", int opType = -1);

    // Runs an entry point over the job; outcomes() then holds each device's row.
    int run(BatchFn fn, const std::string& entry, const std::string& job = "default", int opType = -1);
    // Runs an entry point over host objects a test made itself (the job's devices, in job order): they
    // are wrapped and recorded as run() wraps the host's, and the call is checked as every call is.
    int call(BatchFn fn, std::vector<KXSO::SnapInfo*> devices, KXSO::KXOSUtil* os, const std::string& job = "default");
    // Every entry-point call a test makes goes through run(), runWith() or call(), which check its
    // reports (checkReports); one made any other way fails the test (the test executables link the
    // batch entry points through OpsWorld's wrappers).
    // Runs prepare and snap for the job (mapped: then map as well): success when each answered 0, else a
    // failure naming the step and its answer.
    ::testing::AssertionResult snapped(const std::string& job = "default");
    ::testing::AssertionResult mapped(const std::string& job = "default");
    // kxso_identifyDevices over the job with this device map.
    int identify(KxsoDeviceMap& map, int operationType, const std::string& job = "default");
    const std::vector<kxhost::DeviceOutcome>& outcomes() const { return m_Outcomes; }
    std::vector<int> statuses(const std::string& job = "default");
    std::string uid(std::int64_t deviceId);

    // --- what is on the array ---
    std::size_t count(const std::string& className);
    // ElementNames (or InstanceIDs when empty) of the instances of a class.
    std::vector<std::string> names(const std::string& className, const std::string& property = "ElementName");
    // Volumes mapped to any host (LUN UUIDs).
    std::vector<std::string> mappedVolumes();
    // Host log lines of a device containing the text.
    std::size_t logCount(std::int64_t deviceId, const std::string& text, int level = -1);
    // The same for lines holding every one of the parts.
    std::size_t logCountWith(std::int64_t deviceId, const std::vector<std::string>& parts, int level = -1);

private:
    WorldOptions m_Options;
    kxtest::ScopedRegistry m_Registry;
    KxVirtualClock m_Clock;
    std::string m_Dir;
    std::unique_ptr<kxsim::Simulator> m_Sim;
    kxsim::EseriesFixtureInfo m_Info;
    std::vector<std::string> m_Volumes;
    kxsim::EseriesFixtureInfo m_Second;  // systemName empty until addSecondArray
    std::unique_ptr<kxhost::HostSession> m_Host;
    std::vector<kxhost::DeviceOutcome> m_Outcomes;
    int m_NextLun = 10;
    unsigned m_TableRescans = ~0u;  // the rescan count when the device table was last written
    std::optional<Refusals> m_Refusals;
    struct CallRecord;
    mutable std::mutex m_RecordMutex;
    std::shared_ptr<CallRecord> m_Record;  // the last call's
    std::vector<std::shared_ptr<void>> m_Wrappers;  // the wrapping objects and records made so far
    // The record of the last call this thread wrapped.
    static std::shared_ptr<CallRecord>& callRecordOfThisThread();
    // After every call (a call that cannot be checked fails the test): each device the call failed (as its entry point counts it; a device whose status
    // the call did not set counts failed) carries exactly one host error of the call, each it succeeded
    // none. Reconciliation: a copy shown gone carries none, any other device at most one, every device one
    // when the result is 1, and some device one when it is 2. A test on the allow-list (by name, with its
    // reason) is not checked.
    void checkReports(BatchFn fn, int result, const std::string& job, const CallRecord& record);

    kxcim::Uint32 masking(const char* method, const std::string& volumeId, const std::string& initiator);
    kxcim::Uint32 invoke(const kxcim::CIMObjectPath& target, const char* method,
                         const kxcim::Array<kxcim::CIMParamValue>& in);
    // Wraps the objects of one call in refusing, recording ones.
    void wrap(const Refusals& refusals, std::vector<KXSO::SnapInfo*>& devices, KXSO::KXOSUtil*& os);
};

// Another host's administrator acting on the array directly: on the repository and through the
// array's own method handlers, so that it can act while one of the plug-in's answers is on its way
// (inside a kxsim::Fault::meanwhile, under the simulator's lock). The host device table is not
// rescanned.
namespace actor {
// The volume (a PiT view included) of that DeviceID mapped to the host of the initiator, through the
// array's ExposePaths on the volume's controller-configuration service; answers its return value.
kxcim::Uint32 expose(kxsim::Repository& r, const std::string& ns, const std::string& volumeId,
                     const std::string& initiator);
// A view attached to the PiT (a consistency-group PiT: a group view and its member views), each view
// named for the second host, read-only, and mapped to the host of the initiator. Answers the mapped
// views' DeviceIDs; throws when a mapping is refused.
std::vector<std::string> attachAndMap(kxsim::Repository& r, const std::string& ns, const kxcim::CIMObjectPath& pit,
                                      const std::string& initiator);
// The volume of that Name exposed through the view of the array host of that name (on the volume's
// array) as well, as an array that maps one volume to several hosts shows it; listedFirst: the
// mapping is listed before the others. Throws when there is no such volume or host.
void exposeAlso(kxsim::Repository& r, const std::string& ns, const std::string& volumeId, const std::string& hostName,
                bool listedFirst = false);
// The volume of that DeviceID taken out of every consistency group it is a member of, through the
// array's RemoveMembers; answers the first non-zero return value (0 when every one answered 0).
kxcim::Uint32 takeOutOfGroups(kxsim::Repository& r, const std::string& ns, const std::string& volumeId);
// Takes the volume (a PiT view included) of that DeviceID out of the view of the array host of that
// name: every mapping of it there goes. Answers how many went.
std::size_t hideFrom(kxsim::Repository& r, const std::string& ns, const std::string& volumeId,
                     const std::string& hostName);
// A view attached to the PiT (a consistency-group PiT: a group view and its member views), each view
// renamed for the second host and mapped to no host, as one that host attached, mapped and unmapped
// again. Answers the views' DeviceIDs.
std::vector<std::string> attachUnmapped(kxsim::Repository& r, const std::string& ns, const kxcim::CIMObjectPath& pit);
// Takes the volume of that DeviceID out of the consistency group through the array's RemoveMembers
// (DeleteOnEmptyElement false); answers its return value.
kxcim::Uint32 removeMember(kxsim::Repository& r, const std::string& ns, const kxcim::CIMObjectPath& group,
                           const std::string& volumeId);
}  // namespace actor

// The two E-Series modes of a job: PiT groups, or one consistency group.
struct Mode {
    const char* what;
    bool group;
    const char* pitClass;
};
extern const Mode kModes[2];

// A job on the fixture's first volume, or in group mode on its first two (one consistency group).
std::vector<std::int64_t> modeJob(OpsWorld& w, const Mode& m, const std::string& name = "default",
                                  unsigned flags = 0);

// Removes the PiT (or group PiT) of that ElementName behind the plug-in's back, as the array's own
// tools would.
void removePiT(OpsWorld& w, const std::string& pitClass, const std::string& name);
// The members of the consistency group of that name on the fixture's array (their DeviceIDs), in order.
std::vector<std::string> membersOf(OpsWorld& w, const std::string& name);
// "AddMembers" of the volume answers 4 (refused) for its next times calls (-1: every call).
kxsim::Fault refusedAddMembers(const std::string& volume, int times = 1);

// Every host error the device was given (the host keeps each report), number and text, in order.
using Report = std::pair<int, std::string>;
std::vector<Report> reportsOf(OpsWorld& w, std::int64_t deviceId);

// The host error text of a device a batch's stop left unattempted: the stopping device's text, led by
// its position in the call (from 1).
std::string notAttempted(int stoppedAt, const std::string& text);

// A CIM error at the request that follows the last read of a job in a run of the call, and at every
// later request of its operation and class: found from a run without the fault, in a world of its own
// that start makes ready for the call.
kxsim::Fault faultAfterLastJobRead(const std::function<void(OpsWorld&)>& start, BatchFn fn, const std::string& entry);

// Field n of a unique identifier.
std::string field(const std::string& uid, int n);
// Whether the list holds the item.
bool contains(const std::vector<std::string>& list, const std::string& item);
// Requests of the operation the simulator recorded; with param, only those whose parameter of that
// name holds text.
std::size_t requestsOf(OpsWorld& w, const std::string& operation, const std::string& param = std::string(),
                       const std::string& text = std::string());

}  // namespace opstest
