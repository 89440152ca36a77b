// Decodes a CIM-XML response while its bytes arrive.
//
// The envelope (CIM / MESSAGE / SIMPLERSP / IMETHODRESPONSE or METHODRESPONSE, an ERROR) is checked as
// its elements open, with the texts of openResponse(). Each result item (a child element of
// IRETURNVALUE, or of METHODRESPONSE) is collected on its own and handed to the caller's Items as soon
// as it ends, so only one item is held at a time, never the document or the body.
//
// The parse always runs to the end of the body: a document that is not well-formed is reported as such
// even when a decoding fault came first (as when the whole document was parsed before decoding). The
// first fault is thrown by finish(); feed() never throws.
#pragma once

#include "cim/CIMInstance.h"
#include "cim/CIMObjectPath.h"
#include "cim/CIMParamValue.h"
#include "cim/CIMValue.h"
#include "cim/String.h"
#include "cim/xml/CimXmlFragment.h"
#include "cim/xml/CimXmlStream.h"

#include <cstddef>
#include <exception>
#include <memory>

namespace kxcim {
namespace xml {

// What a client keeps from one response to the next: the parser, and the items' arenas and name tables,
// so that a small answer does not pay to set them up. Each decoder readies them for its own response.
struct ResponseWorkspace {
    CimXmlParser parser;
    CimXmlFragment item;
    CimXmlFragment envelope;
};

class ResponseDecoder : private CimXmlStreamHandler {
public:
    class Items {
    public:
        virtual ~Items() = default;
        // IRETURNVALUE opened (intrinsic responses).
        virtual void returnValue() {}
        // One item, decoded here; what it throws ends the decoding.
        virtual void item(FragmentNode element) = 0;
        // False once the items wanted have been read: later ones are not decoded.
        virtual bool wantsMore() const { return true; }
        // The response element ended.
        virtual void done() {}
    };

    // With a workspace, the decoder works in it (one decoder at a time); without, in one of its own.
    ResponseDecoder(const String& expectedId, const char* methodName, bool intrinsic, Items& items,
                    ResponseWorkspace* workspace = nullptr);

    void feed(const char* data, std::size_t size);
    // Ends the body; throws the first fault.
    void finish();

    // Decodes a whole response held in memory (for tests and tools).
    static void decode(const String& expectedId, const char* methodName, bool intrinsic, Items& items,
                       const char* data, std::size_t size);

private:
    void startElement(const char* name, const char** attributes, unsigned depth) override;
    void endElement(const char* name, unsigned depth) override;
    void text(const char* data, std::size_t size) override;
    void reference(const char* data, std::size_t size) override;
    void cdata(const char* data, std::size_t size) override;
    void textBreak() override;
    void fail();
    void toItem(void (CimXmlFragment::*add)(const char*, std::size_t), const char* data, std::size_t size);
    void envelopeStart(const char* name, const char** attributes, unsigned depth);
    void envelopeEnd(unsigned depth);
    // The element as a node of its own (attributes only), for the envelope checks.
    FragmentNode single(const char* name, const char** attributes);

    String expectedId_;
    const char* methodName_;
    const char* responseTag_;
    bool intrinsic_;
    Items& items_;
    std::unique_ptr<ResponseWorkspace> own_;  // when none was given
    ResponseWorkspace& workspace_;
    CimXmlStream stream_;
    CimXmlFragment& item_;
    CimXmlFragment& envelope_;
    std::exception_ptr parseFailure_;
    std::exception_ptr decodeFailure_;

    unsigned skipFrom_ = 0;     // depth of an element whose content is ignored (0: none)
    unsigned itemDepth_ = 0;    // depth of the item being collected (0: none)
    bool message_ = false;      // the MESSAGE element was met
    bool simpleRsp_ = false;    // MESSAGE's first element was met
    bool response_ = false;     // SIMPLERSP's first element was met
    bool responseFirst_ = false;  // the response element's first element was met
    bool finished_ = false;
};

// The readers of CimXmlReader.h, for a streamed item.
CIMInstance readInstance(FragmentNode n);
CIMInstance readNamedInstance(FragmentNode n);
CIMInstance readObjectWithPath(FragmentNode n);
CIMInstance readObjectWithLocalPath(FragmentNode n);
CIMObjectPath readInstanceName(FragmentNode n);
CIMObjectPath readObjectPath(FragmentNode n);
CIMParamValue readParamValue(FragmentNode n);
CIMValue readReturnValue(FragmentNode n);

}  // namespace xml
}  // namespace kxcim
