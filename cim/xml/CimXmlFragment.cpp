#include "cim/xml/CimXmlFragment.h"

#include <cstring>
#include <new>
#include <utility>

namespace kxcim {
namespace xml {

namespace {
constexpr std::size_t kBlockSize = std::size_t(64) << 10;
// What a fragment kept for the next response may hold: memory for items up to 1 MiB, and the names a
// provider's classes use (one that keeps inventing names must not make the table grow for good).
constexpr std::size_t kMaxKeptBlocks = 16;
constexpr Uint32 kMaxKeptNames = 4096;

}  // namespace

FragmentAttribute FragmentNode::attribute(const char* name) const {
    if (!n_) return FragmentAttribute();
    for (const frag::Attr* a = n_->firstAttr; a; a = a->next)
        if (std::strcmp(a->name, name) == 0) return FragmentAttribute(a);
    return FragmentAttribute();
}

// ---- names ----------------------------------------------------------------------------------

const NameTable::Entry* NameTable::intern(const char* text) {
    const std::size_t n = std::strlen(text);
    auto it = exact_.find(std::string_view(text, n));
    if (it != exact_.end()) return &it->second;
    if (!CIMName::legal(text, n)) return nullptr;
    std::string folded(text, n);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    const Uint32 id = folded_.emplace(std::move(folded), Uint32(folded_.size())).first->second;
    Entry e{CIMName::fromValidated(String(text, Uint32(n))), id};
    // The key views the name's own text, which its copies share and which never moves.
    const std::string_view key(e.name.getString().str());
    return &exact_.emplace(key, std::move(e)).first->second;
}

// ---- fragment -------------------------------------------------------------------------------

CimXmlFragment::CimXmlFragment() = default;
CimXmlFragment::~CimXmlFragment() = default;

char* CimXmlFragment::allocate(std::size_t size) {
    size = (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    while (block_ < blocks_.size() && used_ + size > blocks_[block_].size) {
        ++block_;
        used_ = 0;
    }
    if (block_ == blocks_.size()) {
        const std::size_t s = size > kBlockSize ? size : kBlockSize;
        blocks_.push_back(Block{std::unique_ptr<char[]>(new char[s]), s});
        used_ = 0;
    }
    char* p = blocks_[block_].data.get() + used_;
    used_ += size;
    return p;
}

const char* CimXmlFragment::copy(const char* text, std::size_t size) {
    char* p = allocate(size + 1);
    std::memcpy(p, text, size);
    p[size] = 0;
    return p;
}

void CimXmlFragment::clear() {
    block_ = 0;
    used_ = 0;
    root_ = nullptr;
    open_ = nullptr;
    run_.clear();
    runOpen_ = false;
}

std::size_t CimXmlFragment::capacity() const {
    std::size_t n = 0;
    for (const Block& b : blocks_) n += b.size;
    return n;
}

void CimXmlFragment::reuse() {
    clear();
    if (names_.size() > kMaxKeptNames) names_ = NameTable();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < blocks_.size() && kept < kMaxKeptBlocks; ++i) {
        if (blocks_[i].size != kBlockSize) continue;
        if (i != kept) blocks_[kept] = std::move(blocks_[i]);
        ++kept;
    }
    blocks_.resize(kept);
    if (run_.capacity() > kBlockSize) std::string().swap(run_);
}

void CimXmlFragment::startElement(const char* name, const char** attributes) {
    flushText(false);
    frag::Node* n = new (allocate(sizeof(frag::Node))) frag::Node{};
    n->name = name;  // names outlive the item (see startElement)
    n->value = "";
    n->type = pugi::node_element;
    n->owner = this;
    for (const char** a = attributes; a && *a; a += 2) {
        frag::Attr* at = new (allocate(sizeof(frag::Attr))) frag::Attr{};
        at->name = a[0];
        at->value = copy(a[1], std::strlen(a[1]));
        if (n->lastAttr) n->lastAttr->next = at;
        else n->firstAttr = at;
        n->lastAttr = at;
    }
    if (open_) {
        n->parent = open_;
        if (open_->lastChild) open_->lastChild->next = n;
        else open_->firstChild = n;
        open_->lastChild = n;
    } else if (!root_) {
        root_ = n;
    } else {
        return;  // a second item: not kept (the caller clears between items)
    }
    open_ = n;
}

void CimXmlFragment::endElement() {
    flushText(true);
    if (open_) open_ = open_->parent;
}

void CimXmlFragment::openRun(bool cdata) {
    if (runOpen_ && runIsCdata_ != cdata) flushText(false);
    if (runOpen_) return;
    run_.clear();
    runOpen_ = true;
    runIsCdata_ = cdata;
    runLeadOpen_ = true;
    runLead_ = 0;
    runTrail_ = 0;
}

namespace {
inline bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

// Appends text written raw, counting the white space at the run's edges (only the edges are looked at).
void CimXmlFragment::appendRaw(const char* data, std::size_t size) {
    std::size_t trail = 0;
    while (trail < size && isWhite(data[size - 1 - trail])) ++trail;
    if (trail == size) {
        if (runLeadOpen_) runLead_ += size;
        runTrail_ += size;
    } else {
        if (runLeadOpen_) {
            std::size_t lead = 0;
            while (isWhite(data[lead])) ++lead;
            runLead_ += lead;
            runLeadOpen_ = false;
        }
        runTrail_ = trail;
    }
    run_.append(data, size);
}

void CimXmlFragment::text(const char* data, std::size_t size) {
    openRun(false);
    appendRaw(data, size);
}

void CimXmlFragment::reference(const char* data, std::size_t size) {
    openRun(false);
    runLeadOpen_ = false;
    runTrail_ = 0;
    run_.append(data, size);
}

// A CDATA section is data throughout: none of its white space counts as written raw.
void CimXmlFragment::cdata(const char* data, std::size_t size) {
    openRun(true);
    runLeadOpen_ = false;
    runTrail_ = 0;
    run_.append(data, size);
}

void CimXmlFragment::textBreak() { flushText(false); }

// Places the pending run of text. Raw white space alone is kept when it is all its element holds, or
// when it follows text (a comment or processing instruction split them): it may lie between two pieces
// of data, and the reader keeps it there.
void CimXmlFragment::flushText(bool atEnd) {
    if (!runOpen_) return;
    runOpen_ = false;
    if (!open_) return;
    const frag::Node* before = open_->lastChild;
    if (!runIsCdata_ && runLeadOpen_ && !(atEnd && !before) && !(before && before->type != pugi::node_element))
        return;
    frag::Node* n = new (allocate(sizeof(frag::Node))) frag::Node{};
    n->name = "";
    n->value = copy(run_.data(), run_.size());
    n->size = run_.size();
    n->type = runIsCdata_ ? pugi::node_cdata : pugi::node_pcdata;
    n->rawLead = runLead_;
    n->rawTrail = runTrail_;
    n->owner = this;
    n->parent = open_;
    if (open_->lastChild) open_->lastChild->next = n;
    else open_->firstChild = n;
    open_->lastChild = n;
}

void CimXmlFragment::newInstance() const {
    if (++instanceStamp_ == 0) {
        std::fill(seen_.begin(), seen_.end(), 0u);
        instanceStamp_ = 1;
    }
}

bool CimXmlFragment::seenBefore(Uint32 nameId) const {
    if (nameId >= seen_.size()) seen_.resize(std::size_t(nameId) + 1, 0u);
    if (seen_[nameId] == instanceStamp_) return true;
    seen_[nameId] = instanceStamp_;
    return false;
}

}  // namespace xml
}  // namespace kxcim
