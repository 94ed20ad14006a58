// The world of the briefing and recap writers: the question world's real encrypted store in
// Berlin's time zone with its fixed clock, the stand-in llama server streaming the model's
// answers (its requests.jsonl shows the prompts), a steady clock that the test moves, and a
// temporary Markdown folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ask_fixture.h"
#include "engine/day_briefing.h"
#include "runtime/server.h"
#include "runtime/stand_ins.h"
#include "store/day_records.h"
#include "support/temp_dir.h"

namespace kv::testing {

class WriterWorld : public AskWorld {
  public:
    WriterWorld() {
        server_ = llama_.start();
        writer.now = [this] { return now; };
        writer.monotonic = [this] { return steady; };
        writer.target = [this](std::string_view) -> Result<runtime::ModelTarget> {
            if (!target_error.empty()) return fail(target_error);
            return runtime::ModelTarget{
                runtime::BundledTarget{server_ ? server_->port : uint16_t{1}}};
        };
        // Ask's questions (profiles, prepared answers) go to the same server.
        env.target = writer.target;
        base::lock(state().settings)->markdownFolder = markdown_.path().string();
    }

    // The model streams these pieces for every chat request from now on.
    void answer(const std::vector<std::string>& pieces) {
        llama_.configure({{"replies", {{{"pieces", pieces}}}}});
    }
    // Every chat request fails with this status.
    void fail_model(int status) {
        llama_.configure({{"replies", {{{"status", status}, {"body", "model broke"}}}}});
    }
    [[nodiscard]] std::vector<Json> chats() const {
        return llama_.requests_to("/v1/chat/completions");
    }
    [[nodiscard]] std::string user_message(size_t i) const {
        return chats().at(i)["body"]["messages"][1]["content"].get<std::string>();
    }
    [[nodiscard]] std::string system_message(size_t i) const {
        return chats().at(i)["body"]["messages"][0]["content"].get<std::string>();
    }

    // A kept memory whose activity lasted `seconds`, with its decisions.
    int64_t memory_for(const std::string& title, int64_t started_at, int64_t seconds = 300,
                       const std::string& decisions = "[]") {
        AskMemory m;
        m.title = title;
        m.summary = title + " summary";
        m.started_at = started_at;
        const int64_t id = memory(m);
        exec(fmt::format(
            "UPDATE activities SET ended_at = started_at + {} WHERE id = (SELECT activity_id FROM "
            "memories WHERE id = {})",
            seconds * 1'000, id));
        exec(fmt::format("UPDATE memories SET decisions = '{}' WHERE id = {}", decisions, id));
        return id;
    }
    int64_t task_at(int64_t memory_id, const std::string& text, int64_t created_at) {
        const int64_t id = task(memory_id, text);
        exec(fmt::format("UPDATE tasks SET created_at = {} WHERE id = {}", created_at, id));
        return id;
    }
    // An activity without a memory: program minutes only.
    void minutes_only(const std::string& app, int64_t started_at, int64_t minutes) {
        exec(
            fmt::format("INSERT INTO activities(app_name, window_title, started_at, ended_at, "
                        "scope) VALUES ('{}', "
                        "'w', {}, {}, 'work')",
                        app, started_at, started_at + minutes * 60'000));
    }
    [[nodiscard]] std::optional<store::Recap> row(const std::string& key) {
        auto found = store().recap(key);
        EXPECT_TRUE(found) << found.error();
        return found ? *found : std::nullopt;
    }
    void put_row(const std::string& key, const std::string& text, int64_t generated_at,
                 const std::string& sources = "[]") {
        ASSERT_TRUE(store().put_recap(key, text, generated_at, sources));
    }
    [[nodiscard]] std::filesystem::path markdown(const std::string& kind,
                                                 const std::string& name) const {
        return markdown_.path() / "Kovalune" / kind / (name + ".md");
    }

    engine::WriterEnv writer;
    std::chrono::steady_clock::time_point steady{std::chrono::hours(1000)};
    std::string target_error;

  private:
    LlamaFolder llama_;
    std::optional<runtime::Server> server_;
    TempDir markdown_;
};

}  // namespace kv::testing
