// Passwords in memory: after an open, no memory that the program gave back
// holds a password in clear.
//
// This binary replaces the global operator new and delete: every block is
// allocated with malloc behind a small header that records its size, and
// while a watch is running every block given back is searched for the
// watched texts before it is freed.  The blocks stay malloc/free pairs, so
// the address sanitizer still checks every one of them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "db/password_dialog.h"
#include "tests/db_fixture.h"

namespace {

constexpr size_t kBlockHeader = 16;  // keeps the blocks aligned for any type

constexpr int kMaxWatched = 4;
std::atomic<bool> g_watching{false};
const std::string* g_watched[kMaxWatched] = {};
int g_watchedCount = 0;
std::atomic<int> g_found{0};

void* Allocate(size_t n) {
    auto* block = static_cast<unsigned char*>(std::malloc(n + kBlockHeader));
    if (!block) return nullptr;
    std::memcpy(block, &n, sizeof n);
    return block + kBlockHeader;
}

void Release(void* p) {
    if (!p) return;
    auto* block = static_cast<unsigned char*>(p) - kBlockHeader;
    if (g_watching.load()) {
        size_t n = 0;
        std::memcpy(&n, block, sizeof n);
        for (int i = 0; i < g_watchedCount; ++i) {
            const std::string& text = *g_watched[i];
            if (memmem(p, n, text.data(), text.size())) g_found.fetch_add(1);
        }
    }
    std::free(block);
}

// Watches every block given back until the returned count is taken.
class ReleasedMemoryWatch {
public:
    explicit ReleasedMemoryWatch(const std::vector<const std::string*>& texts) {
        g_watchedCount = 0;
        for (const std::string* t : texts) g_watched[g_watchedCount++] = t;
        g_found = 0;
        g_watching = true;
    }
    // Stops watching; answers how many released blocks held a watched text.
    int Stop() {
        g_watching = false;
        return g_found.load();
    }
    ~ReleasedMemoryWatch() { g_watching = false; }
};

}  // namespace

void* operator new(size_t n) {
    void* p = Allocate(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) {
    void* p = Allocate(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, size_t) noexcept {
    Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Release(p);
}

namespace {

// Long enough that a text holding them lives in a block of its own.
const std::string kPassword = "correct horse battery staple 42";
const std::string kWrongEntry = "a wrong entry typed at first, 17";
const std::string kShortWrongEntry = "shorter, but 17 b";

// Answers the dialog with texts that the test keeps for its whole length.
class ScriptedEntries : public DbPasswordUi {
public:
    std::vector<const std::string*> entries;
    size_t next = 0;
    int ShowPasswordDialog(CDbPasswordDlg& dlg) override {
        if (next >= entries.size()) return IDCANCEL;
        dlg.OnOK(*entries[next++]);
        return IDOK;
    }
};

class PasswordMemory : public ::testing::Test {
protected:
    void SetUp() override {
        base = dir.file("p");
        dbtest::Create(base, {{"v", 6, 0}, {"备注", 12, 0}});
        dbtest::Encipher(base + ".KVB", kPassword);
        dbtest::EncipherMemo(base + ".KVR", kPassword);
        old = DbSetPasswordUi(&ui);
    }
    void TearDown() override { DbSetPasswordUi(old); }

    testutil::ScratchDir dir;
    std::string base;
    ScriptedEntries ui;
    DbPasswordUi* old = nullptr;
};

TEST_F(PasswordMemory, TheWatchSeesAReleasedCopy) {
    ReleasedMemoryWatch watch({&kPassword});
    delete new std::string(kPassword);
    EXPECT_EQ(watch.Stop(), 1) << "the text's block holds it; the string object does not";
}

TEST_F(PasswordMemory, NoClearPasswordReleasedAfterAnAskModeOpen) {
    // A longer wrong entry first, and a shorter one, whose copies then grow.
    for (const std::string* wrong : {&kWrongEntry, &kShortWrongEntry}) {
        ui.entries = {wrong, &kPassword};
        ui.next = 0;
        const std::string mainPath = base + ".KVB";
        int32_t rc = 1;
        int found = 0;
        {
            ReleasedMemoryWatch watch({&kPassword, wrong});
            {
                CRecordDb db;
                rc = db.Open(mainPath.c_str(), "?", 0, 0, nullptr, nullptr);
            }
            found = watch.Stop();
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(ui.next, 2u) << "two entries tried";
        EXPECT_EQ(found, 0) << "released blocks that held a typed text, after " << *wrong;
    }
}

TEST_F(PasswordMemory, NoClearPasswordReleasedAfterAnOpenWithAGivenPassword) {
    const std::string mainPath = base + ".KVB";
    int32_t rc = 1;
    int found = 0;
    {
        ReleasedMemoryWatch watch({&kPassword});
        {
            CRecordDb db;
            rc = db.Open(mainPath.c_str(), kPassword.c_str(), 0, 0, nullptr, nullptr);
        }
        found = watch.Stop();
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(found, 0) << "released blocks that held the given password";
}

}  // namespace
