#include "app/ask_eval.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/clock.h"
#include "base/log.h"
#include "base/thread_gate.h"
#include "base/thread_label.h"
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
    KV_INFO(kLog, "ask-eval: {} \u2192 {}", question, file.string());
}

void start_ask_eval(state::App& app, const std::vector<std::string>& args) {
    auto flag = std::find(args.begin(), args.end(), "--ask");
    if (flag == args.end() || flag + 1 == args.end()) return;
    std::weak_ptr<state::AppState> weak = app.state();
    auto gate = base::open_thread_gate();
    platform::Keyring* keyring = &app.keyring();
    auto thread = base::spawn_thread("ask-eval", [weak, gate, keyring, question = *(flag + 1)] {
        struct Held {
            state::AppState* state;
        };
        auto held = base::enter<Held>(gate, weak, [](state::AppState& s) { return Held{&s}; });
        if (!held) return;
        ask_eval(*held->state, engine::ask_env(*held->state, *keyring), question);
    });
    if (!thread) {
        KV_ERROR(kLog, "ask-eval: {}", thread.error());
        return;
    }
    thread->detach();
}

}  // namespace kv::app
