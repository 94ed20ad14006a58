#include "bridge/dispatcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "base/log.h"
#include "base/unicode.h"
#include "bridge/command_table.h"
#include "bridge/error_bound.h"
#include "bridge/responder.h"
#include "store/damage.h"
#include "store/store.h"

namespace kv::bridge {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::commands";
// One search at a time on each of the Store's search connections.
static_assert(kSearchLaneWidth == store::kSearchReaders);

// A call on its way through an entry: what the host handed over, with its answer channel.
struct TakenCall {
    const CommandRow* row;
    std::string name;
    json::Value payload;
    Responder responder;
};

// Whether a call of a Searches command runs a search: always, but for a command that takes a
// query and was given none, or only white space (the memories list as it stands): that is a
// short read, answered as the short commands are, not queued behind the searches that fill
// their lane.
bool runs_a_search(const CommandRow& row, const shell::CommandCall& call) {
    const bool takes_a_query = std::ranges::any_of(
        row.args, [](const ArgSpec& arg) { return !arg.injected && arg.key == "query"; });
    if (!takes_a_query || !call.args.is_object()) return true;
    const auto query = call.args.find("query");
    if (query == call.args.end() || query->is_null()) return false;
    return !query->is_string() || !base::trim(query->get_ref<const std::string&>()).empty();
}

TakenCall take(const CommandRow& row, shell::CommandCall& call) {
    std::string name = std::move(call.name);
    Responder responder(name, std::move(call.reply));
    return TakenCall{&row, std::move(name), std::move(call.args), std::move(responder)};
}

// Runs the entry and answers. A body that throws still answers its call.
void run_entry(state::App& app, TakenCall& call) {
    const store::WriteKind kind(call.name);  // a write refused for lack of space names the command
    Outcome outcome;
    try {
        outcome = call.row->run(Invocation{app, call.name, call.payload});
    } catch (const std::exception& e) {
        KV_WARN(kLog, "command {}: failed unexpectedly: {}", call.name, e.what());
        outcome = fail(fmt::format("The command {} failed unexpectedly: {}", call.name, e.what()));
    } catch (...) {
        KV_WARN(kLog, "command {}: failed unexpectedly", call.name);
        outcome = fail(fmt::format("The command {} failed unexpectedly", call.name));
    }
    if (outcome && !*outcome)
        call.responder.answer(fail(bound_error(std::move(*outcome).error(), call.payload)));
    else if (outcome)
        call.responder.answer(std::move(*outcome));
    else
        call.responder.release();
}

}  // namespace

void run_command(state::App& app, const CommandRow& row, shell::CommandCall& call) {
    TakenCall taken = take(row, call);
    run_entry(app, taken);
}

bool invoke_dispatch(state::App& app, AsyncRuntime& runtime, shell::CommandCall& call) {
    const CommandRow* row = find_command(call.name);
    if (row == nullptr) return false;
    if (row->kind == CommandKind::Sync) {
        run_command(app, *row, call);
        return true;
    }
    if (row->kind == CommandKind::Lane ||
        (row->kind == CommandKind::Searches && runs_a_search(*row, call))) {
        const bool search = row->kind == CommandKind::Searches;
        runtime.spawn_in_lane(
            search ? kSearchLane : row->name,
            [&app, taken = take(*row, call)]() mutable { run_entry(app, taken); },
            search ? kSearchLaneWidth : 1);
        return true;
    }
    runtime.spawn([&app, taken = take(*row, call)]() mutable { run_entry(app, taken); });
    return true;
}

shell::Host::CommandHandler command_handler(state::App& app, AsyncRuntime& runtime) {
    return [&app, &runtime](shell::CommandCall call) {
        if (invoke_dispatch(app, runtime, call)) return;
        // The name is the caller's and may be megabytes long: cut here, as the log cuts it.
        if (call.reply)
            call.reply(fail(fmt::format("Command {} not found", base::log::bounded(call.name))));
    };
}

}  // namespace kv::bridge
