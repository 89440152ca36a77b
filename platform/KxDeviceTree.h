// The platform's device tree: host devices by name, with a SCSI interface that sends one command
// block and reads the answer.
//
// Where the answers come from, first match wins, looked up again at every getDevice:
//
//  1. An in-process provider (setSimulatedProvider): a function answering (device name, CDB) with
//     the data bytes and a status. For tests that link the plug-in's code directly.
//  2. An in-process table (setSimulatedDevices): device name -> standard inquiry data and VPD pages.
//  3. A device-table file named by the environment variable KX_DEVICE_TABLE. This is how a host
//     process (kxso-host, or anything that loads libKXSOLsi.so, which carries its own copy of this
//     code) hands the plug-in its simulated devices: it rewrites the file (write a temporary file,
//     then rename it over the old one) after each bus rescan, and the plug-in reads it at the next
//     lookup. Format, one entry a line, blanks or tabs between the fields:
//
//         # comment
//         <device-name> std <hex>     standard INQUIRY data (EVPD 0)
//         <device-name> c8 <hex>      VPD page 0xC8 (any page: two hex digits)
//         <device-name> 80 !          the command for this page fails (CHECK CONDITION)
//
//     Hex is two digits a byte, case-insensitive, no separators. A device exists when at least one
//     line names it; a page it has no line for fails like "!". Lines that do not parse are ignored;
//     a file larger than 4 MiB or unreadable gives no devices.
//  4. Otherwise (none of the above configured) the real device: the name is opened (O_RDONLY |
//     O_NONBLOCK) and commands go through the Linux SG_IO ioctl, with the time-out the caller passes.
//     This needs a real SCSI device node (/dev/sdX, /dev/sgN) and, usually, root. open/ioctl/close
//     go through a seam (setSgIoOpsForTest) so tests can play a driver.
//
// While a simulated source (1, 2 or 3) is configured a name it does not know is not found; the real
// path is never tried for it.
#pragma once

#include "platform/KxException.h"
#include "platform/SP.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The platform's error object: a code (Success is 0) and a text.
class CZoError {
public:
    enum Code { Success = 0, Failure = 1 };
    explicit CZoError(int code = Success) : m_Code(code) {}
    int code() const { return m_Code; }
    bool isSuccess() const { return m_Code == Success; }
    const char* AsString() const { return m_Text.c_str(); }
    void set(int code, std::string text) {
        m_Code = code;
        m_Text = std::move(text);
    }
    void clear() {
        m_Code = Success;
        m_Text.clear();
    }

private:
    int m_Code;
    std::string m_Text;
};

class KxDeviceIface : public SPEnabled {
public:
    ~KxDeviceIface() override = default;
};

// Name under which KxDevice::getInterface answers the SCSI interface.
constexpr const char* KX_SCSI_IFACE_NAME = "KxDeviceScsiIface";

class KxDeviceScsiIface : public KxDeviceIface {
public:
    // Sends one command block and reads up to replyLen bytes into reply (bytes past the answer are
    // left as they were). The four values after replyLen are passed through by callers (0, 1, 0, 0:
    // no LUN override, data-in, no flags, no retries) and not interpreted here; timeoutSecs is the
    // command's time-out. Answers the number of bytes received, or -1 with the reason in err: the
    // command could not be sent, or the device answered with a non-good status (sense data decoded
    // into the text).
    virtual int sendCdb(const unsigned char* cdb, int cdbLen, unsigned char* reply, int replyLen, int lun,
                        int dataIn, int flags, int retries, int timeoutSecs, CZoError& err) = 0;
};

class KxDevice : public SPEnabled {
public:
    ~KxDevice() override = default;
    const std::string& name() const { return m_Name; }
    // The interface of that name ("KxDeviceScsiIface"), or null when the device has none. The
    // interface lives as long as the device.
    virtual KxDeviceIface* getInterface(const char* name) = 0;

protected:
    explicit KxDevice(std::string name) : m_Name(std::move(name)) {}

private:
    std::string m_Name;
};

// One simulated device: standard inquiry data and VPD pages by page code.
struct KxSimulatedDevice {
    std::vector<uint8_t> standardInquiry;
    std::map<uint8_t, std::vector<uint8_t>> vpdPages;
};

// Answers one CDB for a simulated device: fills data, returns the SCSI status (0 good). Returning
// a negative value means "no such device" when called with a null cdb (existence probe).
using KxSimulatedProvider =
    std::function<int(const std::string& device, const uint8_t* cdb, size_t cdbLen, std::vector<uint8_t>& data)>;

// The seam around the SG_IO path.
struct KxSgIoOps {
    int (*open)(const char* path, int flags);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    int (*close)(int fd);
};

class KxDeviceTree {
public:
    KxDeviceTree() = default;
    // The device of that name, or an empty pointer with the reason in err.
    SP<KxDevice> getDevice(const char* name, CZoError& err);

    // Process-wide simulated sources (see above); an empty provider / empty optional removes them.
    static void setSimulatedProvider(KxSimulatedProvider provider);
    static void setSimulatedDevices(std::map<std::string, KxSimulatedDevice> devices);
    static void clearSimulatedDevices();
    // Reads a device-table file in the format above (for tools and tests).
    static std::map<std::string, KxSimulatedDevice> readDeviceTable(const std::string& path);
    // Writes one: the same format; answers false when the file could not be written.
    static bool writeDeviceTable(const std::string& path, const std::map<std::string, KxSimulatedDevice>& devices);
    // Replaces open/ioctl/close of the SG_IO path; null puts the system calls back.
    static void setSgIoOpsForTest(const KxSgIoOps* ops);
};

// Decodes fixed or descriptor-format sense data into "sense key 0x5 ASC 0x24 ASCQ 0x00"; an empty
// text when the data is too short to hold a sense key.
std::string KxDecodeSense(const uint8_t* sense, size_t len);
