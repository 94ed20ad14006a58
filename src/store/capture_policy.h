// An organisation's capture policy: what this device must count as work, must never capture,
// and may share. The Settings hold at most one (`capturePolicy`, null for none). Organisation
// sync installs it from a signed policy code and replaces it only when the new one differs
// (==); capture and the policy commands read it. A plain value (copies are deep), read and
// replaced under the Settings lock.
//
// JSON: an object with the ten keys below in this order, or an array of them by position.
// A missing key takes its default; null is refused for every member; `issuedAt` must be a
// JSON integer in the signed 64-bit range. Written with all ten keys, in this order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"

namespace kv::store {

struct CapturePolicy {
    std::string orgId;                              // the issuing organisation
    int64_t issuedAt = 0;                           // ms since 1970
    std::vector<std::string> requiredApps;          // count as work
    std::vector<std::string> requiredUrlPatterns;   // count as work
    std::vector<std::string> forbiddenApps;         // never captured
    std::vector<std::string> forbiddenUrlPatterns;  // never captured
    std::string note;                               // shown with the policy
    bool allowTrainingUpload = false;               // anything to the maker's own service
    bool allowPublicConnectors = false;             // public services such as Notion
    std::string defaultVisibility;                  // of pushed items; sync reads unknown as "team"

    [[nodiscard]] static CapturePolicy defaults() { return {}; }

    // The text form serves the stored Settings and the body of a policy code.
    [[nodiscard]] static Result<CapturePolicy> from_json_text(std::string_view text);
    [[nodiscard]] static Result<CapturePolicy> from_json_value(const json::Value& value);
    [[nodiscard]] std::string serialize() const;

    // The position (1 to 10) of the member with this key, by exact comparison; none otherwise.
    [[nodiscard]] static std::optional<int> field_from_name(std::string_view key);

    [[nodiscard]] static const json::Record<CapturePolicy>& json_record();

    friend bool operator==(const CapturePolicy&, const CapturePolicy&) = default;
};

}  // namespace kv::store
