// CIM-XML reader: whatever the document, decoding it as a response or as a request ends in a
// library exception or a result, never in a crash, a hang or a foreign exception.
#include "cim/Exception.h"
#include "cim/xml/CimXmlReader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace kxcim;

// Decodes every element under node the way the client decodes answers.
void decodeChildren(pugi::xml_node node) {
    for (pugi::xml_node c = xml::firstElement(node); c; c = xml::nextElement(c)) {
        const char* n = c.name();
        try {
            if (!std::strcmp(n, "VALUE.NAMEDINSTANCE")) xml::readNamedInstance(c);
            else if (!std::strcmp(n, "VALUE.OBJECTWITHPATH")) xml::readObjectWithPath(c);
            else if (!std::strcmp(n, "VALUE.OBJECTWITHLOCALPATH")) xml::readObjectWithLocalPath(c);
            else if (!std::strcmp(n, "INSTANCE")) xml::readInstance(c);
            else if (!std::strcmp(n, "OBJECTPATH")) xml::readObjectPath(c);
            else if (!std::strcmp(n, "PARAMVALUE")) xml::readParamValue(c);
            else if (!std::strcmp(n, "RETURNVALUE")) xml::readReturnValue(c);
            else if (!std::strcmp(n, "VALUE.REFERENCE")) xml::readValueReference(c);
            else if (!std::strcmp(n, "VALUE.ARRAY")) xml::readValue(c, CIMTYPE_UINT32, true);
            else if (!std::strcmp(n, "VALUE")) xml::readValue(c, CIMTYPE_DATETIME, false);
            else xml::readAnyPath(c);
        } catch (const Exception&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    xml::CimXmlDocument doc;
    try {
        doc.parse(text.data(), text.size());
    } catch (const Exception&) {
        return 0;
    }
    try {
        pugi::xml_node rsp = xml::openResponse(doc, "1", "GetInstance", true);
        decodeChildren(rsp);
        for (pugi::xml_node c = xml::firstElement(rsp); c; c = xml::nextElement(c)) decodeChildren(c);
    } catch (const Exception&) {
    }
    try {
        pugi::xml_node rsp = xml::openResponse(doc, "1", "DoIt", false);
        decodeChildren(rsp);
    } catch (const Exception&) {
    }
    try {
        xml::CimRequest req = xml::parseRequest(doc);
        req.booleanIParam("LocalOnly", true);
        req.propertyListIParam("PropertyList");
    } catch (const Exception&) {
    }
    return 0;
}
