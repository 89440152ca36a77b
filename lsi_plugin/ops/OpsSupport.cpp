/*
 * Gathers the steps that snapshot operations share: bounded log formatting, reading the identifier
 * a device stores for its copy, looking up PiT times and removing a consistency group. The stored
 * text goes through readUid and splitUid into numbered fields, which readStoredCopy bundles with
 * the device's status and engine and noCopyReason then judges. Which field holds the copy depends
 * on the engine, so field numbers must be read together with it. Failures are mostly returned as
 * flags, empty strings or a third "unknown" outcome, and the caller decides what they mean.
 */
#include "lsi_plugin/ops/OpsSupport.h"

#include "lsi_plugin/eseries/LsiGroupName.h"

#include "cim/Pegasus.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>

namespace kxops {

namespace {
// The text is cut without notice at size - 1 characters, since the terminator takes the last byte:
// with size 8, "abcdefghij" becomes "abcdefg". The size must be at least 1, because the string is
// built up to that terminator.
std::string vformat(size_t size, const char* fmt, va_list ap) {
    std::vector<char> buf(size, '\0');
    std::vsnprintf(buf.data(), size, fmt, ap);
    return std::string(buf.data());
}
}  // namespace

// A null device is allowed: the text is still formatted, then dropped.
void logText(KXSO::SnapInfo* dev, int level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(KXSO_MSG_LEN, fmt, ap);
    va_end(ap);
    if (dev) dev->logMessage(level, text.c_str());
}

// Like logText, but the caller sets where the text is cut, for messages that KXSO_MSG_LEN does not
// suit.
void logTextSized(KXSO::SnapInfo* dev, int level, size_t bufSize, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(bufSize, fmt, ap);
    va_end(ap);
    if (dev) dev->logMessage(level, text.c_str());
}

void logTag(KXSO::SnapInfo* dev, int level, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(KXSO_MSG_LEN, fmt, ap);
    va_end(ap);
    // The finished text goes in as an argument of "%s", so a percent sign inside a device name is
    // not taken for a format a second time.
    if (dev) dev->logFormat(level, tag, "%s", text.c_str());
}

void logVolumes(KXSO::SnapInfo* dev, const char* tag, const std::vector<std::string>& names) {
    for (size_t k = 0; k < names.size(); ++k)
        logTag(dev, 0, tag, " Volume [%d] DeviceName [%s]", static_cast<int>(k), names[k].c_str());
}

std::string text2k(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(KXSO_MSG_LEN, fmt, ap);
    va_end(ap);
    return text;
}

// Only a return of 1 counts as failure. The text is replaced even then, with whatever reached the
// zero-filled buffer, so callers must look at the result and not just at the text. The size must
// be at least 1 for the terminator below.
bool readUid(KXSO::SnapInfo* dev, std::string& text, unsigned short size) {
    std::vector<char> buf(size, '\0');
    unsigned short len = size;
    const bool ok = dev->getMetadata(kMetaUid, buf.data(), len) != 1;
    buf[size - 1] = '\0';
    text = buf.data();
    return ok;
}

bool splitUid(KXSO::SnapInfo* dev, const std::string& text, Uid& uid) {
    // Fields of an earlier parse are emptied first, so a parse that stops halfway cannot leave a
    // mix of two identifiers.
    for (auto& f : uid.f) f.clear();
    return parseUniqueId(dev, text.c_str(), uid[1], uid[2], uid[3], uid[4], uid[5], uid[6], uid[7], uid[8], uid[9],
                         uid[10]);
}

// A failed read does not stop the work: the text is still split, and readOk and parsed are kept
// apart so the caller can tell the two failures from each other. A null tag silences the log line.
// The device must not be null.
StoredCopy readStoredCopy(KXSO::SnapInfo* dev, const char* tag) {
    StoredCopy copy;
    copy.dev = dev;
    copy.checked = dev->getStatus();
    copy.engine = getSnapEngineType(dev);
    copy.readOk = readUid(dev, copy.text);
    if (!copy.readOk && tag != nullptr) logText(dev, 2, "%s: Failed to get metadata [id : %d]", tag, kMetaUid);
    copy.parsed = splitUid(dev, copy.text, copy.uid);
    return copy;
}

// An empty result means no objection was found. The order matters: the fields of uid mean
// something only once the text is present and parsed, and the device's status is consulted last,
// when the identifier itself looks complete.
std::string noCopyReason(const std::string& text, bool parsed, const Uid& uid, short engine, int status) {
    if (text.empty()) return "the device stores no identifier of a copy (its preparation or snap did not complete)";
    if (!parsed) return text2k("the identifier the device stores cannot be read [%s]", text.c_str());
    // On this engine field 9 must name the PiT. A group path standing there, like an empty field,
    // shows that no PiT was recorded.
    if (engine == kEngineEseries && (uid[9].empty() || isGroupPath(uid[9])))
        return text2k("its snap did not complete (the copy of source device [%s] records no PiT)", uid[4].c_str());
    // Statuses other than these three leave the pointer null, and the copy passes.
    const char* said = status == KXSO::SNAP_STATUS_PREPARED         ? "prepared, not snapped"
                       : status == KXSO::SNAP_STATUS_PREPARE_FAILED ? "its preparation failed"
                       : status == KXSO::SNAP_STATUS_FAILED         ? "its snap failed"
                                                                    : nullptr;
    if (said != nullptr)
        return text2k("its snap did not complete (the device's status is [%d], %s): copy [%s] of source device "
                      "[%s] that it records is not taken by its snap",
                      status, said, (engine == kEngineEseries ? uid[9] : uid[7]).c_str(), uid[4].c_str());
    return std::string();
}

// Entry i belongs to devices[i]; a count of zero gives an empty list.
std::vector<int> statusesOf(KXSO::SnapInfo** devices, int count) {
    std::vector<int> statuses;
    for (int i = 0; i < count; ++i) statuses.push_back(devices[i]->getStatus());
    return statuses;
}

void reportUnexpected(KXSO::SnapInfo* dev, const std::string& text) {
    if (dev == nullptr) return;
    try {
        // An error the device already carries is kept and the new text is only logged; otherwise
        // the text becomes the device's error.
        if (carriesHostError(dev))
            dev->logMessage(2, text.c_str());
        else
            setError(dev, HOST_ERR_CIMOM_TIMEOUT, text.c_str());
    } catch (...) {
        // A host object that fails here keeps what it has.
    }
}

// The stored form writes the word "null" for a missing target. Field 8 goes with field 7, so that
// no half of the target remains. The match is exact, and other engines' fields stay as they are.
void clearNullTarget(Uid& uid, short engine) {
    if (engine == kEngineEseries && uid[7] == "null") {
        uid[7].clear();
        uid[8].clear();
    }
}

std::string groupOf(const std::string& field10) { return field10 == "null" ? std::string() : field10; }

// For example, ABC_ConsistencyGroup with a key is accepted, while ABC_ConsistencyGroupPiT passes
// the first search but fails the ending test. Case is ignored.
bool isGroupPath(const std::string& text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // This cheap search spares ordinary text the path parse, which throws on malformed input.
    if (lower.find("_consistencygroup") == std::string::npos) return false;
    try {
        // The group's own class (any prefix), not a class whose name merely starts like it (its PiTs).
        Pegasus::CIMObjectPath path(Pegasus::String(text.c_str()));
        std::string cls = path.getClassName().getString().str();
        std::transform(cls.begin(), cls.end(), cls.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::string suffix = "_consistencygroup";
        // A bare class name without keys names no instance, and the size test demands a prefix in
        // front of the suffix.
        return path.getKeyBindings().size() > 0 && cls.size() > suffix.size() &&
               cls.compare(cls.size() - suffix.size(), suffix.size(), suffix) == 0;
    } catch (...) {
        return false;
    }
}

bool identify(KXSO::KXOSUtil* os, KXSO::SnapInfo* dev, const std::string& name, DeviceIdentity& id, bool skipOem,
              bool select) {
    return getDevArrayInfo(os, dev, name.c_str(), id.vendor, id.product, id.arrayId, id.lunUuid, skipOem, select);
}

// Only 0 is success here, unlike readUid, and on failure the caller's record is left untouched.
bool arrayRecordOf(KXSO::SnapInfo* dev, std::string& record) {
    std::vector<char> buf(4096, '\0');
    unsigned short len = 4096;
    if (dev->getArrayInfo(buf.data(), len) != 0) return false;
    buf[4095] = '\0';
    record = buf.data();
    return true;
}

bool capabilityOf(KXSO::SnapInfo* dev, KXSO::KXOSUtil* os, short engine, int& capability) {
    std::string vendor;
    return getSnapEngineVendorCapability(dev, os, engine, vendor, capability);
}

// The call's result is not examined: if nothing is written, the zeroed buffer yields an empty
// string.
std::string snapNameOf(KXSO::SnapInfo* dev) {
    char buf[1024] = {};
    unsigned short len = sizeof buf;
    dev->getSnapName(buf, len);
    buf[sizeof buf - 1] = '\0';
    return buf;
}

std::string devicePathOf(KXSO::SnapInfo* dev) {
    char buf[1024] = {};
    unsigned short len = sizeof buf;
    dev->getDevicePath(buf, len);
    buf[sizeof buf - 1] = '\0';
    return buf;
}

std::string configText(KXSO::SnapInfo* dev, const char* key) {
    char buf[1024] = {};
    int len = 1023;
    dev->getConfigString(key, buf, len);
    buf[sizeof buf - 1] = '\0';
    return buf;
}

// The fallback is loaded beforehand, so it is the answer whenever the lookup leaves the value
// alone.
int regInt(const char* key, int fallback) {
    int value = fallback;
    GetRegInt(nullptr, key, value);
    return value;
}

// Carries over fields 1, 3, 4, 5 and 6 only; the other parameters keep their defaults, and the
// snap name comes from the caller because it is not taken from the identifier.
KX_SMIS_SNAP::KxSnapParams storedSnapParams(const Uid& uid, const std::string& snapName) {
    KX_SMIS_SNAP::KxSnapParams params;
    params.systemName = uid[1];
    params.servicePath = uid[3];
    params.sourceDev = uid[4];
    params.sourceDevPath = uid[5];
    params.targetDGPath = uid[6];
    params.snapName = snapName;
    return params;
}

std::string pitCreatedAt(LSISnapshot& snap, const std::string& prefix, const std::string& pitName) {
    // The mode picks the class: prefix ABC gives ABC_ConsistencyGroupPiT in consistency mode and
    // ABC_PiT otherwise.
    const std::string pitClass = prefix + (snap.m_ConsistencyMode ? "_ConsistencyGroupPiT" : "_PiT");
    return tolerated(snap, [&] { return snap.GetObjPropStrByName(pitClass, "ElementName", pitName, "WhenPointInTime"); });
}

// Unlike pitCreatedAt, this separates a PiT that is gone from one that could not be read, which a
// removal must not confuse. An empty name is answered with the default value without asking the
// array.
PiTTime pitCreatedAtForRemoval(LSISnapshot& snap, const std::string& prefix, const std::string& pitName) {
    static const char* const tag = "pitCreatedAtForRemoval";
    const std::string pitClass = prefix + (snap.m_ConsistencyMode ? "_ConsistencyGroupPiT" : "_PiT");
    if (pitName.empty()) return PiTTime();
    const KX_SMIS_SNAP::KxOpFrame frame = KX_SMIS_SNAP::KxOpFrame(tag).Unit("LsiSnapshot").RecordException(false);
    return tolerated(snap, [&] {
        return snap.RunFrame(frame, PiTTime(), [&]() -> PiTTime {
            // Removal reads: not-found, an authentication failure or a lost answer raise, and the frame
            // answers Unknown. The PiT of that ElementName (ignoring case) on the copy's array; none
            // when the class was read and holds no such PiT there.
            const Pegasus::CIMObjectPath path = snap.GetObjPathByPropNameForRemoval(
                snap.m_Conn, snap.m_SystemName, Pegasus::String(pitClass), "ElementName", Pegasus::String(pitName), true);
            if (!path.getClassName().isNull()) {
                PiTTime found;
                found.presence = PiTTime::Found;
                found.when = snap.GetCIMPropForRemoval(snap.m_Conn, path, "WhenPointInTime");
                return found;
            }
            // Reached only when the lookup returned normally without a match, so a read that
            // raised can never pass for absence.
            PiTTime absent;
            absent.presence = PiTTime::Absent;
            return absent;
        });
    });
}

// The first call decides for the life of the object: later calls return the same list and ignore
// their arguments, so one object should serve one array. The reference points into the object.
const std::vector<std::string>& ThisHostPorts::of(KXSO::SnapInfo* dev, const std::string& arrayId) {
    if (m_Read) return m_Ports;
    // Set before the detection, so a failed attempt is not repeated, and its warning is not logged
    // again, for each view checked.
    m_Read = true;
    std::string hostId;
    std::vector<std::string> preferred;
    bool iscsi = false;
    if (!getHostIdentifier(dev, hostId) || !detectHbalist(dev, m_Os, preferred, hostId, arrayId, iscsi, &m_Ports) ||
        m_Ports.empty()) {
        // Detection may have filled part of the list before failing; a partial list is dropped.
        m_Ports.clear();
        logText(dev, 2, "%s: This host's initiators could not be detected; a mapped view counts as another host's",
                m_Tag);
    }
    return m_Ports;
}

void nameLeftGroup(KXSO::SnapInfo* dev, const char* tag, const std::string& name, const std::string& path) {
    logText(dev, 2, "%s: %s", tag, lsi_eseries::GroupLeftText(name, path).c_str());
}

// Answers Removed or Left when the outcome is known, and Unknown when neither the deletion nor the
// later read could settle it.
GroupRemoval removeGroupNamingLeft(KXSO::SnapInfo* dev, const char* tag, LSISnapshot& snap,
                                   const std::string& fallbackPath) {
    const std::string& name = snap.m_ConsistencyGroupName;
    // No device fails on the removal itself (it follows a failure, or a deletion that stands), and an
    // unread outcome is settled by the read after it: what the removal met is held as a weak report, the
    // one a device failed for goes first.
    const LSISnapshot::GroupDeletion deletion =
        tolerated(snap, [&] { return snap.DeleteConsistencyGroupWithOutcome(1); });
    // A result of 0 is trusted only if the answer was really read.
    if (deletion.result == 0 && !deletion.unread) return GroupRemoval::Removed;
    const std::string path = deletion.groupPath.empty() ? fallbackPath : deletion.groupPath;
    if (!deletion.unread) {
        // With heldPiTs set, the group still counts as left, but this line is not logged.
        if (!deletion.heldPiTs) nameLeftGroup(dev, tag, name, path);
        return GroupRemoval::Left;
    }
    // The provider may have removed the group before its answer was lost, or its job ended unseen: the
    // groups are read again.
    std::string now;
    // 0 means the group is gone and 1 that it still exists, with its current path in now; other
    // values leave the question open.
    switch (tolerated(snap, [&] { return snap.ConsistencyGroupPresence(now); })) {
        case 0:
            logText(dev, 2, "%s: Consistency Group [%s] was removed; %s: [%s]", tag, name.c_str(),
                    deletion.unreadText.c_str(), (path.empty() ? name : path).c_str());
            return GroupRemoval::Removed;
        case 1:
            nameLeftGroup(dev, tag, name, now);
            return GroupRemoval::Left;
        default:
            logText(dev, 2, "%s: Consistency Group [%s] may have been removed or may be left on the array: [%s]", tag,
                    name.c_str(), (path.empty() ? name : path).c_str());
            return GroupRemoval::Unknown;
    }
}

// Passes on fields 3, 5, 6 and 8 only; fields 1 and 4, the system and source device, are not
// involved.
std::string rewritePrefixes(LSISnapshot& snap, Uid& uid) {
    return snap.replaceClassPrefix(uid[3], uid[5], uid[6], uid[8]);
}

}  // namespace kxops
