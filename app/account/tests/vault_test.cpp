/*
 * Checks the private file functions and the Vault built on them, using real files in a temporary
 * folder and a fake credential store. The fake keeps its state in a shared struct, so a test can
 * switch it to unreachable or refusing, and can look at the stored item while the Vault owns the
 * store object. The file tests cover modes, links, failed writes and refused reads. The vault
 * tests cover which of the two places holds the record after a save, load or clear.
 */
#include "account/vault.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "../../../exif-core/tests/image_fixtures.hpp"

namespace quarlo::account {
namespace {

namespace fs = std::filesystem;

struct TempDir : fixtures::TempDir {
    TempDir() : fixtures::TempDir("quarlo-vault-") {}
};

using fixtures::slurp;

void spit(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Uses lstat so that a link would show its own mode, not its target's. The mask drops the file
// type bits and keeps the permission and special bits: 0100600 becomes 0600.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// A credential store whose reachability and write outcome the test chooses.
class FakeStore : public SecretStore {
  public:
    // Held by shared_ptr because the Vault takes the store by unique_ptr; the test changes and
    // reads this state from outside.
    struct Shared {
        bool reachable = true;
        bool refuse_writes = false;
        std::optional<std::string> item;
        int writes = 0;
    };
    explicit FakeStore(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    Lookup load() override {
        if (!s_->reachable) return {Found::Unreachable, {}};
        if (!s_->item) return {Found::Missing, {}};
        return {Found::Text, *s_->item};
    }
    bool store(const std::string& text) override {
        if (!s_->reachable || s_->refuse_writes) return false;
        // Counts successful writes only, so a test can tell a skipped save from a repeated one.
        ++s_->writes;
        s_->item = text;
        return true;
    }
    void clear() override {
        if (s_->reachable) s_->item.reset();
    }

  private:
    std::shared_ptr<Shared> s_;
};

const std::string kRecord = R"({"provider":"password","refreshToken":"rt-1","uid":"u1"})";

TEST(PrivateFile, WrittenOwnerOnlyThroughATemporaryName) {
    TempDir dir;
    auto file = dir.path / "session.dev.json";
    ::umask(022);
    // The temporary name is the target with its last extension replaced, so session.dev.json uses
    // session.dev.tmp. The leftover has to be removed first, because the new file is created
    // exclusively.
    spit(dir.path / "session.dev.tmp", "stale leftover");
    ASSERT_TRUE(write_private(file, kRecord).ok());
    EXPECT_EQ(slurp(file), kRecord);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_FALSE(fs::exists(dir.path / "session.dev.tmp"));

    // Replacing keeps the mode exact even when the old file was looser.
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(write_private(file, "second").ok());
    EXPECT_EQ(slurp(file), "second");
    EXPECT_EQ(mode_of(file), 0600u);
}

TEST(PrivateFile, PlantedLinkAtTheTemporaryNameReceivesNothing) {
    TempDir dir;
    auto victim = dir.path / "victim";
    spit(victim, "precious");
    // If the link were followed, the record would overwrite the victim. It is unlinked instead,
    // and the target ends up as a regular file.
    fs::create_symlink(victim, dir.path / "session.dev.tmp");
    ASSERT_TRUE(write_private(dir.path / "session.dev.json", kRecord).ok());
    EXPECT_EQ(slurp(victim), "precious");
    EXPECT_EQ(slurp(dir.path / "session.dev.json"), kRecord);
    EXPECT_FALSE(fs::is_symlink(dir.path / "session.dev.json"));
}

TEST(PrivateFile, FailedWriteLeavesNoTemporaryFile) {
    TempDir dir;
    auto missing = dir.path / "no-such-folder" / "session.dev.json";
    auto written = write_private(missing, kRecord);
    ASSERT_FALSE(written.ok());
    // Error 2 is ENOENT on Linux. The unlink of the temporary name passes over it, and the open
    // then fails with it because the folder does not exist.
    EXPECT_NE(written.error().find("(os error 2)"), std::string::npos) << written.error();
    // The target is a folder: the rename fails after the temporary file was written.
    fs::create_directory(dir.path / "session.dev.json");
    fs::create_directory(dir.path / "session.dev.json" / "inside");
    EXPECT_FALSE(write_private(dir.path / "session.dev.json", kRecord).ok());
    EXPECT_FALSE(fs::exists(dir.path / "session.dev.tmp"));
}

TEST(PrivateFile, ReadAcceptsOnlyRegularBoundedUtf8Files) {
    TempDir dir;
    auto ok = dir.path / "ok.json";
    spit(ok, kRecord);
    EXPECT_EQ(read_private(ok), kRecord);

    auto link = dir.path / "link.json";
    fs::create_symlink(ok, link);
    auto big = dir.path / "big.json";
    // 65537 bytes, one more than the limit of 64 KiB.
    spit(big, std::string(64 * 1024 + 1, 'x'));
    auto binary = dir.path / "binary.json";
    spit(binary, "\xFF\xFE");
    auto fifo = dir.path / "fifo.json";
    // A plain blocking open of a FIFO for reading would hang here until a writer came, so a reader
    // that does not refuse it can stall the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& p : {link, big, binary, fifo, dir.path, dir.path / "missing"}) {
        EXPECT_FALSE(read_private(p).has_value()) << p;
    }
}

struct VaultFixture : ::testing::Test {
    TempDir dir;
    fs::path file() const { return dir.path / "session.dev.json"; }
    std::shared_ptr<FakeStore::Shared> store = std::make_shared<FakeStore::Shared>();
    // Vault holds a mutex and cannot be moved; returning the temporary directly works because
    // C++17 builds it in the caller's variable. Every vault made here shares the current state in
    // `store`.
    Vault with_store() { return Vault(std::make_unique<FakeStore>(store), file()); }
};

TEST_F(VaultFixture, WithoutAStoreTheFileHoldsTheRecord) {
    Vault vault(nullptr, file());
    vault.save(kRecord);
    EXPECT_EQ(slurp(file()), kRecord);
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_EQ(vault.load(), kRecord);

    // The same text is not written again: removing the file behind its back shows it.
    fs::remove(file());
    // The vault remembers this text from the first save and returns before touching the disk. The
    // different token in the next save gets past that check.
    vault.save(kRecord);
    EXPECT_FALSE(fs::exists(file()));
    vault.save(R"({"provider":"password","refreshToken":"rt-2","uid":"u1"})");
    EXPECT_TRUE(fs::exists(file()));

    vault.clear();
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(vault.load().has_value());
}

TEST_F(VaultFixture, ReachableStoreIsUsedAndAStaleFileGoes) {
    spit(file(), "older record");
    Vault vault = with_store();
    vault.save(kRecord);
    EXPECT_EQ(store->item, kRecord);
    EXPECT_FALSE(fs::exists(file()));
    vault.save(kRecord);
    // The second save had the same text, so the store was asked to write only once.
    EXPECT_EQ(store->writes, 1);
    EXPECT_EQ(vault.load(), kRecord);
}

TEST_F(VaultFixture, UnreachableOrRefusingStoreFallsBackToTheFile) {
    for (bool reachable : {false, true}) {
        store->reachable = reachable;
        // The first pass has an unreachable store, the second a reachable one that refuses writes.
        // Both must end with the record in the file.
        store->refuse_writes = reachable;
        Vault vault = with_store();
        vault.save(kRecord);
        EXPECT_EQ(slurp(file()), kRecord) << reachable;
        EXPECT_FALSE(store->item.has_value());
        // Removed so that the second pass cannot succeed on the file left by the first.
        fs::remove(file());
    }
}

TEST_F(VaultFixture, SaveFailureIsForgottenSoTheNextSaveTriesAgain) {
    store->reachable = false;
    Vault vault(std::make_unique<FakeStore>(store), fs::path());  // no configuration folder
    // With an empty path the file fallback fails too, so nothing is remembered. Otherwise the
    // second save would take the same text as already written and skip the store.
    vault.save(kRecord);
    EXPECT_FALSE(store->item.has_value());
    store->reachable = true;
    vault.save(kRecord);
    EXPECT_EQ(store->item, kRecord);
}

TEST_F(VaultFixture, LoadMovesAFileRecordIntoTheStore) {
    struct Case {
        const char* name;
        bool reachable;
        bool refuse_writes;
        bool moved;
    } cases[] = {
        {"store empty: moved, file deleted", true, false, true},
        {"store refuses the write: file kept", true, true, false},
        {"store unreachable: file used and kept", false, false, false},
    };
    for (const auto& c : cases) {
        // Fresh state for each case, set before with_store() because the fake copies the pointer
        // when it is built.
        store = std::make_shared<FakeStore::Shared>();
        store->reachable = c.reachable;
        store->refuse_writes = c.refuse_writes;
        spit(file(), kRecord);
        Vault vault = with_store();
        EXPECT_EQ(vault.load(), kRecord) << c.name;
        EXPECT_EQ(store->item.has_value(), c.moved) << c.name;
        EXPECT_EQ(fs::exists(file()), !c.moved) << c.name;
        fs::remove(file());
    }
}

TEST_F(VaultFixture, StoreWinsOverAFileAndClearRemovesBoth) {
    store->item = kRecord;
    spit(file(), "file record");
    Vault vault = with_store();
    // The store answers with text, so the file is not read and stays in place until the clear.
    EXPECT_EQ(vault.load(), kRecord);
    vault.clear();
    EXPECT_FALSE(store->item.has_value());
    EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace quarlo::account
