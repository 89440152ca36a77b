/*
 * Builds a world for testing the plug-in's batch entry points: a simulated storage array, a host
 * session with its catalogue of devices, and a temporary directory holding their files. Batches go
 * through run, runWith or call, where wrap puts recording, refusing wrappers around the host's
 * objects before the entry point sees them. Afterwards checkReports compares each device's final
 * status with the errors recorded for it and fails the test when they disagree. The actor
 * functions change the array's repository directly, so the host learns of such a change only at
 * its next rescan.
 */
#include "ops/OpsWorld.h"

#include "cim/CIMClient.h"
#include "include/KxSnapshot.h"
#include "platform/KXPassword.h"
#include "sim/AspectMethods.h"
#include "sim/ElementReplicaMethods.h"
#include "sim/MaskingMethods.h"
#include "sim/MethodSupport.h"
#include "sim/ProvisioningMethods.h"
#include "sim/ReplicationMethods.h"
#include "sim/SettingsStateMethods.h"
#include "sim/SimTestSupport.h"
#include "sim/SyncMethods.h"
#include "sim/eseries/EseriesGroups.h"
#include "sim/generic/SnapshotReplicas.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <unistd.h>

namespace opstest {

using namespace kxcim;

namespace {

const char* const kUser = "ops-user";
const char* const kPassword = "ops-pw-7d1";

// Gives a volume id of 32 hex characters: 24 fixed ones, then the number counted up from 5F000000.
// For n = 10 the last eight are 5F00000A. Different n give different ids, which the extra volumes
// rely on, since they are looked up by id.
std::string newUuid(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "60080E50001F2A1B00001234%08X", 0x5F000000u + static_cast<unsigned>(n));
    return buf;
}

CIMObjectPath pathOf(const CIMInstance& inst) { return inst.getPath(); }

// Turns a null argument into the visible text "(null)", because building a std::string from a null
// pointer is undefined and the records must still show that null was passed.
std::string text(const char* s) { return s ? std::string(s) : std::string("(null)"); }

// Expects an array ended by a null pointer. A null array gives "(null)" and an array with no
// entries gives "", so a record tells the two apart.
std::string joined(const char* const* list) {
    if (list == nullptr) return "(null)";
    std::string out;
    for (const char* const* p = list; *p != nullptr; ++p) out += (p == list ? "" : ",") + std::string(*p);
    return out;
}

bool has(const std::vector<int>& ids, int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// How many entry-point calls of OpsWorld's (run, runWith, call) this thread is inside: a batch entry
// point reached with none is a test's own direct call, whose reports nothing would check.
thread_local int t_CheckedCalls = 0;
// Counts in its constructor and uncounts in its destructor, so the count comes back down when an
// entry point throws as well. A counter rather than a flag lets one checked call run inside
// another on the same thread.
struct CheckedCall {
    CheckedCall() { ++t_CheckedCalls; }
    ~CheckedCall() { --t_CheckedCalls; }
    CheckedCall(const CheckedCall&) = delete;
    CheckedCall& operator=(const CheckedCall&) = delete;
};

}  // namespace

// The entry point as the test executables link it: only through OpsWorld's own calls.
int checkedEntry(BatchFn real, const char* name, KXSO::SnapInfo** devices, short count, KXSO::KXOSUtil* os) {
    // ADD_FAILURE marks the test failed without leaving the function, so the real entry point
    // still runs and the test goes on to its own expectations.
    if (t_CheckedCalls == 0)
        ADD_FAILURE() << name << " was called directly: its reports are not checked; call it through OpsWorld::run, "
                      << "runWith or call";
    return real(devices, count, os);
}

// The calls one batch made on its host objects, in the order they were answered. The mutex guards
// the list, since more than one thread of a batch may add to it while a test reads it through
// calls.
struct OpsWorld::CallRecord {
    std::mutex mutex;
    std::vector<HostCall> calls;

    // Hands the result back unchanged, so a wrapper can record and return in one expression. The
    // result is kept as a long long whatever its type; a false from a bool method is recorded as
    // 0.
    template <class R>
    R add(int device, const char* op, std::vector<std::string> args, R result) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(HostCall{device, op, std::move(args), static_cast<long long>(result)});
        return result;
    }
};

namespace {

// A device object that forwards to the host's, refusing as told and recording each call.
template <class Record>
class WrappedSnapInfo : public KXSO::SnapInfo {
public:
    // The wrapped object is borrowed, not owned, and the record is held by reference, so both must
    // outlive the calls made through this wrapper. An engineId below 0 in the refusals means that
    // the array's own engine is reported.
    WrappedSnapInfo(KXSO::SnapInfo* in, int index, DeviceRefusals refusals, std::vector<int> refusedEverywhere,
                    bool throws, Record& record,
                    std::function<void(int, int, const std::string&)> onLog = nullptr, int keptLogLevel = 0,
                    bool rememberConfig = false)
        : m_In(in), m_Index(index), m_R(std::move(refusals)), m_RefusedEverywhere(std::move(refusedEverywhere)),
          m_Throws(throws), m_Record(record), m_OnLog(std::move(onLog)), m_KeptLogLevel(keptLogLevel),
          m_RememberConfig(rememberConfig) {}
    int getSnapName(char* b, unsigned short& l) override {
        // The failing call is recorded with -1 before the throw; after it there would be no chance
        // to, and a test could not see that the call was made.
        if (m_Throws) {
            rec("getSnapName", {}, -1);
            throw std::runtime_error("host object failure");
        }
        // The host's call is an argument of rec, so it has finished, and has set the buffer and
        // length, before the record is added. The same holds for the other forwarding methods
        // here; a host call that throws leaves no record.
        return rec("getSnapName", {}, m_In->getSnapName(b, l));
    }
    // Takes one of four paths: a refusal, the remembered record, the host's own answer, or the
    // host's record with the engine number replaced. The remembered record is used only when no
    // engine is replaced.
    int getArrayInfo(char* b, unsigned short& l) override {
        if (m_R.arrayInfo) {
            // A refused read leaves an empty string rather than the caller's old bytes, provided
            // there is a buffer with room for the terminator.
            if (b != nullptr && l > 0) b[0] = '\0';
            return rec("getArrayInfo", {}, 1);
        }
        if (m_R.engineId < 0 && m_RememberConfig) {
            // The record is read from the host once, like the configuration values (until another
            // array is selected); a buffer too small, or a record the host does not give, goes to it.
            if (m_ArrayInfo.empty()) {
                // 65535 is the largest size an unsigned short can carry, so this first read offers
                // the host as much room as the interface allows, whatever the caller's own buffer
                // holds.
                std::vector<char> buf(65535, '\0');
                unsigned short size = static_cast<unsigned short>(buf.size());
                if (m_In->getArrayInfo(buf.data(), size) == 0) m_ArrayInfo = buf.data();
            }
            // The extra 1 is the terminating zero: a record of 99 characters needs l to be at
            // least 100. On this path l is left as the caller gave it.
            if (!m_ArrayInfo.empty() && b != nullptr && m_ArrayInfo.size() + 1 <= l) {
                std::memcpy(b, m_ArrayInfo.c_str(), m_ArrayInfo.size() + 1);
                return rec("getArrayInfo", {}, 0);
            }
        }
        if (m_R.engineId < 0) return rec("getArrayInfo", {}, m_In->getArrayInfo(b, l));
        // The record with this device's engine in place of the array's.
        std::vector<char> buf(65535, '\0');
        // The record is read into a buffer of its own, not the caller's, because the replaced
        // engine number may have more digits than the old one and the length has to be judged
        // after the change.
        unsigned short size = static_cast<unsigned short>(buf.size());
        if (m_In->getArrayInfo(buf.data(), size) != 0) {
            if (b != nullptr && l > 0) b[0] = '\0';
            return rec("getArrayInfo", {}, 1);
        }
        std::string record(buf.data());
        const std::string key = "engineId:";
        const std::size_t at = record.find(key);
        if (at != std::string::npos) {
            // The old number runs from the end of the key to the next comma or closing brace. With
            // "engineId:54," at position 0, the key is 9 long and the comma is at 11, so 11 - 0 -
            // 9 = 2 characters are replaced. With no delimiter after it, the rest of the text is
            // replaced, as replace stops at the end of the string.
            const std::size_t end = record.find_first_of(",}", at);
            record.replace(at + key.size(), end - at - key.size(), std::to_string(m_R.engineId));
        }
        // When the record does not fit, the caller gets answer 1, an empty buffer if there is one,
        // and in l the size needed with the terminator, so it can ask again with a larger buffer.
        if (b == nullptr || record.size() + 1 > l) {
            if (b != nullptr && l > 0) b[0] = '\0';
            l = static_cast<unsigned short>(record.size() + 1);
            return rec("getArrayInfo", {}, 1);
        }
        std::memcpy(b, record.c_str(), record.size() + 1);
        return rec("getArrayInfo", {}, 0);
    }
    int selectArray(const char* a) override {
        // The remembered answers are dropped before the host is asked, and also when the selection
        // is refused. Without this a batch over two arrays would read the first one's settings for
        // the second.
        m_Config.clear();  // the configuration and record read next are that array's
        m_ArrayInfo.clear();
        return rec("selectArray", {text(a)}, m_R.selectArray ? 1 : m_In->selectArray(a));
    }
    int getHostId(char* b, unsigned short& l) override { return rec("getHostId", {}, m_In->getHostId(b, l)); }
    int setSnapFlag(int f) override { return rec("setSnapFlag", {std::to_string(f)}, m_In->setSnapFlag(f)); }
    unsigned int getSnapFlags() override { return rec("getSnapFlags", {}, m_In->getSnapFlags()); }
    int getStatus() override { return rec("getStatus", {}, m_In->getStatus()); }
    int setStatus(int s) override { return rec("setStatus", {std::to_string(s)}, m_In->setStatus(s)); }
    int getDevicePath(char* b, unsigned short& l) override { return rec("getDevicePath", {}, m_In->getDevicePath(b, l)); }
    int getSnapDevicePath(char* b, unsigned short& l) override {
        return rec("getSnapDevicePath", {}, m_In->getSnapDevicePath(b, l));
    }
    int setSnapDevicePath(const char* n) override {
        return rec("setSnapDevicePath", {text(n)}, m_In->setSnapDevicePath(n));
    }
    // Ids listed in getMetadataIds are refused with answer 1 and an empty buffer, and the host is
    // not asked. The same list rules getMetadataString.
    int getMetadata(int id, char* b, unsigned short& l) override {
        if (has(m_R.getMetadataIds, id)) {
            if (b != nullptr && l > 0) b[0] = '\0';
            return rec("getMetadata", {std::to_string(id)}, 1);
        }
        return rec("getMetadata", {std::to_string(id)}, m_In->getMetadata(id, b, l));
    }
    int setMetadata(int id, const char* t) override {
        // A refused write never reaches the host, so the value stored before stays in place; the
        // record still shows the id and text the caller tried to write.
        return rec("setMetadata", {std::to_string(id), text(t)}, refusesSet(id) ? 1 : m_In->setMetadata(id, t));
    }
    int reportError(int n, const char* t) override {
        return rec("reportError", {std::to_string(n), text(t)}, m_In->reportError(n, t));
    }
    int getError(int& c, char* t, int l) override { return rec("getError", {}, m_In->getError(c, t, l)); }
    int logMessage(int level, const char* t) override {
        // Lines below the kept level are answered 0 without being stored by the host, but the
        // onLog callback still gets them. With a kept level of 2, a level 1 line goes to the
        // callback only. Log lines are not added to the call record.
        const int rc = level < m_KeptLogLevel ? 0 : m_In->logMessage(level, t);
        if (m_OnLog) m_OnLog(m_Index, level, text(t));
        return rc;
    }
    // Variable arguments cannot be passed on to another variadic method, so the text is formatted
    // here first. Text beyond 8191 characters is cut off by vsnprintf.
    int logFormat(int level, const char* tag, const char* format, ...) override {
        char buf[8192];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(buf, sizeof buf, format, ap);
        va_end(ap);
        // The finished text goes through "%s" because it may contain percent signs, which the host
        // would otherwise take as conversions with no arguments behind them.
        const int rc = level < m_KeptLogLevel ? 0 : m_In->logFormat(level, tag, "%s", buf);
        if (m_OnLog) m_OnLog(m_Index, level, buf);
        return rc;
    }
    // Must agree with the engineId that getArrayInfo writes into its record, so both take the
    // number from the same refusal field.
    unsigned short getEngineId() override {
        return rec("getEngineId", {},
                   m_R.engineId >= 0 ? static_cast<unsigned short>(m_R.engineId) : m_In->getEngineId());
    }
    int getConfigNumber(const char* k, int& v) override {
        // A null key cannot be made into a map key, so it goes straight to the host, as does every
        // call when remembering is off.
        if (!m_RememberConfig || k == nullptr) return rec("getConfigNumber", {text(k)}, m_In->getConfigNumber(k, v));
        // Answered 1 with the number, or 0 leaving it as it was.
        auto known = m_Config.find("number:" + std::string(k));
        if (known == m_Config.end()) {
            // The host is asked with a copy that starts as the caller's value, so a key without a
            // number does not touch v. The answer 0 is remembered too, and the host is not asked
            // again for an absent key.
            int n = v;
            const int rc = m_In->getConfigNumber(k, n);
            // The prefix keeps the three forms of reading apart: the same key may be read as
            // number, string and text, and their answers mean different things. The number is
            // stored as text because all forms share one map.
            known = m_Config.emplace("number:" + std::string(k), std::make_pair(rc, std::to_string(n))).first;
        }
        if (known->second.first == 1) v = std::stoi(known->second.second);
        return rec("getConfigNumber", {text(k)}, known->second.first);
    }
    int getConfigString(const char* k, char* b, int& l) override {
        // Without a buffer of at least one byte there is nowhere to copy a remembered value, so
        // such calls are left to the host.
        if (!m_RememberConfig || k == nullptr || b == nullptr || l <= 0)
            return rec("getConfigString", {text(k)}, m_In->getConfigString(k, b, l));
        // A value that fits is copied and answered 0; an absent one answers 1 with "" in the buffer.
        // A buffer too small goes to the host, which says the size needed.
        auto known = m_Config.find("string:" + std::string(k));
        // An absent key (answer 1) fits any buffer that gets this far, as its value is "" and
        // needs one byte. A present value needs its length plus the terminator: "abc" is copied
        // when l is 4 or more.
        if (known != m_Config.end() && (known->second.first == 1 || known->second.second.size() + 1 <= std::size_t(l))) {
            std::memcpy(b, known->second.second.c_str(), known->second.second.size() + 1);
            return rec("getConfigString", {text(k)}, known->second.first);
        }
        const int given = l;
        const int rc = m_In->getConfigString(k, b, l);
        // An answer is remembered only if the host left l unchanged: the remembered path does not
        // set l, so a call that changed it could not be repeated faithfully. If the key is already
        // known, emplace keeps the first entry.
        if ((rc == 0 || rc == 1) && l == given)
            m_Config.emplace("string:" + std::string(k), std::make_pair(rc, rc == 0 ? std::string(b) : std::string()));
        return rec("getConfigString", {text(k)}, rc);
    }
    int setMetadataString(int id, const char* t) override {
        return rec("setMetadataString", {std::to_string(id), text(t)},
                   refusesSet(id) ? 1 : m_In->setMetadataString(id, t));
    }
    int getValue(int id, int& v) override { return rec("getValue", {std::to_string(id)}, m_In->getValue(id, v)); }
    int getControlHostId() override { return rec("getControlHostId", {}, m_In->getControlHostId()); }
    int getSourceDevice(std::string& n) override { return rec("getSourceDevice", {}, m_In->getSourceDevice(n)); }
    // A refused id answers 0 here, where getMetadata answers 1, and t is left as it was. Keep the
    // two apart when changing refusals.
    int getMetadataString(int id, std::string& t) override {
        return rec("getMetadataString", {std::to_string(id)},
                   has(m_R.getMetadataIds, id) ? 0 : m_In->getMetadataString(id, t));
    }
    int getConfigText(const char* k, std::string& t) override {
        if (!m_RememberConfig || k == nullptr) return rec("getConfigText", {text(k)}, m_In->getConfigText(k, t));
        auto known = m_Config.find("text:" + std::string(k));
        if (known == m_Config.end()) {
            // Read into a string of its own, so that the caller's text changes only on answer 1,
            // both the first time and from memory.
            std::string value;
            const int rc = m_In->getConfigText(k, value);
            known = m_Config.emplace("text:" + std::string(k), std::make_pair(rc, value)).first;
        }
        if (known->second.first == 1) t = known->second.second;
        return rec("getConfigText", {text(k)}, known->second.first);
    }

private:
    // A write is refused if the id is listed for this device or in the list that applies to all
    // devices of the batch.
    bool refusesSet(int id) const { return has(m_R.setMetadataIds, id) || has(m_RefusedEverywhere, id); }
    template <class R>
    R rec(const char* op, std::vector<std::string> args, R result) {
        // Adds the device's place in the batch to each record; checkReports uses that number to
        // match calls with catalogue rows.
        return m_Record.add(m_Index, op, std::move(args), result);
    }

    KXSO::SnapInfo* m_In;
    // Position in the device array given to the entry point, counted from 0; it is not the
    // catalogue's device id.
    int m_Index;
    DeviceRefusals m_R;
    std::vector<int> m_RefusedEverywhere;
    bool m_Throws;
    // The record lives in the world's m_Wrappers beside this wrapper, so the reference stays valid
    // after the batch for a thread that is still using it.
    Record& m_Record;
    std::function<void(int, int, const std::string&)> m_OnLog;
    int m_KeptLogLevel;
    // Configuration answers of this call, by form and key (answer, value), when remembered.
    bool m_RememberConfig;
    // The key is the form and the name, as in "number:KEY"; the value is the host's answer code
    // and the text it gave. A new wrapper is made for each batch, so a changed setting is seen by
    // the next one.
    std::map<std::string, std::pair<int, std::string>> m_Config;
    std::string m_ArrayInfo;  // the array record of this call, when remembered ("" until read)
};

// The host's OS utility, refusing as told and recording each call. Its engine records are the
// host's, with the refusals' records in place of theirs.
template <class Record>
class WrappedOSUtil : public KXSO::KXOSUtil {
public:
    WrappedOSUtil(KXSO::KXOSUtil* in, const std::vector<kxhost::EngineRecord>& engines, const OpsWorld::Refusals& r,
                  Record& record)
        : m_In(in), m_R(r), m_Record(record) {
        // The host's engines are set first and the refusals' records second, so for an engine id
        // in both lists the refusal's text is the one set last.
        for (const kxhost::EngineRecord& e : engines) setEngineRecord(e.engineId, kxhost::engineRecordText(e));
        for (const auto& [id, text] : m_R.engineRecords) setEngineRecord(id, text);
    }
    int rescanDevices(const char* h, const char* const* i, const char* const* d) override {
        return rec("rescanDevices", {text(h), joined(i), joined(d)}, m_In->rescanDevices(h, i, d));
    }
    int listDevices(const char* h, const char* v, char s, int size, char* b) override {
        // Plays a host with no devices. A buffer with room for the terminator gets "" and answer
        // 0; otherwise the answer is 1, the size an empty list needs.
        if (m_R.listDevicesEmpty) {
            int rc = 1;
            if (b != nullptr && size >= 1) {
                b[0] = '\0';
                rc = 0;
            }
            return rec("listDevices", {text(h), text(v)}, rc);
        }
        return rec("listDevices", {text(h), text(v)}, m_In->listDevices(h, v, s, size, b));
    }
    int listArrays(const char* v, char s, int size, char* b) override {
        if (m_R.arrays) {
            std::string t;
            // Joins the names with the caller's separator and none at the front. Two names of 32
            // characters give 65 characters, so the size needed is 66.
            for (const std::string& a : *m_R.arrays) t += (t.empty() ? "" : std::string(1, s)) + a;
            int rc = static_cast<int>(t.size() + 1);
            // Answers 0 when the list was copied, otherwise the size the buffer must have. A
            // caller may pass no buffer first to learn that size.
            if (b != nullptr && size >= rc) {
                std::memcpy(b, t.c_str(), t.size() + 1);
                rc = 0;
            }
            return rec("listArrays", {text(v)}, rc);
        }
        return rec("listArrays", {text(v)}, m_In->listArrays(v, s, size, b));
    }
    bool detectInitiatorList(const char* h, const char* a, char* l, unsigned short& ls, char* t, unsigned short& ts,
                             unsigned short r) override {
        // A refusal sets both lengths to 0 and leaves the two buffers alone, so a caller must go
        // by the answer or the lengths, not by the buffers' contents.
        if (m_R.failInitiatorList) {
            ls = 0;
            ts = 0;
            return rec("detectInitiatorList", {text(h), text(a)}, false);
        }
        return rec("detectInitiatorList", {text(h), text(a)}, m_In->detectInitiatorList(h, a, l, ls, t, ts, r));
    }
    bool detectInitiator(const char* h, const char* a, char* b, unsigned short& size, bool& iscsi) override {
        // Calls are counted from 1 over this wrapper's life, which is one batch. With
        // failInitiatorFromCall at 2 the first call reaches the host and the second and later ones
        // fail; 0 refuses none. The counter is atomic so that calls from several threads get
        // different numbers.
        const int call = ++m_InitiatorCalls;
        if (m_R.failInitiatorFromCall > 0 && call >= m_R.failInitiatorFromCall) {
            size = 0;
            return rec("detectInitiator", {text(h), text(a)}, false);
        }
        return rec("detectInitiator", {text(h), text(a)}, m_In->detectInitiator(h, a, b, size, iscsi));
    }
    int getArrayDetails(const char* n, char* b, unsigned short& s) override {
        return rec("getArrayDetails", {text(n)}, m_In->getArrayDetails(n, b, s));
    }
    int getEngineId() override { return rec("getEngineId", {}, m_In->getEngineId()); }
    int getOperationType() override { return rec("getOperationType", {}, m_In->getOperationType()); }

private:
    template <class R>
    R rec(const char* op, std::vector<std::string> args, R result) {
        // Device -1 marks a call on the OS utility. It keeps these calls out of the per-device
        // check, which skips negative numbers.
        return m_Record.add(-1, op, std::move(args), result);
    }

    KXSO::KXOSUtil* m_In;
    // A copy, not a reference: the refusals handed to wrap can be a temporary that is gone before
    // the batch makes its first call.
    const OpsWorld::Refusals m_R;
    Record& m_Record;
    std::atomic<int> m_InitiatorCalls{0};
};

}  // namespace

// The order of the steps matters. The fixture is loaded before the simulator starts, the simulator
// starts before its port is put into the array record, and the key file exists before the password
// is encrypted with it. A step that fails throws, and then the destructor does not run.
OpsWorld::OpsWorld(WorldOptions options) : m_Options(std::move(options)), m_Record(std::make_shared<CallRecord>()) {
    const char* base = std::getenv("TMPDIR");
    std::string dir = base && *base ? base : "/tmp";
    std::error_code shm;
    // Files go to memory only when asked for and when /dev/shm is a writable directory; otherwise
    // the temporary directory chosen above is kept. The error_code form makes a missing directory
    // answer false instead of throwing.
    if (m_Options.memoryFiles && std::filesystem::is_directory("/dev/shm", shm) && ::access("/dev/shm", W_OK) == 0)
        dir = "/dev/shm";
    std::string tmpl = dir + "/kxops-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs the string's own writable characters, and
    // m_Dir must be read from tmpl after the call. Each world gets its own directory, so worlds
    // can exist side by side on disk.
    if (!::mkdtemp(&tmpl[0])) throw std::runtime_error("mkdtemp failed");
    m_Dir = tmpl;
    // The clock is a member of this world and is reached through a pointer from here on; the
    // destructor takes the pointer back before the member is destroyed.
    KxSetClock(&m_Clock);

    kxsim::SimulatorOptions so;
    so.user = kUser;
    so.password = kPassword;
    if (m_Options.https) {
        // The certificates are copied into m_Dir because certDir goes out of scope at the end of
        // this block, while the simulator and later client connections use the files for the life
        // of the world.
        simtest::TempDir certDir;
        simtest::TestCerts certs(certDir);
        for (const char* f : {"ca.pem", "server.pem", "server.key"})
            std::filesystem::copy_file(certDir.path() + "/" + f, m_Dir + "/" + f,
                                       std::filesystem::copy_options::overwrite_existing);
        so.https = true;
        so.certFile = m_Dir + "/server.pem";
        so.keyFile = m_Dir + "/server.key";
        // The plug-in must trust the authority that signed the simulator's certificate; the
        // registry value points it to the copied ca.pem.
        m_Registry.set("Vellomarch", "KX_SMIS_SSL_TRUSTSTORE", m_Dir + "/ca.pem");
    }
    m_Sim = std::make_unique<kxsim::Simulator>(so);
    const int extra = m_Options.extraVolumes;
    const bool replicas = m_Options.snapshotReplicas;
    kxsim::eseries::GroupOptions groupOptions;
    groupOptions.groupJob = m_Options.groupJob;
    // Runs once, to fill the repository: the base array, then the models and methods of each
    // service, then any extra volumes. The option values are captured as copies.
    m_Sim->loadFixture([this, extra, replicas, groupOptions](kxsim::Repository& r) {
        kxsim::EseriesFixtureOptions fx;
        m_Info = kxsim::loadEseriesFixture(r, fx);
        kxsim::masking::installMaskingMethods(r);
        kxsim::provisioning::addProvisioningModel(r, fx.nameSpace, fx.prefix, fx.systemName);
        kxsim::provisioning::installProvisioningMethods(r);
        kxsim::replication::installReplicationMethods(r);
        kxsim::sync::installSyncMethods(r);
        kxsim::elementreplica::installElementReplicaMethods(r);
        kxsim::aspects::installAspectMethods(r);
        kxsim::settings::installSettingsStateMethods(r, fx.nameSpace, fx.prefix);
        kxsim::eseries::installEseriesGroupMethods(r, fx.nameSpace, fx.prefix, groupOptions);
        if (replicas) {
            kxsim::replication::addReplicationModel(r, fx.nameSpace, fx.prefix, fx.systemName);
            kxsim::generic::installSnapshotReplicas(r, fx.nameSpace, fx.prefix);
        }
        m_Volumes = m_Info.volumeIds;
        if (extra <= 0) return;
        const std::string& ns = m_Info.nameSpace;
        // The first volume of the fixture is the pattern for all extra ones, so the fixture must
        // have at least one volume.
        const CIMInstance model = *r.instancesOf(ns, "CIM_StorageVolume").front();
        const CIMObjectPath modelPath = pathOf(model);
        // Only the links to the system and to the pool are copied. Mappings to hosts are not among
        // them, so an extra volume begins unmapped until addSources or a test maps it. They are
        // gathered as values before the loop below adds instances to the repository being read.
        std::vector<CIMInstance> assocs;
        for (const CIMInstance* a : r.referencesTo(ns, modelPath, "", ""))
            if (a->getClassName().getString() == String("CIM_SystemDevice") ||
                a->getClassName().getString() == String("CIM_AllocatedFromStoragePool"))
                assocs.push_back(*a);
        for (int i = 0; i < extra; ++i) {
            CIMInstance v = model.clone();
            const std::string id = newUuid(i);
            // DeviceID and Name get the same id because lookups use either: addSources compares
            // Name, while removeMember and hideFrom compare DeviceID.
            v.getProperty(v.findProperty(CIMName("DeviceID"))).setValue(CIMValue(String(id.c_str())));
            v.getProperty(v.findProperty(CIMName("Name"))).setValue(CIMValue(String(id.c_str())));
            char name[24];
            std::snprintf(name, sizeof name, "Extra_%03d", i);
            v.getProperty(v.findProperty(CIMName("ElementName"))).setValue(CIMValue(String(name)));
            // The clone still carries the pattern's path. It is cleared here, and the path of the
            // new volume is taken from addInstance.
            v.setPath(CIMObjectPath());
            CIMObjectPath vp = r.addInstance(ns, v);
            for (const CIMInstance& a : assocs) {
                CIMInstance c = a.clone();
                for (Uint32 k = 0; k < c.getPropertyCount(); ++k) {
                    CIMProperty& p = c.getProperty(k);
                    if (p.getValue().getType() != CIMTYPE_REFERENCE) continue;
                    CIMObjectPath ref;
                    p.getValue().get(ref);
                    // Only the end that points to the pattern volume is turned to the new one. In
                    // a link from a pool to the volume, the pool end stays, so the new volume
                    // belongs to the same pool.
                    if (kxsim::Repository::samePath(ref, modelPath)) p.setValue(CIMValue(vp));
                }
                c.setPath(CIMObjectPath());
                r.addInstance(ns, c);
            }
            m_Volumes.push_back(id);
        }
    });
    // From here on requests are answered. port() is read further down, after the start.
    m_Sim->start();

    m_Host = std::make_unique<kxhost::HostSession>(m_Dir + "/host.db",
                                                   std::make_shared<kxhost::SimulatorSource>(*m_Sim));
    kxhost::Catalogue& c = m_Host->catalogue();
    // This host's FC port and iSCSI name: its array host holds both.
    c.setInitiators({kxhost::Initiator{m_Info.initiators[0], 0}, kxhost::Initiator{m_Info.initiators[1], 1}});
    c.putEngine(kxhost::EngineRecord{54, "LSI", 0});
    // The engine number stands in three places that must agree: the engine record, this setting
    // and the array record below. useEngine changes all three together.
    c.setSetting(kxhost::keys::kEngineId, "54");
    c.setSetting(kxhost::keys::kControlHostId, "1");
    const std::string keyFile = m_Host->keyFile();
    std::string error;
    if (!KXPassword::createKeyFile(keyFile, &error)) throw std::runtime_error("key file: " + error);
    std::string enc;
    KXPassword pw(keyFile);
    // An arrayPassword option changes only what the host stores; the simulator keeps its own
    // password. A test can thus give the host credentials that do not match the array's.
    const std::string plain = m_Options.arrayPassword.empty() ? kPassword : m_Options.arrayPassword;
    if (!pw.encrypt(plain.c_str(), enc)) throw std::runtime_error("cannot encrypt the array password");
    kxhost::ArrayRecord a;
    a.arrayId = m_Info.systemName;
    a.engineId = 54;
    a.providerHost = "127.0.0.1";
    a.user = kUser;
    a.passwordEnc = enc;
    a.port = m_Sim->port();
    a.https = m_Options.https;
    c.putArray(a);
    // This world's registry file (the host's key file among its values), not one a former world named.
    ::unsetenv("KX_REGISTRY_FILE");
    // Exported after the former value is cleared, and before m_Registry is turned to the same
    // file, so that later registry changes by a test go where this host's settings are.
    m_Host->exportEnvironment();
    m_Registry.useFile(m_Host->registryPath());
    m_Registry.set("Vellomarch", "KX_PASSWORD_KEY_FILE", keyFile);
    // Every batch's host objects are recorded, and refuse what setRefusals asked.
    m_Host->setObjectWrapper([this](std::vector<KXSO::SnapInfo*>& devices, KXSO::KXOSUtil*& os) {
        wrap(m_Refusals ? *m_Refusals : Refusals(), devices, os);
    });
}

// The host goes first because its source refers to the simulator. The clock is taken back before
// the member behind it is destroyed, and the directory is removed once nothing uses its files. The
// error_code form of remove_all keeps a failed removal from throwing out of the destructor.
OpsWorld::~OpsWorld() {
    m_Host.reset();
    m_Sim.reset();
    KxSetClock(nullptr);
    ::unsetenv("KX_REGISTRY_FILE");
    std::error_code ec;
    std::filesystem::remove_all(m_Dir, ec);
}

// Makes the volumes into source devices of a job: maps each to this host if needed, rescans so the
// host sees them, then adds a catalogue row for each. The ids come back in the order of volumeIds.
// An unknown volume, or one the host does not see after the rescan, throws.
std::vector<std::int64_t> OpsWorld::addSources(const std::vector<std::string>& volumeIds, const std::string& job,
                                               unsigned snapFlags) {
    const std::string ns = m_Info.nameSpace;
    // Filled while the repository is at hand and used again after the rescan, when the catalogue
    // rows need each volume's array.
    std::map<std::string, std::string> arrayOf;  // volume id -> its system
    m_Sim->withRepository([&](kxsim::Repository& r) {
        for (const std::string& id : volumeIds) {
            const CIMInstance* vol = nullptr;
            for (const CIMInstance* v : r.instancesOf(ns, "CIM_StorageVolume")) {
                String name;
                v->getProperty(v->findProperty(CIMName("Name"))).getValue().get(name);
                if (std::string(name.getCString()) == id) vol = v;
            }
            if (vol == nullptr) throw std::runtime_error("no such volume: " + id);
            String system;
            vol->getProperty(vol->findProperty(CIMName("SystemName"))).getValue().get(system);
            arrayOf[id] = system.getCString();
            // A volume that already has any mapping keeps it and gets no second one. The same
            // volume can therefore be given to several jobs.
            if (!r.referencesTo(ns, vol->getPath(), "CIM_ProtocolControllerForUnit", "").empty()) continue;
            // This host's view on the volume's array.
            CIMObjectPath view;
            for (const CIMInstance* c : r.instancesOf(ns, "CIM_SCSIProtocolController")) {
                String s, e;
                c->getProperty(c->findProperty(CIMName("SystemName"))).getValue().get(s);
                c->getProperty(c->findProperty(CIMName("ElementName"))).getValue().get(e);
                // The same host name can have a view on each array, so the system must match as
                // well; otherwise a volume of the second array would be mapped through the first
                // one's view.
                if (s == system && std::string(e.getCString()) == m_Info.hostNames[0]) view = c->getPath();
            }
            CIMInstance pc(CIMName("CIM_ProtocolControllerForUnit"));
            pc.addProperty(CIMProperty(CIMName("Antecedent"), CIMValue(view)));
            pc.addProperty(CIMProperty(CIMName("Dependent"), CIMValue(vol->getPath())));
            // The counter belongs to the world and goes up by one for each mapping made here, so
            // these mappings get different unit numbers over all calls.
            pc.addProperty(CIMProperty(CIMName("DeviceNumber"), CIMValue(String(std::to_string(m_NextLun++).c_str()))));
            pc.addProperty(CIMProperty(CIMName("DeviceAccess"), CIMValue(Uint16(2))));
            r.addInstance(ns, pc);
        }
    });
    // Must come after the mappings and before hostPathOf, which finds only devices the host's last
    // scan showed as present.
    m_Host->devices().rescan();
    std::vector<std::int64_t> ids;
    // Numbering goes on from the rows the job already has. A second call for job "a" with two rows
    // names its first device snap_a_2, so snap names do not repeat within a job.
    int n = static_cast<int>(cat().devices(job).size());
    for (const std::string& id : volumeIds) {
        const std::string path = hostPathOf(id);
        if (path.empty()) throw std::runtime_error("source volume not seen by the host: " + id);
        ids.push_back(cat().addDevice(job, path, arrayOf[id], "snap_" + job + "_" + std::to_string(n++), snapFlags));
    }
    return ids;
}

// The array is made at the first call; later calls only return its volumes. An empty system name
// in m_Second marks that it does not exist yet.
const std::vector<std::string>& OpsWorld::addSecondArray() {
    if (!m_Second.systemName.empty()) return m_Second.volumeIds;
    kxsim::EseriesFixtureOptions fx;
    // The system name, serial and volume prefix are set apart from the options' defaults, as both
    // arrays live in the same repository and are told apart by these values.
    fx.systemName = "600A0B80005AB3C0000000005F1EFFFF";
    fx.systemElementName = "ESeries-Second";
    fx.controllerSerial = "021540000456";
    fx.volumeIdPrefix = "70080E50001F2A1B000012345E8A000";
    m_Sim->withRepository([&](kxsim::Repository& r) { m_Second = kxsim::addEseriesArray(r, fx); });
    std::optional<kxhost::ArrayRecord> a = cat().array(m_Info.systemName);
    if (!a) throw std::runtime_error("no record of the first array");
    // The record is the first array's with only the id changed, so both arrays are reached at the
    // same address with the same credentials and engine. It therefore copies whatever the first
    // array's record holds at this moment.
    a->arrayId = m_Second.systemName;
    cat().putArray(*a);
    // Settings made before this call are carried over here; those made later reach both arrays
    // through setArrayConfig.
    for (const auto& [key, value] : cat().arrayConfigs(m_Info.systemName))
        cat().putArrayConfig(m_Second.systemName, key, value);
    m_Host->devices().rescan();
    return m_Second.volumeIds;
}

void OpsWorld::moveRows(const std::string& from, const std::string& to, std::size_t most) {
    std::vector<kxhost::DeviceRow> rows = cat().devices(from);
    // Takes at most the first `most` rows. With 3 rows and most = 2 the third stays in its job;
    // with most = 10 all 3 are moved.
    rows.resize(std::min(rows.size(), most));
    for (const kxhost::DeviceRow& d : rows) moveRow(d.id, to);
}

// A move makes a new row in the other job and copies the state over, so the device has a new id
// afterwards, which is returned. An id that is not in the catalogue gives -1.
std::int64_t OpsWorld::moveRow(std::int64_t deviceId, const std::string& to) {
    kxhost::Catalogue& c = cat();
    const std::optional<kxhost::DeviceRow> row = c.device(deviceId);
    if (!row) return -1;
    {
        const kxhost::DeviceRow& d = *row;
        const std::int64_t id = c.addDevice(to, d.devicePath, d.arrayId, d.snapName, d.snapFlags);
        c.setStatus(id, d.status);
        c.setSnapDevicePath(id, d.snapDevicePath);
        for (int meta : {1, 102}) c.setMetadata(id, meta, c.metadata(d.id, meta));
        // Recorded copies name their device by id, so each one belonging to the old row is removed
        // and recorded again under the new id.
        for (const kxhost::RecordedCopy& rc : c.recordedCopies()) {
            if (rc.deviceId != d.id) continue;
            kxhost::RecordedCopy moved = rc;
            moved.deviceId = id;
            c.removeCopy(rc.seq);
            c.recordCopy(moved);
        }
        // The old row stays in its job but loses metadata 1, so uid gives "" for it and only the
        // new row carries the identifier.
        c.setMetadata(d.id, 1, std::nullopt);
        return id;
    }
}

::testing::AssertionResult OpsWorld::renamePiT(const std::string& job, const std::string& name) {
    const std::vector<kxhost::DeviceRow> rows = cat().devices(job);
    if (rows.empty()) return ::testing::AssertionFailure() << "no device in job " << job;
    // The name to replace is read from field 9 of the first device's identifier; the other devices
    // of the job are assumed to share it.
    const std::string old = kxhost::identifierField(uid(rows.front().id), 9);
    bool found = false;
    m_Sim->withRepository([&](kxsim::Repository& r) {
        const CIMObjectPath pit = kxsim::aspects::findPiTByName(r, m_Info.nameSpace, old);
        // A path without key bindings means that nothing was found. The lambda leaves `found`
        // false, and the failure is reported before any host record is changed.
        if (pit.getKeyBindings().size() == 0) return;
        r.setProperty(m_Info.nameSpace, pit, "ElementName", CIMValue(String(name.c_str())));
        found = true;
    });
    if (!found) return ::testing::AssertionFailure() << "no PiT named " << old;
    auto renamed = [&](std::string text) {
        // The search goes on after the inserted name, not inside it. Renaming "p1" to "p10" would
        // otherwise find "p1" in the new text again and never end.
        for (std::size_t at = text.find(old); at != std::string::npos; at = text.find(old, at + name.size()))
            text.replace(at, old.size(), name);
        return text;
    };
    kxhost::Catalogue& c = cat();
    // The name also stands in the host's own records, in metadata 1 and 102 and in the text of the
    // recorded copies. All are rewritten, so the host and the array agree on the new name.
    for (const kxhost::DeviceRow& d : rows) {
        for (int meta : {1, 102})
            if (const std::optional<std::string> text = c.metadata(d.id, meta)) c.setMetadata(d.id, meta, renamed(*text));
        for (const kxhost::RecordedCopy& rc : c.recordedCopies()) {
            if (rc.deviceId != d.id) continue;
            kxhost::RecordedCopy copy = rc;
            copy.text = renamed(rc.text);
            c.removeCopy(rc.seq);
            c.recordCopy(copy);
        }
    }
    return ::testing::AssertionSuccess();
}

namespace {

// The controller-configuration service of the volume's array (empty when none).
CIMObjectPath maskingServiceOf(const kxsim::Repository& r, const std::string& ns, const std::string& volumeId) {
    std::string system;
    for (const CIMInstance* v : r.instancesOf(ns, "CIM_StorageVolume")) {
        String name, s;
        v->getProperty(v->findProperty(CIMName("Name"))).getValue().get(name);
        if (std::string(name.getCString()) != volumeId) continue;
        v->getProperty(v->findProperty(CIMName("SystemName"))).getValue().get(s);
        system = s.getCString();
    }
    // Matched through the volume's SystemName, so with two arrays the right service is chosen. An
    // unknown volume leaves `system` empty, and the test for that keeps a service without a system
    // name from matching it.
    CIMObjectPath service;
    for (const CIMInstance* c : r.instancesOf(ns, "CIM_ControllerConfigurationService")) {
        String s;
        c->getProperty(c->findProperty(CIMName("SystemName"))).getValue().get(s);
        if (!system.empty() && std::string(s.getCString()) == system) service = c->getPath();
    }
    return service;
}

// Both parameters are arrays in the CIM call; here each holds one entry, one volume and one
// initiator.
Array<CIMParamValue> maskingArgs(const std::string& volumeId, const std::string& initiator) {
    Array<CIMParamValue> in;
    in.append(CIMParamValue("LUNames", CIMValue(Array<String>{String(volumeId.c_str())})));
    in.append(CIMParamValue("InitiatorPortIDs", CIMValue(Array<String>{String(initiator.c_str())})));
    return in;
}

}  // namespace

// The service is looked up inside withRepository, but the method is called after that has
// returned, since the call travels over a connection the simulator itself must answer. The rescan
// follows whatever the answer was, and the method's own code is returned.
kxcim::Uint32 OpsWorld::masking(const char* method, const std::string& volumeId, const std::string& initiator) {
    CIMObjectPath service;
    m_Sim->withRepository([&](kxsim::Repository& r) { service = maskingServiceOf(r, m_Info.nameSpace, volumeId); });
    if (service.getKeyBindings().size() == 0) throw std::runtime_error("no masking service for " + volumeId);
    const Uint32 answer = invoke(service, method, maskingArgs(volumeId, initiator));
    m_Host->devices().rescan();
    return answer;
}

namespace actor {

// Carries out ExposePaths by calling the array's handler directly on the repository, with no
// connection and no rescan. That makes it usable where a repository is already in hand, such as
// inside withRepository; the host sees the new mapping after its next rescan.
kxcim::Uint32 expose(kxsim::Repository& r, const std::string& ns, const std::string& volumeId,
                     const std::string& initiator) {
    const CIMObjectPath service = maskingServiceOf(r, ns, volumeId);
    if (service.getKeyBindings().size() == 0) throw std::runtime_error("no masking service for " + volumeId);
    const kxsim::MethodHandler* handler =
        r.findMethodHandler(ns, service.getClassName().getString().str(), "ExposePaths");
    if (handler == nullptr) throw std::runtime_error("no ExposePaths on the array");
    // Fills in what the handler reads from a call: namespace, target without host part, method
    // name and input parameters.
    kxsim::MethodCall call;
    call.nameSpace = ns;
    call.target = kxsim::Repository::localPath(service);
    call.method = "ExposePaths";
    const Array<CIMParamValue> in = maskingArgs(volumeId, initiator);
    for (Uint32 i = 0; i < in.size(); ++i) call.in.push_back(in[i]);
    Uint32 answer = 0;
    (*handler)(r, call).returnValue.get(answer);
    return answer;
}

// Makes views of a point-in-time copy as another host's software would, and leaves them unmapped.
// The class name decides the way: a consistency group's copy gets a group view, whose member views
// are returned, and any other gets a single view.
std::vector<std::string> attachUnmapped(kxsim::Repository& r, const std::string& ns, const CIMObjectPath& pit) {
    std::vector<CIMObjectPath> views;
    if (pit.getClassName().getString().str().find("ConsistencyGroupPiT") != std::string::npos)
        views = kxsim::eseries::memberViews(r, ns, kxsim::eseries::addGroupPiTViewOf(r, ns, pit));
    else
        views.push_back(kxsim::settings::addPiTView(r, ns, pit));
    std::vector<std::string> ids;
    for (const CIMObjectPath& v : views) {
        const std::string id = kxsim::keyOf(v, "DeviceID");
        // The view is named after the last characters of its id: an id of 32 characters ending in
        // 5F00000A gives "backup-host-02-5F00000A". substr throws for an id shorter than 24
        // characters.
        r.setProperty(ns, v, "ElementName", CIMValue(String(("backup-host-02-" + id.substr(24)).c_str())));
        r.setProperty(ns, v, "Access", CIMValue(kxcim::Uint16(1)));
        ids.push_back(id);
    }
    return ids;
}

// Maps every view made by attachUnmapped to the initiator and stops with an exception at the first
// refusal, so a returned list means that all were mapped. Views mapped before a refusal stay.
std::vector<std::string> attachAndMap(kxsim::Repository& r, const std::string& ns, const CIMObjectPath& pit,
                                      const std::string& initiator) {
    const std::vector<std::string> ids = attachUnmapped(r, ns, pit);
    for (const std::string& id : ids)
        if (const Uint32 rc = expose(r, ns, id, initiator))
            throw std::runtime_error("ExposePaths of " + id + " answered " + std::to_string(rc));
    return ids;
}

// Takes away the volume's mappings whose controller has the given host name, by removing the
// associations themselves rather than calling HidePaths. The count returned is 0 when the volume
// was not mapped to that host.
std::size_t hideFrom(kxsim::Repository& r, const std::string& ns, const std::string& volumeId,
                     const std::string& hostName) {
    const auto text = [](const CIMInstance& i, const char* name) {
        const Uint32 at = i.findProperty(CIMName(name));
        return at == kxcim::PEG_NOT_FOUND ? std::string() : i.getProperty(at).getValue().toString().str();
    };
    // The paths are collected first and removed after the loop, because removing an instance while
    // walking the repository's list would change the list under the loop.
    std::vector<CIMObjectPath> gone;
    for (const CIMInstance* m : r.instancesOf(ns, "CIM_ProtocolControllerForUnit")) {
        CIMObjectPath volume, controller;
        m->getProperty(m->findProperty(CIMName("Dependent"))).getValue().get(volume);
        m->getProperty(m->findProperty(CIMName("Antecedent"))).getValue().get(controller);
        if (kxsim::keyOf(volume, "DeviceID") != volumeId) continue;
        const CIMInstance* c = r.find(ns, controller);
        if (c != nullptr && text(*c, "ElementName") == hostName) gone.push_back(m->getPath());
    }
    for (const CIMObjectPath& m : gone) r.remove(ns, m);
    return gone.size();
}

// Calls RemoveMembers for one volume on the replication service of that volume's own array,
// straight through the handler. An unknown volume or service throws; otherwise the method's answer
// code is returned for the caller to judge.
kxcim::Uint32 removeMember(kxsim::Repository& r, const std::string& ns, const CIMObjectPath& group,
                           const std::string& volumeId) {
    CIMObjectPath volume, service;
    for (const CIMInstance* v : r.instancesOf(ns, "CIM_StorageVolume"))
        if (kxsim::keyOf(v->getPath(), "DeviceID") == volumeId) volume = v->getPath();
    const std::string system = kxsim::keyOf(volume, "SystemName");
    for (const CIMInstance* c : r.instancesOf(ns, "CIM_ReplicationService"))
        if (kxsim::keyOf(c->getPath(), "SystemName") == system) service = c->getPath();
    if (volume.getKeyBindings().size() == 0 || service.getKeyBindings().size() == 0)
        throw std::runtime_error("no volume " + volumeId + " or its replication service");
    const kxsim::MethodHandler* handler =
        r.findMethodHandler(ns, service.getClassName().getString().str(), "RemoveMembers");
    if (handler == nullptr) throw std::runtime_error("no RemoveMembers on the array");
    kxsim::MethodCall call;
    call.nameSpace = ns;
    call.target = kxsim::Repository::localPath(service);
    call.method = "RemoveMembers";
    call.in.push_back(CIMParamValue("ReplicationGroup", CIMValue(kxsim::Repository::localPath(group))));
    call.in.push_back(CIMParamValue("Members", CIMValue(Array<CIMObjectPath>{kxsim::Repository::localPath(volume)})));
    // The group is to stay even when its last member leaves, so a test can look at an empty group.
    call.in.push_back(CIMParamValue("DeleteOnEmptyElement", CIMValue(false)));
    Uint32 answer = 0;
    (*handler)(r, call).returnValue.get(answer);
    return answer;
}

// Adds a mapping of the volume through another host's view beside those it has. With listedFirst
// the new association is moved to the front of its list, so code that takes the first mapping
// meets this one.
void exposeAlso(kxsim::Repository& r, const std::string& ns, const std::string& volumeId, const std::string& hostName,
                bool listedFirst) {
    const auto text = [](const CIMInstance& i, const char* name) {
        const Uint32 at = i.findProperty(CIMName(name));
        return at == kxcim::PEG_NOT_FOUND ? std::string() : i.getProperty(at).getValue().toString().str();
    };
    CIMObjectPath volume, view;
    std::string system;
    for (const CIMInstance* v : r.instancesOf(ns, "CIM_StorageVolume"))
        if (text(*v, "Name") == volumeId) {
            volume = v->getPath();
            system = text(*v, "SystemName");
        }
    // The host's view on the volume's array.
    for (const CIMInstance* c : r.instancesOf(ns, "CIM_SCSIProtocolController"))
        if (text(*c, "ElementName") == hostName &&
            (view.getKeyBindings().size() == 0 || text(*c, "SystemName") == system))
            view = c->getPath();
    if (volume.getKeyBindings().size() == 0 || view.getKeyBindings().size() == 0)
        throw std::runtime_error("no volume " + volumeId + " or host view " + hostName);
    CIMInstance m(CIMName("CIM_ProtocolControllerForUnit"));
    m.addProperty(kxcim::CIMProperty(CIMName("Antecedent"), CIMValue(view)));
    m.addProperty(kxcim::CIMProperty(CIMName("Dependent"), CIMValue(volume)));
    m.addProperty(kxcim::CIMProperty(CIMName("DeviceNumber"), CIMValue(String("7"))));
    m.addProperty(kxcim::CIMProperty(CIMName("DeviceAccess"), CIMValue(kxcim::Uint16(2))));
    const CIMObjectPath added = r.addInstance(ns, m);
    if (listedFirst) r.moveTo(ns, added, 0);
}

// Removes the volume from each group it belongs to, going on after a refusal. The first answer
// other than 0 is returned, so 0 means that no removal was refused, or that the volume was in no
// group.
kxcim::Uint32 takeOutOfGroups(kxsim::Repository& r, const std::string& ns, const std::string& volumeId) {
    CIMObjectPath volume;
    for (const CIMInstance* v : r.instancesOf(ns, "CIM_StorageVolume"))
        if (kxsim::keyOf(v->getPath(), "DeviceID") == volumeId) volume = v->getPath();
    if (volume.getKeyBindings().size() == 0) throw std::runtime_error("no volume " + volumeId);
    const std::string system = kxsim::keyOf(volume, "SystemName");
    CIMObjectPath service;
    for (const CIMInstance* s : r.instancesOf(ns, "SNIA_ReplicationService"))
        if (kxsim::keyOf(s->getPath(), "SystemName") == system) service = s->getPath();
    const kxsim::MethodHandler* handler =
        r.findMethodHandler(ns, service.getClassName().getString().str(), "RemoveMembers");
    if (handler == nullptr) throw std::runtime_error("no RemoveMembers on the array of " + volumeId);
    Uint32 first = 0;
    for (const CIMObjectPath& group : kxsim::eseries::groupsOf(r, ns, volume)) {
        kxsim::MethodCall call;
        call.nameSpace = ns;
        call.target = kxsim::Repository::localPath(service);
        call.method = "RemoveMembers";
        call.in.push_back(CIMParamValue(String("ReplicationGroup"), CIMValue(group)));
        call.in.push_back(CIMParamValue(String("Members"), CIMValue(Array<CIMObjectPath>(1, volume))));
        call.in.push_back(CIMParamValue(String("DeleteOnEmptyElement"), CIMValue(false)));
        Uint32 answer = 0;
        (*handler)(r, call).returnValue.get(answer);
        // Once an answer other than 0 is held it is kept. Answers 0, 4, 5 give 4.
        if (first == 0) first = answer;
    }
    return first;
}

}  // namespace actor

// Opens a connection of its own for each call and signs in with the simulator's credentials, not
// with the password stored for the host, so it works in a world whose stored password differs. The
// method's return code is handed back; connection and CIM errors come as exceptions.
kxcim::Uint32 OpsWorld::invoke(const CIMObjectPath& target, const char* method, const Array<CIMParamValue>& in) {
    CIMClient client;
    if (m_Options.https)
        client.connect("127.0.0.1", m_Sim->port(), SSLContext(String((m_Dir + "/ca.pem").c_str()), nullptr, String()),
                       kUser, kPassword);
    else
        client.connect("127.0.0.1", m_Sim->port(), kUser, kPassword);
    Array<CIMParamValue> out;
    const CIMValue rv = client.invokeMethod(CIMNamespaceName(m_Info.nameSpace.c_str()), target, CIMName(method), in, out);
    client.disconnect();
    Uint32 answer = 0;
    rv.get(answer);
    return answer;
}

// The rescan makes the host's device table agree with the changed mappings before the next batch
// reads it.
void OpsWorld::exposeAlsoTo(const std::string& volumeId, const std::string& hostName, bool listedFirst) {
    m_Sim->withRepository(
        [&](kxsim::Repository& r) { actor::exposeAlso(r, m_Info.nameSpace, volumeId, hostName, listedFirst); });
    m_Host->devices().rescan();
}

// Adds an initiator to a host defined on the array, through the management service's own method.
// It does no rescan, so volumes the host gains by this are not shown until one is made.
kxcim::Uint32 OpsWorld::addToHost(const std::string& hostName, const std::string& initiator) {
    const std::string ns = m_Info.nameSpace;
    CIMObjectPath service, host;
    m_Sim->withRepository([&](kxsim::Repository& r) {
        for (const CIMInstance* c : r.instancesOf(ns, "CIM_StorageHardwareIDManagementService"))
            if (service.getKeyBindings().size() == 0) service = c->getPath();
        for (const CIMInstance* h : r.instancesOf(ns, "CIM_SystemSpecificCollection")) {
            const Uint32 at = h->findProperty(CIMName("ElementName"));
            const std::string cls = h->getClassName().getString().str();
            // Other collections may carry the same name, so the class must end in "_Host" too. The
            // length test comes before the compare because size() - 5 would wrap around for a
            // shorter class name.
            if (at != kxcim::PEG_NOT_FOUND && h->getProperty(at).getValue().toString().str() == hostName &&
                cls.size() > 5 && cls.compare(cls.size() - 5, 5, "_Host") == 0)
                host = h->getPath();
        }
    });
    if (service.getKeyBindings().size() == 0 || host.getKeyBindings().size() == 0)
        throw std::runtime_error("no array host " + hostName);
    Array<CIMParamValue> in;
    in.append(CIMParamValue("HardwareIDs", CIMValue(Array<String>{String(initiator.c_str())})));
    in.append(CIMParamValue("Collection", CIMValue(host)));
    return invoke(service, "AddHardwareIDsToCollection", in);
}

// Puts a handler in front of the method's own that answers with a started job. `times` says for
// how many calls: 2 covers the next two and the third goes to the own handler, a negative number
// covers all, and 0 covers none.
void OpsWorld::answerWithJob(const std::string& method, const kxsim::JobScript& script, bool carriedOut, int times,
                             const std::string& service) {
    m_Sim->withRepository([&](kxsim::Repository& r) {
        const kxsim::MethodHandler* found = r.findMethodHandler(m_Info.nameSpace, service, method);
        if (found == nullptr) throw std::runtime_error("no handler of " + method);
        // Shared, because a handler is a copyable object and each copy must count down the same
        // number.
        auto left = std::make_shared<int>(times);
        // The handler found before is kept inside the new one, so calling this twice for one
        // method stacks the two: when the later one has used up its count, the earlier one
        // answers.
        r.setMethodHandler(service, method,
                           [own = *found, script, carriedOut, left](kxsim::Repository& repo, const kxsim::MethodCall& call) {
                               if (*left == 0) return own(repo, call);
                               if (*left > 0) --*left;
                               // With carriedOut the work is done at once and only the answer is a
                               // job; if the work itself is refused, that refusal is returned and
                               // no job starts. Without it the job is started but nothing is done
                               // on the array. A refused call has used up one of `times` as well.
                               if (carriedOut) {
                                   kxsim::MethodResult done = own(repo, call);
                                   Uint32 rc = 0;
                                   done.returnValue.get(rc);
                                   if (rc != 0) return done;
                               }
                               kxsim::MethodResult started;
                               // 4096 is the CIM return value for a job that was started; the
                               // caller finds the job's path in the Job output parameter and has
                               // to follow it from there.
                               started.returnValue = CIMValue(Uint32(4096));
                               started.out.emplace_back(
                                   String("Job"),
                                   CIMValue(repo.startJob(call.nameSpace, "NETAPP_ConcreteJob", script)));
                               return started;
                           });
    });
}

kxcim::Uint32 OpsWorld::mapToHost(const std::string& volumeId, const std::string& initiator) {
    return masking("ExposePaths", volumeId, initiator);
}

kxcim::Uint32 OpsWorld::unmapFromHost(const std::string& volumeId, const std::string& initiator) {
    return masking("HidePaths", volumeId, initiator);
}

// Finds the device by its volume id among those the last scan showed as present. The empty answer
// covers both a volume never seen and one since gone, so rescan first when mappings have changed.
std::string OpsWorld::hostPathOf(const std::string& volumeId) {
    for (const kxhost::HostDevice& d : cat().hostDevices())
        if (d.present && d.lunUuid == volumeId) return d.path;
    return "";
}

// Written for the second array too if it exists, so that both behave alike. addSecondArray copies
// the settings made before it.
void OpsWorld::setArrayConfig(const std::string& key, const std::string& value) {
    cat().putArrayConfig(m_Info.systemName, key, value);
    if (!m_Second.systemName.empty()) cat().putArrayConfig(m_Second.systemName, key, value);
}

void OpsWorld::setDeviceQuirk(const std::string& volumeOrPath, const std::string& what, const std::string& value) {
    kxhost::setDeviceQuirk(cat(), volumeOrPath, what, value);
}

::testing::AssertionResult OpsWorld::snapped(const std::string& job) {
    // The steps run in this order because the snap works on prepared devices. The first result
    // other than 0 ends it, and the message names the step that failed.
    for (const auto& step : {std::make_pair(BatchFn(kxso_prepareDevices), "prepare"),
                             std::make_pair(BatchFn(kxso_snapDevices), "snap")}) {
        const int rc = run(step.first, step.second, job);
        if (rc != 0) return ::testing::AssertionFailure() << step.second << " answered " << rc;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult OpsWorld::mapped(const std::string& job) {
    ::testing::AssertionResult r = snapped(job);
    if (!r) return r;
    const int rc = run(kxso_mapSnaps, "map", job);
    if (rc != 0) return ::testing::AssertionFailure() << "map answered " << rc;
    return ::testing::AssertionSuccess();
}

// Runs a batch through the host session, then checks its reports and keeps the outcomes. Refusals
// are those given to setRefusals, as the session's wrapper applies them.
int OpsWorld::run(BatchFn fn, const std::string& entry, const std::string& job, int opType) {
    // Cleared so that the test after the batch can tell whether wrap ran in this call; a record
    // left from an earlier batch would be checked in its place.
    callRecordOfThisThread().reset();
    int rc = 0;
    {
        // Covers only the batch itself, so an entry point called directly by the test after this
        // block is noticed again.
        CheckedCall checked;
        rc = m_Host->runBatch(fn, entry, job, opType, m_Outcomes);
    }
    if (callRecordOfThisThread())
        checkReports(fn, rc, job, *callRecordOfThisThread());
    else
        ADD_FAILURE() << entry << ": the host's objects were not wrapped, so the call's reports cannot be checked";
    // With this variable set, the job's log lines go to stderr after each batch, with entry,
    // device and level, for following a failing test.
    if (std::getenv("KX_OPS_TRACE")) {
        for (const kxhost::DeviceRow& d : cat().devices(job))
            for (const kxhost::LogLine& l : cat().logLines(d.id))
                std::fprintf(stderr, "[%s dev %lld L%d] %s %s\n", entry.c_str(), static_cast<long long>(d.id), l.level,
                             l.tag.c_str(), l.text.c_str());
    }
    return rc;
}

// Replaces each host object in `devices` and `os` with a wrapper, in place, so the caller then
// passes the wrappers on. It also starts a fresh record, known both to this thread and to the
// world.
void OpsWorld::wrap(const Refusals& refusals, std::vector<KXSO::SnapInfo*>& devices, KXSO::KXOSUtil*& os) {
    // Each call its own record. The wrappers and records live as long as the world: a batch of another
    // thread may still be using earlier ones.
    auto record = std::make_shared<CallRecord>();
    {
        std::lock_guard<std::mutex> lock(m_RecordMutex);
        m_Record = record;
        m_Wrappers.push_back(record);
    }
    // The thread's own record is the one its batch is checked against; m_Record is the latest of
    // any thread and serves calls(). With two batches at once they can differ.
    callRecordOfThisThread() = record;
    std::vector<std::shared_ptr<void>> made;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const int index = static_cast<int>(i);
        auto found = refusals.devices.find(index);
        auto w = std::make_shared<WrappedSnapInfo<CallRecord>>(
            devices[i], index, found == refusals.devices.end() ? DeviceRefusals() : found->second,
            refusals.refuseMetadataIds, index == refusals.throwingDevice, *record, refusals.onLog,
            m_Options.keptLogLevel, m_Options.rememberConfig);
        // The entry point gets a bare pointer, so ownership has to be held elsewhere: `made` keeps
        // it until the world's list takes over below.
        devices[i] = w.get();
        made.push_back(w);
    }
    auto o = std::make_shared<WrappedOSUtil<CallRecord>>(os, cat().engines(), refusals, *record);
    os = o.get();
    made.push_back(o);
    std::lock_guard<std::mutex> lock(m_RecordMutex);
    m_Wrappers.insert(m_Wrappers.end(), made.begin(), made.end());
}

std::shared_ptr<OpsWorld::CallRecord>& OpsWorld::callRecordOfThisThread() {
    // One slot for each thread, made on first use. It is returned by reference so that run can
    // clear it and wrap can fill it.
    thread_local std::shared_ptr<CallRecord> record;
    return record;
}

namespace {

// What each entry point counts as a failed device, by the status it ends with (as the plug-in's entry
// points count them); null for reconciliation, whose statuses do not show a failure.
struct EntryCount {
    BatchFn fn;
    const char* name;
    bool (*failed)(int status);
};
// Read by checkReports, which looks an entry up by its function pointer. The `failed` test gets
// the status a device ends with and says whether the device then has to carry a host error.
const EntryCount kEntryCounts[] = {
    {kxso_prepareDevices, "prepare", [](int s) { return s != KXSO::SNAP_STATUS_PREPARED; }},
    {kxso_snapDevices, "snap", [](int s) { return s != KXSO::SNAP_STATUS_DONE; }},
    {kxso_isMapped, "isMapped",
     [](int s) { return s == KXSO::SNAP_STATUS_NONE || s == KXSO::SNAP_STATUS_MAP_CHECK_FAILED; }},
    {kxso_mapSnaps, "map", [](int s) { return s != KXSO::SNAP_STATUS_VISIBLE_ON_HOST; }},
    {kxso_unmapSnaps, "unmap", [](int s) { return s != KXSO::SNAP_STATUS_NOT_MAPPED; }},
    {kxso_deleteSnaps, "delete", [](int s) { return s != KXSO::SNAP_STATUS_DELETED; }},
    {kxso_revertSnaps, "revert", [](int s) { return s != KXSO::SNAP_STATUS_RESTORED; }},
    {kxso_reconcileSnaps, "reconcile", nullptr},
    // Unpreparation fails no device: none carries an error.
    {kxso_unprepareDevices, "unprepare", [](int) { return false; }},
};

// Tests that leave a device failed without a host error, or give one more than one, on purpose or
// until a fault outside the frame is mended: by the test's full name, with the reason.
const std::map<std::string, std::string>& untoldAllowed() {
    // No test is listed, so checkReports skips none. A key is the suite name, a dot and the test
    // name.
    static const std::map<std::string, std::string> allowed = {
    };
    return allowed;
}

}  // namespace

// Checks that each failed device of a batch carries exactly one host error and every other device
// none. It matches the record's device numbers to the catalogue rows of the job by position, so
// the batch must have been given the devices in the catalogue's order.
void OpsWorld::checkReports(BatchFn fn, int result, const std::string& job, const CallRecord& record) {
    const EntryCount* entry = nullptr;
    for (const EntryCount& e : kEntryCounts)
        if (e.fn == fn) entry = &e;
    if (entry == nullptr) {
        ADD_FAILURE() << "an entry point the report check does not know was called: its reports are not checked";
        return;
    }
    // There is no current test while no test is running, for instance in a suite's set-up; the
    // check is then made all the same.
    if (const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info()) {
        if (untoldAllowed().count(std::string(t->test_suite_name()) + "." + t->name()) != 0) return;
    }
    // Read after the batch, so the statuses are the final ones.
    const std::vector<kxhost::DeviceRow> rows = cat().devices(job);
    struct Seen {
        bool statusSet = false;
        std::vector<std::string> reports;
    };
    std::vector<Seen> seen(rows.size());
    {
        // The record is const for this check, but locking changes its mutex, hence the cast. The
        // lock is needed because a thread of the batch may still be adding calls.
        std::lock_guard<std::mutex> lock(const_cast<CallRecord&>(record).mutex);
        for (const HostCall& c : record.calls) {
            // Skips calls on the OS utility, which carry -1, and numbers beyond the rows the job
            // has.
            if (c.device < 0 || static_cast<std::size_t>(c.device) >= seen.size()) continue;
            if (c.op == "setStatus") seen[c.device].statusSet = true;
            // Only a number other than 0 counts as an error; reporting 0 does not. The arguments
            // are recorded as text, so the comparison is with "0".
            if (c.op == "reportError" && c.args.size() == 2 && c.args[0] != "0")
                seen[c.device].reports.push_back(c.args[0] + " " + c.args[1]);
        }
    }
    auto describe = [&](std::size_t k) {
        std::string text = std::string(entry->name) + ": device " + std::to_string(k) + " (status " +
                           std::to_string(rows[k].status) + (seen[k].statusSet ? ", set by the call" : ", not set by the call") +
                           ", result " + std::to_string(result) + ") carries " + std::to_string(seen[k].reports.size()) +
                           " host error(s)";
        for (const std::string& r : seen[k].reports) text += "\n    " + r;
        return text;
    };
    if (entry->failed == nullptr) {
        // Reconciliation: a copy shown gone (24) succeeded and carries no error; a device whose copy's
        // existence could not be told is failed without being counted, so any other device carries at
        // most one; the result counts the failed checks: every device carries one when it is 1, and at
        // least one does when it is 2.
        std::size_t carrying = 0;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            // The status alone is not enough: a device may have been shown gone by an earlier
            // call, so this call must have set it.
            const bool gone = seen[k].statusSet && rows[k].status == KXSO::SNAP_STATUS_GONE;
            carrying += seen[k].reports.empty() ? 0 : 1;
            // Three faults are told here: more than one error on a device, an error on a copy
            // shown gone, and a device without one although the result is 1.
            if (seen[k].reports.size() > 1 || (gone && !seen[k].reports.empty()) ||
                (result == 1 && seen[k].reports.empty()))
                ADD_FAILURE() << describe(k);
        }
        if (result == 2 && carrying == 0)
            ADD_FAILURE() << "reconcile answered 2 with no device carrying an error";
        return;
    }
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // A status the call did not set shows nothing of this call: the device was not brought to success.
        const bool failed = !seen[k].statusSet || entry->failed(rows[k].status);
        // Exactly one error for a failed device and none for another. After a prepare in which
        // device 0 ends prepared and device 1 does not, the counts must be 0 and 1. The result
        // code appears in the message but is not compared here.
        if (seen[k].reports.size() != (failed ? 1u : 0u)) ADD_FAILURE() << describe(k);
    }
}

// The refusals stay for every later run and identify until clearRefusals. runWith uses its own
// argument instead, and call uses none.
void OpsWorld::setRefusals(const Refusals& refusals) { m_Refusals = refusals; }

void OpsWorld::clearRefusals() { m_Refusals.reset(); }

// Gives the calls of the latest batch, all of them for an empty name. Before the first batch the
// list is empty, as the constructor sets an empty record.
std::vector<HostCall> OpsWorld::calls(const std::string& op) const {
    std::shared_ptr<CallRecord> record;
    {
        // The pointer is copied under the world's lock and the list is read under the record's
        // own. The copy keeps the record alive if another batch replaces m_Record meanwhile.
        std::lock_guard<std::mutex> lock(m_RecordMutex);
        record = m_Record;
    }
    std::lock_guard<std::mutex> lock(record->mutex);
    std::vector<HostCall> out;
    for (const HostCall& c : record->calls)
        if (op.empty() || c.op == op) out.push_back(c);
    return out;
}

// Does itself what the host session does for run, with refusals for this call alone: builds the
// host objects, wraps them, calls the entry point and checks the reports.
int OpsWorld::runWith(BatchFn fn, const Refusals& refusals, const std::string& job, int opType) {
    // A negative type leaves the setting as it is. A given one is written to the catalogue and
    // still holds after this call.
    if (opType >= 0) cat().setSetting(kxhost::keys::kOperationType, std::to_string(opType));
    const std::string keyFile = m_Host->keyFile();
    std::vector<std::unique_ptr<kxhost::HostSnapInfo>> infos;
    std::vector<KXSO::SnapInfo*> ptrs;
    for (const kxhost::DeviceRow& d : cat().devices(job)) {
        // Errors of earlier batches are cleared for each device, so those found afterwards belong
        // to this call.
        cat().clearError(d.id);
        infos.push_back(std::make_unique<kxhost::HostSnapInfo>(cat(), d.id, keyFile));
        ptrs.push_back(infos.back().get());
    }
    kxhost::HostOSUtil os(cat(), m_Host->devices(), keyFile);
    // wrap replaces the pointer itself, so it needs a variable it can change; the object behind it
    // stays `os`.
    KXSO::KXOSUtil* osp = &os;
    wrap(refusals, ptrs, osp);
    // Taken after wrap, which has just set it, and held here so that the check reads this call's
    // record even if the thread's slot changes during the call.
    const std::shared_ptr<CallRecord> record = callRecordOfThisThread();
    int rc = 0;
    {
        CheckedCall checked;
        rc = fn(ptrs.data(), static_cast<short>(ptrs.size()), osp);
    }
    m_Outcomes = m_Host->outcomes(job);
    checkReports(fn, rc, job, *record);
    return rc;
}

// For a test that builds its own host objects. The vector is a copy, so putting wrappers into it
// leaves the caller's pointers as they were. `job` must name the rows these devices stand for, in
// the same order, as the check compares by position.
int OpsWorld::call(BatchFn fn, std::vector<KXSO::SnapInfo*> devices, KXSO::KXOSUtil* os, const std::string& job) {
    wrap(Refusals(), devices, os);
    const std::shared_ptr<CallRecord> record = callRecordOfThisThread();
    int rc = 0;
    {
        CheckedCall checked;
        rc = fn(devices.data(), static_cast<short>(devices.size()), os);
    }
    m_Outcomes = m_Host->outcomes(job);
    checkReports(fn, rc, job, *record);
    return rc;
}

// Only identifies the devices and fills `map`; it is not one of the batch entry points, so no
// reports are checked and the stored outcomes do not change. Refusals from setRefusals apply, and
// the calls are recorded like those of a batch.
int OpsWorld::identify(KxsoDeviceMap& map, int operationType, const std::string& job) {
    const std::string keyFile = m_Host->keyFile();
    std::vector<std::unique_ptr<kxhost::HostSnapInfo>> infos;
    std::vector<KXSO::SnapInfo*> ptrs;
    for (const kxhost::DeviceRow& d : cat().devices(job)) {
        infos.push_back(std::make_unique<kxhost::HostSnapInfo>(cat(), d.id, keyFile));
        ptrs.push_back(infos.back().get());
    }
    kxhost::HostOSUtil os(cat(), m_Host->devices(), keyFile);
    KXSO::KXOSUtil* osp = &os;
    wrap(m_Refusals ? *m_Refusals : Refusals(), ptrs, osp);
    return kxso_identifyDevices(ptrs.data(), static_cast<short>(ptrs.size()), map, operationType, nullptr, osp);
}

std::vector<int> OpsWorld::statuses(const std::string& job) {
    std::vector<int> out;
    for (const kxhost::DeviceRow& d : cat().devices(job)) out.push_back(d.status);
    return out;
}

// The identifier is what the host stores as metadata 1; a device without one gives "".
std::string OpsWorld::uid(std::int64_t deviceId) {
    auto m = cat().metadata(deviceId, 1);
    return m ? *m : std::string();
}

std::size_t OpsWorld::count(const std::string& className) {
    std::size_t n = 0;
    m_Sim->withRepository([&](kxsim::Repository& r) { n = r.instancesOf(m_Info.nameSpace, className).size(); });
    return n;
}

// Instances without the property, with a null value or with a value that is not a string are
// passed over, so the list can be shorter than count gives for the same class.
std::vector<std::string> OpsWorld::names(const std::string& className, const std::string& property) {
    std::vector<std::string> out;
    m_Sim->withRepository([&](kxsim::Repository& r) {
        for (const CIMInstance* i : r.instancesOf(m_Info.nameSpace, className)) {
            Uint32 k = i->findProperty(CIMName(property.c_str()));
            if (k == PEG_NOT_FOUND) continue;
            String s;
            CIMValue v = i->getProperty(k).getValue();
            if (v.isNull() || v.getType() != CIMTYPE_STRING) continue;
            v.get(s);
            out.push_back(static_cast<const char*>(s.getCString()));
        }
    });
    return out;
}

std::vector<std::string> OpsWorld::mappedVolumes() {
    std::vector<std::string> out;
    // Reads the mappings from the array's side, so a change shows here before the host has
    // rescanned.
    m_Sim->withRepository([&](kxsim::Repository& r) {
        for (const auto& m : kxsim::hoststate::collect(r)) out.push_back(m.lunUuid);
    });
    return out;
}

std::size_t OpsWorld::logCount(std::int64_t deviceId, const std::string& text, int level) {
    return logCountWith(deviceId, std::vector<std::string>{text}, level);
}

// Counts the lines that contain every part, in any order. A negative level takes lines of all
// levels, and an empty list of parts matches each line of that level.
std::size_t OpsWorld::logCountWith(std::int64_t deviceId, const std::vector<std::string>& parts, int level) {
    std::size_t n = 0;
    for (const kxhost::LogLine& l : cat().logLines(deviceId)) {
        if (level >= 0 && l.level != level) continue;
        bool all = true;
        for (const std::string& p : parts) all = all && l.text.find(p) != std::string::npos;
        n += all ? 1 : 0;
    }
    return n;
}

// Keeps the array's repository and the host's catalogue, so that many tests can start from one
// prepared state. The rescan count noted here lets restore tell whether the device table has been
// rewritten since.
std::shared_ptr<const OpsWorld::Saved> OpsWorld::save() {
    auto saved = std::make_shared<Saved>();
    m_TableRescans = m_Host->devices().rescanCount();
    saved->repository = m_Sim->saveRepository();
    saved->catalogue = cat().save();
    return saved;
}

void OpsWorld::restore(const Saved& saved) {
    // The simulator is reset before the saved repository is put in, and the catalogue follows, so
    // that the array and the host are both back at the same moment.
    m_Sim->reset();
    m_Sim->restoreRepository(saved.repository);
    cat().restore(*saved.catalogue);
    // The device table still shows the saved host devices unless a rescan has rewritten it since.
    if (m_Host->devices().rescanCount() != m_TableRescans) {
        // The table is written from the restored catalogue, so this must come after cat().restore.
        // The count is noted again, and a second restore without a rescan in between does not
        // write the table.
        if (!m_Host->devices().writeDeviceTable()) throw std::runtime_error("cannot write the device table");
        m_TableRescans = m_Host->devices().rescanCount();
    }
}

void OpsWorld::outageAfter(const std::string& method) {
    // The method is carried out; the server stops the listener before its answer goes out, outside the
    // simulator's lock (the accept thread takes that lock for each new connection), and the
    // connection that carried the call is closed. Every later request and connection fails.
    kxsim::Fault lost;
    lost.kind = kxsim::FaultKind::CloseMidResponse;
    lost.method = method;
    // The outage outlasts the single fault: `times` limits how often the fault is triggered, not
    // how long the listener stays down.
    lost.outage = true;
    lost.times = 1;
    m_Sim->inject(lost);
}

// Changes the engine record, the setting and the first array's record together, because the engine
// is read from each of them. The record of a second array is left with the engine it had.
void OpsWorld::useEngine(int engineId, int capabilities) {
    cat().putEngine(kxhost::EngineRecord{engineId, "LSI", capabilities});
    cat().setSetting(kxhost::keys::kEngineId, std::to_string(engineId));
    kxhost::ArrayRecord a = *cat().array(arrayId());
    a.engineId = engineId;
    cat().putArray(a);
}

// The two ways of taking a snapshot that tests run through: a label for messages, whether the job
// uses a consistency group, and the class of the resulting copy.
const Mode kModes[2] = {{"PiT group", false, "NETAPP_PiT"},
                        {"consistency group", true, "NETAPP_ConsistencyGroupPiT"}};

// In group mode the job gets two volumes, so that the group has more than one member, otherwise
// only the first of these. The configuration value set for group mode stays set for later jobs of
// this world.
std::vector<std::int64_t> modeJob(OpsWorld& w, const Mode& m, const std::string& name, unsigned flags) {
    if (m.group) w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    return m.group ? w.addSources({w.volumes()[1], w.volumes()[2]}, name, flags)
                   : w.addSources({w.volumes()[1]}, name, flags);
}

void removePiT(OpsWorld& w, const std::string& pitClass, const std::string& name) {
    w.sim().withRepository([&](kxsim::Repository& r) {
        for (const kxcim::CIMInstance* i : r.instancesOf(w.nameSpace(), pitClass)) {
            const kxcim::Uint32 at = i->findProperty(kxcim::CIMName("ElementName"));
            if (at == kxcim::PEG_NOT_FOUND || i->getProperty(at).getValue().toString().str() != name) continue;
            kxsim::aspects::removePiT(r, w.nameSpace(), i->getPath());
            // Leaves at once, because the removal changes the list this loop walks. Only the first
            // copy of that name is removed, and if there is none nothing happens.
            return;
        }
    });
}

// Makes AddMembers answer 4 only for calls whose Members parameter matches the volume's text, so
// other members can still be added.
kxsim::Fault refusedAddMembers(const std::string& volume, int times) {
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::MethodAnswer;
    f.method = "AddMembers";
    f.paramName = "Members";
    f.paramText = volume;
    f.returnValue = kxcim::CIMValue(kxcim::Uint32(4));
    f.times = times;
    return f;
}

std::vector<std::string> membersOf(OpsWorld& w, const std::string& name) {
    std::vector<std::string> ids;
    w.sim().withRepository([&](kxsim::Repository& r) {
        const auto group = kxsim::eseries::findGroup(r, w.nameSpace(), w.arrayId(), name);
        for (const auto& v : kxsim::eseries::groupMembers(r, w.nameSpace(), group))
            ids.push_back(kxsim::keyOf(v, "DeviceID"));
    });
    return ids;
}

std::vector<Report> reportsOf(OpsWorld& w, std::int64_t deviceId) {
    std::vector<Report> out;
    for (const kxhost::HostError& e : w.cat().errors(deviceId)) out.emplace_back(e.number, e.text);
    return out;
}

// Builds the text expected on devices that were passed over after an earlier one failed. For
// stoppedAt 0 it starts "Not attempted: device 0 of this call failed: ".
std::string notAttempted(int stoppedAt, const std::string& text) {
    return "Not attempted: device " + std::to_string(stoppedAt) + " of this call failed: " + text;
}

// Runs the batch once in a world of its own to learn which request follows the last read of a job,
// then describes that request as a fault for another world. This works only if `start` and the
// batch ask for the same things in the same order there.
kxsim::Fault faultAfterLastJobRead(const std::function<void(OpsWorld&)>& start, BatchFn fn, const std::string& entry) {
    OpsWorld probe;
    start(probe);
    // The requests made by `start` are dropped, so the positions and counts below begin with the
    // batch itself.
    probe.sim().clearRequests();
    probe.run(fn, entry);
    const auto requests = probe.sim().requests();
    // Index of the request after the last job read; 0 means that no job was read. With job reads
    // at 0 and 2 it ends as 3.
    std::size_t after = 0;
    for (std::size_t i = 0; i < requests.size(); ++i)
        if (requests[i].className.find("ConcreteJob") != std::string::npos) after = i + 1;
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CimError;
    f.times = -1;
    EXPECT_GT(after, 0u) << "no job was read";
    EXPECT_LT(after, requests.size()) << "nothing was asked after the job";
    // The expectations above do not stop the function, so it leaves here before reading past the
    // list. The fault returned then names no operation or class.
    if (after == 0 || after >= requests.size()) return f;
    f.operation = requests[after].operation;
    f.className = requests[after].className;
    // Counts the requests of the same operation and class up to and including the chosen one. If
    // the chosen request is at index 3 and a like one was at 1, the count is 2, so the fault
    // strikes at the second and spares the first.
    for (std::size_t i = 0; i <= after; ++i)
        f.callNumber += requests[i].operation == f.operation && requests[i].className == f.className;
    return f;
}

std::string field(const std::string& uid, int n) { return kxhost::identifierField(uid, n); }

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Counts recorded requests of one operation. An empty `param` counts them all; otherwise the
// request must have the parameter and its text must contain `text`. An empty `text` thus asks only
// that the parameter is there.
std::size_t requestsOf(OpsWorld& w, const std::string& operation, const std::string& param, const std::string& text) {
    std::size_t n = 0;
    for (const auto& r : w.sim().requests()) {
        if (r.operation != operation) continue;
        const kxsim::RecordedParam* p = param.empty() ? nullptr : r.param(param);
        if (!param.empty() && (p == nullptr || p->text.find(text) == std::string::npos)) continue;
        ++n;
    }
    return n;
}

}  // namespace opstest

// The batch entry points of the test executables that link OpsWorld (the linker's --wrap, set by
// tests/ops/CMakeLists.txt): each reaches the plug-in's own through checkedEntry.
#define KX_CHECKED_ENTRY(name)                                                                          \
    extern "C" int __real_##name(KXSO::SnapInfo**, short, KXSO::KXOSUtil*);                            \
    extern "C" int __wrap_##name(KXSO::SnapInfo** devices, short count, KXSO::KXOSUtil* os) {          \
        return opstest::checkedEntry(__real_##name, #name, devices, count, os);                         \
    }
// The entry points listed here and the rows of kEntryCounts must name the same functions: a
// function missing there is reported by checkReports as unknown, and one missing here can be
// called directly by a test without being noticed. The macro also passes the function's name as
// text for the failure message.
KX_CHECKED_ENTRY(kxso_prepareDevices)
KX_CHECKED_ENTRY(kxso_unprepareDevices)
KX_CHECKED_ENTRY(kxso_snapDevices)
KX_CHECKED_ENTRY(kxso_isMapped)
KX_CHECKED_ENTRY(kxso_mapSnaps)
KX_CHECKED_ENTRY(kxso_unmapSnaps)
KX_CHECKED_ENTRY(kxso_deleteSnaps)
KX_CHECKED_ENTRY(kxso_revertSnaps)
KX_CHECKED_ENTRY(kxso_reconcileSnaps)
#undef KX_CHECKED_ENTRY
