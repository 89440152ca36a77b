// A fresh directory for one test (under $TMPDIR, else /tmp), removed with its contents at scope exit.
#pragma once

#include <string>

namespace kxtest {

class TempDir {
public:
    TempDir();  // throws std::runtime_error when the directory cannot be made
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_Path; }
    // The path of name inside the directory.
    std::string file(const std::string& name) const;
    // Writes content to name inside the directory (replacing it) and returns its path.
    std::string write(const std::string& name, const std::string& content) const;
    // The whole content of name inside the directory ("" when it cannot be read).
    std::string read(const std::string& name) const;

private:
    std::string m_Path;
};

}  // namespace kxtest
