// Object-path parser: no input crashes it; a text that parses prints to a
// text that parses back to an equal path and prints the same.
#include "cim/CIMObjectPath.h"
#include "cim/Exception.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const kxcim::String text(std::string(reinterpret_cast<const char*>(data), size));
    kxcim::CIMObjectPath p;
    try {
        p.set(text);
    } catch (const kxcim::MalformedObjectNameException& e) {
        if (e.getMessage().find("malformed") == kxcim::PEG_NOT_FOUND) std::abort();
        return 0;
    }
    const kxcim::String printed = p.toString();
    kxcim::CIMObjectPath back;
    try {
        back.set(printed);
    } catch (const kxcim::Exception&) {
        std::abort();
    }
    if (!(back == p) || !(p == back) || back.toString() != printed || back.makeHashCode() != p.makeHashCode())
        std::abort();
    // Key bindings and copies behave as values.
    kxcim::CIMObjectPath copy(p.getHost(), p.getNameSpace(), p.getClassName(), p.getKeyBindings());
    if (!(copy == p) || copy.toString() != printed) std::abort();
    return 0;
}
