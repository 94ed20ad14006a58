// The labelled examples that a tester contributes: the memories the user gave feedback on,
// with their activities, sent in one request to the maker's labels service, by the command
// "Send now" and by the memory engine every six hours.
//
// The service's address is a build setting (KV_LABELS_URL, empty by default: this build has no
// labels service and every upload fails with kNoLabelsService); tests put a stand-in on
// 127.0.0.1 there through KOVALUNE_LABELS_URL. The tester code travels only in the request's
// Authorization header; it is never logged or shown.
//
// The Settings lock and the Store lock are taken for short reads and writes only, never across
// the request; saving the Settings takes the Store lock inside the Settings lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "state/fwd.h"

namespace kv::integrations {

inline constexpr const char* kLabelsUrlVariable = "KOVALUNE_LABELS_URL";
inline constexpr std::string_view kLabelsPath = "/v1/labels";
inline constexpr std::string_view kNoLabelsService = "no labels service is set up in this build";
inline constexpr std::string_view kUploadForbidden =
    "Your organisation's policy keeps this computer from sending anything to Kovalune.";
inline constexpr std::string_view kContributingOff = "Contributing labels is off";
inline constexpr std::string_view kNoTesterCode = "Enter your tester code first";
inline constexpr int64_t kLabelsEveryMs = 21'600'000;

// The full address labels are posted to ("{service}/v1/labels"), or empty without a service.
[[nodiscard]] std::string labels_endpoint();

// "could not reach Kovalune: {failure}".
[[nodiscard]] std::string relay_unreachable(std::string_view failure);

// Sends every example not sent yet; how many were sent (0, without a request, when none
// waited). Refusals in this order: the organisation's policy, contributing off, no tester code.
[[nodiscard]] Result<uint64_t> send_labels_now(state::AppState& state);

// The memory engine's step: sends when contributing is on, allowed and six hours have passed
// since `labelsLastSentAt`; a failure becomes `labelsDetail` and moves `labelsLastSentAt` to
// now. True only when something was sent.
[[nodiscard]] bool labels_upload_tick(state::AppState& state, int64_t now_ms);

}  // namespace kv::integrations
