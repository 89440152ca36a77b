/*
 * Checks CIMDateTime through the text it accepts, prints and compares. The first test feeds
 * well-formed texts through the constructor and back out of toString, the second feeds malformed
 * ones and expects InvalidDateTimeFormatException, and the third builds values from separate
 * fields and from microsecond counts. Timestamps and intervals share one type, told apart by the
 * sign position: a plus or minus for a timestamp, a colon for an interval. The tests share no
 * state and can run in any order.
 */
#include "cim/CIMDateTime.h"
#include "cim/Exception.h"

#include <gtest/gtest.h>

using namespace kxcim;

TEST(ModelCIMDateTime, ValidTextsKeepTheirForm) {
    const struct {
        const char* text;
        bool interval;
        bool wild;
    } cases[] = {
        {"20240102030405.123456+060", false, false},
        {"20240229235959.999999-720", false, false},
        {"00000101000000.000000+000", false, false},
        {"99991231235959.999999+999", false, false},
        {"00000000000000.000000:000", true, false},
        {"99999999235959.999999:000", true, false},
        {"2024010203****.******+000", false, true},
        {"20240102030405.123***+000", false, true},
        {"************.******+000", false, true},  // wrong length: rejected below
        {"**************.******+000", false, true},
        {"00000001******.******:000", true, true},
        {"00000001020304.12****:000", true, true},
    };
    for (const auto& c : cases) {
        // A full text has 25 characters: 14 digits, a dot, 6 digits, a sign and 3 digits. The row
        // with twelve leading asterisks has 23, so it takes the throwing branch and its two flags
        // are not read.
        if (String(c.text).size() != 25) {
            EXPECT_THROW(CIMDateTime{c.text}, InvalidDateTimeFormatException) << c.text;
            continue;
        }
        CIMDateTime d;
        ASSERT_NO_THROW(d = CIMDateTime(c.text)) << c.text;
        EXPECT_EQ(d.toString(), c.text);
        EXPECT_EQ(d.isInterval(), c.interval) << c.text;
        EXPECT_EQ(d.hasWildcards(), c.wild) << c.text;
    }
    // A default value is a zero interval, not a timestamp.
    EXPECT_EQ(CIMDateTime().toString(), "00000000000000.000000:000");
    EXPECT_EQ(CIMDateTime("20240102030405.123456-090").getUtcOffSet(), -90);
}

TEST(ModelCIMDateTime, InvalidTextsThrow) {
    for (const char* bad : {
             "",
             "20240102030405.123456+06",    // short
             "20240102030405.123456+0600",  // long
             "20241302030405.123456+060",   // month 13
             "20240002030405.123456+060",   // month 0
             "20240100030405.123456+060",   // day 0
             "20230229030405.123456+060",   // not a leap year
             "20240431030405.123456+060",   // April 31
             "20240102240405.123456+060",   // hour 24
             "20240102036005.123456+060",   // minute 60
             "20240102030460.123456+060",   // second 60
             "20240102030405,123456+060",   // no dot
             "20240102030405.123456*060",   // bad sign
             "20240102030405.123456+0*0",   // wildcard offset
             "00000001020304.000000:001",   // interval must end :000
             "00000001240304.000000:000",   // interval hour 24
             "2024****030405.123456+000",   // wildcard then digits
             "20240102030405.1*3456+000",   // digit after wildcard microsecond
             "2024010203040*.123456+000",   // partly wildcarded field
             "2024010203040a.123456+000",
         }) {
        // Braces force a temporary. Written as CIMDateTime(bad); the statement would declare a new
        // variable called bad, run the default constructor and throw nothing.
        EXPECT_THROW(CIMDateTime{bad}, InvalidDateTimeFormatException) << bad;
    }
    CIMDateTime d("20240102030405.123456+060");
    // A rejected set must leave the earlier value untouched.
    EXPECT_THROW(d.set("garbage"), InvalidDateTimeFormatException);
    EXPECT_EQ(d.toString(), "20240102030405.123456+060");
}

TEST(ModelCIMDateTime, FieldsMicrosecondsAndComparison) {
    const CIMDateTime stamp(2024, 1, 2, 3, 4, 5, 123456, 6, 60);
    EXPECT_EQ(stamp.toString(), "20240102030405.123456+060");
    // The eighth argument is the number of microsecond digits that count: 2 keeps the "12" of
    // 123456 and prints the rest as asterisks.
    EXPECT_EQ(CIMDateTime(2024, 1, 2, 3, 4, 5, 123456, 2, -5).toString(), "20240102030405.12****-005");
    EXPECT_EQ(CIMDateTime(1, 2, 3, 4, 5, 6).toString(), "00000001020304.000005:000");
    EXPECT_THROW(CIMDateTime(2023, 2, 29, 0, 0, 0, 0, 6, 0), InvalidDateTimeFormatException);
    EXPECT_THROW(CIMDateTime(0, 24, 0, 0, 0, 6), InvalidDateTimeFormatException);

    // Intervals count microseconds directly.
    const CIMDateTime iv("00000001020304.000005:000");
    // (24 + 2) * 60 + 3 = 1563 minutes, then 1563 * 60 + 4 = 93784 seconds, so the count is
    // 93784000005.
    EXPECT_EQ(iv.toMicroSeconds(), ((((1ull * 24 + 2) * 60 + 3) * 60) + 4) * 1000000ull + 5);
    EXPECT_EQ(CIMDateTime(iv.toMicroSeconds(), true), iv);
    EXPECT_EQ(CIMDateTime(iv.toMicroSeconds(), true).toString(), iv.toString());

    // Timestamps compare in UTC: 03:04 at +060 is 02:04 UTC.
    const CIMDateTime utc("20240102020405.123456+000");
    EXPECT_EQ(stamp, utc);
    EXPECT_EQ(stamp.toMicroSeconds(), utc.toMicroSeconds());
    EXPECT_EQ(CIMDateTime(utc.toMicroSeconds(), false).toString(), utc.toString());
    EXPECT_EQ(CIMDateTime(0, false).toString(), "00000101000000.000000+000");
    EXPECT_LT(CIMDateTime("20231231235959.999999+000"), utc);
    EXPECT_GT(CIMDateTime("20240301000000.000000+000"), CIMDateTime("20240229000000.000000+000"));
    // 2024 has a 29 February, so the gap is two days; without it there would be one.
    EXPECT_EQ(CIMDateTime("20240301000000.000000+000").toMicroSeconds() -
                  CIMDateTime("20240228000000.000000+000").toMicroSeconds(),
              2ull * 86400 * 1000000);
    EXPECT_NE(stamp, CIMDateTime("20240102030405.123457+060"));
    // Both sides stand at zero microseconds but differ in kind, one an interval and one a
    // timestamp. Equality across kinds answers false, while the ordering below throws.
    EXPECT_NE(CIMDateTime(), CIMDateTime("00000101000000.000000+000"));
    EXPECT_THROW((void)(iv < stamp), TypeMismatchException);

    // Wildcarded values compare by text.
    EXPECT_EQ(CIMDateTime("2024010203****.******+000"), CIMDateTime("2024010203****.******+000"));
    EXPECT_NE(CIMDateTime("2024010203****.******+000"), CIMDateTime("20240102030000.000000+000"));

    const CIMDateTime now = CIMDateTime::getCurrentDateTime();
    EXPECT_FALSE(now.isInterval());
    EXPECT_NO_THROW(CIMDateTime{now.toString()});
}
