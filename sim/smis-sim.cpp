// smis-sim: the provider simulator as a process, for the demo and end-to-end tests.
//
//   smis-sim [--port N] [--https --cert FILE --key FILE] [--user U] [--password P]
//            [--fixture eseries|empty] [--namespace NS] [--prefix P] [--log-requests]
//            [--state-file PATH] [--fault SPEC]... [--second-array] [--array-secret TEXT]
//            [--stats-file PATH] [--second-array-group NAME]... [--interop-namespaces NS[,NS...]]
//            [--group-job STATE] [--group-job-names-nothing] [--fault-file PATH]
//
// Prints "port <n>" on stdout once it listens (n is the bound port, useful with --port 0) and runs
// until SIGTERM or SIGINT; SIGUSR1 writes the --stats-file, SIGUSR2 releases held answers and ends an
// outage (fault keys hold=1, outage=1), SIGHUP injects the faults of the --fault-file. Credentials: --user/--password, else the environment variables
// SMIS_SIM_USER / SMIS_SIM_PASSWORD, else the defaults kxsim::kDefaultUser / kDefaultPassword.
// --state-file: after each masking or volume-removal method the volumes mapped to hosts are written
// to PATH (format in sim/hoststate/HostState.h), so that a test host can present them as devices.
// --fault, --fault-file, --second-array, --second-array-group, --array-secret, --interop-namespaces,
// --group-job, --group-job-names-nothing and --stats-file: see the usage text below.
#include "sim/EseriesFixture.h"
#include "sim/AspectMethods.h"
#include "sim/ElementReplicaMethods.h"
#include "sim/MaskingMethods.h"
#include "sim/ProvisioningMethods.h"
#include "sim/ReplicationMethods.h"
#include "sim/generic/SnapshotReplicas.h"
#include "sim/SettingsStateMethods.h"
#include "sim/SyncMethods.h"
#include "sim/eseries/EseriesGroups.h"
#include "sim/hoststate/HostState.h"
#include "sim/Simulator.h"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// Answers the exit status 2, so that a caller in main can end with "return usage(...)". A null
// reason prints the option text alone; the help option uses that form and ignores the status.
int usage(const char* why) {
    if (why) std::cerr << "smis-sim: " << why << "\n";
    std::cerr << "usage: smis-sim [--port N] [--https --cert FILE --key FILE] [--user U] [--password P]\n"
                 "                [--fixture eseries|empty] [--namespace NS] [--prefix P] [--log-requests]\n"
                 "                [--state-file PATH] [--fault SPEC]... [--second-array] [--array-secret TEXT]\n"
                 "                [--stats-file PATH] [--second-array-group NAME]...\n"
                 "                [--interop-namespaces NS[,NS...]] [--group-job STATE]\n"
                 "                [--group-job-names-nothing] [--fault-file PATH]\n"
                 "  --fault SPEC         inject a fault at start (repeatable), SPEC is comma-separated key=value:\n"
                 "                       kind=CimError|HttpStatus|Close|Reset|CloseMidResponse|ResetMidResponse|\n"
                 "                            Stall|RefuseConnection|MethodAnswer|EmptyAnswer (default CimError)\n"
                 "                       ns=, op=, class=, method= (match; empty: any), call=N (first fires on the\n"
                 "                       N-th match, 0: any), times=M (-1: forever; default 1), code=CIM status,\n"
                 "                       desc=text, http=status, cimerror=header, stall=milliseconds,\n"
                 "                       return=uint32 (MethodAnswer), noreturn=1, job=never|STATE (MethodAnswer: a\n"
                 "                       \"Job\" out-parameter naming a job that never ends, or that ends in\n"
                 "                       JobState STATE, 7..10, with desc as its ErrorDescription),\n"
                 "                       param=NAME:TEXT (match: a parameter NAME whose value holds TEXT),\n"
                 "                       hold=1 (the answer waits for SIGUSR2, at most stall= or 60 s),\n"
                 "                       outage=1 (once fired, every later request is reset and every\n"
                 "                       connection refused until SIGUSR2)\n"
                 "  --fault-file PATH    on SIGHUP, each line of PATH is a fault SPEC injected then (its call=\n"
                 "                       counts from then; a bad line is reported on stderr and skipped)\n"
                 "  --second-array       a second array behind the provider, volumes named as the first one's,\n"
                 "                       each with a same-named PiT group holding one PiT\n"
                 "  --second-array-group NAME  a consistency group of the second array with all its volumes\n"
                 "                       (repeatable)\n"
                 "  --interop-namespaces NS[,NS...]  the namespaces the interop namespace lists, in order\n"
                 "  --group-job STATE    every consistency-group method answers 4096 with a job ending in\n"
                 "                       JobState STATE (7..10)\n"
                 "  --group-job-names-nothing  with --group-job: the jobs name nothing they made (no\n"
                 "                       out-parameter, no CIM_AffectedJobElement), e.g. a failed CreateGroup\n"
                 "                       job whose group stays unnamed on the array\n"
                 "  --array-secret TEXT  the initial Secret of the array's CIM_SharedSecret\n"
                 "  --stats-file PATH    requests served (total, per operation, per operation and class;\n"
                 "                       an operation or class the simulator does not know as \"(other)\")\n"
                 "                       and instances held per class,\n"
                 "                       written at exit, on SIGUSR1 and after SIGHUP; \"held N\": answers held\n"
                 "                       so far; \"faults N\": faults injected; \"fired I N\": how often the\n"
                 "                       I-th fault (from 0, --fault ones first) fired\n"
                 "SIGUSR2 releases every held answer and ends an outage; SIGHUP injects the --fault-file's faults.\n";
    return 2;
}

// The system name of the array added by --second-array.
const char* const kSecondArray = "600A0B80005AB3C0000000005F1EFFFF";

// A parsed SPEC, before injection. The job is kept as a wish beside the fault because making it
// needs a repository, which does not exist yet while the command line is read; injectFault() turns
// it into an out-parameter.
struct FaultSpec {
    kxsim::Fault fault;
    bool neverEndingJob = false;
    int jobFinalState = 0;  // > 0: a job ending in this state
};

// Accepts a decimal number of at most 32 bits. The sign is refused first because strtoul would
// take "-1" and wrap it to a huge value. Text left after the digits, as in "12x", fails the end
// test, and an overflow shows in errno, which must be zeroed beforehand. The out value may have
// been changed even when the answer is false, so callers use it only on true.
bool parseUnsigned(const std::string& v, unsigned long& out) {
    if (v.empty() || v[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoul(v.c_str(), &end, 10);
    return !*end && errno == 0 && out <= 0xFFFFFFFFul;
}

// A JobState a job may end in: 7 (completed) to 10.
bool parseJobState(const std::string& v, std::uint16_t& out) {
    // The range test comes before the narrowing cast, and the out value is left alone when the
    // text is refused.
    unsigned long n = 0;
    if (!parseUnsigned(v, n) || n < 7 || n > 10) return false;
    out = static_cast<std::uint16_t>(n);
    return true;
}

// Parses one --fault SPEC; answers an error text, empty when it is valid.
std::string parseFault(const std::string& spec, FaultSpec& out) {
    using kxsim::FaultKind;
    // In "kind=Close,times=2" the first item ends at 10 and the next begins at 11; that one ends
    // at 18, the length, so b becomes 19 and the loop ends. The test is <= so that an empty SPEC
    // passes once, with an empty item, and leaves the defaults in place.
    std::size_t b = 0;
    while (b <= spec.size()) {
        std::size_t e = spec.find(',', b);
        if (e == std::string::npos) e = spec.size();
        const std::string item = spec.substr(b, e - b);
        b = e + 1;
        // Doubled, leading and trailing commas are harmless for this reason.
        if (item.empty()) continue;
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) return "fault item without '=': " + item;
        // The first '=' divides key from value, so a value may hold more of them: "desc=a=b" gives
        // "a=b". It cannot hold a comma, as the items were cut at commas before.
        const std::string k = item.substr(0, eq), v = item.substr(eq + 1);
        kxsim::Fault& f = out.fault;
        unsigned long n = 0;
        if (k == "kind") {
            bool known = false;
            // Names are compared with faultKindName(), so the spelling is kept in one place. The
            // list is written out, though: a new kind must be added here before a SPEC can name
            // it.
            for (FaultKind kind : {FaultKind::CimError, FaultKind::HttpStatus, FaultKind::Close, FaultKind::Reset,
                                   FaultKind::CloseMidResponse, FaultKind::ResetMidResponse, FaultKind::Stall,
                                   FaultKind::RefuseConnection, FaultKind::MethodAnswer, FaultKind::EmptyAnswer})
                if (v == kxsim::faultKindName(kind)) f.kind = kind, known = true;
            if (!known) return "unknown fault kind " + v;
        } else if (k == "ns") {
            f.nameSpace = v;
        } else if (k == "op") {
            f.operation = v;
        } else if (k == "class") {
            f.className = v;
        } else if (k == "method") {
            f.method = v;
        } else if (k == "call") {
            if (!parseUnsigned(v, n)) return "bad call number " + v;
            f.callNumber = static_cast<unsigned>(n);
        } else if (k == "times") {
            // The text "-1" is tested first because parseUnsigned() refuses a sign. Zero is an
            // error, and the upper bound is the largest value a 32-bit int holds, so the cast
            // keeps the number.
            if (v == "-1") f.times = -1;
            else if (parseUnsigned(v, n) && n > 0 && n <= 0x7FFFFFFFul) f.times = static_cast<int>(n);
            else return "bad times " + v;
        } else if (k == "code") {
            // Zero is refused because it is the CIM status for success, which would be no error to
            // answer with.
            if (!parseUnsigned(v, n) || n == 0) return "bad CIM status code " + v;
            f.cimCode = static_cast<kxcim::CIMStatusCode>(n);
        } else if (k == "desc") {
            f.description = v;
        } else if (k == "http") {
            if (!parseUnsigned(v, n) || n < 100 || n > 599) return "bad HTTP status " + v;
            f.httpStatus = static_cast<int>(n);
        } else if (k == "cimerror") {
            f.cimErrorHeader = v;
        } else if (k == "stall") {
            if (!parseUnsigned(v, n)) return "bad stall " + v;
            f.stall = std::chrono::milliseconds(n);
        } else if (k == "return") {
            if (!parseUnsigned(v, n)) return "bad return value " + v;
            // The value is given the type Uint32 explicitly, so the CIMValue carries that type and
            // not the one of the parsed number.
            f.returnValue = kxcim::CIMValue(kxcim::Uint32(static_cast<kxcim::Uint32>(n)));
        } else if (k == "hold") {
            // For this key, as for outage and noreturn, "1" switches the flag on and any other
            // text switches it off without an error.
            f.hold = v == "1";
        } else if (k == "outage") {
            f.outage = v == "1";
        } else if (k == "noreturn") {
            f.omitReturnValue = v == "1";
        } else if (k == "job") {
            std::uint16_t state = 0;
            if (v == "never") out.neverEndingJob = true;
            else if (parseJobState(v, state)) out.jobFinalState = state;
            else return "unknown job " + v;
        } else if (k == "param") {
            // The first colon divides the two parts, so the text may hold colons itself:
            // "Name:a:b" gives the name "Name" and the text "a:b". An empty name is refused, an
            // empty text is not.
            const std::size_t colon = v.find(':');
            if (colon == std::string::npos || colon == 0) return "param= takes NAME:TEXT";
            f.paramName = v.substr(0, colon);
            f.paramText = v.substr(colon + 1);
        } else {
            return "unknown fault key " + k;
        }
    }
    // Tested after the loop because the keys may come in any order: "job=never,kind=MethodAnswer"
    // is as good as the reverse. A SPEC with job= and no kind= fails here, since the kind is then
    // still the default.
    if ((out.neverEndingJob || out.jobFinalState > 0) && out.fault.kind != FaultKind::MethodAnswer)
        return "job= needs kind=MethodAnswer";
    return "";
}

// Injects the fault, with the job its method answer names (job=); answers the fault's id.
std::size_t injectFault(kxsim::Simulator& sim, const kxsim::EseriesFixtureOptions& fx, FaultSpec f) {
    // The job is made before the fault is injected, so its path can go into the fault's
    // out-parameters. The FaultSpec comes by value, which keeps the added parameter out of the
    // caller's copy.
    if (f.neverEndingJob || f.jobFinalState > 0)
        sim.withRepository([&](kxsim::Repository& r) {
            kxsim::JobScript script;
            script.neverEnds = f.neverEndingJob;
            if (f.jobFinalState > 0) {
                script.finalState = static_cast<std::uint16_t>(f.jobFinalState);
                // The desc= text serves twice: it stays the description of the fault and becomes
                // the error text of the job. A job that never ends gets no error text from here.
                script.errorDescription = f.fault.description;
            }
            // The job is started at injection and not when the fault fires, so one fault that
            // fires several times names the same job each time.
            const kxcim::CIMObjectPath job = r.startJob(fx.nameSpace, fx.prefix + "_ConcreteJob", script);
            f.fault.outParams.push_back(kxcim::CIMParamValue(kxcim::String("Job"), kxcim::CIMValue(job)));
        });
    return sim.inject(f.fault);
}

// Injects each fault SPEC line of the file (blank lines skipped); a bad line is reported and skipped.
void injectFaultFile(kxsim::Simulator& sim, const kxsim::EseriesFixtureOptions& fx, const std::string& path,
                     std::vector<std::size_t>& faultIds) {
    // The file is opened anew on each call, so its content may change between two signals. A file
    // that cannot be opened is reported and the simulator goes on running.
    std::ifstream in(path);
    if (!in) {
        std::cerr << "smis-sim: cannot read the fault file " << path << "\n";
        return;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // A new FaultSpec for each line, so that no key carries over from the line before.
        FaultSpec f;
        const std::string why = parseFault(line, f);
        if (!why.empty()) {
            std::cerr << "smis-sim: fault file: " << why << "\n";
            continue;
        }
        // Ids are appended to the caller's list, behind those of earlier faults. Reading the same
        // file a second time injects its faults again, under further ids.
        faultIds.push_back(injectFault(sim, fx, f));
    }
}

// Requests served since start: the total, per operation and per operation and target class; and the
// instances held now, per class (what the array holds, readable when no connection is).
void writeStats(kxsim::Simulator& sim, const std::string& path, const std::vector<std::size_t>& faultIds) {
    // The request counts are fetched first and the instances are counted inside withRepository(),
    // because the instance pointers belong to the repository and are used only there. Only the
    // class name and a number are taken out, so the file is written after the repository has been
    // let go.
    const kxsim::RequestCounts counts = sim.requestCounts();
    std::map<std::string, std::uint64_t> perClass;
    sim.withRepository([&](kxsim::Repository& repo) {
        for (const std::string& ns : repo.namespaces())
            for (const kxcim::CIMInstance* i : repo.allInstances(ns)) ++perClass[i->getClassName().getString().str()];
    });
    // The text is built under another name and then renamed over the target, so a reader that
    // polls the path finds either the earlier statistics or the new ones, not a file still being
    // written.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << "total " << counts.total << "\n";
        for (const auto& e : counts.perOperation) out << "op " << e.first << " " << e.second << "\n";
        for (const auto& e : counts.perOperationClass) out << "op-class " << e.first << " " << e.second << "\n";
        for (const auto& e : perClass) out << "instances " << e.first << " " << e.second << "\n";
        out << "held " << sim.heldCount() << "\n";
        out << "faults " << faultIds.size() << "\n";
        // The number printed is the place in faultIds, not the simulator's id, so it keeps its
        // meaning as faults are added: with two --fault options, the first line of the fault file
        // is 2.
        for (std::size_t i = 0; i < faultIds.size(); ++i) out << "fired " << i << " " << sim.faultHits(faultIds[i]) << "\n";
        // Returning here skips the rename, so the earlier statistics stay in place.
        if (!out) return;
    }
    std::rename(tmp.c_str(), path.c_str());
}

}  // namespace

// Reads the options, checks how they fit together, blocks the signals, builds the repository
// content, injects the faults and starts serving; after that this thread does nothing but wait for
// signals. The order matters, as each stage works on what the one before has set up. Exit status 2
// stands for a wrong command line, 1 for an exception and 0 for a normal end.
int main(int argc, char** argv) {
    kxsim::SimulatorOptions opt;
    opt.maxRecorded = 0;  // nothing here reads the record: the stats are the simulator's counters
    // The environment is read before the options, so that --user and --password overwrite it.
    if (const char* u = std::getenv("SMIS_SIM_USER")) opt.user = u;
    if (const char* p = std::getenv("SMIS_SIM_PASSWORD")) opt.password = p;
    std::string fixture = "eseries";
    kxsim::EseriesFixtureOptions fx;
    bool logRequests = false;
    std::string stateFile;  // --state-file: what the array maps to hosts, for the test host
    // Faults are parsed as they are met but injected much later: a job= fault needs the
    // repository, and also the namespace and prefix, which may stand further on in the command
    // line.
    std::vector<FaultSpec> faults;
    std::string faultFile;  // --fault-file: faults injected on SIGHUP
    bool secondArray = false;
    // The optional tells an option that was not given from one given with an empty value, which
    // still counts as set in the checks below.
    std::optional<std::string> arraySecret;
    std::string statsFile;
    std::vector<std::string> secondGroups;            // --second-array-group: groups on the second array
    std::optional<std::vector<std::string>> interop;  // --interop-namespaces
    kxsim::eseries::GroupOptions groupOptions;        // --group-job

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves i on, so the loop does not read the value as an
        // option. Whatever stands there is taken, even a text that begins with "--"; only the end
        // of the arguments gives false.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--port") {
            if (!value(v)) return usage("--port needs a value");
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            // The empty text needs its own test: strtol answers 0 for it and leaves the end
            // pointer at the terminating null, just as it does after a good number. Port 0 is
            // allowed and leaves the choice to the system.
            if (v.empty() || *end || n < 0 || n > 65535) return usage("bad port");
            opt.port = static_cast<std::uint16_t>(n);
        } else if (a == "--https") {
            opt.https = true;
        } else if (a == "--cert") {
            if (!value(opt.certFile)) return usage("--cert needs a file");
        } else if (a == "--key") {
            if (!value(opt.keyFile)) return usage("--key needs a file");
        } else if (a == "--user") {
            if (!value(opt.user)) return usage("--user needs a value");
        } else if (a == "--password") {
            if (!value(opt.password)) return usage("--password needs a value");
        } else if (a == "--fixture") {
            if (!value(fixture) || (fixture != "eseries" && fixture != "empty")) return usage("unknown fixture");
        } else if (a == "--namespace") {
            if (!value(fx.nameSpace)) return usage("--namespace needs a value");
        } else if (a == "--prefix") {
            if (!value(fx.prefix)) return usage("--prefix needs a value");
        } else if (a == "--state-file") {
            if (!value(stateFile)) return usage("--state-file needs a path");
        } else if (a == "--fault") {
            if (!value(v)) return usage("--fault needs a spec");
            FaultSpec f;
            const std::string why = parseFault(v, f);
            if (!why.empty()) return usage(why.c_str());
            faults.push_back(f);
        } else if (a == "--fault-file") {
            if (!value(faultFile)) return usage("--fault-file needs a path");
        } else if (a == "--second-array") {
            secondArray = true;
        } else if (a == "--second-array-group") {
            if (!value(v) || v.empty()) return usage("--second-array-group needs a name");
            secondGroups.push_back(v);
        } else if (a == "--interop-namespaces") {
            if (!value(v)) return usage("--interop-namespaces needs a list");
            std::vector<std::string> names;
            for (std::size_t b = 0; b <= v.size();) {
                std::size_t e = v.find(',', b);
                if (e == std::string::npos) e = v.size();
                // Empty items are left out, so "a,,b" gives the two names "a" and "b" in that
                // order.
                if (e > b) names.push_back(v.substr(b, e - b));
                b = e + 1;
            }
            interop = names;
        } else if (a == "--group-job") {
            std::uint16_t state = 0;
            if (!value(v) || !parseJobState(v, state)) return usage("--group-job takes a JobState 7..10");
            kxsim::JobScript script;
            script.finalState = state;
            // State 7 is normal completion, so only the states 8 to 10 get an error text.
            if (state != 7) script.errorDescription = "group job failed";
            groupOptions.groupJob = script;
        } else if (a == "--group-job-names-nothing") {
            // These two flags mean something only together with a group job, which is checked
            // after the loop because --group-job may come later.
            groupOptions.pathWithJob = false;
            groupOptions.jobNamesMade = false;
        } else if (a == "--array-secret") {
            if (!value(v)) return usage("--array-secret needs a value");
            arraySecret = v;
        } else if (a == "--stats-file") {
            if (!value(statsFile)) return usage("--stats-file needs a path");
        } else if (a == "--log-requests") {
            logRequests = true;
        } else if (a == "-h" || a == "--help") {
            usage(nullptr);
            // Help ends the program at once, so the options after it are not looked at and the
            // checks below do not run.
            return 0;
        } else {
            return usage(("unknown option " + a).c_str());
        }
    }
    // This and the next checks concern several options at once, so they wait until the whole
    // command line has been read.
    if (opt.https && (opt.certFile.empty() || opt.keyFile.empty())) return usage("--https needs --cert and --key");
    if (logRequests) opt.requestLog = &std::cerr;
    if (fixture != "eseries" && (secondArray || arraySecret || interop || groupOptions.groupJob))
        return usage("--second-array, --array-secret, --interop-namespaces and --group-job need the eseries fixture");
    if (!secondGroups.empty() && !secondArray) return usage("--second-array-group needs --second-array");
    if (!groupOptions.jobNamesMade && !groupOptions.groupJob) return usage("--group-job-names-nothing needs --group-job");

    // Signals are taken by sigwait below; block them before any thread starts.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    sigaddset(&set, SIGHUP);
    // Threads started later inherit this mask. Were one of these signals open in some thread, its
    // default action would end the process instead of waking sigwait. A signal that arrives during
    // the setup stays pending until the loop takes it.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    try {
        kxsim::Simulator sim(opt);
        if (fixture == "eseries")
            sim.loadFixture([&fx, &groupOptions](kxsim::Repository& r) {
                kxsim::loadEseriesFixture(r, fx);
                // The array's provider methods: masking, provisioning and replication.
                kxsim::masking::installMaskingMethods(r);
                // The model objects are added before the handlers that go with them, and both
                // after the fixture, whose namespace, prefix and system name they use.
                kxsim::provisioning::addProvisioningModel(r, fx.nameSpace, fx.prefix, fx.systemName);
                kxsim::provisioning::installProvisioningMethods(r);
                kxsim::replication::installReplicationMethods(r);
                // Must follow installReplicationMethods(): it wraps the "CreateReplica" handler it
                // finds and leaves the method alone when there is none.
                kxsim::generic::installSnapshotReplicas(r, fx.nameSpace, fx.prefix);
                kxsim::sync::installSyncMethods(r);
                kxsim::elementreplica::installElementReplicaMethods(r);
                kxsim::aspects::installAspectMethods(r);
                kxsim::settings::installSettingsStateMethods(r, fx.nameSpace, fx.prefix);
                kxsim::eseries::installEseriesGroupMethods(r, fx.nameSpace, fx.prefix, groupOptions);
            });
        if (interop)
            sim.withRepository([&interop](kxsim::Repository& r) { kxsim::eseries::setInteropNamespaces(r, *interop); });
        // Comes after the fixture because only handlers that are already installed can be wrapped;
        // one set later for the same class and method would replace the wrapper and stop the
        // updates.
        if (!stateFile.empty())
            sim.withRepository([&stateFile](kxsim::Repository& r) { kxsim::hoststate::installStateFile(r, stateFile); });
        if (secondArray || arraySecret)
            sim.withRepository([&](kxsim::Repository& r) {
                if (arraySecret) {
                    const kxcim::CIMObjectPath secret = kxsim::eseries::sharedSecretOf(r, fx.nameSpace, fx.systemName);
                    // A path without keys means that no secret was found. The exception leaves
                    // through the handler at the end of main, so the program stops before it
                    // listens.
                    if (secret.getKeyBindings().size() == 0) throw std::runtime_error("the array has no shared secret");
                    r.setProperty(fx.nameSpace, secret, "Secret", kxcim::CIMValue(kxcim::String(arraySecret->c_str())));
                }
                if (secondArray) {
                    // Same volume names, so the PiT groups carry the labels the first array's would.
                    std::vector<kxsim::eseries::ArrayVolume> vols;
                    int n = 0;
                    // The list is complete before addArray() runs, so it holds the volumes of the
                    // first array only and no instance pointer is in use while the repository
                    // grows.
                    for (const kxcim::CIMInstance* v : r.instancesOf(fx.nameSpace, "CIM_StorageVolume")) {
                        const kxcim::Uint32 at = v->findProperty(kxcim::CIMName("ElementName"));
                        // findProperty() answers an index or PEG_NOT_FOUND, which must not be
                        // passed on to getProperty(). A volume without the property gets no
                        // counterpart on the second array.
                        if (at == kxcim::PEG_NOT_FOUND) continue;
                        kxcim::String name;
                        v->getProperty(at).getValue().get(name);
                        char uuid[40];
                        // The fixed 24 digits and 8 hexadecimal digits of the counter make 32
                        // characters, which fit the buffer with their terminating null. The
                        // counter is raised first, so the volumes end in 00000001, 00000002 and so
                        // on.
                        std::snprintf(uuid, sizeof uuid, "70080E50001F2A1B00001234%08X", ++n);
                        vols.push_back({uuid, name.getCString().c_str()});
                    }
                    // The returned paths are kept, as both the PiT groups and the consistency
                    // groups below are built on them.
                    const std::vector<kxcim::CIMObjectPath> added =
                        kxsim::eseries::addArray(r, fx.nameSpace, fx.prefix, kSecondArray, vols);
                    for (const kxcim::CIMObjectPath& v : added) {
                        kxsim::aspects::addPiTGroup(r, fx.nameSpace, v);
                        kxsim::aspects::addPiT(r, fx.nameSpace, v);
                    }
                    // Consistency groups of the second array, each with all its volumes.
                    for (const std::string& name : secondGroups) {
                        const kxcim::CIMObjectPath g =
                            kxsim::eseries::addConsistencyGroup(r, fx.nameSpace, kSecondArray, name);
                        // Each group takes every added volume, so two groups over three volumes
                        // make six memberships.
                        for (const kxcim::CIMObjectPath& v : added) kxsim::eseries::addGroupMember(r, fx.nameSpace, g, v);
                    }
                }
            });
        std::vector<std::size_t> faultIds;
        // Injected before start(), so that the first request served can already meet a fault.
        // Being first in the list, these faults keep the numbers 0, 1 and so on in the statistics.
        for (const FaultSpec& f : faults) faultIds.push_back(injectFault(sim, fx, f));
        sim.start();
        // Printed only after start(), as the bound port is not known before. std::endl flushes the
        // line, so a parent process reading through a pipe gets it at once.
        std::cout << "port " << sim.port() << std::endl;
        for (;;) {
            int sig = 0;
            sigwait(&set, &sig);
            // Releasing held answers writes no statistics and goes straight back to waiting.
            if (sig == SIGUSR2) {
                sim.release();
                continue;
            }
            if (sig == SIGHUP) {
                // Without a fault file the signal has no effect at all, and the statistics are not
                // written either.
                if (faultFile.empty()) continue;
                injectFaultFile(sim, fx, faultFile, faultIds);
            }
            // Reached by SIGUSR1, by the two ending signals and by SIGHUP after its faults are in.
            // A test can therefore wait for the "faults" number to rise before it sends the
            // requests meant to fail. On an ending signal it runs before stop(), while the
            // simulator is still up.
            if (!statsFile.empty()) writeStats(sim, statsFile, faultIds);
            if (sig == SIGHUP) continue;
            // What is left here is SIGUSR1, which goes on waiting, or SIGTERM and SIGINT, which
            // leave the loop.
            if (sig != SIGUSR1) break;
        }
        sim.stop();
    } catch (const std::exception& e) {
        std::cerr << "smis-sim: " << e.what() << "\n";
        return 1;
    } catch (const kxcim::Exception& e) {
        // This type gives its text through getMessage() and not what(), so it has a handler of its
        // own with the same exit status.
        std::cerr << "smis-sim: " << e.getMessage() << "\n";
        return 1;
    }
    return 0;
}
