// Shared steps of the batch operations, over the plug-in frame's functions (KxsoPlugin.h): log lines,
// host values of a device, the unique identifier and the engine's capability.
#pragma once

#include "include/LSISnapshot.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "include/KxToleratedStep.h"
#include "platform/KXSO.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kxops {

constexpr short kEngineEseries = 54;
constexpr short kEngineLsiClone = 17;
constexpr int kMetaUid = 1;
constexpr int kMetaCapability = 102;

// Fields 1 to 10 of a unique identifier (index 0 unused).
struct Uid {
    std::string f[11];
    std::string& operator[](int i) { return f[i]; }
    const std::string& operator[](int i) const { return f[i]; }
};

// A line formatted here (cut to bufSize bytes) and handed to the device as text.
void logText(KXSO::SnapInfo* dev, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void logTextSized(KXSO::SnapInfo* dev, int level, size_t bufSize, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// A line under the entry point's tag (SnapInfo::logFormat); formatted here, handed on as an argument.
void logTag(KXSO::SnapInfo* dev, int level, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// One line a host device name, " Volume [k] DeviceName [name]", under the entry point's tag.
void logVolumes(KXSO::SnapInfo* dev, const char* tag, const std::vector<std::string>& names);
// A bounded text (2048 bytes) for setError and log lines.
std::string text2k(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Metadata 1 read into a zeroed buffer of `size` bytes; false when the host answers failure (the
// text is then what the buffer holds, normally empty).
bool readUid(KXSO::SnapInfo* dev, std::string& text, unsigned short size = 4097);
// Splits an identifier (fields 9 and 10 on engine 54).
bool splitUid(KXSO::SnapInfo* dev, const std::string& text, Uid& uid);
// On engine 54 a target id of "null" stands for no target: fields 7 and 8 become empty.
void clearNullTarget(Uid& uid, short engine);
// Why the device holds no copy to act on, "" when it holds one: it stores no identifier, one that does
// not parse, or (E-Series) the identifier of a copy whose snap did not complete (it records no PiT;
// group mode: the group's own path in its place). uid: the identifier split (when parsed).
// status (-1: not asked): the device's host status as the call found it, before the mapping check set
// its own. The identifier of a snapshot or clone names its target from the preparation on, taken or not,
// and after a failed preparation or snap any engine's identifier still names the copy of an earlier
// cycle: only the status tells that the job's snap did not complete (prepared 1, preparation failed 2,
// snap failed 6), and then the copy it records is none to map, check or roll back.
std::string noCopyReason(const std::string& text, bool parsed, const Uid& uid, short engine, int status = -1);
// A failure inside a device's step that no step expected: logged at error level, and the device's
// error unless it carries one already.
void reportUnexpected(KXSO::SnapInfo* dev, const std::string& text);
// A device's copy as an operation reads it before deciding anything: the status the mapping check
// left, the engine, and the stored unique identifier (split when it parses), with the copy's name
// once the operation reads it.
struct StoredCopy {
    KXSO::SnapInfo* dev = nullptr;
    int checked = 0;
    short engine = 0;
    std::string text;
    bool readOk = false;
    bool parsed = false;
    Uid uid;
    std::string name;
};
// Reads them in that order. tag: a metadata read the host fails is logged at once under it; nullptr
// when the caller says so later.
StoredCopy readStoredCopy(KXSO::SnapInfo* dev, const char* tag);
// The copy's parameters every operation on a stored identifier starts from: array, replication
// service, source and its path, target group, and the copy's name.
KX_SMIS_SNAP::KxSnapParams storedSnapParams(const Uid& uid, const std::string& snapName);
// A group name of "null" or "" is no group.
std::string groupOf(const std::string& field10);
// True when the text is a consistency group's object path (keys and all), as preparation leaves it
// in field 9 of a group copy whose group PiT was never taken; a PiT name is never one.
bool isGroupPath(const std::string& text);

// What SCSI identification gives of a host device.
struct DeviceIdentity {
    std::string vendor, product, arrayId, lunUuid;
};
bool identify(KXSO::KXOSUtil* os, KXSO::SnapInfo* dev, const std::string& name, DeviceIdentity& id, bool skipOem,
              bool select);
// The device's array record (4096-byte buffer); false when the host has none.
bool arrayRecordOf(KXSO::SnapInfo* dev, std::string& record);

bool capabilityOf(KXSO::SnapInfo* dev, KXSO::KXOSUtil* os, short engine, int& capability);
std::string snapNameOf(KXSO::SnapInfo* dev);
std::string devicePathOf(KXSO::SnapInfo* dev);
// Array-configuration text (1024-byte buffer); "" when absent.
std::string configText(KXSO::SnapInfo* dev, const char* key);
// Integer tunable of section "~Vellomarch"; `fallback` when absent.
int regInt(const char* key, int fallback);
// The class-prefix rewriting of fields 3, 5, 6 and 8 (and the object's matching members).
std::string rewritePrefixes(LSISnapshot& snap, Uid& uid);
// Tolerated steps (include/KxToleratedStep.h), shared with the engine operations.
using KX_SMIS_SNAP::ToleratedStep;
using KX_SMIS_SNAP::tolerated;
using KX_SMIS_SNAP::readsGonePast;
// What the mapping check came to for a device, beside the status it left: Unreached when the provider
// took no connection. The status is then 0, as for a copy the provider does not report, yet it says
// nothing of the copy: mapping and unmapping go on as after a check that cannot tell.
enum class MappingCheck { Answered, Unreached };
// The mapping check of kxso_isMapped as the first step of mapping: the statuses as it sets them and
// each device's outcome (checks, by the device's position), its host errors held back (a copy the
// check cannot decide is mapped all the same, and the mapping reports its own failure).
int isMappedBeforeMapping(KXSO::SnapInfo** devices, int count, KXSO::KXOSUtil* os, std::vector<MappingCheck>& checks);
// The same as the first step of unmapping, whose hide goes on past a check that cannot decide: its
// host errors are held as read failures (ToleratedStep::ReadFailures), the device's error unless the
// provider refuses a method of the device later (the hide, the detach).
int isMappedBeforeUnmapping(KXSO::SnapInfo** devices, int count, KXSO::KXOSUtil* os,
                            std::vector<MappingCheck>& checks);
// The same as the first step of a reversion, its reports the device's: a copy found presented to a host
// or not decided is not rolled back. A failed host check and a device without a copy are left to the
// reversion.
int isMappedBeforeRevert(KXSO::SnapInfo** devices, int count, KXSO::KXOSUtil* os);
// The host status of each device of the batch, by its position (before a mapping check sets its own).
std::vector<int> statusesOf(KXSO::SnapInfo** devices, int count);
// When the copy's PiT (or consistency-group PiT) on its array was taken, for the log; "" when it
// cannot be read.
std::string pitCreatedAt(LSISnapshot& snap, const std::string& prefix, const std::string& pitName);
// The same read for a decision to remove something (a view): every read failure is told apart from a
// PiT that is not there. Absent only when the list of the class was read and holds no PiT of that
// name on the copy's array; Unknown when any read failed. A tolerated step, as pitCreatedAt.
struct PiTTime {
    enum Presence { Found, Absent, Unknown };
    Presence presence = Unknown;
    std::string when;  // WhenPointInTime when found
};
PiTTime pitCreatedAtForRemoval(LSISnapshot& snap, const std::string& prefix, const std::string& pitName);
// This host's initiators, of either kind, detected once per call and only when asked (a view found
// mapped, LSISnapshot::ReadViewMapping): whether a view serves this host alone decides its detach.
// None when they cannot be detected: every mapping then counts as another host's.
class ThisHostPorts {
public:
    ThisHostPorts(KXSO::KXOSUtil* os, const char* tag) : m_Os(os), m_Tag(tag) {}
    // Already detected, e.g. by the host preamble.
    ThisHostPorts(std::vector<std::string> ports, const char* tag) : m_Read(true), m_Tag(tag), m_Ports(std::move(ports)) {}
    const std::vector<std::string>& of(KXSO::SnapInfo* dev, const std::string& arrayId);

private:
    KXSO::KXOSUtil* m_Os = nullptr;
    bool m_Read = false;
    const char* m_Tag;
    std::vector<std::string> m_Ports;
};
// Names at error level a consistency group that is left on the array, with its path.
void nameLeftGroup(KXSO::SnapInfo* dev, const char* tag, const std::string& name, const std::string& path);
// What became of a consistency group whose removal was asked for.
enum class GroupRemoval { Removed, Left, Unknown };
// Removes snap's consistency group once it holds no consistency-group PiT. A removal whose answer was
// lost is settled by reading the groups again (Unknown when they cannot be read). A group that stays,
// or may, for any other reason is named at error level with its path (fallbackPath when the provider
// gave none, else its name); one that still holds PiTs is in use and is not. What the removal and
// the read after it meet is held for the device as a weak report (a tolerated step).
GroupRemoval removeGroupNamingLeft(KXSO::SnapInfo* dev, const char* tag, LSISnapshot& snap,
                                   const std::string& fallbackPath = std::string());

// The PiT names the host database records as this control host's copies on the array.
bool GetActiveSnaps(KXSO::SnapInfo** devices, KXSO::KXOSUtil* os, short engineId, std::string arrayId,
                    std::vector<std::string>& names, bool unused);

// The active lists of one batch, one per array: each read once with GetActiveSnaps, when the batch
// first reaches a copy of that array, and shortened by the caller as PiTs leave it. A list covers its
// own array only, so a copy's deletion always consults the list of the copy's array.
class ActiveLists {
public:
    ActiveLists(KXSO::SnapInfo** devices, KXSO::KXOSUtil* os) : m_Devices(devices), m_Os(os) {}
    // True before the batch has tried to read any list.
    bool noneTried() const { return m_Lists.empty(); }
    // The list of the array (read now through dev when it is the array's first copy); nullptr when it
    // could not be read, then and for every later copy of that array.
    std::vector<std::string>* of(KXSO::SnapInfo* dev, const std::string& arrayId);

private:
    struct Entry {
        bool read = false;
        std::vector<std::string> names;
    };
    KXSO::SnapInfo** m_Devices;
    KXSO::KXOSUtil* m_Os;
    std::map<std::string, Entry> m_Lists;
};

}  // namespace kxops
