#include "engine/backend_status.h"

#include <fmt/format.h>

#include "runtime/complete.h"
#include "state/app_state.h"

namespace kv::engine {

void set_backend(state::AppState& state, const EngineChoice& choice, std::string_view model_file) {
    // The served-model slot has a lock of its own: read it before taking the status.
    std::optional<std::string> label;
    if (choice && *choice) label = target_model_label(**choice);
    auto status = base::lock(state.engine_status);
    status->busy = false;
    if (!choice) {
        status->available = false;
        status->model = model_file;
        status->detail = choice.error();
        return;
    }
    status->available = true;
    if (!*choice) {
        status->model = model_file;
        status->backend = "bundled";
        status->detail = "idle";
        return;
    }
    status->model = label.value_or("");
    status->backend = target_backend_label(**choice);
    status->detail = "ready";
}

std::optional<std::string> target_model_label(const runtime::ModelTarget& target,
                                              const std::optional<std::string>& served_model) {
    return std::visit(
        runtime::Overloaded{
            [](const runtime::ModelTarget::Bundled&) -> std::optional<std::string> {
                return std::nullopt;
            },
            [](const runtime::ModelTarget::OpenAi& cloud) -> std::optional<std::string> {
                return cloud.model;
            },
            [](const runtime::ModelTarget::Anthropic& cloud) -> std::optional<std::string> {
                return cloud.model;
            },
            [&](const runtime::ModelTarget::Server&) -> std::optional<std::string> {
                return served_model.value_or("managed");
            },
        },
        target.kind);
}

std::optional<std::string> target_model_label(const runtime::ModelTarget& target) {
    return target_model_label(target, runtime::served_model());
}

std::string_view target_backend_label(const runtime::ModelTarget& target) {
    return std::visit(
        runtime::Overloaded{
            [](const runtime::ModelTarget::Bundled&) { return std::string_view("bundled"); },
            [](const runtime::ModelTarget::OpenAi&) { return std::string_view("openai"); },
            [](const runtime::ModelTarget::Anthropic&) { return std::string_view("anthropic"); },
            [](const runtime::ModelTarget::Server& relay) {
                return std::string_view(relay.own_key ? "organisation key" : "managed");
            },
        },
        target.kind);
}

}  // namespace kv::engine
