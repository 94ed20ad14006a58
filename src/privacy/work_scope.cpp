#include "privacy/work_scope.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/unicode.h"
#include "privacy/never_capture.h"

namespace kv::privacy {

const std::array<std::string_view, 19> kDefaultWorkApps = {
    "Slack",           "Mail",    "Microsoft Outlook",
    "Microsoft Teams", "zoom.us", "Zoom",
    "Notion",          "Linear",  "Figma",
    "GitHub Desktop",  "Code",    "Visual Studio Code",
    "Cursor",          "Xcode",   "Terminal",
    "iTerm2",          "Warp",    "Windows Terminal",
    "Visual Studio",
};

const std::array<std::string_view, 14> kDefaultWorkSites = {
    "mail.google.com",
    "outlook.office.com",
    "outlook.office365.com",
    "teams.microsoft.com",
    "zoom.us",
    "slack.com",
    "linear.app",
    "atlassian.net",
    "jira.com",
    "notion.so",
    "notion.site",
    "figma.com",
    "github.com",
    "docs.google.com",
};

namespace {

struct WorkText {
    std::string with_scheme;  // "https://github.com/acme"
    std::string bare;         // "github.com/acme"
};

WorkText work_text(std::string_view address) {
    const std::string lower = base::to_lower(address);
    std::string_view rest = lower;
    const std::size_t scheme_end = rest.find("://");
    std::string scheme;
    if (scheme_end != std::string_view::npos) {
        scheme = std::string(rest.substr(0, scheme_end + 3));
        rest.remove_prefix(scheme_end + 3);
        std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
            rest.remove_prefix(at + 1);
    }
    const std::string bare(rest.substr(0, rest.find_first_of("?#")));
    return {scheme + bare, bare};
}

template <class Patterns>
bool any_work_pattern(const Patterns& patterns, std::string_view address) {
    const WorkText text = work_text(address);
    return std::ranges::any_of(patterns, [&](std::string_view pattern) {
        const std::string p = base::to_lower(base::trim(pattern));
        if (p.empty()) return false;
        const std::string& seen = p.find("://") != std::string::npos ? text.with_scheme : text.bare;
        return seen.find(p) != std::string::npos;
    });
}

// The text after the first "://" up to the next "/"; none without "://".
std::optional<std::string_view> site_label(std::string_view address) {
    const std::size_t start = address.find("://");
    if (start == std::string_view::npos) return std::nullopt;
    const std::string_view rest = address.substr(start + 3);
    return rest.substr(0, rest.find('/'));
}

bool person_lists_decide(const store::Settings& s) {
    return s.workScopeConfirmed || !s.workApps.empty() || !s.workUrlPatterns.empty();
}

}  // namespace

std::string work_match_text(std::string_view address) {
    return work_text(address).with_scheme;
}

bool any_work_pattern_in(std::span<const std::string> patterns, std::string_view address) {
    return any_work_pattern(patterns, address);
}

bool any_static_work_pattern_in(std::span<const std::string_view> patterns,
                                std::string_view address) {
    return any_work_pattern(patterns, address);
}

std::string_view scope_of(const store::Settings& s, std::string_view app_name,
                          std::optional<std::string_view> address) {
    if (const auto& policy = s.capturePolicy) {
        if (name_in_list(policy->requiredApps, app_name)) return kWork;
        if (address && any_work_pattern_in(policy->requiredUrlPatterns, *address)) return kWork;
    }
    if (person_lists_decide(s)) {
        const bool work = name_in_list(s.workApps, app_name) ||
                          (address && any_work_pattern_in(s.workUrlPatterns, *address));
        return work ? kWork : kPersonal;
    }
    const bool work = name_in_list(kDefaultWorkApps, app_name) ||
                      (address && any_static_work_pattern_in(kDefaultWorkSites, *address));
    return work ? kWork : kPersonal;
}

std::string scope_reason(const store::Settings& s, std::string_view app_name,
                         std::optional<std::string_view> address) {
    const auto site = [&](std::string_view none) {
        const auto label = address ? site_label(*address) : std::nullopt;
        return std::string(label ? *label : none);
    };
    if (const auto& policy = s.capturePolicy) {
        if (name_in_list(policy->requiredApps, app_name))
            return fmt::format("Your organisation counts {} as work", app_name);
        if (address && any_work_pattern_in(policy->requiredUrlPatterns, *address))
            return fmt::format("Your organisation counts {} as work", site("this site"));
    }
    if (person_lists_decide(s)) {
        if (name_in_list(s.workApps, app_name))
            return fmt::format("You marked {} as work", app_name);
        if (address && any_work_pattern_in(s.workUrlPatterns, *address))
            return fmt::format("You marked {} as work", site("this site"));
    } else {
        if (name_in_list(kDefaultWorkApps, app_name))
            return fmt::format("{} is a default work app. Edit the list in Settings, Work scope",
                               app_name);
        if (address && any_static_work_pattern_in(kDefaultWorkSites, *address))
            return fmt::format("{} is a default work site. Edit the list in Settings, Work scope",
                               site(default_site_label()));
    }
    if (app_name.empty()) return "Marked as work";
    return fmt::format("{}, marked as work", app_name);
}

std::string_view default_site_label() {
    return "This site";
}

std::function<std::string_view(std::string_view, std::optional<std::string_view>)> scope_rule(
    store::Settings settings) {
    return [settings = std::move(settings)](std::string_view app_name,
                                            std::optional<std::string_view> address) {
        return scope_of(settings, app_name, address);
    };
}

}  // namespace kv::privacy
