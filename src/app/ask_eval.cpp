#include "app/ask_eval.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/clock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "engine/ask_thread.h"
#include "runtime/file_util.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLog = "kovalune_desktop_lib";

}  // namespace

std::string ask_eval_text(std::string_view question, const Result<engine::AskAnswer>& outcome) {
    if (!outcome) return fmt::format("Q: {}\nERROR: {}\n", question, outcome.error());
    return fmt::format("Q: {}\nSCOPE_FIXED: {}\nA: {}\nSOURCES: {}\n", question, outcome->scope_fixed,
                       outcome->answer, outcome->sources.size());
}

void ask_eval(state::AppState& state, const engine::AskEnv& env, const std::string& question) {
    const fs::path folder = state.db_path.parent_path() / "asks";
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    const fs::path file = folder / fmt::format("{}.txt", base::now_ms());

    Result<engine::AskAnswer> outcome = [&] {
        const state::ModelInUse in_use(state);
        return engine::answer_question(state, env, question, {}, false, {});
    }();
    (void)runtime::replace_file(file, ask_eval_text(question, outcome));
    // The question is the user's own words: the log holds only its length.
    KV_INFO(kLog, "ask-eval: {} chars \u2192 {}", base::char_count(question), file.string());
}

void start_ask_eval(state::App& app, const std::vector<std::string>& args) {
    auto flag = std::find(args.begin(), args.end(), "--ask");
    if (flag == args.end() || flag + 1 == args.end()) return;
    auto started = engine::spawn_with_state(
        app, "ask-eval",
        [question = *(flag + 1)](state::AppState& state, const engine::AskEnv& env, const base::ThreadGate&) {
            ask_eval(state, env, question);
        });
    if (!started) KV_ERROR(kLog, "ask-eval: {}", started.error());
}

}  // namespace kv::app
