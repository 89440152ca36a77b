// Small helpers shared by the E-Series engine's source files.
#pragma once

#include "cim/Pegasus.h"

#include <cstdio>
#include <map>
#include <string>

namespace lsi_eseries {

using NamedArgs = std::map<std::string, std::string>;

inline bool HasClass(const Pegasus::CIMObjectPath& path) { return !path.getClassName().isNull(); }

inline bool IsMalformed(const Pegasus::Exception& e) {
    return e.getMessage().str().find("malformed") != std::string::npos;
}

// The E-Series class prefix of a path: its class name up to the first "_" (all of it without one).
inline std::string ClassPrefix(const Pegasus::CIMObjectPath& path) {
    const std::string name = path.getClassName().getString().str();
    return name.substr(0, name.find('_'));
}

// The prefix of an object-path text (parsed; a text that is no path raises).
inline std::string ClassPrefixOf(const std::string& pathText) {
    return ClassPrefix(Pegasus::CIMObjectPath(Pegasus::String(pathText)));
}

// True when two object-path texts name one object: the same class and keys, whatever host or
// namespace they carry. An empty text, or one that is no path, names none.
inline bool SameObject(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    try {
        const Pegasus::CIMObjectPath x{Pegasus::String(a)};
        const Pegasus::CIMObjectPath y{Pegasus::String(b)};
        return x.getKeyBindings().size() > 0 && x.getClassName() == y.getClassName() &&
               x.getKeyBindings() == y.getKeyBindings();
    } catch (const Pegasus::Exception&) {
        return false;
    }
}

// True when the text is an object path with keys.
inline bool IsObjectPath(const std::string& text) {
    if (text.empty()) return false;
    try {
        return Pegasus::CIMObjectPath(Pegasus::String(text)).getKeyBindings().size() > 0;
    } catch (const Pegasus::Exception&) {
        return false;
    }
}

// A typed in-parameter.
inline Pegasus::CIMParamValue Typed(const char* name, const Pegasus::CIMValue& value) {
    return Pegasus::CIMParamValue(Pegasus::String(name), value, true);
}

// The first out-parameter of that exact name whose value is a non-null reference; false when none.
inline bool RefOut(const Pegasus::Array<Pegasus::CIMParamValue>& out, const char* name, Pegasus::CIMObjectPath& path) {
    for (Pegasus::Uint32 i = 0; i < out.size(); ++i) {
        const Pegasus::CIMValue& v = out[i].getValue();
        if (out[i].getParameterName() != name || v.getType() != Pegasus::CIMTYPE_REFERENCE || v.isNull() ||
            v.isArray())
            continue;
        v.get(path);
        return true;
    }
    return false;
}

// The text of an instance's string property; false when it is missing, null, an array or of another type.
inline bool StringProp(const Pegasus::CIMInstance& instance, const char* name, std::string& text) {
    const Pegasus::Uint32 at = instance.findProperty(Pegasus::CIMName(name));
    if (at == Pegasus::PEG_NOT_FOUND) return false;
    const Pegasus::CIMValue& value = instance.getProperty(at).getValue();
    if (value.getType() != Pegasus::CIMTYPE_STRING || value.isNull() || value.isArray()) return false;
    Pegasus::String held;
    value.get(held);
    text = held.str();
    return true;
}

// A message formatted into a bounded buffer (longer text is cut).
template <typename... A>
std::string Format(const char* format, A... args) {
    char buf[4096];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

}  // namespace lsi_eseries
