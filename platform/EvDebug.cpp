#include "platform/EvDebug.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct LogState {
    std::mutex sinkMutex;  // held while the capture sink runs
    EvDebug::CaptureFn sink;
    // The thread running the capture sink: a line it logs itself goes to the file, not back into the
    // sink (whose lock that thread holds). Kept here rather than in a thread_local: the library is
    // loaded with dlopen, and its dynamic TLS block trips the leak checker's thread scan.
    std::atomic<std::thread::id> sinkThread{};
    std::mutex fileMutex;  // held while a line is written
};

LogState& state() {
    static LogState* st = new LogState;  // never destroyed: static destructors may still log
    return *st;
}

void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Writes one line to the configured log file, or to stderr. The file is opened for each line so that
// a rotated or removed log is picked up at once. Called under fileMutex.
void writeLine(const std::string& line, bool forceStderr) {
    const char* path = forceStderr ? nullptr : std::getenv("KX_DEBUG_LOG");
    int fd = -1;
    if (path != nullptr && *path != '\0') fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    writeAll(fd >= 0 ? fd : STDERR_FILENO, line.data(), line.size());
    if (fd >= 0) ::close(fd);
}

}  // namespace

void EvDebug::DebugLvl(const char* tag, int level, const char* format, ...) const {
    (void)m_File;
    if (tag == nullptr) tag = "";
    std::string text;
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        va_list measure;
        va_copy(measure, args);
        int needed = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        if (needed > 0) {
            size_t len = static_cast<size_t>(needed) < kMaxText ? static_cast<size_t>(needed) : kMaxText;
            text.resize(len + 1);
            std::vsnprintf(&text[0], len + 1, format, args);
            text.resize(len);
        }
        va_end(args);
    }

    LogState& st = state();
    const std::thread::id self = std::this_thread::get_id();
    const bool inSink = st.sinkThread.load() == self;
    if (!inSink) {
        std::lock_guard<std::mutex> lock(st.sinkMutex);
        if (st.sink) {
            st.sinkThread.store(self);
            try {
                st.sink(tag, level, text);
            } catch (...) {
                // A failing test sink must not take the caller down.
            }
            st.sinkThread.store(std::thread::id());
            return;
        }
    }

    std::string line;
    line.reserve(text.size() + 32);
    line.append(tag);
    line.append(" [");
    line.append(std::to_string(level));
    line.append("] ");
    line.append(text);
    if (text.empty() || text.back() != '\n') line.push_back('\n');

    std::lock_guard<std::mutex> lock(st.fileMutex);
    writeLine(line, inSink);
}

void EvDebug::setCaptureForTest(CaptureFn sink) {
    LogState& st = state();
    std::lock_guard<std::mutex> lock(st.sinkMutex);
    st.sink = std::move(sink);
}
