#include "privacy/never_capture.h"

#include <algorithm>

#include "base/unicode.h"
#include "sensitive/scan_text.h"

namespace kv::privacy {

// The lists name the programs of every desktop the program is made for, not only Linux's: the
// system's own prompts, lock and password screens of macOS and Windows sit beside the password
// managers that run everywhere. A stored database, a synced setting or an organisation's policy
// may come from another system, and a name that never shows on this one costs nothing here;
// the lists are the fixed part of the never-capture rule, so they are kept whole.
const std::array<std::string_view, 30> kNeverCaptureApps = {
    "Kovalune",
    "kovalune-desktop",
    "Kovalune Companion",
    "SecurityAgent",
    "coreautha",
    "loginwindow",
    "ScreenSaverEngine",
    "screencaptureui",
    "Screenshot",
    "universalAccessAuthWarn",
    "UserNotificationCenter",
    "CoreServicesUIAgent",
    "Dock",
    "Control Center",
    "Notification Center",
    "Spotlight",
    "SystemUIServer",
    "WindowManager",
    "Keychain Access",
    "Passwords",
    "1Password",
    "1Password 7",
    "Bitwarden",
    "Dashlane",
    "LastPass",
    "KeePassXC",
    "LockApp",
    "Windows Security",
    "CredentialUIBroker",
    "User Account Control",
};

const std::array<std::string_view, 24> kNeverCaptureAppIds = {
    "com.kovalune.desktop",
    "com.kovalune.companion",
    "com.apple.SecurityAgent",
    "com.apple.LocalAuthentication.UIAgent",
    "com.apple.loginwindow",
    "com.apple.ScreenSaver.Engine",
    "com.apple.screencaptureui",
    "com.apple.accessibility.universalAccessAuthWarn",
    "com.apple.UserNotificationCenter",
    "com.apple.CoreServicesUIAgent",
    "com.apple.dock",
    "com.apple.controlcenter",
    "com.apple.notificationcenterui",
    "com.apple.Spotlight",
    "com.apple.systemuiserver",
    "com.apple.WindowManager",
    "com.apple.keychainaccess",
    "com.apple.Passwords",
    "com.1password.1password",
    "com.agilebits.onepassword7",
    "com.bitwarden.desktop",
    "com.dashlane.dashlanephonefinal",
    "com.lastpass.LastPass",
    "org.keepassxc.keepassxc",
};

const std::array<std::string_view, 6> kMessagingApps = {"Messages", "WhatsApp",  "Telegram",
                                                        "Signal",   "Messenger", "Discord"};

const std::array<std::string_view, 7> kMessagingSites = {
    "web.whatsapp.com",     "web.telegram.org",     "messenger.com",       "facebook.com/messages",
    "instagram.com/direct", "discord.com/channels", "messages.google.com",
};

const std::array<std::string_view, 5> kMailApps = {"Mail", "Microsoft Outlook", "Spark", "Airmail",
                                                   "Mimestream"};

const std::array<std::string_view, 6> kMailSites = {
    "mail.google.com",       "outlook.live.com", "outlook.office.com",
    "outlook.office365.com", "mail.yahoo.com",   "mail.proton.me",
};

bool name_matches(std::string_view entry, std::string_view name) {
    entry = base::trim(entry);
    return !entry.empty() && sensitive::scan::ascii_iequal(entry, name);
}

bool name_in_list(std::span<const std::string> list, std::string_view name) {
    return std::ranges::any_of(list,
                               [&](const std::string& entry) { return name_matches(entry, name); });
}

bool name_in_list(std::span<const std::string_view> list, std::string_view name) {
    return std::ranges::any_of(list,
                               [&](std::string_view entry) { return name_matches(entry, name); });
}

namespace {

template <class Patterns>
bool any_pattern(const Patterns& patterns, std::string_view address) {
    const std::string lower = base::to_lower(address);
    return std::ranges::any_of(patterns, [&](std::string_view pattern) {
        const std::string p = base::to_lower(base::trim(pattern));
        return !p.empty() && lower.find(p) != std::string::npos;
    });
}

}  // namespace

bool any_pattern_in(std::span<const std::string> patterns, std::string_view address) {
    return any_pattern(patterns, address);
}

bool any_static_pattern_in(std::span<const std::string_view> patterns, std::string_view address) {
    return any_pattern(patterns, address);
}

bool is_excluded(const store::Settings& settings, std::string_view app_name,
                 std::optional<std::string_view> app_id, std::optional<std::string_view> address) {
    const auto& policy = settings.capturePolicy;
    if (app_id && name_in_list(kNeverCaptureAppIds, *app_id)) return true;
    if (name_in_list(kNeverCaptureApps, app_name)) return true;
    if (name_in_list(settings.excludedApps, app_name)) return true;
    if (settings.excludeMessaging && name_in_list(kMessagingApps, app_name)) return true;
    if (settings.excludeEmail && name_in_list(kMailApps, app_name)) return true;
    if (policy && name_in_list(policy->forbiddenApps, app_name)) return true;
    if (!address) return false;
    if (any_pattern_in(settings.excludedUrlPatterns, *address)) return true;
    if (settings.excludeMessaging && any_static_pattern_in(kMessagingSites, *address)) return true;
    if (settings.excludeEmail && any_static_pattern_in(kMailSites, *address)) return true;
    return policy && any_pattern_in(policy->forbiddenUrlPatterns, *address);
}

}  // namespace kv::privacy
