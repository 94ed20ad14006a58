#include "runtime/chunk_log.h"

#include <array>
#include <fstream>

#include "json/record.h"
#include "runtime/file_util.h"

namespace kv::runtime {

namespace {

// The file form of the log: "done" as an array, ascending when written.
struct ChunkLogFile {
    uint64_t total = 0;
    uint64_t chunk = 0;
    std::vector<uint64_t> done;

    static const json::Record<ChunkLogFile>& json_record() {
        static const std::array fields{KV_JSON_FIELD(ChunkLogFile, total),
                                       KV_JSON_FIELD(ChunkLogFile, chunk),
                                       KV_JSON_FIELD(ChunkLogFile, done)};
        static const json::Record<ChunkLogFile> record("ChunkLog", fields);
        return record;
    }
};

}  // namespace

Result<ChunkLog> ChunkLog::deserialize(std::string_view text) {
    ChunkLogFile file = KV_TRY(json::from_text<ChunkLogFile>(text));
    return ChunkLog{file.total, file.chunk, std::set<uint64_t>(file.done.begin(), file.done.end())};
}

std::optional<ChunkLog> ChunkLog::load(const std::filesystem::path& file, uint64_t total,
                                       uint64_t chunk) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto log = deserialize(text);
    if (!log || log->total != total || log->chunk != chunk) return std::nullopt;
    if (!log->done.empty() && *log->done.rbegin() >= log->piece_count()) return std::nullopt;
    return std::move(*log);
}

std::string ChunkLog::serialize() const {
    return json::to_text(
        ChunkLogFile{total, chunk, std::vector<uint64_t>(done.begin(), done.end())});
}

Status ChunkLog::save(const std::filesystem::path& file) const {
    return replace_file(file, serialize());
}

uint64_t ChunkLog::piece_count() const {
    if (chunk == 0) return total == 0 ? 0 : 1;
    return total / chunk + (total % chunk != 0);
}

std::vector<Piece> ChunkLog::pieces() const {
    std::vector<Piece> out;
    uint64_t count = piece_count();
    out.reserve(count);
    if (chunk == 0) {
        if (count == 1) out.push_back({0, total});
        return out;
    }
    for (uint64_t i = 0; i < count; ++i)
        out.push_back({i * chunk, std::min((i + 1) * chunk, total)});
    return out;
}

uint64_t ChunkLog::done_bytes() const {
    auto all = pieces();
    uint64_t sum = 0;
    for (uint64_t index : done)
        if (index < all.size()) sum += all[index].length();
    return sum;
}

bool ChunkLog::is_complete() const {
    uint64_t count = piece_count();
    for (uint64_t i = 0; i < count; ++i)
        if (!done.contains(i)) return false;
    return true;
}

uint64_t ChunkLog::leading_run_end() const {
    auto all = pieces();
    uint64_t end = 0;
    for (uint64_t i = 0; i < all.size() && done.contains(i); ++i) end = all[i].end;
    return end;
}

ChunkLog plan_pieces(uint64_t present, uint64_t total, uint64_t chunk) {
    ChunkLog log{total, chunk, {}};
    auto all = log.pieces();
    for (uint64_t i = 0; i < all.size(); ++i)
        if (all[i].end <= present) log.done.insert(i);
    return log;
}

}  // namespace kv::runtime
