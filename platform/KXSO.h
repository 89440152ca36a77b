// Host plug-in objects. The host agent owns both and hands them to the plug-in for one call; the
// plug-in only calls their operations. The virtual operations stand in the order the host's
// classes declare them.
//
// Common conventions of the implementations:
// - Texts go in as NUL-terminated C texts; log levels are 0 information, 1 notable, 2 error.
// - A buffer comes with its size in bytes by address (unsigned short, or int where the host's
//   interface uses int). An implementation never writes more than that many bytes and always
//   NUL-terminates when the size is above 0. Operations that fill a buffer answer 0 on success.
//   A text that does not fit is not cut: the operation fails, leaves "" in the buffer and, where
//   the operation says so, writes the size needed (text length + 1) back through the size.
// - Operations with a std::string out-parameter answer non-zero when the value was found.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace KXSO {

class SnapInfo {
public:
    virtual ~SnapInfo();

    // The copy's name chosen by the host; 0 on success.
    virtual int getSnapName(char* buf, unsigned short& len) = 0;
    // The device's array record; 0 on success.
    virtual int getArrayInfo(char* buf, unsigned short& len) = 0;
    // 0: the array's record and configuration are the device's from now on.
    virtual int selectArray(const char* arrayId) = 0;
    // The host identifier of a virtual machine; 0 on success.
    virtual int getHostId(char* buf, unsigned short& len) = 0;
    // Marks a copy made by a snapshot or clone engine (flag 1).
    virtual int setSnapFlag(int flag) = 0;
    // Option bits; 0x1000 keeps a PiT view attached.
    virtual unsigned int getSnapFlags() = 0;
    virtual int getStatus() = 0;
    virtual int setStatus(int status) = 0;
    // The source's host device name, or a virtual-machine descriptor; 0 on success.
    virtual int getDevicePath(char* buf, unsigned short& len) = 0;
    // The copy's host device name; 0 on success.
    virtual int getSnapDevicePath(char* buf, unsigned short& len) = 0;
    virtual int setSnapDevicePath(const char* name) = 0;
    // The stored text of metadata id; 1 is failure (no such metadata, or the buffer is too small).
    virtual int getMetadata(int id, char* buf, unsigned short& len) = 0;
    // Stores the text; a null text clears the metadata; 1 is failure.
    virtual int setMetadata(int id, const char* text) = 0;
    // Records a host error of the device.
    virtual int reportError(int number, const char* text) = 0;
    // code 0: no error recorded yet. The text (when a buffer is given) is filled bounded by textLen.
    virtual int getError(int& code, char* text, int textLen) = 0;
    // One line in the device's log.
    virtual int logMessage(int level, const char* text) = 0;
    // One formatted line in the device's log; format and values follow printf.
    virtual int logFormat(int level, const char* tag, const char* format, ...)
        __attribute__((format(printf, 4, 5))) = 0;
    // The snapshot engine id (16 bits).
    virtual unsigned short getEngineId() = 0;
    // Array-configuration number; non-zero when found, an absent key leaves value untouched.
    virtual int getConfigNumber(const char* key, int& value) = 0;
    // Array-configuration text; 0 when found. An absent key leaves "" in the buffer. len is the
    // buffer size in bytes.
    virtual int getConfigString(const char* key, char* buf, int& len) = 0;
    // Stores the text; 1 is failure.
    virtual int setMetadataString(int id, const char* text) = 0;
    // A job value (ids 1 and 18); non-zero when found, else value untouched.
    virtual int getValue(int id, int& value) = 0;
    // The client id for the host database.
    virtual int getControlHostId() = 0;
    // The source device name; non-zero when known.
    virtual int getSourceDevice(std::string& name) = 0;
    // The stored text of metadata id; non-zero when found.
    virtual int getMetadataString(int id, std::string& text) = 0;
    // Array-configuration text; non-zero when found.
    virtual int getConfigText(const char* key, std::string& text) = 0;
};

class KXOSUtil {
public:
    virtual ~KXOSUtil();

    // Rescans the host's buses; both arrays end with a null entry (either may be null).
    virtual int rescanDevices(const char* hostId, const char* const* initiators,
                              const char* const* devicePaths) = 0;
    // 0: the device list (entries joined by separator) is in buf; above 0: the buffer size needed;
    // below 0: failure.
    virtual int listDevices(const char* hostId, const char* vendor, char separator, int size, char* buf) = 0;
    // As listDevices, for the arrays configured for the vendor.
    virtual int listArrays(const char* vendor, char separator, int size, char* buf) = 0;
    // Without buffers (null, sizes 0): writes the sizes needed. With buffers: true with the names
    // joined by "," in list and one type byte per name in types (0 FC, 1 iSCSI). reserved is not read.
    virtual bool detectInitiatorList(const char* hostId, const char* arrayId, char* list,
                                     unsigned short& listSize, char* types, unsigned short& typeSize,
                                     unsigned short reserved) = 0;
    // true: buf holds the preferred initiator and isIscsi its kind; false with size above 0: the
    // buffer must be that size; false with size 0: failure.
    virtual bool detectInitiator(const char* hostId, const char* arrayId, char* buf, unsigned short& size,
                                 bool& isIscsi) = 0;
    // 0: the array's record is in buf; above 0: the buffer is too small and the size needed was
    // written back through size; below 0: failure.
    virtual int getArrayDetails(const char* arrayName, char* buf, unsigned short& size) = 0;
    // The job's snapshot engine id.
    virtual int getEngineId() = 0;
    // The host's operation code; 132 unmaps before deleting.
    virtual int getOperationType() = 0;

    // The engine record of engineId: 0 with the record in buf; above 0 the buffer size needed
    // (buf gets "" when size > 0); below 0 failure (unknown engine, or a record too long for a
    // 16-bit size). Never writes more than size bytes. Answers from the records set below.
    short getEngineInfoByEngineID(int engineId, char* buf, unsigned short size);

    // The host's engine records, by engine id.
    void setEngineRecord(int engineId, const std::string& record);
    void clearEngineRecords();
    // Test hook: runs at the start of every getEngineInfoByEngineID call (outside the lock, so it may
    // change the records, e.g. a record that grows between the calls of one fetch).
    void setBeforeEngineAnswer(std::function<void(int engineId)> hook) { m_BeforeEngineAnswer = std::move(hook); }

private:
    std::mutex m_EngineMutex;
    std::map<int, std::string> m_EngineRecords;
    std::function<void(int)> m_BeforeEngineAnswer;
};

}  // namespace KXSO
