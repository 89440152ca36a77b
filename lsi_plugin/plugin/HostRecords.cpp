// Host text records ({name:value,...}) and the unique identifier of a copy (fields joined by "*").
#include "lsi_plugin/plugin/KxsoPlugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char* const kParseTag = "KxSnapLSI::parseJsonString";
const char* const kUidTag = "KxSnapLSI::parseUniqueId";
const char* const kArrayIdTag = "KxSnapLSI::getStorageArrayId";
const char* const kDevUuidTag = "KxSnapLSIAPI::getSnapDeviceUUID";

// Record values pass through a 1024-byte work buffer.
constexpr size_t kMaxValue = 1023;

}  // namespace

namespace {

// The item names of the host records the plug-in reads.
const char* const kKnownItems[] = {"arrayId",      "engineId",       "hostName",     "hostUserName",
                                   "hostPassword", "SnapVendorName", "Capabilities", "modtype",
                                   "standardinqury", "version",      "lunuuid"};

bool isBlankChar(char c) { return c == ' ' || c == '\t'; }

// True when the item name at pos starts an item: at the record's start or after its opening brace
// or a comma (blanks may come between), and ends where the name does (blanks may follow, then ":",
// "," or "}" or the end). A name inside another item's name or value is no match.
bool startsItem(const std::string& record, size_t pos, size_t len) {
    size_t b = pos;
    while (b > 0 && isBlankChar(record[b - 1])) --b;
    bool start = b == 0 || record[b - 1] == ',';
    if (!start && record[b - 1] == '{') {
        size_t open = b - 1;
        while (open > 0 && isBlankChar(record[open - 1])) --open;
        start = open == 0;  // the record's own opening brace, not one inside a value
    }
    if (!start) return false;
    size_t e = pos + len;
    while (e < record.size() && isBlankChar(record[e])) ++e;
    return e == record.size() || record[e] == ':' || record[e] == ',' || record[e] == '}';
}

// Position of the item name where it starts an item; npos when the record has none.
size_t findItem(const std::string& record, const std::string& item) {
    for (size_t pos = record.find(item); pos != std::string::npos; pos = record.find(item, pos + 1))
        if (startsItem(record, pos, item.size())) return pos;
    return std::string::npos;
}

// End of a password value as the host wrote it: the comma before the next known item, else the
// record's closing brace, else the end of the text.
size_t passwordEnd(const std::string& record, size_t valueStart) {
    for (size_t comma = record.find(',', valueStart); comma != std::string::npos;
         comma = record.find(',', comma + 1)) {
        size_t name = comma + 1;
        while (name < record.size() && isBlankChar(record[name])) ++name;
        for (const char* known : kKnownItems) {
            const size_t len = std::strlen(known);
            if (record.compare(name, len, known) == 0 && startsItem(record, name, len)) return comma;
        }
    }
    const size_t brace = record.rfind('}');
    return brace != std::string::npos && brace >= valueStart ? brace : record.size();
}

}  // namespace

std::string maskHostPassword(const std::string& record) {
    static const std::string kItem = "hostPassword";
    std::string out = record;
    size_t pos = 0;
    while ((pos = out.find(kItem, pos)) != std::string::npos) {
        const size_t colon = out.find(':', pos + kItem.size());
        if (colon == std::string::npos) break;
        // The whole value as the host wrote it, so that no part of a password holding "," or "}"
        // shows.
        const size_t end = passwordEnd(out, colon + 1);
        out.replace(colon + 1, end - colon - 1, "********");
        pos = colon + 1 + 8;
    }
    return out;
}

bool parseJsonString(KXSO::SnapInfo* snapInfo, std::string record, std::string item, std::string& value) {
    if (record.empty() || item.empty()) {
        kxsoLog(snapInfo, 0, 2, kParseTag,
                "Either the parse string or the item to search is empty. Parse string[%s] Item to search[%s]",
                maskHostPassword(record).c_str(), item.c_str());
        return false;
    }
    // Only where an item starts: a value or a longer name that holds the item's name is no match.
    const size_t pos = findItem(record, item);
    if (pos == std::string::npos) {
        kxsoLog(snapInfo, 0, 2, kParseTag, "The item being requested [%s] is not in Json string [%s]", item.c_str(),
                maskHostPassword(record).c_str());
        return false;
    }
    const size_t colon = record.find(':', pos);
    if (colon == std::string::npos) {
        kxsoLog(snapInfo, 0, 2, kParseTag, "Name-value separator character is not present.");
        return false;
    }
    const size_t start = colon + 1;
    size_t end = record.find(',', pos);
    if (end == std::string::npos) {
        end = record.find('}', start);
        if (end == std::string::npos) {
            kxsoLog(snapInfo, 0, 2, kParseTag, "Item separator character is not present");
            return false;
        }
    } else if (end < start) {
        kxsoLog(snapInfo, 0, 2, kParseTag, "No value present for item %s", item.c_str());
        return false;
    }
    // A value longer than the work buffer is refused rather than cut (a cut password or host name
    // would only fail later, and less clearly).
    if (end - start > kMaxValue) {
        kxsoLog(snapInfo, 0, 2, kParseTag, "Value of item %s is too long", item.c_str());
        return false;
    }
    value = record.substr(start, end - start);
    if (item.find("hostPassword") == std::string::npos)
        kxsoLog(snapInfo, 0, 2, kParseTag, "Item Name:Item Value [%s:%s]", item.c_str(), value.c_str());
    return true;
}

bool parseUniqueId(KXSO::SnapInfo* snapInfo, const char* uid, std::string& f1, std::string& f2, std::string& f3,
                   std::string& f4, std::string& f5, std::string& f6, std::string& f7, std::string& f8,
                   std::string& f9, std::string& f10) {
    if (uid == nullptr) return false;
    const bool full = getSnapEngineType(snapInfo) == 54 && f9 != "null";
    const std::string text(uid);
    std::vector<size_t> seps;
    const size_t wanted = full ? 9 : 7;
    size_t from = 0;
    while (seps.size() < wanted) {
        const size_t p = text.find('*', from);
        if (p == std::string::npos) break;
        seps.push_back(p);
        from = p + 1;
    }
    if (seps.size() < 7 || (full && seps.size() < 8)) {
        kxsoLog(snapInfo, 2, 2, kUidTag, "Invalid unique identifier %s", uid);
        return false;
    }
    auto field = [&](size_t i) {  // field i (0-based) between separators i-1 and i
        const size_t b = i == 0 ? 0 : seps[i - 1] + 1;
        return text.substr(b, seps[i] - b);
    };
    std::string* outs[] = {&f1, &f2, &f3, &f4, &f5, &f6, &f7};
    for (size_t i = 0; i < 7; ++i) *outs[i] = field(i);
    if (!full) {
        f8 = text.substr(seps[6] + 1);
    } else {
        f8 = field(7);
        if (seps.size() >= 9) {
            f9 = field(8);
            f10 = text.substr(seps[8] + 1);
        } else {
            f9 = text.substr(seps[7] + 1);
        }
    }
    kxsoLog(snapInfo, 0, 2, kUidTag,
            " arrayId = %s, snapOp = %s, snapServicePath = %s, srcDev = %s, srcDevPath = %s targetDev = %s, "
            "pitFName = %s, consistencyGroup Name = %s",
            f1.c_str(), f2.c_str(), f3.c_str(), f4.c_str(), f5.c_str(), f7.c_str(), full ? f9.c_str() : "EMPTY",
            f10.c_str());
    return true;
}

bool readSnapEngineType(KXSO::SnapInfo* snapInfo, short& engine) {
    engine = 0;
    if (snapInfo == nullptr) return false;
    char buf[KXSO_UID_LEN] = {};
    unsigned short len = sizeof buf;
    const bool given = snapInfo->getArrayInfo(buf, len) == 0;
    buf[sizeof buf - 1] = '\0';
    std::string value;
    if (!parseJsonString(snapInfo, buf, "engineId", value)) return given;
    // Leading blanks skipped, the conversion stops at the first non-digit (strtol saturates).
    const long n = std::strtol(value.c_str(), nullptr, 10);
    engine = static_cast<short>(n);
    return given;
}

short getSnapEngineType(KXSO::SnapInfo* snapInfo) {
    short engine = 0;
    (void)readSnapEngineType(snapInfo, engine);
    return engine;
}

namespace {
bool readUidEightFields(KXSO::SnapInfo* snapInfo, char* buf, size_t size, std::string& arrayId, std::string& target) {
    unsigned short len = static_cast<unsigned short>(size);
    snapInfo->getMetadata(1, buf, len);
    buf[size - 1] = '\0';
    std::string f2, f3, f4, f5, f6, f8;
    return parseUniqueId(snapInfo, buf, arrayId, f2, f3, f4, f5, f6, target, f8, tempArg, tempArg);
}
}  // namespace

std::string getStorageArrayId(KXSO::SnapInfo* snapInfo) {
    if (snapInfo == nullptr) return "";
    char buf[KXSO_UID_LEN] = {};
    std::string arrayId, target;
    if (!readUidEightFields(snapInfo, buf, sizeof buf, arrayId, target)) {
        kxsoLog(snapInfo, 2, 2, kArrayIdTag, "Failed to parse unique  identifier [%s]", buf);
        return "";
    }
    return arrayId;
}

std::string getSnapDeviceUUID(KXSO::SnapInfo* snapInfo) {
    if (snapInfo == nullptr) return "";
    char buf[KXSO_UID_LEN] = {};
    std::string arrayId, target;
    if (!readUidEightFields(snapInfo, buf, sizeof buf, arrayId, target)) {
        kxsoLogMessage(snapInfo, 2, KXSO_MSG_LEN, "%s: Failed to parse unique  identifier [%s]", kDevUuidTag, buf);
        return "";
    }
    if (target == "null" && getSnapEngineType(snapInfo) == 54) return "";
    return target;
}
