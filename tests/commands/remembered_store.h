// A program around the dispatcher whose store the memory engine filled: captured activities
// (a screen of text each) are turned into memories by real engine passes, the stand-in
// llama-server (tools/fake_llama_server) answering the extraction of each activity by a route
// on its window title and embedding every memory. Commands are then called as the front end
// calls them, and their answers read back as JSON.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/clock.h"
#include "bridge/command_caller.h"
#include "engine/bundled_runtime.h"
#include "engine/engine_state.h"
#include "engine/memory_engine.h"
#include "engine/model_catalogue.h"
#include "engine/tender_sample.h"
#include "engine/user_note.h"
#include "platform/memory.h"
#include "runtime/server.h"
#include "runtime/stand_ins.h"

namespace kv::testing {

// A chat about a tender (engine/tender_sample.h) and an e-mail about an AI pilot, each with the
// model's answer for it.
inline constexpr const char* kTenderTitle = "Procurement | Slack";
inline constexpr const char* kTenderText = kTenderScreen;
inline constexpr const char* kTenderReply = kTenderAnswer;

inline constexpr const char* kPilotTitle = "AI pilot kickoff - Mail";
inline constexpr const char* kPilotText =
    "AI pilot kickoff\n"
    "Ann Lee: The AI pilot starts on 3 March.\n"
    "Me: I will email the AI plan to Ann Lee by Monday\n"
    "Ann Lee: We decided to run the AI pilot in Pune.";
inline constexpr const char* kPilotReply =
    R"({"keep": true, "kind": "email", "title": "AI pilot plan for Ann",
  "summary": "Ann Lee starts the AI pilot on 3 March; the plan goes out by email.",
  "people": ["Ann Lee"], "organizations": [], "dates": ["3 March"], "numbers": [], "projects": ["AI pilot"],
  "tasks": [{"text": "I will email the AI plan to Ann Lee", "owner": "mine", "due": "Monday"}],
  "decisions": ["We decided to run the AI pilot in Pune"],
  "facts": [{"subject": "AI pilot", "attribute": "start", "value": "3 March", "owner": "theirs",
             "stance": "stated"}],
  "confidence": 0.9})";

// Embeddings: a text holding one of these words (the first that it holds) gets the unit vector
// of that word's direction (0 to 3 of the 768), every other text a made-up one. A query for
// "AI" points the pilot's way.
inline Json unit_vector(size_t direction) {
    Json vector = Json::array();
    for (size_t d = 0; d < 768; ++d) vector.push_back(d == direction ? 1 : 0);
    return vector;
}
inline Json unit_vectors() {
    return Json::array({{{"contains", "search_query: AI"}, {"vector", unit_vector(0)}},
                        {{"contains", "[forgotten]"}, {"vector", unit_vector(2)}},
                        {{"contains", "Edited by hand"}, {"vector", unit_vector(3)}},
                        {{"contains", "AI pilot"}, {"vector", unit_vector(0)}},
                        {{"contains", "Vatsalya"}, {"vector", unit_vector(1)}}});
}

class RememberedStore : public ::testing::Test {
  protected:
    RememberedStore() {
        forget_engine_choice();
        engine::set_display_name("Asha Rao");
        engine::set_about_me("");
        base::lock(state().settings)->model = std::string(engine::kSmallChatModel);
        // The briefs off: passes at the real time of day must not meet their windows.
        base::lock(state().settings)->morningBriefAt.clear();
        base::lock(state().settings)->eveningBriefAt.clear();
        state().resource_dir = llama_.dir().parent_path();
        setup_.start.poll = std::chrono::milliseconds(20);
        std::filesystem::create_directories(engine::models_dir(state()));
        for (std::string_view file : {engine::kSmallChatModel, engine::kEmbeddingModel})
            write_text_file(engine::models_dir(state()) / std::string(file), "model");
        configure(Json::object());
    }
    ~RememberedStore() override {
        runtime::stop_servers();
        forget_engine_choice();
        engine::set_display_name("");
    }

    state::AppState& state() { return state_; }

    // The stand-in's behaviour: the two extraction routes and the unit vectors, with `extra`
    // on top (a delay of the embeddings, say).
    void configure(const Json& extra) {
        Json settings{
            {"routes",
             Json::array({{{"contains", kTenderTitle}, {"replies", {{{"content", kTenderReply}}}}},
                          {{"contains", kPilotTitle}, {"replies", {{{"content", kPilotReply}}}}}})},
            {"vectors", unit_vectors()}};
        settings.update(extra);
        llama_.configure(settings);
    }

    // A three-minute activity with the screen as its one snapshot, ended `ended_ago` before now.
    int64_t capture(const std::string& app, const std::string& title, const std::string& screen,
                    int64_t ended_ago) {
        auto store = base::lock(state().store);
        const int64_t end = now_ - ended_ago;
        auto id =
            store->insert_activity(app, std::nullopt, title, std::nullopt, end - 180'000, "work");
        EXPECT_TRUE(id) << id.error();
        EXPECT_TRUE(store->extend_activity(*id, end));
        EXPECT_TRUE(store->add_written_snapshot(*id, screen, end - 180'000));
        return *id;
    }

    // Engine passes until every captured activity has its memory and every memory its vector.
    void remember_all() {
        for (int i = 0; i < 10; ++i) {
            (void)engine_.pass(*shared());
            if (number("SELECT COUNT(*) FROM activities WHERE memory_status IN ('pending', "
                       "'urgent')") == 0 &&
                number("SELECT COUNT(*) FROM memories m WHERE NOT EXISTS "
                       "(SELECT 1 FROM memory_vectors v WHERE v.memory_id = m.id)") == 0)
                return;
        }
        ADD_FAILURE() << "the engine did not remember every activity: "
                      << text("SELECT group_concat(memory_status) FROM activities") << " / "
                      << number("SELECT COUNT(*) FROM memories") << " memories, "
                      << number("SELECT COUNT(*) FROM memory_vectors") << " vectors, "
                      << base::lock(state().engine_status)->detail;
    }

    // The tender chat (ended 20 minutes ago) and the pilot e-mail (10 minutes ago), remembered.
    void remember_both() {
        tender_activity_ = capture("Slack", kTenderTitle, kTenderText, 1'200'000);
        pilot_activity_ = capture("Mail", kPilotTitle, kPilotText, 600'000);
        remember_all();
        tender_ =
            number(fmt::format("SELECT id FROM memories WHERE activity_id = {}", tender_activity_));
        pilot_ =
            number(fmt::format("SELECT id FROM memories WHERE activity_id = {}", pilot_activity_));
    }

    // The answer of a call that must succeed, as JSON.
    Json ok(const std::string& name, const Json& args = Json::object()) {
        const std::string answer = program_.call(name, args);
        EXPECT_TRUE(answer.starts_with("ok: ")) << name << " " << args.dump() << ": " << answer;
        if (!answer.starts_with("ok: ")) return Json();
        return Json::parse(answer.substr(4));
    }
    std::string call(const std::string& name, const Json& args = Json::object()) {
        return program_.call(name, args);
    }
    // The events sent for request `id` of an ask-like command, in order: (name, payload).
    std::vector<std::pair<std::string, Json>> events_of(uint64_t id) {
        std::vector<std::pair<std::string, Json>> out;
        for (const auto& e : program_.host().calls_of("emit")) {
            const Json& payload = e["payload"];
            if (payload.is_object() && payload.contains("id") && payload["id"] == id)
                out.emplace_back(e["event"].get<std::string>(), payload);
        }
        return out;
    }

    int64_t number(const std::string& sql) {
        auto value = base::lock(state().store)->db().query_int64(sql);
        EXPECT_TRUE(value) << value.error() << "\n" << sql;
        return value && *value ? **value : -1;
    }
    std::string text(const std::string& sql) {
        auto value = base::lock(state().store)->db().query_text(sql);
        EXPECT_TRUE(value) << value.error() << "\n" << sql;
        return value && *value ? **value : "<none>";
    }
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        auto store = base::lock(state().store);
        auto rows = store->db().prepare(sql);
        EXPECT_TRUE(rows) << rows.error();
        while (rows && rows->step().value_or(false)) out.push_back(rows->text(0));
        return out;
    }

    CommandCaller program_;
    state::AppState& state_ = program_.manage_state();
    LlamaFolder llama_;
    engine::RuntimeSetup setup_ = engine::builtin_runtime_setup();
    engine::ScopedRuntimeSetup scoped_{setup_};
    platform::FixedMemory memory_{8ULL << 30};
    platform::ScopedMemorySource memory_source_{memory_};
    int64_t now_ = base::now_ms();
    int64_t tender_activity_ = 0, pilot_activity_ = 0, tender_ = 0, pilot_ = 0;

  private:
    engine::EngineSources sources() {
        engine::EngineSources s;
        s.on_battery = [] { return false; };
        s.idle_ms = [] { return std::optional<uint64_t>(60'000); };
        s.now_ms = [this] { return now_; };
        s.monotonic = [] { return std::chrono::steady_clock::now(); };
        s.sleep = [] {};
        s.choose_engine = [](state::AppState& st, vault::Vault& vault) {
            return engine::resolve_engine(st, vault, engine::Purpose::Write);
        };
        return s;
    }
    std::shared_ptr<const engine::EngineShared> shared() {
        return std::make_shared<const engine::EngineShared>(
            engine::EngineShared{state(), keyring_, [](std::string_view) {}, {}});
    }
    platform::MemoryKeyring keyring_;
    engine::MemoryEngine engine_{sources()};
};

}  // namespace kv::testing
