/*
 * Runs one plug-in entry point over a job's catalogue devices and carries what it did back into
 * the catalogue. The constructor opens the catalogue and couples the simulated devices to a
 * mapping source. exportEnvironment then publishes catalogue, device table and registry through
 * files and environment variables, which has to precede loading the plug-in. runBatch wraps each
 * device row in a host object, makes the call and reads the rows again, so the catalogue is the
 * state both sides share. outcomes and printTable turn those rows into the report.
 */
#include "host/cli/HostSession.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <iomanip>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace kxhost {

// Skips n - 1 stars, then cuts up to the next star or the end. For "A*B*C", n = 2 moves start to 2
// and gives "B", n = 3 finds no closing star and takes the rest, and n = 4 runs out of stars. An
// empty field also gives "", so callers cannot tell it from an absent one.
std::string identifierField(const std::string& id, int n) {
    std::size_t start = 0;
    for (int i = 1; i < n; ++i) {
        std::size_t at = id.find('*', start);
        if (at == std::string::npos) return std::string();
        start = at + 1;
    }
    std::size_t end = id.find('*', start);
    return id.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A source passed in wins over the state file; with neither, the coupling is given null. The
// coupling is built on *m_Cat, so m_Cat has to stay declared before m_Devices to be created first
// and destroyed last.
HostSession::HostSession(const std::string& cataloguePath, std::shared_ptr<MappingSource> source)
    : m_Cat(std::make_unique<Catalogue>(cataloguePath)) {
    if (!source) {
        if (auto state = m_Cat->setting(keys::kStateFile); state && !state->empty())
            source = std::make_shared<StateFileSource>(*state);
    }
    m_Devices = std::make_unique<DeviceCoupling>(*m_Cat, source, deviceTablePath());
}

// A stored but empty setting counts as unset: host.db then gives host.db.key.
std::string HostSession::keyFile() {
    auto k = m_Cat->setting(keys::kKeyFile);
    return k && !k->empty() ? *k : m_Cat->path() + ".key";
}

void HostSession::exportEnvironment() {
    setenv("KX_HOST_CATALOGUE", m_Cat->path().c_str(), 1);
    setenv("KX_DEVICE_TABLE", deviceTablePath().c_str(), 1);
    m_Devices->writeDeviceTable();
    // A registry file already named is left as it is and none is written. As this method sets the
    // variable itself, a second call in the same process returns here too.
    const char* reg = std::getenv("KX_REGISTRY_FILE");
    if (reg != nullptr && *reg != '\0') return;
    // Registry values by section; the plug-in reads its key file and the catalogue from here too.
    std::map<std::string, std::map<std::string, std::string>> sections;
    sections["Vellomarch"]["KX_PASSWORD_KEY_FILE"] = keyFile();
    sections["Vellomarch"]["KX_HOST_CATALOGUE"] = m_Cat->path();
    const std::string path = registryPath();
    // Written under a temporary name in the same directory and renamed, so a reader finds the old
    // text or the new one, not a half-written file. The inner block closes the stream before the
    // rename.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::trunc);
        // Settings "reg:<section>:<key>".
        for (const auto& entry : m_Cat->settingsWithPrefix(keys::kRegistryPrefix)) {
            // "reg:Vellomarch:DEBUG" leaves "Vellomarch:DEBUG", split at the first colon, so a key
            // may hold further colons. A later entry replaces the two set above if it has the same
            // section and key.
            std::string rest = entry.first.substr(std::string(keys::kRegistryPrefix).size());
            std::size_t colon = rest.find(':');
            if (colon == std::string::npos) continue;
            // A line break or a bracket would make the value another entry or section of the file.
            if (entry.first.find_first_of("\r\n[]=") != std::string::npos ||
                entry.second.find_first_of("\r\n") != std::string::npos)
                continue;
            sections[rest.substr(0, colon)][rest.substr(colon + 1)] = entry.second;
        }
        for (const auto& [section, values] : sections) {
            f << '[' << section << "]\n";
            for (const auto& [k, v] : values) f << k << '=' << v << '\n';
        }
    }
    std::rename(tmp.c_str(), path.c_str());
    setenv("KX_REGISTRY_FILE", path.c_str(), 1);
}

std::vector<DeviceOutcome> HostSession::outcomes(const std::string& job) {
    std::vector<DeviceOutcome> rows;
    for (const DeviceRow& d : m_Cat->devices(job)) {
        DeviceOutcome o;
        o.device = d.devicePath;
        o.status = d.status;
        o.error = d.errorCode;
        o.errorText = d.errorText;
        // Field 9 of metadata 1 is the PiT name; the literal text "null" there means no name.
        if (auto id = m_Cat->metadata(d.id, 1)) {
            std::string pit = identifierField(*id, 9);
            o.pitName = pit == "null" ? std::string() : pit;
        }
        o.hostDevice = d.snapDevicePath;
        rows.push_back(std::move(o));
    }
    return rows;
}

int HostSession::runBatch(kxso_batch_fn fn, const std::string& entryPoint, const std::string& job, int opType,
                          std::vector<DeviceOutcome>& outcomesOut) {
    // The operation type given holds for this call only.
    const std::optional<std::string> savedOpType = m_Cat->setting(keys::kOperationType);
    if (opType >= 0) m_Cat->setSetting(keys::kOperationType, std::to_string(opType));
    // Restores the setting on each way out, exceptions included, and erases it if it was absent
    // before. The catch is needed because an exception leaving a destructor would terminate the
    // program.
    struct Restore {
        Catalogue& cat;
        const std::optional<std::string>& saved;
        bool active;
        ~Restore() {
            if (!active) return;
            try {
                if (saved) cat.setSetting(keys::kOperationType, *saved);
                else cat.eraseSetting(keys::kOperationType);
            } catch (...) {
            }
        }
    } restore{*m_Cat, savedOpType, opType >= 0};
    std::vector<DeviceRow> rows = m_Cat->devices(job);
    const std::string kf = keyFile();
    std::vector<std::unique_ptr<HostSnapInfo>> infos;
    std::vector<KXSO::SnapInfo*> ptrs;
    for (const DeviceRow& d : rows) {
        // reportError keeps a device's first error, so one left from an earlier call would hide
        // the new one.
        m_Cat->clearError(d.id);
        infos.push_back(std::make_unique<HostSnapInfo>(*m_Cat, d.id, kf, m_Echo));
        ptrs.push_back(infos.back().get());
    }
    HostOSUtil os(*m_Cat, *m_Devices, kf, m_Echo);
    KXSO::KXOSUtil* osUtil = &os;
    if (m_Wrap) m_Wrap(ptrs, osUtil);
    // A job holds at most what the 16-bit count can pass.
    const short count = rows.size() > 32767 ? 32767 : static_cast<short>(rows.size());
    int result = fn(ptrs.empty() ? nullptr : ptrs.data(), count, osUtil);

    const int engine = m_Cat->settingInt(keys::kEngineId, 54);
    const int controlHost = m_Cat->settingInt(keys::kControlHostId, 1);
    // The rows were read before the call and hold the old status, so each is fetched again by id.
    for (const DeviceRow& before : rows) {
        auto d = m_Cat->device(before.id);
        if (!d) continue;
        auto id = m_Cat->metadata(d->id, 1);
        if ((entryPoint == "snap" || entryPoint == "snapDevices") && d->status == 5 && id && !id->empty()) {
            RecordedCopy c;
            c.engineId = engine;
            c.controlHostId = controlHost;
            c.text = *id;
            c.deviceId = d->id;
            m_Cat->recordCopy(c);
        } else if ((entryPoint == "delete" || entryPoint == "deleteSnaps") && d->status == 20) {
            // The copy deleted is the device's current one: same array and PiT name.
            const std::string current = id ? *id : std::string();
            // recordedCopies answers its own vector, so removing copies from the catalogue does
            // not disturb this loop.
            for (const RecordedCopy& c : m_Cat->recordedCopies())
                if (c.deviceId == d->id && identifierField(c.text, 1) == identifierField(current, 1) &&
                    identifierField(c.text, 9) == identifierField(current, 9))
                    m_Cat->removeCopy(c.seq);
        }
    }
    outcomesOut = outcomes(job);
    return result;
}

// Column widths start at the heading lengths (6, 8 and 11) and grow to the longest cell. setw
// holds for one output only, so it is repeated for each cell.
void HostSession::printTable(std::ostream& os, const std::vector<DeviceOutcome>& rows) {
    std::size_t wDev = 6, wPit = 8, wHost = 11;
    for (const auto& r : rows) {
        wDev = std::max(wDev, r.device.size());
        wPit = std::max(wPit, r.pitName.size());
        wHost = std::max(wHost, r.hostDevice.size());
    }
    os << std::left << std::setw(static_cast<int>(wDev)) << "device" << "  " << std::setw(6) << "status" << "  "
       << std::setw(6) << "error" << "  " << std::setw(static_cast<int>(wPit)) << "PiT name" << "  "
       << std::setw(static_cast<int>(wHost)) << "host device" << "\n";
    for (const auto& r : rows) {
        os << std::left << std::setw(static_cast<int>(wDev)) << r.device << "  " << std::setw(6) << r.status << "  "
           << std::setw(6) << r.error << "  " << std::setw(static_cast<int>(wPit)) << (r.pitName.empty() ? "-" : r.pitName)
           << "  " << std::setw(static_cast<int>(wHost)) << (r.hostDevice.empty() ? "-" : r.hostDevice) << "\n";
        if (r.error != 0 && !r.errorText.empty()) os << "    error " << r.error << ": " << r.errorText << "\n";
    }
}

}  // namespace kxhost
