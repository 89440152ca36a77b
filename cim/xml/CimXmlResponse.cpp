/*
 * Turns the parser's element and text events into checked envelope steps and finished result
 * items. Each event takes one of three routes, picked by two depth marks: into the item being
 * collected, past a skipped element, or to the envelope checks. At most one mark is set at a time,
 * and the end tag at the marked depth clears it. A decoding fault is stored and later events are
 * ignored, while the parser goes on to find malformed XML; a parse fault is stored too, and both
 * wait for finish().
 */
#include "cim/xml/CimXmlResponse.h"

#include "cim/xml/CimXmlDecode.h"

#include <cstring>

namespace kxcim {
namespace xml {

namespace {
// Depths of the envelope's elements (the root is 1).
enum : unsigned { kCim = 1, kMessage = 2, kSimpleRsp = 3, kResponse = 4, kResponseChild = 5, kReturnedItem = 6 };
}  // namespace

// methodName is kept as a pointer and items as a reference, so both must outlive the decoder. own_
// has to be declared before workspace_, and workspace_ before stream_, item_ and envelope_,
// because each is initialized from the one before.
ResponseDecoder::ResponseDecoder(const String& expectedId, const char* methodName, bool intrinsic, Items& items,
                                 ResponseWorkspace* workspace)
    : expectedId_(expectedId),
      methodName_(methodName),
      responseTag_(intrinsic ? "IMETHODRESPONSE" : "METHODRESPONSE"),
      intrinsic_(intrinsic),
      items_(items),
      own_(workspace ? nullptr : new ResponseWorkspace),
      workspace_(workspace ? *workspace : *own_),
      stream_(*this, workspace_.parser),
      item_(workspace_.item),
      envelope_(workspace_.envelope) {
    item_.reuse();
    envelope_.reuse();
}

void ResponseDecoder::decode(const String& expectedId, const char* methodName, bool intrinsic, Items& items,
                             const char* data, std::size_t size) {
    ResponseDecoder d(expectedId, methodName, intrinsic, items);
    d.feed(data, size);
    d.finish();
}

void ResponseDecoder::feed(const char* data, std::size_t size) {
    // Once the parse has failed, further pieces of the body are dropped; finish() reports the
    // stored fault.
    if (finished_ || parseFailure_) return;
    try {
        stream_.feed(data, size);
    } catch (...) {
        parseFailure_ = std::current_exception();
    }
}

void ResponseDecoder::finish() {
    if (!finished_) {
        finished_ = true;
        if (!parseFailure_) {
            try {
                stream_.finish();
            } catch (...) {
                parseFailure_ = std::current_exception();
            }
        }
    }
    // A parse fault wins over a decoding fault, even one found earlier. Calling finish() again
    // throws the same fault without ending the stream twice.
    if (parseFailure_) std::rethrow_exception(parseFailure_);
    if (decodeFailure_) std::rethrow_exception(decodeFailure_);
}

// The first decoding fault is kept; from then on the document is only parsed.
void ResponseDecoder::fail() {
    // Works only inside a catch block, since it stores the exception being handled.
    if (!decodeFailure_) decodeFailure_ = std::current_exception();
    itemDepth_ = 0;
    item_.clear();
}

FragmentNode ResponseDecoder::single(const char* name, const char** attributes) {
    // Each call clears the envelope fragment, so use the returned node before the next call. It
    // has no children: checks on it can look at the name and attributes alone.
    envelope_.clear();
    envelope_.startElement(name, attributes);
    return envelope_.root();
}

void ResponseDecoder::startElement(const char* name, const char** attributes, unsigned depth) {
    if (decodeFailure_) return;
    // An exception that escaped to the stream would stop the parser, and malformed XML further on
    // would go unnoticed. The other handlers catch for the same reason.
    try {
        if (itemDepth_) item_.startElement(name, attributes);
        else if (!skipFrom_) envelopeStart(name, attributes, depth);
    } catch (...) {
        fail();
    }
}

void ResponseDecoder::endElement(const char*, unsigned depth) {
    if (decodeFailure_) return;
    try {
        if (itemDepth_) {
            item_.endElement();
            // With an item opened at depth 6, the end of its child at depth 7 does not match; the
            // end at depth 6 hands the item over.
            if (depth == itemDepth_) {
                itemDepth_ = 0;
                items_.item(item_.root());
                item_.clear();
            }
        } else if (skipFrom_) {
            if (depth == skipFrom_) skipFrom_ = 0;
        } else {
            envelopeEnd(depth);
        }
    } catch (...) {
        fail();
    }
}

// Text of the item being collected, added by `add` (raw text, a reference or CDATA).
void ResponseDecoder::toItem(void (CimXmlFragment::*add)(const char*, std::size_t), const char* data, std::size_t size) {
    // Text outside an item, such as the white space between envelope elements, is dropped.
    if (!itemDepth_ || decodeFailure_) return;
    try {
        (item_.*add)(data, size);
    } catch (...) {
        fail();
    }
}

void ResponseDecoder::text(const char* data, std::size_t size) { toItem(&CimXmlFragment::text, data, size); }
void ResponseDecoder::reference(const char* data, std::size_t size) { toItem(&CimXmlFragment::reference, data, size); }
void ResponseDecoder::cdata(const char* data, std::size_t size) { toItem(&CimXmlFragment::cdata, data, size); }

void ResponseDecoder::textBreak() {
    if (itemDepth_ && !decodeFailure_) item_.textBreak();
}

// Elements outside the items. Anything the tree reader would not look at (a second MESSAGE, elements
// after the first of SIMPLERSP, ...) is skipped with its content.
void ResponseDecoder::envelopeStart(const char* name, const char** attributes, unsigned depth) {
    auto skip = [&] { skipFrom_ = depth; };
    auto beginItem = [&] {
        // Asked anew before each item. A refused item is still parsed, but nothing of it is
        // stored.
        if (!items_.wantsMore()) return skip();
        itemDepth_ = depth;
        item_.clear();
        item_.startElement(name, attributes);
    };
    switch (depth) {
    case kCim:
        if (std::strcmp(name, "CIM") != 0) throwXml("Expected CIM element");
        return;
    case kMessage:
        // Other children of CIM are passed over without setting message_, so a MESSAGE after them
        // is still found. One level down, the first element of MESSAGE must be SIMPLERSP.
        if (message_ || std::strcmp(name, "MESSAGE") != 0) return skip();
        message_ = true;
        detail::checkMessage(single(name, attributes), expectedId_);
        return;
    case kSimpleRsp:
        if (simpleRsp_) return skip();
        simpleRsp_ = true;
        if (std::strcmp(name, "SIMPLERSP") != 0) throwXml("Expected SIMPLERSP element in MESSAGE");
        return;
    case kResponse:
        if (response_) return skip();
        response_ = true;
        if (std::strcmp(name, responseTag_) != 0)
            throwXml(std::string("Expected ") + responseTag_ + " element in SIMPLERSP");
        detail::checkResponseName(single(name, attributes), methodName_);
        return;
    case kResponseChild: {
        const bool first = !responseFirst_;
        responseFirst_ = true;
        // Must come before the split below, as both kinds of response can carry an ERROR in place
        // of a result.
        if (first) detail::throwIfError(single(name, attributes));
        if (!intrinsic_) return beginItem();  // a method's return value and out parameters
        if (!first) {
            detail::checkAfterReturnValue(name);
            return skip();
        }
        if (std::strcmp(name, "IRETURNVALUE") != 0)
            throwXml(std::string("Unexpected element ") + name + " in IMETHODRESPONSE");
        // Neither mark is set here, so the children of IRETURNVALUE come back to this switch at
        // depth 6 and start items.
        items_.returnValue();
        return;
    }
    case kReturnedItem:
        // Only IRETURNVALUE's children get here: any other element at this depth lies in a skipped
        // or a collected element.
        return beginItem();
    default:
        return skip();
    }
}

void ResponseDecoder::envelopeEnd(unsigned depth) {
    switch (depth) {
    case kCim:
        if (!message_) throwXml("Expected MESSAGE element in CIM");
        return;
    case kMessage:
        if (!simpleRsp_) throwXml("Expected SIMPLERSP element in MESSAGE");
        return;
    case kSimpleRsp:
        if (!response_) throwXml(std::string("Expected ") + responseTag_ + " element in SIMPLERSP");
        return;
    case kResponse:
        // Reached even when the response element was empty, but not after a decoding fault. The
        // rest of the body is still to be parsed, so finish() can throw after done() was called.
        items_.done();
        return;
    default:
        return;
    }
}

// Overloads for streamed items, chosen by node type. Call them from within Items::item(): the
// fragment behind the node is cleared when that call returns.
CIMInstance readInstance(FragmentNode n) { return detail::readInstance(n); }
CIMInstance readNamedInstance(FragmentNode n) { return detail::readNamedInstance(n); }
CIMInstance readObjectWithPath(FragmentNode n) { return detail::readObjectWithPath(n); }
CIMInstance readObjectWithLocalPath(FragmentNode n) { return detail::readObjectWithLocalPath(n); }
CIMObjectPath readInstanceName(FragmentNode n) { return detail::readInstanceName(n); }
CIMObjectPath readObjectPath(FragmentNode n) { return detail::readObjectPath(n); }
CIMParamValue readParamValue(FragmentNode n) { return detail::readParamValue(n); }
CIMValue readReturnValue(FragmentNode n) { return detail::readReturnValue(n); }

}  // namespace xml
}  // namespace kxcim
