/*
 * Turns the arrays' volume mappings into host devices kept in the catalogue, and the present ones
 * into INQUIRY answers in a table file. A rescan takes the mappings from its source, keeps those
 * for this host's initiators, updates the devices already known, adds devices for volumes that
 * lack them and then rewrites the table. Device state lives in the catalogue between rescans, so
 * writing the table alone shows what is stored there. Identity quirks are laid over a device
 * during the rescan, failing answers only as the table is written.
 */
#include "host/devices/DeviceCoupling.h"

#include "sim/Simulator.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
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

// Collecting reports no failure here, so the error text is left as it was.
bool SimulatorSource::mappings(std::vector<MappedVolume>& out, std::string& /*error*/) {
    m_Sim.withRepository([&out](kxsim::Repository& r) { out = kxsim::hoststate::collect(r); });
    return true;
}

// Checks all digits before writing, so a refused text leaves out untouched and std::stoul cannot
// throw. "0a" and "0A" both give 10.
bool hexToBytes16(const std::string& hex, unsigned char out[16]) {
    if (hex.size() != 32) return false;
    for (std::size_t i = 0; i < 32; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(hex[i]))) return false;
    for (std::size_t i = 0; i < 16; ++i) out[i] = static_cast<unsigned char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return true;
}

// "50:0a:09" becomes "500A09"; both sides of a comparison must pass through here.
std::string normalizeInitiator(const std::string& name) {
    std::string out;
    for (char c : name)
        if (c != ':') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

namespace {

// Longer text is cut at width; buf must already hold at + width bytes.
void putPadded(std::vector<uint8_t>& buf, std::size_t at, std::size_t width, const std::string& text) {
    for (std::size_t i = 0; i < width; ++i) buf[at + i] = static_cast<uint8_t>(i < text.size() ? text[i] : ' ');
}

// /dev/sdb, ..., /dev/sdz, /dev/sdaa, ... for the n-th device (0-based).
std::string deviceName(std::size_t n) {
    n += 1;  // sda is the host's own disk
    std::string letters;
    // Letters come last one first, and the decrement in the loop test makes up for the letters
    // having no zero. For the device after /dev/sdz n is 26 here: it gives 'a', then 26 / 26 = 1
    // is lowered to 0 and gives another 'a', so /dev/sdaa.
    do {
        letters.insert(letters.begin(), static_cast<char>('a' + n % 26));
        n = n / 26;
    } while (n-- > 0);
    return "/dev/sd" + letters;
}

// The catalogue setting of one quirk of a device, named by its path or its LUN's UUID.
std::string quirkKey(const std::string& lunOrPath, const std::string& what) {
    return "device:" + lunOrPath + ":" + what;
}

// An empty setting counts as unset, so an empty one for the path still lets the LUN UUID's
// through.
std::optional<std::string> quirk(Catalogue& cat, const HostDevice& d, const std::string& what) {
    for (const std::string& key : {d.path, d.lunUuid}) {
        auto v = cat.setting(quirkKey(key, what));
        if (v && !v->empty()) return v;
    }
    return std::nullopt;
}

// The device's identity as its quirks tell.
void applyQuirks(Catalogue& cat, HostDevice& d) {
    if (auto v = quirk(cat, d, "vendor")) d.vendor = *v;
    if (auto v = quirk(cat, d, "product")) d.product = *v;
    if (auto v = quirk(cat, d, "serial")) d.serial = *v;
}

}  // namespace

void setDeviceQuirk(Catalogue& cat, const std::string& lunOrPath, const std::string& what, const std::string& value) {
    const std::string key = quirkKey(lunOrPath, what);
    if (value.empty()) cat.eraseSetting(key);
    else cat.setSetting(key, value);
}

KxSimulatedDevice inquiryOf(const HostDevice& d) {
    KxSimulatedDevice dev;
    // Standard INQUIRY: direct-access device, SPC-3, 36 bytes.
    dev.standardInquiry.assign(36, 0);
    dev.standardInquiry[2] = 0x05;
    dev.standardInquiry[3] = 0x02;
    // The additional length counts the bytes after this one: 36 - 5 = 31.
    dev.standardInquiry[4] = 31;
    putPadded(dev.standardInquiry, 8, 8, d.vendor);
    putPadded(dev.standardInquiry, 16, 16, d.product);
    putPadded(dev.standardInquiry, 32, 4, "0860");

    std::vector<uint8_t> c8(108, 0);
    c8[1] = 0xC8;
    // The page length leaves out the four header bytes: 108 - 4 = 104.
    c8[3] = static_cast<uint8_t>(c8.size() - 4);
    unsigned char bytes[16];
    // A name that does not convert leaves its field all zero.
    if (hexToBytes16(d.lunUuid, bytes))
        for (int i = 0; i < 16; ++i) c8[12 + i] = bytes[i];
    if (hexToBytes16(d.arrayId, bytes))
        for (int i = 0; i < 16; ++i) c8[90 + i] = bytes[i];
    dev.vpdPages[0xC8] = c8;

    // Cut so that the length fits the single byte p80[3]. "ABC" makes a page of 7 bytes with
    // p80[3] = 3.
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
    // Counted before anything can fail, so failed rescans count too.
    ++m_Rescans;
    if (!m_Source) {
        writeDeviceTable();
        return res;
    }
    std::vector<MappedVolume> all;
    // A failure returns before the catalogue or the table is touched, so readers keep seeing the
    // previous devices.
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
        // If a volume is listed twice, the first mapping wins and its LUN is the one shown.
        seen.emplace(std::make_pair(v.arrayId, v.lunUuid), v);
    }

    const int delay = m_Cat.settingInt("rescan_delay", 0);
    std::vector<HostDevice> known = m_Cat.hostDevices();
    for (HostDevice& d : known) {
        auto key = std::make_pair(d.arrayId, d.lunUuid);
        auto it = seen.find(key);
        if (it == seen.end()) {
            // A device already gone is not reported again. One still waiting goes on to have its
            // count cleared, so it waits the full delay if the mapping returns.
            if (!d.present && d.pendingRescans == 0) continue;
            if (d.present) res.gone.push_back(d.path);
            d.present = false;
            d.pendingRescans = 0;
        } else {
            d.lun = it->second.lun;
            d.vendor = it->second.vendor;
            d.product = it->second.product;
            d.serial = it->second.serial;
            // Must follow the copying above: once a quirk is removed, the volume's own value is
            // back at the next rescan.
            applyQuirks(m_Cat, d);
            if (!d.present) {
                // With a delay of 2, a volume seen for the first time counts 1, then 2, and
                // appears at the third rescan, as 3 > 2.
                if (++d.pendingRescans > delay) {
                    d.present = true;
                    d.pendingRescans = 0;
                    res.appeared.push_back(d.path);
                }
            }
        }
        m_Cat.putHostDevice(d);
    }
    // Names follow from the number of known devices, gone ones included, so entries must stay in
    // the catalogue or a name could be given twice. With two known, the next is /dev/sdd.
    std::size_t next = known.size();
    for (const auto& kv : seen) {
        // A volume is shown by as many devices (paths) as its quirk says.
        const std::string paths = m_Cat.setting(quirkKey(kv.first.second, "paths")).value_or("1");
        // Text that std::atoi reads as 0 still gives one device.
        const int wanted = std::max(1, std::atoi(paths.c_str()));
        int have = 0;
        // Devices still waiting count as well, so none is created twice. Lowering the number of
        // paths takes no existing device away.
        for (const HostDevice& k : known) have += k.arrayId == kv.first.first && k.lunUuid == kv.first.second;
        for (; have < wanted; ++have) {
            HostDevice d;
            // Set before applyQuirks, which looks quirks up by path.
            d.path = deviceName(next++);
            d.arrayId = kv.second.arrayId;
            d.lunUuid = kv.second.lunUuid;
            d.lun = kv.second.lun;
            d.vendor = kv.second.vendor;
            d.product = kv.second.product;
            d.serial = kv.second.serial;
            applyQuirks(m_Cat, d);
            d.pendingRescans = 1;
            if (d.pendingRescans > delay) {
                d.present = true;
                d.pendingRescans = 0;
                res.appeared.push_back(d.path);
            }
            m_Cat.putHostDevice(d);
        }
    }
    writeDeviceTable();
    return res;
}

bool DeviceCoupling::writeDeviceTable() {
    // Without a path no table is wanted, which counts as success.
    if (m_TablePath.empty()) return true;
    std::map<std::string, KxSimulatedDevice> table;
    for (const HostDevice& d : m_Cat.hostDevices()) {
        if (!d.present) continue;
        KxSimulatedDevice dev = inquiryOf(d);
        const std::string fail = quirk(m_Cat, d, "fail").value_or("");
        if (fail == "std") dev.standardInquiry.clear();
        if (fail == "c8") dev.vpdPages[0xC8].clear();
        table[d.path] = dev;
    }
    // Written aside and renamed over the old table, so a reader never sees half a table.
    const std::string tmp = m_TablePath + ".tmp";
    if (!KxDeviceTree::writeDeviceTable(tmp, table)) return false;
    return std::rename(tmp.c_str(), m_TablePath.c_str()) == 0;
}

}  // namespace kxhost
