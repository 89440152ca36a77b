// Sets registry tunables in memory for the life of the object; at scope exit every key it set is
// cleared again (the registry file, if any, shows through again) and a file it named is dropped.
#pragma once

#include <set>
#include <string>
#include <utility>

namespace kxtest {

class ScopedRegistry {
public:
    ScopedRegistry() = default;
    ~ScopedRegistry();
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;

    ScopedRegistry& set(const std::string& section, const std::string& key, const std::string& value);
    // Removes a value set earlier by this object.
    ScopedRegistry& clear(const std::string& section, const std::string& key);
    // Reads the registry from this file (in place of KX_REGISTRY_FILE) until scope exit.
    ScopedRegistry& useFile(const std::string& path);

private:
    std::set<std::pair<std::string, std::string>> m_Keys;
    bool m_File = false;
};

}  // namespace kxtest
