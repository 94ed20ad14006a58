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

// Markers of the scanner and nothing else ("[code]", "[code][code]"), the last one perhaps
// only its first word as a text cut at spaces leaves it ("[redacted"): what a value cleaned
// before looks like, which a second cleaning keeps.
bool is_marker(std::string_view value) {
    // The spaces around one: the scanner's rules over a whole text put markers in its
    // addresses too, and cut their values at white space.
    const std::size_t first = value.find_first_not_of(" \t");
    value = first == std::string_view::npos
                ? std::string_view()
                : value.substr(first, value.find_last_not_of(" \t") - first + 1);
    while (!value.empty()) {
        bool cut = false;
        for (SecretKind kind : kAllKinds) {
            const std::string_view marker = secret_marker(kind);
            if (value == marker.substr(0, marker.find(' '))) return true;
            // A marker and what follows white space after it: the text rules cut their values
            // at white space, an address's values run on to "&".
            if (value.starts_with(marker) && value.size() > marker.size() &&
                static_cast<unsigned char>(value[marker.size()]) <= ' ')
                return true;
            if (value.starts_with(marker)) {
                value.remove_prefix(marker.size());
                cut = true;
                break;
            }
        }
        if (!cut) return false;
    }
    return true;
}

// The name with the scanner's markers taken out: a marker's words ("code", "key", "password")
// left by an earlier cleaning must not make a name secret on the second one.
std::string without_markers(std::string_view name) {
    // Whole markers are tried before any first word: "[redacted key]" must not lose only
    // "[redacted" and keep its "key".
    auto marker_at = [&](std::size_t at) -> std::size_t {
        for (bool whole : {true, false}) {
            for (SecretKind kind : kAllKinds) {
                std::string_view form = secret_marker(kind);
                if (!whole) form = form.substr(0, form.find(' '));
                if (name.substr(at).starts_with(form)) return form.size();
            }
        }
        return 0;
    };
    std::string out;
    for (std::size_t at = 0; at < name.size();) {
        if (name[at] == '[') {
            if (const std::size_t size = marker_at(at); size > 0) {
                at += size;
                continue;
            }
        }
        out += name[at++];
    }
    return out;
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
// The value is read one level down: an address that "%XX" decoding shows in it is cleaned there,
// and below the last level no address is read at all.
std::optional<SecretKind> scanned_kind(std::string_view name, std::string_view value, int level) {
    if (looks_like_key(value)) return SecretKind::KeyOrToken;
    const std::string context =
        name.empty() ? std::string(value) : std::string(name) + ": " + std::string(value);
    const Redaction found = redact_at_level(context, level + 1);
    if (found.kinds.empty()) return std::nullopt;
    return found.kinds.front();
}

void add_marker(std::string& out, SecretKind kind, std::vector<SecretKind>& kinds) {
    out += secret_marker(kind);
    add_kind(kinds, kind);
}

// Appends the raw value, or its marker when it holds a secret. `plus_is_space` in a query.
void clean_value(std::string& out, std::string_view raw_name, std::string_view raw,
                 bool plus_is_space, std::vector<SecretKind>& kinds, int level) {
    const std::string value = decoded(raw, plus_is_space);
    if (raw.empty() || is_marker(value)) {
        out.append(raw);
        return;
    }
    const std::string name = without_markers(raw_name);
    std::optional<SecretKind> kind = scanned_kind(decoded(name, plus_is_space), value, level);
    if (!kind && is_secret_parameter(name)) kind = kind_for_name(name);
    if (!kind) {
        out.append(raw);
        return;
    }
    add_marker(out, *kind, kinds);
}

// "name=value", or a bare value without "=".
void clean_pair(std::string& out, std::string_view piece, bool plus_is_space,
                std::vector<SecretKind>& kinds, int level) {
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
        clean_value(out, "", piece, plus_is_space, kinds, level);
        return;
    }
    out.append(piece.substr(0, eq + 1));
    clean_value(out, piece.substr(0, eq), piece.substr(eq + 1), plus_is_space, kinds, level);
}

// "name=value" pairs cut at "&".
void clean_query(std::string& out, std::string_view query, std::vector<SecretKind>& kinds,
                 int level) {
    for (std::size_t from = 0;;) {
        const std::size_t amp = query.find('&', from);
        clean_pair(out, query.substr(from, amp == std::string_view::npos ? query.npos : amp - from),
                   true, kinds, level);
        if (amp == std::string_view::npos) return;
        out += '&';
        from = amp + 1;
    }
}

// A Telegram bot's address carries its token as a path segment: "bot<id>:<token>".
bool is_bot_token(std::string_view segment) {
    if (!segment.starts_with("bot")) return false;
    std::size_t at = 3;
    while (at < segment.size() && scan::is_ascii_digit(segment[at])) ++at;
    if (at - 3 < 6 || at - 3 > 12 || at >= segment.size() || segment[at] != ':') return false;
    const std::string_view token = segment.substr(at + 1);
    return token.size() >= 20 && std::ranges::all_of(token, [](char c) {
               return scan::is_ascii_alnum(c) || c == '_' || c == '-';
           });
}

// A value long and mixed enough for a token: 16 characters or more of a key's characters, two
// digits among them (so that "/password-reset/instructions" keeps its words).
bool is_token_shaped(std::string_view value) {
    return value.size() >= 16 && scan::ascii_digit_count(value) >= 2 &&
           std::ranges::all_of(value, [](char c) {
               return scan::is_ascii_alnum(c) ||
                      std::string_view("+-._=~").find(c) != std::string_view::npos;
           });
}

// A path segment goes when it has the shape of a named secret (a provider's key, a JSON Web
// Token, an access-key id, a bot's token), when it is token-shaped after a segment with a
// secret's name ("/token/<value>"), or when, decoded, it is an address with a secret in it. A
// merely random-looking segment stays: documents and records are named by such ids.
void clean_segment(std::string& out, std::string_view previous, std::string_view segment,
                   std::vector<SecretKind>& kinds, int level) {
    // "name=value" pairs in a segment (";jsessionid=…", or "&token=…" after an address that
    // stood in a query) are read as a query's, cut at "&" only: a ";" cut off the value would
    // leave a name whose value a second cleaning, finding the marker, reads differently.
    if (segment.find('=') != std::string_view::npos) {
        for (std::size_t from = 0;;) {
            const std::size_t amp = segment.find('&', from);
            clean_pair(
                out,
                segment.substr(from, amp == std::string_view::npos ? segment.npos : amp - from),
                false, kinds, level);
            if (amp == std::string_view::npos) return;
            out += '&';
            from = amp + 1;
        }
    }
    const std::string value = decoded(segment, false);
    std::optional<SecretKind> kind;
    if (value.empty() || is_marker(value)) {
        // kept
    } else if (looks_like_named_key(value) || is_bot_token(value)) {
        kind = SecretKind::KeyOrToken;
    } else if (!previous.empty() && is_secret_parameter(without_markers(previous)) &&
               is_token_shaped(value)) {
        kind = SecretKind::KeyOrToken;
    } else if (level + 1 < kAddressLevels && value.find("://") != std::string::npos) {
        std::vector<SecretKind> inner;
        (void)clean_address_parts(value, inner, level + 1);
        if (!inner.empty()) kind = inner.front();
    }
    if (kind) {
        add_marker(out, *kind, kinds);
    } else {
        out.append(segment);
    }
}

// Path segments cut at "/".
void clean_path(std::string& out, std::string_view path, std::vector<SecretKind>& kinds,
                int level) {
    std::string_view previous;
    for (std::size_t from = 0;;) {
        const std::size_t slash = path.find('/', from);
        const std::string_view segment =
            path.substr(from, slash == std::string_view::npos ? path.npos : slash - from);
        clean_segment(out, previous, segment, kinds, level);
        if (!segment.empty()) previous = segment;
        if (slash == std::string_view::npos) return;
        out += '/';
        from = slash + 1;
    }
}

// An in-page route keeps its words, its segments judged as a path's are, up to "?"; pairs are
// read as a query ("#access_token=…"); anything else is one bare value.
void clean_fragment(std::string& out, std::string_view fragment, std::vector<SecretKind>& kinds,
                    int level) {
    if (const std::size_t q = fragment.find('?'); q != std::string_view::npos) {
        clean_path(out, fragment.substr(0, q), kinds, level);
        out += '?';
        clean_query(out, fragment.substr(q + 1), kinds, level);
    } else if (fragment.find('=') != std::string_view::npos) {
        clean_query(out, fragment, kinds, level);
    } else {
        clean_value(out, "", fragment, false, kinds, level);
    }
}

// "user:password@host:port": the password always goes, the user name when it looks like a
// secret (a token given as the user name).
void clean_authority(std::string& out, std::string_view authority, std::vector<SecretKind>& kinds,
                     int level) {
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) {
        out.append(authority);
        return;
    }
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    clean_value(out, "user", userinfo.substr(0, colon), false, kinds, level);
    if (colon != std::string_view::npos) {
        out += ':';
        const std::string_view password = userinfo.substr(colon + 1);
        if (password.empty() || is_marker(decoded(password, false))) {
            out.append(password);
        } else {
            add_marker(out, SecretKind::Password, kinds);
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

// Where the address of a "://" at `sep` begins: its scheme's first character, not before
// `floor`.
std::size_t scheme_start(std::string_view text, std::size_t sep, std::size_t floor) {
    while (sep > floor && is_scheme_char(text[sep - 1])) --sep;
    return sep;
}

// Whether the word begins with a host name ("example.com", "a.b.example.org:8443", labels of
// letters, digits and "-", the last of two letters or more) followed by "/", "?" or "#".
bool begins_with_host(std::string_view word) {
    std::size_t at = 0;
    std::size_t labels = 0;
    bool last_letters = false;
    std::size_t last_size = 0;
    for (;;) {
        const std::size_t start = at;
        bool letters = true;
        while (at < word.size() && (scan::is_ascii_alnum(word[at]) || word[at] == '-')) {
            letters = letters && scan::is_ascii_letter(word[at]);
            ++at;
        }
        if (at == start) return false;
        ++labels;
        last_letters = letters;
        last_size = at - start;
        if (at < word.size() && word[at] == '.') {
            ++at;
            continue;
        }
        break;
    }
    if (labels < 2 || !last_letters || last_size < 2) return false;
    if (at < word.size() && word[at] == ':') {
        const std::size_t digits = ++at;
        while (at < word.size() && scan::is_ascii_digit(word[at])) ++at;
        if (at == digits) return false;
    }
    return at < word.size() && (word[at] == '/' || word[at] == '?' || word[at] == '#');
}

// Calls visit(start, end) for each word of the line, cut where an address in a text ends.
template <class F>
void for_each_text_word(std::string_view line, F&& visit) {
    for (std::size_t at = 0; at < line.size();) {
        if (ends_address(line[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < line.size() && !ends_address(line[end])) ++end;
        visit(at, end);
        at = end;
    }
}

}  // namespace

std::string clean_address_parts(std::string_view address, std::vector<SecretKind>& kinds,
                                int level) {
    // One pass from left to right. Every "://" opens an address where it stands, whatever part
    // of the outer one it falls in (a path, a value, a fragment): its authority is read at once,
    // and the parts after it are its own. So "https://a/web/https://bob:pw@b/" loses the
    // password, and a value never holds a raw "://" when it is judged.
    std::string out;
    out.reserve(address.size());
    std::size_t sep = address.find("://");
    std::size_t nested =
        sep == std::string_view::npos ? address.size() : scheme_start(address, sep, 0);
    std::size_t pos = 0;
    while (pos < address.size()) {
        if (pos == nested) {
            const std::size_t start = sep + 3;
            out.append(address.substr(pos, start - pos));
            sep = address.find("://", start);
            nested =
                sep == std::string_view::npos ? address.size() : scheme_start(address, sep, start);
            // The authority ends at "/", "?" or "#", or where the next address's scheme begins
            // ("http://a:b@http://…").
            const std::string_view rest = address.substr(start, nested - start);
            const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
            clean_authority(out, rest.substr(0, end), kinds, level);
            pos = start + end;
            continue;
        }
        // The parts of this address run up to the next one's scheme.
        const std::string_view rest = address.substr(pos, nested - pos);
        const std::size_t hash = std::min(rest.find('#'), rest.size());
        const std::string_view base = rest.substr(0, hash);
        const std::size_t question = std::min(base.find('?'), base.size());
        clean_path(out, base.substr(0, question), kinds, level);
        if (question < base.size()) {
            out += '?';
            clean_query(out, base.substr(question + 1), kinds, level);
        }
        if (hash < rest.size()) {
            out += '#';
            clean_fragment(out, rest.substr(hash + 1), kinds, level);
        }
        pos = nested;
    }
    return out;
}

std::string clean_addresses_in_line(std::string_view line, std::vector<SecretKind>& kinds,
                                    int level) {
    if (line.find_first_of(":/?#") == std::string_view::npos) return std::string(line);
    std::string out;
    std::size_t copied = 0;
    for_each_text_word(line, [&](std::size_t start, std::size_t end) {
        const std::string_view word = line.substr(start, end - start);
        if (const std::size_t sep = word.find("://"); sep != std::string_view::npos) {
            const std::size_t scheme = start + scheme_start(word, sep, 0);
            out.append(line.substr(copied, scheme - copied));
            out += clean_address_parts(line.substr(scheme, end - scheme), kinds, level);
            copied = end;
        } else if (begins_with_host(word)) {
            // Taken only when it holds a secret: "example.com/a" stays exactly as it was.
            std::vector<SecretKind> found;
            std::string cleaned = clean_address_parts(word, found, level);
            if (found.empty()) return;
            out.append(line.substr(copied, start - copied));
            out += cleaned;
            copied = end;
            for (SecretKind kind : found) add_kind(kinds, kind);
        }
    });
    out.append(line.substr(copied));
    return out;
}

bool has_schemeless_query(std::string_view line) {
    bool found = false;
    for_each_text_word(line, [&](std::size_t start, std::size_t end) {
        const std::string_view word = line.substr(start, end - start);
        found =
            found || (word.find_first_of("?#") != std::string_view::npos && begins_with_host(word));
    });
    return found;
}

Redaction redact_address(std::string_view address) {
    std::vector<SecretKind> kinds;
    const std::string parts = clean_address_parts(address, kinds);
    Redaction whole = redact(parts);
    for (SecretKind kind : whole.kinds) add_kind(kinds, kind);
    // The text rules may cut a value across the address's own marks ("pwd=/a/b" loses its
    // slashes with the password): its parts are read once more as they now stand, so that a
    // second cleaning finds what this one left.
    if (whole.text != parts) whole.text = clean_address_parts(whole.text, kinds);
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
