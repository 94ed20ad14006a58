// A Settings record in which every one of the 75 fields differs from its default, with the
// texts that writers get wrong: quotes, backslashes, control characters and non-ASCII text.
#pragma once

#include "store/settings.h"

namespace kv::testing {

inline store::Settings sample_settings() {
    store::Settings s;
    s.intervalSecs = 18446744073709551615u;
    s.idleMinutes = 0;
    s.excludedApps = {"Signal", "Signal", "1Password \"7\""};
    s.excludedUrlPatterns = {"*://mail.example.com/*"};
    s.readBrowserText = false;
    s.excludeMessaging = false;
    s.excludeEmail = true;
    s.onboardingDone = true;
    s.redactContacts = false;
    s.model = "custom-model.gguf";
    s.trustedBuild = "12345:1700000000";
    s.indexFolders = {"/home/ann/Docs", "C:\\Users\\Ann\\Notes"};
    s.indexFiles = true;
    s.keepAudio = true;
    s.markdownFolder = "/home/ann/Vault/Kovalune";
    s.contributeLabels = true;
    s.testerToken = "tt_secret_42";
    s.labelsLastSentAt = 1700000000001;
    s.backupEnabled = true;
    s.backupFolder = "/media/backup";
    s.lastBackupAt = 1700000000002;
    s.meetingLanguage = "de";
    s.calendarEnabled = true;
    s.notionEnabled = true;
    s.notionParentPage = "https://www.notion.so/Meeting-notes-0123456789abcdef";
    s.notionLastSyncAt = 1700000000003;
    s.rawRetentionDays = -1;
    s.meetingNotifications = false;
    s.mailEnabled = true;
    s.mailMemories = true;
    s.contactsEnabled = true;
    s.contactsLastSyncAt = 1700000000004;
    s.clipboardEnabled = true;
    s.morningBriefAt = "06:30";
    s.eveningBriefAt = "";
    s.notchEnabled = false;
    s.pillHideInShares = true;
    s.pillShowWhenIdle = false;
    s.pillIdleSet = true;
    s.pillFree = {{"display-HDMI-1", 100.0, 50.5, "right", "bottom"},
                  {"display-0-0", -0.25, 3.0, "left", "top"}};
    s.pillModules.live = false;
    s.pillModules.recap = false;
    s.pillPeekMins = 4294967295u;
    s.pillDensity = "compact";
    s.pillGreeted = true;
    s.pillLayoutV = 3;
    s.thoughtCheckEnabled = true;
    s.diarizeEnabled = true;
    s.screenshotsEnabled = true;
    s.autoListenCalls = true;
    s.notchPosition = "menubar";
    s.notchPositionChosen = true;
    s.notchHiddenUntil = 1700000000005;
    s.notchHiddenMeeting = -9223372036854775807 - 1;
    s.displayName = "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
    s.purposeWhy = "Line one\nline two\ttabbed \\ backslash \"quoted\" \x01 bell\x7f";
    s.purposeHow = {"Be kind", "", "Ship \xE2\x9C\x93"};
    s.signalWeights = {{"recency", json::Finite(0.1)},
                       {"owner", json::Finite(-2.5)},
                       {"", json::Finite(3.0)},
                       {"big", json::Finite(1e300)}};
    s.workApps = {"code"};
    s.workUrlPatterns = {"*.corp.example/*"};
    s.workScopeConfirmed = true;
    s.capturePolicy =
        store::CapturePolicy{"org-1",     1700000000006, {"code"}, {"*.corp/*"}, {"steam"},
                             {"*poker*"}, "Note \"n\"",  true,     true,         "team"};
    s.shareMemories = false;
    s.shareFacts = false;
    s.shareTasks = false;
    s.shareNames = false;
    s.shareMeetings = false;
    s.reportSeen = false;
    s.engine = "ownkey";
    s.cloudWriteModel = "gpt-x";
    s.cloudAskModel = "claude-y";
    s.aboutMe = "I write \"code\".\r\nMostly.";
    s.recallShortcut = "Ctrl+Alt+K";
    s.dictateShortcut = "Ctrl+Alt+D";
    s.orgConsentAt = 1700000000007;
    s.syncNotBefore = 1700000000008;
    return s;
}

}  // namespace kv::testing
