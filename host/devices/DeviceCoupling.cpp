#include "host/devices/DeviceCoupling.h"

#include "sim/Simulator.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace kxhost {

using kxsim::hoststate::MappedVolume;

bool StateFileSource::mappings(std::vector<MappedVolume>& out, std::string& error) {
    if (!kxsim::hoststate::readStateFile(m_Path, out)) {
        error = "cannot read the simulator's state file " + m_Path;
        return false;
    }
    return true;
}

bool SimulatorSource::mappings(std::vector<MappedVolume>& out, std::string& /*error*/) {
    m_Sim.withRepository([&out](kxsim::Repository& r) { out = kxsim::hoststate::collect(r); });
    return true;
}

bool hexToBytes16(const std::string& hex, unsigned char out[16]) {
    if (hex.size() != 32) return false;
    for (std::size_t i = 0; i < 32; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(hex[i]))) return false;
    for (std::size_t i = 0; i < 16; ++i) out[i] = static_cast<unsigned char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return true;
}

std::string normalizeInitiator(const std::string& name) {
    std::string out;
    for (char c : name)
        if (c != ':') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

namespace {

void putPadded(std::vector<uint8_t>& buf, std::size_t at, std::size_t width, const std::string& text) {
    for (std::size_t i = 0; i < width; ++i) buf[at + i] = static_cast<uint8_t>(i < text.size() ? text[i] : ' ');
}

// /dev/sdb, ..., /dev/sdz, /dev/sdaa, ... for the n-th device (0-based).
std::string deviceName(std::size_t n) {
    n += 1;  // sda is the host's own disk
    std::string letters;
    do {
        letters.insert(letters.begin(), static_cast<char>('a' + n % 26));
        n = n / 26;
    } while (n-- > 0);
    return "/dev/sd" + letters;
}

}  // namespace

KxSimulatedDevice inquiryOf(const HostDevice& d) {
    KxSimulatedDevice dev;
    // Standard INQUIRY: direct-access device, SPC-3, 36 bytes.
    dev.standardInquiry.assign(36, 0);
    dev.standardInquiry[2] = 0x05;
    dev.standardInquiry[3] = 0x02;
    dev.standardInquiry[4] = 31;
    putPadded(dev.standardInquiry, 8, 8, d.vendor);
    putPadded(dev.standardInquiry, 16, 16, d.product);
    putPadded(dev.standardInquiry, 32, 4, "0860");

    std::vector<uint8_t> c8(108, 0);
    c8[1] = 0xC8;
    c8[3] = static_cast<uint8_t>(c8.size() - 4);
    unsigned char bytes[16];
    if (hexToBytes16(d.lunUuid, bytes))
        for (int i = 0; i < 16; ++i) c8[12 + i] = bytes[i];
    if (hexToBytes16(d.arrayId, bytes))
        for (int i = 0; i < 16; ++i) c8[90 + i] = bytes[i];
    dev.vpdPages[0xC8] = c8;

    std::string serial = d.serial.substr(0, 200);
    std::vector<uint8_t> p80(4 + serial.size(), 0);
    p80[1] = 0x80;
    p80[3] = static_cast<uint8_t>(serial.size());
    for (std::size_t i = 0; i < serial.size(); ++i) p80[4 + i] = static_cast<uint8_t>(serial[i]);
    dev.vpdPages[0x80] = p80;
    return dev;
}

DeviceCoupling::DeviceCoupling(Catalogue& catalogue, std::shared_ptr<MappingSource> source,
                               std::string deviceTablePath)
    : m_Cat(catalogue), m_Source(std::move(source)), m_TablePath(std::move(deviceTablePath)) {}

DeviceCoupling::RescanResult DeviceCoupling::rescan() {
    RescanResult res;
    ++m_Rescans;
    if (!m_Source) {
        writeDeviceTable();
        return res;
    }
    std::vector<MappedVolume> all;
    if (!m_Source->mappings(all, res.error)) {
        res.ok = false;
        return res;
    }
    std::set<std::string> mine;
    for (const Initiator& i : m_Cat.initiators()) mine.insert(normalizeInitiator(i.name));

    // The volumes this host sees, by (array id, LUN UUID).
    std::map<std::pair<std::string, std::string>, MappedVolume> seen;
    for (const MappedVolume& v : all) {
        bool ours = false;
        for (const std::string& i : v.initiators) ours = ours || mine.count(normalizeInitiator(i)) > 0;
        if (!ours) continue;
        unsigned char b[16];
        if (!hexToBytes16(v.lunUuid, b) || !hexToBytes16(v.arrayId, b)) {
            res.skipped.push_back(v.arrayId + "/" + v.lunUuid);
            continue;
        }
        seen.emplace(std::make_pair(v.arrayId, v.lunUuid), v);
    }

    const int delay = m_Cat.settingInt("rescan_delay", 0);
    std::vector<HostDevice> known = m_Cat.hostDevices();
    std::set<std::pair<std::string, std::string>> handled;
    for (HostDevice& d : known) {
        auto key = std::make_pair(d.arrayId, d.lunUuid);
        auto it = seen.find(key);
        handled.insert(key);
        if (it == seen.end()) {
            if (!d.present && d.pendingRescans == 0) continue;
            if (d.present) res.gone.push_back(d.path);
            d.present = false;
            d.pendingRescans = 0;
        } else {
            d.lun = it->second.lun;
            d.vendor = it->second.vendor;
            d.product = it->second.product;
            d.serial = it->second.serial;
            if (!d.present) {
                if (++d.pendingRescans > delay) {
                    d.present = true;
                    d.pendingRescans = 0;
                    res.appeared.push_back(d.path);
                }
            }
        }
        m_Cat.putHostDevice(d);
    }
    std::size_t next = known.size();
    for (const auto& kv : seen) {
        if (handled.count(kv.first)) continue;
        HostDevice d;
        d.path = deviceName(next++);
        d.arrayId = kv.second.arrayId;
        d.lunUuid = kv.second.lunUuid;
        d.lun = kv.second.lun;
        d.vendor = kv.second.vendor;
        d.product = kv.second.product;
        d.serial = kv.second.serial;
        d.pendingRescans = 1;
        if (d.pendingRescans > delay) {
            d.present = true;
            d.pendingRescans = 0;
            res.appeared.push_back(d.path);
        }
        m_Cat.putHostDevice(d);
    }
    writeDeviceTable();
    return res;
}

bool DeviceCoupling::writeDeviceTable() {
    if (m_TablePath.empty()) return true;
    std::map<std::string, KxSimulatedDevice> table;
    for (const HostDevice& d : m_Cat.hostDevices())
        if (d.present) table[d.path] = inquiryOf(d);
    // Written aside and renamed over the old table, so a reader never sees half a table.
    const std::string tmp = m_TablePath + ".tmp";
    if (!KxDeviceTree::writeDeviceTable(tmp, table)) return false;
    return std::rename(tmp.c_str(), m_TablePath.c_str()) == 0;
}

}  // namespace kxhost
