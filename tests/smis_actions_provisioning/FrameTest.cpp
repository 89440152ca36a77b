// The calling frame of the actions: the argument rules, the text-to-number template, the handler
// texts of every style and the IBM SVC error report.
#include "ProvisioningTestSupport.h"

#include "support/DebugCapture.h"

namespace provtest {
namespace {

// Absence is decided by a case-sensitive search for "null" anywhere in the text, so "xnullx"
// counts as absent while "NULL" and "Null" are values. An empty text is a value too, but an index
// past the end is absent.
TEST(ActionFrame, OptionalArgumentNullRule) {
    const Args args{"null", "xnullx", "NULL", "Null", "value", ""};
    struct Case {
        size_t index;
        bool absent;
    };
    const Case cases[] = {{0, true}, {1, true}, {2, false}, {3, false}, {4, false}, {5, false}, {6, true}, {99, true}};
    for (const Case& c : cases) EXPECT_EQ(c.absent, SmisAction::IsArgAbsent(args, c.index)) << c.index;
    EXPECT_EQ("value", SmisAction::ArgAt(args, 4));
    // ArgAt yields an empty text past the end instead of failing, so its result alone cannot tell
    // a missing argument from an empty one. IsArgAbsent makes that distinction.
    EXPECT_EQ("", SmisAction::ArgAt(args, 6));
}

TEST(ActionFrame, Str2NumUnsignedShort) {
    struct Case {
        const char* text;
        unsigned short value;
    };
    // Leading blanks are skipped and reading stops at the first character that is no digit, so
    // "7rc" gives 7 and "rc" gives 0. Too large a number is clamped: 70000 becomes 65535, not the
    // 4464 that a wrap at 65536 would leave.
    const Case cases[] = {{"7", 7}, {" 12", 12}, {"7rc", 7}, {"rc", 0}, {"", 0}, {"70000", 65535}, {"65535", 65535}};
    for (const Case& c : cases) EXPECT_EQ(c.value, str2num<unsigned short>(c.text)) << c.text;
}

TEST(ActionFrame, HandlerTextsByStyle) {
    kxtest::RecordingSnapInfo log;
    SmisAction action;
    action.m_Logger = &log;
    // Both messages carry printf directives that must reach the log unchanged. Using the message
    // as a format string would try to read arguments that do not exist.
    const Pegasus::CIMException cim(Pegasus::CIM_ERR_NOT_FOUND, "gone %s");
    const Pegasus::Exception other("bad %d");
    struct Case {
        KxActionHandlerStyle style;
        const char* cimText;
        const char* otherText;
        const char* unknownText;
    };
    // The separators and blanks are part of the expectation. KX_HANDLERS_METHOD_FILE_LOWER differs
    // from the first style just in its unknown text, and KX_HANDLERS_METHOD_BLANK_FILE puts the
    // method in the CIM line but leaves it out of the plain exception line.
    const Case cases[] = {
        {KX_HANDLERS_METHOD_FILE, "M: F.cpp: 9: Caught CIMException: CIM_ERR_NOT_FOUND: gone %s",
         "M: F.cpp: 9: Caught Exception: bad %d", "M: Caught unknown Exception"},
        {KX_HANDLERS_METHOD_FILE_LOWER, "M: F.cpp: 9: Caught CIMException: CIM_ERR_NOT_FOUND: gone %s",
         "M: F.cpp: 9: Caught Exception: bad %d", "M : Caught unknown exception"},
        {KX_HANDLERS_METHOD_FILE_TIGHT, "M:F.cpp:9: Caught CIMException: CIM_ERR_NOT_FOUND: gone %s",
         "M:F.cpp:9: Caught Exception: bad %d", "M: Caught unknown Exception"},
        {KX_HANDLERS_METHOD_BLANK_FILE, "M F.cpp: 9: Caught CIMException: CIM_ERR_NOT_FOUND: gone %s",
         "F.cpp: 9: Caught Exception: bad %d", "M: Caught unknown Exception"},
        {KX_HANDLERS_FILE, "F.cpp: 9: Caught CIMException: CIM_ERR_NOT_FOUND: gone %s",
         "F.cpp: 9: Caught Exception: bad %d", "M: Caught unknown Exception"},
        {KX_HANDLERS_FILE_PLAIN_UNKNOWN, "F.cpp: 9: Caught CIMException: CIM_ERR_NOT_FOUND: gone %s",
         "F.cpp: 9: Caught Exception: bad %d", "Caught unknown Exception"},
        {KX_HANDLERS_FILE_LINE_UNKNOWN, "F.cpp: 9: Caught CIMException: CIM_ERR_NOT_FOUND: gone %s",
         "F.cpp: 9: Caught Exception: bad %d", "F.cpp: 9: Caught unknown Exception"},
    };
    for (const Case& c : cases) {
        // The recorder keeps the lines of earlier styles, so each pass reads its three lines
        // relative to this index, in the order of the three calls.
        const size_t start = log.logLines().size();
        action.TraceActionCIMException("T", c.style, "M", "F.cpp", 9, cim);
        action.TraceActionException("T", c.style, "M", "F.cpp", 9, other);
        action.TraceActionUnknown("T", c.style, "M", "F.cpp", 9);
        auto lines = log.logLines();
        ASSERT_EQ(start + 3, lines.size()) << c.style;
        EXPECT_EQ(std::string("T: ") + c.cimText, lines[start].text) << c.style;
        EXPECT_EQ(std::string("T: ") + c.otherText, lines[start + 1].text) << c.style;
        EXPECT_EQ(std::string("T: ") + c.unknownText, lines[start + 2].text) << c.style;
        EXPECT_EQ(2, lines[start].level) << c.style;
    }
}

TEST(ActionFrame, IbmSvcErrorReportNeedsAHostLogger) {
    kxtest::RecordingSnapInfo log;
    SmisAction withLogger;
    withLogger.m_Logger = &log;
    withLogger.ReportIBMSVCError("T", 4);
    auto lines = log.logLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("T: Error: Error code not found!", lines[0].text);
    ASSERT_EQ(1u, log.errors().size());
    EXPECT_EQ((kxtest::RecordingSnapInfo::ErrorReport{4, "Error code not found!"}), log.errors()[0]);

    // Without a logger the same text goes to the debug output, with no "T: " tag in front.
    kxtest::DebugCapture debug;
    SmisAction withoutLogger;
    withoutLogger.ReportIBMSVCError("T", 4);
    auto debugLines = debug.lines();
    ASSERT_EQ(1u, debugLines.size());
    EXPECT_EQ("Error: Error code not found!", debugLines[0].text);
}

TEST(ActionFrame, CopiesKeepLoggerAndOpType) {
    kxtest::RecordingSnapInfo log;
    SmisAction a;
    a.m_Logger = &log;
    SmisAction b(a);
    SmisAction c;
    c = a;
    EXPECT_EQ(&log, b.m_Logger);
    // Both ways of copying share the logger's address, so the copies write to the same recorder
    // and it has to outlive them.
    EXPECT_EQ(&log, c.m_Logger);
    EXPECT_EQ(0, b.GetOpType());
}

}  // namespace
}  // namespace provtest
