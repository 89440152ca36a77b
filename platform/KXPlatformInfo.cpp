/*
 * Serves registry lookups and writes entries back to the registry file. A read goes through
 * lookup, which tries the in-memory overrides, then reads the file chosen by registryPath and
 * hands its text to the line parser; the numeric getters parse the text that comes back.
 * setRegString uses the same line parser through withEntry, so writer and reader agree on which
 * line counts. The overrides and the test path share one mutex, held only for brief access, while
 * a second mutex serialises writers. Readers do not take the second one, because a write replaces
 * the file in a single rename.
 */
#include "platform/KXPlatformInfo.h"

#include "platform/EvDebug.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxRegistryFileBytes = 1024 * 1024;

// The mutex guards both other members. Only lookup consults the overrides; setRegString does not,
// so a value it writes stays hidden while an override for the same section and key exists.
struct TestState {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::string> overrides;
    std::string file;
};

TestState& testState() {
    static TestState* state = new TestState;  // never destroyed: usable from static destructors
    return *state;
}

std::string registryPath() {
    {
        TestState& st = testState();
        std::lock_guard<std::mutex> lock(st.mutex);
        // Returning a copy made under the lock means a later setFileForTest cannot change the
        // string a caller is still using.
        if (!st.file.empty()) return st.file;
    }
    const char* env = std::getenv("KX_REGISTRY_FILE");
    return env ? std::string(env) : std::string();
}

// Reads the whole file, at most kMaxRegistryFileBytes; false when it cannot be read or is larger.
bool readFile(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // The open descriptor is checked, not the path, so the file tested is the file read.
    // Directories and devices are refused, and a file already too large is turned away before any
    // of it is read.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<unsigned long long>(st.st_size) <= kMaxRegistryFileBytes;
    if (ok) {
        out.clear();
        char buf[8192];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) { ok = false; break; }
            if (n == 0) break;
            if (out.size() + static_cast<size_t>(n) > kMaxRegistryFileBytes) {
                ok = false;  // grew while being read
                break;
            }
            out.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return ok;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(const std::string& s, size_t begin, size_t end) {
    while (begin < end && isBlank(s[begin])) ++begin;
    while (end > begin && isBlank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

// Walks the registry text line by line (after a UTF-8 byte-order mark), handing each line's start,
// end and trimmed text to each(begin, end, line).
template <typename Each>
void forEachLine(const std::string& text, Each each) {
    size_t pos = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;  // UTF-8 byte-order mark
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        // The last line may lack a line feed; the end of the text then closes it, and pos becomes
        // size + 1, which still ends the loop.
        if (eol == std::string::npos) eol = text.size();
        each(pos, eol, trim(text, pos, eol));
        pos = eol + 1;
    }
}

// True for a section header line ("[" first); name is its trimmed name, empty when the line does not
// end in "]".
bool sectionLine(const std::string& line, std::string& name) {
    if (line.empty() || line[0] != '[') return false;
    name = line.size() >= 2 && line.back() == ']' ? trim(line, 1, line.size() - 1) : std::string();
    return true;
}

// True for a key=value line of a section (not a header, not a comment); key is its trimmed key.
bool entryLine(const std::string& line, std::string& key, size_t& eq) {
    if (line.empty() || line[0] == '#' || line[0] == ';') return false;
    eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = trim(line, 0, eq);
    return true;
}

// Finds section/key in the registry text; the last occurrence wins.
bool lookupInText(const std::string& text, const std::string& section, const std::string& key,
                  std::string& value) {
    bool found = false;
    bool inSection = false;
    forEachLine(text, [&](size_t, size_t, const std::string& line) {
        std::string name;
        size_t eq = 0;
        // Headers are tested first, so a line such as "[a=b" ends the current section and is not
        // taken for an entry. name holds the section name in this test and the key in the next.
        if (sectionLine(line, name)) {
            inSection = !name.empty() && name == section;
        } else if (inSection && entryLine(line, name, eq) && name == key) {
            // eq counts from the start of the trimmed line, so the value must be cut from line and
            // not from text. The search goes on after a match, which is how a later entry wins.
            value = trim(line, eq + 1, line.size());
            found = true;
        }
    });
    return found;
}

std::atomic<bool> g_oversizeReported{false};

bool lookup(const char* section, const char* key, std::string& value) {
    if (section == nullptr || key == nullptr || *key == '\0') return false;
    const std::pair<std::string, std::string> id(section, key);
    {
        TestState& st = testState();
        std::lock_guard<std::mutex> lock(st.mutex);
        auto it = st.overrides.find(id);
        if (it != st.overrides.end()) {
            value = it->second;
            return true;
        }
    }
    // The block above has released the mutex by now. registryPath locks the same one, and
    // std::mutex is not recursive, so calling it inside that block would deadlock.
    const std::string path = registryPath();
    if (path.empty()) return false;
    std::string text;
    if (!readFile(path, text)) {
        // readFile does not say why it failed, so the size is looked up again to single out the
        // oversize case. The exchange comes last in the condition, so other failures do not use up
        // the one report made per process.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 &&
            static_cast<unsigned long long>(st.st_size) > kMaxRegistryFileBytes &&
            !g_oversizeReported.exchange(true)) {
            EvDebug().DebugLvl("KXPlatformInfo", -1, "registry file %s is larger than %zu bytes; ignored",
                               path.c_str(), kMaxRegistryFileBytes);
        }
        return false;
    }
    return lookupInText(text, id.first, id.second, value);
}

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses decimal or 0x-hexadecimal digits (no sign); false on anything else or on overflow.
bool parseUnsigned(const std::string& s, size_t pos, uint64_t& out) {
    unsigned base = 10;
    if (s.size() - pos >= 2 && s[pos] == '0' && (s[pos + 1] == 'x' || s[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    }
    if (pos >= s.size()) return false;
    uint64_t v = 0;
    for (; pos < s.size(); ++pos) {
        int d = digitValue(s[pos]);
        // Letters have values from 10 up, so this test rejects them in a decimal number: "12a"
        // fails, while "0x12a" gives 298.
        if (d < 0 || static_cast<unsigned>(d) >= base) return false;
        // The test is made before multiplying, since the product could wrap. With v =
        // 1844674407370955161 a final digit 5 gives exactly UINT64_MAX and passes, but for 6 the
        // bound drops to 1844674407370955160 and the number is refused.
        if (v > (UINT64_MAX - static_cast<unsigned>(d)) / base) return false;
        v = v * base + static_cast<unsigned>(d);
    }
    out = v;
    return true;
}

}  // namespace

int KXPlatformInfo::getNumber(const char* section, const char* key, uint64_t& value) const {
    std::string text;
    uint64_t v = 0;
    if (!lookup(section, key, text) || !parseUnsigned(text, 0, v)) return 0;
    value = v;
    return 1;
}

int KXPlatformInfo::getNumber(const char* section, const char* key, uint32_t& value) const {
    // The host's 32-bit form: the stored number's low 32 bits when the key exists.
    uint64_t v = 0;
    const int found = getNumber(section, key, v);
    // A stored 4294967301 (2^32 + 5) reads as 5 and still counts as found.
    if (found != 0) value = static_cast<uint32_t>(v & 0xFFFFFFFFu);
    return found;
}

int KXPlatformInfo::getRegInt(const char* section, const char* key, int& value) const {
    std::string text;
    if (!lookup(section, key, text) || text.empty()) return 0;
    bool negative = false;
    size_t pos = 0;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        pos = 1;
    }
    uint64_t magnitude = 0;
    // The sign is already consumed, so a lone "-" has no digits left and "--5" meets a second
    // sign; both fail here.
    if (!parseUnsigned(text, pos, magnitude)) return 0;
    if (negative) {
        if (magnitude > static_cast<uint64_t>(INT_MAX) + 1) return 0;
        // The negative range reaches one further than the positive one. 2147483648 does not fit an
        // int before negation, so it is mapped to INT_MIN directly.
        value = magnitude == static_cast<uint64_t>(INT_MAX) + 1 ? INT_MIN : -static_cast<int>(magnitude);
    } else {
        if (magnitude > static_cast<uint64_t>(INT_MAX)) return 0;
        value = static_cast<int>(magnitude);
    }
    return 1;
}

int KXPlatformInfo::getString(const char* section, const char* key, std::string& value) const {
    std::string text;
    if (!lookup(section, key, text)) return 0;
    value = std::move(text);
    return 1;
}

namespace {

// One writer at a time within the process.
std::mutex g_writeMutex;

// Refuses text that the parser would read back differently. A line break would split the entry,
// and "=" in a key would move the point where key and value part. An empty value passes; an empty
// name does not.
bool storableText(const std::string& text, bool isName) {
    if (text.find_first_of("\r\n") != std::string::npos) return false;
    if (isName && (text.empty() || text.find_first_of("=[]") != std::string::npos)) return false;
    return text.empty() || (!isBlank(text.front()) && !isBlank(text.back()));
}

// The registry text with key=value set in section.
std::string withEntry(const std::string& text, const std::string& section, const std::string& key,
                      const std::string& value) {
    const std::string entry = key + "=" + value;
    size_t lastEntry = std::string::npos, lastEntryEnd = 0;  // the key's last line in the section
    size_t sectionEnd = std::string::npos;                    // end of the section's last line
    bool inSection = false;
    forEachLine(text, [&](size_t begin, size_t end, const std::string& line) {
        std::string name;
        size_t eq = 0;
        if (sectionLine(line, name)) {
            // A malformed header gives an empty name and so ends the section, as it does in
            // lookupInText.
            inSection = name == section;  // section is never empty here
            if (inSection) sectionEnd = end;
            return;
        }
        if (!inSection) return;
        if (entryLine(line, name, eq) && name == key) {
            lastEntry = begin;
            lastEntryEnd = end;
        }
        // Blank lines do not move the end, so a new entry lands right after the section's last
        // line of content and the gap before the next header stays. If the section occurs twice,
        // the later one receives the entry.
        if (!line.empty()) sectionEnd = end;
    });
    std::string out = text;
    // Replacing the last occurrence is enough, because that is the one lookups return; earlier
    // duplicates stay as they are. The range stops before the line feed, which is kept.
    if (lastEntry != std::string::npos) return out.replace(lastEntry, lastEntryEnd - lastEntry, entry);
    if (sectionEnd != std::string::npos) return out.insert(sectionEnd, "\n" + entry);
    // Without this a header added after an unterminated last line would become part of that line.
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out + "[" + section + "]\n" + entry + "\n";
}

bool writeAll(int fd, const std::string& text) {
    size_t off = 0;
    while (off < text.size()) {
        const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        // A write may take only part of the text, so the loop goes on from off; a result of 0
        // counts as failure, which keeps it from spinning.
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int KXPlatformInfo::setRegString(const char* section, const char* key, const char* value) const {
    if (section == nullptr || key == nullptr || value == nullptr) return 0;
    const std::string sec(section), k(key), v(value);
    if (!storableText(sec, true) || !storableText(k, true) || !storableText(v, false)) return 0;
    const std::string path = registryPath();
    if (path.empty()) return 0;

    // The lock covers reading, changing and renaming. Otherwise two threads could start from the
    // same text, and the later rename would drop the other's entry.
    std::lock_guard<std::mutex> lock(g_writeMutex);
    std::string text;
    mode_t mode = 0600;
    struct stat st {};
    // Only a file that does not exist may be treated as empty. Going on after another error would
    // replace entries that could not be read.
    if (::stat(path.c_str(), &st) == 0) {
        if (!readFile(path, text)) return 0;
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return 0;
    }
    const std::string updated = withEntry(text, sec, k, v);
    if (updated.size() > kMaxRegistryFileBytes) return 0;

    // The temporary file sits in the same directory because rename cannot cross file systems.
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(&tmp[0]);
    if (fd < 0) return 0;
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, updated) && ::fsync(fd) == 0;
    // close stands before ok so that it runs even after an earlier failure.
    ok = ::close(fd) == 0 && ok;
    // Readers see the old file or the new one, never a part of either.
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok ? 1 : 0;
}

void KXPlatformInfo::setForTest(const std::string& section, const std::string& key, const std::string& value) {
    TestState& st = testState();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.overrides[{section, key}] = value;
}

void KXPlatformInfo::clearForTest(const std::string& section, const std::string& key) {
    TestState& st = testState();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.overrides.erase({section, key});
}

void KXPlatformInfo::resetForTest() {
    TestState& st = testState();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.overrides.clear();
    st.file.clear();
}

void KXPlatformInfo::setFileForTest(const std::string& path) {
    TestState& st = testState();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.file = path;
}
