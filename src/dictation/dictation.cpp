#include "dictation/dictation.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/clock.h"
#include "base/lock.h"
#include "base/log.h"
#include "base/thread_label.h"
#include "base/unicode.h"
#include "base/utf8_lossy.h"
#include "engine/recording.h"
#include "engine/speech_model.h"
#include "meetings/helper_events.h"
#include "meetings/recorder.h"
#include "meetings/transcribe.h"
#include "meetings/wav.h"
#include "platform/clipboard.h"
#include "platform/paste_keys.h"
#include "platform/process.h"
#include "runtime/companions.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "state/shell_services.h"
#include "store/store.h"

namespace kv::dictation {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "kovalune_desktop_lib::dictation";
constexpr std::string_view kNoteName = "Voice note";
constexpr uint64_t kLevelWindowBytes = 640;
constexpr uint64_t kLoudestReadBytes = 3'840'000;
constexpr size_t kShownChars = 160;
constexpr std::string_view kSoundSettings[] = {"pavucontrol", "gnome-control-center"};

base::Guarded<std::optional<fs::path>>& folder_slot() {
    static base::Guarded<std::optional<fs::path>> slot;
    return slot;
}

base::Guarded<Live>& live_slot() {
    static base::Guarded<Live> slot;
    return slot;
}

std::atomic<bool>& finishing() {
    static std::atomic<bool> flag{false};
    return flag;
}

base::Guarded<std::optional<std::function<PasteTools(state::App&)>>>& paste_override() {
    static base::Guarded<std::optional<std::function<PasteTools(state::App&)>>> tools;
    return tools;
}

// Clears the finishing flag on every way out of a finish.
struct Finishing {
    Finishing() { finishing().store(true); }
    ~Finishing() { finishing().store(false); }
    Finishing(const Finishing&) = delete;
    Finishing& operator=(const Finishing&) = delete;
};

std::string language(state::AppState& state) {
    std::string language = base::lock(state.settings)->meetingLanguage;
    return language.empty() ? std::string("auto") : language;
}

uint64_t sound_bytes(const fs::path& wav) {
    std::error_code ec;
    const uint64_t size = fs::file_size(wav, ec);
    if (ec) return 0;
    const uint64_t offset = meetings::wav_data_offset(wav);
    return size > offset ? size - offset : 0;
}

// The segments' texts trimmed, the empty ones dropped, joined with one space.
std::string joined_text(const std::vector<meetings::Segment>& segments) {
    std::string out;
    for (const meetings::Segment& segment : segments) out = append_text(out, segment.text);
    return out;
}

// The whole recording recognised again; the live text when that gives nothing.
std::string last_pass(state::AppState& state, const fs::path& wav, const std::string& live_text) {
    const fs::path model = engine::speech_model_path(state);
    std::error_code ec;
    if (!fs::is_regular_file(model, ec)) return {};
    const std::optional<fs::path> whisper = runtime::whisper_path(state.resource_dir);
    if (!whisper) {
        KV_WARN(kLog, "dictation: last pass: {}; keeping what was heard", "speech engine missing");
        return live_text;
    }
    auto segments = meetings::transcribe(*whisper, model, wav, language(state));
    if (!segments) {
        KV_WARN(kLog, "dictation: last pass: {}; keeping what was heard", segments.error());
        return live_text;
    }
    std::string text = joined_text(*segments);
    return base::is_blank(text) ? live_text : text;
}

void log_sound(const fs::path& wav, uint64_t data, const std::string& text) {
    if (!base::log::enabled(base::log::Level::Info, kLog)) return;
    float loudest = 0;
    if (auto pcm = meetings::read_range(wav, meetings::wav_data_offset(wav),
                                        std::min(data, kLoudestReadBytes)))
        loudest = sound_level(*pcm);
    KV_INFO(kLog, "dictation: {:.1f}s of sound, loudest {:.4f}, {} characters",
            static_cast<double>(data) / 32'000.0, loudest, base::char_count(text));
}

bool on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest = path;
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

}  // namespace

void set_live(Live live) {
    *base::lock(live_slot()) = std::move(live);
}
Live live() {
    return *base::lock(live_slot());
}

PasteTools system_paste_tools(state::App& app) {
    PasteTools tools;
    tools.set_clipboard = [&app](std::string_view text) {
        return app.host().set_clipboard_text(text);
    };
    tools.read_clipboard = [] { return platform::open_clipboard_reader()->read_text(); };
    tools.press_paste = [] { return platform::open_paste_keys()->press_paste(); };
    return tools;
}

void set_paste_tools(std::optional<std::function<PasteTools(state::App&)>> tools) {
    *base::lock(paste_override()) = std::move(tools);
}

bool listening() {
    return base::lock(folder_slot())->has_value();
}

bool is_active() {
    return base::lock(folder_slot())->has_value() || finishing().load();
}

void emit_state(state::App& app, bool active) {
    (void)app.host().emit("dictation-state", shell::Payload{{"active", active}});
}

namespace {

// Without its model dictation cannot start: the download is started (or found running), and
// the answer says what is true of it. A download that fails within moments (no internet) is
// told as failed, with why; one that still runs is "coming down"; one that just landed lets
// the dictation start.
Status wait_for_speech_model(state::App& app, state::AppState& state) {
    if (auto shared = app.state()) engine::spawn_speech_model_fetch(shared);
    const auto until = std::chrono::steady_clock::now() + kQuickFailureWait;
    while (engine::speech_fetch_running().load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (engine::speech_model_present(state)) return ok();
    if (engine::speech_fetch_running().load()) return fail(std::string(kModelComing));
    if (std::optional<std::string> why = engine::speech_fetch_failure())
        return fail(fmt::format(fmt::runtime(kModelNotDownloaded), *why));
    return fail(std::string(kModelComing));
}

}  // namespace

Result<std::string> toggle(state::App& app, state::AppState& state) {
    if (base::lock(folder_slot())->has_value()) return finish(app, state);
    if (finishing().load()) return std::string("finishing");
    if (meetings::recorder_running()) return fail(std::string(kMeetingRecords));
    const engine::Readiness readiness = engine::recording_readiness(state);
    if (!readiness.ready) return fail(readiness.detail);
    if (!engine::speech_model_present(state)) KV_TRY(wait_for_speech_model(app, state));
    const std::optional<fs::path> helper = meetings::audio_helper_path(state.resource_dir);
    if (!helper) return fail(std::string(engine::kRecorderMissing));
    const int64_t start = base::now_ms();
    const fs::path folder = temporary_folder() / fmt::format("{}{}", kFolderPrefix, start);
    // Only this user may read what was said.
    if (::mkdir(folder.c_str(), 0700) != 0)
        return fail(fmt::format("could not make {}: {}", folder.string(), std::strerror(errno)));
    if (Status started = meetings::start_recorder(*helper, folder, 0, start, state.recording, true);
        !started) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        return fail(started.error());
    }
    *base::lock(folder_slot()) = folder;
    emit_state(app, true);
    spawn_live(app, state, folder, start);
    app.windows().notch_update(
        "dictation", "Listening",
        {"Speak. The words appear as you say them, and go in when you stop."});
    KV_INFO(kLog, "dictation: started");
    return std::string("listening");
}

Result<std::string> finish(state::App& app, state::AppState& state) {
    std::optional<fs::path> folder = std::exchange(*base::lock(folder_slot()), std::nullopt);
    if (!folder) return fail("not dictating");
    const Finishing busy;
    (void)meetings::stop_recorder();
    {
        auto status = base::lock(*state.recording);
        status->recording = false;
        status->live_text.clear();
    }
    const fs::path wav = *folder / "mic.wav";
    const uint64_t data = sound_bytes(wav);
    const Live heard = live();
    const uint64_t uncovered = data > heard.covered ? data - heard.covered : 0;
    const std::string text = uncovered >= kUncoveredBytes || base::is_blank(heard.text)
                                 ? last_pass(state, wav, heard.text)
                                 : heard.text;
    log_sound(wav, data, text);
    std::error_code ec;
    fs::remove_all(*folder, ec);
    set_live({});
    emit_state(app, false);
    if (text.empty()) {
        app.windows().notch_update(
            "help", "Nothing was heard",
            {"The microphone was open but no speech came through. Check the microphone in "
             "your desktop's sound settings."});
        return std::string("empty");
    }
    const PasteTools tools = [&] {
        auto chosen = *base::lock(paste_override());
        return chosen ? (*chosen)(app) : system_paste_tools(app);
    }();
    // The note first: words that the focused program could not take are still the user's
    // words, and a paste that fails must not take them with it.
    Result<int64_t> kept =
        base::lock(state.store)->add_note(text, std::max<int64_t>(base::now_ms(), 0), kNoteName);
    if (kept)
        state.engine_wake->store(true);
    else
        KV_WARN(kLog, "dictation: could not keep the note: {}", kept.error());
    if (Status pasted = paste_text(tools, text); !pasted) {
        if (!kept) return fail(pasted.error());  // nothing was kept: the error says it all
        KV_WARN(kLog, "dictation: could not put the words in: {}", pasted.error());
        app.windows().notch_update("help", "Kept in Kovalune, not put in",
                                   {std::string(base::first_chars(text, kShownChars)),
                                    fmt::format("The words could not be typed: {}", pasted.error()),
                                    "Saved as a voice note, whether or not your cursor took it."});
        return text;
    }
    app.windows().notch_update("help", "Put in, and kept in Kovalune",
                               {std::string(base::first_chars(text, kShownChars)),
                                "Saved as a voice note, whether or not your cursor took it."});
    (void)app.host().emit("dictation-done", shell::Payload{{"text", text}});
    KV_INFO(kLog, "dictation: inserted {} chars", base::char_count(text));
    return text;
}

bool should_finish(state::AppState& state, int64_t started_at, uint64_t quiet_bytes, int64_t now) {
    now = std::max<int64_t>(now, 0);
    if (now - started_at > kLongestMs - 1) {
        KV_INFO(kLog, "dictation: five minutes, putting in what there is");
        return true;
    }
    if (base::is_blank(base::lock(live_slot())->text)) return false;
    const std::optional<int64_t> last_sound = base::lock(*state.recording)->last_sound_at;
    if (last_sound && *last_sound >= started_at && now - *last_sound > kSilenceMs - 1) return true;
    return quiet_bytes >= kQuietEndBytes;
}

bool should_finish(state::AppState& state, int64_t started_at, uint64_t quiet_bytes) {
    return should_finish(state, started_at, quiet_bytes, base::now_ms());
}

Status paste_text(const PasteTools& tools, std::string_view text) {
    const std::optional<std::string> earlier = tools.read_clipboard();
    KV_TRY(tools.set_clipboard(text));
    std::this_thread::sleep_for(tools.before);
    const Status pressed = tools.press_paste();
    // Even when the keys could not be sent: the dictated text must not stay in place of what
    // the user had copied.
    if (pressed) std::this_thread::sleep_for(tools.after);
    if (earlier) {
        const std::optional<std::string> now = tools.read_clipboard();
        if (now && *now == text) (void)tools.set_clipboard(*earlier);
    }
    return pressed;
}

fs::path temporary_folder() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && *tmp) return tmp;
    std::error_code ec;
    fs::path system = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : system;
}

void clear_stale(const fs::path& folder) {
    const std::optional<fs::path> running = *base::lock(folder_slot());
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec) return;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(kFolderPrefix) || !base::is_valid_utf8(name)) continue;
        if (running && *running == entry.path()) continue;
        struct stat info {};
        // lstat: a link named like a dictation folder is not followed, and is not ours.
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::getuid())
            continue;
        std::error_code removed;
        fs::remove_all(entry.path(), removed);
        if (!removed) KV_INFO(kLog, "dictation: cleared a recording left behind by an earlier run");
    }
}

void clear_stale() {
    clear_stale(temporary_folder());
}

void finish_by_itself(state::App& app, state::AppState& state) {
    if (Result<std::string> done = finish(app, state); !done)
        KV_WARN(kLog, "dictation: finishing by itself: {}", done.error());
}

void microphone_refused(state::App& app, state::AppState& state) {
    (void)finish(app, state);
    microphone_help(app);
}

void microphone_failed(state::App& app, state::AppState& state) {
    std::string why = base::lock(*state.recording)->detail;
    constexpr std::string_view prefix = "microphone: ";
    if (why.starts_with(prefix)) why.erase(0, prefix.size());
    if (why.empty()) why = "the sound server did not answer";
    (void)finish(app, state);
    app.windows().notch_update("help", "Kovalune cannot hear you",
                               {fmt::format(fmt::runtime(kNoSoundRecorded), why)});
}

void microphone_help(state::App& app) {
    app.windows().notch_update(
        "help", "Kovalune cannot hear you",
        {"The microphone is off for Kovalune. Choose the input device in your desktop's sound "
         "settings, and try again."});
    for (std::string_view program : kSoundSettings) {
        if (!on_path(program)) continue;
        if (!app.host().ask_yes_no(
                "Kovalune cannot hear you",
                "The microphone is off for Kovalune. Open the sound settings to choose the input "
                "device?"))
            return;
        platform::SpawnOptions options;
        options.argv = {std::string(program)};
        if (program == "gnome-control-center") options.argv.emplace_back("sound");
        options.search_path = true;
        if (auto child = platform::spawn(options); !child)
            KV_WARN(kLog, "dictation: could not open the sound settings: {}", child.error());
        return;
    }
}

float sound_level(std::span<const uint8_t> pcm) {
    float loudest = 0;
    const size_t whole = pcm.size() & ~size_t{1};
    for (size_t at = 0; at < whole; at += kLevelWindowBytes) {
        const size_t end = std::min<size_t>(whole, at + kLevelWindowBytes);
        double sum = 0;
        for (size_t i = at; i < end; i += 2) {
            const auto sample =
                static_cast<int16_t>(static_cast<uint16_t>(pcm[i] | (pcm[i + 1] << 8)));
            const double scaled = sample / 32'768.0;
            sum += scaled * scaled;
        }
        const double samples = static_cast<double>((end - at) / 2);
        loudest = std::max(loudest, static_cast<float>(std::sqrt(sum / samples)));
    }
    return loudest;
}

void install_dictation_services() {
    state::change_shell_services([](state::ShellServices& services) {
        services.dictation_toggle = [](state::App& app, state::AppState& state) {
            return toggle(app, state);
        };
        services.dictation_active = [] { return is_active(); };
    });
}

}  // namespace kv::dictation
