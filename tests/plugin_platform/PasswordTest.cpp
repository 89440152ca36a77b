// The password library: round trip, wrong key, changed text, malformed text, small buffer, key file.
#include "platform/KXPassword.h"
#include "support/ScopedRegistry.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace {

// Makes a fresh key file and returns its path. EXPECT_TRUE does not stop the test, so after a
// failed creation the path still comes back and the caller's own checks fail next.
std::string newKey(const std::string& dir, const std::string& name) {
    const std::string path = dir + "/" + name;
    std::string err;
    EXPECT_TRUE(KXPassword::createKeyFile(path, &err)) << err;
    return path;
}

}  // namespace

TEST(Password, RoundTripAndFailures) {
    kxtest::TempDir dir;
    const std::string key1 = newKey(dir.path(), "k1"), key2 = newKey(dir.path(), "k2");
    KXPassword pw(key1);
    std::string enc;
    ASSERT_NE(0, pw.encrypt("s3cr3t-Pa55", enc));
    EXPECT_EQ(0u, enc.find("kxpw1:"));
    EXPECT_EQ(std::string::npos, enc.find("s3cr3t"));
    std::string enc2;
    ASSERT_NE(0, pw.encrypt("s3cr3t-Pa55", enc2));
    EXPECT_NE(enc, enc2);  // a fresh nonce each time

    char out[2048];
    // len goes in as the size of the buffer and comes back as the length of the text, without the
    // terminator: 2048 in, 11 out.
    unsigned int len = sizeof out;
    ASSERT_NE(0, pw.decrypt(enc.c_str(), out, len));
    EXPECT_STREQ("s3cr3t-Pa55", out);
    EXPECT_EQ(11u, len);
    EXPECT_EQ(KXPassword::ERR_NONE, pw.getLastError());

    // A changed character inside the cipher text: authentication fails.
    std::string tampered = enc;
    // Index 36: the six characters of the prefix plus 30. The replacement is another base64
    // letter, so the text still decodes and the failure is ERR_TAMPERED, not ERR_BAD_FORMAT.
    const size_t at = std::string("kxpw1:").size() + 30;
    tampered[at] = tampered[at] == 'A' ? 'B' : 'A';

    struct Row {
        const char* name;
        std::string keyFile;
        std::string text;
        // Must have room for the terminator too: the 11 characters of the password need 12 bytes,
        // so the row with 11 is just one short.
        unsigned int capacity;
        unsigned int error;
    } rows[] = {
        {"other key", key2, enc, 2048, KXPassword::ERR_WRONG_KEY},
        {"changed text", key1, tampered, 2048, KXPassword::ERR_TAMPERED},
        {"cut text", key1, enc.substr(0, enc.size() - 4), 2048, KXPassword::ERR_TAMPERED},
        {"plain text", key1, "s3cr3t", 2048, KXPassword::ERR_BAD_FORMAT},
        {"bad base64", key1, "kxpw1:@@@@", 2048, KXPassword::ERR_BAD_FORMAT},
        {"short blob", key1, "kxpw1:AAAA", 2048, KXPassword::ERR_BAD_FORMAT},
        {"buffer too small", key1, enc, 11, KXPassword::ERR_BUFFER_TOO_SMALL},
        {"no key file", dir.path() + "/none", enc, 2048, KXPassword::ERR_KEY_UNREADABLE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        KXPassword p(r.keyFile);
        char buf[2048];
        // Filled with 'x' so that a NUL in buf[0] can only have been put there by decrypt: a
        // failed call must leave an empty string, not stale bytes.
        std::memset(buf, 'x', sizeof buf);
        unsigned int cap = r.capacity;
        EXPECT_EQ(0, p.decrypt(r.text.c_str(), buf, cap));
        EXPECT_EQ(r.error, p.getLastError());
        EXPECT_EQ('\0', buf[0]);
        // A failed call leaves the caller's capacity as it was, also when the buffer was too
        // small.
        EXPECT_EQ(r.capacity, cap);
    }
}

TEST(Password, KeyFileFromTheRegistryMadeOnlyByTheTool) {
    kxtest::TempDir dir;
    const std::string key = newKey(dir.path(), "key");
    struct stat st;
    ASSERT_EQ(0, ::stat(key.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_FALSE(KXPassword::createKeyFile(key));  // never overwritten

    kxtest::ScopedRegistry reg;
    // An empty registry value counts as no key file at all, which has its own error, apart from a
    // file that cannot be read.
    reg.set("Vellomarch", "KX_PASSWORD_KEY_FILE", "");
    KXPassword none;
    std::string enc;
    EXPECT_EQ(0, none.encrypt("x", enc));
    EXPECT_EQ(KXPassword::ERR_NO_KEY_FILE, none.getLastError());

    reg.set("Vellomarch", "KX_PASSWORD_KEY_FILE", key);
    KXPassword viaRegistry;
    ASSERT_NE(0, viaRegistry.encrypt("pw", enc));
    char out[16];
    unsigned int len = sizeof out;
    ASSERT_NE(0, viaRegistry.decrypt(enc.c_str(), out, len));
    EXPECT_STREQ("pw", out);

    // A key file that does not hold 64 hex digits is refused.
    const std::string bad = dir.path() + "/bad";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before badKey reads it.
    std::ofstream(bad) << "1234\n";
    KXPassword badKey(bad);
    EXPECT_EQ(0, badKey.encrypt("x", enc));
    EXPECT_EQ(KXPassword::ERR_KEY_UNREADABLE, badKey.getLastError());
}
