#include "engine/engine_choice.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "engine/cloud_keys.h"
#include "engine/engine_check.h"
#include "engine/engine_state.h"
#include "integrations/service_standin.h"
#include "support/scoped_env.h"
#include "sync/membership.h"

namespace kv::engine {
namespace {

using runtime::ModelTarget;

constexpr int64_t kNow = 1'800'000'000'000;

// One line per choice, so that the tables below read as the choices themselves.
std::string describe(const EngineChoice& choice) {
    if (!choice) return "error: " + choice.error();
    if (!*choice) return "bundled";
    return std::visit(
        runtime::Overloaded{
            [](const ModelTarget::Bundled& b) { return fmt::format("port {}", b.port); },
            [](const ModelTarget::OpenAi& t) {
                return fmt::format("openai {} {}", t.key, t.model);
            },
            [](const ModelTarget::Anthropic& t) {
                return fmt::format("anthropic {} {}", t.key, t.model);
            },
            [](const ModelTarget::Server& t) {
                return fmt::format("server {} {} {} own_key={}", t.base, t.token, t.purpose,
                                   t.own_key);
            },
        },
        (*choice)->kind);
}

class EngineChoiceTest : public ::testing::Test {
  protected:
    void SetUp() override { forget_all(); }
    void TearDown() override { forget_all(); }
    static void forget_all() { testing::forget_engine_choice(); }

    void settings(std::string engine, std::string write_model = "", std::string ask_model = "",
                  std::string model = std::string(store::kSmallDefaultModel)) {
        auto s = base::lock(state().settings);
        s->engine = std::move(engine);
        s->cloudWriteModel = std::move(write_model);
        s->cloudAskModel = std::move(ask_model);
        s->model = std::move(model);
    }
    void keys(std::optional<std::string> openai, std::optional<std::string> anthropic) {
        forget_cloud_keys();
        for (auto [entry, key] : {std::pair{"com.kovalune.desktop.byok-openai", openai},
                                  std::pair{"com.kovalune.desktop.byok-anthropic", anthropic}}) {
            if (key)
                ASSERT_TRUE(vault::set(s_.keyring, entry, *key));
            else
                ASSERT_TRUE(vault::remove(s_.keyring, entry));
        }
    }
    static void join(std::string server_url) {
        store::OrgSeat seat;
        seat.orgId = "org-1";
        seat.orgName = "Acme";
        seat.serverUrl = std::move(server_url);
        sync::membership::remember(seat);
    }
    void decision(bool enabled, std::string engine, int64_t checked_at) {
        ASSERT_TRUE(save_server_engine(
            state(), ServerEngine{enabled, "Your organisation decided.", std::move(engine),
                                  checked_at, std::nullopt, false, std::nullopt}));
    }
    std::string resolve(Purpose purpose) {
        return describe(resolve_engine(state(), s_.keyring, purpose));
    }
    state::AppState& state() { return s_.state(); }

    testing::EngineState s_;
};

TEST_F(EngineChoiceTest, OutsideAnOrganisationTheSettingsAndKeysDecide) {
    struct Row {
        std::string engine, write_model, ask_model;
        std::optional<std::string> openai_key, anthropic_key;
        std::string write, ask;
    };
    const std::string openai_missing = "error: Add your OpenAI API key in Settings, AI engine.";
    const std::string claude_missing = "error: Add your Claude API key in Settings, AI engine.";
    const Row rows[] = {
        {"quobel", "", "", "sk-1", "sk-ant", "bundled", "bundled"},
        {"", "gpt-w", "", "sk-1", std::nullopt, "bundled", "bundled"},
        {"OpenAI", "gpt-w", "", "sk-1", std::nullopt, "bundled", "bundled"},
        {"Managed", "", "", std::nullopt, std::nullopt, "bundled", "bundled"},
        {"ownkey", "gpt-w", "", "sk-1", std::nullopt, "bundled", "bundled"},
        {"openai", "", "gpt-ask", "sk-1", std::nullopt, "openai sk-1 gpt-ask",
         "openai sk-1 gpt-ask"},
        {"openai", " gpt-w\t", "gpt-a ", "sk-1", std::nullopt, "openai sk-1 gpt-w",
         "openai sk-1 gpt-a"},
        {"openai", "gpt-w", "", "sk-1", std::nullopt, "openai sk-1 gpt-w", "openai sk-1 gpt-w"},
        {"anthropic", "claude-w", "claude-a", std::nullopt, "sk-ant", "anthropic sk-ant claude-w",
         "anthropic sk-ant claude-a"},
        {"openai", "gpt-w", "", std::nullopt, "sk-ant", openai_missing, openai_missing},
        {"anthropic", "claude-w", "", "sk-1", std::nullopt, claude_missing, claude_missing},
        {"anthropic", "claude-w", "", std::nullopt, " \n ", claude_missing, claude_missing},
        {"openai", "  ", "", "sk-1", std::nullopt, "error: Choose a model in Settings, AI engine.",
         "error: Choose a model in Settings, AI engine."},
        {"managed", "", "", "sk-1", std::nullopt,
         "error: Managed AI is not set up on this computer yet.",
         "error: Managed AI is not set up on this computer yet."},
    };
    for (const Row& row : rows) {
        settings(row.engine, row.write_model, row.ask_model);
        keys(row.openai_key, row.anthropic_key);
        EXPECT_EQ(resolve(Purpose::Write), row.write) << row.engine;
        EXPECT_EQ(resolve(Purpose::Ask), row.ask) << row.engine;
        EXPECT_EQ(uses_bundled_engine(state(), s_.keyring), row.write == "bundled") << row.engine;
    }

    // The managed engine, once its route is set.
    set_managed_route("https://managed.example/relay//", "managed-token");
    settings("managed");
    EXPECT_EQ(resolve(Purpose::Ask),
              "server https://managed.example/relay managed-token ask own_key=false");
    EXPECT_FALSE(uses_bundled_engine(state(), s_.keyring));
}

TEST_F(EngineChoiceTest, TheManagedEngineAnswersThroughTheManagedService) {
    testing::ServiceStandin managed("kv_managed_server", kManagedUrlVariable, "/");
    settings("managed");
    // The tester code is the token the service knows the user by: without one, no route.
    EXPECT_EQ(resolve(Purpose::Write), "error: Managed AI is not set up on this computer yet.");
    base::lock(state().settings)->testerToken = "  tester-code\n";
    EXPECT_EQ(resolve(Purpose::Ask), "server " + managed.url() + " tester-code ask own_key=false");
    EXPECT_FALSE(uses_bundled_engine(state(), s_.keyring));

    auto works = test_cloud_engine(state(), s_.keyring);
    ASSERT_TRUE(works) << works.error();
    EXPECT_EQ(*works, "Works: managed AI");
    const auto requests = managed.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["target"], "/api/desktop/ai");
    EXPECT_EQ(requests[0]["authorization"], "Bearer tester-code");
    EXPECT_EQ(nlohmann::json::parse(requests[0]["body"].get<std::string>())["purpose"], "write");

    // A code the service does not know: its refusal, in the managed engine's words.
    base::lock(state().settings)->testerToken = "old-code";
    auto refused = test_cloud_engine(state(), s_.keyring);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "model call failed: managed AI refused the request (HTTP 401): unknown tester code");
}

TEST_F(EngineChoiceTest, OnlyAnAddressOfThisComputerStandsInForTheManagedService) {
    testing::ScopedEnv env;
    env.set(kManagedUrlVariable, std::nullopt);
    const std::string built = managed_service_base();
    struct Row {
        const char* given;
        std::string base;
    };
    const Row rows[] = {
        {"http://127.0.0.1:8123/", "http://127.0.0.1:8123"},
        {"http://localhost:8123", "http://localhost:8123"},
        {"http://[::1]:8123", "http://[::1]:8123"},
        {"http://127.0.0.1.example.com", built},
        {"http://localhost:1@example.com", built},
        {"https://elsewhere.example", built},
        {"", built},
    };
    for (const Row& row : rows) {
        env.set(kManagedUrlVariable, row.given);
        EXPECT_EQ(managed_service_base(), row.base) << row.given;
    }
}

TEST_F(EngineChoiceTest, TheOllamaStyleLocalEngineIsTheBundledRuntimesChoice) {
    // A Settings model that is not a catalogue file names a model of the local Ollama-style
    // server; the engine choice leaves it to the local runtime and asks for no key.
    settings("quobel", "gpt-w", "gpt-a", "llama3.1:8b");
    s_.keyring.fail_reads("must not be asked");
    EXPECT_EQ(resolve(Purpose::Write), "bundled");
    EXPECT_EQ(resolve(Purpose::Ask), "bundled");
    EXPECT_TRUE(uses_bundled_engine(state(), s_.keyring));
}

TEST_F(EngineChoiceTest, AMemberFollowsItsOrganisationsDecision) {
    struct Row {
        std::optional<bool> enabled;  // none: no decision stored
        std::string engine;
        int64_t checked_ago_ms;
        std::optional<std::string> credential;
        std::string write, ask;
    };
    const std::string day = std::to_string(kDecisionFreshMs);
    const Row rows[] = {
        {std::nullopt, "", 0, "seat-123", "bundled", "bundled"},
        {true, "quobel", 1'000, "seat-123", "bundled", "bundled"},
        {false, "ownkey", 1'000, "seat-123", "bundled", "bundled"},
        {true, "ownkey", 1'000, "seat-123",
         "server https://org.example.com seat-123 write own_key=true",
         "server https://org.example.com seat-123 ask own_key=true"},
        {true, "managed", 1'000, "seat-123",
         "server https://org.example.com seat-123 write own_key=false",
         "server https://org.example.com seat-123 ask own_key=false"},
        {true, "ownkey", 1'000, " \t", "bundled", "bundled"},
        {true, "ownkey", 1'000, std::nullopt, "bundled", "bundled"},
        {true, "ownkey", kDecisionFreshMs + 60'000, "seat-123", "bundled", "bundled"},
    };
    join("https://org.example.com//");
    // The user's own engine and key are never used on a member computer.
    settings("openai", "gpt-w", "gpt-a");
    keys("sk-personal", std::nullopt);
    for (const Row& row : rows) {
        forget_server_engine();
        forget_proxy_route();
        if (row.enabled) {
            decision(*row.enabled, row.engine, base::now_ms() - row.checked_ago_ms);
        } else {
            ASSERT_TRUE(base::lock(state().store)->set_setting("server_engine", "{}"));
        }
        if (row.credential)
            ASSERT_TRUE(vault::set(s_.keyring, vault::kOrgEntry, *row.credential));
        else
            ASSERT_TRUE(vault::remove(s_.keyring, vault::kOrgEntry));
        SCOPED_TRACE(row.engine + " " + row.credential.value_or("(no credential)"));
        EXPECT_EQ(resolve(Purpose::Write), row.write);
        EXPECT_EQ(resolve(Purpose::Ask), row.ask);
    }

    // Leaving: the member's route no longer counts, and the Settings decide again.
    sync::membership::remember(std::nullopt);
    EXPECT_EQ(resolve(Purpose::Write), "openai sk-personal gpt-w");
    settings("managed");
    EXPECT_EQ(resolve(Purpose::Write), "error: Managed AI is not set up on this computer yet.");
}

TEST_F(EngineChoiceTest, TheDecisionInForceAndItsFreshness) {
    struct Row {
        std::optional<ServerEngine> stored;
        std::string in_force;
    };
    const ServerEngine base{true, "Managed AI for Acme.", "managed", 0, "timeout", true, "managed"};
    auto checked = [&](int64_t at) {
        ServerEngine r = base;
        r.checkedAt = at;
        return r;
    };
    const Row rows[] = {
        {checked(kNow - kDecisionFreshMs),
         R"({"enabled":true,"reason":"Managed AI for Acme.","engine":"managed","checkedAt":1799913600000,)"
         R"("lastError":"timeout","fallback":false,"aiMode":"managed"})"},
        {checked(kNow - kDecisionFreshMs - 1),
         R"({"enabled":false,"reason":"Kovalune could not be reached for over a day, so this computer runs )"
         R"(Quobel until it can.","engine":"quobel","checkedAt":1799913599999,"lastError":"timeout",)"
         R"("fallback":true,"aiMode":"managed"})"},
        // Stamped while the clock ran ahead: as old as can be, not fresh until the clock
        // catches up and a day more.
        {checked(kNow + 5'000),
         R"({"enabled":false,"reason":"Kovalune could not be reached for over a day, so this computer runs )"
         R"(Quobel until it can.","engine":"quobel","checkedAt":1800000005000,"lastError":"timeout",)"
         R"("fallback":true,"aiMode":"managed"})"},
        {checked(0),
         R"({"enabled":false,"reason":"Not checked with Kovalune yet.","engine":"quobel","checkedAt":0,)"
         R"("lastError":"timeout","fallback":true,"aiMode":null})"},
        {std::nullopt,
         R"({"enabled":false,"reason":"Not checked with Kovalune yet.","engine":"quobel","checkedAt":0,)"
         R"("lastError":null,"fallback":true,"aiMode":null})"},
    };
    for (const Row& row : rows) {
        forget_server_engine();
        if (row.stored) {
            ASSERT_TRUE(save_server_engine(state(), *row.stored));
        } else {
            ASSERT_TRUE(base::lock(state().store)->set_setting("server_engine", "not json"));
        }
        EXPECT_EQ(write_server_engine(ai_engine_status(state(), kNow)), row.in_force);
    }
}

TEST_F(EngineChoiceTest, TheStoredDecisionRow) {
    struct Row {
        std::optional<std::string> text;  // none: no row
        std::string read;                 // "none", or the record as written
    };
    const Row rows[] = {
        {R"({"enabled":true,"reason":"r","engine":"ownkey","checkedAt":5,"lastError":"e","fallback":true,"aiMode":"byok"})",
         R"({"enabled":true,"reason":"r","engine":"ownkey","checkedAt":5,"lastError":"e","fallback":true,"aiMode":"byok"})"},
        {R"({"aiMode":null,"checkedAt":5,"engine":"managed","reason":"r","enabled":false,"extra":[1,{"x":2}]})",
         R"({"enabled":false,"reason":"r","engine":"managed","checkedAt":5,"lastError":null,"fallback":false,"aiMode":null})"},
        {R"([true,"r","quobel",7,null,true,"quobel"])",
         R"({"enabled":true,"reason":"r","engine":"quobel","checkedAt":7,"lastError":null,"fallback":true,"aiMode":"quobel"})"},
        {R"({"enabled":true,"reason":"r","engine":"ownkey"})", "none"},
        {R"({"enabled":"yes","reason":"r","engine":"ownkey","checkedAt":5})", "none"},
        {R"({"enabled":true,"enabled":true,"reason":"r","engine":"ownkey","checkedAt":5})", "none"},
        {R"({"enabled":true,"reason":"r","engine":"ownkey","checkedAt":5.5})", "none"},
        {"{", "none"},
        {std::nullopt, "none"},
    };
    for (const Row& row : rows) {
        forget_server_engine();
        {
            auto store = base::lock(state().store);
            if (row.text) {
                ASSERT_TRUE(store->set_setting("server_engine", *row.text));
            } else {
                ASSERT_TRUE(store->db().exec("DELETE FROM settings WHERE key = 'server_engine'"));
            }
        }
        auto record = server_engine_record(state());
        EXPECT_EQ(record ? write_server_engine(*record) : "none", row.read)
            << row.text.value_or("(no row)");
    }

    // Loaded once: a row changed behind the cache's back is not seen; a save is.
    ASSERT_TRUE(base::lock(state().store)->set_setting("server_engine", rows[0].text.value()));
    EXPECT_EQ(server_engine_record(state()), std::nullopt);
    ASSERT_TRUE(save_server_engine(
        state(), ServerEngine{true, "saved", "managed", 9, std::nullopt, false, std::nullopt}));
    EXPECT_EQ(server_engine_record(state())->reason, "saved");
    forget_server_engine();
    EXPECT_EQ(server_engine_record(state())->reason, "saved");
}

}  // namespace
}  // namespace kv::engine
