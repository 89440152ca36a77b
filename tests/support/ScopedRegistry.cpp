/*
 * Each override goes straight to KXPlatformInfo, while the object keeps only the section and key
 * pairs its destructor must clear.
 */
#include "support/ScopedRegistry.h"

#include "platform/KXPlatformInfo.h"

namespace kxtest {

ScopedRegistry::~ScopedRegistry() {
    for (const auto& k : m_Keys) KXPlatformInfo::clearForTest(k.first, k.second);
    // Runs only after useFile, so an object that named no file leaves that setting alone.
    if (m_File) KXPlatformInfo::setFileForTest(std::string());
}

ScopedRegistry& ScopedRegistry::set(const std::string& section, const std::string& key, const std::string& value) {
    KXPlatformInfo::setForTest(section, key, value);
    // A set holds each pair once, however often its value is replaced.
    m_Keys.insert({section, key});
    return *this;
}

ScopedRegistry& ScopedRegistry::clear(const std::string& section, const std::string& key) {
    KXPlatformInfo::clearForTest(section, key);
    m_Keys.erase({section, key});
    return *this;
}

ScopedRegistry& ScopedRegistry::useFile(const std::string& path) {
    KXPlatformInfo::setFileForTest(path);
    m_File = true;
    return *this;
}

}  // namespace kxtest
