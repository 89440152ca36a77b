// Collects the lines written to the platform debug log (EvDebug) while the object lives; nothing
// reaches the log file or stderr meanwhile. One capture at a time per process.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace kxtest {

class DebugCapture {
public:
    struct Line {
        std::string tag;
        int level;
        std::string text;
        bool operator==(const Line& o) const { return tag == o.tag && level == o.level && text == o.text; }
    };

    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<Line> lines() const;
    void clear();

private:
    mutable std::mutex m_Mutex;
    std::vector<Line> m_Lines;
};

}  // namespace kxtest
