/*
 * Answers CIM-XML requests over HTTP or HTTPS from a Repository and lets injected faults change or
 * cut those answers. The server passes a new connection to acceptConnection and a request to
 * handle, which checks the protocol, builds a RecordedRequest, picks a fault with matchFault,
 * carries out the operation and writes the XML answer. The repository, faults, record and counters
 * are shared with the control methods under mu_. That mutex is not recursive, so code run while it
 * is held (fixtures, observers, method handlers, a fault's meanwhile) must not call a Simulator
 * method that locks it.
 */
#include "sim/Simulator.h"

#include "cim/CIMPropertyList.h"
#include "cim/Exception.h"
#include "cim/xml/CimXmlReader.h"
#include "cim/xml/CimXmlWriter.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <ostream>
#include <sstream>

namespace kxsim {

const char* const kDefaultUser = "smis";
const char* const kDefaultPassword = "smis-sim";

using kxcim::CIMException;
using kxcim::CIMInstance;
using kxcim::CIMObjectPath;
using kxcim::CIMValue;
namespace cx = kxcim::xml;

namespace {

bool ieq(const std::string& a, const std::string& b) {
    return lower(a) == lower(b);
}

// Three input bytes form a 24-bit number that is cut into four 6-bit table indexes. A rest of one
// or two bytes is filled with zero bits and padded, so "Man" gives "TWFu", "Ma" gives "TWE=" and
// "M" gives "TQ==". The casts to unsigned char keep bytes above 127 from being sign-extended into
// the neighbouring bits.
std::string base64(const std::string& in) {
    static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                     static_cast<unsigned char>(in[i + 2]);
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
        out += tbl[(v >> 6) & 63];
        out += tbl[v & 63];
    }
    // The loop leaves i at the first byte not yet encoded, so size minus i is 0, 1 or 2 here; with
    // 0 neither branch runs and no padding is added.
    if (i + 1 == in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
        out += tbl[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// %XX decoding of a header value; false on a malformed escape.
bool uriDecode(const std::string& in, std::string& out) {
    // After a malformed escape, out holds what was decoded before it, so a caller must look at the
    // result first. "root%2Fcimv2" becomes "root/cimv2"; a plus sign stays a plus sign.
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // An escape needs two characters after the percent sign: "%2" at the end of the text fails
        // on the length test before in[i + 2] is read. The digit test also keeps std::stoi from
        // throwing on text that is not hexadecimal.
        if (i + 2 >= in.size() || !std::isxdigit(static_cast<unsigned char>(in[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(in[i + 2])))
            return false;
        out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return true;
}

// Removes leading slashes only, so "/root/x" and "root/x" compare equal in the header, target and
// fault checks; a trailing slash stays.
std::string trimSlash(std::string ns) {
    while (!ns.empty() && ns.front() == '/') ns.erase(0, 1);
    return ns;
}

// Parameter and property names that carry a secret: passwords, pass phrases, credentials, CHAP keys,
// tokens and secrets, in any letter case.
bool isSecretName(const std::string& name) {
    // The words below are compared with the lowered name, so a new one must be written in lower
    // case. They match anywhere in the name: "NewPasswordText" is masked as well.
    const std::string l = lower(name);
    for (const char* word : {"secret", "password", "passphrase", "credential", "chapkey", "token"})
        if (l.find(word) != std::string::npos) return true;
    return false;
}

// The log text of an embedded instance: its class and properties, secret-bearing values masked.
std::string instanceLogText(const kxcim::CIMInstance& inst);

// Works in mutual recursion with instanceLogText, so a secret property is masked at whatever depth
// of embedded instances it sits. The name is tested before the value is looked at; even a null
// secret is logged as "***".
std::string valueLogText(const std::string& name, const kxcim::CIMValue& v) {
    if (isSecretName(name)) return "***";
    if (v.isNull()) return "null";
    if (v.getType() != kxcim::CIMTYPE_INSTANCE) return v.toString().str();
    std::string out;
    if (v.isArray()) {
        kxcim::Array<kxcim::CIMInstance> items;
        v.get(items);
        for (kxcim::Uint32 i = 0; i < items.size(); ++i) out += (i ? "," : "") + instanceLogText(items[i]);
    } else {
        kxcim::CIMInstance item;
        v.get(item);
        out = instanceLogText(item);
    }
    return out;
}

// Gives text such as "Class{A=1,Password=***}". Each property goes through valueLogText with its
// own name, which is where the masking is decided.
std::string instanceLogText(const kxcim::CIMInstance& inst) {
    std::string out = inst.getClassName().getString().str() + "{";
    for (kxcim::Uint32 i = 0; i < inst.getPropertyCount(); ++i) {
        const kxcim::CIMProperty& p = inst.getProperty(i);
        const std::string name = p.getName().getString().str();
        out += (i ? "," : "") + name + "=" + valueLogText(name, p.getValue());
    }
    return out + "}";
}

// Masks, in a text that holds an embedded instance as CIM-XML (plain or escaped once), the VALUE of
// every property with a secret-bearing name.
std::string maskEmbeddedSecrets(std::string text) {
    struct Form {
        const char* name;  // the attribute opening, up to the name
        const char* quote;
        const char* open;
        const char* close;
    };
    // The escaped form covers an instance whose XML is itself carried as text inside another
    // value, where quotes and angle brackets appear as entities.
    const Form forms[] = {{"NAME=\"", "\"", "<VALUE>", "</VALUE>"},
                          {"NAME=&quot;", "&quot;", "&lt;VALUE&gt;", "&lt;/VALUE&gt;"}};
    for (const Form& f : forms) {
        const std::string attr = f.name, quote = f.quote, open = f.open, close = f.close;
        // The replacement below changes only text behind the name, so at stays a valid position
        // and the search can go on one character later.
        for (std::size_t at = text.find(attr); at != std::string::npos; at = text.find(attr, at + 1)) {
            const std::size_t nameStart = at + attr.size();
            const std::size_t nameEnd = text.find(quote, nameStart);
            // Leaving the loop is enough here and at the two breaks below: when no closing mark
            // follows this position, none follows a later one either.
            if (nameEnd == std::string::npos) break;
            if (!isSecretName(text.substr(nameStart, nameEnd - nameStart))) continue;
            const std::size_t valueStart = text.find(open, nameEnd);
            if (valueStart == std::string::npos) break;
            const std::size_t from = valueStart + open.size();
            const std::size_t to = text.find(close, from);
            if (to == std::string::npos) break;
            text.replace(from, to - from, "***");
        }
    }
    return text;
}

// The logged value of a recorded parameter.
std::string paramLogText(const RecordedParam& p) {
    // A value that is a real embedded instance is logged property by property; everything else is
    // logged from its recorded text, which may itself contain an instance as XML.
    if (!p.value.isNull() && p.value.getType() == kxcim::CIMTYPE_INSTANCE)
        return valueLogText(p.name, p.value).substr(0, 200);
    // Masking has to come before the cut to 200 characters. Cut first, a long text could lose the
    // closing VALUE tag, and the masking would then stop without hiding the start of the secret.
    return maskEmbeddedSecrets(p.text).substr(0, 200);
}

// The CIM-XML element name recorded as the type of an intrinsic parameter. A null parameter gives
// an empty text, which makes the request log leave out the type; for Other, handle replaces the
// result with the element's actual name.
const char* iparamElement(cx::IParamValue::Kind k) {
    switch (k) {
        case cx::IParamValue::Null: return "";
        case cx::IParamValue::Value: return "VALUE";
        case cx::IParamValue::ValueArray: return "VALUE.ARRAY";
        case cx::IParamValue::Reference: return "VALUE.REFERENCE";
        case cx::IParamValue::RefArray: return "VALUE.REFARRAY";
        case cx::IParamValue::ClassName: return "CLASSNAME";
        case cx::IParamValue::InstanceName: return "INSTANCENAME";
        case cx::IParamValue::Instance: return "INSTANCE";
        case cx::IParamValue::NamedInstance: return "VALUE.NAMEDINSTANCE";
        case cx::IParamValue::Other: return "OTHER";
    }
    return "";
}

// The reason goes into the CIMError header and the body is left alone, because these requests are
// turned away at the HTTP level before there is a CIM answer to write.
HttpReply badRequest(const char* cimError, int status = 400) {
    HttpReply r;
    r.response.status = status;
    r.response.headers.emplace_back("CIMError", cimError);
    return r;
}

// A request the server understands but does not support (versions, multiple requests): DSP0200
// answers these with 501, not 400.
HttpReply notImplemented(const char* cimError) {
    return badRequest(cimError, 501);
}

// The instance with only the properties of the list (all for a null list).
CIMInstance filtered(const CIMInstance& in, const kxcim::CIMPropertyList& list) {
    // A null list means that the client asked for no selection. Otherwise a listed name the
    // instance lacks is passed over without an error, because the loop runs over the instance's
    // own properties.
    if (list.isNull()) return in;
    CIMInstance out(in.getClassName());
    out.setPath(in.getPath());
    for (kxcim::Uint32 i = 0; i < in.getPropertyCount(); ++i)
        if (list.contains(in.getProperty(i).getName())) out.addProperty(in.getProperty(i));
    return out;
}

// A shared secret's Secret is write-only: answers that list instances leave it out (GetInstance of
// the one secret still reads it, as the array's provider answers it).
CIMInstance listed(const Repository& repo, const std::string& ns, const CIMInstance& in,
                   const kxcim::CIMPropertyList& list) {
    CIMInstance out = filtered(in, list);
    // Tested after filtering, so Secret is left out even when the property list names it. The isA
    // test includes subclasses of CIM_SharedSecret.
    if (repo.isA(ns, in.getClassName().getString().str(), "CIM_SharedSecret")) {
        const kxcim::Uint32 i = out.findProperty(kxcim::CIMName("Secret"));
        if (i != kxcim::PEG_NOT_FOUND) out.removeProperty(i);
    }
    return out;
}

// Works on a copy, so the path held by the repository keeps its form without the simulator's host
// name.
CIMObjectPath withHost(const CIMObjectPath& p, const std::string& host, const std::string& ns) {
    CIMObjectPath out(p);
    out.setHost(kxcim::String(host));
    out.setNameSpace(kxcim::CIMNamespaceName(kxcim::String(ns)));
    return out;
}

std::string className(const CIMObjectPath& p) {
    return p.getClassName().getString().str();
}

void qualifierTrue(std::string& out, const char* name) {
    out += "<QUALIFIER NAME=\"";
    out += name;
    out += "\" TYPE=\"boolean\"><VALUE>TRUE</VALUE></QUALIFIER>";
}

void attr(std::string& out, const char* name, const std::string& value) {
    out += ' ';
    out += name;
    out += "=\"";
    cx::appendEscaped(out, value);
    out += '"';
}

// CLASS element of a class: its key properties (typed string, Key qualifier) and the methods it
// declares or inherits. The codec writes instances only; classes exist here for GetClass alone.
void writeClass(std::string& out, const Repository& repo, const std::string& ns, const ClassDef& def) {
    out += "<CLASS";
    attr(out, "NAME", def.name);
    if (!def.superClass.empty()) attr(out, "SUPERCLASS", def.superClass);
    out += '>';
    for (const std::string& k : repo.keysOf(ns, def.name)) {
        out += "<PROPERTY";
        attr(out, "NAME", k);
        attr(out, "TYPE", "string");
        out += '>';
        qualifierTrue(out, "Key");
        out += "</PROPERTY>";
    }
    // The walk goes from the class up to its ancestors, so the first declaration of a method wins
    // and an override hides the inherited one. Names are kept in lower case because CIM names do
    // not depend on case.
    std::vector<std::string> seen;
    const ClassDef* c = &def;
    // The depth limit ends the walk if the superclass names of a fixture form a loop.
    for (int depth = 0; c && depth < 64; ++depth) {
        for (const MethodDef& m : c->methods) {
            if (std::find(seen.begin(), seen.end(), lower(m.name)) != seen.end()) continue;
            seen.push_back(lower(m.name));
            out += "<METHOD";
            attr(out, "NAME", m.name);
            attr(out, "TYPE", kxcim::cimTypeToString(m.returnType));
            out += '>';
            for (const ParameterDef& p : m.parameters) {
                // References have element names of their own in CIM-XML and carry an optional
                // REFERENCECLASS instead of a TYPE attribute.
                const bool ref = p.type == kxcim::CIMTYPE_REFERENCE;
                const char* tag = ref ? (p.isArray ? "PARAMETER.REFARRAY" : "PARAMETER.REFERENCE")
                                      : (p.isArray ? "PARAMETER.ARRAY" : "PARAMETER");
                out += '<';
                out += tag;
                attr(out, "NAME", p.name);
                if (ref) {
                    if (!p.referenceClass.empty()) attr(out, "REFERENCECLASS", p.referenceClass);
                } else {
                    attr(out, "TYPE", kxcim::cimTypeToString(p.type));
                }
                out += '>';
                qualifierTrue(out, "In");
                out += "</";
                out += tag;
                out += '>';
            }
            out += "</METHOD>";
        }
        // A superclass that is named but not in the repository ends the walk, if findClass gives
        // null for it.
        c = c->superClass.empty() ? nullptr : repo.findClass(ns, c->superClass);
    }
    out += "</CLASS>";
}

// The intrinsic operations the simulator answers.
bool servedIntrinsic(const std::string& op) {
    // Must list the same names as the chain of operations in handle. An operation added there but
    // not here would be answered and yet counted under the overflow key.
    static const char* const kServed[] = {"GetInstance",    "EnumerateInstances", "EnumerateInstanceNames",
                                          "Associators",    "AssociatorNames",    "References",
                                          "ReferenceNames", "ModifyInstance",     "CreateInstance",
                                          "DeleteInstance", "GetClass"};
    for (const char* s : kServed)
        if (op == s) return true;
    return false;
}

// Counts one under key, or under overflow when the map holds no such key and no room is left (the
// last free key is kept for the overflow).
void countUnder(std::map<std::string, std::uint64_t>& counts, const std::string& key, const std::string& overflow) {
    auto it = counts.find(key);
    if (it == counts.end()) {
        // With a limit of 4, three other keys are let in (2 + 1 < 4) and the fourth goes to the
        // overflow (3 + 1 < 4 is false), so the map never grows past the limit.
        const bool room = key == overflow || counts.size() + 1 < RequestCounts::kMaxKeys;
        // emplace leaves an existing entry as it is, so an overflow key already in the map keeps
        // its count and is raised below.
        it = counts.emplace(room ? key : overflow, 0).first;
    }
    ++it->second;
}

}  // namespace

// Names sent by a client reach the counters only if the repository or the list of served
// operations knows them; the rest are pooled, so arbitrary input cannot use up the keys. Called
// from handle with mu_ held.
void Simulator::countRequest(const RecordedRequest& rec, bool answeredByFault) {
    const std::string other = RequestCounts::kOther;
    const ClassDef* known = rec.className.empty() ? nullptr : repo_.findClass(rec.nameSpace, rec.className);
    // The count uses the spelling stored in the class definition, not the one in the request. "-"
    // stands for a request that named no class.
    const std::string cls = rec.className.empty() ? std::string("-") : known ? known->name : other;
    bool served;
    if (rec.intrinsic) {
        served = servedIntrinsic(rec.operation);
    } else {
        // A MethodAnswer fault can answer a method that has no handler, so such a call counts as
        // served too, provided its class exists.
        served = known != nullptr &&
                 (answeredByFault || repo_.findMethodHandler(rec.nameSpace, known->name, rec.operation) != nullptr);
    }
    const std::string op = served ? rec.operation : other;
    countUnder(counts_.perOperation, op, other);
    countUnder(counts_.perOperationClass, op + " " + cls, other + " " + other);
}

// The name is stored in the record's fault field, where an empty text means that no fault fired. A
// new FaultKind therefore needs its own case here, or its requests look fault-free.
const char* faultKindName(FaultKind kind) {
    switch (kind) {
        case FaultKind::CimError: return "CimError";
        case FaultKind::HttpStatus: return "HttpStatus";
        case FaultKind::Close: return "Close";
        case FaultKind::Reset: return "Reset";
        case FaultKind::CloseMidResponse: return "CloseMidResponse";
        case FaultKind::ResetMidResponse: return "ResetMidResponse";
        case FaultKind::Stall: return "Stall";
        case FaultKind::RefuseConnection: return "RefuseConnection";
        case FaultKind::MethodAnswer: return "MethodAnswer";
        case FaultKind::EmptyAnswer: return "EmptyAnswer";
    }
    return "";
}

const RecordedParam* RecordedRequest::param(const std::string& name) const {
    // The name is matched without regard to case and the first match wins. The pointer leads into
    // params, so it ends with the record or with a change to that vector.
    for (const auto& p : params)
        if (ieq(p.name, name)) return &p;
    return nullptr;
}

Simulator::Simulator(SimulatorOptions options) : options_(std::move(options)) {
    // With an empty user name expectedAuth_ stays empty, and handle then skips the credentials
    // check altogether.
    if (!options_.user.empty()) expectedAuth_ = "Basic " + base64(options_.user + ":" + options_.password);
    // Both callbacks hold this, so the object must stay at its address for as long as the server
    // may call them.
    server_.setHandler([this](const HttpRequest& req, const ConnectionInfo& conn) { return handle(req, conn); });
    server_.setAcceptFilter([this](const ConnectionInfo& conn) { return acceptConnection(conn); });
    server_.setMaxStall(options_.maxStall);
}

Simulator::~Simulator() {
    // Stops the server while the members its callbacks use, such as mu_ and repo_, still exist.
    stop();
}

void Simulator::start() {
    TlsFiles tls{options_.certFile, options_.keyFile};
    // The server gets a pointer to the local tls for HTTPS and a null pointer for plain HTTP; the
    // pointer is good only for the duration of this call.
    server_.start(options_.port, options_.https ? &tls : nullptr, options_.bindAddress);
}

void Simulator::stop() {
    server_.stop();
}

std::uint16_t Simulator::port() const {
    return server_.port();
}

void Simulator::withRepository(const std::function<void(Repository&)>& fn) {
    // Requests wait while fn runs, so it can make several changes that a client sees as one. The
    // reference must not be kept for use after the call, when nothing guards it any more.
    std::lock_guard<std::mutex> lock(mu_);
    fn(repo_);
}

void Simulator::loadFixture(const std::function<void(Repository&)>& fixture) {
    std::lock_guard<std::mutex> lock(mu_);
    // The fixture starts from a cleared repository. Faults, recorded requests and counters stay;
    // reset is the method that clears those.
    repo_.clear();
    fixture(repo_);
}

Repository Simulator::saveRepository() const {
    // The copy is made under the lock and so cannot catch a request halfway through its changes.
    // Together with restoreRepository it lets a costly fixture be built once and put back many
    // times.
    std::lock_guard<std::mutex> lock(mu_);
    return repo_;
}

void Simulator::restoreRepository(const Repository& saved) {
    std::lock_guard<std::mutex> lock(mu_);
    repo_ = saved;
}

void Simulator::setObserver(RequestObserver observer) {
    std::lock_guard<std::mutex> lock(mu_);
    observer_ = std::move(observer);
}

std::size_t Simulator::inject(const Fault& fault) {
    std::lock_guard<std::mutex> lock(mu_);
    FaultState state;
    state.fault = fault;
    faults_.push_back(std::move(state));
    // The identifier is the fault's position in the list. It stays good until clearFaults or reset
    // empties the list, after which numbering starts at 0 again.
    return faults_.size() - 1;
}

void Simulator::clearFaults() {
    std::lock_guard<std::mutex> lock(mu_);
    faults_.clear();
}

unsigned Simulator::faultHits(std::size_t id) const {
    std::lock_guard<std::mutex> lock(mu_);
    // An identifier outside the list answers 0. One kept from before clearFaults may name a fault
    // injected later, so identifiers should be dropped together with the faults.
    return id < faults_.size() ? faults_[id].fired : 0;
}

std::vector<RecordedRequest> Simulator::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return std::vector<RecordedRequest>(record_.begin(), record_.end());
}

void Simulator::clearRequests() {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the kept requests go; the sequence number and the counters carry on.
    record_.clear();
}

RequestCounts Simulator::requestCounts() const {
    std::lock_guard<std::mutex> lock(mu_);
    // The totals also include requests that have dropped out of the bounded record, so they can
    // exceed the size of requests().
    return counts_;
}

std::uint64_t Simulator::connectionCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    // The server's count runs on, and reset notes where it stood: 12 connections with a base of 10
    // give 2. The lock protects the base.
    return server_.connectionCount() - connBase_;
}

std::uint64_t Simulator::tlsHandshakeCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return server_.tlsHandshakeCount() - handshakeBase_;
}

std::uint64_t Simulator::unauthorizedCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return unauthorized_;
}

// Returns the counters, faults and outage to their starting state. The repository, the observer
// and the options are kept.
void Simulator::reset() {
    std::lock_guard<std::mutex> lock(mu_);
    faults_.clear();
    record_.clear();
    counts_ = RequestCounts();
    sequence_ = 0;
    unauthorized_ = 0;
    // The server's own counters are not set back; their present values become the base that
    // connectionCount and tlsHandshakeCount subtract.
    connBase_ = server_.connectionCount();
    handshakeBase_ = server_.tlsHandshakeCount();
    outage_ = false;
    held_ = 0;
    // Listening is resumed only if an outage stopped it. A suspendListening called on its own
    // stays in force until resumeListening.
    const bool listen = outageStoppedListening_;
    outageStoppedListening_ = false;
    if (listen) server_.resumeListening();
}

void Simulator::release() {
    bool listen = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Cleared before listening resumes, since acceptConnection would otherwise refuse the
        // first new connections.
        outage_ = false;
        listen = outageStoppedListening_;
        outageStoppedListening_ = false;
    }
    // The server is called with the lock already released, because its callbacks acceptConnection
    // and handle take mu_ themselves.
    if (listen) server_.resumeListening();
    server_.releaseHeld();
}

std::uint64_t Simulator::heldCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    // Counts the replies held since the last reset. release lets them go but does not lower this
    // number.
    return held_;
}

void Simulator::beginOutage() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // A second call during an outage changes nothing, whether the outage was started here or
        // by a fault.
        if (outage_) return;
        outage_ = true;
        outageStoppedListening_ = true;
    }
    // The flags are set first, so a connection that still gets in before listening stops is
    // refused by acceptConnection, and a request on an open connection is reset by handle.
    server_.suspendListening();
}

void Simulator::suspendListening() {
    // Sets no outage flag, so handle still answers requests that arrive on connections already
    // open.
    server_.suspendListening();
}

void Simulator::resumeListening() {
    server_.resumeListening();
}

bool Simulator::acceptConnection(const ConnectionInfo&) {
    std::lock_guard<std::mutex> lock(mu_);
    // Connections refused during an outage are not counted by any fault, so they use up none of
    // its call numbers.
    if (outage_) return false;
    // Every refusing fault counts every connection, as request faults count every matching request,
    // so that each call number is counted from that fault's injection.
    bool refuse = false;
    for (FaultState& f : faults_) {
        if (f.fault.kind != FaultKind::RefuseConnection) continue;
        ++f.seen;
        if (refuse) continue;
        // callNumber is the first connection refused and times the number refused, negative
        // meaning without limit. With callNumber 3 and times 2, connections 3 and 4 are refused
        // and the fifth passes; times 0 refuses none.
        if (f.seen < f.fault.callNumber) continue;
        if (f.fault.times >= 0 && f.fired >= static_cast<unsigned>(f.fault.times)) continue;
        ++f.fired;
        refuse = true;
    }
    return !refuse;
}

namespace {

// What tells one request from another for a retry: operation, target and parameters.
std::string retryKey(const RecordedRequest& rec) {
    // The connection, time and sequence number are left out, because a retry differs in them.
    // Parameters are taken in the order sent, so the same ones in another order do not count as a
    // repeat.
    std::string key = rec.operation + '\n' + rec.className + '\n' + rec.objectPath;
    for (const RecordedParam& p : rec.params) key += '\n' + p.name + '=' + p.type + ':' + p.text;
    return key;
}

}  // namespace

// Returns the fault to apply, or null. The earliest injected one that is due wins, while later
// ones still count the request. The pointer leads into faults_, so the caller must hold mu_ for as
// long as it uses it.
Simulator::FaultState* Simulator::matchFault(const RecordedRequest& rec) {
    const std::string& ns = rec.nameSpace;
    const std::string& op = rec.operation;
    const std::string& cls = rec.className;
    const bool intrinsic = rec.intrinsic;
    FaultState* hit = nullptr;
    for (FaultState& f : faults_) {
        const Fault& d = f.fault;
        // These act on connections and are counted in acceptConnection.
        if (d.kind == FaultKind::RefuseConnection) continue;
        // Once such a fault has fired, the filters further down no longer apply to it: it follows
        // one particular request and fires again only on its direct repeats.
        if (d.retriesOnly && f.fired > 0) {
            // Only the very next request, and only when it repeats the one the fault fired on.
            if (f.spent) continue;
            // Sequence numbers rise by one for each recorded request, so a request from any client
            // in between breaks the chain. times includes the first firing: with 3, the original
            // and two retries are hit.
            const bool again = rec.sequence == f.lastSequence + 1 && retryKey(rec) == f.firedOn &&
                               (d.times < 0 || f.fired < static_cast<unsigned>(d.times));
            // An earlier fault that takes this request also ends the chain. Spent is final, so the
            // same request sent again later passes this fault by.
            if (!again || hit) {
                f.spent = true;
                continue;
            }
            ++f.seen;
            ++f.fired;
            f.lastSequence = rec.sequence;
            hit = &f;
            continue;
        }
        if (!d.nameSpace.empty() && !ieq(trimSlash(d.nameSpace), ns)) continue;
        if (!d.operation.empty() && !ieq(d.operation, op)) continue;
        // A method filter applies to extrinsic calls alone, whereas an operation filter matches
        // the name of either kind.
        if (!d.method.empty() && (intrinsic || !ieq(d.method, op))) continue;
        // A fault set on a class also covers its subclasses. A request that names no class does
        // not match a class filter.
        if (!d.className.empty() && (cls.empty() || !repo_.isA(ns, cls, d.className))) continue;
        if (d.kind == FaultKind::MethodAnswer && intrinsic) continue;
        if (!d.paramName.empty()) {
            bool holds = false;
            // The text may stand anywhere in the recorded value, so an empty paramText asks only
            // that the parameter be present.
            for (const RecordedParam& p : rec.params)
                holds = holds || (ieq(p.name, d.paramName) && p.text.find(d.paramText) != std::string::npos);
            if (!holds) continue;
        }
        // Counted before the test for an earlier hit. Of two equal one-time faults for call 1, the
        // first thus takes the first request and the second takes the next one, having already
        // seen one.
        ++f.seen;
        if (hit) continue;
        if (f.seen < d.callNumber) continue;
        if (d.times >= 0 && f.fired >= static_cast<unsigned>(d.times)) continue;
        ++f.fired;
        if (d.retriesOnly) {
            f.firedOn = retryKey(rec);
            f.lastSequence = rec.sequence;
        }
        hit = &f;
    }
    return hit;
}

// The checks run from the HTTP method inwards to the agreement of headers and body. A request
// turned away by them is not recorded, numbered or shown to a fault; of these, only failed
// credentials are counted. Every later step runs under the lock taken below.
HttpReply Simulator::handle(const HttpRequest& req, const ConnectionInfo& conn) {
    if (req.method != "POST") {
        HttpReply r;
        // A CIM client falls back from M-POST to POST on 501 (DSP0200).
        r.response.status = req.method == "M-POST" ? 501 : 405;
        return r;
    }
    if (!expectedAuth_.empty()) {
        const std::string* auth = req.header("Authorization");
        bool ok = false;
        // The scheme name is compared without regard to case and may be followed by several
        // blanks; the encoded credentials must match exactly, since case matters in Base64.
        if (auth && auth->size() > 6 && ieq(auth->substr(0, 6), "Basic ")) {
            std::string token = auth->substr(6);
            token.erase(0, token.find_first_not_of(' '));
            ok = token == expectedAuth_.substr(6);
        }
        if (!ok) {
            // The lock covers this counter alone; the rest of the check reads options set in the
            // constructor.
            std::lock_guard<std::mutex> lock(mu_);
            ++unauthorized_;
            HttpReply r;
            r.response.status = 401;
            r.response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"" + options_.realm + "\"");
            return r;
        }
    }
    const std::string* op = req.header("CIMOperation");
    if (!op || !ieq(*op, "MethodCall")) return badRequest("unsupported-operation");
    // Content-Type may be missing, but one that is sent must mention xml, which accepts both
    // text/xml and application/xml with a charset behind it.
    if (const std::string* ct = req.header("Content-Type")) {
        if (lower(*ct).find("xml") == std::string::npos) return badRequest("request-not-valid");
    }

    cx::CimXmlDocument doc;
    try {
        doc.parse(req.body.data(), req.body.size());
    } catch (const kxcim::Exception&) {
        return badRequest("request-not-well-formed");
    }
    try {
        // Versions and request kinds a CIM server reports with their own CIMError values (DSP0200).
        pugi::xml_node cim = doc.cim();
        // rfind with position 0 is a prefix test: "2.0" and "2.3" pass, "3.0" fails. A missing
        // attribute reads as an empty text and is answered as unsupported too.
        if (std::string(cim.attribute("CIMVERSION").value()).rfind("2.", 0) != 0)
            return notImplemented("unsupported-cim-version");
        if (std::string(cim.attribute("DTDVERSION").value()).rfind("2.", 0) != 0)
            return notImplemented("unsupported-dtd-version");
        pugi::xml_node message = cx::firstElement(cim);
        // Tested before parseRequest, so that a multiple request gets its own 501 answer whatever
        // the parser would make of it.
        if (message && cx::firstElement(message) && std::string(cx::firstElement(message).name()) == "MULTIREQ")
            return notImplemented("multiple-requests-unsupported");
    } catch (const kxcim::Exception&) {
        return badRequest("request-not-valid");
    }
    cx::CimRequest cr;
    try {
        cr = cx::parseRequest(doc);
    } catch (const kxcim::Exception&) {
        return badRequest("request-not-valid");
    }
    // The protocol version of the message, and of the CIMProtocolVersion header when the client sends
    // one (absent means 1.0).
    const std::string pv = cr.protocolVersion.str();
    // Any minor version of 1 is accepted, such as "1.0" or "1.4".
    if (pv.size() < 2 || pv.compare(0, 2, "1.") != 0) return notImplemented("unsupported-protocol-version");
    if (const std::string* hpv = req.header("CIMProtocolVersion")) {
        if (hpv->size() < 2 || hpv->compare(0, 2, "1.") != 0) return notImplemented("unsupported-protocol-version");
    }

    // Headers must agree with the body.
    const std::string method = cr.methodName.str();
    const std::string ns = trimSlash(cr.nameSpace.getString().str());
    const std::string* hMethod = req.header("CIMMethod");
    const std::string* hObject = req.header("CIMObject");
    std::string object;
    if (!hMethod || !ieq(*hMethod, method) || !hObject || !uriDecode(*hObject, object))
        return badRequest("header-mismatch");
    if (cr.intrinsic) {
        // For an intrinsic operation the CIMObject header holds just the namespace; for a method
        // call it holds a whole object path, which is compared with the target in the body.
        if (!ieq(trimSlash(object), ns)) return badRequest("header-mismatch");
    } else {
        try {
            // The constructor throws on a text that is no object path, and the catch below turns
            // that into the same mismatch answer.
            CIMObjectPath hp(kxcim::String(trimSlash(object)));
            if (!ieq(trimSlash(hp.getNameSpace().getString().str()), ns) || !Repository::samePath(hp, cr.target))
                return badRequest("header-mismatch");
        } catch (const kxcim::Exception&) {
            return badRequest("header-mismatch");
        }
    }

    // Target of the request, for the record and for fault matching.
    CIMObjectPath target;
    bool hasTarget = false;
    if (cr.intrinsic) {
        // The first of these parameters present decides, even if its kind gives no path: a null
        // InstanceName leaves hasTarget false, and GetInstance then answers
        // CIM_ERR_INVALID_PARAMETER.
        for (const char* name : {"InstanceName", "ObjectName", "ClassName", "ModifiedInstance", "NewInstance"}) {
            const cx::IParamValue* p = cr.findIParam(name);
            if (!p) continue;
            if (p->kind == cx::IParamValue::InstanceName || p->kind == cx::IParamValue::ClassName ||
                p->kind == cx::IParamValue::Reference) {
                target = p->path;
                hasTarget = true;
            } else if (p->kind == cx::IParamValue::NamedInstance || p->kind == cx::IParamValue::Instance) {
                target = p->instance.getPath();
                // A new instance usually comes without a path, so the class is taken from the
                // instance itself to give the record and the faults something to match.
                if (target.getClassName().isNull()) target.setClassName(p->instance.getClassName());
                hasTarget = true;
            }
            break;
        }
    } else {
        target = cr.target;
        hasTarget = true;
    }
    const std::string cls = hasTarget ? className(target) : std::string();

    RecordedRequest rec;
    rec.connectionId = conn.id;
    rec.intrinsic = cr.intrinsic;
    rec.operation = method;
    rec.nameSpace = ns;
    rec.className = cls;
    // An instance is recorded by its local path and a class by its name. Without a target the
    // field stays empty, and the log leaves the path out.
    if (hasTarget && target.getKeyBindings().size() > 0)
        rec.objectPath = Repository::localPath(target).toString().str();
    else if (hasTarget)
        rec.objectPath = cls;
    if (cr.intrinsic) {
        for (const auto& p : cr.iparams) {
            RecordedParam rp;
            rp.name = p.name.str();
            rp.type = iparamElement(p.kind);
            rp.isNull = p.kind == cx::IParamValue::Null;
            rp.isArray = p.kind == cx::IParamValue::ValueArray || p.kind == cx::IParamValue::RefArray;
            switch (p.kind) {
                case cx::IParamValue::Value: rp.text = p.text.str(); break;
                case cx::IParamValue::ValueArray:
                    for (kxcim::Uint32 i = 0; i < p.texts.size(); ++i) rp.text += (i ? "," : "") + p.texts[i].str();
                    break;
                case cx::IParamValue::Reference:
                case cx::IParamValue::ClassName:
                case cx::IParamValue::InstanceName: rp.text = p.path.toString().str(); break;
                case cx::IParamValue::RefArray:
                    for (kxcim::Uint32 i = 0; i < p.paths.size(); ++i)
                        rp.text += (i ? "," : "") + p.paths[i].toString().str();
                    break;
                case cx::IParamValue::Instance:
                case cx::IParamValue::NamedInstance:
                    // The instance is stored whole for observers, while the text holds its path
                    // only. The log looks at this field to decide whether to print a value.
                    rp.instance = p.instance;
                    rp.text = p.instance.getPath().toString().str();
                    break;
                case cx::IParamValue::Other: rp.type = p.element.str(); break;
                case cx::IParamValue::Null: break;
            }
            rec.params.push_back(std::move(rp));
        }
    } else {
        for (const auto& p : cr.params) {
            RecordedParam rp;
            rp.name = p.getParameterName().str();
            rp.type = p.isTyped() ? kxcim::cimTypeToString(p.getValue().getType()) : "";
            rp.isNull = p.getValue().isNull();
            rp.isArray = p.getValue().isArray();
            rp.text = p.getValue().toString().str();
            rp.value = p.getValue();
            rec.params.push_back(std::move(rp));
        }
    }

    HttpReply reply;
    // Held until the reply is returned, so requests are carried out one at a time and the fault
    // pointer and repository references used below cannot be changed by another thread.
    std::lock_guard<std::mutex> lock(mu_);
    // A request that was already on its way when the outage began is reset without a number, a
    // record or a count.
    if (outage_) {
        reply.action = WireAction::Reset;
        return reply;
    }
    // Stamped under the lock, so that the record's order and its time stamps agree.
    rec.time = std::chrono::system_clock::now();
    // Numbered before matchFault, which compares this value with the last one to recognise a
    // direct repeat.
    rec.sequence = ++sequence_;

    FaultState* fs = matchFault(rec);
    if (fs) {
        const Fault& f = fs->fault;
        rec.fault = faultKindName(f.kind);
        reply.stall = f.stall;
        if (f.hold) {
            reply.hold = true;
            reply.holdGeneration = server_.releaseGeneration();
            // A hold without a stall of its own gets the longest stall the options allow, so it
            // has an upper limit even if release is never called.
            if (reply.stall.count() == 0) reply.stall = options_.maxStall;
            ++held_;
        }
        // The flags are those of beginOutage, but listening is stopped through the reply, with the
        // lock held here. This request still gets the answer its fault describes; the next one
        // meets the outage.
        if (f.outage) {
            outage_ = true;
            outageStoppedListening_ = true;
            reply.stopListening = true;
        }
        switch (f.kind) {
            case FaultKind::HttpStatus:
                reply.response.status = f.httpStatus;
                if (f.httpStatus == 401)
                    reply.response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"" + options_.realm + "\"");
                if (!f.cimErrorHeader.empty()) reply.response.headers.emplace_back("CIMError", f.cimErrorHeader);
                break;
            case FaultKind::Close: reply.action = WireAction::Close; break;
            case FaultKind::Reset: reply.action = WireAction::Reset; break;
            case FaultKind::CloseMidResponse: reply.action = WireAction::CloseMidResponse; break;
            case FaultKind::ResetMidResponse: reply.action = WireAction::ResetMidResponse; break;
            // CimError, MethodAnswer and EmptyAnswer take effect further down, and Stall needs no
            // more than the delay set above. The mid-response kinds change how the reply is sent,
            // not whether the request is carried out.
            default: break;
        }
    }

    // Runs once on every path from here on. The order matters: the fault's meanwhile changes the
    // repository, then the observer sees the result, and rec is moved away last, so nothing may
    // read it afterwards.
    auto finishRecord = [&](unsigned status) {
        if (fs && fs->fault.meanwhile) fs->fault.meanwhile(repo_, ns);
        rec.cimStatus = status;
        if (options_.requestLog) {
            std::ostringstream line;
            std::time_t t = std::chrono::system_clock::to_time_t(rec.time);
            char ts[32];
            std::tm tmv{};
            // Log times are in UTC, so they do not depend on the time zone of the machine.
            gmtime_r(&t, &tmv);
            std::strftime(ts, sizeof ts, "%H:%M:%S", &tmv);
            line << ts << " conn=" << rec.connectionId << " #" << rec.sequence << ' ' << rec.operation << " ns=" << ns;
            if (!rec.objectPath.empty()) line << " path=" << rec.objectPath;
            for (const auto& p : rec.params) {
                line << ' ' << p.name;
                if (!p.type.empty()) line << ':' << p.type;
                // Null is shown as such even for a secret name, since it reveals no value. A
                // parameter with a stored instance is logged by name and type alone, which keeps
                // its properties out of the log.
                if (p.isNull) line << "=null";
                else if (isSecretName(p.name)) line << "=***";
                else if (p.instance.isUninitialized()) line << "=" << paramLogText(p);
            }
            if (!rec.fault.empty()) line << " fault=" << rec.fault;
            line << " status=" << status << '\n';
            *options_.requestLog << line.str() << std::flush;
        }
        ++counts_.total;
        countRequest(rec, fs != nullptr && fs->fault.kind == FaultKind::MethodAnswer);
        if (observer_) observer_(rec, repo_);
        // With a limit of 0 nothing is kept, though the request was counted and shown to the
        // observer. Otherwise the oldest entries go first: at a limit of 3 with 3 held, one is
        // dropped before the new one is added.
        if (options_.maxRecorded == 0) return;
        while (record_.size() >= options_.maxRecorded) record_.pop_front();
        record_.push_back(std::move(rec));
    };

    // These faults answer without carrying out the request, so the operation changes nothing in
    // the repository. They are recorded with CIM status 0, because no CIM answer was given.
    if (fs && (fs->fault.kind == FaultKind::HttpStatus || fs->fault.kind == FaultKind::Close ||
               fs->fault.kind == FaultKind::Reset)) {
        finishRecord(0);
        return reply;
    }

    // The answer is built up here while the operation runs. If something throws halfway, the catch
    // blocks replace the whole text, so a client does not receive half a response followed by an
    // error.
    std::string out;
    cx::CimXmlWriter w(out);
    unsigned status = 0;
    try {
        // Thrown before anything is looked up, so the request changes nothing and the error takes
        // the same path to the client as a real one.
        if (fs && fs->fault.kind == FaultKind::CimError)
            throw CIMException(fs->fault.cimCode, kxcim::String(fs->fault.description));
        if (!repo_.hasNamespace(ns))
            throw CIMException(kxcim::CIM_ERR_INVALID_NAMESPACE, kxcim::String("Invalid namespace " + ns));
        auto requireClass = [&](const std::string& c) {
            if (!repo_.findClass(ns, c))
                throw CIMException(kxcim::CIM_ERR_INVALID_CLASS, kxcim::String("Invalid class " + c));
        };
        // An absent, null or empty class filter means no filter. A name that is given must exist,
        // and its error is raised before the association is searched.
        auto optionalClassParam = [&](const char* name) -> std::string {
            const cx::IParamValue* p = cr.findIParam(name);
            if (!p || p->kind == cx::IParamValue::Null) return std::string();
            std::string c = p->kind == cx::IParamValue::ClassName ? className(p->path) : p->text.str();
            if (!c.empty()) requireClass(c);
            return c;
        };
        auto stringParam = [&](const char* name) -> std::string {
            const cx::IParamValue* p = cr.findIParam(name);
            return p && p->kind == cx::IParamValue::Value ? p->text.str() : std::string();
        };
        // Objects of a storage system the provider no longer lists are served to no client.
        const std::vector<std::string> unlisted = unlistedSystems(repo_);
        // The system's name may stand anywhere in the path, so an association is hidden as well
        // when one of its reference keys names that system.
        auto hidden = [&](const CIMObjectPath& p) {
            if (unlisted.empty()) return false;
            const std::string text = p.toString().str();
            for (const std::string& system : unlisted)
                if (text.find(system) != std::string::npos) return true;
            return false;
        };
        // An unknown class answers CIM_ERR_INVALID_CLASS, and an instance that is missing or
        // hidden answers CIM_ERR_NOT_FOUND. The reference leads into the repository, so it must
        // not be used after a change that removes the instance.
        auto requireTarget = [&]() -> const CIMInstance& {
            if (!hasTarget) throw CIMException(kxcim::CIM_ERR_INVALID_PARAMETER, "Missing object name");
            requireClass(cls);
            const CIMInstance* inst = repo_.find(ns, target);
            if (!inst || hidden(inst->getPath()))
                throw CIMException(kxcim::CIM_ERR_NOT_FOUND,
                                   kxcim::String("Object not found: " + Repository::localPath(target).toString().str()));
            return *inst;
        };

        if (!cr.intrinsic) {
            requireClass(cls);
            // A method may be called on a class; only a target with keys has to exist as an
            // instance.
            if (!cr.targetIsClass && target.getKeyBindings().size() > 0) requireTarget();
            MethodResult result;
            const bool answered = fs && fs->fault.kind == FaultKind::MethodAnswer;
            // Without carriedOut the handler is not even looked up, so a fault can answer a method
            // the fixture does not implement. With carriedOut the repository changes as usual and
            // only the answer may be replaced.
            if (!answered || fs->fault.carriedOut) {
                const MethodHandler* h = repo_.findMethodHandler(ns, cls, method);
                if (!h)
                    throw CIMException(kxcim::CIM_ERR_METHOD_NOT_FOUND,
                                       kxcim::String("Method " + method + " not found on " + cls));
                MethodCall call;
                call.nameSpace = ns;
                call.target = Repository::localPath(target);
                call.method = method;
                for (const auto& p : cr.params) call.in.push_back(p);
                result = (*h)(repo_, call);
            }
            // A method carried out that refused keeps its own answer.
            kxcim::Uint32 handled = 0;
            if (answered && fs->fault.carriedOut && result.returnValue.getType() == kxcim::CIMTYPE_UINT32 &&
                !result.returnValue.isNull())
                result.returnValue.get(handled);
            // handled stays 0 when the handler returns null or another type. A handler that
            // returned 5 keeps its 5, and so does one that returned 4096 for a job; after a 0 the
            // fault's return value and out-parameters are sent instead.
            if (answered && handled == 0) {
                result.returnValue = fs->fault.returnValue;
                result.out = fs->fault.outParams;
            }
            // Recorded after the fault had its say, so the names are those of the parameters
            // actually sent.
            for (const auto& p : result.out) rec.outParams.push_back(p.getParameterName().str());
            cx::CimXmlWriter mw(out);
            mw.beginMessage(cr.messageId);
            mw.beginMethodResponse(method.c_str());
            if (!(fs && fs->fault.kind == FaultKind::MethodAnswer && fs->fault.omitReturnValue))
                mw.writeReturnValue(result.returnValue);
            for (const auto& p : result.out) mw.writeParamValue(p);
            mw.endMethodResponse();
            mw.endMessage();
        } else {
            const kxcim::CIMPropertyList props = cr.propertyListIParam("PropertyList");
            w.beginMessage(cr.messageId);
            w.beginIMethodResponse(method.c_str());
            if (method == "GetInstance") {
                if (!hasTarget) throw CIMException(kxcim::CIM_ERR_INVALID_PARAMETER, "Missing InstanceName");
                requireClass(cls);
                // The poll may change the job, so it comes before the instance is looked up; the
                // answer then shows the job's state after the poll.
                repo_.pollJob(ns, target);
                const CIMInstance& inst = requireTarget();
                CIMInstance copy = filtered(inst, props);
                // The path is cut down to the class name, because GetInstance answers with a plain
                // instance and the client already knows which one it asked for.
                copy.setPath(CIMObjectPath(kxcim::String(), kxcim::CIMNamespaceName(), inst.getClassName()));
                w.beginIReturnValue();
                w.writeInstance(copy);
                w.endIReturnValue();
            } else if (method == "EnumerateInstances" || method == "EnumerateInstanceNames") {
                if (!hasTarget) throw CIMException(kxcim::CIM_ERR_INVALID_PARAMETER, "Missing ClassName");
                requireClass(cls);
                w.beginIReturnValue();
                for (const CIMInstance* inst : repo_.instancesOf(ns, cls)) {
                    if (hidden(inst->getPath())) continue;
                    if (method == "EnumerateInstanceNames") w.writeInstanceName(inst->getPath());
                    else w.writeNamedInstance(listed(repo_, ns, *inst, props));
                }
                w.endIReturnValue();
            } else if (method == "AssociatorNames" || method == "Associators") {
                if (!hasTarget) throw CIMException(kxcim::CIM_ERR_INVALID_PARAMETER, "Missing ObjectName");
                std::string assoc = optionalClassParam("AssocClass");
                std::string result = optionalClassParam("ResultClass");
                std::string role = stringParam("Role");
                std::string resultRole = stringParam("ResultRole");
                w.beginIReturnValue();
                // A target without keys names a class. It must exist, but the answer is then an
                // empty list.
                if (target.getKeyBindings().size() > 0) {
                    requireTarget();
                    for (const CIMObjectPath& p : repo_.associatorNames(ns, target, assoc, result, role, resultRole)) {
                        if (hidden(p)) continue;
                        // AssociatorNames also names an object that is referred to but not stored,
                        // whereas Associators can return only those that find locates.
                        if (method == "AssociatorNames") {
                            w.writeObjectPath(withHost(p, options_.hostName, ns));
                        } else if (const CIMInstance* inst = repo_.find(ns, p)) {
                            CIMInstance copy = listed(repo_, ns, *inst, props);
                            copy.setPath(withHost(inst->getPath(), options_.hostName, ns));
                            w.writeObjectWithPath(copy);
                        }
                    }
                } else {
                    requireClass(cls);
                }
                w.endIReturnValue();
            } else if (method == "ReferenceNames" || method == "References") {
                if (!hasTarget) throw CIMException(kxcim::CIM_ERR_INVALID_PARAMETER, "Missing ObjectName");
                std::string result = optionalClassParam("ResultClass");
                std::string role = stringParam("Role");
                w.beginIReturnValue();
                if (target.getKeyBindings().size() > 0) {
                    requireTarget();
                    for (const CIMInstance* inst : repo_.referencesTo(ns, target, result, role)) {
                        if (hidden(inst->getPath())) continue;
                        if (method == "ReferenceNames") {
                            w.writeObjectPath(withHost(inst->getPath(), options_.hostName, ns));
                        } else {
                            CIMInstance copy = filtered(*inst, props);
                            copy.setPath(withHost(inst->getPath(), options_.hostName, ns));
                            w.writeObjectWithPath(copy);
                        }
                    }
                } else {
                    requireClass(cls);
                }
                w.endIReturnValue();
            } else if (method == "ModifyInstance") {
                const cx::IParamValue* p = cr.findIParam("ModifiedInstance");
                if (!p || p->kind != cx::IParamValue::NamedInstance)
                    throw CIMException(kxcim::CIM_ERR_INVALID_PARAMETER, "Missing ModifiedInstance");
                // Existence is checked before the first property is set, so a request for an
                // unknown instance changes nothing.
                requireTarget();
                const std::vector<std::string> keys = repo_.keysOf(ns, cls);
                for (kxcim::Uint32 i = 0; i < p->instance.getPropertyCount(); ++i) {
                    const kxcim::CIMProperty& prop = p->instance.getProperty(i);
                    std::string name = prop.getName().getString().str();
                    if (!props.contains(prop.getName())) continue;
                    bool isKey = false;
                    for (const auto& k : keys) isKey = isKey || ieq(k, name);
                    // Key properties are passed over without an error: they make up the instance's
                    // identity, and the target path must go on finding it for the properties that
                    // follow.
                    if (!isKey) repo_.setProperty(ns, target, name, prop.getValue());
                }
            } else if (method == "CreateInstance") {
                const cx::IParamValue* p = cr.findIParam("NewInstance");
                if (!p || p->kind != cx::IParamValue::Instance)
                    throw CIMException(kxcim::CIM_ERR_INVALID_PARAMETER, "Missing NewInstance");
                requireClass(className(target));
                CIMObjectPath created = repo_.addInstance(ns, p->instance);
                w.beginIReturnValue();
                w.writeInstanceName(created);
                w.endIReturnValue();
            } else if (method == "GetClass") {
                if (!hasTarget) throw CIMException(kxcim::CIM_ERR_INVALID_PARAMETER, "Missing ClassName");
                requireClass(cls);
                w.beginIReturnValue();
                // Appends straight to the text that w writes into, so it has to stand between the
                // begin and end calls for the return value to enclose the class.
                writeClass(out, repo_, ns, *repo_.findClass(ns, cls));
                w.endIReturnValue();
            } else if (method == "DeleteInstance") {
                requireTarget();
                repo_.remove(ns, target);
            } else {
                throw CIMException(kxcim::CIM_ERR_NOT_SUPPORTED, kxcim::String("Operation " + method + " not supported"));
            }
            w.endIMethodResponse();
            w.endMessage();
        }
    } catch (const CIMException& e) {
        // The exception's own CIM code is kept in both the record and the answer. The more general
        // handlers below have no such code and report CIM_ERR_FAILED.
        status = static_cast<unsigned>(e.getCode());
        out = cx::CimXmlWriter::errorResponse(cr.messageId, method.c_str(), cr.intrinsic, e.getCode(), e.getMessage());
    } catch (const kxcim::Exception& e) {
        status = kxcim::CIM_ERR_FAILED;
        out = cx::CimXmlWriter::errorResponse(cr.messageId, method.c_str(), cr.intrinsic, kxcim::CIM_ERR_FAILED,
                                              e.getMessage());
    } catch (const std::exception& e) {
        // A method handler that fails in any other way: the provider reports a general failure, and
        // the request stays in the record.
        status = kxcim::CIM_ERR_FAILED;
        out = cx::CimXmlWriter::errorResponse(cr.messageId, method.c_str(), cr.intrinsic, kxcim::CIM_ERR_FAILED,
                                              kxcim::String(e.what()));
    }
    // Called for successes and errors alike, and before an EmptyAnswer fault clears the body, so
    // the record shows how the operation really ended.
    finishRecord(status);
    reply.response.headers.emplace_back("Content-Type", "application/xml; charset=\"utf-8\"");
    reply.response.headers.emplace_back("CIMOperation", "MethodResponse");
    // Carried out, and answered with nothing.
    if (fs && fs->fault.kind == FaultKind::EmptyAnswer) out.clear();
    reply.response.body = std::move(out);
    return reply;
}

namespace {
const char* const kUnlisted = "unlisted system ";
}  // namespace

// The mark is a counter in the repository whose name carries the system; its value is not read, so
// marking a system twice still lists it once. Being part of the repository, it can travel with a
// saved copy.
void unlistSystem(Repository& repo, const std::string& systemName) { repo.nextNumber(kUnlisted + systemName); }

std::vector<std::string> unlistedSystems(const Repository& repo) {
    std::vector<std::string> out;
    const std::string stem = kUnlisted;
    const auto& c = repo.counters();
    // The counters are sorted by name, so those with the stem lie next to each other: the walk
    // starts at the first name not below the stem and ends at the first without it. "unlisted
    // system A1" yields "A1".
    for (auto it = c.lower_bound(stem); it != c.end() && it->first.compare(0, stem.size(), stem) == 0; ++it)
        out.push_back(it->first.substr(stem.size()));
    return out;
}

}  // namespace kxsim
