/*
 * The constructor makes a uniquely named directory and keeps its path, which the file helpers
 * prefix to names and the destructor removes recursively.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace kxtest {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; with /var/t the template is /var/t/kxtest-XXXXXX.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/kxtest-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
    m_Path = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Passing ec keeps a failed removal from throwing filesystem_error out of the destructor.
    std::filesystem::remove_all(m_Path, ec);
}

std::string TempDir::file(const std::string& name) const { return m_Path + "/" + name; }

std::string TempDir::write(const std::string& name, const std::string& content) const {
    const std::string p = file(name);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + p);
    return p;
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace kxtest
