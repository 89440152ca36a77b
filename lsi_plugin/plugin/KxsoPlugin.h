// The plug-in interface's own functions: the frame (error reporting, the worker record, the batch
// result, the process-wide logger), host text records and the unique identifier, device
// identification, provider parameters, array discovery and the host's identity, initiators and
// devices. The entry points (lsi_plugin/plugin/KXSOLsiAPI.cpp) and the operations
// (lsi_plugin/ops/) use them.
#pragma once

#include "include/KXSOLsiAPI.h"
#include "include/KxDeviceRelay.h"
#include "include/LSISnapshot.h"
#include "platform/EvDebug.h"
#include "platform/KXSO.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Frame

// Host error numbers the plug-in interface reports (always through setError).
constexpr int HOST_ERR_UNMAP_FAILED = 60013;
constexpr int HOST_ERR_NO_HOST_DEVICE = 60509;
constexpr int HOST_ERR_RESTORE_FAILED = 60513;
constexpr int HOST_ERR_SNAP_LIMIT_OR_SPACE = 60549;
constexpr int HOST_ERR_UNSUPPORTED_DEVICE = 60557;
constexpr int HOST_ERR_SNAP_NOT_FOUND = 60558;
constexpr int HOST_ERR_HOST_ID = 62002;
constexpr int HOST_ERR_INITIATORS = 62003;
constexpr int HOST_ERR_ARRAY_INFO = 62005;
// HOST_ERR_INVALID_PARAMETER (60540) and HOST_ERR_HOST_MAPPINGS_FOUND (60551) come with the
// snapshot object's error table (include/KxSnapshot.h).

// Bit of the host's snap flags that keeps a PiT view attached.
constexpr unsigned int SNAP_FLAG_KEEP_PIT_VIEW = 0x1000;

// The size of texts the entry points format before logging them; longer texts are cut.
constexpr size_t KXSO_MSG_LEN = 2048;

// The plug-in's debug logger: lines without a device.
extern const EvDebug o_logger;
// "null": passed as the ninth and tenth outputs of parseUniqueId to ask for eight fields only.
// Never written (the parser leaves those outputs alone in eight-field mode).
extern std::string tempArg;

// Reports a host error for a device unless it already holds one: nothing for a null device or
// text; otherwise, only when the device carries no error, logs the text at level 2 and reports number
// and text. A device of the current call (KxsoCallDevice) holds the report for the end of the call, and
// an error the engine held for it earlier stands: the text is then neither logged nor kept. A copy the
// array may hold unrecorded (60558) is reported at once, after an error held for the device (which then
// stands, and the 60558 is only logged at level 2), also when the device succeeds later in the call.
void setError(KXSO::SnapInfo* snapInfo, int number, const char* text);
// The plug-in's own report of a step that failed with no reason of its own to give ("FAILED to
// restore"): on a device of the current call it is held as a fallback, below every error and below a
// refusal's text held without a host number of its own, and is the device's report only when nothing
// of that kind is held. Elsewhere as setError. logged: the text is in the device's log already.
void setFallbackError(KXSO::SnapInfo* snapInfo, int number, const char* text, bool logged = false);
// A settling read's verdict on an outcome left unread (what the read shows, or its own failure): logged
// at level 2 and, on a device of the current call, held above every other report (the unread answer's,
// a lookup's failure the call got past); 60558 is then reported at once, as itself. Elsewhere as setError.
void setVerdict(KXSO::SnapInfo* snapInfo, int number, const char* text);
// Whether the device carries a host error, or (a device of the current call) holds one of the error rank.
bool carriesHostError(KXSO::SnapInfo* snapInfo);
// Marks a device of the current call as failed when its status cannot say so (KxsoCallDevice).
void markFailed(KXSO::SnapInfo* snapInfo);
// The error of a device of the current call that stays failed to the end of the call: what is held
// for it is reported now (as the end of the call would). False when it carries none.
bool errorOfFailedDevice(KXSO::SnapInfo* snapInfo, int& number, std::string& text);
// A device that fails because another one of the batch failed (from) carries from's error. One that
// the batch's stop at from left unattempted (stoppedAt: from's position in the call, counted from 1)
// carries it with the text led by notAttemptedText.
void passOnError(KXSO::SnapInfo* from, KXSO::SnapInfo* dev, int stoppedAt = 0);
// "Not attempted: device N of this call failed: " and the stopping device's text (cut to KXSO_MSG_LEN).
std::string notAttemptedText(int stoppedAt, const std::string& text);

// A device of a batch for the length of one entry point. Every error report of the device, the
// engine's (KX_SMIS_SNAP::KxHeldErrors and reportError) and the plug-in interface's own (reportNow, as
// setError makes them), is held until the end of the call, and then the device's one report is made by
// one ranking: only for a device that failed (as its entry point counts, or marked), never for one that
// succeeded, so that a device's status and its error never contradict. A copy the array may hold
// unrecorded (60558), the engine's report or the plug-in interface's own (setError), is reported at once
// (after a held error, which then stands).
// Ranks, highest first; the first report of a rank stands, and the highest held is the one reported:
//   left         a copy the call made that could be neither recorded nor taken back (HoldLeft, 60558):
//                what the host must look after goes above any verdict held for the call's earlier steps;
//   verdict      a settling read's verdict on an unread outcome, or its own failure (HoldVerdict): it
//                replaces the report held for the unread answer and for any read the call got past;
//   error        the engine's reports (a refusal through the error table, a deciding or settling read
//                that failed, a lost answer no read settled) and the plug-in interface's own; a read's
//                failure (HoldReadFailure: a refused login on a lookup) ranks here too, until the
//                provider refuses a method of the device (MethodRefused, before or after the read):
//                the call got past the read, and its failure then ranks as a weak one;
//   fallback     a failure without a host number of its own (a refusal without an error-table row),
//                and after it the plug-in interface's own report of a step that failed without a reason
//                of its own (reportFallback, as setFallbackError makes them);
//   passed read  the failure of a read the call got past (HoldPassedRead: a step of reads the device's
//                work goes on past, a job's poll a read settles): every other report goes before it;
//                once the provider refused a method of the device it ranks as a weak one;
//   weak         a step the device got past (a tolerated step).
class KxsoCallDevice : public KX_SMIS_SNAP::KxDeviceRelay, public KX_SMIS_SNAP::KxHeldErrors {
public:
    explicit KxsoCallDevice(KXSO::SnapInfo* inner) : KxDeviceRelay(inner) {}

    void HoldError(int number, const char* text, bool logged) override;
    void HoldFallback(int number, const char* text, bool logged) override;
    void HoldWeak(int number, const char* text, bool logged) override;
    void HoldReadFailure(int number, const char* text, bool logged) override;
    void HoldPassedRead(int number, const char* text, bool logged) override;
    void HoldVerdict(int number, const char* text, bool logged) override;
    void HoldLeft(int number, const char* text, bool logged) override;
    void MethodRefused() override;
    // The engine's reports are held (the text is in the log already); 60558 is passed on at once.
    int reportError(int number, const char* text) override;
    // A report of the plug-in interface's own, held at the error rank: logged (level 2, unless logged
    // already) and kept only when the device holds or carries no error yet.
    int reportNow(int number, const char* text, bool logged = true);
    // The plug-in interface's own report of a step that failed without a reason of its own, held at
    // the fallback rank (logged at level 2 when kept, unless logged already).
    int reportFallback(int number, const char* text, bool logged = false);
    // A report made at once (60558): logged at level 2, and reported unless the device then carries an
    // error (the held one is reported first, and stands).
    int reportAtOnce(int number, const char* text);
    // A settling read's verdict (as setVerdict makes them): logged at level 2 and held at the verdict
    // rank; 60558 is reported at once.
    int reportVerdict(int number, const char* text);
    // The device failed, whatever its status reads (an outcome its status cannot show).
    void markFailed();
    // The status is the call's own once the call set it: a status an earlier call left says nothing of
    // this one.
    int setStatus(int status) override;
    bool statusSet();
    // End of the call: a device that failed (as its entry point counts, or marked) and carries no
    // error gets the highest held report; one that succeeded drops them all.
    void finish(bool failed);
    bool holding();
    // Whether the device holds a report of the error rank or above, or carries a host error.
    bool hasError();

private:
    enum Rank { kWeak, kPassedRead, kFallback, kError, kVerdict, kLeft, kRanks };
    // The held error first (it then stands), then the report when the device carries none.
    int passNow(int number, const char* text);
    // Reports the highest held report unless the device carries an error already, its text logged at
    // error level first when it is not in the log yet; the holds are spent either way. lowerToo: a
    // report below the error rank too (the end of a failed device's call); otherwise they are dropped.
    void reportHeld(bool lowerToo);
    // Whether the device carries a host error.
    bool carriesError();

    struct Held {
        bool set = false;
        int number = 0;
        std::string text;
        bool logged = false;
    };
    // Keeps the first report of a rank while no higher rank is held (m_Mutex held); true when kept.
    bool holdLocked(Rank rank, int number, const char* text, bool logged);

    std::mutex m_Mutex;
    bool m_MarkedFailed = false;
    bool m_StatusSet = false;
    // The provider refused a method of the device in this call.
    bool m_MethodRefused = false;
    // The held error is a read's failure (HoldReadFailure).
    bool m_ErrorIsReadFailure = false;
    Held m_Held[kRanks];
};

// The devices of one entry point's call, each seen through its KxsoCallDevice.
class KxsoCallDevices {
public:
    KxsoCallDevices(KXSO::SnapInfo** devices, int count);
    KXSO::SnapInfo** devices() { return m_Pointers.data(); }
    // End of the call: each device that failed reports the error it holds. A device fails when it is
    // marked, or when failed(status) is true of the status this call set; one whose status this call
    // never set has no success of this call to show and fails too. failed null: only a marked device
    // fails (an entry point whose statuses cannot show a failure).
    void finish(bool (*failed)(int status));

private:
    std::vector<std::unique_ptr<KxsoCallDevice>> m_Devices;
    std::vector<KXSO::SnapInfo*> m_Pointers;
};

// Per-device worker record of preparation and copy creation.
struct SnapshotInfo {
    KXSO::KXOSUtil* osUtil = nullptr;
    KXSO::SnapInfo* snapInfo = nullptr;
    LSISnapshot snapshot;
    const char* logTag = nullptr;
};

// 0 when every device counted, 1 when none, 2 otherwise (also 1 for an empty batch).
int kxsoBatchResult(int counted, int total);
// Reconciliation counts failures: 0 when none failed, 1 when all did, 2 otherwise.
int kxsoBatchResultFromFailures(int failed, int total);

// The largest buffer allocated at the host's asking (device list, HBA names, array list): 16 MiB.
constexpr size_t KXSO_MAX_HOST_BUFFER = 16u * 1024u * 1024u;
// Makes buf `size` zeroed bytes. False, buf untouched and allocText logged (level 2, under tag), when
// size is negative or above KXSO_MAX_HOST_BUFFER or the memory cannot be had.
bool kxsoHostBuffer(std::vector<char>& buf, long long size, KXSO::SnapInfo* snapInfo, const char* tag,
                    const char* allocText);

// Logs one line on the device (SnapInfo::logFormat with the tag) or, without a device, on o_logger
// at levelNoDevice. The text is formatted beforehand into a bounded buffer and handed on as text.
void kxsoLog(KXSO::SnapInfo* snapInfo, int level, int levelNoDevice, const char* tag, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// Formats into a buffer of bufSize bytes (cut, always terminated) and logs it with logMessage.
void kxsoLogMessage(KXSO::SnapInfo* snapInfo, int level, size_t bufSize, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Bounded printf into a std::string of at most bufSize - 1 characters.
std::string kxsoFormat(size_t bufSize, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---------------------------------------------------------------------------------------------
// Host text records and the unique identifier

// Reads one item of a host record {name:value,...}; true with value set, false with value untouched.
bool parseJsonString(KXSO::SnapInfo* snapInfo, std::string record, std::string item, std::string& value);
// The record with the value of every "hostPassword" item replaced by asterisks (for log lines).
std::string maskHostPassword(const std::string& record);
// Splits a unique identifier into its fields (eight-field mode when the engine is not 54 or f9
// reads "null"). True with the fields stored; false with every output untouched.
bool parseUniqueId(KXSO::SnapInfo* snapInfo, const char* uid, std::string& f1, std::string& f2, std::string& f3,
                   std::string& f4, std::string& f5, std::string& f6, std::string& f7, std::string& f8,
                   std::string& f9, std::string& f10);
// The snapshot engine id of the device's array record (0 when it has none).
short getSnapEngineType(KXSO::SnapInfo* snapInfo);
// The same, telling whether the host gave the array record at all: false (engine 0) when it answered
// that it could not, so that a caller that decides on the engine does not take 0 for an answer.
bool readSnapEngineType(KXSO::SnapInfo* snapInfo, short& engine);
// Field 1 of the device's stored unique identifier; "" when it cannot be read.
std::string getStorageArrayId(KXSO::SnapInfo* snapInfo);
// Field 7 of the device's stored unique identifier; "" on engine 54 when it reads "null", and ""
// when it cannot be read.
std::string getSnapDeviceUUID(KXSO::SnapInfo* snapInfo);

// Buffer sizes of the unique identifier.
constexpr size_t KXSO_UID_LEN = 4096;
// Builds a unique identifier from the copy's object: ten fields on engine 54 (pit: true), else
// eight. False (out untouched) when the text would not fit bufSize - 1 characters.
bool formatUniqueId(const LSISnapshot& snap, bool pit, std::string& out, size_t bufSize = KXSO_UID_LEN);

// ---------------------------------------------------------------------------------------------
// Device identification by SCSI inquiry

std::string trimSpaces(unsigned char* buf, size_t len);
std::string my_toupper(const std::string& text);
bool ignoreCaseCompare(const std::string& a, const std::string& b);
bool ignoreCaseFind(const std::string& a, const std::string& b);

struct OEMEntry {
    const char* vendor;
    const char* product;
};
// The built-in table of LSI-family vendor and product ids, ended by a row with a null vendor.
extern const OEMEntry OEMEntries[];

constexpr size_t KXSO_INQ_LEN = 255;
// Decoders of inquiry answers (reply: a KXSO_INQ_LEN-byte buffer).
void decodeStandardInquiry(unsigned char* reply, std::string& vendor, std::string& product);
void decodePageC8(const unsigned char* reply, std::string& arrayId, std::string& lunUuid);
std::string decodePage80(unsigned char* reply);
// Fills reply (KXSO_INQ_LEN bytes, zeroed by the caller) from a virtual-machine descriptor's
// "standardinqury" text: raw bytes below version 10, hex digits from version 10 on.
void decodeDescriptorInquiry(const std::string& text, long version, unsigned char* reply);

bool isSuuportedOEM(KXSO::SnapInfo* snapInfo, std::string vendor, std::string product);
bool getDevArrayInfo(KXSO::KXOSUtil* osUtil, KXSO::SnapInfo* snapInfo, const char* deviceName, std::string& vendor,
                     std::string& product, std::string& arrayId, std::string& lunUuid, bool skipOemCheck,
                     bool selectArray);
bool getDeviceSerialNumber(KXSO::SnapInfo* snapInfo, std::string deviceName, std::string& serial);
bool isControllerPathMatch(KXSO::SnapInfo* snapInfo, KXSO::KXOSUtil* osUtil, std::string deviceName,
                           std::string& controller);

// ---------------------------------------------------------------------------------------------
// Provider parameters and registry tunables

// Record fetched from the host, array id given.
bool initArrayParams(LSISnapshot& snap, KXSO::SnapInfo* snapInfo, const char* arrayId, bool select);
// Copy creation: the batch's cached record (filled by the first call), namespace from the service path.
bool initArrayParams(LSISnapshot& snap, KXSO::SnapInfo* snapInfo, const char* arrayId, std::string& cachedRecord);
// Record given (array id from its "arrayId" item).
bool initArrayParams(KXSO::SnapInfo* snapInfo, LSISnapshot& snap, const std::string& record, bool select);

// Integer tunable from section "~Vellomarch" (or "~Vellomarch/<instance>"); value untouched when absent.
bool GetRegInt(const char* instance, const char* key, int& value);
bool GetRegStr(const char* instance, const char* key, std::string& value);
// Writes a text tunable into the section GetRegStr reads it from; true when it was stored.
bool SetRegStr(const char* instance, const char* key, const char* value);
bool IsPasswordChanged(KXSO::SnapInfo* snapInfo, const char* arrayId, std::string& encrypted,
                       std::string& decrypted);

// ---------------------------------------------------------------------------------------------
// Array discovery and engine capability

bool getSnapEngineVendorCapability(KXSO::SnapInfo* snapInfo, KXSO::KXOSUtil* osUtil, short engineId,
                                   std::string& vendor, int& capability);
bool CheckandGetArrayID(KXSO::KXOSUtil* osUtil, KXSO::SnapInfo* snapInfo, std::string& arrayId,
                        const std::string& lunUuid, bool select);

// ---------------------------------------------------------------------------------------------
// Host identity, initiators, device lists and bus rescan

bool getHostIdentifier(KXSO::SnapInfo* snapInfo, std::string& hostId);
bool detectHBA(KXSO::SnapInfo* snapInfo, std::string& name, bool& iscsi, const std::string& arrayId,
               KXSO::KXOSUtil* osUtil, const std::string& hostId);
// The host's initiators of its preferred kind (FC or iSCSI) into list; every, when given, receives
// every initiator the host reported, of either kind, as the array names them (FC without colons,
// upper case): all of them are this host's, whichever kind the plug-in maps with.
bool detectHbalist(KXSO::SnapInfo* snapInfo, KXSO::KXOSUtil* osUtil, std::vector<std::string>& list,
                   const std::string& hostId, const std::string& arrayId, bool& iscsi,
                   std::vector<std::string>* every = nullptr);
std::string convertHbaList(KXSO::SnapInfo* snapInfo, const std::vector<std::string>& list, bool iscsi);
void refreshSystemBus(KXSO::SnapInfo* snapInfo, KXSO::KXOSUtil* osUtil, const std::vector<std::string>& initiators,
                      const std::vector<std::string>& devices, const std::string& hostId);
bool getDeviceList(KXSO::SnapInfo* snapInfo, std::vector<std::string>& devices, KXSO::KXOSUtil* osUtil,
                   const std::string& hostId, bool isVm, const std::string& vendor);
bool getAllDevicePaths(KXSO::SnapInfo* snapInfo, KXSO::KXOSUtil* osUtil, const std::vector<std::string>& devices,
                       const std::string& hostId, std::vector<std::string>& paths);
// Splits a device list text (the "*" separator; "*{modtype:vmware" when the text holds "vmware").
std::vector<std::string> splitDeviceList(const std::string& text);

// What the host preamble found.
struct KxsoHostPreamble {
    std::string hostId;
    std::string arrayId;
    bool isVm = false;
    std::vector<std::string> initiators;
    std::vector<std::string> everyInitiator;  // of either kind, as the array names them (detectHbalist)
    bool iscsi = false;
    std::string vendor;
    std::vector<std::string> devices;
    bool deviceListOk = false;
};
enum KxsoPreambleMode {
    KXSO_PREAMBLE_ISMAPPED,  // steps 1-6, device list result not tested
    KXSO_PREAMBLE_MAP,       // the same
    KXSO_PREAMBLE_UNMAP,     // steps 1-4 only; the caller runs the device list itself
};
// Every initiator of this host, of either kind, as the comma-joined text the masking reads take (FC
// ports without colons, upper-cased; iSCSI names as given), the preferred kind's first: the ports that
// decide whether a copy is mapped here. Logged on snapInfo under tag.
std::string everyInitiatorText(KXSO::SnapInfo* snapInfo, const char* tag, const KxsoHostPreamble& host);
// Steps 1 to 6 of the host preamble for the entry point tag. False: the failure was reported on the
// device concerned; when the preamble is the entry point's own (failsCall), the batch result is 1 and
// every other device carries the failure as not attempted. A step of another operation (failsCall
// false) leaves the other devices to that operation.
bool runHostPreamble(KXSO::SnapInfo** devices, int count, KXSO::KXOSUtil* osUtil, const char* tag,
                     KxsoPreambleMode mode, KxsoHostPreamble& out, bool failsCall = true);
