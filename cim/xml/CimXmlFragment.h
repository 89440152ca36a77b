// One result item of a response (an instance with its path, a path, a parameter), held while it is
// decoded and dropped after: the streaming decoder keeps a single item, never the document.
//
// The item's elements live in an arena that is reused from one item to the next, so a long answer
// allocates for its first item only. Nodes read like pugixml's (name, type, value, children,
// attributes) so that one reader decodes both; text comes in pieces as in pugixml (CDATA apart from
// other text; a comment or processing instruction ends a piece). A run of white space alone is kept where a reader
// needs it: as the sole content of its element, and after text, where it may lie between two pieces of
// data; elsewhere (before an element's first text, between elements) it is layout and dropped.
//
// The names the reader meets (class, property and key names) are interned in a table that lives as long
// as the response: each distinct name is checked once and its copies share their text.
#pragma once

#include "cim/CIMName.h"
#include "cim/Config.h"

#include <pugixml.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kxcim {
namespace xml {

class CimXmlFragment;

namespace frag {
struct Attr {
    const char* name;
    const char* value;
    Attr* next;
};
struct Node {
    const char* name;  // "" for text
    const char* value; // text of a text node, "" for an element
    std::size_t size;  // length of value
    pugi::xml_node_type type;
    const CimXmlFragment* owner;
    Node* parent;
    Node* firstChild;
    Node* lastChild;
    Node* next;
    Attr* firstAttr;
    Attr* lastAttr;
    std::size_t rawLead;   // text: white-space characters written raw at its start
    std::size_t rawTrail;  // and at its end (all of it for raw white space alone)
};
}  // namespace frag

class FragmentAttribute {
public:
    FragmentAttribute() = default;
    explicit FragmentAttribute(const frag::Attr* a) : a_(a) {}
    explicit operator bool() const { return a_ != nullptr; }
    bool operator!() const { return a_ == nullptr; }
    const char* name() const { return a_ ? a_->name : ""; }
    const char* value() const { return a_ ? a_->value : ""; }
    FragmentAttribute next_attribute() const { return FragmentAttribute(a_ ? a_->next : nullptr); }

private:
    const frag::Attr* a_ = nullptr;
};

class FragmentNode {
public:
    FragmentNode() = default;
    explicit FragmentNode(const frag::Node* n) : n_(n) {}
    explicit operator bool() const { return n_ != nullptr; }
    bool operator!() const { return n_ == nullptr; }
    const char* name() const { return n_ ? n_->name : ""; }
    const char* value() const { return n_ ? n_->value : ""; }
    std::size_t valueSize() const { return n_ ? n_->size : 0; }
    pugi::xml_node_type type() const { return n_ ? n_->type : pugi::node_null; }
    FragmentNode first_child() const { return FragmentNode(n_ ? n_->firstChild : nullptr); }
    FragmentNode next_sibling() const { return FragmentNode(n_ ? n_->next : nullptr); }
    FragmentAttribute first_attribute() const { return FragmentAttribute(n_ ? n_->firstAttr : nullptr); }
    FragmentAttribute attribute(const char* name) const;
    const CimXmlFragment* fragment() const { return n_ ? n_->owner : nullptr; }
    // Of a text node: how many white-space characters at its start and at its end came raw (not as
    // character references).
    std::size_t rawLead() const { return n_ ? n_->rawLead : 0; }
    std::size_t rawTrail() const { return n_ ? n_->rawTrail : 0; }

private:
    const frag::Node* n_ = nullptr;
};

// Names met while decoding one response.
class NameTable {
public:
    // The name of that text and its number (the same for texts equal ignoring case); nullptr when the
    // text is not a legal CIM name.
    struct Entry {
        CIMName name;
        Uint32 id;
    };
    const Entry* intern(const char* text);
    Uint32 size() const { return Uint32(folded_.size()); }

private:
    std::unordered_map<std::string_view, Entry> exact_;
    std::unordered_map<std::string, Uint32> folded_;
};

class CimXmlFragment {
public:
    CimXmlFragment();
    ~CimXmlFragment();
    CimXmlFragment(const CimXmlFragment&) = delete;
    CimXmlFragment& operator=(const CimXmlFragment&) = delete;

    // Drops the item (keeping the memory for the next one).
    void clear();
    // Readies a fragment kept from an earlier response for the next one: drops the item, and the names
    // and memory beyond what a usual answer needs (a huge item's memory is not kept).
    void reuse();
    // Building, in document order. The first element started is the item. Element and attribute
    // names are kept as given: they must stay valid as long as the item is held (the push parser's
    // names do: it keeps every name for the whole parse). Values and text are copied.
    void startElement(const char* name, const char** attributes);
    void endElement();
    void text(const char* data, std::size_t size);
    // White space written as a character reference: text that trimming keeps.
    void reference(const char* data, std::size_t size);
    void cdata(const char* data, std::size_t size);
    void textBreak();
    bool complete() const { return root_ && !open_; }

    FragmentNode root() const { return FragmentNode(root_); }
    // Bytes of the arena, used or not.
    std::size_t capacity() const;
    NameTable& names() const { return names_; }

    // Duplicate-property check for the instance being decoded: true when a property of that name
    // number was already met since the last newInstance().
    void newInstance() const;
    bool seenBefore(Uint32 nameId) const;

private:
    char* allocate(std::size_t size);
    const char* copy(const char* text, std::size_t size);
    void flushText(bool atEnd);
    void openRun(bool cdata);
    void appendRaw(const char* data, std::size_t size);

    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size;
    };
    std::vector<Block> blocks_;
    std::size_t block_ = 0;  // block in use
    std::size_t used_ = 0;   // bytes used in it
    frag::Node* root_ = nullptr;
    frag::Node* open_ = nullptr;  // innermost element not yet ended
    std::string run_;             // text not yet placed in a node
    bool runIsCdata_ = false;
    bool runOpen_ = false;
    bool runLeadOpen_ = false;   // nothing but raw white space in the run so far
    std::size_t runLead_ = 0;    // raw white space at the run's start
    std::size_t runTrail_ = 0;   // raw white space at the run's end
    mutable NameTable names_;
    mutable std::vector<Uint32> seen_;
    mutable Uint32 instanceStamp_ = 0;
};

}  // namespace xml
}  // namespace kxcim
