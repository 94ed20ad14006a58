#include "clipboard/watcher.h"

#include <unicode/uchar.h>

#include <array>
#include <thread>

#include "base/clock.h"
#include "base/log.h"
#include "base/thread_label.h"
#include "base/unicode.h"
#include "capture/window_reading.h"
#include "privacy/never_capture.h"
#include "privacy/storage_cleaning.h"
#include "store/hash.h"

namespace kv::clipboard {
namespace {

// The published beginnings of credentials: OpenAI and Anthropic secret keys ("sk-",
// "sk-ant-"), GitHub personal access tokens (classic and fine-grained), Slack tokens, AWS
// access key ids (long-term and temporary), Notion integration tokens (current and older
// form), and JSON Web Tokens (base64url of '{"').
constexpr std::array<std::string_view, 13> kCredentialPrefixes = {
    "sk-",   "ghp_", "github_pat_", "xoxb-", "xoxp-",   "xoxa-", "xoxr-",
    "xoxs-", "AKIA", "ASIA",        "ntn_",  "secret_", "eyJ"};

bool has_alphabetic(std::string_view text) {
    for (size_t at = 0; at < text.size();)
        if (u_hasBinaryProperty(static_cast<UChar32>(base::next_char(text, at)), UCHAR_ALPHABETIC))
            return true;
    return false;
}

}  // namespace

bool looks_like_secret(std::string_view text) {
    text = base::trim(text);
    bool ascii_digit = false, ascii_letter = false, other = false;
    std::size_t chars = 0;
    for (size_t at = 0; at < text.size();) {
        char32_t c = base::next_char(text, at);
        ++chars;
        if (base::is_white_space(c)) return false;
        if (c >= '0' && c <= '9') ascii_digit = true;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ascii_letter = true;
        if (!base::is_letter_or_digit(c)) other = true;
    }
    if (chars < 12 || chars > 200) return false;
    for (std::string_view prefix : kCredentialPrefixes)
        if (text.starts_with(prefix)) return true;
    if (!ascii_digit || !ascii_letter) return false;
    if (other) return true;
    return chars >= 24;
}

WatcherSources system_sources() {
    WatcherSources s;
    // Opened on the watcher's thread at its first pass, on that thread's own connection.
    auto reader = std::make_shared<std::unique_ptr<platform::ClipboardReader>>();
    s.clipboard = [reader]() -> platform::ClipboardReader* {
        if (!*reader) *reader = platform::open_clipboard_reader();
        return reader->get();
    };
    s.desktop = [] { return platform::this_thread_desktop(); };
    s.accessibility = &platform::system_accessibility();
    s.now_ms = [] { return base::now_ms(); };
    return s;
}

bool ClipboardWatcher::copied_from_excluded(const store::Settings& settings,
                                            const ClipboardShared& shared) {
    platform::DesktopWindows* desktop = sources_.desktop ? sources_.desktop() : nullptr;
    if (!desktop) return false;
    auto window = desktop->active_window();
    if (!window) return false;
    auto front = capture::windows::probe_foreground(*desktop, *sources_.accessibility, *window,
                                                    false, false);
    if (!front) return false;
    if (privacy::is_excluded(settings, front->app_name, front->app_id, std::nullopt)) return true;
    // The program may be captured; the page it shows may not. The capture loop's last reading
    // of this same window knows its address; else the address alone is read (not kept).
    std::optional<std::string> address;
    {
        auto last = base::lock(shared.observation);
        if (*last && (*last)->app_name == front->app_name &&
            (*last)->window_title == front->window_title)
            address = (*last)->url;
    }
    if (!address && sources_.accessibility)
        address = capture::windows::read_address(*desktop, *sources_.accessibility, *window);
    return address && privacy::is_excluded(settings, front->app_name, front->app_id, address);
}

Pass ClipboardWatcher::pass(const ClipboardShared& shared) {
    const bool paused = shared.paused.load();
    const bool paused_before = std::exchange(paused_before_, paused);
    if (!base::lock(shared.settings)->clipboardEnabled) return Pass::Off;
    platform::ClipboardReader* reader = sources_.clipboard ? sources_.clipboard() : nullptr;
    auto text = reader ? reader->read_text() : std::nullopt;
    if (!text) return Pass::NoText;
    std::string hash = store::sha256_hex(*text);
    if (!last_hash_) {
        last_hash_ = std::move(hash);  // what was on the clipboard already is never kept
        return Pass::First;
    }
    if (hash == *last_hash_) return Pass::Same;
    last_hash_ = std::move(hash);  // remembered before any test: a refused text stays known
    // Copied during a pause (seen now, or since the pass before, when capture was paused).
    if (paused || paused_before) return Pass::Paused;

    std::string_view trimmed = base::trim(*text);
    if (base::char_count(trimmed) < kMinChars || looks_like_secret(trimmed) ||
        !has_alphabetic(trimmed))
        return Pass::Refused;
    const store::Settings settings = *base::lock(shared.settings);
    if (copied_from_excluded(settings, shared)) return Pass::Excluded;

    const std::string kept =
        privacy::clean_for_storage(base::first_chars(trimmed, kKeptChars), settings.redactContacts);
    const int64_t now = sources_.now_ms();
    auto stored = base::lock(shared.store)->add_clipboard_text(kept, now, kJoinWindowMs);
    if (!stored) {
        KV_WARN(kLog, "clipboard: {}", stored.error());
        return Pass::Failed;
    }
    KV_INFO(kLog, "clipboard: kept {} chars", base::char_count(kept));
    return Pass::Stored;
}

void watch(const SharedAccess& access, WatcherSources sources) {
    ClipboardWatcher watcher(std::move(sources));
    for (;;) {
        std::this_thread::sleep_for(kPassEvery);
        auto shared = access();
        if (!shared) return;
        (void)watcher.pass(*shared);
    }
}

Status spawn_clipboard_watcher(SharedAccess access) {
    auto thread = base::spawn_thread(
        "clipboard", [access = std::move(access)] { watch(access, system_sources()); });
    if (!thread) return fail("spawn clipboard");
    thread->detach();
    return ok();
}

}  // namespace kv::clipboard
