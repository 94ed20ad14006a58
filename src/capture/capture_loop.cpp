#include "capture/capture_loop.h"

#include <fmt/format.h>

#include <thread>

#include "base/clock.h"
#include "base/log.h"
#include "base/schedule.h"
#include "base/thread_label.h"
#include "base/unicode.h"
#include "capture/titles.h"
#include "capture/window_reading.h"
#include "meter/meter.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "privacy/never_capture.h"
#include "privacy/storage_cleaning.h"
#include "privacy/work_scope.h"
#include "shots/shots.h"

namespace kv::capture {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

bool same_window(const ActivityKey& a, const ActivityKey& b) {
    return a.app == b.app && a.title == b.title && (!a.url || !b.url || *a.url == *b.url);
}

// Whether the cleaning of the reading's snapshot and of its row hides a secret or a card
// number. The same functions as the hand-off's, so that a rule added to them reaches the
// pictures too. Contacts do not count: a mail window shows addresses whenever it is open, and
// the picture would never be kept; the text beside it still loses them when they are redacted.
bool cleaning_hides_a_secret(const Observation& seen) {
    const ActivityKey key = copy_activity_key(seen);
    if (key.url != seen.url || key.title != clean_title(seen.window_title)) return true;
    if (!seen.text) return false;
    const std::string_view text = base::trim(*seen.text);
    return privacy::clean_for_storage(text, false) != text;
}

std::string_view flag(bool value) {
    return value ? "true" : "false";
}

}  // namespace

LoopSources system_sources(std::function<bool()> org_member) {
    LoopSources s;
    s.total_memory = [] { return platform::total_memory_bytes(); };
    s.ac_line = [] { return platform::ac_line_status(); };
    s.idle = [] { return &platform::this_thread_idle(); };
    s.desktop = [] { return platform::this_thread_desktop(); };
    s.accessibility = &platform::system_accessibility();
    s.org_member = std::move(org_member);
    s.indexed_file = [](store::Store& store, std::string_view name,
                        std::size_t budget) -> Result<std::optional<IndexedFile>> {
        auto found = KV_TRY(store.file_text_by_name(name, budget));
        if (!found) return std::optional<IndexedFile>();
        return std::optional<IndexedFile>(
            IndexedFile{std::move(found->first), std::move(found->second)});
    };
    s.fingerprint = [] { return build_fingerprint(); };
    s.take_picture = [](const fs::path& data_dir, int64_t id, int64_t at) {
        return shots::take_picture(data_dir, id, at);
    };
    s.trivial_discarded = [](std::string_view app) { meter::record_discard(app); };
    s.now_ms = [] { return base::now_ms(); };
    return s;
}

bool is_low_memory(std::optional<uint64_t> total_bytes) {
    return !total_bytes || *total_bytes < kLowMemoryBytes;
}

Interval capture_interval(uint64_t interval_secs, bool low_memory, bool on_battery) {
    uint64_t seconds = std::clamp<uint64_t>(interval_secs, 2, 60);
    if (low_memory) seconds = std::max<uint64_t>(seconds, on_battery ? 12 : 8);
    return {seconds, std::max<int64_t>(static_cast<int64_t>(seconds) * 3'000, kMinGapMs)};
}

bool PowerCache::on_battery(int64_t now_secs, const std::function<platform::AcLine()>& query) {
    // A last query ahead of the clock (it went backwards) is due at once, as every schedule is;
    // the count is the same in seconds as in milliseconds.
    if (queried_at_ != 0 && base::ms_since(queried_at_, now_secs) < kPowerQueryEverySecs)
        return on_battery_;
    on_battery_ = query() == platform::AcLine::Offline;
    queried_at_ = now_secs;
    return on_battery_;
}

std::string fingerprint_of(const fs::path& executable) {
    std::error_code ec;
    auto size = fs::file_size(executable, ec);
    if (ec) return "";
    auto modified = fs::last_write_time(executable, ec);
    if (ec) return "";
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::file_clock::to_sys(modified).time_since_epoch())
                       .count();
    return fmt::format("{}-{}", size, seconds < 0 ? 0 : seconds);
}

std::string build_fingerprint() {
    auto exe = platform::own_executable();
    return exe ? fingerprint_of(*exe) : std::string();
}

CaptureLoop::CaptureLoop(LoopSources sources) : sources_(std::move(sources)) {
    // The hand-off runs under the Store lock; the screenshot helper must not. The request is
    // noted here and carried out once the lock is let go (attach_picture).
    state_.hooks.take_picture = [this](const fs::path& data_dir, int64_t id,
                                       int64_t at) -> std::optional<std::string> {
        picture_ = PictureRequest{data_dir, id, at};
        return std::nullopt;
    };
    state_.hooks.trivial_discarded = [this](std::string_view app) {
        if (sources_.trivial_discarded) sources_.trivial_discarded(app);
    };
}

void CaptureLoop::save_fingerprint(const CaptureShared& shared, const std::string& fingerprint) {
    // Settings first, then the Store, as on every path that holds both; holding the Settings
    // through the save keeps a concurrent change of the Settings from being written over.
    auto settings = base::lock(shared.settings);
    settings->trustedBuild = fingerprint;
    auto store = base::lock(shared.store);
    (void)store->save_settings(*settings);  // a failure is ignored; the next save carries it
}

CaptureLoop::Reading CaptureLoop::read_window(const store::Settings& settings, int64_t now) {
    Reading out;
    platform::DesktopWindows* desktop = sources_.desktop ? sources_.desktop() : nullptr;
    if (!desktop) return out;
    platform::Accessibility& accessibility = *sources_.accessibility;
    auto window = desktop->active_window();
    if (!window) return out;
    auto cheap = windows::probe_foreground(*desktop, accessibility, *window,
                                           settings.readBrowserText, false);
    if (!cheap) return out;
    if (privacy::is_excluded(settings, cheap->app_name, cheap->app_id, cheap->url)) {
        out.excluded = true;
        return out;
    }
    const ActivityKey key = copy_activity_key(*cheap);
    const auto& open = state_.open;
    out.due = !open || key.app != open->key.app || key.title != open->key.title ||
              (key.url && open->key.url && *key.url != *open->key.url) ||
              now - open->last_seen > state_.gap_ms || !open->text_at ||
              base::ms_since(*open->text_at, now) >= kTextIntervalMs;
    out.observation = std::move(cheap);
    if (!out.due) return out;
    auto again = desktop->active_window();
    if (!again) return out;
    auto full =
        windows::probe_foreground(*desktop, accessibility, *again, settings.readBrowserText, true);
    // The user may have switched windows between the two readings: the cheap one stands.
    if (!full || !same_window(copy_activity_key(*full), key)) return out;
    // The full reading knows the address, which the cheap one could not test.
    if (privacy::is_excluded(settings, full->app_name, full->app_id, full->url)) {
        out.observation.reset();
        out.excluded = true;
        return out;
    }
    out.observation = std::move(full);
    return out;
}

void CaptureLoop::document_fallback(store::Store& store, Observation& observation) {
    if (observation.text && base::char_count(*observation.text) >= kDocumentFallbackChars) return;
    auto name = document_from_title(observation.window_title);
    if (!name || !sources_.indexed_file) return;
    auto found = sources_.indexed_file(store, *name, kDocumentTextBudget);
    if (!found || !*found || base::is_blank((*found)->text)) return;
    observation.text = fmt::format("Document: {}\n{}", *name, (*found)->text);
    if (!observation.url) observation.url = "file://" + (*found)->path;
}

void CaptureLoop::attach_picture(const CaptureShared& shared,
                                 const std::optional<Observation>& observation) {
    if (!picture_ || !sources_.take_picture) {
        picture_.reset();
        return;
    }
    PictureRequest request = std::move(*picture_);
    picture_.reset();
    // A picture shows the screen as it is: what the cleaning took out of the snapshot beside it
    // (a token in the address bar, a code in the text) would be in it plainly, and blanking
    // regions of a picture cannot be trusted to find them all. No picture is taken.
    if (!observation || cleaning_hides_a_secret(*observation)) return;
    auto picture = sources_.take_picture(request.data_dir, request.activity_id, request.at);
    if (!picture) return;
    auto store = base::lock(shared.store);
    auto snapshot = store->snapshot_at(request.activity_id, request.at);
    if (snapshot && *snapshot && store->set_snapshot_image(**snapshot, *picture)) return;
    // The snapshot went away meanwhile (its activity deleted), or the row could not take the
    // path: no row points at the file, so it goes too.
    store.release();
    std::error_code ec;
    fs::remove(*picture, ec);
}

milliseconds CaptureLoop::cycle(const CaptureShared& shared) {
    // 1. Settings snapshot; everything below reads this copy.
    const store::Settings settings = *base::lock(shared.settings);
    // 2 to 5. Memory, power, interval, per-cycle copies.
    const bool low_memory = is_low_memory(sources_.total_memory());
    const int64_t clock_ms = sources_.now_ms();
    const bool battery = power_.on_battery(clock_ms / 1000, sources_.ac_line);
    const Interval interval = capture_interval(settings.intervalSecs, low_memory, battery);
    state_.gap_ms = interval.gap_ms;
    state_.redact_contacts = settings.redactContacts;
    state_.screenshots = settings.screenshotsEnabled;
    if (state_.data_dir.empty()) state_.data_dir = shared.db_path.parent_path();
    // 6 to 9. Now, pause, consent, idleness.
    const int64_t now = sources_.now_ms();
    const bool paused = shared.paused.load();
    const bool waiting = sources_.org_member() && settings.orgConsentAt == 0;
    if (waiting && !previous_wait_) KV_INFO(kLog, "capture: waiting for org consent");
    platform::IdleSource* idle_source = sources_.idle ? sources_.idle() : nullptr;
    const uint64_t idle_ms = idle_source ? idle_source->idle_ms().value_or(0) : 0;
    const bool idle =
        static_cast<double>(idle_ms) / 1000.0 >= static_cast<double>(settings.idleMinutes) * 60.0;
    // 10. The build fingerprint.
    if (std::string fingerprint = sources_.fingerprint(); fingerprint != settings.trustedBuild)
        save_fingerprint(shared, fingerprint);
    // 11 to 14. The readings, with no lock held.
    Reading reading;
    if (!paused && !idle && !waiting) reading = read_window(settings, now);
    std::optional<Observation>& observation = reading.observation;

    // 15 to 19. Under the Store lock: the document fallback, the last observation, the hand-off.
    bool changed = false;
    {
        auto store = base::lock(shared.store);
        if (observation && reading.due) {
            document_fallback(*store, *observation);
            // A document's address is tested like any other.
            if (observation->url && privacy::is_excluded(settings, observation->app_name,
                                                         observation->app_id, observation->url)) {
                observation.reset();
                reading.excluded = true;
            }
        }
        if (observation) *base::lock(shared.observation) = *observation;
        const std::string_view scope =
            observation ? privacy::scope_of(settings, observation->app_name, observation->url)
                        : privacy::kPersonal;
        auto observed = observe(state_, *store, observation, now, scope);
        if (observed) {
            changed = *observed;
        } else {
            KV_ERROR(kLog, "capture write failed: {}", observed.error());
        }
    }
    attach_picture(shared, observation);

    // 20. Status, written whole under one hold.
    {
        auto status = base::lock(shared.status);
        status->trusted = true;
        status->idle = idle;
        status->excluded = reading.excluded;
        status->current_app = observation ? std::optional(observation->app_name) : std::nullopt;
        // The front end hears the title as the row stores it, its secrets redacted.
        status->current_title =
            observation ? std::optional(copy_activity_key(*observation).title) : std::nullopt;
        if (state_.open) status->last_capture_at = now;
    }
    // 21. Event.
    if (changed && shared.emit) shared.emit("activity-changed");
    // 22. Heartbeat.
    if (base::ms_since(last_heartbeat_, now) > kHeartbeatMs) {
        KV_INFO(kLog, "capture: alive, trusted={}, idle={}, paused={}, consent={}", flag(true),
                flag(idle), flag(paused), waiting ? "waiting" : "given");
        last_heartbeat_ = now;
    }
    // 23. Sleep.
    previous_wait_ = waiting;
    return waiting ? kConsentWaitSleep : milliseconds(interval.seconds * 1'000);
}

void run_capture_loop(const SharedAccess& access, LoopSources sources) {
    CaptureLoop loop(std::move(sources));
    for (;;) {
        milliseconds sleep{0};
        {
            auto shared = access();
            if (!shared) return;
            sleep = loop.cycle(*shared);
        }
        std::this_thread::sleep_for(sleep);
    }
}

Status spawn_capture_thread(SharedAccess access, std::function<bool()> org_member) {
    auto thread = base::spawn_thread(
        "capture", [access = std::move(access), org_member = std::move(org_member)]() mutable {
            // The platform sources belong to this thread (its own display connection).
            run_capture_loop(access, system_sources(std::move(org_member)));
        });
    if (!thread) return fail("spawn capture thread");
    thread->detach();
    return ok();
}

}  // namespace kv::capture
