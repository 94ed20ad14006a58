#include "sync/policy_code.h"

#include <fmt/format.h>

#include <array>

#include "base/base64.h"
#include "base/unicode.h"
#include "sync/decimal.h"
#include "sync/signed_code.h"

namespace kv::sync {
namespace {

constexpr size_t kNoteCharacters = 300;

// The text up to the next "|" (all of it without one), and what follows that "|".
std::pair<std::string_view, std::optional<std::string_view>> next_part(std::string_view text) {
    const size_t bar = text.find('|');
    if (bar == std::string_view::npos) return {text, std::nullopt};
    return {text.substr(0, bar), text.substr(bar + 1)};
}

void clean(std::vector<std::string>& entries) {
    std::vector<std::string> kept;
    for (const std::string& entry : entries)
        if (std::string_view trimmed = base::trim(entry); !trimmed.empty())
            kept.emplace_back(trimmed);
    entries = std::move(kept);
}

}  // namespace

std::string policy_body_error(std::string_view reason) {
    return fmt::format("The policy's body is malformed: {}", reason);
}

Result<store::CapturePolicy> read_policy_code(std::string_view code, const store::OrgSeat& seat) {
    code = base::trim(code);
    const size_t sep = code.find("::");
    if (sep == std::string_view::npos) return fail(std::string(kNotAPolicy));
    const std::string_view signed_text = code.substr(0, sep);
    const std::string_view signature = code.substr(sep + 2);

    auto [magic, after_magic] = next_part(signed_text);
    if (magic != kPolicyMagic) return fail(std::string(kNotAPolicy));
    std::string_view org_id, issued;
    std::optional<std::string_view> after_time;
    if (after_magic) {
        auto [org, after_org] = next_part(*after_magic);
        org_id = base::trim(org);
        if (after_org) {
            auto [time, rest] = next_part(*after_org);
            issued = base::trim(time);
            after_time = rest;
        }
    }
    std::optional<int64_t> issued_at = parse_signed_decimal(issued);
    if (!issued_at) return fail(std::string(kPolicyDate));
    if (!after_time) return fail(std::string(kPolicyNoBody));
    if (org_id != seat.orgId)
        return fail(fmt::format("This policy is from another organisation, not {}.", seat.orgName));
    const std::array keys{seat.orgPub};
    if (!verify_signed_code(signed_text, signature, keys))
        return fail(fmt::format("This policy was not signed by {}.", seat.orgName));

    std::optional<std::string> body = base::base64_decode(base::trim(next_part(*after_time).first));
    if (!body) return fail(std::string(kPolicyUnreadable));
    Result<store::CapturePolicy> policy = store::CapturePolicy::from_json_text(*body);
    if (!policy) return fail(policy_body_error(policy.error()));

    policy->orgId = std::string(org_id);
    policy->issuedAt = *issued_at;
    clean(policy->requiredApps);
    clean(policy->requiredUrlPatterns);
    clean(policy->forbiddenApps);
    clean(policy->forbiddenUrlPatterns);
    policy->note = std::string(base::first_chars(base::trim(policy->note), kNoteCharacters));
    return policy;
}

Status not_older(const std::optional<store::CapturePolicy>& held,
                 const store::CapturePolicy& next) {
    if (held && held->orgId == next.orgId && next.issuedAt < held->issuedAt)
        return fail(std::string(kPolicyOlder));
    return ok();
}

}  // namespace kv::sync
