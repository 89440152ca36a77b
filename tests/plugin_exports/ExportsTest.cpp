// The built plug-in: its dynamic symbol table holds exactly the twelve entry points, it carries no
// thread-local storage, and the entry points answer through the loaded library.
#include "include/KXSOLsiAPI.h"
#include "support/FakeOSUtil.h"
#include "support/RecordingSnapInfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// Serves two checks: equality with the functions nm lists, and a dlsym lookup of each name. A new
// entry point has to be added here too.
const std::set<std::string> kEntryPoints = {
    "kxso_version",     "kxso_isSupported", "kxso_identifyDevices", "kxso_prepareDevices",
    "kxso_unprepareDevices", "kxso_snapDevices", "kxso_isMapped", "kxso_mapSnaps",
    "kxso_unmapSnaps",  "kxso_deleteSnaps", "kxso_revertSnaps",    "kxso_reconcileSnaps"};

// The handle is static and shared by the suite. It stays null when loading fails, so a test has to
// assert it before using sym: glibc takes a null handle as the default search scope, not as an
// error.
class Plugin : public ::testing::Test {
protected:
    // Loaded once and left loaded, as a host keeps its plug-in.
    static void SetUpTestSuite() {
        // RTLD_NOW resolves the library's undefined functions at load, so a missing one fails here
        // and not at a later call. RTLD_LOCAL keeps its symbols out of the global scope.
        if (s_Handle == nullptr) s_Handle = dlopen(KXSO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    }
    template <typename F>
    F sym(const char* name) {
        // The cast is unchecked: F has to be the entry point's exact pointer type, and an unknown
        // name yields null.
        return reinterpret_cast<F>(dlsym(s_Handle, name));
    }
    static void* s_Handle;
};
void* Plugin::s_Handle = nullptr;

}  // namespace

TEST(PluginExports, DynamicSymbolTableHoldsExactlyTheTwelveEntryPoints) {
    const std::string cmd = std::string("nm -D --defined-only '") + KXSO_PLUGIN_PATH + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::set<std::string> functions;
    std::vector<std::string> others;
    char line[1024];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::istringstream ls(line);
        std::string addr, type, name;
        if (!(ls >> addr >> type >> name)) continue;
        // nm marks a global function in the text section with T. Other exports, such as weak
        // symbols (W) or data (D), land in others and fail the test.
        if (type == "T")
            functions.insert(name);
        else
            others.push_back(type + " " + name);
    }
    // popen succeeds once the shell starts, so a failing nm shows only in this exit status.
    EXPECT_EQ(0, pclose(p));
    EXPECT_EQ(kEntryPoints, functions);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(others.empty()) << others.front();
}

// The plug-in is loaded with dlopen: it carries no thread-local storage, whose dynamic block the leak
// checker's thread scan trips over at the host's exit. Read from the library's own program headers.
TEST(PluginExports, LibraryCarriesNoThreadLocalStorage) {
    std::ifstream file(KXSO_PLUGIN_PATH, std::ios::binary);
    ASSERT_TRUE(file.good()) << KXSO_PLUGIN_PATH;
    Elf64_Ehdr header{};
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(&header), sizeof header));
    ASSERT_EQ(0, std::memcmp(header.e_ident, ELFMAG, SELFMAG));
    ASSERT_EQ(ELFCLASS64, header.e_ident[EI_CLASS]);
    ASSERT_EQ(sizeof(Elf64_Phdr), header.e_phentsize);
    for (Elf64_Half i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        // Entries lie back to back from e_phoff, a stride the e_phentsize check above confirms.
        // With the table at 64 and entries of 56 bytes, entry 2 starts at 64 + 2 * 56 = 176.
        file.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
        ASSERT_TRUE(file.read(reinterpret_cast<char*>(&segment), sizeof segment));
        EXPECT_NE(PT_TLS, segment.p_type) << "program header " << i << " is a TLS segment";
    }
}

TEST_F(Plugin, EntryPointsAnswerThroughTheLoadedLibrary) {
    ASSERT_NE(nullptr, s_Handle) << dlerror();
    for (const std::string& name : kEntryPoints) EXPECT_NE(nullptr, dlsym(s_Handle, name.c_str())) << name;

    // Each start value differs from the expected one, so an output left unwritten would be
    // noticed.
    short ma = 0, mi = 9, pa = 9;
    sym<kxso_version_fn>("kxso_version")(&ma, &mi, &pa);
    EXPECT_EQ(1, ma);
    EXPECT_EQ(0, mi);
    EXPECT_EQ(0, pa);

    EXPECT_EQ(1, sym<kxso_isSupported_fn>("kxso_isSupported")(nullptr, 0, nullptr, nullptr, 0));

    kxtest::RecordingSnapInfo a, b;
    a.putMetadata(1, "A*4*S*U*SP*PP*T*TP");
    KXSO::SnapInfo* devices[] = {&a, &b};
    kxtest::FakeOSUtil os;
    EXPECT_EQ(0, sym<kxso_batch_fn>("kxso_unprepareDevices")(devices, 2, &os));
    EXPECT_FALSE(a.metadata(1).has_value());
    // b never had metadata, yet it gets status 3 like a device whose identifier was cleared.
    EXPECT_EQ(std::vector<int>{3}, b.statusHistory());

    for (const char* name : {"kxso_prepareDevices", "kxso_snapDevices", "kxso_isMapped", "kxso_mapSnaps",
                             "kxso_unmapSnaps", "kxso_deleteSnaps", "kxso_revertSnaps", "kxso_reconcileSnaps"}) {
        kxtest::RecordingSnapInfo si;
        KXSO::SnapInfo* one[] = {&si};
        // A count of 0 is refused before the device is used, which lets the loop call every batch
        // function without any array behind it.
        EXPECT_EQ(1, sym<kxso_batch_fn>(name)(one, 0, &os)) << name;
        EXPECT_TRUE(si.logLines().empty()) << name;
    }
    KxsoDeviceMap map;
    // The list and count are valid here; the null OS utility as last argument is what makes the
    // call fail.
    EXPECT_EQ(1, sym<kxso_identifyDevices_fn>("kxso_identifyDevices")(devices, 2, map, 3, nullptr, nullptr));
}
