/*
 * Checks KXPlatformInfo lookups and writes against its two sources of values: entries held in
 * memory and an ini-style file named through KX_REGISTRY_FILE or useFile. Most tests seed the
 * output variable with a marker, run a lookup, then check both the return (zero for refused or
 * absent) and whether the marker survived. In-memory entries and the environment are shared by the
 * whole process, so scope guards set them up before the lookups and take them away afterwards. The
 * last test reads from several threads while the main thread changes the same in-memory section.
 */
#include "platform/KXPlatformInfo.h"

#include "support/DebugCapture.h"
#include "support/ScopedRegistry.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

using kxtest::ScopedRegistry;
using kxtest::TempDir;

constexpr const char* kSec = "Vellomarch";

// Holds an environment variable for one scope. The destructor removes the variable instead of
// putting an earlier value back, so two guards for the same name must not be nested.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_Name(name) { ::setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { ::unsetenv(m_Name); }

private:
    // Only the pointer is kept and the destructor uses it again, so the name must outlive the
    // guard; the tests here pass string literals.
    const char* m_Name;
};

TEST(KXPlatformInfo, AbsentLeavesValuesAndEmptyDiffersFromAbsent) {
    ScopedRegistry reg;
    reg.set(kSec, "EMPTY", "");
    KXPlatformInfo info;

    std::string text = "keep";
    EXPECT_EQ(info.getString(kSec, "MISSING", text), 0);
    EXPECT_EQ(text, "keep");
    // A stored empty value counts as found for getString: the return is nonzero and "keep" is
    // overwritten with the empty text.
    EXPECT_NE(info.getString(kSec, "EMPTY", text), 0);
    EXPECT_EQ(text, "");

    // The same key in another section is a different key; null names read as absent.
    text = "keep";
    EXPECT_EQ(info.getString("~Vellomarch", "EMPTY", text), 0);
    EXPECT_EQ(info.getString(nullptr, "EMPTY", text), 0);
    EXPECT_EQ(info.getString(kSec, nullptr, text), 0);
    EXPECT_EQ(text, "keep");

    // An empty value is no number.
    uint64_t n64 = 9;
    uint32_t n32 = 9;
    int i = 9;
    // getString finds this same entry, yet all three numeric forms refuse it and must leave their
    // 9 in place.
    EXPECT_EQ(info.getNumber(kSec, "EMPTY", n64), 0);
    EXPECT_EQ(info.getNumber(kSec, "EMPTY", n32), 0);
    EXPECT_EQ(info.getRegInt(kSec, "EMPTY", i), 0);
    EXPECT_EQ(info.getNumber(kSec, "MISSING", n64), 0);
    EXPECT_EQ(n64, 9u);
    EXPECT_EQ(n32, 9u);
    EXPECT_EQ(i, 9);
}

TEST(KXPlatformInfo, NumbersAreReadOrRefused) {
    // An optional without a value means that getter must return 0 and leave its output alone;
    // otherwise it holds the number expected.
    struct Case {
        const char* value;
        std::optional<uint64_t> u64;
        std::optional<uint32_t> u32;
        std::optional<int> i;
    };
    // The getters differ on signs and range. getNumber refuses any leading sign, even "+5", while
    // getRegInt takes signs, also before hex: "-0x10" gives -16. 2147483648 is one above INT_MAX,
    // so both unsigned forms read it and getRegInt refuses it. 18446744073709551616 is one above
    // UINT64_MAX and is refused by all three. Digits followed by other text, as in "12abc", are
    // refused whole and not read as 12.
    const std::vector<Case> cases = {
        {"42", 42, 42, 42},
        {"0", 0, 0, 0},
        {"010", 10, 10, 10},  // not octal
        {"0x1F", 31, 31, 31},
        {"0X1f", 31, 31, 31},
        {"2147483647", 2147483647u, 2147483647u, INT_MAX},
        {"2147483648", 2147483648u, 2147483648u, std::nullopt},
        {"4294967295", 4294967295u, 4294967295u, std::nullopt},
        // Over 32 bits: the 32-bit form keeps the stored number's low 32 bits.
        {"4294967296", 4294967296u, 0u, std::nullopt},
        {"0x100000001", 0x100000001u, 1u, std::nullopt},
        {"18446744073709551615", UINT64_MAX, 4294967295u, std::nullopt},
        {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
        {"0x10000000000000000", std::nullopt, std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt, -1},
        {"-0x10", std::nullopt, std::nullopt, -16},
        {"+5", std::nullopt, std::nullopt, 5},
        {"-2147483648", std::nullopt, std::nullopt, INT_MIN},
        {"-2147483649", std::nullopt, std::nullopt, std::nullopt},
        {"12abc", std::nullopt, std::nullopt, std::nullopt},
        {"abc", std::nullopt, std::nullopt, std::nullopt},
        {"0x", std::nullopt, std::nullopt, std::nullopt},
        {"0xG", std::nullopt, std::nullopt, std::nullopt},
        {"1.5", std::nullopt, std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt, std::nullopt},
        {"--1", std::nullopt, std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt, std::nullopt},  // in-memory values are taken verbatim
    };
    KXPlatformInfo info;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedRegistry reg;
        reg.set(kSec, "N", c.value);
        // No case expects 777, so a write after a refusal and a missing write after a success both
        // show up in the value_or(777) checks below.
        uint64_t u64 = 777;
        uint32_t u32 = 777;
        int i = 777;
        EXPECT_EQ(info.getNumber(kSec, "N", u64) != 0, c.u64.has_value());
        EXPECT_EQ(info.getNumber(kSec, "N", u32) != 0, c.u32.has_value());
        EXPECT_EQ(info.getRegInt(kSec, "N", i) != 0, c.i.has_value());
        EXPECT_EQ(u64, c.u64.value_or(777));
        EXPECT_EQ(u32, c.u32.value_or(777));
        EXPECT_EQ(i, c.i.value_or(777));
    }
}

TEST(KXPlatformInfo, RegistryFileParsing) {
    TempDir dir;
    // The three malformed headers "[Broken", "[Other] trailing" and "[]" open no section and also
    // end the current one. That is why HIDDEN1 must not turn up under "~Vellomarch", the last good
    // section before it. The second "[Vellomarch]" header continues the first one, so LATE is
    // found beside PATH. The last line checks that an entry counts without a closing line break.
    const std::string file = dir.write("registry.ini",
                                       "\xEF\xBB\xBF"
                                       "orphan=1\n"  // before any section: ignored
                                       "# comment=1\n"
                                       "; other=1\n"
                                       "[Vellomarch]\r\n"
                                       "  KX_PEGASUS_FAULT_RETRY =  1  \r\n"
                                       "LSI_OEM_CLASSNAME_PREFIX=\n"
                                       "no equals sign here\n"
                                       "=value without key\n"
                                       "PATH=a=b#c;d\n"
                                       "DUP=first\n"
                                       "DUP=second\n"
                                       "Lower=1\n"
                                       "[ ~Vellomarch ]\n"
                                       "LSI_SMIS_PORT=5989\n"
                                       "[Broken\n"
                                       "HIDDEN1=1\n"
                                       "[Other] trailing\n"
                                       "HIDDEN2=1\n"
                                       "[]\n"
                                       "HIDDEN3=1\n"
                                       "[Vellomarch]\n"
                                       "LATE=yes\n"
                                       "TAB\t=\tx\t\n"
                                       "LAST=no newline");
    ScopedRegistry reg;
    reg.useFile(file);
    KXPlatformInfo info;

    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> value;
    };
    // A line is split at its first equals sign, so "PATH=a=b#c;d" gives "a=b#c;d"; a hash or
    // semicolon inside a value starts no comment. Of two DUP lines the later one wins. Section
    // names are case-sensitive too, as the "vellomarch" row shows.
    const std::vector<Case> cases = {
        {"Vellomarch", "KX_PEGASUS_FAULT_RETRY", "1"},
        {"Vellomarch", "LSI_OEM_CLASSNAME_PREFIX", ""},
        {"Vellomarch", "PATH", "a=b#c;d"},
        {"Vellomarch", "DUP", "second"},
        {"Vellomarch", "LOWER", std::nullopt},  // keys are case-sensitive
        {"vellomarch", "Lower", std::nullopt},
        {"~Vellomarch", "LSI_SMIS_PORT", "5989"},
        {"Vellomarch", "LSI_SMIS_PORT", std::nullopt},
        {"Vellomarch", "LATE", "yes"},
        {"Vellomarch", "TAB", "x"},
        {"Vellomarch", "LAST", "no newline"},
        {"", "orphan", std::nullopt},
        {"Vellomarch", "orphan", std::nullopt},
        {"Vellomarch", "# comment", std::nullopt},
        {"Vellomarch", "no equals sign here", std::nullopt},
        {"Vellomarch", "", std::nullopt},
        {"Broken", "HIDDEN1", std::nullopt},
        {"~Vellomarch", "HIDDEN1", std::nullopt},
        {"Other", "HIDDEN2", std::nullopt},
        {"~Vellomarch", "HIDDEN2", std::nullopt},
        {"", "HIDDEN3", std::nullopt},
        {"~Vellomarch", "HIDDEN3", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        std::string v = "untouched";
        EXPECT_EQ(info.getString(c.section, c.key, v) != 0, c.value.has_value());
        EXPECT_EQ(v, c.value.value_or("untouched"));
    }
    uint64_t n = 0;
    // The numeric getters refuse " 1" when it is set in memory, so this succeeds only because the
    // file parser strips the blanks and the carriage return around the 1.
    EXPECT_NE(info.getNumber("Vellomarch", "KX_PEGASUS_FAULT_RETRY", n), 0);  // value trimmed in the file
    EXPECT_EQ(n, 1u);
}

TEST(KXPlatformInfo, FileNamedByEnvironmentIsReadAgainAtEachLookup) {
    TempDir dir;
    const std::string file = dir.write("reg.ini", "[Vellomarch]\nKX_SMIS_CLIENT_TIMEOUT_IN_SEC=600\n");
    ScopedEnv env("KX_REGISTRY_FILE", file);
    // One object serves every lookup in this test, so a value it kept from an earlier read would
    // show up as a stale number.
    KXPlatformInfo info;

    uint64_t n = 0;
    EXPECT_NE(info.getNumber(kSec, "KX_SMIS_CLIENT_TIMEOUT_IN_SEC", n), 0);
    EXPECT_EQ(n, 600u);

    // A changed file takes effect at the next read, also with the same length.
    dir.write("reg.ini", "[Vellomarch]\nKX_SMIS_CLIENT_TIMEOUT_IN_SEC=900\n");
    // 600 and 900 have the same number of digits and the two writes may fall within one timestamp
    // tick, so neither file size nor a coarse modification time is enough to notice the change.
    EXPECT_NE(info.getNumber(kSec, "KX_SMIS_CLIENT_TIMEOUT_IN_SEC", n), 0);
    EXPECT_EQ(n, 900u);

    {
        // An in-memory value wins over the file; clearing it shows the file's value again.
        ScopedRegistry reg;
        reg.set(kSec, "KX_SMIS_CLIENT_TIMEOUT_IN_SEC", "1200");
        EXPECT_NE(info.getNumber(kSec, "KX_SMIS_CLIENT_TIMEOUT_IN_SEC", n), 0);
        EXPECT_EQ(n, 1200u);
    }
    EXPECT_NE(info.getNumber(kSec, "KX_SMIS_CLIENT_TIMEOUT_IN_SEC", n), 0);
    EXPECT_EQ(n, 900u);

    // A removed file, or one too large to be a registry, gives no values.
    std::remove(file.c_str());
    // Overwrites the 900 read before, so a failed lookup that still wrote the old number could not
    // pass unnoticed.
    n = 5;
    EXPECT_EQ(info.getNumber(kSec, "KX_SMIS_CLIENT_TIMEOUT_IN_SEC", n), 0);
    EXPECT_EQ(n, 5u);
    kxtest::DebugCapture capture;
    // The 1024 * 1024 filler characters alone make 1 MiB, and the lines before them push the file
    // over it. The valid entry stands ahead of the filler, so the lookup must refuse the whole
    // file and not read just its beginning.
    dir.write("reg.ini", "[Vellomarch]\nKX_SMIS_CLIENT_TIMEOUT_IN_SEC=900\n#" + std::string(1024 * 1024, 'x') + "\n");
    EXPECT_EQ(info.getNumber(kSec, "KX_SMIS_CLIENT_TIMEOUT_IN_SEC", n), 0);
    EXPECT_EQ(n, 5u);
    // The capture starts after the lookup in the removed file, so this one line belongs to the
    // oversized file. The assertion also guards the index used next.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].tag, "KXPlatformInfo");
}

// setRegString rewrites the registry file whole (replace, add to the section, add the section),
// keeps its mode and leaves no temporary file; what it cannot store as one line it refuses.
TEST(KXPlatformInfo, SetRegStringRewritesTheFileAtomically) {
    // With K twice in a section the second line is replaced, because lookups return the last one;
    // changing the first would still read back "b". A new key goes after the section's last entry,
    // ahead of the blank line before "[T]", and a missing final line break is supplied before a
    // new section. "a " is refused because the parser would trim it to "a", and "K=1" because it
    // would be split at its own equals sign.
    struct Row {
        const char* name;
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        const char* after;  // nullptr: refused, file unchanged
    } rows[] = {
        {"replaced", "[S]\nK=old\n[T]\nK=t\n", "S", "K", "new", "[S]\nK=new\n[T]\nK=t\n"},
        {"last entry replaced", "[S]\nK=a\n  K = b\n", "S", "K", "c", "[S]\nK=a\nK=c\n"},
        {"added to the section", "[S]\nA=1\n\n[T]\nB=2\n", "S", "K", "v", "[S]\nA=1\nK=v\n\n[T]\nB=2\n"},
        {"section added", "[T]\nB=2", "S", "K", "v", "[T]\nB=2\n[S]\nK=v\n"},
        {"empty value", "", "S", "K", "", "[S]\nK=\n"},
        {"line break in value", "[S]\n", "S", "K", "a\nb", nullptr},
        {"blank at the end", "[S]\n", "S", "K", "a ", nullptr},
        {"equals sign in key", "[S]\n", "S", "K=1", "v", nullptr},
        {"bracket in section", "[S]\n", "S]", "K", "v", nullptr},
        {"empty key", "[S]\n", "S", "", "v", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        const std::string file = dir.write("reg.ini", r.before);
        ::chmod(file.c_str(), 0640);
        ScopedEnv env("KX_REGISTRY_FILE", file);
        KXPlatformInfo info;
        EXPECT_EQ(r.after != nullptr, info.setRegString(r.section, r.key, r.value) != 0);
        EXPECT_EQ(r.after != nullptr ? r.after : r.before, dir.read("reg.ini"));
        struct stat st {};
        ASSERT_EQ(0, ::stat(file.c_str(), &st));
        // 0640 differs from the 0600 given to a newly made registry file, so a rewrite that forgot
        // to carry the old mode over would fail here.
        EXPECT_EQ(0640u, st.st_mode & 07777u);
        if (r.after != nullptr) {
            std::string back = "x";
            EXPECT_NE(0, info.getString(r.section, r.key, back));
            EXPECT_EQ(r.value, back);
        }
        // Each row has its own directory, so anything beyond the single registry file is a
        // leftover of this write.
        EXPECT_EQ(1u, std::distance(std::filesystem::directory_iterator(dir.path()),
                                    std::filesystem::directory_iterator()));
    }
    // A registry file that does not exist yet is made, readable by its owner only; without a
    // registry file nothing is written.
    TempDir dir;
    {
        ScopedEnv env("KX_REGISTRY_FILE", dir.file("new.ini"));
        EXPECT_NE(0, KXPlatformInfo().setRegString("S", "K", "v"));
        EXPECT_EQ("[S]\nK=v\n", dir.read("new.ini"));
        struct stat st {};
        ASSERT_EQ(0, ::stat(dir.file("new.ini").c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777u);
    }
    ::unsetenv("KX_REGISTRY_FILE");
    EXPECT_EQ(0, KXPlatformInfo().setRegString("S", "K", "v"));
}

TEST(KXPlatformInfo, ConcurrentReadsAndTestWrites) {
    ScopedRegistry reg;
    // Stored before the first reader starts, so a reader can never rightly find A absent.
    reg.set(kSec, "A", "1");
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&bad] {
            KXPlatformInfo info;
            for (int k = 0; k < 2000; ++k) {
                int v = 0;
                // Counts both a failed lookup and a value other than the two the writer alternates
                // between. The readers share the counter, hence the atomic.
                if (!info.getRegInt(kSec, "A", v) || (v != 1 && v != 2)) ++bad;
            }
        });
    }
    for (int k = 0; k < 2000; ++k) {
        KXPlatformInfo::setForTest(kSec, "A", k % 2 ? "1" : "2");
        // Rewrites the keys B0 to B6 in the section the readers are using, so entries are also
        // added while A is being looked up.
        KXPlatformInfo::setForTest(kSec, "B" + std::to_string(k % 7), "x");
    }
    for (auto& t : readers) t.join();
    // These keys were set directly and not through reg, so they are removed by hand, once the
    // readers have been joined.
    for (int k = 0; k < 7; ++k) KXPlatformInfo::clearForTest(kSec, "B" + std::to_string(k));
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
