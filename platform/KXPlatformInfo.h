// Configuration store: the agent's registry tunables, by section and key.
//
// Values come from the registry file named by the environment variable KX_REGISTRY_FILE. The file
// is read again at every lookup, so a changed value takes effect at the next read; nothing is
// cached. Format (UTF-8 or plain ASCII, one entry per line):
//
//     # comment            (also "; comment"; only as a whole line)
//     [Vellomarch]         section header; the name is trimmed of blanks
//     KX_PEGASUS_FAULT_RETRY=1
//     LSI_OEM_CLASSNAME_PREFIX=        present but empty: not the same as absent
//     [~Vellomarch]
//     LSI_SMIS_PORT = 5989             blanks around key and value are trimmed
//
// - Sections and keys are compared exactly (case-sensitive).
// - The value is everything after the first "=", trimmed of blanks, tabs and a trailing CR; "#" and
//   ";" inside a value are part of it.
// - When a key appears twice in a section, the last one wins.
// - Malformed lines are ignored: a line without "=", an empty key, a key before any section header,
//   and a bad section header ("[Name" without "]", "[]", text after the "]"). The entries after a bad
//   header belong to no section and are ignored up to the next good header.
// - A file larger than 1 MiB, or one that cannot be read, gives no values (every key is absent).
//
// Numbers (getNumber, getRegInt): decimal, or hexadecimal with a "0x"/"0X" prefix; leading zeros do
// not mean octal. getRegInt also takes a leading "-" or "+". A value that is not such a number, or
// that does not fit the caller's type (a negative value for the unsigned forms, outside the int range
// for getRegInt), reads as absent: the caller's value stays untouched and the result is 0. The 32-bit
// form of getNumber is the host's overload of the 64-bit one: it stores the low 32 bits of the
// number (4294967296 reads as 0) and answers what the 64-bit read answered.
//
// Each lookup answers non-zero when the key exists (with a usable value for the numeric forms) and
// 0 otherwise, leaving the caller's value untouched. All operations are thread-safe.
//
// Tests override values in memory (setForTest/clearForTest/resetForTest); an override wins over the
// registry file and is taken verbatim (not trimmed). setFileForTest names a registry file in place
// of the environment variable.
#pragma once

#include <cstdint>
#include <string>

class KXPlatformInfo {
public:
    KXPlatformInfo() = default;

    int getNumber(const char* section, const char* key, uint64_t& value) const;
    int getNumber(const char* section, const char* key, uint32_t& value) const;
    int getRegInt(const char* section, const char* key, int& value) const;
    // Replaces the text when the key exists, also with an empty value.
    int getString(const char* section, const char* key, std::string& value) const;
    // Writes key=value into the section of the registry file (the key's last entry in the section
    // is replaced, else the entry is added to the section, else the section is added at the end).
    // The file is written whole to a temporary file beside it and renamed over it, keeping its
    // mode (0600 for a new file). Non-zero on success; 0 when no registry file is named, the file
    // cannot be read or written, or the section, key or value cannot be stored as a line (empty
    // key or section, a line break anywhere, "=" or "]" in the key or section, or a key or value
    // with blanks at either end, which the reader would trim).
    int setRegString(const char* section, const char* key, const char* value) const;

    // In-memory values for tests; they take precedence over the registry file.
    static void setForTest(const std::string& section, const std::string& key, const std::string& value);
    // Removes one in-memory value (the file's value, if any, shows again).
    static void clearForTest(const std::string& section, const std::string& key);
    // Removes every in-memory value and the file set by setFileForTest.
    static void resetForTest();
    // Reads this file instead of the one named by KX_REGISTRY_FILE; an empty path goes back to it.
    static void setFileForTest(const std::string& path);
};
