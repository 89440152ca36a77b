// The SMI-S provider simulator: a CIM-XML server (DSP0200/DSP0201) over HTTP or HTTPS with Basic
// authentication, an in-memory repository, fault injection and a record of every decoded request.
//
// Control API (tests run it in-process):
//
//     kxsim::SimulatorOptions opt;            // user/password, HTTPS cert/key files, host name ...
//     kxsim::Simulator sim(opt);
//     sim.loadFixture(kxsim::loadEseriesFixture);   // or any function filling a Repository
//     sim.start();                            // 127.0.0.1, ephemeral port unless opt.port is set
//     client.connect("127.0.0.1", sim.port(), opt.user, opt.password);
//
//     kxsim::Fault f;                         // what fails, and how
//     f.operation = "GetInstance"; f.className = "CIM_StorageVolume";
//     f.kind = kxsim::FaultKind::CimError; f.cimCode = kxcim::CIM_ERR_FAILED; f.times = 2;
//     sim.inject(f);
//
//     for (const auto& r : sim.requests()) ...  // operation, namespace, path, typed params, time,
//                                               // connection id, fault applied, CIM status answered
//     sim.connectionCount(); sim.tlsHandshakeCount();
//     sim.withRepository([](kxsim::Repository& r) { ... });   // read or change the data
//     sim.release();                          // ends held answers (Fault::hold) and an outage
//     sim.reset();                            // faults, record and counters
//     sim.stop();                             // also done by the destructor
//
// Faults match by namespace, operation (the CIMMethod header: intrinsic operation or method name),
// class (the target class or any superclass of it) and extrinsic method; empty fields match
// anything. A fault first fires on the callNumber-th matching request counted from its injection
// (any when 0) and then on `times` matching requests in all (-1: forever). The first fault that fires
// decides; faults of kind RefuseConnection count connections instead of requests.
//
// Extrinsic methods: Repository::setMethodHandler(class, method, handler) (a handler on a class also
// serves its subclasses); a handler may start a scripted job (Repository::startJob) and answer 4096
// with a "Job" reference; each GetInstance of the job advances its script by one poll. Handlers run
// under the simulator's lock: they use the Repository they are given, never the Simulator.
//
// Thread-safe: any number of clients, control calls from any thread. A stall never holds a lock and
// ends when the server stops.
#pragma once

#include "sim/HttpServer.h"
#include "sim/Repository.h"

#include "cim/CIMParamValue.h"
#include "cim/CIMStatusCode.h"
#include "cim/CIMValue.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kxsim {

// Credentials used when the caller sets none (tests and the demo override them).
extern const char* const kDefaultUser;
extern const char* const kDefaultPassword;

struct SimulatorOptions {
    std::uint16_t port = 0;            // 0: ephemeral
    std::string bindAddress = "127.0.0.1";
    std::string user = kDefaultUser;   // empty: no authentication
    std::string password = kDefaultPassword;
    std::string realm = "smis-sim";
    bool https = false;
    std::string certFile;              // PEM, used with https
    std::string keyFile;
    // Host written into the paths that association operations return.
    std::string hostName = "127.0.0.1";
    // Longest stall honoured (a longer one is cut).
    std::chrono::milliseconds maxStall{std::chrono::seconds(60)};
    // One line per decoded request; secrets are masked.
    std::ostream* requestLog = nullptr;
    // Requests kept in the record; the oldest are dropped beyond this. The counts (requestCounts)
    // cover every request whatever this is.
    std::size_t maxRecorded = 100000;
};

enum class FaultKind {
    CimError,          // answer an ERROR with cimCode and description
    HttpStatus,        // answer httpStatus (401 with WWW-Authenticate; CIMError header when given)
    Close,             // close the connection without an answer
    Reset,             // reset the connection without an answer
    CloseMidResponse,  // send the headers and half of the answer, then close
    ResetMidResponse,  // send the headers and half of the answer, then reset
    Stall,             // wait `stall`, then answer normally
    RefuseConnection,  // reset new connections as soon as they are accepted
    MethodAnswer,      // extrinsic call: answer returnValue/outParams instead of the handler (or after it: carriedOut)
    EmptyAnswer,       // carry the request out, then answer HTTP 200 with the CIM headers and no body
};

const char* faultKindName(FaultKind kind);

struct Fault {
    FaultKind kind = FaultKind::CimError;
    // Matching (empty / 0 = any).
    std::string nameSpace;
    std::string operation;
    std::string className;
    std::string method;
    unsigned callNumber = 0;
    int times = 1;
    // After its first firing the fault fires again only on the requests that directly follow, each the
    // same request as the one it first fired on (operation, target and parameters): a client's
    // retries of it, up to `times` in all. Any other request in between ends it.
    bool retriesOnly = false;
    // A parameter of this name (ignoring case) whose value text contains paramText: e.g. one
    // volume's DeviceID in an ElementName or a path, so that one device's call fails whatever the
    // order the calls come in.
    std::string paramName;
    std::string paramText;
    // Payload of the kind.
    kxcim::CIMStatusCode cimCode = kxcim::CIM_ERR_FAILED;
    std::string description;
    int httpStatus = 500;
    std::string cimErrorHeader;
    std::chrono::milliseconds stall{0};  // also delays any other kind
    // The answer waits until release() (at most `stall`, or the longest stall when that is 0).
    bool hold = false;
    // Once this fault fires, the provider is unreachable until release(): later requests on open
    // connections are reset unanswered, and the listener stops before the firing request's answer goes
    // out, so that every new connection is refused. The firing request itself is handled as its kind
    // says (e.g. ResetMidResponse: acted on, then its answer lost).
    bool outage = false;
    kxcim::CIMValue returnValue{kxcim::Uint32(0)};
    bool omitReturnValue = false;
    std::vector<kxcim::CIMParamValue> outParams;
    // MethodAnswer: the method is carried out first (what it changes stays, a refusal or error it
    // answers stands) and its answer is then replaced by returnValue/outParams, e.g. one that names
    // nothing of what the method made.
    bool carriedOut = false;
    // Another client acting on the array while this answer is on its way: run once the request has
    // been handled as the kind says (carried out, or not for the kinds that drop it) and before the
    // answer goes out, under the simulator's lock, with the request's namespace. It must not call the
    // simulator. With kind Stall and no stall the answer itself is the normal one.
    std::function<void(Repository&, const std::string& nameSpace)> meanwhile;
};

struct RecordedParam {
    std::string name;
    // Extrinsic: the CIM type name ("" when sent untyped). Intrinsic: the element that carried the
    // value ("VALUE", "VALUE.ARRAY", "CLASSNAME", "INSTANCENAME", "INSTANCE", "VALUE.NAMEDINSTANCE",
    // "VALUE.REFERENCE", "VALUE.REFARRAY"; "" when null).
    std::string type;
    bool isNull = false;
    bool isArray = false;
    std::string text;          // value text (path text for references and names)
    kxcim::CIMValue value;     // extrinsic only: the decoded value
    kxcim::CIMInstance instance;  // intrinsic INSTANCE / VALUE.NAMEDINSTANCE only
};

struct RecordedRequest {
    std::uint64_t sequence = 0;   // 1, 2, ... since the last reset
    std::chrono::system_clock::time_point time;
    std::uint64_t connectionId = 0;
    bool intrinsic = true;
    std::string operation;        // intrinsic operation or method name
    std::string nameSpace;
    std::string className;        // target class ("" when none)
    std::string objectPath;       // target path text without host and namespace ("" when none)
    std::vector<RecordedParam> params;
    std::string fault;            // faultKindName of the fault applied, "" when none
    unsigned cimStatus = 0;       // CIM status answered (0: success)
    std::vector<std::string> outParams;  // extrinsic: the names of the out-parameters answered

    const RecordedParam* param(const std::string& name) const;
};

// Requests decoded since the last reset, counted apart from the record (which keeps only the latest).
// Clients can send any name, so the keys are bounded: an operation counts under its name when the
// simulator serves it (an intrinsic operation it answers, a method the target class has a handler
// for or a MethodAnswer fault answered), a class under the repository's spelling when the repository
// holds it in the request's namespace; any other name counts as kOther. Besides, neither map grows
// beyond kMaxKeys keys: a new key past that counts under kOther ("(other) (other)" per class).
struct RequestCounts {
    static constexpr const char* kOther = "(other)";
    static constexpr std::size_t kMaxKeys = 1024;
    std::uint64_t total = 0;
    std::map<std::string, std::uint64_t> perOperation;       // intrinsic operation or method name
    std::map<std::string, std::uint64_t> perOperationClass;  // "<operation> <target class or ->"
};

// Tests: the provider no longer lists the storage system of that Name, as when it has lost the array:
// no object whose path names the system is served (reads leave it out, a request naming one answers
// CIM_ERR_NOT_FOUND), while the repository keeps it. Kept as repository state (saved and restored).
void unlistSystem(Repository& repo, const std::string& systemName);
std::vector<std::string> unlistedSystems(const Repository& repo);

class Simulator {
public:
    explicit Simulator(SimulatorOptions options = SimulatorOptions());
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Throws std::runtime_error when it cannot listen or load the certificate.
    void start();
    void stop();
    std::uint16_t port() const;
    const SimulatorOptions& options() const { return options_; }

    // Runs fn with the repository, under the simulator's lock.
    void withRepository(const std::function<void(Repository&)>& fn);
    // Clears the repository and fills it with the fixture.
    void loadFixture(const std::function<void(Repository&)>& fixture);

    // Tests: a copy of the repository as it is now, and putting such a copy back (instances, classes,
    // method handlers, jobs and id counters), so that one call can be rerun from one starting state.
    Repository saveRepository() const;
    void restoreRepository(const Repository& saved);
    // Tests: called after each decoded request is answered (or its fault applied), under the
    // simulator's lock, with the request's record and the repository; it must not call the
    // simulator. An empty function removes it.
    using RequestObserver = std::function<void(const RecordedRequest&, const Repository&)>;
    void setObserver(RequestObserver observer);

    // Returns the fault's id.
    std::size_t inject(const Fault& fault);
    void clearFaults();
    // How often a fault has fired.
    unsigned faultHits(std::size_t id) const;

    std::vector<RecordedRequest> requests() const;
    void clearRequests();
    RequestCounts requestCounts() const;
    std::uint64_t connectionCount() const;
    std::uint64_t tlsHandshakeCount() const;
    // Requests refused for missing or wrong credentials.
    std::uint64_t unauthorizedCount() const;
    // Faults, record and counters (the repository stays).
    void reset();

    // Ends every held answer and any outage (Fault::hold, Fault::outage).
    void release();
    // Tests: the provider unreachable from now on, as after a fault with outage fired (every request on an
    // open connection reset, every new connection refused), until release() or reset().
    void beginOutage();
    // Answers held so far (held faults fired).
    std::uint64_t heldCount() const;

    // Closes the listening socket (connections are refused by the system) / opens it again.
    void suspendListening();
    void resumeListening();

private:
    struct FaultState {
        Fault fault;
        unsigned seen = 0;
        unsigned fired = 0;
        std::string firedOn;             // retriesOnly: the request it first fired on
        std::uint64_t lastSequence = 0;  // retriesOnly: the sequence of its latest firing
        bool spent = false;              // retriesOnly: another request came in between
    };
    struct Outcome;

    HttpReply handle(const HttpRequest& req, const ConnectionInfo& conn);
    bool acceptConnection(const ConnectionInfo& conn);
    // Counts a decoded request (under mu_).
    void countRequest(const RecordedRequest& rec, bool answeredByFault);
    FaultState* matchFault(const RecordedRequest& rec);

    SimulatorOptions options_;
    HttpServer server_;
    mutable std::mutex mu_;
    Repository repo_;
    std::vector<FaultState> faults_;
    std::deque<RecordedRequest> record_;
    RequestCounts counts_;
    std::uint64_t sequence_ = 0;
    std::uint64_t connBase_ = 0;
    std::uint64_t handshakeBase_ = 0;
    std::uint64_t unauthorized_ = 0;
    std::string expectedAuth_;
    bool outage_ = false;
    bool outageStoppedListening_ = false;  // the outage stopped the listener: release() restarts it
    std::uint64_t held_ = 0;
    RequestObserver observer_;
};

}  // namespace kxsim
