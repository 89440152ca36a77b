/*
 * Turns a device name into an object whose SCSI interface sends command blocks. getDevice copies
 * the shared settings under g_Mutex, then tries the provider, the in-process table, the table file
 * and last the real node. The simulated sources end in a SimDevice and differ in the answering
 * function they give it; a real node becomes an SgDevice that owns the open descriptor. Both kinds
 * report a failed command as -1 with a text in the caller's CZoError.
 */
#include "platform/KxDeviceTree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <scsi/sg.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// open and ioctl are variadic, so wrappers with fixed signatures are needed to fit the pointers in
// KxSgIoOps.
int sysOpen(const char* path, int flags) { return ::open(path, flags); }
int sysIoctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int sysClose(int fd) { return ::close(fd); }

const KxSgIoOps kSystemOps = {sysOpen, sysIoctl, sysClose};

std::mutex g_Mutex;
KxSimulatedProvider g_Provider;
// No value means no table is configured and the search goes on to the file or the real node; an
// empty map is a configured table that knows no device.
std::optional<std::map<std::string, KxSimulatedDevice>> g_Devices;
const KxSgIoOps* g_Ops = &kSystemOps;

// Keeps the low byte and does not pad: 2 gives 0x2, 24 gives 0x18.
std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%X", v & 0xFFu);
    return b;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two digits a byte, high digit first: "c8" gives 12 * 16 + 8 = 200. After a bad digit, out still
// holds the bytes before it, so use it only when the answer is true.
bool parseHex(const std::string& text, std::vector<uint8_t>& out) {
    if (text.size() % 2 != 0) return false;
    out.clear();
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

// Answers one INQUIRY from a simulated device: standard data or a VPD page. Other commands and
// absent pages fail with CHECK CONDITION.
int answerFromTable(const KxSimulatedDevice& dev, const uint8_t* cdb, size_t cdbLen, std::vector<uint8_t>& data) {
    data.clear();
    // The length test also makes cdb[1] and cdb[2] readable below. 2 is the CHECK CONDITION
    // status.
    if (cdb == nullptr || cdbLen < 6 || cdb[0] != 0x12) return 2;
    // Bit 0 of byte 1 is EVPD: clear asks for the standard data, set asks for the page whose code
    // is in byte 2.
    if ((cdb[1] & 0x01) == 0) {
        if (dev.standardInquiry.empty()) return 2;
        data = dev.standardInquiry;
        return 0;
    }
    auto it = dev.vpdPages.find(cdb[2]);
    if (it == dev.vpdPages.end()) return 2;
    data = it->second;
    return 0;
}

// A simulated device: every command goes to one answering function.
class SimDevice : public KxDevice, public KxDeviceScsiIface {
public:
    SimDevice(std::string name, std::function<int(const uint8_t*, size_t, std::vector<uint8_t>&)> answer)
        : KxDevice(std::move(name)), m_Answer(std::move(answer)) {
        // The interface is part of this object; its count is not used for its lifetime.
        KxDeviceScsiIface::spAddRef();
    }
    KxDeviceIface* getInterface(const char* ifname) override {
        if (ifname == nullptr || std::strcmp(ifname, KX_SCSI_IFACE_NAME) != 0) return nullptr;
        return this;
    }
    int sendCdb(const unsigned char* cdb, int cdbLen, unsigned char* reply, int replyLen, int, int, int, int, int,
                CZoError& err) override {
        if (cdb == nullptr || cdbLen <= 0 || reply == nullptr || replyLen < 0) {
            err.set(CZoError::Failure, "invalid command arguments");
            return -1;
        }
        std::vector<uint8_t> data;
        const int status = m_Answer(cdb, static_cast<size_t>(cdbLen), data);
        if (status != 0) {
            err.set(CZoError::Failure, name() + ": SCSI status " + hex2(static_cast<unsigned>(status)) +
                                           " (simulated device refused the command)");
            return -1;
        }
        // The shorter of answer and buffer counts: a 36-byte answer into an 8-byte buffer copies
        // and returns 8.
        const size_t n = std::min(data.size(), static_cast<size_t>(replyLen));
        if (n > 0) std::memcpy(reply, data.data(), n);
        return static_cast<int>(n);
    }

private:
    std::function<int(const uint8_t*, size_t, std::vector<uint8_t>&)> m_Answer;
};

// A real device through SG_IO; the descriptor is held for the device's life.
class SgDevice : public KxDevice, public KxDeviceScsiIface {
public:
    SgDevice(std::string name, int fd, const KxSgIoOps& ops) : KxDevice(std::move(name)), m_Fd(fd), m_Ops(ops) {
        KxDeviceScsiIface::spAddRef();
        int version = 0;
        // Versions from 30000 on understand the sg_io_hdr_t that sendCdb fills in. A node that
        // fails this query is still returned as a device, but getInterface answers null for it.
        m_IsSg = m_Ops.ioctl(m_Fd, SG_GET_VERSION_NUM, &version) == 0 && version >= 30000;
    }
    ~SgDevice() override {
        if (m_Fd >= 0) m_Ops.close(m_Fd);
    }
    KxDeviceIface* getInterface(const char* ifname) override {
        if (!m_IsSg || ifname == nullptr || std::strcmp(ifname, KX_SCSI_IFACE_NAME) != 0) return nullptr;
        return this;
    }
    int sendCdb(const unsigned char* cdb, int cdbLen, unsigned char* reply, int replyLen, int, int, int, int,
                int timeoutSecs, CZoError& err) override {
        if (cdb == nullptr || cdbLen <= 0 || cdbLen > 16 || reply == nullptr || replyLen < 0) {
            err.set(CZoError::Failure, "invalid command arguments");
            return -1;
        }
        // cmdp points to non-const bytes, so the caller's const block is copied; the limit of 16
        // in the check above is the size of this buffer.
        unsigned char cdbCopy[16];
        std::memcpy(cdbCopy, cdb, static_cast<size_t>(cdbLen));
        unsigned char sense[64] = {};
        sg_io_hdr_t io;
        // Fields not set below, such as the flags and the scatter-gather count, must be 0.
        std::memset(&io, 0, sizeof io);
        io.interface_id = 'S';
        io.dxfer_direction = replyLen > 0 ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
        io.cmd_len = static_cast<unsigned char>(cdbLen);
        io.cmdp = cdbCopy;
        io.dxfer_len = static_cast<unsigned>(replyLen);
        io.dxferp = reply;
        io.mx_sb_len = sizeof sense;
        io.sbp = sense;
        // Widened, then capped: 30 s gives 30000 ms, while 3,000,000 s gives 3,000,000,000 and is
        // cut to 2,147,483,647. Zero or a negative time-out becomes 10 s.
        const long long ms = timeoutSecs > 0 ? static_cast<long long>(timeoutSecs) * 1000 : 10000;
        io.timeout = static_cast<unsigned>(std::min<long long>(ms, 0x7FFFFFFF));
        if (m_Ops.ioctl(m_Fd, SG_IO, &io) != 0) {
            // Saved first, because building the message may change errno.
            const int e = errno;
            err.set(CZoError::Failure, name() + ": SG_IO failed: " + std::strerror(e));
            return -1;
        }
        // A successful ioctl only says that the request was processed; the command's own outcome
        // is in these three fields. Of driver_status only the low four bits decide.
        if (io.status != 0 || io.host_status != 0 || (io.driver_status & 0x0F) != 0) {
            std::string text = name() + ": SCSI status " + hex2(io.status) + " host " + hex2(io.host_status) +
                               " driver " + hex2(io.driver_status);
            const std::string decoded = KxDecodeSense(sense, std::min<size_t>(io.sb_len_wr, sizeof sense));
            if (!decoded.empty()) text += ", " + decoded;
            err.set(CZoError::Failure, text);
            return -1;
        }
        // resid is the part of the request that was not transferred: 255 bytes asked for with
        // resid 219 gives 36. A value outside 0 to replyLen is ignored and the full length is
        // returned.
        int resid = io.resid;
        if (resid < 0 || resid > replyLen) resid = 0;
        return replyLen - resid;
    }

private:
    int m_Fd;
    // Held by value, so the device keeps the calls it was opened with, close included, after
    // setSgIoOpsForTest installs others.
    KxSgIoOps m_Ops;
    bool m_IsSg = false;
};

std::map<std::string, KxSimulatedDevice> readTable(const std::string& path, bool& ok) {
    std::map<std::string, KxSimulatedDevice> devices;
    ok = false;
    struct stat st;
    // Checked before opening, since opening something like a FIFO could block. ok stays false
    // here, which getDevice reports as an unreadable table; a readable file without entries gives
    // ok true and no devices.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 4 * 1024 * 1024) return devices;
    std::ifstream in(path);
    if (!in) return devices;
    ok = true;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string name, page, hex, extra;
        if (!(ls >> name) || name[0] == '#') continue;
        // Exactly three fields: a fourth one, even a trailing remark, drops the line.
        if (!(ls >> page >> hex) || (ls >> extra)) continue;
        std::vector<uint8_t> bytes;
        const bool fails = hex == "!";
        if (!fails && !parseHex(hex, bytes)) continue;
        // Creates the entry for a "!" line too, so a device with nothing but "!" lines is found
        // and fails its commands. No bytes are stored for "!", because missing data already makes
        // answerFromTable fail.
        KxSimulatedDevice& dev = devices[name];
        if (page == "std") {
            if (!fails) dev.standardInquiry = bytes;
            continue;
        }
        std::vector<uint8_t> code;
        // parseHex alone would also accept a longer code such as "00c8", of which only the first
        // byte would be used.
        if (page.size() != 2 || !parseHex(page, code)) {
            continue;
        }
        if (!fails) dev.vpdPages[code[0]] = bytes;
    }
    return devices;
}

}  // namespace

std::string KxDecodeSense(const uint8_t* sense, size_t len) {
    if (sense == nullptr || len < 2) return "";
    // The top bit is a separate flag in fixed format, so 0xF0 is handled as 0x70.
    const unsigned code = sense[0] & 0x7F;
    unsigned key = 0, asc = 0, ascq = 0;
    // Descriptor format has key, ASC and ASCQ in bytes 1 to 3; fixed format has them in bytes 2,
    // 12 and 13.
    if (code == 0x72 || code == 0x73) {
        if (len < 4) return "";
        key = sense[1] & 0x0F;
        asc = sense[2];
        ascq = sense[3];
    } else if (code == 0x70 || code == 0x71) {
        if (len < 3) return "";
        key = sense[2] & 0x0F;
        // Short fixed data still gives its key: with 8 bytes, ASC and ASCQ are reported as 0.
        asc = len > 12 ? sense[12] : 0;
        ascq = len > 13 ? sense[13] : 0;
    } else {
        return "";
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "sense key 0x%X ASC 0x%02X ASCQ 0x%02X", key, asc, ascq);
    return buf;
}

SP<KxDevice> KxDeviceTree::getDevice(const char* name, CZoError& err) {
    err.clear();
    if (name == nullptr || name[0] == '\0') {
        err.set(CZoError::Failure, "no device name");
        return SP<KxDevice>();
    }
    const std::string dev(name);
    KxSimulatedProvider provider;
    std::optional<std::map<std::string, KxSimulatedDevice>> devices;
    const KxSgIoOps* ops;
    {
        // Copies are taken so that the provider call and the file reading below run without the
        // lock; a provider may therefore call the static setters without deadlocking.
        std::lock_guard<std::mutex> lock(g_Mutex);
        provider = g_Provider;
        devices = g_Devices;
        ops = g_Ops;
    }
    if (provider) {
        std::vector<uint8_t> probe;
        // Only a negative answer to the null command means absent; a status such as 2 still yields
        // a device.
        if (provider(dev, nullptr, 0, probe) < 0) {
            err.set(CZoError::Failure, dev + ": no such device");
            return SP<KxDevice>();
        }
        return SP<KxDevice>(new SimDevice(dev, [provider, dev](const uint8_t* cdb, size_t n, std::vector<uint8_t>& d) {
            return provider(dev, cdb, n, d);
        }));
    }
    if (!devices) {
        const char* file = std::getenv("KX_DEVICE_TABLE");
        if (file != nullptr && file[0] != '\0') {
            bool ok = false;
            devices = readTable(file, ok);
            if (!ok) {
                err.set(CZoError::Failure, std::string("cannot read device table ") + file);
                return SP<KxDevice>();
            }
        }
    }
    if (devices) {
        auto it = devices->find(dev);
        if (it == devices->end()) {
            err.set(CZoError::Failure, dev + ": no such device");
            return SP<KxDevice>();
        }
        // The map is local to this call, so the device carries its own copy. It keeps these
        // answers when the table changes; a new lookup is needed to see the new ones.
        KxSimulatedDevice copy = it->second;
        return SP<KxDevice>(new SimDevice(dev, [copy](const uint8_t* cdb, size_t n, std::vector<uint8_t>& d) {
            return answerFromTable(copy, cdb, n, d);
        }));
    }
    const int fd = ops->open(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        const int e = errno;
        err.set(CZoError::Failure, dev + ": cannot open: " + std::strerror(e));
        return SP<KxDevice>();
    }
    // The device takes over fd and closes it in its destructor.
    return SP<KxDevice>(new SgDevice(dev, fd, *ops));
}

void KxDeviceTree::setSimulatedProvider(KxSimulatedProvider provider) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Provider = std::move(provider);
}

void KxDeviceTree::setSimulatedDevices(std::map<std::string, KxSimulatedDevice> devices) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Devices = std::move(devices);
}

void KxDeviceTree::clearSimulatedDevices() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Devices.reset();
    g_Provider = nullptr;
}

std::map<std::string, KxSimulatedDevice> KxDeviceTree::readDeviceTable(const std::string& path) {
    bool ok = false;
    return readTable(path, ok);
}

bool KxDeviceTree::writeDeviceTable(const std::string& path, const std::map<std::string, KxSimulatedDevice>& devices) {
    std::ofstream out(path, std::ios::trunc);
    if (!out) return false;
    auto hex = [](const std::vector<uint8_t>& b) {
        static const char* d = "0123456789ABCDEF";
        std::string s;
        for (uint8_t v : b) {
            // High digit first, as parseHex expects: 200 becomes "C8".
            s += d[v >> 4];
            s += d[v & 15];
        }
        return s;
    };
    out << "# simulated host devices: <name> <std|page> <hex|!>\n";
    for (const auto& [name, dev] : devices) {
        // Written even without inquiry data, as "!", so that a device with no data at all still
        // has a line naming it.
        out << name << " std " << (dev.standardInquiry.empty() ? std::string("!") : hex(dev.standardInquiry)) << "\n";
        for (const auto& [page, bytes] : dev.vpdPages) {
            char p[4];
            std::snprintf(p, sizeof p, "%02X", page);
            out << name << ' ' << p << ' ' << (bytes.empty() ? std::string("!") : hex(bytes)) << "\n";
        }
    }
    // Flushed before the state is tested, so that an error on buffered data, such as a full disk,
    // shows in the result.
    out.flush();
    return static_cast<bool>(out);
}

void KxDeviceTree::setSgIoOpsForTest(const KxSgIoOps* ops) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    // Only the pointer is kept, so ops must stay alive while it is installed. Devices already
    // handed out are not affected.
    g_Ops = ops != nullptr ? ops : &kSystemOps;
}
