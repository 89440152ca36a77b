/*
 * Queries recorded copies through KXMMSnapAPI, the client side of the host catalogue. Each test
 * fills or withholds a catalogue file, names it by environment variable or registry key, and
 * passes in a query object that receives both the entries and the error code. The catalogue must
 * be named before the query runs. The tests tell two failures apart: no matching copy, and no
 * usable database.
 */
#include "host/catalogue/Catalogue.h"
#include "platform/KXMMSnapAPI.h"
#include "platform/KXPlatformInfo.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

using namespace kxhost;

namespace {

// Points the client at a catalogue for one test.
struct CatalogueEnv {
    // An empty path removes the variable instead of setting it to an empty text, so the client
    // sees no name from the environment.
    explicit CatalogueEnv(const std::string& path) {
        if (path.empty()) unsetenv("KX_HOST_CATALOGUE");
        else setenv("KX_HOST_CATALOGUE", path.c_str(), 1);
    }
    ~CatalogueEnv() {
        unsetenv("KX_HOST_CATALOGUE");
        // Registry values set during a test are dropped here too, so no case inherits the
        // catalogue name of the one before.
        KXPlatformInfo::resetForTest();
    }
};

SMVolSnapInfo query(short engine, std::initializer_list<int> hosts) {
    SMVolSnapInfo info;
    info.setSnapShotEngineId(engine);
    info.setRetrieveValidFlags(0x1800);
    for (int h : hosts) {
        SMControlHostInfo c;
        c.setControlHostId(h);
        info.addControlHost(c);
    }
    return info;
}

}  // namespace

TEST(HostDbClient, AnswersTheCopiesOfTheEngineAndControlHostsInRecordedOrder) {
    kxtest::TempDir dir;
    const std::string path = dir.file("cat.db");
    Catalogue c(path);
    c.recordCopy(RecordedCopy{0, 54, 7, 1, 2, "A*7*S*U*SP*PP*null*null*PIT1*null", 1});
    c.recordCopy(RecordedCopy{0, 54, 8, 1, 2, "other host", 2});
    // Same control host but engine 60, so a query for engine 54 must skip it; the copy above
    // differs in the host alone.
    c.recordCopy(RecordedCopy{0, 60, 7, 1, 2, "other engine", 3});
    c.recordCopy(RecordedCopy{0, 54, 7, 0, 3, "O'Brien's copy", 4});
    CatalogueEnv env(path);

    SMVolSnapInfo info = query(54, {7});
    KXMMSnapAPI api(2);
    ASSERT_TRUE(api.getVolumeSnaps(info));
    EXPECT_EQ(info.getErrorCode(), 0);
    ASSERT_EQ(info.getMetaDataList().size(), 2u);
    EXPECT_EQ(info.getMetaDataList()[0].getMetaData(), "A*7*S*U*SP*PP*null*null*PIT1*null");
    EXPECT_EQ(info.getMetaDataList()[0].getMetaDataType(), 1);
    EXPECT_EQ(info.getMetaDataList()[0].getRefType(), 2);
    EXPECT_EQ(info.getMetaDataList()[1].getMetaData(), "O'Brien's copy");
    EXPECT_EQ(info.getMetaDataList()[1].getRefType(), 3);

    // Two copies of host 7 and one of host 8 make three; appending on the repeated query would
    // give six.
    SMVolSnapInfo both = query(54, {7, 8});
    ASSERT_TRUE(api.getVolumeSnaps(both));
    EXPECT_EQ(both.getMetaDataList().size(), 3u);
    // A second query replaces the entries of the first.
    ASSERT_TRUE(api.getVolumeSnaps(both));
    EXPECT_EQ(both.getMetaDataList().size(), 3u);

    SMVolSnapInfo none = query(54, {9});
    // A readable catalogue without a match still returns false; the error code alone separates
    // this from a database failure.
    EXPECT_FALSE(api.getVolumeSnaps(none));
    EXPECT_EQ(none.getErrorCode(), KXMM_ERR_NO_SNAPS);
    EXPECT_TRUE(none.getMetaDataList().empty());
}

TEST(HostDbClient, FailsWithADatabaseErrorWithoutACatalogueAndNeverCreatesOne) {
    kxtest::TempDir dir;
    const std::string missing = dir.file("missing.db");
    struct Case {
        const char* what;
        std::string env;
        std::string registry;
    } cases[] = {
        {"not named", "", ""},
        {"named file absent", missing, ""},
        {"registry names an absent file", "", missing},
        {"not a database", dir.write("junk.db", "this is not sqlite"), ""},
    };
    for (const Case& k : cases) {
        CatalogueEnv env(k.env);
        // Set after env is built, and cleared by its destructor at the end of the pass.
        if (!k.registry.empty()) KXPlatformInfo::setForTest("Vellomarch", "KX_HOST_CATALOGUE", k.registry);
        SMVolSnapInfo info = query(54, {1});
        EXPECT_FALSE(KXMMSnapAPI(2).getVolumeSnaps(info)) << k.what;
        EXPECT_EQ(info.getErrorCode(), KXMM_ERR_DATABASE) << k.what;
        struct stat st {};
        // The path is checked in every case, even where nothing names it; a non-zero stat means
        // that the file is still absent.
        EXPECT_NE(::stat(missing.c_str(), &st), 0) << k.what << ": the client created the catalogue";
    }
    // The registry key names the catalogue when the environment does not.
    Catalogue c(dir.file("reg.db"));
    c.recordCopy(RecordedCopy{0, 54, 1, 1, 2, "X", 1});
    // Leaves the variable unset, so the registry key is the only source of the path.
    CatalogueEnv env("");
    KXPlatformInfo::setForTest("Vellomarch", "KX_HOST_CATALOGUE", c.path());
    SMVolSnapInfo info = query(54, {1});
    EXPECT_TRUE(KXMMSnapAPI(2).getVolumeSnaps(info));
}
