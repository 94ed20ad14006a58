#include "app/deep_link.h"

#include <array>
#include <charconv>
#include <map>
#include <vector>

#include "app/main_window.h"
#include "app/notch_placement.h"
#include "app/notch_update.h"
#include "app/pill_preview.h"
#include "base/log.h"
#include "base/utf8_lossy.h"
#include "state/app_handle.h"

namespace kv::app {
namespace {

constexpr std::array<std::string_view, 5> kSpotNames = {"top-left", "top-right", "top-center",
                                                        "bottom-left", "bottom-right"};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The query's values by key, each decoded; a repeated key keeps its last value.
std::map<std::string, std::string, std::less<>> read_query(std::string_view query) {
    std::map<std::string, std::string, std::less<>> values;
    for (;;) {
        size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        size_t eq = piece.find('=');
        std::string_view key = piece.substr(0, eq);
        std::string_view value =
            eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        values[std::string(key)] = percent_decode(value);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return values;
}

std::string value_of(const std::map<std::string, std::string, std::less<>>& values,
                     std::string_view key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    size_t start = s.find_first_not_of(ws);
    if (start == std::string_view::npos) return {};
    size_t end = s.find_last_not_of(ws);
    return s.substr(start, end - start + 1);
}

std::optional<double> parse_number(std::string_view s) {
    // A leading "+" is a sign like "-"; "from_chars" knows only the minus.
    bool plus = s.starts_with('+');
    if (plus) s.remove_prefix(1);
    if (s.empty() || (plus && s.starts_with('-'))) return std::nullopt;
    double value = 0;
    auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (err != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// "x,y": split at the first comma, both sides trimmed; none unless both are numbers.
std::optional<std::pair<double, double>> parse_drag(std::string_view text) {
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto x = parse_number(trim(text.substr(0, comma)));
    auto y = parse_number(trim(text.substr(comma + 1)));
    if (!x || !y) return std::nullopt;
    return std::pair{*x, *y};
}

// The query of `rest` when it starts with `path` followed by "?" or "/?".
std::optional<std::string_view> query_after(std::string_view rest, std::string_view path) {
    if (!rest.starts_with(path)) return std::nullopt;
    rest.remove_prefix(path.size());
    if (rest.starts_with("?")) return rest.substr(1);
    if (rest.starts_with("/?")) return rest.substr(2);
    return std::nullopt;
}

PreviewLink read_preview(std::string_view query) {
    auto values = read_query(query);
    PreviewLink link;
    link.snooze = value_of(values, "snooze");
    link.drag_text = value_of(values, "drag");
    std::string state = value_of(values, "state");
    link.state = !link.snooze.empty() ? "snoozed" : state.empty() ? "idle" : state;
    std::string placement = value_of(values, "placement");
    for (auto spot : kSpotNames)
        if (placement == spot) link.placement = placement;
    link.drag = parse_drag(link.drag_text);
    return link;
}

void act(state::App& app, const JoinLink& link) {
    if (link.server.empty() || link.token.empty()) {
        app::notch_update(app, "help", "Could not join",
                          {"That link is missing the server or the token."});
        show_main_window(app);
        return;
    }
    KV_INFO(base::log::kRootTarget, "deep link: join offered, waiting for confirmation");
    shell::Payload offer;
    offer["server"] = link.server;
    offer["token"] = link.token;
    (void)app.host().emit("join-offer", offer);
    show_main_window(app);
}

void act(state::App& app, const PreviewLink& link) {
    KV_INFO(base::log::kRootTarget,
            "deep link: preview pill state={} placement={} snooze={} drag={}", link.state,
            link.placement.value_or("(saved)"), link.snooze, link.drag_text);
    set_pill_preview_state(link.state, link.placement);
    if (link.drag) set_pill_preview_drag(link.drag);
    // A snoozed or switched-off pill is previewed by hiding it; every other scene is shown.
    show_notch(app, std::nullopt);
    set_notch_visible(app, link.state != "snoozed" && link.state != "off");
    if (app.host().has_window("notch")) {
        shell::Payload preview;
        preview["scene"] = link.state;
        preview["placement"] = link.placement.value_or("");
        preview["drag"] = link.drag_text;
        (void)app.host().emit("pill-preview", preview);
    }
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            bytes.push_back(
                static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return base::utf8_lossy(bytes);
}

DeepLink parse_deep_link(std::string_view url) {
    if (url.size() < kDeepLinkPrefix.size() || !url.starts_with(kDeepLinkPrefix))
        return DroppedLink{};
    std::string_view rest = url.substr(kDeepLinkPrefix.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    if (auto query = query_after(rest, "join")) {
        auto values = read_query(*query);
        return JoinLink{value_of(values, "server"), value_of(values, "token")};
    }
    if (auto query = query_after(rest, "preview-pill")) return read_preview(*query);
    return IgnoredLink{};
}

std::string link_for_log(std::string_view url) {
    url = url.substr(0, url.find('#'));
    const size_t question = url.find('?');
    std::string out(url.substr(0, question));
    if (question == std::string_view::npos) return out;
    std::string_view query = url.substr(question + 1);
    out += '?';
    for (bool first = true;; first = false) {
        const size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        if (!first) out += '&';
        const size_t equals = pair.find('=');
        out += pair.substr(0, equals);
        if (equals != std::string_view::npos) out += "=\u2026";
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

void handle_deep_link(state::App& app, std::string_view url) {
    DeepLink link = parse_deep_link(url);
    if (std::holds_alternative<IgnoredLink>(link)) {
        KV_INFO(base::log::kRootTarget, "deep link ignored: {}", link_for_log(url));
    } else if (auto* join = std::get_if<JoinLink>(&link)) {
        act(app, *join);
    } else if (auto* preview = std::get_if<PreviewLink>(&link)) {
        act(app, *preview);
    }
}

}  // namespace kv::app
