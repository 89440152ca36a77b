// Method arguments, results and text lists of the query class.
#include "include/KxCimUtil.h"

#include "include/KxHeldErrors.h"
#include "platform/KXSO.h"

#include <climits>
#include <cstdlib>

namespace {

// The leading decimal number of text as strtol reads it (blanks, sign, digits); false when the text
// does not start with one. Out-of-range numbers saturate instead of being undefined as in atoi.
bool LeadingNumber(const std::string& text, long& value) {
    // begin is kept because the only sign of a failed conversion is strtol handing the same
    // pointer back in end.
    const char* begin = text.c_str();
    char* end = nullptr;
    // Base 10 is fixed, so "010" gives 10 and "0x10" gives 0. Text after the digits is ignored:
    // "12abc" gives 12.
    value = std::strtol(begin, &end, 10);
    // When nothing is converted value is 0, the same as for a real "0"; the pointer comparison
    // tells the two apart.
    return end != begin;
}

}  // namespace

// Splits at each separator and drops empty pieces, so ",a,,b" split at ',' gives "a" and "b", and
// an empty text gives an empty list. Blanks around a piece are kept. A caller cannot work out the
// original position of a piece from its index.
std::vector<std::string> KxCimUtil::Tokenize(std::string text, char separator) const {
    std::vector<std::string> pieces;
    std::string::size_type pos = 0;
    for (;;) {
        std::string::size_type sep = text.find(separator, pos);
        std::string::size_type end = sep == std::string::npos ? text.size() : sep;
        if (end > pos) pieces.push_back(text.substr(pos, end - pos));
        if (sep == std::string::npos) break;
        // After a trailing separator pos equals text.size(). The next find then returns npos and
        // end equals pos, so nothing is pushed and the loop ends.
        pos = sep + 1;
    }
    return pieces;
}

std::vector<std::string> KxCimUtil::StringToVector(const std::string& text, char separator) const {
    return Tokenize(text, separator);
}

Pegasus::Array<Pegasus::String> KxCimUtil::StrVectorToStrArray(const std::vector<std::string>& list) const {
    Pegasus::Array<Pegasus::String> out;
    for (const std::string& s : list) out.append(Pegasus::String(s));
    return out;
}

Pegasus::Array<Pegasus::String> KxCimUtil::StrListToStrArray(const std::list<std::string>& list) const {
    Pegasus::Array<Pegasus::String> out;
    for (const std::string& s : list) out.append(Pegasus::String(s));
    return out;
}

Pegasus::Array<Pegasus::String> KxCimUtil::InputToStringArray(const std::string& text, char separator) const {
    return StrVectorToStrArray(Tokenize(text, separator));
}

// Each non-empty piece gives one element, and a piece without a leading number gives 0 instead of
// being dropped, so results stay in step with the tokens. "5,x,,7" gives 5, 0, 7.
Pegasus::Array<Pegasus::Uint16> KxCimUtil::InputToIntArray(const std::string& text, char separator) const {
    Pegasus::Array<Pegasus::Uint16> out;
    for (const std::string& piece : Tokenize(text, separator)) {
        long value = 0;
        if (!LeadingNumber(piece, value)) value = 0;
        // Going through unsigned long keeps the low 16 bits with no range check: 70000 becomes
        // 4464 and -1 becomes 65535.
        out.append(static_cast<Pegasus::Uint16>(static_cast<unsigned long>(value)));
    }
    return out;
}

// The result is null but still carries its type and array flag, so code that asks for getType or
// isArray gets the requested answer.
Pegasus::CIMValue KxCimUtil::MakeCimNullVal(Pegasus::CIMType type, bool isArray) const {
    Pegasus::CIMValue value;
    value.setNullValue(type, isArray, 0);
    return value;
}

namespace {

// A method's answer that a job was started.
const Pegasus::Uint32 kJobStarted = 4096;

// A method's return value as a number; CIM_RETVAL_UNKNOWN_TYPE when it cannot be read as one.
Pegasus::Uint32 RetValOf(const Pegasus::CIMValue& value) {
    // A null value, an array or a text without a leading number cannot be read as a return code.
    if (value.isNull() || value.isArray()) return CIM_RETVAL_UNKNOWN_TYPE;
    // Just string, uint32 and sint32 scalars are read. Other types, the remaining integer widths
    // included, end in the default branch.
    switch (value.getType()) {
    case Pegasus::CIMTYPE_STRING: {
        Pegasus::String text;
        value.get(text);
        long number = 0;
        if (!LeadingNumber(text.str(), number)) return CIM_RETVAL_UNKNOWN_TYPE;
        // Read as a decimal int: a number outside the int range saturates, so that a huge text can
        // never wrap to 0 (success) or 4096 (job started).
        if (number > INT_MAX) number = INT_MAX;
        // Where long is as wide as int, strtol has already saturated and the two clamps change
        // nothing; they matter where long is 64 bits.
        if (number < INT_MIN) number = INT_MIN;
        // Negative codes keep their bit pattern, so "-1" becomes 4294967295, the same result as a
        // sint32 value of -1.
        return static_cast<Pegasus::Uint32>(static_cast<int>(number));
    }
    case Pegasus::CIMTYPE_UINT32: {
        Pegasus::Uint32 number = 0;
        value.get(number);
        return number;
    }
    case Pegasus::CIMTYPE_SINT32: {
        Pegasus::Sint32 number = 0;
        value.get(number);
        return static_cast<Pegasus::Uint32>(number);
    }
    default:
        return CIM_RETVAL_UNKNOWN_TYPE;
    }
}

}  // namespace

// Turns a method's return value into a number and, for anything but 0 or the job-started code,
// reports the refusal through NoteMethodRefused before returning. Values that cannot be read go
// through the same test with the code RetValOf gives them.
Pegasus::Uint32 KxCimUtil::GetRetVal(Pegasus::CIMValue value) const {
    DEBUG_TRACE_NORMAL("SMIS::GetRetVal", "RetCimVal type = %s", Pegasus::cimTypeToString(value.getType()));
    const Pegasus::Uint32 retVal = RetValOf(value);
    if (retVal != 0 && retVal != kJobStarted) NoteMethodRefused();
    return retVal;
}

void KxCimUtil::NoteMethodRefused() const {
    // The cast gives nullptr when m_Logger is null or is another kind of logger; the refusal is
    // then not recorded, and GetRetVal still returns its code.
    KX_SMIS_SNAP::KxHeldErrors* held = dynamic_cast<KX_SMIS_SNAP::KxHeldErrors*>(m_Logger);
    if (held != nullptr) held->MethodRefused();
}

void KxCimUtil::PrintParamSet(const Pegasus::Array<Pegasus::CIMParamValue>& params, bool errorLevel) const {
    for (Pegasus::Uint32 i = 0; i < params.size(); ++i) {
        const Pegasus::CIMParamValue& param = params[i];
        const Pegasus::CIMValue& value = param.getValue();
        Pegasus::String text = value.toString();
        const char* typeName = Pegasus::cimTypeToString(value.getType());
        // Both branches print the same text; errorLevel just selects which trace macro receives
        // it.
        if (errorLevel) {
            DEBUG_TRACE("SMIS::PrintParamSet", "Returned params[%d] <%s> <%s> = %s", static_cast<int>(i),
                        param.getParameterName().c_str(), typeName, text.c_str());
        } else {
            DEBUG_TRACE_NORMAL("SMIS::PrintParamSet", "Returned params[%d] <%s> <%s> = %s", static_cast<int>(i),
                               param.getParameterName().c_str(), typeName, text.c_str());
        }
    }
}

// Returns the first reference parameter with one of the two accepted names, whichever comes first
// in the array. An empty path means that no element was named, so callers have to test for it.
Pegasus::CIMObjectPath KxCimUtil::GetTargetElementHandle(const Pegasus::Array<Pegasus::CIMParamValue>& outParams) const {
    for (Pegasus::Uint32 i = 0; i < outParams.size(); ++i) {
        const Pegasus::CIMParamValue& param = outParams[i];
        const Pegasus::String& name = param.getParameterName();
        // The type is checked before the name, so a parameter that has the right name but holds
        // plain text is passed over and the search goes on.
        if (param.getValue().getType() != Pegasus::CIMTYPE_REFERENCE) continue;
        if (name != "TargetElement" && name != "TheElement") continue;
        // A null reference (a provider that names no element yet) has no text to parse: no element.
        if (param.getValue().isNull()) return Pegasus::CIMObjectPath();
        // The path is rebuilt from the reference's text form. There is no handler here, so a parse
        // failure reaches the caller.
        return Pegasus::CIMObjectPath(param.getValue().toString());
    }
    return Pegasus::CIMObjectPath();
}

// Looks up code in the table, whose end is marked by a row with code 0; code 0 itself is therefore
// reported as not found. A text that starts with '*' holds several messages, from which key picks
// one. With "*,Foo=Bad size,Bar=Busy" and key "Foo", keyPos is 2, start is 6 and the comma is at
// 14, which gives "Bad size".
std::string KxCimUtil::GetErrorMessage(Pegasus::Uint32 code, std::string key) const {
    const std::string notFound = "Error code not found!";
    if (m_pErrorMsgTable == nullptr) return notFound;
    const KxErrorMsgEntry* row = nullptr;
    for (const KxErrorMsgEntry* r = m_pErrorMsgTable; r->code != 0; ++r) {
        if (r->code == static_cast<int>(code)) {
            row = r;
            break;
        }
    }
    if (row == nullptr || row->text == nullptr) return notFound;
    const std::string text = row->text;
    if (text.empty() || text[0] != '*') return text;

    // This is a plain case-sensitive substring search, and the first occurrence of key in the text
    // decides.
    std::string::size_type keyPos = text.find(key);
    if (keyPos == std::string::npos) return notFound;
    // The message starts one character after the key (its separator) and ends at the first comma
    // found from the key's start, unless that comma lies before the message.
    std::string::size_type start = keyPos + key.size() + 1;
    std::string message;
    // When key ends the text, start is past the last character, and substr would throw for a start
    // beyond the size. The message then stays empty and gets the general text below.
    if (start < text.size()) {
        std::string::size_type comma = text.find(',', keyPos);
        // A comma may itself be the separator after the key. In "*Foo,Bad" with key "Foo", start
        // is 5 and the comma is at 4, so the message runs to the end of the text: "Bad".
        if (comma == std::string::npos || comma < start) {
            message = text.substr(start);
        } else {
            message = text.substr(start, comma - start);
        }
    }
    if (message.empty()) message = "SMI-S Method specific error code..";
    return message;
}

// Appends one record per method of the class, in class order, without clearing methods first.
// Pegasus exceptions are traced and rethrown; the records added before the failure stay in the
// list.
void KxCimUtil::GetMethods(const Pegasus::CIMClass& cimClass, std::vector<Method_t>& methods) const {
    try {
        for (Pegasus::Uint32 m = 0; m < cimClass.getMethodCount(); ++m) {
            const Pegasus::CIMMethod& method = cimClass.getMethod(m);
            Method_t record;
            record.name = method.getName().getString().str();
            for (Pegasus::Uint32 p = 0; p < method.getParameterCount(); ++p) {
                const Pegasus::CIMParameter& param = method.getParameter(p);
                MethodParam_t paramRecord;
                paramRecord.name = param.getName().getString().str();
                paramRecord.typeName = Pegasus::cimTypeToString(param.getType());
                paramRecord.isArray = param.isArray();
                if (param.getType() == Pegasus::CIMTYPE_REFERENCE) {
                    // The parentheses are part of the stored value, so code that compares refClass
                    // with a bare class name has to allow for them. For other parameter types the
                    // field keeps its default.
                    paramRecord.refClass = "(" + param.getReferenceClassName().getString().str() + ")";
                }
                record.params.push_back(paramRecord);
            }
            // The record is added after all its parameters were read, so a failure halfway through
            // a method leaves no partial record.
            methods.push_back(record);
        }
    } catch (const Pegasus::CIMException& e) {
        // CIMException derives from Exception, so its handler has to come first or the more
        // general one would take it.
        TraceCaughtCIMException("SMIS::GetMethods", KX_SOURCE_FILE, __LINE__, e);
        throw;
    } catch (const Pegasus::Exception& e) {
        DEBUG_TRACE("SMIS::GetMethods", "Caught Exception: %s", e.getMessage().c_str());
        throw;
    } catch (...) {
        // Unlike the two handlers above, this one does not rethrow: the caller gets a normal
        // return with the methods collected so far.
        TraceCaughtUnknown("SMIS::GetMethods");
    }
}

// Returns a copy of the first record whose name matches exactly, case included. No match gives a
// default-constructed record, not an error.
Method_t KxCimUtil::FindMethodInList(const std::string& name, const std::vector<Method_t>& methods) const {
    for (const Method_t& m : methods) {
        if (m.name == name) return m;
    }
    return Method_t();
}

// Works like FindMethodInList: an exact name match, the first one wins, and a default-constructed
// record stands for no match.
MethodParam_t KxCimUtil::FindParamInMethod(const std::string& name, const Method_t& method) const {
    for (const MethodParam_t& p : method.params) {
        if (p.name == name) return p;
    }
    return MethodParam_t();
}
