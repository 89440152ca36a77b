// Array-level E-Series operations: namespace discovery, the shared secret, class-prefix rewriting of
// stored paths, controller paths and the array password.
#include "EseriesTestSupport.h"
#include "platform/KXPassword.h"
#include "support/TempDir.h"

#include <cctype>

namespace eseriestest {
namespace {

// Tests of GetNamespaceFromInterop, whose second argument selects the way: true takes the
// namespace from the stored service path without a request, false asks the provider. Interop sets
// the names that the simulated provider lists for the second way.
class NamespaceTest : public EseriesTest {
protected:
    void Interop(const std::vector<std::string>& names) {
        Repo([&](kxsim::Repository& r) { kes::setInteropNamespaces(r, names); });
    }
};

TEST_F(NamespaceTest, FromTheStoredServicePath) {
    LSISnapshot s;
    Fill(s);
    // The namespace is the text between the slash after the host and the colon before the class
    // name, here root/LsiArray13.
    s.m_ServicePath = "//10.1.2.3/root/LsiArray13:LSISSI_ReplicationService.Name=\"x\"";
    std::string out = "old";
    // Emptied just before the call, so that the empty list below proves the answer came from the
    // path text alone.
    sim->clearRequests();
    EXPECT_EQ(1, s.GetNamespaceFromInterop(out, true));
    EXPECT_EQ("root/LsiArray13", out);
    EXPECT_TRUE(sim->requests().empty());
    // This way fills only the output argument; the connection keeps its namespace. Discovery with
    // false also switches the connection to the namespace it finds.
    EXPECT_EQ(ns, s.m_Conn.m_Cimom.GetNameSpace().str());

    s.m_ServicePath = "not a path";
    // A text that cannot be parsed answers 0 and empties the output, so the value of the earlier
    // call cannot pass for a result.
    EXPECT_EQ(0, s.GetNamespaceFromInterop(out, true));
    EXPECT_EQ("", out);
}

// An answer of 1 means that the provider's list could be read, not that a namespace was found:
// rows with no usable name also answer 1, with an empty output. A caller has to check both.
TEST_F(NamespaceTest, FromTheInteropNamespace) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        // The first listed name that is not a system namespace wins, so root/netapp/santricity is
        // taken before root/other. Names are compared whole and by letter case: interop is
        // skipped, but Interop and root/interop count as found.
        std::string found;
    } cases[] = {
        {"array namespace after interop", {"interop", "root/netapp/santricity", "root/other"}, "root/netapp/santricity"},
        {"system namespaces only", {"interop", "root/cimv2", "root/PG_Internal"}, ""},
        {"every system namespace", {"interop", "root", "root/cim", "root/cimv2", "root/emc/vmware", "root/emc/ecom",
                                    "root/reflection", "root/PG_Internal"}, ""},
        {"letter case and prefix differ", {"Interop", "root/LsiArray13"}, "Interop"},
        {"interop below root", {"interop", "root/interop", "root/DCIM/MDStorageArray13"}, "root/interop"},
        {"no namespace at all", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Interop(c.names);
        LSISnapshot s;
        Fill(s);
        // A marker that no row lists, so a restored namespace can be told from a discovered one.
        s.m_Conn.m_Cimom.SetNameSpace("root/previous");
        std::string out = "old";
        EXPECT_EQ(1, s.GetNamespaceFromInterop(out, false));
        EXPECT_EQ(c.found, out);
        // A discovery without a result gives the previous namespace back.
        EXPECT_EQ(c.found.empty() ? "root/previous" : c.found, s.m_Conn.m_Cimom.GetNameSpace().str());
        // The list is asked for in interop, although the connection was set to root/previous
        // before the call.
        EXPECT_EQ("interop", sim->requests().back().nameSpace);
    }
}

TEST_F(NamespaceTest, FailuresRestoreThePreviousNamespace) {
    struct Case {
        const char* what;
        std::function<void()> fault;
    } cases[] = {
        {"refused connection", [this] { sim->suspendListening(); }},
        {"failed enumeration",
         [this] {
             kxsim::Fault f;
             f.operation = "EnumerateInstanceNames";
             f.times = -1;
             sim->inject(f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets its own simulator, started before the fault is set; the suspended listener
        // of the first row would otherwise make the second fail for the wrong reason.
        StartSim(Options());
        c.fault();
        LSISnapshot s;
        Fill(s);
        s.m_Conn.m_Cimom.SetNameSpace("root/previous");
        std::string out = "old";
        // A list that could not be read answers 0, unlike a list without a usable name, which
        // answers 1.
        EXPECT_EQ(0, s.GetNamespaceFromInterop(out, false));
        EXPECT_EQ("", out);
        EXPECT_EQ("root/previous", s.m_Conn.m_Cimom.GetNameSpace().str());
    }
}

// Fixture for the password tests. It holds the array password in plain and encrypted form and the
// path of the array's secret, so a test can hand the encrypted form to the engine as configuration
// and then compare the provider's stored secret with the plain one.
class SecretTest : public EseriesTest {
protected:
    void SetUp() override {
        EseriesTest::SetUp();
        // The order matters: the key file must exist and be named in the registry before the
        // password is encrypted, because the engine can decrypt the text later only with the same
        // key.
        ASSERT_TRUE(KXPassword::createKeyFile(dir.file("key")));
        registry.set("Vellomarch", "KX_PASSWORD_KEY_FILE", dir.file("key"));
        ASSERT_NE(0, KXPassword().encrypt(kPassword, encrypted));
        Repo([&](kxsim::Repository& r) { secret = kes::sharedSecretOf(r, ns, systemName); });
    }
    // A second CIM_SharedSecret behind the array's shared-secret service.
    void AddSecondSecret() {
        Repo([&](kxsim::Repository& r) {
            // The service is reached from the existing secret through the association, so the
            // second secret ends up behind the same service as the first.
            const CIMObjectPath service = r.associatorNames(ns, secret, "CIM_SharedSecretIsShared", "", "", "")[0];
            const kxcim::CIMInstance* first = r.find(ns, secret);
            kxcim::CIMInstance copy(first->getClassName());
            for (kxcim::Uint32 i = 0; i < first->getPropertyCount(); ++i) {
                const kxcim::CIMProperty& p = first->getProperty(i);
                // RemoteID is one of the key properties of CIM_SharedSecret. With every property
                // copied unchanged, the new instance would have the same identity as the first.
                const bool remote = p.getName().getString().str() == "RemoteID";
                copy.addProperty(remote ? kxcim::CIMProperty(p.getName(), kxcim::CIMValue(kxcim::String("second"))) : p);
            }
            const CIMObjectPath second = r.addInstance(ns, copy);
            // The instance alone would not belong to the array; this association from the service
            // to the new secret is what makes it the second one found there.
            kxcim::CIMInstance link(kxcim::CIMName("CIM_SharedSecretIsShared"));
            link.addProperty(kxcim::CIMProperty(kxcim::CIMName("Antecedent"), kxcim::CIMValue(service)));
            link.addProperty(kxcim::CIMProperty(kxcim::CIMName("Dependent"), kxcim::CIMValue(second)));
            r.addInstance(ns, link);
        });
    }
    void SetSecret(const std::string& value) { SetProp(secret, "Secret", kxcim::CIMValue(kxcim::String(value))); }
    // No line, trace or error text holds the password or the provider's secret.
    void ExpectNothingLeaked(const kxtest::RecordingSnapInfo& host, const std::string& other) {
        // Three texts are searched for in the host log, the host errors and the debug trace: the
        // plain password, the secret named by the caller and the encrypted password.
        for (const std::string& s : {std::string(kPassword), other, encrypted}) {
            // The empty string is found at position 0 of every text, so a row with an empty secret
            // would fail on each line.
            if (s.empty()) continue;
            for (const auto& l : host.logLines()) EXPECT_EQ(std::string::npos, l.text.find(s)) << l.text;
            for (const auto& e : host.errors()) EXPECT_EQ(std::string::npos, e.text.find(s)) << e.text;
            for (const auto& l : debug.lines()) EXPECT_EQ(std::string::npos, l.text.find(s)) << l.text;
        }
    }
    static constexpr const char* kPassword = "Array-Pa55word!";
    kxtest::TempDir dir;
    std::string encrypted;
    CIMObjectPath secret;
};

// CheckAndUpdateArraySecret answers 1 only when it wrote the password. Equal secrets, a missing
// password and one that cannot be decrypted all answer 0, so 0 does not mean that the provider
// holds the right secret.
TEST_F(SecretTest, WrittenOnlyWhenItDiffers) {
    struct Case {
        const char* what;
        std::string current;
        std::function<void(kxtest::RecordingSnapInfo&)> host;
        int result;
        // Text that at least one host log line must contain; empty when the row expects no
        // particular line.
        std::string line;
    } cases[] = {
        {"equal", kPassword, nullptr, 0, ""},
        {"different", "Old-secret-42", nullptr, 1, "Updated the secret key at SMI-S Provider"},
        {"missing at the provider", "", nullptr, 1, "has not shared the password"},
        {"no password configured", "Old-secret-42",
         [](kxtest::RecordingSnapInfo& h) { h.clearConfig("SMCONFIG_NAME_LSI_ARRAY_PASSWORD"); }, 0, ""},
        {"undecryptable password", "Old-secret-42",
         [](kxtest::RecordingSnapInfo& h) { h.setConfig("SMCONFIG_NAME_LSI_ARRAY_PASSWORD", "garbage"); }, 0,
         "Unable to decrpt the array password due to error-["},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set again for each row, since a row that writes leaves the new password at the provider.
        SetSecret(c.current);
        kxtest::RecordingSnapInfo host;
        host.setConfig("SMCONFIG_NAME_LSI_ARRAY_PASSWORD", encrypted);
        // Runs after the valid password is configured, so that a row can remove or spoil it.
        if (c.host) c.host(host);
        LSISnapshot s;
        Fill(s);
        s.SetLogger(&host);
        // The request list and the trace start empty, so that the write count and the trace part
        // of the leak check cover this call alone.
        sim->clearRequests();
        debug.clear();
        EXPECT_EQ(c.result, s.CheckAndUpdateArraySecret(&host));
        // A result of 1 goes with exactly one ModifyInstance and the new password in place; 0 goes
        // with none and the row's own secret still there.
        EXPECT_EQ(c.result == 1 ? 1u : 0u, Count("ModifyInstance"));
        EXPECT_EQ(c.result == 1 ? std::string(kPassword) : c.current, Prop(secret, "Secret"));
        // Starts as true when the row names no line, which lets the check below pass without a
        // match.
        bool found = c.line.empty();
        for (const auto& l : host.logLines()) found = found || l.text.find(c.line) != std::string::npos;
        EXPECT_TRUE(found) << c.line;
        ExpectNothingLeaked(host, c.current);
    }
}

// In every row the configured password differs from the provider's secret, so a write would be
// due. It is held back because the array cannot be tied to exactly one secret, or because there is
// no connection to look for it.
TEST_F(SecretTest, NothingWrittenWithoutOneSecret) {
    struct Case {
        const char* what;
        std::function<void(LSISnapshot&)> edit;
        std::string line;
        // Only the failed connection reports a host error; the other two rows leave just a log
        // line.
        std::vector<int> errors;
    } cases[] = {
        {"system name in other letter case",
         [](LSISnapshot& s) {
             // The name now differs from the array's only by letter case, and the lookup does not
             // take that as a match.
             for (char& ch : s.m_SystemName) ch = static_cast<char>(std::tolower(ch));
         },
         "Unable to get storage system-[", {}},
        {"two secrets", [this](LSISnapshot&) {
             // The second secret stays in the repository for the row after this one, which fails
             // at the connection. A row that needs a single secret has to come before this one.
             AddSecondSecret();
         },
         "Multiple SharedSecret instance found-[2] for the array-[", {}},
        {"no connection", [](LSISnapshot& s) { s.m_Conn.m_Cimom.SetNameSpace(""); }, "Connection to CIMOM failed", {60541}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetSecret("Old-secret-42");
        kxtest::RecordingSnapInfo host;
        host.setConfig("SMCONFIG_NAME_LSI_ARRAY_PASSWORD", encrypted);
        LSISnapshot s;
        Fill(s);
        s.SetLogger(&host);
        // Applied after Fill, which would otherwise overwrite the members that the row spoils.
        c.edit(s);
        sim->clearRequests();
        EXPECT_EQ(0, s.CheckAndUpdateArraySecret(&host));
        EXPECT_EQ(0u, Count("ModifyInstance"));
        bool found = false;
        for (const auto& l : host.logLines()) found = found || l.text.find(c.line) != std::string::npos;
        EXPECT_TRUE(found) << c.line;
        EXPECT_EQ(c.errors, ErrorNumbersOf(host));
        ExpectNothingLeaked(host, "Old-secret-42");
    }
}

TEST_F(SecretTest, SetArrayPasswordWritesTheArraysSecret) {
    kxtest::RecordingSnapInfo host;
    LSISnapshot s;
    Fill(s);
    s.SetLogger(&host);
    // An unknown array answers false and nothing is written, so the password cannot land in the
    // secret of some other array.
    EXPECT_FALSE(s.SetArrayPW("608D6F3AFF8C3E64EB8C5C39B595D08A", kPassword));
    EXPECT_EQ(0u, Count("ModifyInstance"));
    EXPECT_TRUE(s.SetArrayPW(systemName, kPassword));
    EXPECT_EQ(std::string(kPassword), Prop(secret, "Secret"));
    // There is no second secret to look for here; ExpectNothingLeaked skips the empty text.
    ExpectNothingLeaked(host, "");
}

// The password write takes its class prefix from the registry over the host configuration, and
// writes nothing unless exactly one secret belongs to the array.
TEST_F(SecretTest, SetArrayPasswordPrefixAndSecretCount) {
    struct Case {
        const char* what;
        const char* hostPrefix;  // nullptr: not configured
        const char* regPrefix;   // nullptr: no registry key
        bool twoSecrets;
        bool written;
    } cases[] = {
        {"vendor prefix", nullptr, nullptr, false, true},
        {"host prefix", "OTHER", nullptr, false, false},
        {"registry over host", "OTHER", "NETAPP", false, true},
        {"registry over a good host prefix", "NETAPP", "OTHER", false, false},
        {"two secrets", nullptr, nullptr, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new simulator for each row, because written passwords and an added second secret stay
        // in the repository. The secret's path is then looked up again in the new one.
        StartSim(Options());
        Repo([&](kxsim::Repository& r) { secret = kes::sharedSecretOf(r, ns, systemName); });
        SetSecret("Old-secret-42");
        if (c.twoSecrets) AddSecondSecret();
        // Rows without a registry value clear it. The last row follows one that set OTHER, and
        // that prefix would also stop the write and hide the effect of the two secrets.
        if (c.regPrefix)
            registry.set("Vellomarch", "LSI_OEM_CLASSNAME_PREFIX", c.regPrefix);
        else
            registry.clear("Vellomarch", "LSI_OEM_CLASSNAME_PREFIX");
        kxtest::RecordingSnapInfo host;
        if (c.hostPrefix) host.setConfig("SMCONFIG_NAME_SMIS_CIM_CLASSNAME_PREFIX", c.hostPrefix);
        LSISnapshot s;
        Fill(s);
        s.SetLogger(&host);
        sim->clearRequests();
        // The array's classes begin with NETAPP, so the write succeeds only when that prefix is in
        // force or none is configured. With OTHER in force the answer is false.
        EXPECT_EQ(c.written, s.SetArrayPW(systemName, kPassword));
        EXPECT_EQ(c.written ? 1u : 0u, Count("ModifyInstance"));
        EXPECT_EQ(c.written ? std::string(kPassword) : std::string("Old-secret-42"), Prop(secret, "Secret"));
        // A password that was not written shows only in the return value, not as a host error
        // number.
        EXPECT_TRUE(ErrorNumbersOf(host).empty());
        ExpectNothingLeaked(host, "Old-secret-42");
    }
}

class PrefixTest : public EseriesTest {};

// replaceClassPrefix works on its four arguments in place and on the object's stored path members
// as well, and answers the prefix in force. Both sets of paths are checked, since they have to
// stay in step.
TEST_F(PrefixTest, StoredPathsTakeTheConfiguredPrefixAndNamespace) {
    const std::string oldNs = "root/LsiArray13";
    auto lsi = [&](const std::string& cls, const std::string& keys) {
        return "//10.0.0.1/" + oldNs + ":LSISSI_" + cls + "." + keys;
    };
    const std::string service = lsi("ReplicationService", "CreationClassName=\"LSISSI_ReplicationService\",Name=\"S\"");
    const std::string source = lsi("StorageVolume", "CreationClassName=\"LSISSI_StorageVolume\",DeviceID=\"V1\"");
    const std::string pool = lsi("StoragePool", "InstanceID=\"P1\"");
    const std::string target = lsi("PiTView", "CreationClassName=\"LSISSI_PiTView\",DeviceID=\"T1\"");
    // Builds the expected text: the prefix changes in the class name and in the CreationClassName
    // key alike, then the old namespace becomes the current one.
    auto rewritten = [&](std::string t) {
        // Old and new prefix are both 7 characters long, and the new one does not contain the old,
        // so the search can go on from the same position and comes to an end.
        for (size_t at = t.find("LSISSI_"); at != std::string::npos; at = t.find("LSISSI_", at))
            t.replace(at, 7, "NETAPP_");
        // Needs the old namespace in the text: on a miss, find gives npos and replace throws.
        // Empty paths are therefore kept away from this helper below.
        t.replace(t.find(oldNs), oldNs.size(), ns);
        return t;
    };
    struct Case {
        const char* what;
        const char* config;    // host configuration value, nullptr: none
        const char* registry;  // registry value, nullptr: none
        std::vector<std::string> paths;
        // The configured prefix or, with none configured, the one found in the stored paths
        // (LSISSI). Empty when nothing is stored or when a path cannot be parsed.
        std::string result;
        // All or nothing: one unparsable path leaves the other three unchanged as well. A first
        // path that already has the configured prefix also stops the rewrite, even though the
        // paths after it still begin with LSISSI.
        bool rewrite;
    } cases[] = {
        {"nothing stored", "NETAPP", nullptr, {"", "", "", ""}, "", false},
        {"no configured prefix", nullptr, nullptr, {"", source, pool, target}, "LSISSI", false},
        {"configured prefix", "NETAPP", nullptr, {service, source, pool, target}, "NETAPP", true},
        {"registry wins", "DCIM", "NETAPP", {service, source, "", target}, "NETAPP", true},
        {"already the configured prefix", "NETAPP", nullptr, {rewritten(service), source, pool, target}, "NETAPP",
         false},
        {"not a path", "NETAPP", nullptr, {service, "no path", pool, target}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::RecordingSnapInfo host;
        if (c.config) host.setConfig("SMCONFIG_NAME_SMIS_CIM_CLASSNAME_PREFIX", c.config);
        // The registry value takes precedence over the host configuration: with DCIM from the host
        // and NETAPP from the registry, the paths get NETAPP.
        if (c.registry)
            registry.set("Vellomarch", "LSI_OEM_CLASSNAME_PREFIX", c.registry);
        else
            registry.clear("Vellomarch", "LSI_OEM_CLASSNAME_PREFIX");
        LSISnapshot s;
        Fill(s);
        s.SetLogger(&host);
        s.m_ServicePath = c.paths[0];
        s.m_SourceDevPath = c.paths[1];
        s.m_TargetDGPath = "";  // an empty member stays empty
        s.m_TargetDevPath = c.paths[3];
        // A copy, because the call changes its arguments and the row's own texts are needed for
        // the comparison.
        std::vector<std::string> args = c.paths;
        EXPECT_EQ(c.result, s.replaceClassPrefix(args[0], args[1], args[2], args[3]));
        for (size_t i = 0; i < 4; ++i) {
            // An empty path stays empty even when the others are rewritten, as the third one does
            // in the row where the registry wins.
            const std::string want = c.rewrite && !c.paths[i].empty() ? rewritten(c.paths[i]) : c.paths[i];
            EXPECT_EQ(want, args[i]) << i;
        }
        EXPECT_EQ(c.rewrite ? rewritten(c.paths[0]) : c.paths[0], s.m_ServicePath);
        EXPECT_EQ(c.rewrite && !c.paths[3].empty() ? rewritten(c.paths[3]) : c.paths[3], s.m_TargetDevPath);
        EXPECT_EQ("", s.m_TargetDGPath);
    }
}

class ControllerTest : public EseriesTest {};

TEST_F(ControllerTest, CurrentControllerOfTheSource) {
    struct Case {
        const char* what;
        std::string source;
        bool result;
        std::string controller;
        bool contacted;
    } cases[] = {
        {"found", "60080E50001F2A1B000012345E8A0002", true, "Controller A, serial 021540000123", true},
        {"other letter case", "60080e50001f2a1b000012345e8a0002", true, "Controller A, serial 021540000123", true},
        {"unknown volume", "60080E5000000000000000000000FFFF", false, "untouched", true},
        {"no source", "", false, "untouched", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LSISnapshot s;
        Fill(s);
        s.m_SourceDev = c.source;
        // The path names an existing volume in every row, yet the unknown and the empty UUID still
        // fail: the lookup goes by m_SourceDev and does not fall back on the path.
        s.m_SourceDevPath = VolumePath(1);
        std::string controller = "untouched";
        sim->clearRequests();
        EXPECT_EQ(c.result, s.GetLSICurrentControllerPath(controller));
        EXPECT_EQ(c.controller, controller);
        // Without a source UUID the call answers false before it sends a request.
        EXPECT_EQ(c.contacted, !sim->requests().empty());
    }
}


// Preferred controller: the volume setting of the source names it, a processor system confirms it.
TEST_F(ControllerTest, PreferredControllerOfTheSource) {
    struct Case {
        const char* what;
        const char* manager;  // PreferredManager given to the source's setting; nullptr: as modelled
        std::string source;   // "" : the source volume's path
        bool result;
        std::string controller;
    } cases[] = {
        {"found", nullptr, "", true, systemName + ":A"},
        {"manager without processor", "CTRL-X", "", false, ""},
        {"other vendor", nullptr, "IBMTSSVC_StorageVolume.DeviceID=\"" + Uuid(1) + "\"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The changed manager stays in the repository for the rows that follow, so the row that
        // expects a controller has to run first.
        if (c.manager) {
            Repo([&](kxsim::Repository& r) {
                for (const kxcim::CIMInstance* i : r.instancesOf(ns, "NETAPP_StorageVolumeSetting")) {
                    const kxcim::Uint32 at = i->findProperty(kxcim::CIMName("StorageVolume_DeviceID"));
                    // The index is tested first, because getProperty needs a valid position and a
                    // setting may lack the property.
                    if (at != kxcim::PEG_NOT_FOUND && i->getProperty(at).getValue().toString().str() == Uuid(1))
                        r.setProperty(ns, i->getPath(), "PreferredManager", kxcim::CIMValue(kxcim::String(c.manager)));
                }
            });
        }
        LSISnapshot s;
        Fill(s);
        s.m_SourceDevPath = c.source.empty() ? VolumePath(1) : c.source;
        std::string controller;
        sim->clearRequests();
        EXPECT_EQ(c.result, s.GetLSIPreferredControllerPath(controller));
        EXPECT_EQ(c.controller, controller);
        // A source path of another vendor's class is turned down without enumerating the settings.
        if (!c.source.empty()) {
            EXPECT_EQ(0u, Count("EnumerateInstances"));
        }
    }
}

// The PiT behind a view, when the view's PiT belongs to the named source.
TEST_F(ControllerTest, PiTBehindAView) {
    // The group comes first, then the PiT in it, then the view on that PiT; each step builds on
    // the one before.
    AddPiTGroup(0);
    const CIMObjectPath pit = AddPiT(0);
    const std::string view = AddView(pit).toString().str();
    struct Case {
        const char* what;
        std::string source;
        std::string viewPath;
        // GetPiTElmtNameFromTarget answers true on failure, the reverse of the controller lookups
        // above. It also compares the source by letter case, so the lower-case UUID fails here
        // while GetLSICurrentControllerPath accepts one.
        bool failed;
    } cases[] = {
        {"its source", Uuid(0), view, false},
        {"source in other letter case", "60080e50001f2a1b000012345e8a0001", view, true},
        {"no PiT behind it", Uuid(0), VolumePath(1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LSISnapshot s;
        Fill(s);
        // The helper is called directly and works on an open connection, so the test itself has to
        // connect before the call and disconnect after it.
        ASSERT_EQ(0, s.m_Conn.ConnectCimom());
        // Markers that show a failed lookup leaves the output name alone.
        std::string name = "untouched", path = "untouched";
        EXPECT_EQ(c.failed, s.m_LSICimUtil.GetPiTElmtNameFromTarget(s.m_Conn, c.source, c.viewPath, name, path));
        EXPECT_EQ(c.failed ? "untouched" : Name(pit), name);
        if (!c.failed) {
            EXPECT_TRUE(Same(path, pit));
        }
        s.m_Conn.DisconnectCimom();
    }
}

}  // namespace
}  // namespace eseriestest
