#include "engine/entity_profile.h"

#include <fmt/format.h>

#include <utility>

#include "base/lock.h"
#include "engine/ask_pipeline.h"
#include "state/app_state.h"
#include "store/knowledge_records.h"
#include "store/store.h"

namespace kv::engine {
namespace {

constexpr std::string_view kProfileRequest =
    "Write a profile: their role and how I know them; what we worked on or discussed; any numbers, "
    "dates and "
    "decisions; what is still open. Use only what the sources say.";

}  // namespace

std::string profile_question(std::string_view kind, std::string_view name) {
    const std::string_view prefix = kind == "person" ? "Who is"
                                    : kind == "org"  ? "What is"
                                                     : "What is the state of";
    return fmt::format("{} {}? {}", prefix, name, kProfileRequest);
}

Result<WrittenRecap> refresh_entity_profile(state::AppState& state, const AskEnv& env, int64_t id,
                                            bool force, const runtime::TokenFn& sink) {
    const store::Entity entity = KV_TRY(base::lock(state.store)->entity_by_id(id));
    if (!force) {
        auto stored = base::lock(state.store)->entity_profile(id);
        if (stored && *stored) {
            if (sink) sink(**stored);
            return WrittenRecap{std::move(**stored), {}, std::nullopt};
        }
    }
    AskAnswer answer = KV_TRY(
        answer_question(state, env, profile_question(entity.kind, entity.name), {}, false, sink));
    (void)base::lock(state.store)->set_entity_profile(id, answer.answer, env.now());
    return WrittenRecap{std::move(answer.answer), std::move(answer.sources), std::nullopt};
}

}  // namespace kv::engine
