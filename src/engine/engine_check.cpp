#include "engine/engine_check.h"

#include <fmt/format.h>

#include "engine/engine_choice.h"
#include "json/close_json.h"
#include "json/text_reader.h"
#include "runtime/complete.h"
#include "runtime/send.h"
#include "sync/membership.h"

namespace kv::engine {
namespace {

constexpr uint32_t kTestTokens = 40;

json::Value ok_schema() {
    return {{"type", "object"},
            {"properties", {{"ok", {{"type", "boolean"}}}}},
            {"required", json::Value::array({"ok"})}};
}

bool reads_as_one_value(std::string_view text) {
    json::TextReader reader(text);
    return reader.skip_value() && reader.finish();
}

}  // namespace

Result<std::string> test_cloud_engine(state::AppState& state, vault::Vault& vault) {
    std::optional<runtime::ModelTarget> target =
        KV_TRY(resolve_engine(state, vault, Purpose::Write));
    if (!target) {
        if (sync::membership::current()) return fail(std::string(kMemberRunsQuobel));
        return fail(std::string(kChooseOwnKey));
    }
    return test_engine_target(*target);
}

Result<std::string> test_engine_target(const runtime::ModelTarget& target) {
    runtime::Completion answer = KV_TRY(runtime::complete(
        target, "Reply with JSON only.", "Return {\"ok\": true}.", ok_schema(), kTestTokens));
    if (!reads_as_one_value(json::close_json(answer.text)))
        return fail(std::string(kUnexpectedShape));
    return std::visit(
        runtime::Overloaded{
            [](const runtime::ModelTarget::OpenAi& cloud) {
                return fmt::format("Works: {}", cloud.model);
            },
            [](const runtime::ModelTarget::Anthropic& cloud) {
                return fmt::format("Works: {}", cloud.model);
            },
            [](const runtime::ModelTarget::Server&) { return std::string("Works: managed AI"); },
            // The engine choice never names the bundled runtime; it is not what this tests.
            [&](const runtime::ModelTarget::Bundled&) {
                return fmt::format("Works: {}", runtime::display_name(target));
            }},
        target.kind);
}

}  // namespace kv::engine
