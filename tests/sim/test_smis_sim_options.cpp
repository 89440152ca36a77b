// smis-sim's command-line faults, staged data and request statistics, run as a process.
#include "SimTestSupport.h"

#include "cim/CIMClient.h"
#include "cim/CIMParamValue.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. posix_spawn is given it below, so the simulator
// inherits the test's environment.
extern char** environ;

namespace {

using namespace kxcim;

const char* const kNs = "root/netapp/santricity";
// The SystemName values expected of the first and the second array. They must equal what the
// simulator's fixture uses, as secrets are looked up by them and group paths are searched for the
// second one.
const char* const kSystem = "600A0B80005AB3C0000000005F1E2D3C";
const char* const kSecond = "600A0B80005AB3C0000000005F1EFFFF";

// One running simulator. A port of 0 means it never announced one. The err descriptor and the
// process stay open until finish() closes the one and reaps the other, so each Sim needs exactly
// one finish().
struct Sim {
    pid_t pid = -1;
    unsigned port = 0;
    int err = -1;  // read end of the simulator's stderr
};

// Starts the simulator with fixed arguments followed by the extra ones, then blocks until its
// first stdout line or the end of that stream. A returned port above 0 therefore means the
// simulator has announced itself and a client may connect.
Sim spawnSim(const std::vector<std::string>& extra) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // File actions run in the child in the order they were added. The write ends become its stdout
    // and stderr, and the read ends are closed there so that only the parent holds them.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    // The user and password must match the ones the tests pass to connect(). The extra arguments
    // go last, so a lone option in them really has nothing after it.
    std::vector<std::string> argv{SMIS_SIM_PATH, "--port", "0", "--user", "u", "--password", "p"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<char*> args;
    // The pointers refer into argv's strings, so argv must not change or go away before the spawn.
    // The array has to end with a null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Sim s;
    // posix_spawn returns the error number itself, so the result is compared with 0 and errno is
    // not consulted.
    if (posix_spawn(&s.pid, SMIS_SIM_PATH, &fa, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("cannot start smis-sim");
    // The parent has to close its own write ends before reading. While it held them, neither pipe
    // would report end of file, and the loop below or the one in finish() would hang after the
    // child had exited.
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    std::string line;
    // Reading byte by byte stops right at the newline. If the process exits without printing a
    // line, read() returns 0, the line stays empty and the port stays 0.
    char ch;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    ::close(out[0]);
    s.err = err[0];
    // rfind with position 0 is a "starts with" test. For example "port 40123" gives substr(5) =
    // "40123" and the port 40123.
    if (line.rfind("port ", 0) == 0) s.port = static_cast<unsigned>(std::stoul(line.substr(5)));
    return s;
}

// Waits for the process; answers its exit code and what it wrote on stderr.
int finish(Sim& s, std::string& errText) {
    // The pipe is drained before waitpid: a child blocked on a full stderr pipe could never exit,
    // and the wait would never end. The loop ends only when the process closes stderr, so callers
    // either expect it to exit by itself or send SIGTERM first.
    char buf[4096];
    ssize_t n;
    while ((n = ::read(s.err, buf, sizeof buf)) > 0) errText.append(buf, static_cast<std::size_t>(n));
    ::close(s.err);
    int status = 0;
    ::waitpid(s.pid, &status, 0);
    // A process ended by a signal gives 128 plus the signal number, for example 137 for signal 9,
    // which cannot be mistaken for the 0 or 2 the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads "name value" lines into a map. A file that is missing or still empty gives an empty map,
// which the polling loops take as "not written yet".
std::map<std::string, unsigned long> readStats(const std::string& path) {
    std::map<std::string, unsigned long> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Names contain spaces themselves, so the last space is the separator: "op-class
        // EnumerateInstanceNames CIM_StorageVolume 4" gives the value 4 under everything before
        // it.
        const std::size_t sp = line.rfind(' ');
        if (sp != std::string::npos) out[line.substr(0, sp)] = std::stoul(line.substr(sp + 1));
    }
    return out;
}

// Each bad command line must end the process by itself, with status 2, no port line and a message
// that says why.
TEST(SmisSimOptions, RejectsBadOptions) {
    struct Case {
        std::vector<std::string> args;
        // Searched for within stderr, so a part of the message is enough.
        const char* why;
    };
    // Several values sit just outside a range: HTTP 99 and 600, job state 6 where 7 is the lowest,
    // and 4294967296, which is 2^32 and one more than a Uint32 holds. Others are valid alone but
    // wrong in combination, such as job=7 with kind=CimError.
    const std::vector<Case> cases{
        {{"--fault", "kind=Bogus"}, "unknown fault kind Bogus"},
        {{"--fault", "op"}, "fault item without '='"},
        {{"--fault", "colour=red"}, "unknown fault key colour"},
        {{"--fault", "times=0"}, "bad times 0"},
        {{"--fault", "times=-2"}, "bad times -2"},
        {{"--fault", "call=-1"}, "bad call number -1"},
        {{"--fault", "call=x1"}, "bad call number x1"},
        {{"--fault", "kind=HttpStatus,http=99"}, "bad HTTP status 99"},
        {{"--fault", "kind=HttpStatus,http=600"}, "bad HTTP status 600"},
        {{"--fault", "code=0"}, "bad CIM status code 0"},
        {{"--fault", "stall=1s"}, "bad stall 1s"},
        {{"--fault", "kind=MethodAnswer,return=4294967296"}, "bad return value"},
        {{"--fault", "kind=MethodAnswer,job=sometimes"}, "unknown job sometimes"},
        {{"--fault", "kind=CimError,job=never"}, "job= needs kind=MethodAnswer"},
        {{"--fault", "kind=MethodAnswer,job=6"}, "unknown job 6"},
        {{"--fault", "kind=CimError,job=7"}, "job= needs kind=MethodAnswer"},
        {{"--fault", "param=:x"}, "param= takes NAME:TEXT"},
        {{"--group-job", "6"}, "--group-job takes a JobState 7..10"},
        {{"--second-array-group", "G"}, "--second-array-group needs --second-array"},
        {{"--fixture", "empty", "--interop-namespaces", "a"}, "need the eseries fixture"},
        {{"--fault"}, "--fault needs a spec"},
        {{"--array-secret"}, "--array-secret needs a value"},
        {{"--stats-file"}, "--stats-file needs a path"},
        {{"--fault-file"}, "--fault-file needs a path"},
        {{"--fixture", "empty", "--second-array"}, "need the eseries fixture"},
        {{"--fixture", "empty", "--array-secret", "x"}, "need the eseries fixture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Sim s = spawnSim(c.args);
        EXPECT_EQ(s.port, 0u);
        std::string err;
        EXPECT_EQ(finish(s, err), 2);
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
    }
}

// The statistics at the end count every request made here, failed ones included. Adding or
// removing a client call means changing those numbers too.
TEST(SmisSimOptions, FaultsStagedDataAndStats) {
    simtest::TempDir dir;
    const std::string stats = dir.path() + "/stats";
    Sim s = spawnSim({"--fault", "kind=CimError,op=EnumerateInstanceNames,class=CIM_StorageVolume,code=6,call=2,times=2",
                      "--fault", "kind=MethodAnswer,method=CreatePiTGroup,return=4096,job=never", "--second-array",
                      "--array-secret", "staged-secret", "--stats-file", stats});
    ASSERT_GT(s.port, 0u);
    {
        CIMClient c;
        c.connect("127.0.0.1", s.port, "u", "p");
        // The fault fires from the 2nd matching request, twice; other classes never match.
        std::vector<int> codes;
        // A 0 stands for success. Calls 1 to 4 give 0, 6, 6, 0: call=2 lets the first through, and
        // times=2 is used up after the third.
        for (int i = 0; i < 4; ++i) {
            try {
                c.enumerateInstanceNames(kNs, CIMName("CIM_StorageVolume"));
                codes.push_back(0);
            } catch (const CIMException& e) {
                codes.push_back(static_cast<int>(e.getCode()));
            }
        }
        EXPECT_EQ(codes, (std::vector<int>{0, 6, 6, 0}));
        // A class the simulator does not hold is counted, not named.
        EXPECT_THROW(c.enumerateInstanceNames(kNs, CIMName("NETAPP_InventedByClient")), CIMException);

        // Both arrays, each with its shared secret; the first one's holds the staged text.
        std::map<std::string, std::string> secrets;
        // The map is keyed by system, so its size counts distinct arrays, and two secrets under
        // one system would show up as a single entry.
        for (const CIMObjectPath& p : c.enumerateInstanceNames(kNs, CIMName("CIM_SharedSecret"))) {
            const CIMInstance i = c.getInstance(kNs, p);
            std::string system, secret;
            for (const CIMKeyBinding& k : p.getKeyBindings())
                if (k.getName().getString() == String("SystemName")) system = k.getValue().getCString().c_str();
            // The index has to be checked before getProperty, which throws for one out of range. A
            // missing or null property leaves the secret empty.
            const Uint32 at = i.findProperty(CIMName("Secret"));
            if (at != PEG_NOT_FOUND && !i.getProperty(at).getValue().isNull())
                secret = i.getProperty(at).getValue().toString().getCString().c_str();
            secrets[system] = secret;
        }
        ASSERT_EQ(secrets.size(), 2u);
        EXPECT_EQ(secrets[kSystem], "staged-secret");
        // Presence is checked first because operator[] on the next line would insert an empty
        // string for a missing key, and that would differ from the staged text as well.
        EXPECT_TRUE(secrets.count(kSecond));
        EXPECT_NE(secrets[kSecond], "staged-secret");

        // The second array's PiT groups carry the labels of the first array's volume names.
        const auto groups = c.enumerateInstances(kNs, CIMName("NETAPP_PiTGroup"));
        // The counts are compared with each other and not with fixed numbers, so they do not
        // depend on the fixture's size: 6 groups, for instance, would need 12 volumes and 6 PiTs.
        const auto volumes = c.enumerateInstances(kNs, CIMName("CIM_StorageVolume"));
        EXPECT_GT(groups.size(), 0u);
        EXPECT_EQ(volumes.size(), 2 * groups.size());
        EXPECT_EQ(c.enumerateInstanceNames(kNs, CIMName("NETAPP_PiT")).size(), groups.size());

        // The method answer names a job that stays running.
        const auto services = c.enumerateInstanceNames(kNs, CIMName("SNIA_ReplicationService"));
        ASSERT_GT(services.size(), 0u);
        // The fault names only the method, so the call can go without parameters.
        Array<CIMParamValue> in, out;
        const CIMValue rv = c.invokeMethod(kNs, services[0], CIMName("CreatePiTGroup"), in, out);
        Uint32 code = 0;
        rv.get(code);
        EXPECT_EQ(code, 4096u);
        // Stays an empty path without key bindings if no "Job" parameter comes back, and the
        // assertion below then stops before the path is used.
        CIMObjectPath job;
        for (Uint32 i = 0; i < out.size(); ++i)
            if (out[i].getParameterName() == String("Job")) out[i].getValue().get(job);
        ASSERT_GT(job.getKeyBindings().size(), 0u);
        // One poll would not be enough: a job with a final state also answers 4 the first time, as
        // JobFinalStateAndParameterFault shows.
        for (int poll = 0; poll < 3; ++poll) {
            const CIMInstance j = c.getInstance(kNs, job);
            Uint16 state = 0;
            j.getProperty(j.findProperty(CIMName("JobState"))).getValue().get(state);
            EXPECT_EQ(state, 4u);
        }
        c.disconnect();
    }
    // SIGUSR1 writes the statistics and the simulator goes on.
    ::kill(s.pid, SIGUSR1);
    // The signal is handled asynchronously, so the file is polled for up to 2000 waits of 1 ms. If
    // it never appears, the expectations below fail and the test does not hang.
    for (int i = 0; i < 2000 && readStats(stats).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto now = readStats(stats);
    // Four volume calls, the invented class, CIM_SharedSecret, NETAPP_PiT and the service make 8.
    EXPECT_EQ(now["op EnumerateInstanceNames"], 8u);
    EXPECT_EQ(now["op-class EnumerateInstanceNames CIM_StorageVolume"], 4u);
    EXPECT_EQ(now["op-class EnumerateInstanceNames (other)"], 1u);
    // Uses count() because operator[] would add the key to the map, and the comparison with the
    // final file at the end would then fail.
    EXPECT_EQ(now.count("op-class EnumerateInstanceNames NETAPP_InventedByClient"), 0u);
    EXPECT_EQ(now["op CreatePiTGroup"], 1u);
    // Two secrets and three job polls. With 8 name enumerations, 2 instance enumerations and 1
    // method call, the total is 16.
    EXPECT_EQ(now["op GetInstance"], 5u);
    EXPECT_EQ(now["total"], 16u);

    ::kill(s.pid, SIGTERM);
    std::string err;
    EXPECT_EQ(finish(s, err), 0) << err;
    // Read after finish() has reaped the process, so nothing is still writing. No request was made
    // since the signal, so the numbers must be the same.
    EXPECT_EQ(readStats(stats), now);
}

// Faults injected while the provider runs: SIGHUP reads the fault file, each fault counts its calls
// from then, a bad line is skipped and said; faults match an intrinsic operation's parameters; the
// stats say how many faults there are and how often each fired.
TEST(SmisSimOptions, FaultFileInjectsOnSighup) {
    simtest::TempDir dir;
    const std::string stats = dir.file("stats"), faults = dir.file("faults");
    // The command-line fault is number 0 in the statistics, and those from the file follow as 1
    // and 2.
    Sim s = spawnSim({"--fault-file", faults, "--stats-file", stats, "--fault",
                      "kind=CimError,op=EnumerateInstanceNames,class=CIM_ComputerSystem,code=4,times=-1"});
    ASSERT_GT(s.port, 0u);
    // The old file is removed before the signal, so whatever is read afterwards was written in
    // response to it. This works for SIGHUP too only because the simulator writes its statistics
    // on that signal as well.
    auto signalled = [&](int sig) {
        std::remove(stats.c_str());
        ::kill(s.pid, sig);
        for (int i = 0; i < 2000 && readStats(stats).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return readStats(stats);
    };
    {
        CIMClient c;
        c.connect("127.0.0.1", s.port, "u", "p");
        const auto volumes = c.enumerateInstanceNames(kNs, CIMName("CIM_StorageVolume"));
        ASSERT_GT(volumes.size(), 0u);
        // Answers 0 or the CIM status of the failure; -1 for a failure that is not a CIM error.
        auto associators = [&](const char* assoc, const char* result) {
            try {
                c.associatorNames(kNs, volumes[0], CIMName(assoc), CIMName(result));
                return 0;
            } catch (const CIMException& e) {
                return static_cast<int>(e.getCode());
            } catch (...) {
                return -1;
            }
        };
        // Before the signal the file's faults are not there; calls made now do not count for them.
        std::ofstream(faults) << "kind=CimError,code=6,op=AssociatorNames,param=AssocClass:SettingsDefineState,call=2\n"
                                 "\n"
                                 "colour=red\n"
                                 "kind=HttpStatus,http=401,op=AssociatorNames,param=ResultClass:StoragePool\n";
        // The fault file is on disk by now but has not been read. Were this call counted, the
        // first call after the signal would be number 2 and would fail.
        EXPECT_EQ(associators("CIM_SettingsDefineState", "CIM_ReplicationGroup"), 0);
        auto now = signalled(SIGHUP);
        // One fault from the command line and two from the file. The blank line and the bad one
        // take no number.
        EXPECT_EQ(now["faults"], 3u);
        EXPECT_EQ(now["fired 1"], 0u);
        EXPECT_EQ(now["fired 2"], 0u);

        // The SettingsDefineState fault sees only its own calls: the first passes, the second
        // fails with 6, the third passes again. The 401 between them does not advance its count.
        // The parameter text matches as a part of the value, so "StoragePool" fits
        // "CIM_StoragePool", and each file fault fires once.
        EXPECT_EQ(associators("CIM_SettingsDefineState", "CIM_ReplicationGroup"), 0);
        EXPECT_EQ(associators("CIM_AllocatedFromStoragePool", "CIM_StoragePool"), -1);  // 401
        EXPECT_EQ(associators("CIM_SettingsDefineState", "CIM_ReplicationGroup"), 6);
        EXPECT_EQ(associators("CIM_SettingsDefineState", "CIM_ReplicationGroup"), 0);
        EXPECT_EQ(associators("CIM_MemberOfCollection", "CIM_ReplicationGroup"), 0);
        EXPECT_EQ(associators("CIM_AllocatedFromStoragePool", "CIM_StoragePool"), 0);
        // The command-line fault is still in force after SIGHUP, so reading the file adds to the
        // faults and does not replace them.
        EXPECT_THROW(c.enumerateInstanceNames(kNs, CIMName("CIM_ComputerSystem")), CIMException);
        c.disconnect();
    }
    auto now = signalled(SIGUSR1);
    EXPECT_EQ(now["faults"], 3u);
    EXPECT_EQ(now["fired 0"], 1u);
    EXPECT_EQ(now["fired 1"], 1u);
    EXPECT_EQ(now["fired 2"], 1u);
    ::kill(s.pid, SIGTERM);
    std::string err;
    EXPECT_EQ(finish(s, err), 0) << err;
    EXPECT_NE(err.find("fault file: unknown fault key colour"), std::string::npos) << err;
}

// Calls CreateGroup on the replication service, expects the job answer (4096) and gives the "Job"
// out-parameter (an empty path when there is none).
CIMObjectPath createGroupJob(CIMClient& c, const CIMObjectPath& service, const char* name) {
    // ASSERT_* cannot be used in a function that returns a value, so callers check that the path
    // has key bindings before they poll it.
    Array<CIMParamValue> in, out;
    in.append(CIMParamValue(String("GroupName"), CIMValue(String(name))));
    Uint32 code = 0;
    c.invokeMethod(kNs, service, CIMName("CreateGroup"), in, out).get(code);
    EXPECT_EQ(code, 4096u);
    CIMObjectPath job;
    for (Uint32 i = 0; i < out.size(); ++i)
        if (out[i].getParameterName() == String("Job")) out[i].getValue().get(job);
    return job;
}

// A job that ends in the state asked, with its error text; a fault on one parameter's value.
TEST(SmisSimOptions, JobFinalStateAndParameterFault) {
    // The arguments reach the process without a shell, so the space in "no room" needs no quoting.
    // Commas separate the items of a fault.
    Sim s = spawnSim({"--fault", "kind=MethodAnswer,method=CreateGroup,return=4096,job=10,desc=no room,times=-1",
                      "--fault", "kind=CimError,method=CreatePiTGroup,param=Label:dev2,code=4,times=-1"});
    ASSERT_GT(s.port, 0u);
    {
        CIMClient c;
        c.connect("127.0.0.1", s.port, "u", "p");
        const auto services = c.enumerateInstanceNames(kNs, CIMName("SNIA_ReplicationService"));
        ASSERT_GT(services.size(), 0u);
        const CIMObjectPath job = createGroupJob(c, services[0], "G1");
        ASSERT_GT(job.getKeyBindings().size(), 0u);
        std::vector<unsigned> states;
        std::string error;
        for (int poll = 0; poll < 3; ++poll) {
            const CIMInstance j = c.getInstance(kNs, job);
            Uint16 state = 0;
            j.getProperty(j.findProperty(CIMName("JobState"))).getValue().get(state);
            states.push_back(state);
            // The description may be missing or null while the job runs, so only a value that is
            // there replaces the text kept so far.
            const Uint32 at = j.findProperty(CIMName("ErrorDescription"));
            if (at != PEG_NOT_FOUND && !j.getProperty(at).getValue().isNull())
                error = j.getProperty(at).getValue().toString().getCString().c_str();
        }
        // The job is seen running once and then stays in the final state asked for with job=10.
        EXPECT_EQ(states, (std::vector<unsigned>{4, 10, 10}));
        EXPECT_EQ(error, "no room");

        // Answers 0 or the CIM status. Only the Label differs between calls, so a different
        // outcome comes from the parameter match: "dev2" is found within "snap_dev2" but not
        // within "snap_dev1".
        auto label = [&](const char* text) {
            Array<CIMParamValue> i2, o2;
            i2.append(CIMParamValue(String("Label"), CIMValue(String(text))));
            try {
                c.invokeMethod(kNs, services[0], CIMName("CreatePiTGroup"), i2, o2);
                return 0;
            } catch (const CIMException& e) {
                return static_cast<int>(e.getCode());
            }
        };
        EXPECT_EQ(label("snap_dev2"), 4);
        EXPECT_NE(label("snap_dev1"), 4);  // the method's own answer, whatever it is
        c.disconnect();
    }
    ::kill(s.pid, SIGTERM);
    std::string err;
    EXPECT_EQ(finish(s, err), 0) << err;
}

// The interop namespace's list, consistency groups on the second array, and jobs answered by the
// group methods.
TEST(SmisSimOptions, InteropListSecondArrayGroupsAndGroupJobs) {
    // No fault is set here: with --group-job the group methods themselves answer with a job, which
    // is to end in state 9.
    Sim s = spawnSim({"--second-array", "--second-array-group", "NightlyB", "--interop-namespaces",
                      "root/elsewhere,root/netapp/santricity", "--group-job", "9"});
    ASSERT_GT(s.port, 0u);
    {
        CIMClient c;
        c.connect("127.0.0.1", s.port, "u", "p");
        std::vector<std::string> names;
        for (const CIMInstance& n : c.enumerateInstances(CIMNamespaceName("interop"), CIMName("CIM_Namespace")))
            names.push_back(n.getProperty(n.findProperty(CIMName("Name"))).getValue().toString().getCString().c_str());
        // The vectors are compared element by element, so the namespaces must also come in the
        // order given on the command line.
        EXPECT_EQ(names, (std::vector<std::string>{"root/elsewhere", "root/netapp/santricity"}));

        // Exactly one group is expected and its path must carry the second array's id, so the
        // first array contributes none.
        std::vector<std::string> groups;
        for (const CIMInstance& g : c.enumerateInstances(kNs, CIMName("NETAPP_ConsistencyGroup"))) {
            groups.push_back(g.getProperty(g.findProperty(CIMName("ElementName"))).getValue().toString().getCString().c_str());
            EXPECT_NE(g.getPath().toString().find(kSecond), std::string::npos) << g.getPath().toString();
            EXPECT_EQ(c.associatorNames(kNs, g.getPath()).size() > 0, true);
        }
        EXPECT_EQ(groups, std::vector<std::string>{"NightlyB"});

        const auto services = c.enumerateInstanceNames(kNs, CIMName("SNIA_ReplicationService"));
        ASSERT_GT(services.size(), 0u);
        const CIMObjectPath job = createGroupJob(c, services[0], "1Nightly");
        ASSERT_GT(job.getKeyBindings().size(), 0u);
        // Declared outside the loop because only the state of the last poll is checked; the
        // earlier polls may still find the job running.
        Uint16 state = 0;
        for (int poll = 0; poll < 3; ++poll) {
            const CIMInstance j = c.getInstance(kNs, job);
            j.getProperty(j.findProperty(CIMName("JobState"))).getValue().get(state);
        }
        EXPECT_EQ(state, 9u);
        c.disconnect();
    }
    ::kill(s.pid, SIGTERM);
    std::string err;
    EXPECT_EQ(finish(s, err), 0) << err;
}

}  // namespace
