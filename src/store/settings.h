// The user's settings: one record of 75 fields that nearly every part of the program reads,
// kept as one JSON document in the settings row `settings` (store/settings_store.h).
//
// The live record sits in the application state behind `base::Guarded<Settings>` and is always
// reached through `base::lock`; a reader that needs more than one field takes a whole copy
// under the lock and uses the copy after releasing it. A copy shares nothing with the record
// it came from. Reading and writing the JSON touch no shared state and run on any thread.
//
// JSON: an object with the camelCase keys below (each member's own name), or an array of the
// 75 values by position in declaration order. Reading is strict about the kind of every value
// and lenient about the set of keys: a missing key takes its default, an unknown key is passed
// over, a key given twice in JSON text is refused, and only `capturePolicy` may be null.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/finite.h"
#include "json/record.h"
#include "store/capture_policy.h"
#include "store/pill_modules.h"
#include "store/pill_spot.h"

namespace kv::store {

// The local chat models that the default record chooses between by total memory.
inline constexpr std::string_view kLargeDefaultModel = "Qwen3-8B-Q4_K_M.gguf";
inline constexpr std::string_view kSmallDefaultModel = "Qwen3-4B-Instruct-2507-Q4_K_M.gguf";
// 16 GiB: at least this much memory takes the larger model.
inline constexpr uint64_t kLargeModelMemoryBytes = 17'179'869'184;

// The default `model` for a machine with this much memory (nothing: the query failed).
[[nodiscard]] std::string_view default_model_for(std::optional<uint64_t> total_memory_bytes);

struct Settings {
    // Times are milliseconds since 1970 (base::now_ms), 0 meaning never.
    uint64_t intervalSecs = 5;
    uint64_t idleMinutes = 5;
    std::vector<std::string> excludedApps;
    std::vector<std::string> excludedUrlPatterns;
    bool readBrowserText = true;
    bool excludeMessaging = true;
    bool excludeEmail = false;
    bool onboardingDone = false;
    bool redactContacts = true;
    std::string model{kSmallDefaultModel};  // `defaults()` chooses by memory
    std::string trustedBuild;
    std::vector<std::string> indexFolders;
    bool indexFiles = false;
    bool keepAudio = false;
    std::string markdownFolder;
    bool contributeLabels = false;
    std::string testerToken;  // a secret: never logged, "(set)" in diagnostics
    int64_t labelsLastSentAt = 0;
    bool backupEnabled = false;
    std::string backupFolder;
    int64_t lastBackupAt = 0;
    std::string meetingLanguage = "auto";
    bool calendarEnabled = false;
    bool notionEnabled = false;
    std::string notionParentPage;  // "(set)" in diagnostics
    int64_t notionLastSyncAt = 0;
    int64_t rawRetentionDays = 30;
    bool meetingNotifications = true;
    bool mailEnabled = false;
    bool mailMemories = false;
    bool contactsEnabled = false;
    int64_t contactsLastSyncAt = 0;
    bool clipboardEnabled = false;
    std::string morningBriefAt = "07:00";
    std::string eveningBriefAt = "19:00";
    bool notchEnabled = true;
    bool pillHideInShares = false;
    bool pillShowWhenIdle = true;
    bool pillIdleSet = false;
    std::vector<PillSpot> pillFree;
    PillModules pillModules;
    uint32_t pillPeekMins = 20;
    std::string pillDensity = "regular";
    bool pillGreeted = false;
    uint32_t pillLayoutV = 0;
    bool thoughtCheckEnabled = false;
    bool diarizeEnabled = false;
    bool screenshotsEnabled = false;
    bool autoListenCalls = false;
    std::string notchPosition = "top-center";
    bool notchPositionChosen = false;
    int64_t notchHiddenUntil = 0;
    int64_t notchHiddenMeeting = 0;
    std::string displayName;
    std::string purposeWhy;
    std::vector<std::string> purposeHow;
    std::map<std::string, json::Finite> signalWeights;
    std::vector<std::string> workApps;
    std::vector<std::string> workUrlPatterns;
    bool workScopeConfirmed = false;
    std::optional<CapturePolicy> capturePolicy;
    bool shareMemories = true;
    bool shareFacts = true;
    bool shareTasks = true;
    bool shareNames = true;
    bool shareMeetings = true;
    bool reportSeen = true;
    std::string engine = "quobel";
    std::string cloudWriteModel;
    std::string cloudAskModel;
    std::string aboutMe;
    std::string recallShortcut;
    std::string dictateShortcut;
    int64_t orgConsentAt = 0;
    int64_t syncNotBefore = 0;

    // The default record, its `model` chosen by the machine's total memory now.
    [[nodiscard]] static Settings defaults();

    // The stored row's text. Refusals end with " at line {} column {}".
    [[nodiscard]] static Result<Settings> from_json_text(std::string_view text);
    // An already parsed value (the `settings` argument of update_settings); no positions.
    [[nodiscard]] static Result<Settings> from_json_value(const json::Value& value);

    // The stored form: compact JSON, all 75 members in declaration order. Also the form in
    // which commands answer with the settings.
    [[nodiscard]] std::string serialize() const;
    // The copy for the diagnostics bundle: indented by two spaces, with `testerToken` and
    // `notionParentPage` shown as "(set)" when they are not empty.
    [[nodiscard]] std::string diagnostics_text() const;

    [[nodiscard]] static const json::Record<Settings>& json_record();

    friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace kv::store
