// The backup file format, in memory (the one-shot forms) and through files (the streamed
// forms), with libsodium's one-shot XChaCha20-Poly1305 and python3-argon2's Argon2id as the
// references.
#include "backup/sealed_format.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/backup_support.h"
#include "backup/sealed_file.h"

namespace kv::backup {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::bytes_of;
using testing::patterned;
using testing::read_bytes;
using testing::write_bytes;

constexpr std::string_view kPass = "correct horse";

SealParams fixed_params() {
    SealParams params;
    for (size_t i = 0; i < params.salt.size(); ++i) params.salt[i] = static_cast<uint8_t>(0xa0 + i);
    for (size_t i = 0; i < params.nonce.size(); ++i)
        params.nonce[i] = static_cast<uint8_t>(0x10 + i);
    return params;
}

// "ok: {n} bytes" or "error: {text}" for opening `file` in memory.
std::string opened_in_memory(const Bytes& file, std::string_view passphrase) {
    auto plain = decrypt(file, passphrase);
    return plain ? fmt::format("ok: {} bytes", plain->size()) : "error: " + plain.error();
}

class SealedFiles : public ::testing::Test {
  protected:
    // The same for the streamed opening through the files; also says whether it left a file.
    std::string opened_from_file(const Bytes& file, std::string_view passphrase) {
        write_bytes(dir_ / "in.kvault", file);
        fs::remove(dir_ / "out.db");
        Status opened = open_file(dir_ / "in.kvault", dir_ / "out.db", passphrase);
        if (!opened)
            return "error: " + opened.error() +
                   (fs::exists(dir_ / "out.db") ? " (output left)" : "");
        return fmt::format("ok: {} bytes", fs::file_size(dir_ / "out.db"));
    }
    Bytes sealed_from_file(const Bytes& plain, std::string_view passphrase,
                           const SealParams& params) {
        write_bytes(dir_ / "plain", plain);
        Status sealed = seal_file(dir_ / "plain", dir_ / "sealed.kvault", passphrase, params);
        EXPECT_TRUE(sealed) << sealed.error();
        return read_bytes(dir_ / "sealed.kvault");
    }
    testing::TempDir dir_;
};

TEST_F(SealedFiles, FilesThatAreNotBackupsOrDoNotOpen) {
    const Bytes good = encrypt(bytes_of("some database bytes"), kPass).value();
    auto with_byte = [&](size_t at, uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    auto flipped = [&](size_t at) {
        Bytes b = good;
        b[at] ^= 0x01;
        return b;
    };
    Bytes kvlt_44 = bytes_of("KVLT1");
    kvlt_44.resize(44, 7);
    Bytes kvlt_45 = kvlt_44;
    kvlt_45.push_back(7);
    const std::string not_backup = "error: not a Kovalune backup file";
    const std::string wrong = "error: wrong passphrase, or the file is damaged";
    struct Case {
        const char* what;
        Bytes file;
        std::string passphrase;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the file as sealed", good, std::string(kPass), "ok: 19 bytes"},
        {"44 bytes starting KVLT1", kvlt_44, std::string(kPass), not_backup},
        {"45 bytes starting KVLT1 (no tag)", kvlt_45, std::string(kPass), wrong},
        {"nothing", {}, std::string(kPass), not_backup},
        {"magic byte 0", with_byte(0, 'k'), std::string(kPass), not_backup},
        {"magic byte 4", with_byte(4, '2'), std::string(kPass), not_backup},
        {"a bit of the salt", flipped(5), std::string(kPass), wrong},
        {"a bit of the nonce", flipped(21 + 23), std::string(kPass), wrong},
        {"a bit of the ciphertext", flipped(45 + 3), std::string(kPass), wrong},
        {"a bit of the tag", flipped(good.size() - 1), std::string(kPass), wrong},
        {"a trailing space more", good, std::string(kPass) + " ", wrong},
        {"another passphrase", good, "correct horse!", wrong},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(opened_in_memory(c.file, c.passphrase), c.expected) << c.what;
        EXPECT_EQ(opened_from_file(c.file, c.passphrase), c.expected) << c.what << ", from a file";
    }
}

TEST_F(SealedFiles, EmptyPlainBytesMakeA61ByteFileAndEveryFileIsNew) {
    auto empty = encrypt({}, kPass);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 61u);
    EXPECT_EQ(opened_in_memory(*empty, kPass), "ok: 0 bytes");
    EXPECT_EQ(opened_from_file(*empty, kPass), "ok: 0 bytes");

    const Bytes plain = patterned(100);
    const Bytes first = encrypt(plain, kPass).value();
    const Bytes second = encrypt(plain, kPass).value();
    EXPECT_NE(first, second);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 5), bytes_of("KVLT1"));
    EXPECT_EQ(decrypt(first, kPass).value(), plain);
    EXPECT_EQ(decrypt(second, kPass).value(), plain);
}

TEST_F(SealedFiles, TheKeyAndTheFileMatchAnotherArgon2AndLibsodiumsOneShotCipher) {
    const SealParams params = fixed_params();
    // The passphrase's bytes as typed: outer spaces and a multi-byte letter are part of it.
    for (std::string_view passphrase :
         {std::string_view(" secret 1 "), std::string_view("pässwörd")}) {
        const Key key = derive_key(passphrase, params.salt).value();
        EXPECT_EQ(testing::hex(key.bytes()), testing::python_argon2_key(passphrase, params.salt))
            << passphrase;

        const Bytes plain = patterned(1000);
        Bytes reference(plain.size() + kTagBytes);
        unsigned long long sealed_length = 0;
        ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt(
                      reference.data(), &sealed_length, plain.data(), plain.size(), nullptr, 0,
                      nullptr, params.nonce.data(), key.data()),
                  0);
        Bytes expected = bytes_of("KVLT1");
        expected.insert(expected.end(), params.salt.begin(), params.salt.end());
        expected.insert(expected.end(), params.nonce.begin(), params.nonce.end());
        expected.insert(expected.end(), reference.begin(), reference.end());
        EXPECT_EQ(sealed_from_file(plain, passphrase, params), expected) << passphrase;
        EXPECT_EQ(encrypt(plain, passphrase, params).value(), expected) << passphrase;
    }
}

TEST_F(SealedFiles, StreamedAndOneShotSealingAgreeAcrossBlockAndPieceEdges) {
    const SealParams params = fixed_params();
    for (size_t n :
         {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{(1u << 20) + 7}}) {
        const Bytes plain = patterned(n);
        const Bytes one_shot = encrypt(plain, kPass, params).value();
        const Bytes streamed = sealed_from_file(plain, kPass, params);
        EXPECT_EQ(streamed.size(), n + 61) << n;
        EXPECT_TRUE(streamed == one_shot) << n << " bytes";
        // Each opens the other's file.
        EXPECT_TRUE(decrypt(streamed, kPass).value() == plain) << n;
        write_bytes(dir_ / "one-shot.kvault", one_shot);
        ASSERT_TRUE(open_file(dir_ / "one-shot.kvault", dir_ / "opened", kPass)) << n;
        EXPECT_TRUE(read_bytes(dir_ / "opened") == plain) << n;
    }
}

TEST_F(SealedFiles, OpeningWritesAPrivateFileOnlyAfterTheTagAndTheCheck) {
    const Bytes plain = patterned(5000);
    write_bytes(dir_ / "in.kvault", encrypt(plain, kPass).value());
    write_bytes(dir_ / "out.db", bytes_of("an older file"));
    fs::permissions(dir_ / "out.db", fs::perms::all);

    Status refused = open_file(dir_ / "in.kvault", dir_ / "refused.db", kPass,
                               [](std::span<const uint8_t> first) -> Status {
                                   EXPECT_EQ(first.size(), 64u);
                                   return fail("not wanted");
                               });
    EXPECT_EQ(refused.error(), "not wanted");
    EXPECT_FALSE(fs::exists(dir_ / "refused.db"));

    ASSERT_TRUE(open_file(dir_ / "in.kvault", dir_ / "out.db", kPass));
    EXPECT_TRUE(read_bytes(dir_ / "out.db") == plain);
    EXPECT_EQ(fs::status(dir_ / "out.db").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    Status missing = open_file(dir_ / "no such.kvault", dir_ / "out2.db", kPass);
    EXPECT_EQ(missing.error(), "No such file or directory");
}

// A file that is not a backup is refused on its first 45 bytes, whatever follows them; a named
// pipe is refused before it is opened, so nothing waits for a writer that may never come.
TEST_F(SealedFiles, ANonBackupIsRefusedOnItsFirst45BytesAndAPipeIsNeverWaitedOn) {
    const std::string text = "SQLite format 3" + std::string(30, '\0') + std::string(1 << 20, 'x');
    write_bytes(dir_ / "plain.kvault", Bytes(text.begin(), text.end()));
    EXPECT_EQ(open_file(dir_ / "plain.kvault", dir_ / "out.db", kPass).error(),
              "not a Kovalune backup file");
    EXPECT_FALSE(fs::exists(dir_ / "out.db"));

    const fs::path pipe = dir_ / "pipe.kvault";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    Status opened = open_file(pipe, dir_ / "out.db", kPass);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("named pipe"), std::string::npos) << opened.error();
    EXPECT_FALSE(fs::exists(dir_ / "out.db"));
}

}  // namespace
}  // namespace kv::backup
