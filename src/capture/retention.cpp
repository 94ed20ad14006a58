#include "capture/retention.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "base/path_inside.h"
#include "base/schedule.h"

namespace kv::capture {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";

// Deletes the pictures that are due; the ids of the snapshots whose picture is gone.
std::vector<int64_t> remove_pictures(const std::vector<store::SnapshotImage>& images,
                                     const fs::path& shots) {
    std::vector<int64_t> gone;
    for (const store::SnapshotImage& image : images) {
        const fs::path picture(image.path);
        std::error_code error;
        const fs::path absolute = fs::absolute(picture, error);
        // Only inside the shots folder: a database restored from another computer must not
        // point the sweep at this one's files.
        if (error || !base::path_inside(absolute, shots) ||
            fs::is_directory(fs::symlink_status(picture, error))) {
            gone.push_back(image.snapshot_id);  // not a picture of ours: only the reference goes
            continue;
        }
        fs::remove(picture, error);
        if (!error || !fs::exists(fs::symlink_status(picture, error)))
            gone.push_back(image.snapshot_id);
    }
    return gone;
}

// now − days × one day, without overflow for absurd day counts (now is never negative).
int64_t cutoff_for(int64_t now, int64_t days) {
    if (days > std::numeric_limits<int64_t>::max() / kDayMs)
        return std::numeric_limits<int64_t>::min();
    return now - days * kDayMs;
}

}  // namespace

base::Guarded<std::optional<int64_t>>& last_retention_sweep() {
    static base::Guarded<std::optional<int64_t>> last;
    return last;
}

std::vector<std::string> spared_sources(std::span<const std::string> connector_names) {
    std::vector<std::string> names = {"Meeting", "Note", "Voice note"};
    names.insert(names.end(), connector_names.begin(), connector_names.end());
    return names;
}

bool retention_sweep(base::Guarded<store::Settings>& settings, base::Guarded<store::Store>& store,
                     std::span<const std::string> connector_names, int64_t now,
                     base::Guarded<std::optional<int64_t>>& last_sweep) {
    const int64_t days = base::lock(settings)->rawRetentionDays;
    if (days <= 0) return false;
    {
        auto last = base::lock(last_sweep);
        if (*last && base::ms_since(**last, now) < kDayMs) return false;
        *last = now;
    }
    const std::vector<std::string> spared = spared_sources(connector_names);
    const int64_t cutoff = cutoff_for(now, days);

    {
        auto db = base::lock(store);
        std::error_code error;
        const fs::path data_dir = fs::absolute(db->path(), error).parent_path();
        if (auto images = db->old_snapshot_images(cutoff); images && !images->empty()) {
            const std::vector<int64_t> gone = remove_pictures(*images, data_dir / "shots");
            if (db->clear_snapshot_images(gone) && !gone.empty())
                KV_INFO(kLog, "retention: removed {} pictures older than {} days", gone.size(),
                        days);
        }
    }

    auto db = base::lock(store);
    auto pruned = db->prune_old_snapshots(cutoff, spared);
    if (!pruned) {
        KV_WARN(kLog, "retention: {}", pruned.error());
        return false;
    }
    if (*pruned == 0) return false;
    KV_INFO(kLog, "retention: removed raw text of {} snapshots older than {} days", *pruned, days);
    return true;
}

}  // namespace kv::capture
