/*
 * Checks the debug logger through what an installed capture receives, what is appended to the file
 * named by KX_DEBUG_LOG, and how it copes with many threads or a sink that logs again. The capture
 * and the environment variable outlive any one logger object, so the tests undo them through scope
 * objects or by hand before the next test runs.
 */
#include "platform/EvDebug.h"

#include "support/DebugCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using kxtest::DebugCapture;
using kxtest::TempDir;

class ScopedEnv {
public:
    // Only the pointer is kept for the destructor, so the name must outlive this object; the tests
    // pass literals.
    ScopedEnv(const char* name, const std::string& value) : m_Name(name) { ::setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { ::unsetenv(m_Name); }

private:
    const char* m_Name;
};

TEST(EvDebug, CaptureGetsTagLevelAndTextAsFormatted) {
    DebugCapture capture;
    EvDebug log;
    const char* providerText = "100% done %s %n";  // data, not a format
    log.DebugLvl("KxCimConnection::ConnectCimom", -1, "%s", providerText);
    log.DebugLvl("SMIS::WatchJob", 1, "Try %u of %d [%s]\n\n", 3u, -4, "x");
    log.DebugLvl("t", 2, "%s", "");
    // A null tag and a null format both have to arrive as empty strings.
    log.DebugLvl(nullptr, 0, nullptr);

    const std::vector<DebugCapture::Line> expected = {
        {"KxCimConnection::ConnectCimom", -1, "100% done %s %n"},
        {"SMIS::WatchJob", 1, "Try 3 of -4 [x]\n\n"},
        {"t", 2, ""},
        {"", 0, ""},
    };
    EXPECT_EQ(capture.lines(), expected);
}

TEST(EvDebug, LongTextIsCutAtTheLimit) {
    DebugCapture capture;
    // 100 characters over the limit, so the expected text is exactly the first kMaxText of them.
    const std::string big(EvDebug::kMaxText + 100, 'a');
    EvDebug().DebugLvl("t", 1, "%s", big.c_str());
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, big.substr(0, EvDebug::kMaxText));
}

TEST(EvDebug, AppendsOneLinePerCallToTheConfiguredFile) {
    TempDir dir;
    // Existing content shows that the logger appends instead of truncating.
    dir.write("debug.log", "earlier\n");
    ScopedEnv env("KX_DEBUG_LOG", dir.file("debug.log"));
    EvDebug log;
    log.DebugLvl("LSI", -1, "Device count[%d] not valid", 0);
    // A text that already ends in a newline gets no second one in the file, whereas the capture
    // above keeps newlines as given.
    log.DebugLvl("kxso_isSupported", 2, "%s", "ends in newline\n");
    // Empty text still yields a line, with the space after the bracket.
    log.DebugLvl("x", 1, "%s", "");
    EXPECT_EQ(dir.read("debug.log"),
              "earlier\n"
              "LSI [-1] Device count[0] not valid\n"
              "kxso_isSupported [2] ends in newline\n"
              "x [1] \n");
}

TEST(EvDebug, LinesFromManyThreadsStayWhole) {
    TempDir dir;
    ScopedEnv env("KX_DEBUG_LOG", dir.file("debug.log"));
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    const std::string payload(300, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &payload] {
            // Each thread has its own logger, so a lock inside one object could not keep the lines
            // apart.
            EvDebug log;
            for (int i = 0; i < kLines; ++i) log.DebugLvl("worker", t, "%d:%d:%s", t, i, payload.c_str());
        });
    }
    for (auto& th : threads) th.join();

    std::istringstream in(dir.read("debug.log"));
    std::set<std::string> seen;
    std::string line;
    while (std::getline(in, line)) {
        // Expect "worker [t] t:i:ppp..." exactly.
        int t = -1, i = -1, used = 0;
        // The bracketed number is skipped and %n is not counted, so a whole line such as "worker
        // [3] 3:17:ppp" converts 2 values.
        ASSERT_EQ(std::sscanf(line.c_str(), "worker [%*d] %d:%d:%n", &t, &i, &used), 2) << line;
        EXPECT_EQ(line, "worker [" + std::to_string(t) + "] " + std::to_string(t) + ":" + std::to_string(i) + ":" +
                            payload);
        seen.insert(line);
    }
    // The set drops repeats, so 8 * 200 = 1600 distinct lines means none was lost.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST(EvDebug, SinkThatLogsDoesNotDeadlock) {
    std::vector<std::string> got;
    EvDebug::setCaptureForTest([&got](const char*, int, const std::string& text) {
        got.push_back(text);
        EvDebug().DebugLvl("inner", 0, "%s", "from the sink");  // goes to stderr, not back here
    });
    EvDebug().DebugLvl("outer", 0, "%s", "hello");
    // The sink refers to the local vector, so it must be removed before that goes out of scope.
    EvDebug::setCaptureForTest(nullptr);
    EXPECT_EQ(got, std::vector<std::string>{"hello"});
}

}  // namespace
