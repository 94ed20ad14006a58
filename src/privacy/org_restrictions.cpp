#include "privacy/org_restrictions.h"

#include "json/or_null.h"

namespace kv::privacy {

nlohmann::ordered_json OrgRestrictions::to_json() const {
    nlohmann::ordered_json out;
    out["seated"] = seated;
    out["trainingUpload"] = trainingUpload;
    out["publicConnectors"] = publicConnectors;
    out["mirror"] = json::or_null(mirror);
    out["orgName"] = orgName;
    return out;
}

OrgRestrictions restrictions_record(const std::optional<store::OrgSeat>& seat,
                                    const std::optional<store::CapturePolicy>& policy) {
    if (!seat) return {};
    std::string mirror = seat->serverUrl;
    while (mirror.ends_with('/')) mirror.pop_back();
    return {
        .seated = true,
        .trainingUpload = policy && policy->allowTrainingUpload,
        .publicConnectors = policy && policy->allowPublicConnectors,
        .mirror = std::move(mirror),
        .orgName = seat->orgName,
    };
}

OrgRestrictions org_restrictions(const store::Settings& settings, const std::optional<store::OrgSeat>& seat) {
    return restrictions_record(seat, settings.capturePolicy);
}

}  // namespace kv::privacy
