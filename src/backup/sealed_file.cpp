#include "backup/sealed_file.h"

#include <algorithm>
#include <array>
#include <vector>

#include "backup/file_io.h"
#include "backup/seal_stream.h"

namespace kv::backup {
namespace {

// A piece buffer whose bytes are wiped when it goes: it holds plain database bytes.
class PieceBuffer {
  public:
    PieceBuffer() : bytes_(kPieceBytes) {}
    PieceBuffer(const PieceBuffer&) = delete;
    PieceBuffer& operator=(const PieceBuffer&) = delete;
    ~PieceBuffer() { wipe(bytes_); }
    [[nodiscard]] std::span<uint8_t> span() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// The output file under construction: a new file at a path, deleted unless `finish` is
// called, or an open file of the caller's, emptied unless `finish` is called.
class Output {
  public:
    explicit Output(std::filesystem::path path) : cleanup_(std::move(path)) {}
    explicit Output(File& given) : cleanup_({}), given_(&given) { cleanup_.keep(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() {
        if (given_ && !finished_) (void)given_->truncate();
    }

    [[nodiscard]] Status create() {
        if (!given_) own_ = KV_TRY(File::create_private(cleanup_.path()));
        return ok();
    }
    [[nodiscard]] File& file() { return given_ ? *given_ : own_; }
    [[nodiscard]] Status finish() {
        if (given_) {
            KV_TRY(given_->sync());
        } else {
            KV_TRY(own_.close());
            cleanup_.keep();
        }
        finished_ = true;
        return ok();
    }

  private:
    DeletedUnlessKept cleanup_;  // declared first: the file is closed before it is deleted
    File own_;
    File* given_ = nullptr;
    bool finished_ = false;
};

// How many plain bytes the caller's check sees, and the most sealed bytes read whole before a
// first block that the check refuses is answered (about a tenth of a second of reading).
constexpr size_t kFirstBytesChecked = 64;
constexpr uint64_t kAuthenticatedBeforeRefusal = uint64_t{64} << 20;

// Runs the ciphertext of `in` (from its current position, `length` bytes) through `each`
// piece by piece, then reads the tag that follows.
template <class Each>
Result<Tag> through_ciphertext(File& in, uint64_t length, PieceBuffer& buffer, Each&& each) {
    uint64_t left = length;
    while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kPieceBytes));
        const size_t got = KV_TRY(in.read_full(buffer.span().first(want)));
        if (got != want) return fail(std::string(kWrongPassphrase));  // the file shrank meanwhile
        KV_TRY(each(buffer.span().first(got)));
        left -= got;
    }
    Tag tag{};
    if (KV_TRY(in.read_full(tag)) != tag.size()) return fail(std::string(kWrongPassphrase));
    return tag;
}

// The first block of the plain bytes, opened without its tag and judged by the caller's check
// before the whole file is read: a file whose first block does not open to what the check
// wants (a wrong passphrase, a head followed by zeros, any damage there) is refused at once.
// The tag has not been checked, so the refusal cannot tell a wrong passphrase from damage, nor
// from a sealed file that truly holds something else: a file of up to
// kAuthenticatedBeforeRefusal sealed bytes is read whole as before, to give the sentence that
// the tag and the check give; a longer one is refused at once with kWrongPassphrase. Leaves
// the file at the first sealed byte.
Status judge_first_block(File& in, const Key& key, const Nonce& nonce, uint64_t length,
                         const PlainCheck& check) {
    if (!check || length == 0) return ok();
    std::array<uint8_t, kFirstBytesChecked> first{};
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, first.size()));
    const size_t got = KV_TRY(in.read_full(std::span<uint8_t>(first).first(want)));
    if (got != want) return fail(std::string(kWrongPassphrase));  // the file shrank meanwhile
    AeadStream probe(key, nonce);
    probe.decrypt(std::span<uint8_t>(first).first(got));
    const Status judged = check(std::span<const uint8_t>(first).first(got));
    wipe(first);
    if (!judged && length > kAuthenticatedBeforeRefusal) return fail(std::string(kWrongPassphrase));
    return in.seek(kHeaderBytes);
}

}  // namespace

Status seal_file(const std::filesystem::path& plain, const std::filesystem::path& sealed,
                 std::string_view passphrase) {
    return seal_file(plain, sealed, passphrase, SealParams::fresh());
}

Status seal_file(const std::filesystem::path& plain, const std::filesystem::path& sealed,
                 std::string_view passphrase, const SealParams& params) {
    File in = KV_TRY(File::open_to_read(plain));
    if (KV_TRY(in.size()) > kLongestMessage) return fail(std::string(kEncryptionFailed));
    const Key key = KV_TRY(derive_key(passphrase, params.salt));
    Output out(sealed);
    KV_TRY(out.create());
    KV_TRY(out.file().write_all(header_bytes(params)));

    AeadStream stream(key, params.nonce);
    PieceBuffer buffer;
    uint64_t total = 0;
    for (;;) {
        const size_t got = KV_TRY(in.read_full(buffer.span()));
        if (got == 0) break;
        total += got;
        if (total > kLongestMessage) return fail(std::string(kEncryptionFailed));
        std::span<uint8_t> piece = buffer.span().first(got);
        stream.encrypt(piece);
        KV_TRY(out.file().write_all(piece));
        out.file().start_writeback();  // the disk writes while the next piece is sealed
        if (got < kPieceBytes) break;
    }
    KV_TRY(out.file().write_all(stream.finish()));
    KV_TRY(out.file().sync());
    return out.finish();
}

namespace {

Status open_into(const std::filesystem::path& sealed, Output& out, std::string_view passphrase,
                 const PlainCheck& check) {
    File in = KV_TRY(File::open_callers(sealed, kLargestBackup, kBackupTooLarge));
    std::array<uint8_t, kHeaderBytes> head{};
    const size_t got = KV_TRY(in.read_full(head));
    const Header header = KV_TRY(read_header(std::span<const uint8_t>(head).first(got)));
    const uint64_t size = KV_TRY(in.size());
    if (size < kHeaderBytes + kTagBytes || size - kHeaderBytes - kTagBytes > kLongestMessage)
        return fail(std::string(kWrongPassphrase));
    const uint64_t length = size - kHeaderBytes - kTagBytes;
    const Key key = KV_TRY(derive_key(passphrase, header.salt));
    KV_TRY(judge_first_block(in, key, header.nonce, length, check));
    PieceBuffer buffer;

    // First pass: the tag, before anything is written.
    {
        AeadStream stream(key, header.nonce);
        const Tag stored =
            KV_TRY(through_ciphertext(in, length, buffer, [&](std::span<uint8_t> piece) {
                stream.authenticate(piece);
                return ok();
            }));
        if (!same_tag(stream.finish(), stored)) return fail(std::string(kWrongPassphrase));
    }

    // Second pass: the plain bytes, judged by the check before the output exists.
    KV_TRY(in.seek(kHeaderBytes));
    AeadStream stream(key, header.nonce);
    bool first = true;
    auto write_piece = [&](std::span<uint8_t> piece) -> Status {
        stream.decrypt(piece);
        if (first) {
            first = false;
            if (check) KV_TRY(check(piece.first(std::min(piece.size(), kFirstBytesChecked))));
            KV_TRY(out.create());
        }
        return out.file().write_all(piece);
    };
    const Tag stored = KV_TRY(through_ciphertext(in, length, buffer, write_piece));
    if (first) {  // no plain bytes at all
        if (check) KV_TRY(check({}));
        KV_TRY(out.create());
    }
    if (!same_tag(stream.finish(), stored)) return fail(std::string(kWrongPassphrase));
    return out.finish();
}

}  // namespace

Status open_file(const std::filesystem::path& sealed, const std::filesystem::path& plain,
                 std::string_view passphrase, const PlainCheck& check) {
    Output out(plain);
    return open_into(sealed, out, passphrase, check);
}

Status open_file(const std::filesystem::path& sealed, File& plain, std::string_view passphrase,
                 const PlainCheck& check) {
    Output out(plain);
    return open_into(sealed, out, passphrase, check);
}

}  // namespace kv::backup
