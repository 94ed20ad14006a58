// What the organisation this device belongs to allows: uploading labelled examples and public
// connectors, and which server mirrors updates and models. The command `org_restrictions`
// answers it; the label upload and the public connectors consult it. Pure; any thread.
#pragma once

#include <optional>
#include <string>

#include "json/writer.h"
#include "store/capture_policy.h"
#include "store/org_seat.h"
#include "store/settings.h"

namespace kv::privacy {

struct OrgRestrictions {
    bool seated = false;
    bool trainingUpload = true;
    bool publicConnectors = true;
    std::optional<std::string> mirror;  // the server address without trailing "/"
    std::string orgName;

    friend bool operator==(const OrgRestrictions&, const OrgRestrictions&) = default;
};

// {"seated","trainingUpload","publicConnectors","mirror","orgName"} in this order.
void write_json(json::Writer& w, const OrgRestrictions& restrictions);

// Without a seat nothing is restricted. With one, the policy's two permissions (both false
// without a policy), the seat's server as mirror and its organisation's name.
[[nodiscard]] OrgRestrictions restrictions_record(
    const std::optional<store::OrgSeat>& seat, const std::optional<store::CapturePolicy>& policy);

// `restrictions_record` of the seat that the membership cache holds (the caller passes
// `membership::current()`) and the Settings' `capturePolicy`.
[[nodiscard]] OrgRestrictions org_restrictions(const store::Settings& settings,
                                               const std::optional<store::OrgSeat>& seat);

}  // namespace kv::privacy
