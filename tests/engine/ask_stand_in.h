// An Ask world whose engine is the bundled runtime played by the stand-in llama-server: its
// program in the state's server folder, the small chat model's file in place (no download),
// and every event a question sends recorded.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/ask_fixture.h"
#include "engine/bundled_runtime.h"
#include "engine/bundled_stand_in.h"
#include "engine/model_catalogue.h"
#include "runtime/events.h"
#include "runtime/server.h"
#include "runtime/stand_ins.h"

namespace kv::testing {

class AskStandIn : public ::testing::Test {
  protected:
    AskStandIn() {
        forget_engine_choice();
        setup_.start.poll = std::chrono::milliseconds(20);
        use_stand_in_runtime(state(), llama_);
    }
    ~AskStandIn() override { runtime::stop_servers(); }

    state::AppState& state() { return world_.state(); }

    // The chat requests the stand-in was sent: their message texts (system, user).
    std::vector<std::pair<std::string, std::string>> chats(bool streamed) const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const Json& r : llama_.requests_to("/v1/chat/completions")) {
            const Json& body = r["body"];
            if (body.value("stream", false) != streamed) continue;
            out.emplace_back(body["messages"][0]["content"], body["messages"][1]["content"]);
        }
        return out;
    }

    runtime::EmitFn recorder() {
        return [this](std::string_view event, const json::OrderedValue& payload) {
            std::lock_guard guard(events_mutex_);
            events_.emplace_back(event, payload.dump());
            return ok();
        };
    }
    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard guard(events_mutex_);
        return events_;
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (auto& [name, payload] : events()) names.push_back(name);
        return names;
    }

    AskWorld world_;
    LlamaFolder llama_;
    engine::RuntimeSetup setup_ = engine::builtin_runtime_setup();
    engine::ScopedRuntimeSetup scoped_{setup_};

  private:
    std::mutex events_mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace kv::testing
