#include "commands/command_threads.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "state/app_handle.h"
#include "state/app_state.h"

namespace kv::commands {
namespace {

std::atomic<int>& failing_starts() {
    static std::atomic<int> scopes{0};
    return scopes;
}

}  // namespace

Status start_command_thread(state::App& app, std::shared_ptr<state::AppState> state,
                            CommandThreadBody body) {
    if (!state || failing_starts().load() > 0) return fail(std::string(kThreadNotStarted));
    try {
        std::thread([&app, state = std::move(state), body = std::move(body)]() mutable {
            body(app, *state);
        }).detach();
    } catch (const std::system_error&) {
        return fail(std::string(kThreadNotStarted));
    }
    return ok();
}

ScopedThreadStartFailure::ScopedThreadStartFailure() {
    failing_starts().fetch_add(1);
}
ScopedThreadStartFailure::~ScopedThreadStartFailure() {
    failing_starts().fetch_sub(1);
}

void keep_dropped_only(std::vector<store::MemoryCard>& cards) {
    std::erase_if(cards, [](const store::MemoryCard& card) {
        if (card.feedback) return *card.feedback != "ignore";
        return card.keep;
    });
}

}  // namespace kv::commands
