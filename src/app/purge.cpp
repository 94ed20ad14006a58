#include "app/purge.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/path_inside.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPicturesOf =
    "SELECT s.image FROM snapshots s JOIN activities a ON a.id = s.activity_id "
    "WHERE a.app_name = ?1 COLLATE NOCASE AND s.image IS NOT NULL AND s.image <> ''";
constexpr std::string_view kDeleteActivities =
    "DELETE FROM activities WHERE app_name = ?1 COLLATE NOCASE";

}  // namespace

void forget_vector_indexes(store::Store& store) {
    store.drop_vector_cache();
}

Status purge_never_captured(store::Store& store, std::span<const std::string_view> names,
                            const fs::path& shots_dir) {
    auto& db = store.db();
    for (std::string_view name : names) {
        std::vector<fs::path> pictures;
        auto* query = KV_TRY(db.cached(kPicturesOf));
        query->bind(1, name);
        while (KV_TRY(query->step())) pictures.emplace_back(query->text(0));
        query->reset();

        auto* remove = KV_TRY(db.cached(kDeleteActivities));
        remove->bind(1, name);
        KV_TRY(remove->run());

        for (const auto& picture : pictures) {
            std::error_code ignored;
            // The row is data: it must not be able to point the purge at any other file.
            if (base::path_inside(picture, shots_dir) &&
                !fs::is_directory(fs::symlink_status(picture, ignored)))
                fs::remove(picture, ignored);
        }
    }
    return ok();
}

}  // namespace kv::app
