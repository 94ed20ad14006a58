// The evaluation run of a second launch with "--ask QUESTION": the running copy answers the
// question through the Ask pipeline, with no conversation and nothing streamed, and writes the
// outcome into the data folder's "asks", one file per run named after the milliseconds since
// 1970 (".txt"):
//
//   Q: {question}\nSCOPE_FIXED: {true|false}\nA: {answer}\nSOURCES: {number of sources}\n
//   Q: {question}\nERROR: {sentence}\n
//
// Without a chat model in the data folder's "models" (the local engine answering), the error's
// sentence ends with where the model file goes: " (no chat model in {folder}/ yet; without
// internet, copy {file} there)".
//
// "asks" is the user's alone (0700) and each file is written whole (0600, beside it first and
// then moved over it), since it holds an answer from the memory. A run counts as a foreground
// model call (state::ModelInUse). It runs on a thread of its own that passes the thread gate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/ask_env.h"
#include "engine/ask_pipeline.h"
#include "state/fwd.h"

namespace kv::app {

class LaunchReply;

// The file of a run that starts at `now_ms` (milliseconds since 1970): "asks" beside the
// database file, named "{now_ms}.txt" (0 before 1970).
[[nodiscard]] std::filesystem::path ask_eval_file(const std::filesystem::path& db_path,
                                                  int64_t now_ms);

// What the running copy sends a second launch that waits for its "--ask": the line
// "file {path}\n" as the run starts, then the file's text once it is written.
[[nodiscard]] std::string ask_eval_file_line(const std::filesystem::path& file);

// What the second launch prints of that reply, as it comes: where the answer goes, then the
// answer, its control characters shown as U+FFFD; at the end a line that says the answer is
// still to come when none arrived.
class AskReplyPrinter {
  public:
    // Text for the user's terminal, for each piece of the reply.
    [[nodiscard]] std::string take(std::string_view piece);
    // Text for the end of the reply.
    [[nodiscard]] std::string finish() const;
    // Whether an answer came: the reply ends with an answer's text, not an error's, and not
    // with the file line alone. A launch that got none ends with a failure status.
    [[nodiscard]] bool answered() const;

  private:
    static constexpr std::size_t kTailBytes = 64;
    void keep_tail(std::string_view piece);

    std::string tail_;  // the last bytes of the answer as they came
    std::string head_;  // the "file" line while it is incomplete
    std::string file_;
    std::string carry_;  // a piece's last byte that may begin a control character
    bool head_done_ = false;
    bool answer_seen_ = false;
};

// The file's text for one run.
[[nodiscard]] std::string ask_eval_text(std::string_view question,
                                        const Result<engine::AskAnswer>& outcome);

// Answers the question and writes `file` (ask_eval_file); errors creating the folder or
// writing the file are dropped, the log line "ask-eval: {chars} chars → {file}" (the question's
// length, never its words) is written anyway. Gives back the file's text.
std::string ask_eval(state::AppState& state, const engine::AskEnv& env, const std::string& question,
                     const std::filesystem::path& file);

// Starts the evaluation thread for the question after the first "--ask" of a second launch's
// arguments (nothing when it is the last one). A thread that cannot start is logged. `reply`,
// when given, hears the file line at once and the file's text when the run ends.
void start_ask_eval(state::App& app, const std::vector<std::string>& args,
                    std::shared_ptr<LaunchReply> reply = nullptr);

}  // namespace kv::app
