/*
 * Keeps a CIM datetime as its 25-character text and computes numbers from that text only when they
 * are needed. Text input must pass validText() before it is copied, while the numeric constructors
 * check their ranges, call clear() for the separators and then overwrite the digits. Position 21
 * tells the two kinds apart: ':' marks an interval, a sign marks a timestamp with a UTC offset in
 * minutes. Ordering, equality without wildcards and toMicroSeconds() go through signedMicros(),
 * which relies on the text being valid already.
 */
#include "cim/CIMDateTime.h"

#include "cim/Exception.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ostream>

namespace kxcim {

namespace {

const Sint64 kUsPerSecond = 1000000;
const Sint64 kUsPerDay = 86400 * kUsPerSecond;

// Field layout of the 25-character text: [start, length).
struct Field {
    int start;
    int len;
};
// Both tables run from the most to the least significant field; the wildcard check in validText()
// depends on that order. The microseconds are left out because they may be wildcarded digit by
// digit.
const Field kStampFields[] = {{0, 4}, {4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 2}};
const Field kIntervalFields[] = {{0, 8}, {8, 2}, {10, 2}, {12, 2}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Value of a field of digits; -1 when it is wildcarded.
Sint64 fieldValue(const char* t, Field f) {
    // The first character is enough, since validText() refuses a field that mixes digits and '*'.
    if (t[f.start] == '*') return -1;
    Sint64 v = 0;
    for (int i = 0; i < f.len; ++i) v = v * 10 + (t[f.start + i] - '0');
    return v;
}

bool leapYear(Sint64 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table unchecked; callers test it first.
int daysInMonth(Sint64 year, Sint64 month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && leapYear(year)) return 29;
    return kDays[month - 1];
}

// Days from 0000-01-01 to the given date (proleptic Gregorian calendar).
Sint64 daysFromYearZero(Sint64 y, Sint64 m, Sint64 d) {
    // Howard Hinnant's days_from_civil, shifted to count from year 0.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down: January
    // of year 0 has become y = -1 here and must fall in era -1, not 0.
    const Sint64 era = (y >= 0 ? y : y - 399) / 400;
    const Sint64 yoe = y - era * 400;
    // Months count from March, which puts the leap day at the end of the year. The 153/5 term
    // gives the days before a month: 0 for March, 31 for April, 61 for May.
    const Sint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const Sint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe + 60;  // 0000-03-01 is day 60 of year 0 (a leap year)
}

// Inverse of daysFromYearZero(): day 0 gives 0000-01-01 and day 60 gives 0000-03-01.
void civilFromDays(Sint64 z, Sint64& y, Sint64& m, Sint64& d) {
    z -= 60;
    const Sint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const Sint64 doe = z - era * 146097;
    // Takes the leap days out of doe before dividing by 365; the last term keeps the final day of
    // the 400-year era in year 399 instead of 400.
    const Sint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const Sint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const Sint64 mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    // January and February belong to the previous March-based year, so the calendar year is one
    // higher.
    y += m <= 2;
}

// Validates the 25-character text; true when it is a legal datetime.
bool validText(const char* t, std::size_t n) {
    // The length test comes first because all later checks read fixed positions.
    if (n != 25 || t[14] != '.') return false;
    const bool interval = t[21] == ':';
    if (interval) {
        // An interval has no UTC offset, so its last three characters must be zeros.
        if (t[22] != '0' || t[23] != '0' || t[24] != '0') return false;
    } else {
        if (t[21] != '+' && t[21] != '-') return false;
        for (int i = 22; i < 25; ++i)
            if (!isDigit(t[i])) return false;
    }
    // Every field is all digits or all '*'; once a field (or a microsecond
    // digit) is wildcarded, everything less significant is too.
    const Field* fields = interval ? kIntervalFields : kStampFields;
    const int nFields = interval ? 4 : 6;
    bool wild = false;
    for (int f = 0; f < nFields; ++f) {
        const Field fl = fields[f];
        const bool fieldWild = t[fl.start] == '*';
        if (wild && !fieldWild) return false;
        for (int i = 0; i < fl.len; ++i) {
            const char c = t[fl.start + i];
            if (fieldWild ? c != '*' : !isDigit(c)) return false;
        }
        wild = fieldWild;
    }
    // wild still holds the state of the seconds field here, so wildcarded seconds require six '*'.
    // Otherwise the digits may stop anywhere: "123***" passes, "12*456" does not.
    for (int i = 15; i < 21; ++i) {
        if (t[i] == '*') {
            wild = true;
        } else if (wild || !isDigit(t[i])) {
            return false;
        }
    }
    // Ranges.
    if (interval) {
        const Sint64 h = fieldValue(t, kIntervalFields[1]);
        const Sint64 mi = fieldValue(t, kIntervalFields[2]);
        const Sint64 s = fieldValue(t, kIntervalFields[3]);
        // A wildcarded field is -1 and so passes these upper bounds.
        return h <= 23 && mi <= 59 && s <= 59;
    }
    const Sint64 y = fieldValue(t, kStampFields[0]);
    const Sint64 mo = fieldValue(t, kStampFields[1]);
    const Sint64 d = fieldValue(t, kStampFields[2]);
    const Sint64 h = fieldValue(t, kStampFields[3]);
    const Sint64 mi = fieldValue(t, kStampFields[4]);
    const Sint64 s = fieldValue(t, kStampFields[5]);
    if (mo != -1 && (mo < 1 || mo > 12)) return false;
    // A day in digits implies a month in digits, already checked above, so the table lookup stays
    // in range.
    if (d != -1 && (d < 1 || d > daysInMonth(y < 0 ? 0 : y, mo))) return false;
    return h <= 23 && mi <= 59 && s <= 59;
}

Sint64 zeroIfWild(Sint64 v) { return v < 0 ? 0 : v; }

// Microseconds as a signed count (timestamps in UTC; wildcards as 0, a
// wildcarded month or day as 1).
Sint64 signedMicros(const char* t) {
    Sint64 us = 0;
    for (int i = 15; i < 21; ++i) us = us * 10 + (t[i] == '*' ? 0 : t[i] - '0');
    if (t[21] == ':') {
        const Field* f = kIntervalFields;
        // The largest interval, 99999999 days, is about 8.64e18 microseconds and still fits in
        // Sint64.
        return (((zeroIfWild(fieldValue(t, f[0])) * 24 + zeroIfWild(fieldValue(t, f[1]))) * 60 +
                 zeroIfWild(fieldValue(t, f[2]))) * 60 + zeroIfWild(fieldValue(t, f[3]))) * kUsPerSecond + us;
    }
    const Field* f = kStampFields;
    const Sint64 y = zeroIfWild(fieldValue(t, f[0]));
    Sint64 mo = fieldValue(t, f[1]);
    Sint64 d = fieldValue(t, f[2]);
    if (mo < 1) mo = 1;
    if (d < 1) d = 1;
    const Sint64 days = daysFromYearZero(y, mo, d);
    Sint64 secs = ((days * 24 + zeroIfWild(fieldValue(t, f[3]))) * 60 + zeroIfWild(fieldValue(t, f[4]))) * 60 +
                  zeroIfWild(fieldValue(t, f[5]));
    Sint64 offset = (t[22] - '0') * 100 + (t[23] - '0') * 10 + (t[24] - '0');
    if (t[21] == '-') offset = -offset;
    // The text holds local time, so the offset is subtracted to reach UTC: 01:00 at +060 becomes
    // 00:00. Early in year 0 this can make the result negative.
    secs -= offset * 60;
    return secs * kUsPerSecond + us;
}

// Writes value into len digits at dst.
void putDigits(char* dst, int len, Uint64 value) {
    for (int i = len - 1; i >= 0; --i) {
        dst[i] = char('0' + value % 10);
        value /= 10;
    }
}

// Writes all six digits, then masks those past the significant ones: 123456 with 3 gives "123***",
// with 0 only '*'.
void putMicros(char* t, Uint32 microseconds, Uint32 significant) {
    putDigits(t + 15, 6, microseconds);
    for (Uint32 i = significant; i < 6; ++i) t[15 + i] = '*';
}

} // namespace

CIMDateTime::CIMDateTime() { clear(); }

CIMDateTime::CIMDateTime(const String& text) { set(text); }

CIMDateTime::CIMDateTime(const char* text) { set(String(text)); }

// Splits the count into days and time of day. For example, 90061000001 is 1 day, 01:01:01 and 1
// microsecond: "00000001010101.000001:000" as an interval, "00000102010101.000001+000" as a
// timestamp, where day 0 is 0000-01-01.
CIMDateTime::CIMDateTime(Uint64 microSeconds, Boolean isInterval) {
    clear();
    const Uint64 days = microSeconds / Uint64(kUsPerDay);
    Uint64 rest = microSeconds % Uint64(kUsPerDay);
    const Uint64 us = rest % kUsPerSecond;
    rest /= kUsPerSecond;
    const Uint64 s = rest % 60, mi = (rest / 60) % 60, h = rest / 3600;
    if (isInterval) {
        if (days > 99999999) throw InvalidDateTimeFormatException();
        putDigits(_text, 8, days);
    } else {
        Sint64 y, m, d;
        civilFromDays(Sint64(days), y, m, d);
        // Later dates would need a fifth year digit.
        if (days > Uint64(daysFromYearZero(9999, 12, 31))) throw InvalidDateTimeFormatException();
        putDigits(_text, 4, Uint64(y));
        putDigits(_text + 4, 2, Uint64(m));
        putDigits(_text + 6, 2, Uint64(d));
        // Replaces the interval suffix left by clear(), which turns the text into a UTC timestamp.
        std::memcpy(_text + 21, "+000", 4);
    }
    putDigits(_text + 8, 2, h);
    putDigits(_text + 10, 2, mi);
    putDigits(_text + 12, 2, s);
    putDigits(_text + 15, 6, us);
}

CIMDateTime::CIMDateTime(Uint32 year, Uint32 month, Uint32 day, Uint32 hours, Uint32 minutes, Uint32 seconds,
                         Uint32 microseconds, Uint32 numSignificantMicroSecondDigits, Sint32 utcOffset) {
    // The month is tested before daysInMonth() uses it as an index, and the offset is limited to
    // what three digits can hold.
    if (year > 9999 || month < 1 || month > 12 || day < 1 || day > Uint32(daysInMonth(year, month)) ||
        hours > 23 || minutes > 59 || seconds > 59 || microseconds > 999999 ||
        numSignificantMicroSecondDigits > 6 || utcOffset < -999 || utcOffset > 999)
        throw InvalidDateTimeFormatException();
    clear();
    putDigits(_text, 4, year);
    putDigits(_text + 4, 2, month);
    putDigits(_text + 6, 2, day);
    putDigits(_text + 8, 2, hours);
    putDigits(_text + 10, 2, minutes);
    putDigits(_text + 12, 2, seconds);
    putMicros(_text, microseconds, numSignificantMicroSecondDigits);
    _text[21] = utcOffset < 0 ? '-' : '+';
    putDigits(_text + 22, 3, Uint32(utcOffset < 0 ? -utcOffset : utcOffset));
}

CIMDateTime::CIMDateTime(Uint32 days, Uint32 hours, Uint32 minutes, Uint32 seconds, Uint32 microseconds,
                         Uint32 numSignificantMicroSecondDigits) {
    if (days > 99999999 || hours > 23 || minutes > 59 || seconds > 59 || microseconds > 999999 ||
        numSignificantMicroSecondDigits > 6)
        throw InvalidDateTimeFormatException();
    // Supplies the '.' and the ":000" suffix that make this an interval; only digits are written
    // afterwards.
    clear();
    putDigits(_text, 8, days);
    putDigits(_text + 8, 2, hours);
    putDigits(_text + 10, 2, minutes);
    putDigits(_text + 12, 2, seconds);
    putMicros(_text, microseconds, numSignificantMicroSecondDigits);
}

void CIMDateTime::set(const String& text) {
    // Throws before _text is touched, so a failed set() on an existing object keeps its old value.
    if (!validText(text.str().data(), text.str().size())) throw InvalidDateTimeFormatException(text);
    std::memcpy(_text, text.str().data(), 25);
    _text[25] = '\0';
}

// The default value is an interval of zero length. The 26 bytes include the terminating null.
void CIMDateTime::clear() { std::memcpy(_text, "00000000000000.000000:000", 26); }

Boolean CIMDateTime::hasWildcards() const { return std::memchr(_text, '*', 25) != nullptr; }

Sint32 CIMDateTime::getUtcOffSet() const {
    if (isInterval()) return 0;
    const Sint32 v = (_text[22] - '0') * 100 + (_text[23] - '0') * 10 + (_text[24] - '0');
    return _text[21] == '-' ? -v : v;
}

Uint64 CIMDateTime::toMicroSeconds() const {
    const Sint64 v = signedMicros(_text);
    // A timestamp whose UTC instant lies before 0000-01-01 is reported as 0.
    return v < 0 ? 0 : Uint64(v);
}

Boolean CIMDateTime::equal(const CIMDateTime& x) const {
    if (isInterval() != x.isInterval()) return false;
    // With a wildcard on either side only identical text is equal. Without one the instants are
    // compared, so 12:00 at +060 equals 11:00 at +000.
    if (hasWildcards() || x.hasWildcards()) return std::memcmp(_text, x._text, 25) == 0;
    return signedMicros(_text) == signedMicros(x._text);
}

bool operator<(const CIMDateTime& a, const CIMDateTime& b) {
    // An interval is a length and a timestamp a point in time, so their counts have no common
    // order.
    if (a.isInterval() != b.isInterval()) throw TypeMismatchException("interval compared with timestamp");
    return signedMicros(a.c_text()) < signedMicros(b.c_text());
}

// Combines local wall-clock time with the local UTC offset, so signedMicros() gets back to UTC by
// subtracting it.
CIMDateTime CIMDateTime::getCurrentDateTime() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    const auto us = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm local{};
    localtime_r(&secs, &local);
    // tm_gmtoff is in seconds east of UTC; the limits below match the range the constructor
    // accepts.
    long offsetMinutes = local.tm_gmtoff / 60;
    if (offsetMinutes > 999) offsetMinutes = 999;
    if (offsetMinutes < -999) offsetMinutes = -999;
    return CIMDateTime(Uint32(local.tm_year + 1900), Uint32(local.tm_mon + 1), Uint32(local.tm_mday),
                       Uint32(local.tm_hour), Uint32(local.tm_min), Uint32(local.tm_sec > 59 ? 59 : local.tm_sec),
                       Uint32(us < 0 ? 0 : us), 6, Sint32(offsetMinutes));
}

std::ostream& operator<<(std::ostream& os, const CIMDateTime& d) { return os << d.toString(); }

} // namespace kxcim
