// Helpers for the engine's tests: making tables, poking header bytes,
// enciphering a database, catching fatal errors.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/crypt_file.h"
#include "db/db_create.h"
#include "db/db_error.h"
#include "db/db_format.h"
#include "db/db_manager.h"
#include "db/fatal.h"
#include "db/record_db.h"
#include "tests/test_util.h"

namespace dbtest {

struct FatalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Turns fatal run-time errors into exceptions for the length of a test.
class CatchFatal {
public:
    CatchFatal() {
        m_old = DbSetFatalHandler([](const std::string& m) { throw FatalError(m); });
    }
    ~CatchFatal() { DbSetFatalHandler(std::move(m_old)); }

private:
    DbFatalHandler m_old;
};

inline std::vector<DbFieldDescription> Fields(std::initializer_list<DbFieldDescription> list) {
    return std::vector<DbFieldDescription>(list);
}

// The refuelling layout of the ledger: 12 fields, 3 texts and 9 doubles.
inline std::vector<DbFieldDescription> RefuelFields() {
    return {{"日期", 10, 14},     {"油号", 10, 6},     {"本次金额", 6, 20}, {"单价", 6, 20},
            {"加油量", 6, 20},    {"合计金额", 6, 20}, {"合计油量", 6, 20}, {"已驶里程", 6, 20},
            {"预计里程", 6, 20},  {"每公里价", 6, 20}, {"公里油耗", 6, 20}, {"加油地点", 10, 40}};
}

inline void Create(const std::string& path, const std::vector<DbFieldDescription>& fields) {
    ASSERT_EQ(DbCreateFiles(path, int32_t(fields.size()), fields), 0) << path;
}

inline int32_t ReadInt32At(const std::string& path, size_t offset) {
    std::string all = testutil::ReadAll(path);
    int32_t v = 0;
    if (all.size() >= offset + 4) std::memcpy(&v, all.data() + offset, 4);
    return v;
}

inline void WriteBytesAt(const std::string& path, size_t offset, const void* bytes, size_t n) {
    std::string all = testutil::ReadAll(path);
    if (all.size() < offset + n) all.resize(offset + n, '\0');
    std::memcpy(all.data() + offset, bytes, n);
    testutil::WriteAll(path, all);
}

inline void WriteInt32At(const std::string& path, size_t offset, int32_t v) {
    WriteBytesAt(path, offset, &v, 4);
}

// Turns a plain database file (and its memo file, when one is named) into a
// password-protected one.
inline void Encipher(const std::string& path, const std::string& password) {
    std::string all = testutil::ReadAll(path);
    std::memcpy(all.data(), "KVTP", 4);
    char digest[33];
    DbPasswordDigest(password.data(), password.size(), digest);
    std::memcpy(all.data() + 28, digest, 33);
    CCryptFile f(password.c_str(), 4);
    ASSERT_TRUE(f.Open(path, CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive));
    f.Write(all.data(), uint32_t(all.size()));
    f.Close();
}

inline void EncipherMemo(const std::string& path, const std::string& password) {
    std::string all = testutil::ReadAll(path);
    CCryptFile f(password.c_str(), 4);
    ASSERT_TRUE(f.Open(path, CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive));
    f.Write(all.data(), uint32_t(all.size()));
    f.Close();
}

// A closed manager between tests.
class ManagerTest : public ::testing::Test {
protected:
    void TearDown() override { DbManager().CloseAll(); }
    testutil::ScratchDir dir;
};

}  // namespace dbtest
