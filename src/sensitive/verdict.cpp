#include "sensitive/verdict.h"

#include <array>

#include "base/unicode.h"
#include "sensitive/phrases.h"
#include "sensitive/redact.h"
#include "sensitive/scan_text.h"
#include "sensitive/word_tables.h"

namespace kv::sensitive {
namespace {

SecretVerdict whole(SecretKind kind) {
    return {VerdictKind::Whole, {kind}};
}

std::string without_markers(std::string text) {
    constexpr std::array<std::string_view, 5> kMarkers = {"[code]", "[redacted password]",
                                                          "[redacted card]", "[redacted key]",
                                                          "[redacted private key]"};
    for (std::string_view marker : kMarkers) {
        for (std::size_t at = text.find(marker); at != std::string::npos;
             at = text.find(marker, at))
            text.erase(at, marker.size());
    }
    return text;
}

}  // namespace

SecretVerdict secret_verdict(std::string_view heading, std::span<const std::string> texts) {
    const std::string body = scan::join_lines(texts);
    // The kinds come from the title as well: a model may write the code or the key into the
    // title alone, and a title is stored, indexed and shown like the rest.
    const Redaction found = redact(std::string(heading) + "\n" + body);
    const std::string h = base::to_lower(heading);
    const std::string b = base::to_lower(body);

    if (found.found(SecretKind::OneTimeCode) || announces_code(b))
        return whole(SecretKind::OneTimeCode);
    if (scan::contains_any(h, tables::kRecoveryPhrases)) return whole(SecretKind::RecoveryCodes);
    if (found.found(SecretKind::RecoveryCodes) &&
        scan::contains_any(b, tables::kRecoveryListPhrases))
        return whole(SecretKind::RecoveryCodes);
    if (found.found(SecretKind::PrivateKey) &&
        (h.find("key") != std::string::npos || base::trim_start(body).starts_with("-----BEGIN")))
        return whole(SecretKind::PrivateKey);
    if (h.find("reset your password") != std::string::npos ||
        h.find("password reset") != std::string::npos)
        return whole(SecretKind::Password);
    if (h.find("password") != std::string::npos && found.found(SecretKind::Password))
        return whole(SecretKind::Password);
    if (!found.kinds.empty()) {
        if (!base::is_blank(without_markers(redact(heading).text)))
            return {VerdictKind::Partial, found.kinds};
        return whole(found.kinds.front());
    }
    return {};
}

}  // namespace kv::sensitive
