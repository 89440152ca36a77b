// Platform debug log.
//
// DebugLvl formats its text printf-style and writes one line "<tag> [<level>] <text>\n" to the file
// named by the environment variable KX_DEBUG_LOG (opened for appending, created with mode 0600), or
// to stderr when the variable is not set or the file cannot be opened. The file is opened for each
// line, so a rotated or removed log is picked up at once. A text that already ends in a
// newline gets no second one. Each line is written with a single write under a process-wide lock, so
// lines from several threads never mix. Text longer than kMaxText bytes is cut to that length.
// Nothing is filtered by level.
//
// Tests install a capture sink (setCaptureForTest): while one is set, lines go to it (tag, level and
// the text exactly as formatted) instead of the file. The sink is called under a lock; a line that
// the sink itself writes to EvDebug goes to stderr instead of back into the sink.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

class EvDebugFileInstance;  // the platform's log-file handle; not used by this implementation

class EvDebug {
public:
    static constexpr size_t kMaxText = 64 * 1024;

    explicit EvDebug(EvDebugFileInstance* file = nullptr) : m_File(file) {}

    void DebugLvl(const char* tag, int level, const char* format, ...) const
        __attribute__((format(printf, 4, 5)));

    using CaptureFn = std::function<void(const char* tag, int level, const std::string& text)>;
    // Installs (or, with an empty function, removes) the process-wide capture sink. When this
    // returns, no call of the previous sink is still running.
    static void setCaptureForTest(CaptureFn sink);

private:
    EvDebugFileInstance* m_File;
};
