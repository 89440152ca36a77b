/*
 * Reads one engine's recorded copies from an SQLite catalogue into the caller's record, which must
 * already hold the engine id and control hosts. The query resets the record's entries and error
 * code, then prepares, binds and steps one statement. A false return leaves an error code and no
 * entries.
 */
#include "platform/KXMMSnapAPI.h"

#include "platform/KXPlatformInfo.h"

#include <sqlite3.h>

#include <cstdlib>

namespace {

// Closes the handle and finalises the statement on every path.
struct Db {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    ~Db() {
        // The statement goes first: sqlite3_close refuses a connection that still has an
        // unfinalised one.
        if (st) sqlite3_finalize(st);
        if (db) sqlite3_close(db);
    }
};

}  // namespace

std::string KXMMSnapAPI::cataloguePath() {
    if (const char* env = std::getenv("KX_HOST_CATALOGUE"); env != nullptr && *env != '\0') return env;
    std::string path;
    KXPlatformInfo().getString("Vellomarch", "KX_HOST_CATALOGUE", path);
    return path;
}

bool KXMMSnapAPI::getVolumeSnaps(SMVolSnapInfo& info) {
    info.clearMetaData();
    info.setErrorCode(0);
    const std::string path = cataloguePath();
    if (path.empty()) {
        info.setErrorCode(KXMM_ERR_DATABASE);
        return false;
    }
    Db h;
    // Read-only: the plug-in never changes the host's records.
    if (sqlite3_open_v2(path.c_str(), &h.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle, which h closes.
        info.setErrorCode(KXMM_ERR_DATABASE);
        return false;
    }
    sqlite3_busy_timeout(h.db, 5000);
    std::string sql =
        "SELECT metadata_type, ref_type, text FROM recorded_copies WHERE engine_id = ?1 AND control_host_id IN (";
    const auto& hosts = info.getControlHosts();
    // A bare ? takes the next number after ?1, so two hosts give "?,?" as parameters 2 and 3,
    // matching i + 2 in the binding loop. No hosts gives IN (), which SQLite accepts and which
    // matches nothing.
    for (std::size_t i = 0; i < hosts.size(); ++i) sql += i ? ",?" : "?";
    sql += ") ORDER BY seq";
    if (sqlite3_prepare_v2(h.db, sql.c_str(), -1, &h.st, nullptr) != SQLITE_OK) {
        info.setErrorCode(KXMM_ERR_DATABASE);
        return false;
    }
    sqlite3_bind_int(h.st, 1, info.getSnapShotEngineId());
    for (std::size_t i = 0; i < hosts.size(); ++i)
        sqlite3_bind_int(h.st, static_cast<int>(i) + 2, hosts[i].getControlHostId());
    int rc;
    while ((rc = sqlite3_step(h.st)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(h.st, 2);
        info.addMetaData(SMMetaDataInfo(sqlite3_column_int(h.st, 0), sqlite3_column_int(h.st, 1),
                                        text ? reinterpret_cast<const char*>(text) : ""));
    }
    // An error partway drops the rows already added, so a partial list is not returned.
    if (rc != SQLITE_DONE) {
        info.clearMetaData();
        info.setErrorCode(KXMM_ERR_DATABASE);
        return false;
    }
    if (info.getMetaDataList().empty()) {
        info.setErrorCode(KXMM_ERR_NO_SNAPS);
        return false;
    }
    return true;
}
