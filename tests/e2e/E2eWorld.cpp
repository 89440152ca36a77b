/*
 * Drives end-to-end scenarios with a simulated storage provider and a host program, both run as
 * child processes over one temporary directory. Construction makes the directory, starts the
 * provider, reads its port and then registers the array in a host catalogue, which needs that
 * port. Scenarios run the host program and read its results straight from the catalogue, while the
 * array's side is read and changed through a CIM client that connects on first use. Signals and
 * files in the directory carry faults to the running provider and its counters back. Stopping the
 * provider drops the client but keeps the port and state file for a restart.
 */
#include "e2e/E2eWorld.h"

#include "cim/CIMParamValue.h"
#include "cim/Pegasus.h"
#include "cim/SSLContext.h"
#include "sim/EseriesFixture.h"
#include "sim/Repository.h"
#include "sim/SimTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace e2e {

using namespace kxcim;

namespace {

// The provider is started with these credentials and the client logs in with them. The host gets
// the same ones unless the options override the password.
const char* const kUser = "e2e-user";
const char* const kPassword = "e2e-pw-51c";
const char* const kNs = "root/netapp/santricity";

// The parent's environment plus the extra "NAME=VALUE" entries (which replace same-named ones).
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    // Inherited entries come first and the extra ones last, with an inherited entry dropped when
    // its name is given again.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // The "=" is part of the comparison so that only whole names match: an inherited "KX=1"
        // survives an extra "KX_TEST_VIRTUAL_CLOCK=1", because "KX=" differs from "KX_".
        for (const std::string& x : extra) replaced = replaced || x.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Runs a program with the given stdin text and environment; answers its exit status and what it
// printed.
int runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& envList, const std::string& input,
               std::string& output) {
    // The child reads its stdin from in[0] and writes to out[1]; this process keeps in[1] and
    // out[0].
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // Stderr joins stdout in one pipe, so the text put into a caller's exception includes the
    // program's error messages.
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    // The child must not hold this process's ends. With its own copy of in[1] it would wait for an
    // end of its stdin that cannot come.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> args;
    // The pointers borrow from argv and envList, which outlive the spawn call. The casts are there
    // because posix_spawn takes non-const char pointers.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& e : envList) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    pid_t pid;
    // The program is started by its path with no PATH search. The error comes back as the return
    // value, not through errno.
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), env.data());
    // The child's ends are closed here next, before any reading: with out[1] still open in this
    // process, the read loop would not see end of file.
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    // The input goes out in one write before any output is read, which suits the short password
    // line passed here. Closing the pipe afterwards gives the child its end of file.
    if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    output.clear();
    char buf[4096];
    // Output is drained to end of file before the wait. Waiting first could hang, with the child
    // blocked on a full pipe.
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal is reported the way shells do it: SIGTERM, 15, gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Loads the fixture into a throwaway repository of this process just to learn its names and ids.
// The running provider is not asked or changed.
kxsim::EseriesFixtureInfo fixtureInfo() {
    kxsim::Repository r;
    return kxsim::loadEseriesFixture(r, kxsim::EseriesFixtureOptions());
}

}  // namespace

// Answers the n-th part of a text split at "*", counted from 1. For "a*b*c" and n = 2 the first
// star is at 1, so b becomes 2, the next star is at 3, and the result is "b". The last part runs
// to the end of the text. Too few parts give "", the same as an empty part.
std::string field(const std::string& uid, int n) {
    std::size_t b = 0;
    for (int i = 1; i < n; ++i) {
        b = uid.find('*', b);
        if (b == std::string::npos) return "";
        ++b;
    }
    std::size_t e = uid.find('*', b);
    return uid.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

E2eWorld::E2eWorld(E2eOptions options) : m_Options(std::move(options)) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kxe2e-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs the writable buffer, and the directory's name
    // is known only after the call.
    if (!::mkdtemp(&tmpl[0])) throw std::runtime_error("mkdtemp failed");
    m_Dir = tmpl;
    {
        // The certificate directory lasts only for this block, while the provider, the host and
        // the client use the files later, hence the copies in m_Dir.
        simtest::TempDir certDir;
        simtest::TestCerts certs(certDir);
        for (const char* f : {"ca.pem", "server.pem", "server.key"})
            std::filesystem::copy_file(certDir.path() + "/" + f, m_Dir + "/" + f);
    }
    const kxsim::EseriesFixtureInfo info = fixtureInfo();
    m_ArrayId = info.systemName;
    m_Initiator = info.initiators[0];
    // Must come before useHost, which stores the port read here in the catalogue.
    startProvider();

    useHost("host", m_Initiator);
}

// Makes the named host the current one: later host runs and catalogue reads use its database, and
// addSources maps volumes to its initiator.
void E2eWorld::useHost(const std::string& name, const std::string& initiator,
                       const std::vector<std::string>& initArgs) {
    m_Catalogue = m_Dir + "/" + name + ".db";
    m_Initiator = initiator;
    // A host set up earlier is only switched back to. Its database stays as it was, and initArgs
    // and the registry options have no effect this time.
    if (std::filesystem::exists(m_Catalogue)) return;
    // The host is given the same state file that the provider runs with.
    std::vector<std::string> init{"init", "--initiator", m_Initiator, "--state-file", m_Dir + "/sim.state",
                                  "--engine", "54:LSI:0", "--reg", "KX_SMIS_SSL_TRUSTSTORE=" + m_Dir + "/ca.pem"};
    // A machine of the fixture has an FC port and an iSCSI name, both in its array host: the host
    // reports both (the FC port first, the one it maps with).
    const std::vector<std::string> ports = fixtureInfo().initiators;
    // The list is read in pairs, 0 with 1, 2 with 3. Only the first of a pair brings in its
    // partner; given the second, the host reports that one alone. Writing i + 1 < size also copes
    // with an empty list and an odd last entry.
    for (std::size_t i = 0; i + 1 < ports.size(); i += 2)
        if (ports[i] == initiator) {
            init.push_back("--initiator");
            init.push_back(ports[i + 1]);
        }
    for (const std::string& r : m_Options.registry) {
        init.push_back("--reg");
        init.push_back(r);
    }
    init.insert(init.end(), initArgs.begin(), initArgs.end());
    if (host(init) != 0) throw std::runtime_error("kxso-host init failed: " + m_Output);
    std::vector<std::string> add{"add-array", m_ArrayId, "--provider", "127.0.0.1", "--user", kUser,
                                 "--password-stdin", "--port", std::to_string(m_Port)};
    if (m_Options.https) add.push_back("--https");
    // An override changes only what the host stores. The provider and client() keep kPassword, so
    // a scenario can give the host a wrong password and still inspect the array.
    const std::string pw = m_Options.arrayPassword.empty() ? kPassword : m_Options.arrayPassword;
    if (host(add, pw + "\n") != 0) throw std::runtime_error("kxso-host add-array failed: " + m_Output);
}

// The provider is stopped and waited for before its directory is removed. The error_code form
// keeps a failed removal from throwing out of the destructor.
E2eWorld::~E2eWorld() {
    m_Client.reset();
    stopProvider();
    std::error_code ec;
    std::filesystem::remove_all(m_Dir, ec);
}

// Starts the provider and waits for the port it announces. On a restart m_Port still holds the
// earlier port, which is asked for again so that the address stored in the host catalogues stays
// valid.
void E2eWorld::startProvider() {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> argv{SMIS_SIM_PATH, "--port", std::to_string(m_Port), "--user", kUser, "--password",
                                  kPassword, "--state-file", m_Dir + "/sim.state", "--stats-file",
                                  m_Dir + "/sim.stats", "--fault-file", m_Dir + "/sim.faults"};
    argv.insert(argv.end(), m_Options.simArgs.begin(), m_Options.simArgs.end());
    // For finding which request a fault should aim at: the provider logs each request on stderr.
    if (std::getenv("KX_E2E_SIM_LOG")) argv.push_back("--log-requests");
    if (m_Options.https) {
        for (const std::string& a : {std::string("--https"), std::string("--cert"), m_Dir + "/server.pem",
                                     std::string("--key"), m_Dir + "/server.key"})
            argv.push_back(a);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Only stdout is redirected; stderr is inherited, so logged requests appear in the test's own
    // output.
    if (posix_spawn(&m_SimPid, SMIS_SIM_PATH, &fa, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("cannot start smis-sim");
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // Blocks until the first line is complete. If the provider exits early, the read ends at end
    // of file and the check below throws with whatever was printed.
    std::string line;
    char ch;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    ::close(out[0]);
    // A starts-with test: "port 40123" passes, and the text from position 5 is the number.
    if (line.rfind("port ", 0) != 0) throw std::runtime_error("smis-sim did not start: " + line);
    m_Port = static_cast<unsigned>(std::stoul(line.substr(5)));
}

// The client goes first because its connection ends with the provider. Waiting for the process
// means its files are no longer being written on return. A second call, such as the destructor's,
// finds the pid at -1 and does nothing more.
void E2eWorld::stopProvider() {
    m_Client.reset();
    if (m_SimPid <= 0) return;
    ::kill(m_SimPid, SIGTERM);
    int status = 0;
    ::waitpid(m_SimPid, &status, 0);
    m_SimPid = -1;
}

std::map<std::string, std::uint64_t> E2eWorld::stopAndReadStats() {
    stopProvider();
    std::map<std::string, std::uint64_t> out;
    std::ifstream in(m_Dir + "/sim.stats");
    std::string line;
    while (std::getline(in, line)) {
        // Split at the last space because keys can hold spaces themselves: "fired 0 3" gives the
        // key "fired 0" and the value 3.
        const std::size_t sp = line.rfind(' ');
        if (sp != std::string::npos) out[line.substr(0, sp)] = std::stoull(line.substr(sp + 1));
    }
    return out;
}

// Each call is a new process on the current catalogue, and its output replaces m_Output. The
// environment is built once, on the first call, so later changes to this process's environment do
// not reach the host.
int E2eWorld::host(const std::vector<std::string>& args, const std::string& stdinText) {
    std::vector<std::string> argv{KXSO_HOST_PATH, "--catalogue", m_Catalogue, "--plugin", KXSOLSI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // The plug-in's waits (rescans, job polls) run in virtual time: no scenario waits for real.
    static const std::vector<std::string> env = environmentWith({"KX_TEST_VIRTUAL_CLOCK=1"});
    return runProgram(argv, env, stdinText, m_Output);
}

// A negative opType leaves the option out, so the host program decides.
int E2eWorld::run(const std::string& entry, const std::string& job, int opType) {
    std::vector<std::string> args{"run", entry, "--job", job};
    if (opType >= 0) {
        args.push_back("--op-type");
        args.push_back(std::to_string(opType));
    }
    return host(args);
}

// Connects on first use and keeps the connection until it is reset, which stopProvider and
// releaseProvider do.
CIMClient& E2eWorld::client() {
    if (!m_Client) {
        m_Client = std::make_unique<CIMClient>();
        if (m_Options.https)
            m_Client->connect("127.0.0.1", m_Port, SSLContext(String((m_Dir + "/ca.pem").c_str()), nullptr), kUser,
                              kPassword);
        else
            m_Client->connect("127.0.0.1", m_Port, kUser, kPassword);
    }
    return *m_Client;
}

std::vector<std::string> E2eWorld::volumes() { return fixtureInfo().volumeIds; }

std::vector<std::string> E2eWorld::initiators() { return fixtureInfo().initiators; }

// Maps the volumes to the current host, lets it rescan, then adds each as a device of the job. The
// order matters: add-device needs a path, which the catalogue has only once the rescan has seen
// the volume.
std::vector<std::int64_t> E2eWorld::addSources(const std::vector<std::string>& volumeIds, const std::string& job,
                                               unsigned flags) {
    Array<CIMObjectPath> services = client().enumerateInstanceNames(kNs, CIMName("CIM_ControllerConfigurationService"));
    if (services.size() == 0) throw std::runtime_error("no controller configuration service");
    Array<String> names, ports;
    Array<Uint16> access;
    for (const std::string& v : volumeIds) {
        names.append(String(v.c_str()));
        // DeviceAccesses runs parallel to LUNames, one entry for each volume, while a single port
        // serves them all.
        access.append(2);
    }
    ports.append(String(m_Initiator.c_str()));
    Array<CIMParamValue> in, out;
    in.append(CIMParamValue(String("LUNames"), CIMValue(names)));
    in.append(CIMParamValue(String("InitiatorPortIDs"), CIMValue(ports)));
    in.append(CIMParamValue(String("DeviceAccesses"), CIMValue(access)));
    client().invokeMethod(kNs, services[0], CIMName("ExposePaths"), in, out);
    if (host({"rescan"}) != 0) throw std::runtime_error("rescan failed: " + m_Output);
    // Numbering goes on from the devices the job already has, so names stay distinct over several
    // calls: with two present, the next is "bk_" + job + "_2".
    int n = static_cast<int>(devices(job).size());
    for (const std::string& v : volumeIds) {
        const std::string path = hostPathOf(v);
        if (path.empty()) throw std::runtime_error("source not seen by the host: " + v);
        if (host({"add-device", path, "--array", m_ArrayId, "--job", job, "--snap-name",
                  "bk_" + job + "_" + std::to_string(n++), "--flags", std::to_string(flags)}) != 0)
            throw std::runtime_error("add-device failed: " + m_Output);
    }
    // Answers the ids of all the job's devices, including those added by earlier calls.
    std::vector<std::int64_t> ids;
    for (const auto& d : devices(job)) ids.push_back(d.id);
    return ids;
}

// Writes to the database directly, without the host program. Here and in the readers below the
// catalogue is opened anew for each call.
void E2eWorld::setArrayConfig(const std::string& key, const std::string& value) {
    kxhost::Catalogue c(m_Catalogue);
    c.putArrayConfig(m_ArrayId, key, value);
}

std::vector<kxhost::DeviceRow> E2eWorld::devices(const std::string& job) {
    kxhost::Catalogue c(m_Catalogue);
    return c.devices(job);
}

std::vector<int> E2eWorld::statuses(const std::string& job) {
    std::vector<int> out;
    for (const auto& d : devices(job)) out.push_back(d.status);
    return out;
}

// Answers an empty text when the device has no such metadata.
std::string E2eWorld::uid(std::int64_t deviceId) {
    kxhost::Catalogue c(m_Catalogue);
    auto m = c.metadata(deviceId, 1);
    return m ? *m : std::string();
}

// Rows of devices no longer present are passed over. An empty result means the host does not see
// the volume, which addSources turns into an error.
std::string E2eWorld::hostPathOf(const std::string& lunUuid) {
    kxhost::Catalogue c(m_Catalogue);
    for (const auto& d : c.hostDevices())
        if (d.present && d.lunUuid == lunUuid) return d.path;
    return "";
}

std::size_t E2eWorld::count(const std::string& className) {
    return client().enumerateInstanceNames(kNs, CIMName(className.c_str())).size();
}

// The associations that refer to an instance are deleted before the instance itself. Host and
// namespace are cleared from each path because the namespace is passed separately with the call.
void E2eWorld::removeAll(const std::string& className) {
    for (const CIMObjectPath& p : client().enumerateInstanceNames(kNs, CIMName(className.c_str()))) {
        CIMObjectPath local = p;
        local.setNameSpace(CIMNamespaceName());
        local.setHost(String());
        for (const CIMObjectPath& link : client().referenceNames(kNs, local)) {
            CIMObjectPath l = link;
            l.setNameSpace(CIMNamespaceName());
            l.setHost(String());
            client().deleteInstance(kNs, l);
        }
        client().deleteInstance(kNs, local);
    }
}

std::vector<std::string> E2eWorld::keys(const std::string& className, const std::string& key) {
    std::vector<std::string> out;
    for (const CIMObjectPath& p : client().enumerateInstanceNames(kNs, CIMName(className.c_str())))
        for (const CIMKeyBinding& k : p.getKeyBindings())
            if (k.getName().getString() == String(key.c_str())) out.push_back(k.getValue().getCString().c_str());
    return out;
}

// Answers one entry for each association, so a volume mapped through two controllers is listed
// twice.
std::vector<std::string> E2eWorld::mappedVolumes() {
    std::vector<std::string> out;
    for (const CIMInstance& i : client().enumerateInstances(kNs, CIMName("CIM_ProtocolControllerForUnit"))) {
        Uint32 k = i.findProperty(CIMName("Dependent"));
        if (k == PEG_NOT_FOUND) continue;
        CIMObjectPath dep;
        i.getProperty(k).getValue().get(dep);
        for (const CIMKeyBinding& b : dep.getKeyBindings())
            if (b.getName().getString() == String("DeviceID")) out.push_back(b.getValue().getCString().c_str());
    }
    return out;
}

}  // namespace e2e

namespace e2e {

// Instances without the property, or with a null value, are left out, so the result need not line
// up with that of keys().
std::vector<std::string> E2eWorld::values(const std::string& className, const std::string& property) {
    std::vector<std::string> out;
    // Read one by one: listings leave write-only properties out.
    for (const CIMObjectPath& p : client().enumerateInstanceNames(kNs, CIMName(className.c_str()))) {
        const CIMInstance i = client().getInstance(kNs, p);
        Uint32 k = i.findProperty(CIMName(property.c_str()));
        if (k == PEG_NOT_FOUND || i.getProperty(k).getValue().isNull()) continue;
        out.push_back(i.getProperty(k).getValue().toString().getCString().c_str());
    }
    return out;
}

namespace {

std::string keyOf(const CIMObjectPath& p, const char* name) {
    for (const CIMKeyBinding& k : p.getKeyBindings())
        if (k.getName().getString() == String(name)) return k.getValue().getCString().c_str();
    return "";
}

}  // namespace

// Creates a group of all the volumes of one array. The method's return code is handed back, not
// thrown, so a scenario can check a refusal.
unsigned E2eWorld::createGroupOn(const std::string& systemName, const std::string& groupName) {
    CIMObjectPath service;
    for (const CIMObjectPath& p : client().enumerateInstanceNames(kNs, CIMName("SNIA_ReplicationService")))
        if (keyOf(p, "SystemName") == systemName) service = p;
    Array<CIMObjectPath> members;
    for (const CIMObjectPath& p : client().enumerateInstanceNames(kNs, CIMName("CIM_StorageVolume")))
        if (keyOf(p, "SystemName") == systemName) members.append(p);
    // A path without key bindings is the default one, meaning that no service matched the system
    // name.
    if (service.getKeyBindings().size() == 0 || members.size() == 0)
        throw std::runtime_error("no array " + systemName);
    Array<CIMParamValue> in, out;
    in.append(CIMParamValue(String("GroupName"), CIMValue(String(groupName.c_str()))));
    in.append(CIMParamValue(String("Members"), CIMValue(members)));
    const CIMValue rv = client().invokeMethod(kNs, service, CIMName("CreateGroup"), in, out);
    Uint32 code = 0;
    rv.get(code);
    return code;
}

}  // namespace e2e

namespace e2e {

std::vector<std::string> fixtureVolumes() { return fixtureInfo().volumeIds; }

// The arguments are copied into the task, so a later useHost does not affect it, and the output is
// returned in the pair, which leaves m_Output to host() calls made meanwhile. The future must be
// kept: destroying it waits for the run to end.
std::future<std::pair<int, std::string>> E2eWorld::runAsync(const std::string& entry, const std::string& job) {
    const std::vector<std::string> argv{KXSO_HOST_PATH, "--catalogue", m_Catalogue, "--plugin", KXSOLSI_PATH,
                                        "run", entry, "--job", job};
    return std::async(std::launch::async, [argv]() {
        static const std::vector<std::string> env = environmentWith({"KX_TEST_VIRTUAL_CLOCK=1"});
        std::pair<int, std::string> result;
        result.first = runProgram(argv, env, "", result.second);
        return result;
    });
}

std::map<std::string, std::uint64_t> E2eWorld::stats() { return statsAfter(SIGUSR1); }

std::map<std::string, std::uint64_t> E2eWorld::statsAfter(int signal) {
    if (m_SimPid <= 0) throw std::runtime_error("the provider is not running");
    const std::string file = m_Dir + "/sim.stats";
    // The old file must go before the signal is sent, or the wait below would take it for the new
    // one.
    std::filesystem::remove(file);
    ::kill(m_SimPid, signal);
    // The provider writes the file anew and renames it into place: once there, it is whole.
    for (int i = 0; i < 6000 && !std::filesystem::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The wait gives up after 6000 steps of 5 ms, about 30 seconds. Without a file the map stays
    // empty, and a looked-up key then reads as 0.
    std::map<std::string, std::uint64_t> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t sp = line.rfind(' ');
        if (sp != std::string::npos) out[line.substr(0, sp)] = std::stoull(line.substr(sp + 1));
    }
    return out;
}

// Asks at least once, even with a zero limit. The limit is checked only between queries, so one
// slow answer can run past it. A missing key counts as 0.
bool E2eWorld::waitForStat(const std::string& key, std::uint64_t least, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (stats()[key] >= least) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void E2eWorld::releaseProvider() {
    if (m_SimPid <= 0) return;
    ::kill(m_SimPid, SIGUSR2);
    // The provider ends its outage on its own signal thread: wait until it answers again (a CIM
    // error is an answer), with a fresh connection since the outage reset the kept one.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        try {
            m_Client.reset();
            (void)client().enumerateInstanceNames(kNs, CIMName("CIM_ComputerSystem"));
            return;
        } catch (const kxcim::CIMException&) {
            return;
        } catch (...) {
            // Dropped here as well, so that giving up after 60 seconds does not leave an unusable
            // client for the next caller.
            m_Client.reset();
            if (std::chrono::steady_clock::now() >= end) throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string E2eWorld::errorText(const std::string& job) {
    kxhost::Catalogue c(m_Catalogue);
    std::string out;
    // Errors filed under id 0 are listed first, whichever job is asked for, then those of the
    // job's devices. Entries with number 0 are skipped.
    std::vector<std::int64_t> ids{0};
    for (const auto& d : c.devices(job)) ids.push_back(d.id);
    for (std::int64_t id : ids)
        for (const kxhost::HostError& e : c.errors(id))
            if (e.number != 0) out += std::to_string(e.number) + " " + e.text + "\n";
    return out;
}

}  // namespace e2e

namespace e2e {

// Answers the new fault's index for use with fired(). Indexes count from 0, so the old total is
// the new index: with two faults before, the total becomes 3 and the result is 2. The spec must
// add exactly one fault, or this throws.
std::size_t E2eWorld::injectFault(const std::string& spec) {
    const std::uint64_t before = stats()["faults"];
    // Truncating keeps an earlier spec from being injected again. The temporary stream closes at
    // the end of the statement, so the file is complete before the signal.
    std::ofstream(m_Dir + "/sim.faults", std::ios::trunc) << spec << "\n";
    // The provider injects the file's faults on SIGHUP, then writes its stats.
    if (statsAfter(SIGHUP)["faults"] != before + 1) throw std::runtime_error("smis-sim refused the fault " + spec);
    return before;
}

std::uint64_t E2eWorld::fired(std::size_t fault) { return stats()["fired " + std::to_string(fault)]; }

// Finds the instances whose key has the given value and collects resultKey from what is associated
// with them. Results of several matches are joined in one list, and a result without that key adds
// an empty text.
std::vector<std::string> E2eWorld::associated(const std::string& className, const std::string& key,
                                              const std::string& value, const std::string& assocClass,
                                              const std::string& resultClass, const std::string& resultKey) {
    std::vector<std::string> out;
    for (const CIMObjectPath& p : client().enumerateInstanceNames(kNs, CIMName(className.c_str()))) {
        if (keyOf(p, key.c_str()) != value) continue;
        CIMObjectPath local = p;
        local.setNameSpace(CIMNamespaceName());
        local.setHost(String());
        for (const CIMObjectPath& a :
             client().associatorNames(kNs, local, CIMName(assocClass.c_str()), CIMName(resultClass.c_str())))
            out.push_back(keyOf(a, resultKey.c_str()));
    }
    return out;
}

// Takes lines of exactly this level, not of higher or lower ones, with the tag put in front when
// there is one.
std::vector<std::string> E2eWorld::logAt(std::int64_t deviceId, int level) {
    kxhost::Catalogue c(m_Catalogue);
    std::vector<std::string> out;
    for (const kxhost::LogLine& l : c.logLines(deviceId))
        if (l.level == level) out.push_back(l.tag.empty() ? l.text : l.tag + ": " + l.text);
    return out;
}

// Answers the ninth "*"-separated part of each copy recorded for the device, or an empty text
// where the record has fewer parts.
std::vector<std::string> E2eWorld::recordedPiTs(std::int64_t deviceId) {
    kxhost::Catalogue c(m_Catalogue);
    std::vector<std::string> out;
    for (const kxhost::RecordedCopy& r : c.recordedCopies())
        if (r.deviceId == deviceId) out.push_back(field(r.text, 9));
    return out;
}

}  // namespace e2e
