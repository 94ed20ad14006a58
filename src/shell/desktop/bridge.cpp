#include "shell/desktop/bridge.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "shell/call_text.h"

namespace kv::shell::desktop {
namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// JSON as a script expression. JSON text is a subset of the script language (line and
// paragraph separators included since ES2019), so it can stand where a value stands.
std::string script_value(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

constexpr std::string_view kBridge = R"JS((function () {
  'use strict';
  if (window.kovalune) return;
  var pending = new Map();
  var listeners = new Map();
  var next = 1;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.kovalune;
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        var text = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args });
        if (text.length > __MAX_CALL__) throw 'the call is longer than 16 MiB and was not sent';
        channel.postMessage(text);
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }
  function listen(event, callback) {
    var set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    set.add(callback);
    return function () { set.delete(callback); };
  }
  Object.defineProperty(window, 'kovalune', {
    value: Object.freeze({ label: __LABEL__, invoke: invoke, listen: listen })
  });
  Object.defineProperty(window, '__kovaluneSettle', {
    value: function (id, ok, value) {
      var p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      (ok ? p.resolve : p.reject)(value);
    }
  });
  Object.defineProperty(window, '__kovaluneDeliver', {
    value: function (event, payload) {
      var set = listeners.get(event);
      if (!set) return;
      set.forEach(function (callback) {
        try { callback(payload, event); } catch (e) { console.error(e); }
      });
    }
  });
})();
)JS";

}  // namespace

std::string page_uri(std::string_view page) {
    while (page.starts_with('/')) page.remove_prefix(1);
    return fmt::format("{}/{}", kAppOrigin, page);
}

std::string origin_of(std::string_view uri) {
    size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string_view scheme = uri.substr(0, colon);
    std::string_view rest = uri.substr(colon + 1);
    if (!rest.starts_with("//")) return {};
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.empty()) return {};
    return lower_ascii(scheme) + "://" + lower_ascii(authority);
}

bool is_app_uri(std::string_view uri) {
    return origin_of(uri) == kAppOrigin;
}

std::string bridge_script(std::string_view label) {
    std::string script(kBridge);
    std::string name = script_value(nlohmann::ordered_json(std::string(label)));
    script.replace(script.find("__LABEL__"), 9, name);
    // Characters, not bytes: a longer call may still be refused by the host, never a shorter.
    script.replace(script.find("__MAX_CALL__"), 12, std::to_string(kMaxCallBytes));
    return script;
}

ReadCall read_call(std::string_view message) {
    CallText text = read_call_text(message);
    ReadCall out{.call = fail("the call has no id"), .id = text.id};
    if (!text.cmd || text.cmd->empty()) {
        out.call = fail(text.args ? "the call names no command" : text.args.error());
        return out;
    }
    if (!text.args) {
        out.call = std::unexpected(std::move(text.args).error());
        return out;
    }
    if (!text.id) return out;
    out.call = BridgeCall{*text.id, std::move(*text.cmd), std::move(*text.args)};
    return out;
}

bool valid_event_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' ||
               c == '_';
    });
}

std::string event_script(std::string_view event, const Payload& payload) {
    return fmt::format("window.__kovaluneDeliver&&window.__kovaluneDeliver({},{});",
                       script_value(Payload(std::string(event))), script_value(payload));
}

std::string settle_script(uint64_t id, const Result<JsonText>& answer) {
    // Appended rather than formatted: an answer may be many megabytes, copied once here.
    std::string head = fmt::format("window.__kovaluneSettle&&window.__kovaluneSettle({},{},", id,
                                   answer ? "true" : "false");
    std::string error = answer ? std::string() : script_value(Payload(answer.error()));
    const std::string& value = answer ? answer->text : error;
    std::string script;
    script.reserve(head.size() + value.size() + 2);
    script += head;
    script += value;
    script += ");";
    return script;
}

std::string with_policy_meta(std::string_view html, std::string_view policy) {
    // The policy is ours, but escape it as an attribute all the same.
    std::string escaped;
    for (char c : policy) {
        if (c == '"')
            escaped += "&quot;";
        else if (c == '&')
            escaped += "&amp;";
        else if (c == '<')
            escaped += "&lt;";
        else
            escaped += c;
    }
    std::string meta =
        fmt::format("<meta http-equiv=\"Content-Security-Policy\" content=\"{}\">", escaped);
    std::string page(html);
    std::string lower = lower_ascii(html);
    size_t head = lower.find("<head");
    if (head != std::string::npos) {
        size_t end = lower.find('>', head);
        if (end != std::string::npos) {
            page.insert(end + 1, meta);
            return page;
        }
    }
    return meta + page;
}

}  // namespace kv::shell::desktop
