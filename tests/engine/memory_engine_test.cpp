// The memory engine's passes over a real encrypted store, with the stand-in llama-server as
// the bundled runtime (chat and embedding servers started from the state's server folder),
// an HTTP server on 127.0.0.1 standing in for the cloud and relay services, and the machine's
// power, idle time, clocks and sleeps given by the test.
#include "engine/memory_engine.h"

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "backup/backup_folder.h"
#include "base/clock.h"
#include "base/local_days.h"
#include "engine/backup_job.h"
#include "engine/bundled_runtime.h"
#include "engine/cloud_keys.h"
#include "engine/daily_brief.h"
#include "engine/database_health.h"
#include "engine/engine_choice.h"
#include "engine/engine_state.h"
#include "engine/idle_unload.h"
#include "engine/loop_wait.h"
#include "engine/model_catalogue.h"
#include "engine/question_analysis.h"
#include "engine/recap_periods.h"
#include "engine/tender_sample.h"
#include "engine/user_note.h"
#include "integrations/labels_upload.h"
#include "integrations/notion_import.h"
#include "integrations/service_standin.h"
#include "platform/memory.h"
#include "runtime/send.h"
#include "runtime/server.h"
#include "runtime/stand_ins.h"
#include "store/damage.h"
#include "store/local_day_function.h"
#include "store/memory_card.h"
#include "store/open_sentences.h"
#include "support/damaged_page.h"
#include "support/log_capture.h"
#include "sync/membership.h"

namespace kv::engine {
namespace {

using namespace std::chrono_literals;
using runtime::ModelTarget;
using testing::Json;
namespace fs = std::filesystem;
constexpr uint64_t GiB = 1ULL << 30;

const char* const kScreen = testing::kTenderScreen;
const char* const kAnswer = testing::kTenderAnswer;

// An HTTP server on 127.0.0.1 answering the cloud and relay model paths with one status and
// body, and keeping what it was sent.
class ModelService {
  public:
    ModelService() {
        for (const char* path : {"/v1/chat/completions", "/api/desktop/ai"}) {
            server_->Post(
                path, [this](const httplib::Request& request, httplib::Response& response) {
                    std::lock_guard guard(mutex_);
                    ++requests_;
                    response.status = status_;
                    const bool routed =
                        !route_.empty() && request.body.find(route_) != std::string::npos;
                    response.set_content(routed ? route_body_ : body_, "application/json");
                });
        }
    }
    void answer(int status, std::string body) {
        std::lock_guard guard(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    // Requests whose body holds `text` get `body` instead.
    void route(std::string text, std::string body) {
        std::lock_guard guard(mutex_);
        route_ = std::move(text);
        route_body_ = std::move(body);
    }
    [[nodiscard]] int requests() {
        std::lock_guard guard(mutex_);
        return requests_;
    }
    [[nodiscard]] std::string base() const { return server_.base(); }

  private:
    testing::LoopbackServer server_;
    std::mutex mutex_;
    int status_ = 200;
    std::string body_;
    std::string route_;
    std::string route_body_;
    int requests_ = 0;
};

std::string openai_answer(std::string_view content) {
    return Json{{"choices", Json::array({{{"message", {{"content", content}}}}})}}.dump();
}

// One shared state with the stand-in llama-server in its server folder and the small chat
// model and the embedding model already in its "models", on an 8 GiB computer.
class MemoryEnginePass : public ::testing::Test {
  protected:
    MemoryEnginePass() {
        testing::forget_engine_choice();
        set_display_name("Asha Rao");
        set_about_me("");
        base::lock(state().settings)->model = std::string(kSmallChatModel);  // fits 8 GiB
        // The briefs off: passes at the real time of day must not meet their windows.
        base::lock(state().settings)->morningBriefAt.clear();
        base::lock(state().settings)->eveningBriefAt.clear();
        state().resource_dir = llama_.dir().parent_path();
        setup_.start.poll = 20ms;
        fs::create_directories(models_dir(state()));
        for (std::string_view file : {kSmallChatModel, kEmbeddingModel})
            testing::write_text_file(models_dir(state()) / std::string(file), "model");
        answer(kAnswer);
        // Yesterday's briefing and last month's recap stored: the ready chain's recap steps have
        // nothing to write (they end the chain when they do).
        const int64_t today = store::local_day_start_ms(now_);
        auto store = base::lock(state().store);
        EXPECT_TRUE(store->put_recap(base::local_day(today - 1), "Stored.", now_, "[]"));
        EXPECT_TRUE(
            store->put_recap("month-" + base::local_day(month_period(now_)->start - 1).substr(0, 7),
                             "Stored.", now_, "[]"));
    }
    ~MemoryEnginePass() override {
        runtime::stop_servers();
        testing::forget_engine_choice();
        set_display_name("");
    }

    state::AppState& state() { return engine_state_.state(); }
    state::EngineStatus status() { return engine_state_.status(); }

    // What the stand-in chat server answers from now on.
    void answer(std::string_view content, double tokens_per_second = 24.0) {
        llama_.configure(
            {{"replies", {{{"content", content}, {"tokens_per_second", tokens_per_second}}}}});
    }
    void local_failure(int status, std::string_view body) {
        llama_.configure({{"replies", {{{"status", status}, {"body", body}}}}});
    }
    [[nodiscard]] size_t local_calls() const {
        return llama_.requests_to("/v1/chat/completions").size();
    }

    // The user's OpenAI key and model, with the calls sent to the stand-in service.
    void use_openai() {
        {
            auto settings = base::lock(state().settings);
            settings->engine = "openai";
            settings->cloudWriteModel = "gpt-test";
        }
        ASSERT_TRUE(set_cloud_key(engine_state_.keyring, "openai", "sk-test"));
        choice_ = [this] {
            EngineChoice choice = resolve_engine(state(), engine_state_.keyring, Purpose::Write);
            if (choice && *choice)
                if (auto* cloud = std::get_if<ModelTarget::OpenAi>(&(**choice).kind))
                    cloud->api_base = service_.base() + "/v1";
            return choice;
        };
    }
    // The managed engine, its route pointing at the stand-in service.
    void use_managed() {
        base::lock(state().settings)->engine = "managed";
        set_managed_route(service_.base(), "relay-token");
        choice_ = {};
    }

    // An activity of three minutes that ended `ended_ago` ms before the test's now, with the
    // screen text as its one snapshot ('pending').
    int64_t activity(const std::string& title, int64_t ended_ago,
                     const std::string& scope = "work") {
        auto store = base::lock(state().store);
        const int64_t end = now_ - ended_ago;
        auto id = store->insert_activity("Slack", std::nullopt, title, std::nullopt, end - 180'000,
                                         scope);
        EXPECT_TRUE(id) << id.error();
        EXPECT_TRUE(store->extend_activity(*id, end));
        EXPECT_TRUE(store->add_written_snapshot(*id, kScreen, end - 180'000));
        return *id;
    }
    void mark_urgent(int64_t id) {
        ASSERT_TRUE(base::lock(state().store)->mark_activity_urgent(id));
    }
    void exec(const std::string& sql) {
        auto done = base::lock(state().store)->db().exec(sql);
        ASSERT_TRUE(done) << done.error();
    }
    std::string text(const std::string& sql) {
        auto value = base::lock(state().store)->db().query_text(sql);
        return value && *value ? **value : "<none>";
    }
    int64_t number(const std::string& sql) {
        auto value = base::lock(state().store)->db().query_int64(sql);
        return value && *value ? **value : -1;
    }
    std::string memory_status(int64_t id) {
        return text(fmt::format("SELECT memory_status FROM activities WHERE id = {}", id));
    }

    EngineSources sources() {
        EngineSources s;
        s.on_battery = [this] { return battery_; };
        s.idle_ms = [this] { return idle_; };
        s.now_ms = [this] { return now_; };
        s.monotonic = [this] { return std::chrono::steady_clock::now() + ahead_; };
        s.sleep = [this] {
            if (++sleeps_ == wake_at_sleep_) state().engine_wake->store(true);
        };
        s.choose_engine = [this](state::AppState& st, vault::Vault& vault) {
            return choice_ ? choice_() : resolve_engine(st, vault, Purpose::Write);
        };
        return s;
    }
    std::shared_ptr<const EngineShared> shared() {
        return std::make_shared<const EngineShared>(
            EngineShared{state(),
                         engine_state_.keyring,
                         // The signals tick of the busy passes has its own tests.
                         [this](std::string_view event) {
                             if (event != "signals-changed") events_.emplace_back(event);
                         },
                         {}});
    }
    milliseconds pass() { return engine_.pass(*shared()); }

    testing::EngineState engine_state_;
    testing::LlamaFolder llama_;
    ModelService service_;
    RuntimeSetup setup_ = builtin_runtime_setup();
    ScopedRuntimeSetup scoped_{setup_};
    platform::FixedMemory memory_{8 * GiB};
    platform::ScopedMemorySource memory_source_{memory_};
    bool battery_ = false;
    std::optional<uint64_t> idle_ = 60'000;
    int64_t now_ = base::now_ms();
    std::chrono::steady_clock::duration ahead_{0};
    int sleeps_ = 0;
    int wake_at_sleep_ = -1;
    std::function<EngineChoice()> choice_;  // empty: the program's own choice
    std::vector<std::string> events_;
    MemoryEngine engine_{sources()};
};

TEST_F(MemoryEnginePass, APendingActivityBecomesAStoredMemoryWithItsVector) {
    const int64_t id = activity("Procurement | Slack", 130'000);
    testing::LogCapture logs;
    EXPECT_EQ(pass(), 2s);

    EXPECT_EQ(memory_status(id), "done");
    auto card = base::lock(state().store)->card_for_activity(id);
    ASSERT_TRUE(card && *card) << (card ? "no memory" : card.error());
    EXPECT_EQ((*card)->title, "Revised tender for Priya");
    EXPECT_EQ((*card)->summary,
              "The revised tender goes to Priya Nair; the Vatsalya budget stands.");
    EXPECT_EQ((*card)->people, std::vector<std::string>{"Priya Nair"});
    EXPECT_EQ((*card)->projects, std::vector<std::string>{"Vatsalya"});
    EXPECT_EQ((*card)->model, std::string(kSmallChatModel));
    EXPECT_EQ(text("SELECT subject || ' ' || attribute || ' ' || value FROM facts"),
              "Vatsalya proposal budget \u20B935 lakh");
    EXPECT_EQ(text("SELECT text || ' / ' || owner FROM tasks"),
              "I will send the revised tender to Priya Nair (due Friday) / Asha Rao");
    EXPECT_EQ(number("SELECT COUNT(*) FROM entities WHERE name = 'Priya Nair'"), 1);
    EXPECT_EQ(text("SELECT model || ' ' || length(vec) FROM memory_vectors"),
              fmt::format("{} {}", kEmbeddingModel, 768 * 4));
    EXPECT_EQ(events_, std::vector<std::string>{"memories-changed"});

    const auto s = status();
    EXPECT_EQ(s.processed, 1);
    EXPECT_EQ(s.dropped, 1);  // Rahul Mehta was never on the screen
    EXPECT_EQ(s.tokens_per_second, 24.0);
    EXPECT_EQ(s.backend, "bundled");
    EXPECT_EQ(s.model, std::string(kSmallChatModel));
    EXPECT_FALSE(s.last_error);
    EXPECT_EQ(logs.matching("engine: memory for activity"),
              std::vector<std::string>{
                  fmt::format("engine: memory for activity {} (1 dropped, 24.0 tok/s)", id)});

    // What the model was sent: the activity's message.
    auto sent = llama_.requests_to("/v1/chat/completions");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0]["body"]["messages"][1]["content"].get<std::string>().starts_with(
        "App: Slack\nWindow: Procurement | Slack\nURL: \nTime spent: 3 min"));

    // Nothing is left: the next pass is ready and waits for the idle time.
    EXPECT_EQ(pass(), 30s);
    EXPECT_EQ(status().detail, "ready");
    EXPECT_EQ(local_calls(), 1u);
}

TEST_F(MemoryEnginePass, UrgentFirstWhateverItsEndAndPendingOnlyOnceSettled) {
    const int64_t recent = activity("Ended 90 s ago", 90'000);
    const int64_t settled = activity("Ended 130 s ago", 130'000);
    const int64_t urgent = activity("Asked for just now", 0);
    mark_urgent(urgent);

    EXPECT_EQ(pass(), 2s);
    EXPECT_EQ(memory_status(urgent), "done");
    EXPECT_EQ(memory_status(settled), "pending");
    EXPECT_EQ(pass(), 2s);
    EXPECT_EQ(memory_status(settled), "done");
    // The 90-second one has not settled: nothing is due.
    EXPECT_EQ(pass(), 30s);
    EXPECT_EQ(memory_status(recent), "pending");
    EXPECT_EQ(local_calls(), 2u);

    now_ += 40'000;
    EXPECT_EQ(pass(), 2s);
    EXPECT_EQ(memory_status(recent), "done");
}

// 'Urgent' activities count as work to do: they are not left behind the idle chain (which
// would wait up to 30 s and never start the model for them), and the courtesy gate, which
// holds back what capture found, does not hold back what the user asked for.
TEST_F(MemoryEnginePass, AnUrgentActivityAloneIsWorkToDo) {
    const int64_t urgent = activity("Asked for just now", 0);
    mark_urgent(urgent);
    idle_ = 10'000;
    ASSERT_FALSE(base::lock(runtime::chat_slot())->has_value());
    EXPECT_EQ(pass(), 2s);
    EXPECT_EQ(memory_status(urgent), "done");
    EXPECT_EQ(events_, std::vector<std::string>{"memories-changed"});
}

TEST_F(MemoryEnginePass, EachOutcomeEndsThePassWithItsWait) {
    struct Row {
        const char* name;
        std::function<void()> arrange;
        milliseconds wait;
        const char* activity;  // its state after the pass
        std::string detail;    // the status's
        int model_calls;
        const char* warning;  // part of the one "memory engine: " warning, "" for none
    };
    const Row rows[] = {
        {"a memory", [] {}, 2s, "done", "processing: Procurement", 1, ""},
        {"the user typed 10 s ago", [this] { idle_ = 10'000; }, 45s, "pending",
         std::string(kCourtesyDetail), 0, ""},
        {"no engine can be used",
         [this] { choice_ = [] { return EngineChoice(fail(std::string(kChooseModel))); }; }, 30s,
         "pending", std::string(kChooseModel), 0, ""},
        {"the local model is busy",
         [this] { local_failure(503, R"({"error":{"message":"Loading model"}})"); }, 5s, "pending",
         "the model was busy; trying again shortly", 1, ": Loading model (runtime restarts)"},
        {"the local runtime failed to decode", [this] { local_failure(500, "failed to decode"); },
         5s, "pending", "restarting the model runtime", 1, ": failed to decode (runtime restarts)"},
        {"an answer that does not read", [this] { answer("no JSON here"); }, 2s, "failed",
         "processing: Procurement", 1, "model returned invalid JSON"},
        {"the cloud service is busy (503)",
         [this] {
             use_openai();
             service_.answer(503, R"({"error":{"message":"overloaded"}})");
         },
         20s, "pending", "the provider is busy; trying again shortly", 1,
         "overloaded (will retry)"},
        {"the cloud service limits the rate (429)",
         [this] {
             use_openai();
             service_.answer(429, R"({"error":{"message":"slow down"}})");
         },
         20s, "pending", "the provider is busy; trying again shortly", 1, "slow down (will retry)"},
        {"the cloud key is refused (401)",
         [this] {
             use_openai();
             service_.answer(401, R"({"error":{"message":"bad key"}})");
         },
         30s, "pending", std::string(runtime::kKeyRefused), 1,
         "the cloud key was refused; waiting"},
        {"the cloud service does not know the model (404)",
         [this] {
             use_openai();
             service_.answer(404, R"({"error":{"message":"no such model"}})");
         },
         2s, "failed", "processing: Procurement", 1, "status code 404: no such model"},
        {"managed AI refuses the request (502)",
         [this] {
             use_managed();
             service_.answer(502, R"({"error":"upstream said no"})");
         },
         300s, "pending", std::string(runtime::kProviderRefused) + ": upstream said no", 1,
         "managed AI refused the request; waiting"},
        {"a cloud memory",
         [this] {
             use_openai();
             service_.answer(200, openai_answer(kAnswer));
         },
         2s, "done", "processing: Procurement", 1, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::forget_engine_choice();
        base::lock(state().settings)->engine = "quobel";
        choice_ = {};
        idle_ = 60'000;
        answer(kAnswer);
        const int64_t id = activity("Procurement", 130'000);
        const size_t calls_before = local_calls() + static_cast<size_t>(service_.requests());
        const int64_t processed_before = status().processed;
        row.arrange();

        testing::LogCapture logs;
        EXPECT_EQ(pass(), row.wait);
        EXPECT_EQ(memory_status(id), row.activity);
        EXPECT_EQ(status().detail, row.detail);
        EXPECT_EQ(local_calls() + static_cast<size_t>(service_.requests()) - calls_before,
                  static_cast<size_t>(row.model_calls));
        EXPECT_EQ(status().processed - processed_before,
                  std::string(row.activity) == "done" ? 1 : 0);
        auto warnings = logs.matching("memory engine: ");
        if (std::string_view(row.warning).empty()) {
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find(row.warning), std::string::npos) << warnings[0];
        }
        exec(fmt::format("DELETE FROM activities WHERE id = {}", id));
    }
}

// The maker's managed service (its stand-in, which knows one tester code) refuses the code the
// user has: every activity waits as pending, nothing more is sent for the refusal's five minutes
// (a stand-in that logs every call), and the status says what to do. A new code ends the wait.
TEST_F(MemoryEnginePass, ATesterCodeTheManagedServiceRefusesSendsNothingMoreForTheWait) {
    testing::ServiceStandin managed("kv_managed_server", kManagedUrlVariable, "/");
    {
        auto settings = base::lock(state().settings);
        settings->engine = "managed";
        settings->testerToken = "old-code";
    }
    const int64_t first = activity("Procurement", 130'000);
    const int64_t second = activity("Standup", 140'000);
    sleeps_ = 0;
    // The thread's start and its passes, until the loop has waited the refusal's five minutes.
    memory_engine_loop(
        [&]() -> std::shared_ptr<const EngineShared> { return sleeps_ < 600 ? shared() : nullptr; },
        sources());
    EXPECT_EQ(sleeps_, 600) << "one wait of 300 s";
    const auto sent = managed.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["authorization"], "Bearer old-code");
    EXPECT_EQ(memory_status(first), "pending");
    EXPECT_EQ(memory_status(second), "pending");
    const auto s = status();
    EXPECT_FALSE(s.available);
    EXPECT_EQ(s.detail,
              "Managed AI refused your tester code. Enter a new tester code in Settings, AI "
              "engine.");

    // The code the service knows: the next pass remembers an activity.
    managed.behave({{"text", kAnswer}});
    base::lock(state().settings)->testerToken = "tester-code";
    EXPECT_EQ(pass(), 2s);
    EXPECT_EQ(managed.requests().size(), 2u);
    EXPECT_EQ(status().processed, 1);
}

TEST_F(MemoryEnginePass, FailuresSetTheStatusAsTheUserShouldSeeIt) {
    activity("Procurement", 130'000);
    use_openai();
    service_.answer(401, R"({"error":{"message":"bad key"}})");
    EXPECT_EQ(pass(), 30s);
    auto s = status();
    EXPECT_FALSE(s.available);
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.last_error, std::string(runtime::kKeyRefused));

    service_.answer(404, R"({"error":{"message":"no such model"}})");
    EXPECT_EQ(pass(), 2s);
    EXPECT_EQ(status().last_error,
              "model call failed: OpenAI returned status code 404: no such model");

    // A failure of the local runtime's backend stops both servers.
    testing::forget_engine_choice();
    base::lock(state().settings)->engine = "quobel";
    choice_ = {};
    activity("Procurement again", 130'000);
    local_failure(500, "failed to decode");
    EXPECT_EQ(pass(), 5s);
    EXPECT_FALSE(base::lock(runtime::chat_slot())->has_value());
    EXPECT_FALSE(status().available);
    EXPECT_EQ(status().detail, "restarting the model runtime");
    // The activity is tried again, on a new server.
    answer(kAnswer);
    EXPECT_EQ(pass(), 2s);
    EXPECT_EQ(status().processed, 1);
}

TEST_F(MemoryEnginePass, TheEngineThatCannotBeUsedIsLoggedOnce) {
    activity("Procurement", 130'000);
    choice_ = [] { return EngineChoice(fail(std::string(kChooseModel))); };
    testing::LogCapture logs;
    EXPECT_EQ(pass(), 30s);
    EXPECT_EQ(pass(), 30s);
    EXPECT_EQ(logs.matching("engine: "),
              std::vector<std::string>{"engine: " + std::string(kChooseModel)});
    auto s = status();
    EXPECT_FALSE(s.available);
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.model, std::string(kSmallChatModel));
    EXPECT_EQ(local_calls(), 0u);
}

TEST_F(MemoryEnginePass, TheCourtesyGateHoldsBackWhileTheUserWorks) {
    struct Row {
        const char* name;
        bool battery;
        std::optional<uint64_t> idle_ms;
        bool asking;  // a model call for the user runs
        bool cloud;
        milliseconds wait;
        const char* activity;
        int model_calls;
    };
    const Row rows[] = {
        {"on battery", true, 60'000, false, false, 45s, "pending", 0},
        {"last input 10 s ago", false, 10'000, false, false, 45s, "pending", 0},
        {"last input 24.9 s ago", false, 24'999, false, false, 45s, "pending", 0},
        {"last input unknown (no display)", false, std::nullopt, false, false, 2s, "done", 1},
        {"last input 25 s ago", false, 25'000, false, false, 2s, "done", 1},
        {"last input 30 s ago", false, 30'000, false, false, 2s, "done", 1},
        // The user's own question runs: no gate; the local model is left to it.
        {"asking, local model", false, 10'000, true, false, 2s, "pending", 0},
        {"asking, cloud model", false, 10'000, true, true, 2s, "done", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::forget_engine_choice();
        base::lock(state().settings)->engine = "quobel";
        choice_ = {};
        if (row.cloud) {
            use_openai();
            service_.answer(200, openai_answer(kAnswer));
        }
        battery_ = row.battery;
        idle_ = row.idle_ms;
        state().model_in_use = row.asking;
        const int64_t id = activity("Procurement", 130'000);
        const size_t calls_before = local_calls() + static_cast<size_t>(service_.requests());

        EXPECT_EQ(pass(), row.wait);
        EXPECT_EQ(memory_status(id), row.activity);
        EXPECT_EQ(local_calls() + static_cast<size_t>(service_.requests()) - calls_before,
                  static_cast<size_t>(row.model_calls));
        if (row.wait == kCourtesyWait) {
            EXPECT_EQ(status().detail, kCourtesyDetail);
            EXPECT_FALSE(status().busy);
        }
        state().model_in_use = false;
        exec(fmt::format("DELETE FROM activities WHERE id = {}", id));
    }
}

TEST_F(MemoryEnginePass, APersonalActivityNeverGoesToTheOrganisationsEngine) {
    store::OrgSeat seat;
    seat.orgId = "org-1";
    seat.serverUrl = service_.base();
    sync::membership::remember(seat);
    choice_ = [this] {
        return EngineChoice(
            ModelTarget{ModelTarget::Server{service_.base(), "seat-token", "write", false}});
    };
    const int64_t personal = activity("Family chat", 130'000, "personal");
    EXPECT_EQ(pass(), 0ms);
    EXPECT_EQ(memory_status(personal), "kept_local");
    EXPECT_EQ(service_.requests(), 0);
    EXPECT_EQ(local_calls(), 0u);
    EXPECT_TRUE(events_.empty());

    // With the user's own cloud key the same activity is sent.
    choice_ = [this] {
        return EngineChoice(
            ModelTarget{ModelTarget::OpenAi{"sk-test", "gpt-test", service_.base() + "/v1"}});
    };
    service_.answer(200, openai_answer(kAnswer));
    const int64_t again = activity("Family chat", 130'000, "personal");
    EXPECT_EQ(pass(), 2s);
    EXPECT_EQ(memory_status(again), "done");
    EXPECT_EQ(service_.requests(), 1);
}

// A memory that cannot be stored is no memory: it is not counted and not announced, the
// status shows why, and after three tries the activity is given up instead of being sent to
// the model for ever.
TEST_F(MemoryEnginePass, AMemoryThatCannotBeStoredIsTriedThreeTimesThenGivenUp) {
    exec(
        "CREATE TEMP TRIGGER no_room BEFORE INSERT ON main.memories "
        "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    const int64_t id = activity("Procurement", 130'000);
    testing::LogCapture logs;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(pass(), 2s);
        EXPECT_EQ(memory_status(id), attempt < 3 ? "pending" : "failed");
        EXPECT_EQ(status().processed, 0);
        EXPECT_EQ(status().dropped, 0);
        ASSERT_TRUE(status().last_error);
        EXPECT_TRUE(status().last_error->starts_with("insert memory: ")) << *status().last_error;
        EXPECT_TRUE(events_.empty());
    }
    EXPECT_EQ(logs.matching("insert memory: ").size(), 3u);
    EXPECT_EQ(local_calls(), 3u);
    EXPECT_EQ(pass(), 30s) << "nothing is left to send";
    EXPECT_EQ(local_calls(), 3u);

    // Once memories store again, the next activity is remembered as before.
    exec("DROP TRIGGER temp.no_room");
    const int64_t next = activity("Procurement again", 130'000);
    EXPECT_EQ(pass(), 2s);
    EXPECT_EQ(memory_status(next), "done");
    EXPECT_EQ(status().processed, 1);
    EXPECT_FALSE(status().last_error);
    EXPECT_EQ(events_, std::vector<std::string>{"memories-changed"});
}

// Only model calls stamp the model-use clock: passes that find nothing to do while the chat
// server runs leave it alone, so that an idle server on a small laptop's battery is unloaded.
TEST_F(MemoryEnginePass, AnIdleChatServerIsUnloadedAfterItsIdleTime) {
    activity("Procurement", 130'000);
    ASSERT_EQ(pass(), 2s);
    const auto stamp = last_model_use();
    ASSERT_TRUE(stamp);
    ASSERT_TRUE(base::lock(runtime::chat_slot())->has_value());

    // The chat server runs, so these passes take the activity path and find nothing due.
    EXPECT_EQ(pass(), 30s);
    EXPECT_EQ(pass(), 30s);
    EXPECT_EQ(last_model_use(), stamp);

    testing::LogCapture logs;
    battery_ = true;
    ahead_ = 46min;
    EXPECT_EQ(pass(), 30s);
    EXPECT_FALSE(base::lock(runtime::chat_slot())->has_value());
    EXPECT_FALSE(base::lock(runtime::embed_slot())->has_value());
    EXPECT_EQ(logs.matching("unloaded"),
              std::vector<std::string>{"engine: models unloaded after 45 min idle"});
    // Now idle passes take the idle chain and start nothing.
    EXPECT_EQ(pass(), 30s);
    EXPECT_EQ(status().detail, "idle");
    EXPECT_FALSE(base::lock(runtime::chat_slot())->has_value());
}

TEST_F(MemoryEnginePass, AWakeEndsAWaitWithinHalfASecond) {
    struct Row {
        const char* name;
        int wake_at_sleep;  // 0: raised before the loop starts; -1: never
        int sleeps;
    };
    const Row rows[] = {
        {"a wake during the 45-second wait", 3, 3},
        {"no wake: the whole wait", -1, 90},
        {"a wake raised between waits ends the next one at once", 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int64_t id = activity("Procurement", 130'000);
        idle_ = 10'000;  // the courtesy gate: a 45-second wait
        sleeps_ = 0;
        wake_at_sleep_ = row.wake_at_sleep;
        state().engine_wake->store(row.wake_at_sleep == 0);
        int handed = 0;
        // The thread's start and one pass; then the state is gone and the loop ends.
        memory_engine_loop(
            [&]() -> std::shared_ptr<const EngineShared> {
                return ++handed <= 2 ? shared() : nullptr;
            },
            sources());
        EXPECT_EQ(sleeps_, row.sleeps);
        EXPECT_FALSE(state().engine_wake->load()) << "the wait consumed the wake";
        exec(fmt::format("DELETE FROM activities WHERE id = {}", id));
    }
}

TEST_F(MemoryEnginePass, TheIdleWaitLastsUntilTheOutboxIsDue) {
    struct Row {
        const char* name;
        std::vector<int64_t> due_in_ms;  // one outbox row each
        milliseconds wait;
        int sleeps;
    };
    const Row rows[] = {
        {"an empty outbox", {}, 30s, 60},
        {"a row due in 1.2 s", {1'200}, 1'200ms, 3},
        {"a row due in 10 minutes", {600'000}, 30s, 60},
        {"a row already due", {-5'000}, 400ms, 1},
        {"a row due in 0.1 s", {100}, 400ms, 1},
        {"the earliest of several rows", {600'000, 2'000, 9'000}, 2s, 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        exec("DELETE FROM sync_outbox");
        int64_t item = 0;
        for (int64_t due : row.due_in_ms)
            exec(fmt::format(
                "INSERT INTO sync_outbox(kind, item_id, op, hash, next_at, body, enqueued_at) "
                "VALUES ('memory', {}, 'upsert', 'h', {}, '{{}}', 1)",
                ++item, now_ + due));
        const milliseconds wait = idle_wait(state(), now_);
        EXPECT_EQ(wait, row.wait);
        std::atomic<bool> wake{false};
        int sleeps = 0;
        wait_or_wake(wake, wait, [&] { ++sleeps; });
        EXPECT_EQ(sleeps, row.sleeps);
    }
}

TEST_F(MemoryEnginePass, ADueBackupEndsTheIdleChainAndTheReadyChain) {
    use_openai();
    forget_backup_failure();
    testing::TempDir backups;
    {
        auto settings = base::lock(state().settings);
        settings->backupEnabled = true;
        settings->backupFolder = backups.path().string();
    }
    ASSERT_TRUE(vault::set(engine_state_.keyring, vault::kBackupEntry, "the passphrase"));

    EXPECT_EQ(pass(), 0ms) << "the idle chain ran the backup";
    EXPECT_EQ(backup::backup_files(backups.path()).size(), 1u);
    EXPECT_EQ(pass(), kLongestIdleWait) << "not due again for a day";

    // An activity that waits to settle takes the pass to the ready chain.
    base::lock(state().settings)->lastBackupAt = now_ - 86'400'000;
    fs::remove_all(backups.path());
    activity("Standup", 30'000);
    EXPECT_EQ(pass(), 0ms) << "the ready chain ran the backup";
    EXPECT_EQ(backup::backup_files(backups.path()).size(), 1u);
    EXPECT_EQ(service_.requests(), 0);
}

// The Notion import (a stand-in Notion API on 127.0.0.1) and the labels upload in the chains.
TEST_F(MemoryEnginePass, TheNotionImportEndsBothChainsAndTheLabelsUploadRunsLast) {
    use_openai();
    integrations::forget_notion_failures();
    base::lock(integrations::notion_queue())->clear();
    testing::ServiceStandin notion{"kv_notion_server",
                                   integrations::kNotionApiVariable,
                                   "/v1",
                                   {{"pages", {{{"id", "p1"}, {"title", "Plan"}}}}}};
    base::lock(state().settings)->notionEnabled = true;
    ASSERT_TRUE(vault::set(engine_state_.keyring, vault::kNotionEntry, "tok"));
    EXPECT_EQ(pass(), kShortestIdleWait) << "the idle chain listed and read the page";
    EXPECT_EQ(number("SELECT count(*) FROM files WHERE path = 'notion://p1'"), 1);
    EXPECT_EQ(pass(), kLongestIdleWait) << "nothing more to do";

    // The ready chain imports too, and its last step sends the labels.
    base::lock(state().settings)->notionLastSyncAt = 0;
    activity("Standup", 30'000);
    EXPECT_EQ(pass(), kShortestIdleWait) << "the ready chain listed again";
    {
        auto settings = base::lock(state().settings);
        settings->contributeLabels = true;
        settings->testerToken = "code";
    }
    exec(fmt::format(
        "INSERT INTO activities(app_name, window_title, started_at, ended_at, memory_status) "
        "VALUES ('Mail', 'Older', {0}, {0}, 'done')",
        now_ - 86'400'000));
    exec(
        "INSERT INTO memories(activity_id, created_at, kind, title, summary, people, "
        "organizations, dates, numbers, "
        "projects, decisions, keep, confidence, dropped, model, group_key, feedback) VALUES "
        "((SELECT max(id) FROM "
        "activities), 0, 'email', 'Older', '', '[]', '[]', '[]', '[]', '[]', '[]', 1, 0.9, 0, 'm', "
        "'older', 'keep')");
    testing::ScopedEnv no_service(integrations::kLabelsUrlVariable, std::nullopt);
    for (int i = 0; i < 3 && status().labels_detail.empty(); ++i) (void)pass();
    EXPECT_EQ(status().labels_detail,
              "could not reach Kovalune: no labels service is set up in this build");
    EXPECT_EQ(service_.requests(), 0);
}

// Passes after which an open commitment to Priya, made the day before from an older memory, may
// be closed by the new memory of the tender chat.
// A first start in the brief's window with the day's activities still waiting: the brief waits
// for the engine's pass over them and then tells of the memory it made, not of a quiet day.
TEST_F(MemoryEnginePass, ABriefDueBeforeTheDaysFirstMemoryWaitsForTheEnginesPass) {
    forget_last_brief();
    now_ = store::local_day_start_ms(now_) + 12 * 3'600'000;
    const int64_t minute = base::local_minute_of_day(now_);
    base::lock(state().settings)->eveningBriefAt =
        fmt::format("{}:{:02}", minute / 60, minute % 60);
    const int64_t id = activity("Procurement | Slack", 130'000);
    testing::LogCapture logs;

    (void)pass();
    EXPECT_EQ(memory_status(id), "done");
    EXPECT_TRUE(logs.matching("brief: ").empty());
    EXPECT_EQ(local_calls(), 1u);  // the memory only

    // The briefing is streamed.
    llama_.configure({{"replies", {{{"pieces", {"A good day with the tender."}}}}}});
    for (int i = 0; i < 3 && logs.matching("brief: evening notification sent").empty(); ++i)
        (void)pass();
    EXPECT_EQ(logs.matching("brief: evening notification sent").size(), 1u)
        << fmt::format("{}", fmt::join(logs.matching(""), "\n"));
    const auto sent = llama_.requests_to("/v1/chat/completions");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[1]["body"]["messages"][1]["content"].get<std::string>().find(
                  "Title: Revised tender for Priya"),
              std::string::npos);
    forget_last_brief();
}

// Damage of the file behind the program's back, on an offline machine before the model's
// download ended: no model file, and the hub answers nothing. The passes that cannot reach a
// model still run the daily check, find the damage at once, stop every write and tell it;
// damage that a command met is shown while the user works too.
TEST_F(MemoryEnginePass, DamageIsFoundAndStopsWritesWithoutAModel) {
    struct Row {
        const char* name;
        bool pending;                  // an activity waits for its memory
        std::optional<uint64_t> idle;  // the user's idle time
        bool met_by_a_read;            // a read of the Store met the damage before the pass
        milliseconds wait;
    };
    const Row rows[] = {
        {"nothing to remember", false, 60'000, false, kNotReadyWait},
        {"an activity waits", true, 60'000, false, kNotReadyWait},
        {"a command met it while the user works", true, 10'000, true, kCourtesyWait},
    };
    const fs::path db_path = state().db_path;
    {
        auto store = base::lock(state().store);
        ASSERT_TRUE(store->db().exec(testing::kFillerSql));
    }
    const auto whole_size = fs::file_size(db_path);
    fs::remove(models_dir(state()) / std::string(kSmallChatModel));
    for (auto& spec : setup_.catalogue.chat) spec.url = service_.base() + "/models/" + spec.file;
    const std::string sentence = fmt::format(store::kDamagedDatabase, db_path.string());

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store::forget_damage();
        forget_damage_shown();
        {
            // A page in the middle of the filler overwritten; a Store opened anew (as at the
            // next start) holds none of its pages.
            ASSERT_TRUE(testing::damage_filler_page(db_path, whole_size));
            auto store = base::lock(state().store);
            *store = store::Store::open(db_path.parent_path(), engine_state_.keyring).value();
            base::lock(state().engine_status)->last_error.reset();
            ASSERT_TRUE(store->db().exec("DELETE FROM activities"));
            ASSERT_TRUE(store->db().exec(
                fmt::format("DELETE FROM settings WHERE key = '{}'", kIntegrityCheckedRow)));
        }
        if (row.pending) activity("Procurement", 130'000);
        testing::LogCapture log;
        if (row.met_by_a_read) {
            EXPECT_FALSE(
                base::lock(state().store)->db().exec("SELECT sum(length(hex(b))) FROM filler"));
        }
        idle_ = row.idle;
        std::vector<std::string> cards;
        EngineShared shared{state(),
                            engine_state_.keyring,
                            {},
                            {},
                            nullptr,
                            [&cards](std::string_view, std::string_view title,
                                     const std::vector<std::string>& lines) {
                                cards.push_back(std::string(title) + ": " + lines.at(0));
                            }};
        EXPECT_EQ(engine_.pass(shared), row.wait);
        EXPECT_EQ(engine_.pass(shared), row.wait);
        EXPECT_EQ(store::damage_report(), sentence);
        EXPECT_EQ(status().last_error, sentence);
        EXPECT_EQ(cards, std::vector<std::string>{"Database damaged: " + sentence});
        EXPECT_EQ(log.matching("damage found").size(), 1u);
        // Writing has stopped: the write answers the sentence and the file stays as it is.
        const std::string before = testing::read_text_file(db_path);
        auto write = base::lock(state().store)->set_setting("after the damage", "x");
        ASSERT_FALSE(write);
        EXPECT_EQ(write.error(), sentence);
        EXPECT_EQ(testing::read_text_file(db_path), before);
    }
    store::forget_damage();
    forget_damage_shown();
}

class CommitmentPass : public MemoryEnginePass {
  protected:
    void older_commitment() {
        exec(fmt::format(
            "INSERT INTO activities(app_name, window_title, started_at, ended_at, memory_status) "
            "VALUES ('Mail', 'Older', {0}, {0}, 'done')",
            now_ - 86'400'000));
        exec(
            fmt::format("INSERT INTO memories(activity_id, created_at, kind, title, summary, "
                        "people, organizations, dates, "
                        "numbers, projects, decisions, keep, confidence, dropped, model, "
                        "group_key) VALUES ((SELECT max(id) "
                        "FROM activities), {0}, 'email', 'Older', '', '[]', '[]', '[]', '[]', "
                        "'[]', '[]', 1, 0.9, 0, 'm', "
                        "'older')",
                        now_ - 86'400'000));
        exec(
            fmt::format("INSERT INTO tasks(memory_id, text, normalized, status, created_at) VALUES "
                        "((SELECT max(id) FROM "
                        "memories), 'Send Priya the revised tender', 'send priya the revised "
                        "tender', 'open', {})",
                        now_ - 86'400'000));
    }
};

TEST_F(CommitmentPass, ACloudPassClosesTheCommitmentThatTheNewMemoryShowsDone) {
    older_commitment();
    use_openai();
    service_.answer(200, openai_answer(kAnswer));
    service_.route(
        "Open commitments:",
        openai_answer(
            R"({"resolved":[{"task":1,"done":true,"evidence":"You sent Priya the revised tender."}]})"));
    const int64_t id = activity("Procurement | Slack", 130'000);
    EXPECT_EQ(pass(), 2s);
    EXPECT_EQ(service_.requests(), 2);
    EXPECT_EQ(events_, (std::vector<std::string>{"memories-changed", "memories-changed"}));
    EXPECT_EQ(text("SELECT status || ' ' || closed_by || ' ' || evidence FROM tasks WHERE text = "
                   "'Send Priya the "
                   "revised tender'"),
              "done quobel You sent Priya the revised tender.");
    EXPECT_EQ(
        number("SELECT evidence_memory_id FROM tasks WHERE text = 'Send Priya the revised tender'"),
        number(fmt::format("SELECT id FROM memories WHERE activity_id = {}", id)));
}

TEST_F(CommitmentPass, TheBundledRuntimeNeverClosesACommitment) {
    older_commitment();
    activity("Procurement | Slack", 130'000);
    EXPECT_EQ(pass(), 2s);
    EXPECT_EQ(local_calls(), 1u);  // the memory only
    EXPECT_EQ(events_, std::vector<std::string>{"memories-changed"});
    EXPECT_EQ(text("SELECT status FROM tasks WHERE text = 'Send Priya the revised tender'"),
              "open");
}

}  // namespace
}  // namespace kv::engine
