// CIM datetime: a timestamp or an interval in the 25-character text form
//   yyyymmddhhmmss.mmmmmmsutc   (timestamp, s is '+' or '-', utc minutes)
//   ddddddddhhmmss.mmmmmm:000   (interval)
// Fields may be wildcarded with '*' as DSP0004 allows.
#ifndef KXCIM_CIMDATETIME_H
#define KXCIM_CIMDATETIME_H

#include "cim/Config.h"
#include "cim/String.h"

#include <iosfwd>

namespace kxcim {

class CIMDateTime {
public:
    // The zero interval "00000000000000.000000:000".
    CIMDateTime();
    // Parses the text form; throws InvalidDateTimeFormatException.
    explicit CIMDateTime(const String& text);
    explicit CIMDateTime(const char* text);
    // From a microsecond count: an interval, or a timestamp counted from
    // 0000-01-01 00:00:00 UTC (offset +000). Throws
    // InvalidDateTimeFormatException when out of range.
    CIMDateTime(Uint64 microSeconds, Boolean isInterval);
    // A timestamp from fields; only the first numSignificantMicroSecondDigits
    // (0..6) digits of the microseconds are kept, the rest wildcarded.
    // utcOffset is in minutes (-999..999). Throws on an invalid field.
    CIMDateTime(Uint32 year, Uint32 month, Uint32 day, Uint32 hours, Uint32 minutes, Uint32 seconds,
                Uint32 microseconds, Uint32 numSignificantMicroSecondDigits, Sint32 utcOffset);
    // An interval from fields.
    CIMDateTime(Uint32 days, Uint32 hours, Uint32 minutes, Uint32 seconds, Uint32 microseconds,
                Uint32 numSignificantMicroSecondDigits);

    void set(const String& text);
    void clear();

    String toString() const { return String(std::string(_text, 25)); }
    const char* c_text() const { return _text; }

    Boolean isInterval() const { return _text[21] == ':'; }
    Boolean isTimeStamp() const { return !isInterval(); }
    // True when any field is wildcarded.
    Boolean hasWildcards() const;
    // Minutes east of UTC of a timestamp (0 for an interval).
    Sint32 getUtcOffSet() const;

    // Microseconds of an interval, or of a timestamp since 0000-01-01 UTC;
    // wildcarded digits count as 0.
    Uint64 toMicroSeconds() const;

    // Equal when of the same kind and equal in microseconds (timestamps
    // compared in UTC); values with wildcards compare by text.
    Boolean equal(const CIMDateTime& x) const;

    // Current time of the system clock, local offset.
    static CIMDateTime getCurrentDateTime();

private:
    char _text[26];
};

inline bool operator==(const CIMDateTime& a, const CIMDateTime& b) { return a.equal(b); }
inline bool operator!=(const CIMDateTime& a, const CIMDateTime& b) { return !a.equal(b); }
// Order by microseconds (timestamps in UTC); throws TypeMismatchException
// when an interval is compared with a timestamp.
bool operator<(const CIMDateTime& a, const CIMDateTime& b);
inline bool operator>(const CIMDateTime& a, const CIMDateTime& b) { return b < a; }
inline bool operator<=(const CIMDateTime& a, const CIMDateTime& b) { return !(b < a); }
inline bool operator>=(const CIMDateTime& a, const CIMDateTime& b) { return !(a < b); }
std::ostream& operator<<(std::ostream& os, const CIMDateTime& d);

} // namespace kxcim

#endif
