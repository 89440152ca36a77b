// Method arguments, results and text lists: splitting, conversions, return values, output traces,
// the new element's path, the error-text table and method introspection.
#include "include/KxCimUtil.h"

#include "support/RecordingSnapInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Pegasus;
using kxtest::RecordingSnapInfo;

namespace {

using Pieces = std::vector<std::string>;

// All three splitters run on the same rows and must agree. ",a,,b," has empty pieces at the front,
// in the middle and at the end, and gives just "a" and "b"; " a , b" keeps its blanks, because
// only the separator is cut away.
TEST(TextLists, SplitDropsEmptyPiecesAndKeepsTheRestWhole) {
    // At 5000 characters, a piece that passed through a shorter fixed buffer would come back cut
    // and fail the comparison.
    const std::string longPiece(5000, 'p');
    const struct {
        std::string text;
        char sep;
        Pieces expected;
    } cases[] = {
        {",a,,b,", ',', {"a", "b"}},
        {"", ',', {}},
        {",,,", ',', {}},
        {" a , b", ',', {" a ", " b"}},
        {"08.20.05.00", '.', {"08", "20", "05", "00"}},
        {"x|y", '|', {"x", "y"}},
        {"x|y", ',', {"x|y"}},
        {longPiece + "," + longPiece, ',', {longPiece, longPiece}},
    };
    KxCimUtil util;
    for (const auto& c : cases) {
        // The row with two long pieces is 10001 characters, so the trace shows only its start.
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(util.Tokenize(c.text, c.sep), c.expected);
        EXPECT_EQ(util.StringToVector(c.text, c.sep), c.expected);
        Array<String> arr = util.InputToStringArray(c.text, c.sep);
        // Stops the test on a wrong count, since the loop below indexes the expected pieces by the
        // size of the array.
        ASSERT_EQ(arr.size(), c.expected.size());
        for (Uint32 i = 0; i < arr.size(); ++i) EXPECT_EQ(arr[i].str(), c.expected[i]);
    }
}

// The text is split first, so the empty piece in "2,x,,70000" gives no element while "x" gives 0.
// Numbers then keep their low 16 bits: 70000 - 65536 = 4464, and -1 becomes 65535. Leading blanks
// and a plus sign are accepted, and reading stops at the first character that is no digit, so "
// 12abc" gives 12. The largest signed value has all low bits set, which is why the saturated text
// also ends as 65535.
TEST(TextLists, IntArrayReadsLeadingNumbersKeptIn16Bits) {
    KxCimUtil util;
    const struct {
        std::string text;
        std::vector<Uint16> expected;
    } cases[] = {
        {"2,x,,70000", {2, 0, 4464}},
        {"-1, 12abc,+5", {65535, 12, 5}},
        {"99999999999999999999999", {65535}},  // saturates, never undefined
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Array<Uint16> arr = util.InputToIntArray(c.text, ',');
        ASSERT_EQ(arr.size(), c.expected.size());
        for (Uint32 i = 0; i < arr.size(); ++i) EXPECT_EQ(arr[i], c.expected[i]) << i;
    }
}

// Unlike the splitters, these conversions keep an empty element. The order "b", "", "a" would also
// reveal any sorting.
TEST(TextLists, VectorAndListConversionsKeepOrderAndEmptyElements) {
    KxCimUtil util;
    Array<String> fromVector = util.StrVectorToStrArray({"b", "", "a"});
    Array<String> fromList = util.StrListToStrArray({"b", "", "a"});
    for (const Array<String>* arr : {&fromVector, &fromList}) {
        ASSERT_EQ(arr->size(), 3u);
        EXPECT_EQ((*arr)[0], "b");
        EXPECT_EQ((*arr)[1], "");
        EXPECT_EQ((*arr)[2], "a");
    }
}

// A null value still carries its type and its array flag, so a caller can send it where a typed
// argument is expected. Even the null array forms report a size of 0.
TEST(MethodResults, NullValuesHaveTheTypeAndForm) {
    KxCimUtil util;
    const struct {
        CIMType type;
        bool isArray;
    } cases[] = {{CIMTYPE_BOOLEAN, false}, {CIMTYPE_UINT16, false}, {CIMTYPE_UINT16, true},
                 {CIMTYPE_UINT64, false},  {CIMTYPE_STRING, false}, {CIMTYPE_STRING, true},
                 {CIMTYPE_REFERENCE, false}, {CIMTYPE_REFERENCE, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(cimTypeToString(c.type)) + (c.isArray ? "[]" : ""));
        CIMValue v = util.MakeCimNullVal(c.type, c.isArray);
        EXPECT_TRUE(v.isNull());
        EXPECT_EQ(v.getType(), c.type);
        EXPECT_EQ(v.isArray(), c.isArray);
        EXPECT_EQ(v.getArraySize(), 0u);
    }
}

// Strings are read as a signed int and then reinterpreted as Uint32, so "-1" gives 4294967295 and
// the lowest int gives 2147483648. A string without a leading number answers 99999 and not 0,
// which keeps it apart from a real result of 0. Null values, arrays and other types, even a uint16
// 0, get the same answer.
TEST(MethodResults, RetValReadsStringUint32AndSint32AndAnswers99999ForTheRest) {
    const struct {
        const char* name;
        CIMValue value;
        Uint32 expected;
    } cases[] = {
        {"string 4096", CIMValue(String("4096")), 4096},
        {"string blank 12abc", CIMValue(String(" 12abc")), 12},
        {"string -1", CIMValue(String("-1")), 4294967295u},
        // Read as an int: out-of-range texts saturate and never wrap to 0 or 4096.
        {"string 2^32", CIMValue(String("4294967296")), 2147483647u},
        {"string 2^32 + 4096", CIMValue(String("4294971392")), 2147483647u},
        {"string -(2^32)", CIMValue(String("-4294967296")), 2147483648u},
        {"string 99..9", CIMValue(String("99999999999999999999999")), 2147483647u},
        {"string without number", CIMValue(String("Job started")), 99999},
        {"empty string", CIMValue(String("")), 99999},
        {"uint32 0", CIMValue(Uint32(0)), 0},
        {"uint32 4096", CIMValue(Uint32(4096)), 4096},
        {"uint32 max", CIMValue(Uint32(4294967295u)), 4294967295u},
        {"sint32 -1", CIMValue(Sint32(-1)), 4294967295u},
        {"uint16 0", CIMValue(Uint16(0)), 99999},
        {"uint64 1", CIMValue(Uint64(1)), 99999},
        {"boolean", CIMValue(Boolean(true)), 99999},
        {"null uint32", CIMValue(CIMTYPE_UINT32, false), 99999},
        {"null string", CIMValue(CIMTYPE_STRING, false), 99999},
        {"uint32 array", CIMValue(Array<Uint32>{0}), 99999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each row makes the count of one line below exact. It is declared
        // before the util, so it is still alive while the util holds a bare pointer to it.
        RecordingSnapInfo host;
        KxCimUtil util;
        util.m_Logger = &host;
        EXPECT_EQ(util.GetRetVal(c.value), c.expected);
        const auto lines = host.logLines();
        // The type is traced for each row, also for null and for types that end as 99999.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, 0);
        EXPECT_EQ(lines[0].text, std::string("SMIS::GetRetVal: RetCimVal type = ") + cimTypeToString(c.value.getType()));
    }
}

// Lets a table row state its parameters in braces; the order is kept, which the index in the trace
// and the first-match rule rely on.
Array<CIMParamValue> Params(std::initializer_list<CIMParamValue> list) {
    Array<CIMParamValue> out;
    for (const auto& p : list) out.append(p);
    return out;
}

TEST(MethodResults, PrintParamSetTracesEachOutputAtTheAskedLevel) {
    const Array<CIMParamValue> params =
        Params({CIMParamValue("Job", CIMValue(CIMObjectPath("CIM_ConcreteJob.InstanceID=\"J1\""))),
                CIMParamValue("Size", CIMValue(Uint64(1024)))});
    for (bool errorLevel : {false, true}) {
        SCOPED_TRACE(errorLevel);
        RecordingSnapInfo host;
        KxCimUtil util;
        util.m_Logger = &host;
        util.PrintParamSet(params, errorLevel);
        // An empty set must trace nothing: the expected list holds only the two lines of the call
        // before.
        util.PrintParamSet(Array<CIMParamValue>(), errorLevel);
        const int level = errorLevel ? 2 : 0;
        const std::vector<RecordingSnapInfo::LogLine> expected = {
            {level, "", "SMIS::PrintParamSet: Returned params[0] <Job> <reference> = CIM_ConcreteJob.InstanceID=\"J1\""},
            {level, "", "SMIS::PrintParamSet: Returned params[1] <Size> <uint64> = 1024"},
        };
        EXPECT_EQ(host.logLines(), expected);
    }
}

// Name and value both contain conversion marks. They must come back unchanged; used as a format,
// they would make the logger read arguments that were not passed.
TEST(MethodResults, PrintParamSetPassesProviderTextsAsArguments) {
    RecordingSnapInfo host;
    KxCimUtil util;
    util.m_Logger = &host;
    util.PrintParamSet(Params({CIMParamValue("N%s%n", CIMValue(String("%s%n%d")))}), true);
    const auto lines = host.logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "SMIS::PrintParamSet: Returned params[0] <N%s%n> <string> = %s%n%d");
}

// A parameter counts only if it is named TargetElement or TheElement in that exact case and holds
// a reference that is not null. In the first row the job has the wrong name and the first
// TargetElement is a string, so TheElement with volume A wins over the later reference to volume
// B.
TEST(MethodResults, TargetElementIsTheFirstReferenceNamedExactly) {
    const CIMObjectPath volA("CIM_StorageVolume.DeviceID=\"A\"");
    const CIMObjectPath volB("CIM_StorageVolume.DeviceID=\"B\"");
    const CIMObjectPath job("CIM_ConcreteJob.InstanceID=\"J\"");
    const struct {
        const char* name;
        Array<CIMParamValue> params;
        std::string expected;  // path text, "" for the empty path
    } cases[] = {
        {"skips a string TargetElement, takes TheElement",
         Params({CIMParamValue("Job", CIMValue(job)), CIMParamValue("TargetElement", CIMValue(String(volB.toString()))),
                 CIMParamValue("TheElement", CIMValue(volA)), CIMParamValue("TargetElement", CIMValue(volB))}),
         volA.toString().str()},
        {"TargetElement reference", Params({CIMParamValue("TargetElement", CIMValue(volB))}), volB.toString().str()},
        {"name in other case", Params({CIMParamValue("targetelement", CIMValue(volA))}), ""},
        {"only a job", Params({CIMParamValue("Job", CIMValue(job))}), ""},
        {"none", Array<CIMParamValue>(), ""},
        {"null reference", Params({CIMParamValue("TheElement", CIMValue(CIMTYPE_REFERENCE, false))}), ""},
    };
    KxCimUtil util;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CIMObjectPath found = util.GetTargetElementHandle(c.params);
        EXPECT_EQ(found.toString().str(), c.expected);
    }
}

// A new util has no table, and the lookup must cope with the null pointer for any code, including
// 0 and the largest one.
TEST(ErrorMessages, WithoutTableEveryCodeIsNotFound) {
    KxCimUtil util;
    EXPECT_EQ(util.m_pErrorMsgTable, nullptr);
    for (Uint32 code : {0u, 1u, 4u, 4096u, 4294967295u})
        EXPECT_EQ(util.GetErrorMessage(code, "default"), "Error code not found!") << code;
}

// A text starting with "*" holds key=text pairs split at commas, and a key that is not listed is
// not found, with no fall back to "default". An empty text for the key gives the general method
// message. A text without "*" is returned whole for any key, comma included.
TEST(ErrorMessages, TableRowsAndPerMethodTexts) {
    // The row with code 0 ends the table, so code 8 behind it is never reached. Code -2 is found
    // by the unsigned 4294967294, which has the same 32 bits.
    const KxErrorMsgEntry table[] = {
        {4, "*CreateReplica=copy failed,default=failed"},
        {5, "*default="},
        {6, "plain text, whole"},
        {7, "*default=x"},
        {-2, "negative"},
        {0, "end"},
        {8, "after the end"},
    };
    KxCimUtil util;
    // Only the pointer is handed over, so the table has to outlive the lookups.
    util.m_pErrorMsgTable = table;
    const struct {
        Uint32 code;
        const char* key;
        const char* expected;
    } cases[] = {
        {4, "default", "failed"},
        {4, "CreateReplica", "copy failed"},
        {4, "Other", "Error code not found!"},
        {5, "default", "SMI-S Method specific error code.."},
        {6, "default", "plain text, whole"},
        {6, "nothing", "plain text, whole"},
        {7, "default", "x"},
        {4294967294u, "x", "negative"},
        {8, "default", "Error code not found!"},
        {9, "default", "Error code not found!"},
    };
    for (const auto& c : cases) EXPECT_EQ(util.GetErrorMessage(c.code, c.key), c.expected) << c.code << " " << c.key;
}

TEST(MethodIntrospection, MethodsAndParametersInDefinitionOrder) {
    CIMClass cls(CIMName("TST_Service"));
    CIMMethod create(CIMName("CreateElement"), CIMTYPE_UINT32);
    create.addParameter(CIMParameter(CIMName("ElementName"), CIMTYPE_STRING));
    create.addParameter(CIMParameter(CIMName("InPool"), CIMTYPE_REFERENCE, false, 0, CIMName("CIM_StoragePool")));
    create.addParameter(CIMParameter(CIMName("Sizes"), CIMTYPE_UINT64, true));
    cls.addMethod(create);
    cls.addMethod(CIMMethod(CIMName("Delete"), CIMTYPE_UINT32));

    KxCimUtil util;
    // The entry already in the list shows that GetMethods adds behind what the caller passes in;
    // the new methods start at index 1.
    std::vector<Method_t> methods(1);
    methods[0].name = "Existing";
    util.GetMethods(cls, methods);
    ASSERT_EQ(methods.size(), 3u);  // appended, not replaced
    EXPECT_EQ(methods[1].name, "CreateElement");
    ASSERT_EQ(methods[1].params.size(), 3u);
    const MethodParam_t& pool = methods[1].params[1];
    EXPECT_EQ(pool.name, "InPool");
    EXPECT_EQ(pool.typeName, "reference");
    EXPECT_FALSE(pool.isArray);
    // The class of a reference parameter is stored with its parentheses; for other types the text
    // is empty.
    EXPECT_EQ(pool.refClass, "(CIM_StoragePool)");
    EXPECT_EQ(methods[1].params[2].typeName, "uint64");
    EXPECT_TRUE(methods[1].params[2].isArray);
    EXPECT_EQ(methods[1].params[2].refClass, "");
    EXPECT_TRUE(methods[2].params.empty());

    EXPECT_EQ(util.FindMethodInList("CreateElement", methods).params.size(), 3u);
    // Both lookups compare names with case. A miss gives an entry with an empty name and no error,
    // so callers have to test the name before using the rest.
    EXPECT_EQ(util.FindMethodInList("createelement", methods).name, "");
    EXPECT_EQ(util.FindParamInMethod("Sizes", methods[1]).typeName, "uint64");
    MethodParam_t missing = util.FindParamInMethod("sizes", methods[1]);
    EXPECT_EQ(missing.name, "");
    EXPECT_FALSE(missing.isArray);
}

}  // namespace
