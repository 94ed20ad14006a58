#include "app/ask_eval.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "app/single_instance.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "engine/ask_thread.h"
#include "engine/bundled_runtime.h"
#include "engine/model_catalogue.h"
#include "runtime/file_util.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "sync/membership.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLog = "kovalune_desktop_lib";
constexpr std::string_view kFileWord = "file";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The answer as a terminal may show it: control characters (C0 but line feed and tab, DEL,
// and C1 as UTF-8 writes them) become U+FFFD, so that a captured text cannot steer the user's
// terminal. A C1 lead byte at the end of a piece waits in `carry` for the next.
std::string terminal_safe(std::string_view piece, std::string& carry) {
    std::string text = carry + std::string(piece);
    carry.clear();
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0xC2) {
            if (i + 1 == text.size()) {
                carry = text.substr(i);
                break;
            }
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += kReplacement;
                ++i;
                continue;
            }
        }
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
            out += kReplacement;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

// The engines that answer without a local model file.
constexpr std::array<std::string_view, 3> kCloudEngines = {"managed", "openai", "anthropic"};

// When the local engine answers and none of its chat models is in the data folder's "models"
// yet, what the error line adds: where a model file is expected, for a computer that cannot
// download it.
std::string missing_model_hint(state::AppState& state) {
    std::string model;
    std::string engine;
    {
        auto settings = base::lock(state.settings);
        model = settings->model;
        engine = settings->engine;
    }
    if (std::ranges::find(kCloudEngines, engine) != kCloudEngines.end()) return {};
    if (sync::membership::current()) return {};  // the organisation's engine
    const fs::path folder = engine::models_dir(state);
    std::error_code ec;
    for (const runtime::ModelSpec& spec : engine::runtime_setup().catalogue.chat)
        if (fs::exists(folder / spec.file, ec)) return {};
    const std::string file =
        engine::chat_model(model) ? model : std::string(engine::kSmallChatModel);
    return fmt::format(" (no chat model in {}/ yet; without internet, copy {} there)",
                       folder.string(), file);
}

}  // namespace

std::string ask_eval_text(std::string_view question, const Result<engine::AskAnswer>& outcome) {
    if (!outcome) return fmt::format("Q: {}\nERROR: {}\n", question, outcome.error());
    return fmt::format("Q: {}\nSCOPE_FIXED: {}\nA: {}\nSOURCES: {}\n", question,
                       outcome->scope_fixed, outcome->answer, outcome->sources.size());
}

fs::path ask_eval_file(const fs::path& db_path, int64_t now_ms) {
    return db_path.parent_path() / "asks" / fmt::format("{}.txt", std::max<int64_t>(now_ms, 0));
}

std::string ask_eval_file_line(const fs::path& file) {
    return fmt::format("{} {}\n", kFileWord, file.string());
}

void AskReplyPrinter::keep_tail(std::string_view piece) {
    tail_ += piece;
    if (tail_.size() > kTailBytes) tail_.erase(0, tail_.size() - kTailBytes);
}

bool AskReplyPrinter::answered() const {
    // "…\nSOURCES: {n}\n" ends an answer's text; an error's ends with its "ERROR: …" line.
    const std::string_view tail(tail_);
    if (!tail.ends_with('\n')) return false;
    const std::string_view last = tail.substr(0, tail.size() - 1);
    const std::size_t line = last.rfind('\n');
    if (line == std::string_view::npos) return false;
    const std::string_view words = last.substr(line + 1);
    constexpr std::string_view kSources = "SOURCES: ";
    if (!words.starts_with(kSources) || words.size() == kSources.size()) return false;
    return std::ranges::all_of(words.substr(kSources.size()),
                               [](char c) { return c >= '0' && c <= '9'; });
}

std::string AskReplyPrinter::take(std::string_view piece) {
    if (head_done_) {
        if (!piece.empty()) answer_seen_ = true;
        keep_tail(piece);
        return terminal_safe(piece, carry_);
    }
    head_ += piece;
    const size_t end = head_.find('\n');
    if (end == std::string::npos) return {};
    std::string out;
    const std::string_view line = std::string_view(head_).substr(0, end);
    if (line.starts_with(kFileWord) && line.size() > kFileWord.size() + 1) {
        std::string no_carry;
        file_ = terminal_safe(line.substr(kFileWord.size() + 1), no_carry) + no_carry;
        out = fmt::format("The answer will be written to {}\n", file_);
    }
    head_done_ = true;
    const std::string rest = head_.substr(end + 1);
    if (!rest.empty()) answer_seen_ = true;
    keep_tail(rest);
    out += terminal_safe(rest, carry_);
    head_.clear();
    return out;
}

std::string AskReplyPrinter::finish() const {
    // Only the file line came: the run had not ended within the wait, or the copy stopped.
    if (!file_.empty() && !answer_seen_)
        return fmt::format("No answer yet; it will be in {}\n", file_);
    return carry_;  // a lone lead byte at the very end
}

std::string ask_eval(state::AppState& state, const engine::AskEnv& env, const std::string& question,
                     const fs::path& file) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    fs::permissions(file.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);

    Result<engine::AskAnswer> outcome = [&] {
        const state::ModelInUse in_use(state);
        return engine::answer_question(state, env, question, {}, false, {});
    }();
    if (!outcome) outcome = fail(outcome.error() + missing_model_hint(state));
    std::string text = ask_eval_text(question, outcome);
    (void)runtime::replace_file(file, text);
    // The question is the user's own words: the log holds only its length.
    KV_INFO(kLog, "ask-eval: {} chars \u2192 {}", base::char_count(question), file.string());
    return text;
}

void start_ask_eval(state::App& app, const std::vector<std::string>& args,
                    std::shared_ptr<LaunchReply> reply) {
    auto flag = std::find(args.begin(), args.end(), "--ask");
    if (flag == args.end() || flag + 1 == args.end()) return;
    std::shared_ptr<state::AppState> app_state = app.state();
    if (!app_state) return;  // the program is ending: no run starts
    const fs::path file = ask_eval_file(app_state->db_path, base::now_ms());
    if (reply) reply->send(ask_eval_file_line(file));
    auto started = engine::spawn_with_state(
        app, "ask-eval",
        [question = *(flag + 1), file, reply](state::AppState& state, const engine::AskEnv& env,
                                              const base::ThreadGate&) {
            const std::string text = ask_eval(state, env, question, file);
            if (reply) reply->send(text);
        });
    if (!started) KV_ERROR(kLog, "ask-eval: {}", started.error());
}

}  // namespace kv::app
