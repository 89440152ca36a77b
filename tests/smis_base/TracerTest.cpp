// The tracer: line building, bounds, levels with and without a host logger, error reports.
#include "include/KxSmisTracer.h"

#include "support/DebugCapture.h"
#include "support/RecordingSnapInfo.h"

#include <gtest/gtest.h>

#include <string>

using kxtest::DebugCapture;
using kxtest::RecordingSnapInfo;

namespace {

// One row of the bounds test: the text handed to the tracer and the text that must come out behind
// the tag.
struct MessageCase {
    const char* name;
    std::string message;   // passed as the argument of "%s"
    std::string expected;  // the text after "tag: "
};

std::string Long(size_t n, char c = 'x') { return std::string(n, c); }

// The order of steps matters: the text is first cut to 4095 characters, then one trailing newline
// is dropped, then the tag is put in front. With 4094 x, a newline and 10 more x, the cut leaves
// the newline as character 4095, and removing it gives 4094. Dropping the newline before the cut
// would leave it in the line.
TEST(Tracer, HostLineIsTagColonTextWithOneNewlineDroppedAndBounded) {
    const MessageCase cases[] = {
        {"empty", "", ""},
        {"plain", "hello", "hello"},
        {"one newline dropped", "a\n", "a"},
        {"only the last of two newlines", "a\n\n", "a\n"},
        {"single newline", "\n", ""},
        {"inner newline kept", "a\nb", "a\nb"},
        {"percent is data", "100% %s %n", "100% %s %n"},
        {"5000 chars cut to 4095", Long(5000), Long(4095)},
        {"4095th char newline removed after the cut", Long(4094) + "\n" + Long(10), Long(4094)},
        {"exactly 4095 chars", Long(4095), Long(4095)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSnapInfo host;
        KxSmisTracer t;
        t.m_Logger = &host;
        t.DEBUG_TRACE("SMIS::Op", "%s", c.message.c_str());
        t.DEBUG_TRACE_NORMAL("SMIS::Op", "%s", c.message.c_str());
        const std::string line = "SMIS::Op: " + c.expected;  // not cut again after the tag
        // DEBUG_TRACE reaches the host at level 2 and DEBUG_TRACE_NORMAL at level 0, in call
        // order.
        EXPECT_EQ(host.logLines(), (std::vector<RecordingSnapInfo::LogLine>{{2, "", line}, {0, "", line}}));
        EXPECT_TRUE(host.errors().empty());
    }
}

TEST(Tracer, FormatArgumentsFollowPrintf) {
    RecordingSnapInfo host;
    KxSmisTracer t;
    t.m_Logger = &host;
    t.DEBUG_TRACE("KxCimConnection::ConnectCimom", "%s %s:%d, timeout = %d\n", "Connected", "h", 5988, 300);
    ASSERT_EQ(host.logLines().size(), 1u);
    EXPECT_EQ(host.logLines()[0].text, "KxCimConnection::ConnectCimom: Connected h:5988, timeout = 300");
}

TEST(Tracer, WithoutHostLoggerLinesGoToDebugLogAtLevelsMinusOneAndOne) {
    DebugCapture capture;
    KxSmisTracer t;
    // The percent signs sit in the argument, so a second formatting pass over the finished text
    // would change this line and fail the comparison.
    t.DEBUG_TRACE("SMIS::A", "%s", "provider said 50% done %s\n");
    t.DEBUG_TRACE_NORMAL("SMIS::B", "n=%d", 7);
    // The 4095 limit holds on this route too. The tag is a field of its own here, not part of the
    // text.
    t.DEBUG_TRACE_NORMAL("SMIS::C", "%s", Long(5000).c_str());
    EXPECT_EQ(capture.lines(), (std::vector<DebugCapture::Line>{{"SMIS::A", -1, "provider said 50% done %s"},
                                                               {"SMIS::B", 1, "n=7"},
                                                               {"SMIS::C", 1, Long(4095)}}));
}

TEST(Tracer, SetErrorLogsTheTextThenReportsTheCodeAndDoesNothingWithoutLogger) {
    RecordingSnapInfo host;
    KxSmisTracer t;
    t.m_Logger = &host;
    // The message holds "%s" with no argument to fill it, so it must be taken as text and not as a
    // format. It is logged without a tag.
    t.DEBUG_SET_ERROR(60555, "HTTP Error (401 Unauthorized). 100%s");
    EXPECT_EQ(host.logLines(),
              (std::vector<RecordingSnapInfo::LogLine>{{2, "", "HTTP Error (401 Unauthorized). 100%s"}}));
    EXPECT_EQ(host.errors(),
              (std::vector<RecordingSnapInfo::ErrorReport>{{60555, "HTTP Error (401 Unauthorized). 100%s"}}));
    EXPECT_FALSE(t.m_ErrorReported);  // the connection sets the flag itself

    // Created after the host half, so it must stay empty: without a logger the error is not
    // diverted to the debug log.
    DebugCapture capture;
    KxSmisTracer silent;
    silent.DEBUG_SET_ERROR(60555, "lost");
    EXPECT_TRUE(capture.lines().empty());
}

TEST(Tracer, CopyKeepsLoggerAndFlag) {
    RecordingSnapInfo host;
    KxSmisTracer t;
    t.m_Logger = &host;
    t.m_ErrorReported = true;
    // The copy holds the same logger pointer, so the host object has to outlive both tracers.
    KxSmisTracer copy(t);
    EXPECT_EQ(copy.m_Logger, &host);
    EXPECT_TRUE(copy.m_ErrorReported);
}

}  // namespace
