#include "store/settings.h"

#include "platform/memory.h"

namespace kv::store {

std::string_view default_model_for(std::optional<uint64_t> total_memory_bytes) {
    if (total_memory_bytes && *total_memory_bytes >= kLargeModelMemoryBytes)
        return kLargeDefaultModel;
    return kSmallDefaultModel;
}

Settings Settings::defaults() {
    Settings settings;
    settings.model = default_model_for(platform::total_memory_bytes());
    return settings;
}

const json::Record<Settings>& Settings::json_record() {
    // Declaration order: the order of the written members and of the array form.
    static const std::array fields{
        KV_JSON_FIELD(Settings, intervalSecs),
        KV_JSON_FIELD(Settings, idleMinutes),
        KV_JSON_FIELD(Settings, excludedApps),
        KV_JSON_FIELD(Settings, excludedUrlPatterns),
        KV_JSON_FIELD(Settings, readBrowserText),
        KV_JSON_FIELD(Settings, excludeMessaging),
        KV_JSON_FIELD(Settings, excludeEmail),
        KV_JSON_FIELD(Settings, onboardingDone),
        KV_JSON_FIELD(Settings, redactContacts),
        KV_JSON_FIELD(Settings, model),
        KV_JSON_FIELD(Settings, trustedBuild),
        KV_JSON_FIELD(Settings, indexFolders),
        KV_JSON_FIELD(Settings, indexFiles),
        KV_JSON_FIELD(Settings, keepAudio),
        KV_JSON_FIELD(Settings, markdownFolder),
        KV_JSON_FIELD(Settings, contributeLabels),
        KV_JSON_FIELD(Settings, testerToken),
        KV_JSON_FIELD(Settings, labelsLastSentAt),
        KV_JSON_FIELD(Settings, backupEnabled),
        KV_JSON_FIELD(Settings, backupFolder),
        KV_JSON_FIELD(Settings, lastBackupAt),
        KV_JSON_FIELD(Settings, meetingLanguage),
        KV_JSON_FIELD(Settings, calendarEnabled),
        KV_JSON_FIELD(Settings, notionEnabled),
        KV_JSON_FIELD(Settings, notionParentPage),
        KV_JSON_FIELD(Settings, notionLastSyncAt),
        KV_JSON_FIELD(Settings, rawRetentionDays),
        KV_JSON_FIELD(Settings, meetingNotifications),
        KV_JSON_FIELD(Settings, mailEnabled),
        KV_JSON_FIELD(Settings, mailMemories),
        KV_JSON_FIELD(Settings, contactsEnabled),
        KV_JSON_FIELD(Settings, contactsLastSyncAt),
        KV_JSON_FIELD(Settings, clipboardEnabled),
        KV_JSON_FIELD(Settings, morningBriefAt),
        KV_JSON_FIELD(Settings, eveningBriefAt),
        KV_JSON_FIELD(Settings, notchEnabled),
        KV_JSON_FIELD(Settings, pillHideInShares),
        KV_JSON_FIELD(Settings, pillShowWhenIdle),
        KV_JSON_FIELD(Settings, pillIdleSet),
        KV_JSON_FIELD(Settings, pillFree),
        KV_JSON_FIELD(Settings, pillModules),
        KV_JSON_FIELD(Settings, pillPeekMins),
        KV_JSON_FIELD(Settings, pillDensity),
        KV_JSON_FIELD(Settings, pillGreeted),
        KV_JSON_FIELD(Settings, pillLayoutV),
        KV_JSON_FIELD(Settings, thoughtCheckEnabled),
        KV_JSON_FIELD(Settings, diarizeEnabled),
        KV_JSON_FIELD(Settings, screenshotsEnabled),
        KV_JSON_FIELD(Settings, autoListenCalls),
        KV_JSON_FIELD(Settings, notchPosition),
        KV_JSON_FIELD(Settings, notchPositionChosen),
        KV_JSON_FIELD(Settings, notchHiddenUntil),
        KV_JSON_FIELD(Settings, notchHiddenMeeting),
        KV_JSON_FIELD(Settings, displayName),
        KV_JSON_FIELD(Settings, purposeWhy),
        KV_JSON_FIELD(Settings, purposeHow),
        KV_JSON_FIELD(Settings, signalWeights),
        KV_JSON_FIELD(Settings, workApps),
        KV_JSON_FIELD(Settings, workUrlPatterns),
        KV_JSON_FIELD(Settings, workScopeConfirmed),
        KV_JSON_FIELD(Settings, capturePolicy),
        KV_JSON_FIELD(Settings, shareMemories),
        KV_JSON_FIELD(Settings, shareFacts),
        KV_JSON_FIELD(Settings, shareTasks),
        KV_JSON_FIELD(Settings, shareNames),
        KV_JSON_FIELD(Settings, shareMeetings),
        KV_JSON_FIELD(Settings, reportSeen),
        KV_JSON_FIELD(Settings, engine),
        KV_JSON_FIELD(Settings, cloudWriteModel),
        KV_JSON_FIELD(Settings, cloudAskModel),
        KV_JSON_FIELD(Settings, aboutMe),
        KV_JSON_FIELD(Settings, recallShortcut),
        KV_JSON_FIELD(Settings, dictateShortcut),
        KV_JSON_FIELD(Settings, orgConsentAt),
        KV_JSON_FIELD(Settings, syncNotBefore),
    };
    static const json::Record<Settings> record("Settings", fields, &Settings::defaults);
    return record;
}

Result<Settings> Settings::from_json_text(std::string_view text) {
    return json::from_text<Settings>(text);
}

Result<Settings> Settings::from_json_value(const json::Value& value) {
    return json::from_value<Settings>(value);
}

std::string Settings::serialize() const {
    return json::to_text(*this);
}

std::string Settings::diagnostics_text() const {
    Settings shown = *this;
    for (std::string* secret : {&shown.testerToken, &shown.notionParentPage})
        if (!secret->empty()) *secret = "(set)";
    return json::to_text(shown, 2);
}

}  // namespace kv::store
