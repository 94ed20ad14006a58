#include "store/places.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "sensitive/scan_text.h"
#include "store/chrome_lines.h"

namespace kv::store {
namespace {

// "chromium" is a word of its own: Debian's Chromium goes by "Chromium Web Browser" (its desktop
// entry) or "chromium" (its class and executable), neither of which holds "chrome". Firefox ESR
// ("Firefox ESR", "firefox-esr") holds "firefox".
constexpr std::array<std::string_view, 10> kBrowserWords = {
    "chrome", "chromium", "safari", "firefox", "arc", "brave", "edge", "opera", "vivaldi", "orion"};

struct Category {
    std::string_view label;
    std::initializer_list<std::string_view> words;
};

// Tried in this order.
const std::array<Category, 9> kCategories = {{
    {"Assistants", {"chatgpt", "claude", "gemini", "perplexity", "copilot", "openai"}},
    {"Social",
     {"twitter", "instagram", "facebook", "threads", "tiktok", "reddit", "linkedin", "mastodon",
      "bluesky", "pinterest", "snapchat", "x.com"}},
    {"Watching and listening",
     {"youtube", "netflix", "primevideo", "hotstar", "spotify", "soundcloud", "twitch", "music",
      "vimeo", "podcast"}},
    {"Talking to people",
     {"mail", "gmail", "outlook", "slack", "whatsapp", "telegram", "messages", "discord", "zoom",
      "teams", "signal", "meet.google"}},
    {"Building",
     {"code", "xcode", "github", "gitlab", "terminal", "iterm", "warp", "stackoverflow", "vercel",
      "netlify", "figma", "postman", "docker", "localhost"}},
    {"Documents and planning",
     {"notion", "word", "excel", "powerpoint", "keynote", "pages", "numbers", "wpsoffice",
      "preview", "acrobat", "linear", "jira", "asana", "trello", "airtable", "docs.google",
      "sheets.google", "slides.google"}},
    {"Money and admin",
     {"dynadot", "godaddy", "namecheap", "stripe", "razorpay", "paypal", "bank", "zerodha",
      "invoice", "billing", "aws.amazon", "console.cloud"}},
    {"Shopping and errands",
     {"amazon", "flipkart", "myntra", "ebay", "etsy", "swiggy", "zomato", "uber"}},
    {"Reading",
     {"medium", "substack", "news", "bbc", "nytimes", "wikipedia", "arxiv", "blog", "hacker"}},
}};

bool has_browser_word(std::string_view lower) {
    return sensitive::scan::contains_any(lower, kBrowserWords);
}

}  // namespace

std::string place_name(std::string_view app_name, std::optional<std::string_view> address) {
    if (address && has_browser_word(sensitive::scan::ascii_lower(app_name))) {
        if (auto host = url_host(*address)) return std::move(*host);
    }
    return std::string(app_name);
}

std::string_view app_category(std::string_view place) {
    const std::string lower = sensitive::scan::ascii_lower(place);
    if (has_browser_word(lower) && lower.find('.') == std::string::npos) return "Browsing";
    for (const Category& category : kCategories) {
        for (std::string_view word : category.words)
            if (lower.find(word) != std::string::npos) return category.label;
    }
    return "Everything else";
}

}  // namespace kv::store
