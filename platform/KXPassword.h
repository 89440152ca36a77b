// Password library: authenticated encryption of array passwords (AES-256-GCM).
//
// Key: 32 bytes, kept as 64 hexadecimal digits (an optional trailing newline) in the file named by
// the registry key KX_PASSWORD_KEY_FILE (section "Vellomarch"). The plug-in only reads it; the
// host's tooling creates it (createKeyFile: mode 0600, never overwriting an existing file).
//
// Encrypted text: "kxpw1:" followed by base64 of  key id (8 bytes) | nonce (12 bytes, random per
// encryption) | cipher text | tag (16 bytes). The key id is the first 8 bytes of SHA-256 of the
// key and is authenticated with the text, so a text made under another key is told apart from a
// changed text.
//
// No operation writes a password, plain or encrypted, or the key to a log or an error text.
#pragma once

#include <string>

class KXPassword {
public:
    enum Error : unsigned {
        ERR_NONE = 0,
        ERR_NO_KEY_FILE = 1,     // the registry names no key file
        ERR_KEY_UNREADABLE = 2,  // the key file cannot be read or does not hold 64 hex digits
        ERR_BAD_FORMAT = 3,      // the text is not an encrypted password of this library
        ERR_WRONG_KEY = 4,       // the text was encrypted under another key
        ERR_TAMPERED = 5,        // the text was changed (authentication failed)
        ERR_BUFFER_TOO_SMALL = 6,
        ERR_CRYPTO = 7,          // the crypto library failed
        ERR_BAD_ARGUMENT = 8,
    };

    KXPassword() = default;
    // Uses this key file instead of the registry's (tools, tests).
    explicit KXPassword(std::string keyFile) : m_KeyFile(std::move(keyFile)) {}

    // Decrypts encrypted into out. len holds out's capacity in bytes on entry and the length of
    // the password (without its NUL) on success. Nonzero on success, the password NUL-terminated
    // in out; 0 on failure with out emptied (when capacity allows) and getLastError set.
    int decrypt(const char* encrypted, char* out, unsigned int& len);
    // Encrypts plain into encrypted; nonzero on success.
    int encrypt(const char* plain, std::string& encrypted);
    // The error of the last failed call (ERR_NONE after a success).
    unsigned int getLastError() const { return m_LastError; }
    static const char* errorText(unsigned int error);

    // Creates a key file with a fresh random key, mode 0600. Fails (false) when the file exists.
    static bool createKeyFile(const std::string& path, std::string* errorText = nullptr);

private:
    bool loadKey(unsigned char key[32]);

    std::string m_KeyFile;
    unsigned int m_LastError = ERR_NONE;
};
