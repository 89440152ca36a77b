/*
 * Turns a password into a self-describing text and back, with a key read from disk anew whenever a
 * call needs one. encrypt builds one byte block in place (key id, nonce, cipher text, tag) and
 * base64-encodes it behind the prefix; decrypt takes the block apart by the same offsets, so the
 * two must change together. Both get the key through loadKey, which records its own error, and
 * both wipe their copy before they act on the cipher's result. The last error belongs to the
 * object and is written without a lock, so threads should each use their own object.
 */
#include "platform/KXPassword.h"

#include "platform/KXPlatformInfo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kPrefix = "kxpw1:";
constexpr size_t kKeyIdLen = 8, kNonceLen = 12, kTagLen = 16;
// Bounding the plain text also keeps the lengths cast to int for OpenSSL in range. The longest
// password makes a block of 65572 bytes, which is 87432 base64 characters or 87438 with the
// prefix, well below the 131072 that decrypt accepts.
constexpr size_t kMaxText = 64 * 1024;

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void keyId(const unsigned char key[32], unsigned char id[kKeyIdLen]) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(key, 32, digest);
    std::memcpy(id, digest, kKeyIdLen);
    OPENSSL_cleanse(digest, sizeof digest);
}

std::string base64Encode(const std::vector<unsigned char>& in) {
    // EVP_EncodeBlock writes a NUL after the text, hence the extra byte, which the resize drops
    // again. A 44-byte block gives 4 * 15 = 60 characters in a 61-byte buffer.
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), in.data(), static_cast<int>(in.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool base64Decode(const std::string& in, std::vector<unsigned char>& out) {
    if (in.empty() || in.size() % 4 != 0) return false;
    // EVP_DecodeBlock skips white space around the text by itself. Refusing it here keeps the
    // length worked out from in.size() right.
    for (char c : in) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '='))
            return false;
    }
    out.assign(in.size() / 4 * 3, 0);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    if (n < 0) return false;
    // For 60 characters ending in one "=" this is 45, and the block held 44 bytes.
    size_t len = static_cast<size_t>(n);
    // EVP_DecodeBlock counts padding as zero bytes.
    if (in.size() >= 1 && in[in.size() - 1] == '=') --len;
    if (in.size() >= 2 && in[in.size() - 2] == '=') --len;
    out.resize(len);
    return true;
}

}  // namespace

const char* KXPassword::errorText(unsigned int error) {
    switch (error) {
    case ERR_NONE: return "no error";
    case ERR_NO_KEY_FILE: return "no password key file configured (KX_PASSWORD_KEY_FILE)";
    case ERR_KEY_UNREADABLE: return "password key file unreadable or malformed";
    case ERR_BAD_FORMAT: return "not an encrypted password";
    case ERR_WRONG_KEY: return "encrypted under another key";
    case ERR_TAMPERED: return "encrypted password was changed (authentication failed)";
    case ERR_BUFFER_TOO_SMALL: return "output buffer too small";
    case ERR_CRYPTO: return "crypto library failure";
    case ERR_BAD_ARGUMENT: return "invalid argument";
    default: return "unknown error";
    }
}

// The path given to the constructor wins over the registry. Without one the registry is asked on
// each call, so a changed path takes effect without a new object.
bool KXPassword::loadKey(unsigned char key[32]) {
    std::string path = m_KeyFile;
    if (path.empty()) {
        KXPlatformInfo reg;
        if (!reg.getString("Vellomarch", "KX_PASSWORD_KEY_FILE", path) || path.empty()) {
            m_LastError = ERR_NO_KEY_FILE;
            return false;
        }
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_LastError = ERR_KEY_UNREADABLE;
        return false;
    }
    // 64 digits and a newline are 65 bytes. The spare room lets a longer file show itself: 70
    // digits give a length of 70, which is refused below instead of being cut to 64.
    char buf[80];
    ssize_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf + total, sizeof buf - static_cast<size_t>(total));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
        if (static_cast<size_t>(total) == sizeof buf) break;
    }
    ::close(fd);
    size_t len = static_cast<size_t>(total);
    while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r')) --len;
    bool ok = len == 64;
    for (size_t i = 0; ok && i < 32; ++i) {
        const int hi = hexValue(buf[2 * i]), lo = hexValue(buf[2 * i + 1]);
        if (hi < 0 || lo < 0) ok = false;
        else key[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    OPENSSL_cleanse(buf, sizeof buf);
    if (!ok) {
        // A bad digit may come after some key bytes were already stored. encrypt and decrypt
        // return at once when this fails, without wiping their array, so it has to happen here.
        OPENSSL_cleanse(key, 32);
        m_LastError = ERR_KEY_UNREADABLE;
    }
    return ok;
}

int KXPassword::encrypt(const char* plain, std::string& encrypted) {
    encrypted.clear();
    if (plain == nullptr || std::strlen(plain) > kMaxText) {
        m_LastError = ERR_BAD_ARGUMENT;
        return 0;
    }
    unsigned char key[32];
    if (!loadKey(key)) return 0;
    const size_t plainLen = std::strlen(plain);
    // The block has its final layout from the start, and the parts are pointers into it. For an
    // 8-character password it is 44 bytes: id at 0, nonce at 8, cipher text at 20, tag at 28. GCM
    // adds no padding, so the cipher text is as long as the password.
    std::vector<unsigned char> blob(kKeyIdLen + kNonceLen + plainLen + kTagLen);
    unsigned char* id = blob.data();
    unsigned char* nonce = id + kKeyIdLen;
    unsigned char* ct = nonce + kNonceLen;
    unsigned char* tag = ct + plainLen;
    keyId(key, id);
    // GCM loses its protection when a nonce repeats under one key, so each encryption draws a new
    // one and stops if the generator fails.
    bool ok = RAND_bytes(nonce, static_cast<int>(kNonceLen)) == 1;
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    int outl = 0, finl = 0;
    // The order matters: the nonce length is set before the nonce goes in, and the key id is fed
    // before the password. The null output makes the id authenticated but not encrypted. The tag
    // can be fetched only after the final step.
    ok = ok && ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) == 1 &&
         EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce) == 1 &&
         EVP_EncryptUpdate(ctx.get(), nullptr, &outl, id, static_cast<int>(kKeyIdLen)) == 1 &&
         EVP_EncryptUpdate(ctx.get(), ct, &outl, reinterpret_cast<const unsigned char*>(plain),
                           static_cast<int>(plainLen)) == 1 &&
         EVP_EncryptFinal_ex(ctx.get(), ct + outl, &finl) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), tag) == 1;
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) {
        m_LastError = ERR_CRYPTO;
        return 0;
    }
    encrypted = std::string(kPrefix) + base64Encode(blob);
    m_LastError = ERR_NONE;
    return 1;
}

int KXPassword::decrypt(const char* encrypted, char* out, unsigned int& len) {
    const unsigned int capacity = len;
    if (out != nullptr && capacity > 0) out[0] = '\0';
    if (encrypted == nullptr || out == nullptr || capacity == 0) {
        m_LastError = ERR_BAD_ARGUMENT;
        return 0;
    }
    // The scan stops one character past the limit, so an overlong text is recognised without being
    // read to its end.
    const size_t textLen = strnlen(encrypted, kMaxText * 2 + 1);
    const size_t prefixLen = std::strlen(kPrefix);
    std::vector<unsigned char> blob;
    if (textLen > kMaxText * 2 || textLen < prefixLen || std::strncmp(encrypted, kPrefix, prefixLen) != 0 ||
        !base64Decode(std::string(encrypted + prefixLen, textLen - prefixLen), blob) ||
        blob.size() < kKeyIdLen + kNonceLen + kTagLen) {
        m_LastError = ERR_BAD_FORMAT;
        return 0;
    }
    unsigned char key[32];
    if (!loadKey(key)) return 0;
    const unsigned char* id = blob.data();
    const unsigned char* nonce = id + kKeyIdLen;
    const unsigned char* ct = nonce + kNonceLen;
    const size_t ctLen = blob.size() - kKeyIdLen - kNonceLen - kTagLen;
    unsigned char* tag = blob.data() + blob.size() - kTagLen;
    unsigned char expectId[kKeyIdLen];
    keyId(key, expectId);
    // Comparing ids before decrypting is what separates a wrong key from a changed text; the tag
    // check alone would fail the same way for both.
    if (CRYPTO_memcmp(expectId, id, kKeyIdLen) != 0) {
        OPENSSL_cleanse(key, sizeof key);
        m_LastError = ERR_WRONG_KEY;
        return 0;
    }
    // The extra byte keeps the buffer non-empty when the cipher text has length 0.
    std::vector<unsigned char> plain(ctLen + 1, 0);
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    int outl = 0, finl = 0;
    bool setup = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                 EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) == 1 &&
                 EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce) == 1 &&
                 EVP_DecryptUpdate(ctx.get(), nullptr, &outl, id, static_cast<int>(kKeyIdLen)) == 1 &&
                 EVP_DecryptUpdate(ctx.get(), plain.data(), &outl, ct, static_cast<int>(ctLen)) == 1 &&
                 EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag) == 1;
    OPENSSL_cleanse(key, sizeof key);
    if (!setup) {
        OPENSSL_cleanse(plain.data(), plain.size());
        m_LastError = ERR_CRYPTO;
        return 0;
    }
    // The tag is checked only here, so the bytes in plain are unproven until this succeeds. They
    // stay out of the caller's buffer until then and are wiped on failure.
    if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + outl, &finl) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        m_LastError = ERR_TAMPERED;
        return 0;
    }
    // The password is taken up to its first NUL byte.
    const size_t plainLen = strnlen(reinterpret_cast<const char*>(plain.data()), ctLen);
    // An 8-character password needs a capacity of 9. On failure len keeps the caller's capacity.
    if (plainLen + 1 > capacity) {
        OPENSSL_cleanse(plain.data(), plain.size());
        m_LastError = ERR_BUFFER_TOO_SMALL;
        return 0;
    }
    std::memcpy(out, plain.data(), plainLen);
    out[plainLen] = '\0';
    OPENSSL_cleanse(plain.data(), plain.size());
    len = static_cast<unsigned int>(plainLen);
    m_LastError = ERR_NONE;
    return 1;
}

bool KXPassword::createKeyFile(const std::string& path, std::string* errorText) {
    unsigned char key[32];
    if (RAND_bytes(key, sizeof key) != 1) {
        if (errorText) *errorText = "random generator failed";
        return false;
    }
    char hex[66];
    // Each call writes two digits and a NUL that the next call overwrites; the last NUL, at index
    // 64, gives way to the newline.
    for (size_t i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", key[i]);
    hex[64] = '\n';
    hex[65] = '\0';
    OPENSSL_cleanse(key, sizeof key);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errorText) *errorText = std::string("cannot create ") + path + ": " + std::strerror(errno);
        OPENSSL_cleanse(hex, sizeof hex);
        return false;
    }
    ::fchmod(fd, 0600);
    const ssize_t n = ::write(fd, hex, 65);
    OPENSSL_cleanse(hex, sizeof hex);
    // A short write skips this close, so the next line does it; the descriptor is closed once
    // either way.
    const bool ok = n == 65 && ::close(fd) == 0;
    if (n != 65) ::close(fd);
    if (!ok && errorText) *errorText = std::string("cannot write ") + path;
    return ok;
}
