// kxso-host: a test host for the snap-engine plug-in. It keeps a host catalogue (SQLite), loads
// libKXSOLsi.so, and runs its entry points over the devices of a job, printing each device's
// outcome. See usage() for the commands.
#include "host/cli/HostSession.h"
#include "platform/KXPassword.h"

#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace kxhost;

// Both values stay clear of 0, 1 and 2, which run passes on as its exit status, so a script can
// tell a usage error or a host failure from an entry point's result.
constexpr int kExitUsage = 64;
constexpr int kExitHost = 3;

const char kUsage[] =
    "usage: kxso-host [--catalogue PATH] [--plugin PATH] [--verbose] <command> [arguments]\n"
    "\n"
    "commands:\n"
    "  init [--host-id ID] [--control-host-id N] [--engine-id N] [--initiator NAME]...\n"
    "       [--state-file PATH] [--rescan-delay N] [--key-file PATH] [--engine ID:VENDOR:CAPS]...\n"
    "       [--reg [SECTION:]KEY=VALUE]... [--job-identity JOB:SUBCLIENT]\n"
    "       [--device-quirk LUN-UUID-OR-PATH:WHAT=VALUE]...\n"
    "                      create or update the host catalogue (initiators replace the old list;\n"
    "                      the first is the preferred one; iqn./eui. names are iSCSI, others FC;\n"
    "                      default engine 54:LSI:0; the job identity, host values 18 and 1 that\n"
    "                      consistency-group names are built from, defaults to one of this\n"
    "                      catalogue's own; a device quirk makes the simulated device show\n"
    "                      otherwise: vendor, product, serial, fail=std|c8, paths=N)\n"
    "  add-array ARRAY-ID --provider HOST [--user USER] [--password-stdin | --password-enc TEXT]\n"
    "       [--port N] [--https] [--engine-id N] [--config KEY=VALUE]...\n"
    "                      add or replace an array record (the password is stored encrypted)\n"
    "  add-device DEVICE --array ARRAY-ID [--job JOB] [--snap-name NAME] [--flags N]\n"
    "                      add a device to a job (default job: default)\n"
    "  rescan              rescan the simulated buses and list the host devices\n"
    "  run ENTRY-POINT [--job JOB] [--op-type N] [DEVICE]\n"
    "                      run one entry point: version, isSupported DEVICE, identify, prepare,\n"
    "                      unprepare, snap, isMapped, map, unmap, delete, revert, reconcile;\n"
    "                      prints a table: device, status, error, PiT name, host device\n"
    "  show [--job JOB]    print the catalogue (passwords never shown)\n"
    "  encrypt-password [--key-file PATH]\n"
    "                      read a password from stdin and print it encrypted (creates the key\n"
    "                      file, mode 0600, when absent)\n"
    "  --help              this text\n"
    "\n"
    "The catalogue is --catalogue, else $KXSO_HOST_CATALOGUE, else ./kxso-host.db. The plug-in is\n"
    "--plugin, else $KXSO_PLUGIN, else ../lsi_plugin/libKXSOLsi.so next to this program.\n"
    "Exit status of run: the entry point's result (0, 1 or 2); 3: host failure; 64: usage.\n"
    "The plug-in's debug log goes to CATALOGUE.debug.log unless $KX_DEBUG_LOG names a file or\n"
    "--verbose is given (then stderr, with every line the plug-in writes to the host's log).\n";

// Returns the exit status so that a command can print the reason and leave in one statement, as in
// return usage("bad port").
int usage(const std::string& why) {
    std::cerr << "kxso-host: " << why << "\n" << kUsage;
    return kExitUsage;
}

// Host values 18 (the job) and 1 (the sub-client) as HostSnapInfo::getValue answers them.
const char* const kJobValue = "value.18";
const char* const kSubclientValue = "value.1";

// A job value of the catalogue's own: a 31-bit hash (FNV-1a) of its absolute path, never 0.
int catalogueJobValue(const std::string& path) {
    // Hashing the absolute path gives a catalogue the same number whether it is named relatively
    // or in full. If the absolute path cannot be formed, the path is hashed as given.
    std::error_code ec;
    const std::string abs = std::filesystem::absolute(path, ec).string();
    std::uint32_t h = 2166136261u;
    // FNV-1a mixes in the byte first and multiplies afterwards. The unsigned 32-bit product wraps
    // by the language's rules, and the unsigned char keeps bytes above 127 from being
    // sign-extended.
    for (unsigned char ch : ec ? path : abs) h = (h ^ ch) * 16777619u;
    // Clearing the top bit keeps the value within a positive int.
    h &= 0x7FFFFFFFu;
    return h == 0 ? 1 : static_cast<int>(h);
}

// Accepts a whole number that fits an int, with base 0 choosing the notation: "16" and "0x10" both
// give 16, while "010" is octal and gives 8. Empty text, trailing characters as in "12x" and
// values out of range are refused. out is written only on success, so a caller's default survives
// a failure.
bool parseInt(const std::string& s, int& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not reset it on success, so an old value would make a
    // good number look bad.
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 0);
    if (*end != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

// Without the variable, the plug-in is looked for relative to the program file, not to the working
// directory: /opt/host/kxso-host gives /opt/host/../lsi_plugin/libKXSOLsi.so.
std::string defaultPlugin() {
    if (const char* p = std::getenv("KXSO_PLUGIN"); p && *p) return p;
    char exe[4096] = {};
    // readlink writes no terminating zero, so the string is built from the length it returns.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string("./kxso-host");
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../lsi_plugin/libKXSOLsi.so";
}

// A password from stdin (echo off on a terminal); trailing newline dropped.
std::string readPassword() {
    // Echo is switched only when stdin is a terminal whose settings could be read, because those
    // settings are needed to put it back; piped input gets no prompt. The prompt goes to stderr so
    // that stdout carries only a command's result, such as the encrypted text.
    termios old{};
    bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        std::cerr << "password: " << std::flush;
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string pw;
    std::getline(std::cin, pw);
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        // With echo off the user's Enter did not show, so the line is ended here.
        std::cerr << "\n";
    }
    // getline has already removed the line feed; this drops the carriage return that input with
    // CRLF line ends leaves.
    if (!pw.empty() && pw.back() == '\r') pw.pop_back();
    return pw;
}

// Encrypts with the key file, creating it (0600) when absent.
bool encrypt(const std::string& keyFile, const std::string& plain, std::string& out, std::string& error) {
    // A key is created only when no file is there. Passwords already stored were encrypted with
    // the existing key, so replacing it would make them unreadable.
    if (access(keyFile.c_str(), F_OK) != 0 && !KXPassword::createKeyFile(keyFile, &error)) {
        error = "cannot create key file " + keyFile + ": " + error;
        return false;
    }
    KXPassword pw(keyFile);
    if (!pw.encrypt(plain.c_str(), out)) {
        error = std::string("cannot encrypt: ") + KXPassword::errorText(pw.getLastError());
        return false;
    }
    return true;
}

// A cursor over the command line. main consumes the global options and the command name, then
// passes the same object on, so a command starts at its own first argument. next does not check
// for the end, so more must hold before it is called. value does check, and leaves out unchanged
// when nothing is left; it takes the next word whatever it looks like, even one that starts with
// "--".
struct Args {
    std::vector<std::string> v;
    std::size_t i = 0;
    bool more() const { return i < v.size(); }
    const std::string& next() { return v[i++]; }
    bool value(std::string& out) {
        if (!more()) return false;
        out = next();
        return true;
    }
};

// Stores most settings as their option is read, so those before a rejected option stay stored. The
// initiators are the exception: they are gathered and set once after the loop, because
// setInitiators takes the whole list in order of preference. The defaults come last, when it is
// known what the options left unset.
int cmdInit(HostSession& s, Args& a) {
    Catalogue& c = s.catalogue();
    std::vector<Initiator> inits;
    bool haveInits = false;
    while (a.more()) {
        std::string opt = a.next(), v;
        // Each init option takes a value, so it is fetched before the option's name is looked at.
        if (!a.value(v)) return usage(opt + " needs a value");
        int n = 0;
        if (opt == "--host-id") {
            c.setSetting(keys::kHostId, v);
        } else if (opt == "--control-host-id" || opt == "--engine-id" || opt == "--rescan-delay") {
            if (!parseInt(v, n) || (opt == "--rescan-delay" && n < 0)) return usage("bad number for " + opt);
            // The parsed number is stored, not the text: --engine-id 0x36 is kept as "54".
            c.setSetting(opt == "--control-host-id" ? keys::kControlHostId
                         : opt == "--engine-id"     ? keys::kEngineId
                                                    : "rescan_delay",
                         std::to_string(n));
        } else if (opt == "--initiator") {
            haveInits = true;
            const bool iscsi = v.compare(0, 4, "iqn.") == 0 || v.compare(0, 4, "eui.") == 0;
            inits.push_back(Initiator{v, iscsi ? 1 : 0});
        } else if (opt == "--state-file") {
            c.setSetting(keys::kStateFile, v);
        } else if (opt == "--key-file") {
            c.setSetting(keys::kKeyFile, v);
        } else if (opt == "--engine") {
            // The first and last colon enclose the vendor, which may therefore contain colons:
            // "54:A:B:0" gives id 54, vendor "A:B" and capabilities 0. With a single colon both
            // searches find the same place, and the value is refused.
            std::size_t a1 = v.find(':'), a2 = v.rfind(':');
            int id = 0, caps = 0;
            if (a1 == std::string::npos || a2 == a1 || !parseInt(v.substr(0, a1), id) ||
                !parseInt(v.substr(a2 + 1), caps))
                return usage("--engine takes ID:VENDOR:CAPABILITIES");
            c.putEngine(EngineRecord{id, v.substr(a1 + 1, a2 - a1 - 1), caps});
        } else if (opt == "--device-quirk") {
            // The colon is searched backwards from the first '=', so the device name may contain
            // colons and the value may contain either sign. In "/dev/sdb:vendor=ABC" the '=' is at
            // 15 and the colon at 8, which leaves the 6 characters "vendor" between them. An empty
            // name or an empty WHAT is refused.
            std::size_t colon = v.rfind(':', v.find('=')), eq = v.find('=');
            if (eq == std::string::npos || colon == std::string::npos || colon == 0 || colon + 1 >= eq)
                return usage("--device-quirk takes LUN-UUID-OR-PATH:WHAT=VALUE");
            setDeviceQuirk(c, v.substr(0, colon), v.substr(colon + 1, eq - colon - 1), v.substr(eq + 1));
        } else if (opt == "--job-identity") {
            std::size_t colon = v.find(':');
            int job = 0, sub = 0;
            // Both halves are parsed before either is stored, so a bad pair leaves the old
            // identity whole.
            if (colon == std::string::npos || !parseInt(v.substr(0, colon), job) || !parseInt(v.substr(colon + 1), sub))
                return usage("--job-identity takes JOB:SUBCLIENT (numbers)");
            c.setSetting(kJobValue, std::to_string(job));
            c.setSetting(kSubclientValue, std::to_string(sub));
        } else if (opt == "--reg") {
            // Splits at the first '=', so the value may contain more of them. DEBUG=1 has no
            // section and is stored as "reg:Vellomarch:DEBUG" with the value "1". Line breaks are
            // refused at once because exportEnvironment would leave such an entry out of the
            // registry file.
            std::size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0 || v.find_first_of("\r\n") != std::string::npos)
                return usage("--reg takes [SECTION:]KEY=VALUE on one line");
            std::string key = v.substr(0, eq);
            if (key.find(':') == std::string::npos) key = "Vellomarch:" + key;
            c.setSetting(keys::kRegistryPrefix + key, v.substr(eq + 1));
        } else {
            return usage("unknown option " + opt);
        }
    }
    // Without an --initiator option the list already stored stays.
    if (haveInits) c.setInitiators(inits);
    // The engine that takes the E-Series PiT road.
    if (c.engines().empty()) c.putEngine(EngineRecord{54, "LSI", 0});
    // Each catalogue is its own job: two hosts on one array must not build the same group names.
    if (!c.setting(kJobValue)) c.setSetting(kJobValue, std::to_string(catalogueJobValue(c.path())));
    // Like the other defaults, this fills a gap only, so running init again to change one setting
    // keeps the rest, including a job value derived earlier.
    if (!c.setting(kSubclientValue)) c.setSetting(kSubclientValue, "1");
    if (!c.setting(keys::kControlHostId)) c.setSetting(keys::kControlHostId, "1");
    if (!c.setting(keys::kEngineId)) c.setSetting(keys::kEngineId, "54");
    std::cout << "catalogue " << c.path() << " ready\n";
    return 0;
}

// Builds the record and its configuration in memory and stores them only when all checks have
// passed, so a refused command leaves the array's stored record as it was.
int cmdAddArray(HostSession& s, Args& a) {
    if (!a.more()) return usage("add-array needs an array id");
    ArrayRecord r;
    r.arrayId = a.next();
    std::vector<std::pair<std::string, std::string>> config;
    bool passwordStdin = false;
    while (a.more()) {
        std::string opt = a.next(), v;
        // The two options without a value have to be handled before the common value step below,
        // which would otherwise swallow the next option as their value.
        if (opt == "--https") {
            r.https = true;
            continue;
        }
        if (opt == "--password-stdin") {
            passwordStdin = true;
            continue;
        }
        if (!a.value(v)) return usage(opt + " needs a value");
        if (opt == "--provider") {
            r.providerHost = v;
        } else if (opt == "--user") {
            r.user = v;
        } else if (opt == "--password-enc") {
            r.passwordEnc = v;
        } else if (opt == "--port") {
            if (!parseInt(v, r.port) || r.port < 0 || r.port > 65535) return usage("bad port");
        } else if (opt == "--engine-id") {
            if (!parseInt(v, r.engineId)) return usage("bad engine id");
        } else if (opt == "--config") {
            std::size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) return usage("--config takes KEY=VALUE");
            config.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else {
            return usage("unknown option " + opt);
        }
    }
    if (r.providerHost.empty()) return usage("add-array needs --provider");
    // The host's array record has no quoting: a ',' or '}' would cut the value the plug-in reads.
    for (const std::string* f : {&r.arrayId, &r.providerHost, &r.user})
        if (f->find_first_of(",}") != std::string::npos)
            return usage("array id, provider and user cannot contain ',' or '}'");
    // The password is read only now, so that a command with bad arguments fails before anyone is
    // asked for it. If --password-enc was given as well, the password from stdin replaces it.
    if (passwordStdin) {
        std::string plain = readPassword(), error;
        // This has to be checked on the plain text: the encrypted form no longer shows which
        // characters the password contains.
        if (plain.find_first_of(",}") != std::string::npos) {
            OPENSSL_cleanse(&plain[0], plain.size());
            std::cerr << "kxso-host: a provider password with ',' or '}' cannot be passed in the host's array record\n";
            return kExitHost;
        }
        bool ok = encrypt(s.keyFile(), plain, r.passwordEnc, error);
        // Wiped before the result is tested, so the failure path is covered too. OPENSSL_cleanse
        // is used because a plain memset on memory that is not read again may be optimised away.
        OPENSSL_cleanse(&plain[0], plain.size());
        if (!ok) {
            std::cerr << "kxso-host: " << error << "\n";
            return kExitHost;
        }
    }
    s.catalogue().putArray(r);
    for (const auto& kv : config) s.catalogue().putArrayConfig(r.arrayId, kv.first, kv.second);
    std::cout << "array " << r.arrayId << " recorded\n";
    return 0;
}

int cmdAddDevice(HostSession& s, Args& a) {
    if (!a.more()) return usage("add-device needs a device path");
    std::string device = a.next(), array, job = "default", snapName;
    int flags = 0;
    while (a.more()) {
        std::string opt = a.next(), v;
        if (!a.value(v)) return usage(opt + " needs a value");
        if (opt == "--array") array = v;
        else if (opt == "--job") job = v;
        else if (opt == "--snap-name") snapName = v;
        else if (opt == "--flags") {
            if (!parseInt(v, flags)) return usage("bad flags");
        } else
            return usage("unknown option " + opt);
    }
    if (array.empty()) return usage("add-device needs --array");
    // Requiring the array record first keeps a mistyped array id from being stored with the
    // device.
    if (!s.catalogue().array(array)) {
        std::cerr << "kxso-host: no array record for " << array << " (add-array first)\n";
        return kExitHost;
    }
    // The default snapshot name is the job and the device's place in it: with two devices already
    // in job nightly, the next one gets nightly_3.
    const std::size_t n = s.catalogue().devices(job).size() + 1;
    if (snapName.empty()) snapName = job + "_" + std::to_string(n);
    std::int64_t id = s.catalogue().addDevice(job, device, array, snapName, static_cast<unsigned int>(flags));
    std::cout << "device " << device << " added to job " << job << " (id " << id << ")\n";
    return 0;
}

void printHostDevices(HostSession& s) {
    std::cout << "host devices:\n";
    for (const HostDevice& d : s.catalogue().hostDevices())
        std::cout << "  " << d.path << "  " << (d.present ? "present" : "absent ") << "  array " << d.arrayId
                  << "  LUN UUID " << d.lunUuid << "  LUN " << d.lun << "  " << d.vendor << " " << d.product
                  << "  serial " << d.serial << "\n";
}

// Reports the changes first and then the whole device list. It works on the simulated devices
// alone, so the plug-in is not loaded.
int cmdRescan(HostSession& s) {
    DeviceCoupling::RescanResult r = s.devices().rescan();
    if (!r.ok) {
        std::cerr << "kxso-host: " << r.error << "\n";
        return kExitHost;
    }
    for (const auto& p : r.appeared) std::cout << "new device " << p << "\n";
    for (const auto& p : r.gone) std::cout << "device gone " << p << "\n";
    for (const auto& p : r.skipped) std::cout << "not presented (no 32-digit ids) " << p << "\n";
    printHostDevices(s);
    return 0;
}

int cmdShow(HostSession& s, Args& a) {
    std::string job;
    while (a.more()) {
        std::string opt = a.next();
        // The value is fetched only when the option is --job; a --job at the end of the line falls
        // through to the usage error.
        if (opt == "--job" && a.value(job)) continue;
        return usage("unknown option " + opt);
    }
    Catalogue& c = s.catalogue();
    std::cout << "catalogue " << c.path() << "\n";
    for (const char* k : {keys::kHostId, keys::kControlHostId, keys::kEngineId, keys::kOperationType,
                          keys::kStateFile, "rescan_delay", kJobValue, kSubclientValue})
        if (auto v = c.setting(k)) std::cout << "  " << k << " = " << *v << "\n";
    std::cout << "initiators:\n";
    for (const Initiator& i : c.initiators()) std::cout << "  " << i.name << (i.type ? "  iSCSI" : "  FC") << "\n";
    std::cout << "engines:\n";
    for (const EngineRecord& e : c.engines()) std::cout << "  " << e.engineId << "  " << engineRecordText(e) << "\n";
    std::cout << "arrays:\n";
    for (const ArrayRecord& r : c.arrays()) {
        // The password is never shown, not even encrypted.
        std::cout << "  " << r.arrayId << "  engine " << r.engineId << "  provider " << r.providerHost << "  user "
                  << r.user << "  password " << (r.passwordEnc.empty() ? "(none)" : "********") << "  port "
                  << (r.port ? std::to_string(r.port) : std::string("default")) << (r.https ? "  HTTPS" : "  HTTP")
                  << "\n";
        // Configuration values can be passwords as well, so a key containing PASSWORD has its
        // value masked.
        for (const auto& kv : c.arrayConfigs(r.arrayId))
            std::cout << "    " << kv.first << " = "
                      << (kv.first.find("PASSWORD") != std::string::npos ? std::string("********") : kv.second) << "\n";
    }
    printHostDevices(s);
    std::cout << "recorded copies:\n";
    for (const RecordedCopy& r : c.recordedCopies())
        std::cout << "  engine " << r.engineId << "  control host " << r.controlHostId << "  " << r.text << "\n";
    // --job narrows only this last section; the arrays, host devices and recorded copies above are
    // printed in full either way.
    std::vector<std::string> jobs = job.empty() ? c.jobs() : std::vector<std::string>{job};
    for (const std::string& j : jobs) {
        std::cout << "job " << j << ":\n";
        HostSession::printTable(std::cout, s.outcomes(j));
    }
    return 0;
}

// Goes through arguments, environment and loading in that order, then branches. version,
// isSupported and identify have signatures of their own and are called directly; other names are
// looked up as batch functions and go through runBatch, which also keeps the recorded copies up to
// date. What the entry point returns becomes the exit status, except for version, which ends with
// 0.
int cmdRun(HostSession& s, const std::string& pluginPath, Args& a, bool verbose) {
    if (!a.more()) return usage("run needs an entry point");
    std::string ep = a.next();
    // kxso_snap and snap are both accepted; the comparisons below and in runBatch expect the short
    // form.
    if (ep.compare(0, 5, "kxso_") == 0) ep = ep.substr(5);
    std::string job = "default", device;
    // -1 means no type was given: runBatch then leaves the catalogue's value in place, and
    // identify passes 3.
    int opType = -1;
    while (a.more()) {
        std::string opt = a.next(), v;
        if (opt == "--job") {
            if (!a.value(job)) return usage("--job needs a value");
        } else if (opt == "--op-type") {
            // parseInt leaves opType alone on failure, but the command ends here anyway rather
            // than run with a type the user did not ask for.
            if (!a.value(v) || !parseInt(v, opType)) return usage("bad --op-type");
        } else if (opt.compare(0, 2, "--") != 0 && device.empty()) {
            // The first word without "--" is taken as the device and a second one is refused. Only
            // isSupported uses it.
            device = opt;
        } else {
            return usage("unknown argument " + opt);
        }
    }
    // The plug-in's own debug lines go to a file next to the catalogue, unless asked for on stderr.
    if (!verbose && std::getenv("KX_DEBUG_LOG") == nullptr)
        setenv("KX_DEBUG_LOG", (s.catalogue().path() + ".debug.log").c_str(), 1);
    // Both this and the debug log variable above come before the load, so the plug-in finds them
    // even if it reads them while being loaded.
    s.exportEnvironment();
    // runBatch hands the echo to the host objects it builds, so it has to be set before that call.
    // The objects built directly for isSupported and identify are not given it.
    if (verbose)
        s.setEcho([](std::int64_t dev, int level, const std::string& tag, const std::string& text) {
            std::cerr << "[" << level << "] " << (dev ? "dev " + std::to_string(dev) + " " : std::string()) << tag
                      << (tag.empty() ? "" : ": ") << text << "\n";
        });
    PluginLoader loader;
    std::string error;
    if (!loader.load(pluginPath, error)) {
        std::cerr << "kxso-host: " << error << "\n";
        return kExitHost;
    }
    // e refers into loader, so loader has to stay alive for as long as the entry points are used.
    const PluginEntryPoints& e = loader.entry();
    if (ep == "version") {
        short major = 0, minor = 0, patch = 0;
        e.version(&major, &minor, &patch);
        std::cout << "version " << major << "." << minor << "." << patch << "\n";
        return 0;
    }
    if (ep == "isSupported") {
        if (device.empty()) return usage("run isSupported needs a device");
        HostOSUtil os(s.catalogue(), s.devices(), s.keyFile());
        int r = e.isSupported(device.c_str(), 0, &os, nullptr, 0);
        // 0 stands for supported, so a shell sees success for a supported device.
        std::cout << device << ": " << r
                  << (r == 0 ? " (supported)" : r == 2 ? " (cannot be identified)" : " (not supported)") << "\n";
        return r;
    }
    if (ep == "identify" || ep == "identifyDevices") {
        // The host's devices grouped by inquiry vendor (8) and product (16), blank-padded.
        KxsoDeviceMap map;
        for (const HostDevice& d : s.catalogue().hostDevices()) {
            // Devices marked as gone stay in the catalogue, so they are filtered out here.
            if (!d.present) continue;
            // Padding before cutting gives a fixed width whatever the length: "LSI" gets five
            // blanks, and a longer vendor is cut at 8. With the 4-character separator each key has
            // 8 + 4 + 16 = 28 characters.
            std::string v = (d.vendor + std::string(8, ' ')).substr(0, 8);
            std::string p = (d.product + std::string(16, ' ')).substr(0, 16);
            map[v + "|::|" + p].push_back(d.path);
        }
        std::vector<DeviceRow> rows = s.catalogue().devices(job);
        std::vector<std::unique_ptr<HostSnapInfo>> infos;
        std::vector<KXSO::SnapInfo*> ptrs;
        // infos owns the objects and ptrs only points at them in the same order, so infos has to
        // live until the call is over.
        for (const DeviceRow& d : rows) {
            infos.push_back(std::make_unique<HostSnapInfo>(s.catalogue(), d.id, s.keyFile()));
            ptrs.push_back(infos.back().get());
        }
        HostOSUtil os(s.catalogue(), s.devices(), s.keyFile());
        // The entry point takes a 16-bit count, so a larger job is capped at 32767 instead of
        // wrapping to a negative number.
        const short count = rows.size() > 32767 ? 32767 : static_cast<short>(rows.size());
        int r = e.identifyDevices(ptrs.empty() ? nullptr : ptrs.data(), count, map, opType < 0 ? 3 : opType, nullptr,
                                  &os);
        std::cout << "result " << r << "\n";
        for (const auto& kv : map) {
            std::cout << "[" << kv.first << "]";
            for (const auto& dev : kv.second) std::cout << " " << dev;
            std::cout << "\n";
        }
        return r;
    }
    // The name can be checked only against a loaded plug-in's entry points, so an unknown one is
    // reported after the load.
    kxso_batch_fn fn = loader.batch(ep);
    if (fn == nullptr) return usage("unknown entry point " + ep);
    std::vector<DeviceOutcome> rows;
    int r = s.runBatch(fn, ep, job, opType, rows);
    std::cout << "kxso_" << ep << ": result " << r << "\n";
    HostSession::printTable(std::cout, rows);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) a.v.emplace_back(argv[i]);
    std::string catalogue, plugin;
    bool verbose = false;
    // The environment is read before the options, so --catalogue overrides it.
    if (const char* c = std::getenv("KXSO_HOST_CATALOGUE"); c && *c) catalogue = c;
    // Stops at the first word that does not start with "--". Global options therefore have to
    // stand before the command, and what follows it belongs to the command.
    while (a.more() && a.v[a.i].compare(0, 2, "--") == 0) {
        std::string opt = a.next();
        if (opt == "--help" || opt == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (opt == "--verbose") {
            verbose = true;
        } else if (opt == "--catalogue") {
            if (!a.value(catalogue)) return usage("--catalogue needs a path");
        } else if (opt == "--plugin") {
            if (!a.value(plugin)) return usage("--plugin needs a path");
        } else {
            return usage("unknown option " + opt);
        }
    }
    if (!a.more()) return usage("no command");
    const std::string cmd = a.next();
    if (cmd == "help") {
        std::cout << kUsage;
        return 0;
    }
    // Defaults are filled in last, so an empty path given on the command line ends up with them
    // too.
    if (catalogue.empty()) catalogue = "kxso-host.db";
    if (plugin.empty()) plugin = defaultPlugin();
    try {
        // Handled ahead of the common session below, so that with --key-file no catalogue is
        // opened or created.
        if (cmd == "encrypt-password") {
            std::string keyFile;
            while (a.more()) {
                std::string opt = a.next();
                if (opt == "--key-file" && a.value(keyFile)) continue;
                return usage("unknown option " + opt);
            }
            // A temporary session is opened just to ask the catalogue for its key file. keyFile
            // returns a string of its own, which outlives that session.
            if (keyFile.empty()) keyFile = HostSession(catalogue).keyFile();
            std::string plain = readPassword(), enc, error;
            bool ok = encrypt(keyFile, plain, enc, error);
            OPENSSL_cleanse(&plain[0], plain.size());
            if (!ok) {
                std::cerr << "kxso-host: " << error << "\n";
                return kExitHost;
            }
            std::cout << enc << "\n";
            return 0;
        }
        // Opening the session creates the catalogue file when it is absent, and this happens
        // before the command name is checked.
        HostSession s(catalogue);
        if (cmd == "init") return cmdInit(s, a);
        if (cmd == "add-array") return cmdAddArray(s, a);
        if (cmd == "add-device") return cmdAddDevice(s, a);
        if (cmd == "rescan") return cmdRescan(s);
        if (cmd == "show") return cmdShow(s, a);
        if (cmd == "run") return cmdRun(s, plugin, a, verbose);
        return usage("unknown command " + cmd);
    } catch (const std::exception& e) {
        // Exceptions from opening or using the catalogue end here, so they become a message and
        // exit status 3 rather than an abort.
        std::cerr << "kxso-host: " << e.what() << "\n";
        return kExitHost;
    }
}
