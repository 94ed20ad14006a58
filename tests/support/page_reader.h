// The test's own reader of an encrypted database's bytes: every page of the file and every
// frame of its write-ahead log, decrypted with the raw database key as SQLCipher 4 writes
// them (AES-256-CBC over 4096-byte pages; the last 80 bytes of a page hold its IV and HMAC,
// the first 16 bytes of page 1 the salt). It sees what no query reaches: free pages, the
// unused space inside pages, old segments of a full-text index, old page images in the log.
// Nothing of SQLite is used, so nothing is hidden by its own view of the file.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::testing {

struct DecryptedPage {
    std::string where;  // "memory.db page 7", "memory.db-wal frame 3 (page 7)"
    std::string bytes;  // the page's plain bytes, without its IV and HMAC
};

namespace page_reader_detail {

inline constexpr size_t kPageSize = 4096;
inline constexpr size_t kReserve = 80;  // IV (16) and HMAC-SHA512 (64)
inline constexpr size_t kSaltSize = 16;

inline std::string decrypt_page(std::string_view page, uint32_t number,
                                std::span<const uint8_t> key) {
    const size_t from = number == 1 ? kSaltSize : 0;
    const size_t end = kPageSize - kReserve;
    const auto* iv = reinterpret_cast<const unsigned char*>(page.data() + end);
    std::string plain(end - from, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int written = 0;
    if (ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1)
        (void)EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &written,
                                reinterpret_cast<const unsigned char*>(page.data() + from),
                                static_cast<int>(end - from));
    EVP_CIPHER_CTX_free(ctx);
    return plain;
}

inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace page_reader_detail

// The decrypted pages of `db` and the frames of `db`-wal (when there is one), in file order.
// `key` is the 32-byte raw key the store hands the codec.
inline std::vector<DecryptedPage> decrypted_pages(const std::filesystem::path& db,
                                                  std::span<const uint8_t> key) {
    using namespace page_reader_detail;
    std::vector<DecryptedPage> pages;
    const std::string file = file_bytes(db);
    const std::string name = db.filename().string();
    for (size_t at = 0; at + kPageSize <= file.size(); at += kPageSize) {
        const auto number = static_cast<uint32_t>(at / kPageSize + 1);
        pages.push_back({name + " page " + std::to_string(number),
                         decrypt_page(std::string_view(file).substr(at, kPageSize), number, key)});
    }
    // The log: a 32-byte header, then frames of a 24-byte header (the page number first, big
    // endian) and one page.
    const std::string wal = file_bytes(db.string() + "-wal");
    constexpr size_t kWalHeader = 32, kFrameHeader = 24;
    size_t frame = 0;
    for (size_t at = kWalHeader; at + kFrameHeader + kPageSize <= wal.size();
         at += kFrameHeader + kPageSize, ++frame) {
        const auto* h = reinterpret_cast<const unsigned char*>(wal.data() + at);
        const uint32_t number = (uint32_t{h[0]} << 24) | (uint32_t{h[1]} << 16) |
                                (uint32_t{h[2]} << 8) | uint32_t{h[3]};
        pages.push_back({name + "-wal frame " + std::to_string(frame) + " (page " +
                             std::to_string(number) + ")",
                         decrypt_page(std::string_view(wal).substr(at + kFrameHeader, kPageSize),
                                      number, key)});
    }
    return pages;
}

// Where the pages hold `word` in any letter case of ASCII.
inline std::vector<std::string> pages_holding(const std::vector<DecryptedPage>& pages,
                                              std::string_view word) {
    std::string lowered(word);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::vector<std::string> found;
    for (const DecryptedPage& page : pages) {
        std::string bytes = page.bytes;
        std::transform(bytes.begin(), bytes.end(), bytes.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (bytes.find(lowered) != std::string::npos) found.push_back(page.where);
    }
    return found;
}

}  // namespace kv::testing
