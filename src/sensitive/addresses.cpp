#include "sensitive/addresses.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "sensitive/address_parts.h"
#include "sensitive/keys.h"
#include "sensitive/scan_text.h"

namespace kv::sensitive {
namespace {

// Parameter names (their words, A-Z folded) whose value is a secret whatever it looks like.
constexpr std::array<std::string_view, 22> kSecretWords = {
    "token",     "code",   "key",           "secret",      "password", "passwd",
    "pwd",       "pass",   "passcode",      "passphrase",  "otp",      "sig",
    "signature", "auth",   "authorization", "session",     "sid",      "jwt",
    "bearer",    "apikey", "credential",    "credentials",
};

// How the letters and digits of such a name may end ("accessToken", "client_secret").
constexpr std::array<std::string_view, 11> kSecretEndings = {
    "token",     "secret",    "password",   "passwd",    "signature", "apikey",
    "accesskey", "secretkey", "privatekey", "sessionid", "authcode",
};

constexpr std::array<std::string_view, 5> kPasswordWords = {"password", "passwd", "pwd", "pass",
                                                            "passphrase"};
constexpr std::array<std::string_view, 3> kCodeWords = {"otp", "code", "passcode"};

constexpr std::array<SecretKind, 6> kAllKinds = {
    SecretKind::OneTimeCode,   SecretKind::Password,   SecretKind::CardNumber,
    SecretKind::RecoveryCodes, SecretKind::KeyOrToken, SecretKind::PrivateKey,
};

void add_kind(std::vector<SecretKind>& kinds, SecretKind kind) {
    if (std::ranges::find(kinds, kind) == kinds.end()) kinds.push_back(kind);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" as its byte and, in a query, "+" as a space; a "%" without two hex digits stays.
std::string decoded(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += c == '+' && plus_is_space ? ' ' : c;
    }
    return out;
}

// A marker of the scanner, or its first word as a text cut at spaces leaves it: what an
// address cleaned before looks like, which a second cleaning keeps.
bool is_marker(std::string_view value) {
    return std::ranges::any_of(kAllKinds, [&](SecretKind kind) {
        const std::string_view marker = secret_marker(kind);
        return value == marker || value == marker.substr(0, marker.find(' '));
    });
}

// The words of a folded name: runs of ASCII letters and digits.
template <class F>
void for_each_word(std::string_view name, F&& visit) {
    for (std::size_t at = 0; at < name.size();) {
        while (at < name.size() && !scan::is_ascii_alnum(name[at])) ++at;
        std::size_t end = at;
        while (end < name.size() && scan::is_ascii_alnum(name[end])) ++end;
        if (end > at) visit(name.substr(at, end - at));
        at = end;
    }
}

bool has_word_of(std::string_view folded_name, std::span<const std::string_view> words) {
    bool found = false;
    for_each_word(folded_name, [&](std::string_view word) {
        found = found || std::ranges::find(words, word) != words.end();
    });
    return found;
}

// The marker for a secret-named value in which the scanner found nothing of its own.
SecretKind kind_for_name(std::string_view raw_name) {
    const std::string name = scan::ascii_lower(decoded(raw_name, true));
    if (has_word_of(name, kPasswordWords)) return SecretKind::Password;
    if (has_word_of(name, kCodeWords)) return SecretKind::OneTimeCode;
    return SecretKind::KeyOrToken;
}

// What the scanner finds in a value read beside its name ("name: value"), the name giving the
// context its rules look for ("pin: 1234", "otp is 482913"); a key's shape alone counts too.
std::optional<SecretKind> scanned_kind(std::string_view name, std::string_view value) {
    if (looks_like_key(value)) return SecretKind::KeyOrToken;
    const std::string context =
        name.empty() ? std::string(value) : std::string(name) + ": " + std::string(value);
    const Redaction found = redact(context);
    if (found.kinds.empty()) return std::nullopt;
    return found.kinds.front();
}

// Appends the raw value, or its marker when it holds a secret. `plus_is_space` in a query.
void clean_value(std::string& out, std::string_view raw_name, std::string_view raw,
                 bool plus_is_space, std::vector<SecretKind>& kinds) {
    const std::string value = decoded(raw, plus_is_space);
    if (raw.empty() || is_marker(value)) {
        out.append(raw);
        return;
    }
    std::optional<SecretKind> kind = scanned_kind(decoded(raw_name, plus_is_space), value);
    if (!kind && is_secret_parameter(raw_name)) kind = kind_for_name(raw_name);
    if (!kind) {
        out.append(raw);
        return;
    }
    out += secret_marker(*kind);
    add_kind(kinds, *kind);
}

// "name=value" pairs cut at "&"; a piece without "=" is a bare value.
void clean_query(std::string& out, std::string_view query, std::vector<SecretKind>& kinds) {
    for (std::size_t from = 0;;) {
        const std::size_t amp = query.find('&', from);
        const std::string_view piece =
            query.substr(from, amp == std::string_view::npos ? query.npos : amp - from);
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            clean_value(out, "", piece, true, kinds);
        } else {
            out.append(piece.substr(0, eq + 1));
            clean_value(out, piece.substr(0, eq), piece.substr(eq + 1), true, kinds);
        }
        if (amp == std::string_view::npos) return;
        out += '&';
        from = amp + 1;
    }
}

// An in-page route keeps its part before "?"; pairs are read as a query ("#access_token=…");
// anything else is one bare value.
void clean_fragment(std::string& out, std::string_view fragment, std::vector<SecretKind>& kinds) {
    if (const std::size_t q = fragment.find('?'); q != std::string_view::npos) {
        out.append(fragment.substr(0, q + 1));
        clean_query(out, fragment.substr(q + 1), kinds);
    } else if (fragment.find('=') != std::string_view::npos) {
        clean_query(out, fragment, kinds);
    } else {
        clean_value(out, "", fragment, false, kinds);
    }
}

// "user:password@host:port": the password always goes, the user name when it looks like a
// secret (a token given as the user name).
void clean_authority(std::string& out, std::string_view authority, std::vector<SecretKind>& kinds) {
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) {
        out.append(authority);
        return;
    }
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    clean_value(out, "user", userinfo.substr(0, colon), false, kinds);
    if (colon != std::string_view::npos) {
        out += ':';
        const std::string_view password = userinfo.substr(colon + 1);
        if (password.empty() || is_marker(decoded(password, false))) {
            out.append(password);
        } else {
            out += secret_marker(SecretKind::Password);
            add_kind(kinds, SecretKind::Password);
        }
    }
    out.append(authority.substr(at));
}

bool is_scheme_char(char c) {
    return scan::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.';
}

// Where an address inside a text ends: white space, quotes, angle brackets, a backtick.
bool ends_address(char c) {
    return std::string_view(" \t\r\n\f\v\"'<>`").find(c) != std::string_view::npos;
}

}  // namespace

std::string clean_address_parts(std::string_view address, std::vector<SecretKind>& kinds) {
    std::string out;
    out.reserve(address.size());
    const std::size_t hash = address.find('#');
    const std::string_view base = address.substr(0, hash);
    const std::size_t question = base.find('?');
    const std::string_view before = base.substr(0, question);
    // Without "://" there is no authority to read: "mailto:ann@example.com" has no password.
    if (const std::size_t sep = before.find("://"); sep != std::string_view::npos) {
        const std::size_t start = sep + 3;
        const std::size_t slash = before.find('/', start);
        out.append(before.substr(0, start));
        clean_authority(
            out, before.substr(start, slash == before.npos ? before.npos : slash - start), kinds);
        if (slash != std::string_view::npos) out.append(before.substr(slash));
    } else {
        out.append(before);
    }
    if (question != std::string_view::npos) {
        out += '?';
        clean_query(out, base.substr(question + 1), kinds);
    }
    if (hash != std::string_view::npos) {
        out += '#';
        clean_fragment(out, address.substr(hash + 1), kinds);
    }
    return out;
}

std::string clean_addresses_in_line(std::string_view line, std::vector<SecretKind>& kinds) {
    std::size_t sep = line.find("://");
    if (sep == std::string_view::npos) return std::string(line);
    std::string out;
    std::size_t from = 0;
    for (; sep != std::string_view::npos; sep = line.find("://", from)) {
        std::size_t start = sep;
        while (start > from && is_scheme_char(line[start - 1])) --start;
        std::size_t end = sep + 3;
        while (end < line.size() && !ends_address(line[end])) ++end;
        out.append(line.substr(from, start - from));
        out += clean_address_parts(line.substr(start, end - start), kinds);
        from = end;
    }
    out.append(line.substr(from));
    return out;
}

Redaction redact_address(std::string_view address) {
    std::vector<SecretKind> kinds;
    const std::string parts = clean_address_parts(address, kinds);
    Redaction whole = redact(parts);
    for (SecretKind kind : whole.kinds) add_kind(kinds, kind);
    whole.kinds = std::move(kinds);
    return whole;
}

bool is_secret_parameter(std::string_view raw_name) {
    const std::string name = scan::ascii_lower(decoded(raw_name, true));
    bool secret = false;
    std::string compact;
    for_each_word(name, [&](std::string_view word) {
        secret = secret || scan::in_table(word, kSecretWords);
        compact.append(word);
    });
    return secret || std::ranges::any_of(kSecretEndings, [&](std::string_view ending) {
               return compact.ends_with(ending);
           });
}

std::string_view address_host(std::string_view address) {
    const std::size_t sep = address.find("://");
    std::string_view rest = sep == std::string_view::npos ? address : address.substr(sep + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        return close == std::string_view::npos ? rest : rest.substr(0, close + 1);
    }
    return rest.substr(0, rest.find(':'));
}

}  // namespace kv::sensitive
