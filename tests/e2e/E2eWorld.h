// The whole product as a backup host uses it, for the end-to-end scenarios: smis-sim as its own
// process over HTTPS (a CA and a server certificate made at test time), kxso-host as a process with a
// fresh catalogue loading the built libKXSOLsi.so, and a CIM client of the test's own that reads what
// is on the simulated array afterwards.
#pragma once

#include "host/catalogue/Catalogue.h"

#include "cim/CIMClient.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

struct E2eOptions {
    bool https = true;
    // The provider password the host's array record holds (default: the simulator's).
    std::string arrayPassword;
    std::vector<std::string> registry;  // extra "KEY=VALUE" registry values (section Vellomarch)
    std::vector<std::string> simArgs;   // extra smis-sim options (--fault, --second-array, ...)
};

class E2eWorld {
public:
    explicit E2eWorld(E2eOptions options = E2eOptions());
    ~E2eWorld();

    // Makes the host of that name (its own catalogue) the one later calls act as; made on first use
    // with this initiator, the array record and the extra init options. The first host is "host".
    void useHost(const std::string& name, const std::string& initiator,
                 const std::vector<std::string>& initArgs = {});
    const std::string& catalogue() const { return m_Catalogue; }

    // Runs kxso-host with the catalogue and plug-in; answers its exit status; output() holds what it
    // printed (stdout and stderr).
    int host(const std::vector<std::string>& args, const std::string& stdinText = "");
    const std::string& output() const { return m_Output; }
    // kxso-host run <entry> [--job J] [--op-type N]
    int run(const std::string& entry, const std::string& job = "default", int opType = -1);

    // Maps the volumes to the host's initiator through the provider's masking method, rescans, and
    // adds one device per volume to the job; answers the device ids.
    std::vector<std::int64_t> addSources(const std::vector<std::string>& volumeIds, const std::string& job = "default",
                                         unsigned flags = 0);
    void setArrayConfig(const std::string& key, const std::string& value);

    // Stops the provider (it answers nothing from then on) / starts a new one on the same port.
    void stopProvider();
    // Stops the provider and answers what it served: "total", "op <operation>" and
    // "op-class <operation> <class>" counts.
    std::map<std::string, std::uint64_t> stopAndReadStats();

    // kxso-host run <entry> --job J with the current host's catalogue, in the background: answers its
    // exit status and what it printed once it ends.
    std::future<std::pair<int, std::string>> runAsync(const std::string& entry, const std::string& job = "default");
    // What the running provider has served so far (SIGUSR1; keys as stopAndReadStats, and "held": the
    // answers held by hold=1 faults so far).
    std::map<std::string, std::uint64_t> stats();
    // Waits until the provider's stat reaches `least` (checked every few milliseconds, at most
    // `limit`); answers whether it did.
    bool waitForStat(const std::string& key, std::uint64_t least, std::chrono::milliseconds limit);
    // Releases the provider's held answers and ends its outage (SIGUSR2); returns once it answers.
    void releaseProvider();
    // Injects a fault into the running provider (smis-sim --fault SPEC syntax; its call= counts from
    // now); answers its index, the faults given at start numbered first from 0. Throws when the
    // provider refused the fault.
    std::size_t injectFault(const std::string& spec);
    // How often the fault of that index has fired so far.
    std::uint64_t fired(std::size_t fault);

    const std::string& arrayId() const { return m_ArrayId; }
    std::vector<std::string> volumes();
    // The fixture's initiators: the first host's FC and iSCSI ports, then the second host's.
    std::vector<std::string> initiators();

    // --- the host's catalogue ---
    std::vector<kxhost::DeviceRow> devices(const std::string& job = "default");
    std::vector<int> statuses(const std::string& job = "default");
    std::string uid(std::int64_t deviceId);
    std::string hostPathOf(const std::string& lunUuid);
    // The errors the plug-in reported to the host for the job's devices (or for none), every call's,
    // "number text" a line.
    std::string errorText(const std::string& job = "default");

    // --- the array, read by the test's own client ---
    std::size_t count(const std::string& className);
    // Deletes every instance of the class and the associations naming it, through the provider's own
    // DeleteInstance, as an administrator would behind the plug-in's back.
    void removeAll(const std::string& className);
    std::vector<std::string> keys(const std::string& className, const std::string& key);
    std::vector<std::string> mappedVolumes();
    // Makes a consistency group of that name on the array of that system name, with all its volumes
    // as members, through the provider's "CreateGroup"; answers the method's return value.
    unsigned createGroupOn(const std::string& systemName, const std::string& groupName);
    // The value of one property of every instance of the class (instances without it left out).
    std::vector<std::string> values(const std::string& className, const std::string& property);
    // From the instances of the class whose key `key` is `value`: the key `resultKey` of each object
    // associated through assocClass with resultClass.
    std::vector<std::string> associated(const std::string& className, const std::string& key, const std::string& value,
                                        const std::string& assocClass, const std::string& resultClass,
                                        const std::string& resultKey);

    // --- the host's catalogue, further ---
    // The device's log lines of that level, every call's.
    std::vector<std::string> logAt(std::int64_t deviceId, int level);
    // Field 9 (the PiT's name) of every copy the host records for the device.
    std::vector<std::string> recordedPiTs(std::int64_t deviceId);

private:
    kxcim::CIMClient& client();
    void startProvider();
    // Signals the provider and answers the stats it writes on that signal.
    std::map<std::string, std::uint64_t> statsAfter(int signal);

    E2eOptions m_Options;
    std::string m_Dir;
    std::string m_ArrayId;
    std::string m_Initiator;
    std::string m_Catalogue;
    pid_t m_SimPid = -1;
    unsigned m_Port = 0;
    std::string m_Output;
    std::unique_ptr<kxcim::CIMClient> m_Client;
};

std::string field(const std::string& uid, int n);
// The fixture's volume ids (LUN UUIDs), as E2eWorld::volumes() answers them, without a world.
std::vector<std::string> fixtureVolumes();

}  // namespace e2e
