// An OpenAI-style chat service on 127.0.0.1 that answers every request with one text and keeps
// the requests' bodies: the cloud engine of the commitment closure and thought check tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "runtime/stand_ins.h"
#include "runtime/target.h"

namespace kv::testing {

class ChatService {
  public:
    ChatService() {
        server_->Post("/v1/chat/completions", [this](const httplib::Request& request,
                                                     httplib::Response& response) {
            std::lock_guard guard(mutex_);
            bodies_.push_back(request.body);
            response.set_content(
                Json{{"choices", Json::array({{{"message", {{"content", answer_}}}}})}}.dump(),
                "application/json");
        });
    }
    void answer(std::string text) {
        std::lock_guard guard(mutex_);
        answer_ = std::move(text);
    }
    [[nodiscard]] std::vector<std::string> bodies() {
        std::lock_guard guard(mutex_);
        return bodies_;
    }
    // The user message of the latest request.
    [[nodiscard]] std::string last_user_message() {
        std::lock_guard guard(mutex_);
        return bodies_.empty()
                   ? ""
                   : Json::parse(bodies_.back())["messages"][1]["content"].get<std::string>();
    }
    [[nodiscard]] runtime::ModelTarget target() const {
        return runtime::ModelTarget{
            runtime::OpenAiTarget{"sk-test", "gpt-test", server_.base() + "/v1"}};
    }

  private:
    LoopbackServer server_;
    std::mutex mutex_;
    std::string answer_;
    std::vector<std::string> bodies_;
};

}  // namespace kv::testing
