#include "engine/extraction_request.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cmath>

#include "base/unicode.h"
#include "engine/extraction_schema.h"
#include "engine/idle_unload.h"
#include "engine/user_note.h"
#include "runtime/http.h"
#include "runtime/send.h"

namespace kv::engine {
namespace {

constexpr std::chrono::seconds kLocalTimeout{300};
constexpr size_t kLongMessageChars = 1'800;

// One sentence an item, joined by single blanks. The ellipsis (U+2026) and the rupee sign
// (U+20B9) are the only characters outside ASCII.
constexpr std::array<std::string_view, 24> kInstructions = {
    "You are a memory assistant running on the user's own computer.",
    "You are given text that was on their screen during one activity.",
    "Decide if it is worth remembering: keep=false for menus, navigation, lists of links or "
    "titles, ads, empty pages, generic feeds, settings screens; keep=true when there is actual "
    "content the user read, wrote or worked on.",
    "Classify it, give a short specific title about the main content (ignore sidebars, menus and "
    "lists of other pages), and a 1-2 sentence factual summary of that content.",
    "people: real named people in the content.",
    "organizations: named companies, institutions, agencies.",
    "projects: named projects, products, schemes or initiatives the content is actually about "
    "(not titles of other pages, chats or menu items).",
    "dates and numbers: copy EXACTLY as written.",
    "tasks: only explicit commitments or requests in the content, where someone says they will "
    "do something or asks someone to do something (\"I'll send the draft by Friday\", \"please "
    "review the tender\"); each task is an object with text, owner and due.",
    "text is a phrase using the text's own words and, when the text names a day, that day (by "
    "Friday, 14 October, tomorrow).",
    "owner is \"mine\" when the user owns it, the other person's name when they do, or \"\" when "
    "it is unclear.",
    "due is the day copied from the text, or \"\" when the text names no day.",
    "NEVER page titles, chat names, menu items, list headings, product names, notifications or "
    "things merely mentioned.",
    "Questions put to the reader (forms, applications, quizzes) are never tasks.",
    "Articles, posts, search results and product pages give the reader no tasks: from those "
    "return [] unless the user wrote \"I will\u2026\" themselves.",
    "Most pages have no tasks: return [].",
    "facts: specific values the content states, as subject + attribute + value, e.g. subject "
    "\"Vatsalya proposal\", attribute \"budget\", value \"\u20B935 lakh\"; or subject \"tender "
    "submission\", attribute \"deadline\", value \"14 October\".",
    "The value must be copied EXACTLY as written; at most 6, only the ones that matter; most "
    "pages have none.",
    "For each fact also say owner: \"mine\" when it is the user's own (their account, their "
    "domains, their proposal, their figure), \"theirs\" when it belongs to someone else (another "
    "company's price, a listing they browsed), else \"unknown\"; and stance: \"stated\" (a plain "
    "fact), \"proposed\" (an offer or draft), \"agreed\" (confirmed by both sides), \"asked\" (a "
    "question or request).",
    "Conversations: a line starting \"Me:\" was sent by the user, \"Them:\" by someone else; "
    "unmarked lines could be either, and a name line in a chat introduces that person's "
    "messages.",
    "Never merge speakers: keep each action, plan and commitment with the person who said it, "
    "and keep who does what for whom (\"she will give the kids a shower\" is never \"I will give "
    "my wife a shower\").",
    "A task or plan is the user's only when the user said it; when it is unclear who said "
    "something, say so (\"someone in the chat\") instead of giving it to the user.",
    "Never invent anything.",
    "confidence is 0-1 for how sure you are about keep.",
};

const std::string& instruction_text() {
    static const std::string text = fmt::format("{}", fmt::join(kInstructions, " "));
    return text;
}

Result<runtime::Completion> local_chat(uint16_t port, std::string_view model,
                                       std::string_view system, std::string_view user) {
    runtime::http::Request request;
    request.method = "POST";
    request.url = fmt::format("http://127.0.0.1:{}/api/chat", port);
    request.timeout = kLocalTimeout;
    request.json_body(json::dump_json(local_extraction_body(model, system, user)));
    auto response = runtime::send_checked(request);
    if (!response) return fail(runtime::local_error(response.error()));
    std::string body = KV_TRY(response->read_all());
    json::Value reply = KV_TRY(json::parse_json(body));
    auto content = json::string_at(reply, {"message", "content"});
    if (!content) return fail("empty model response");
    return runtime::Completion{std::move(*content), 0};
}

}  // namespace

Result<runtime::Completion> extract_memory(const std::optional<runtime::ModelTarget>& target,
                                           std::string_view model, std::string_view user_message,
                                           uint16_t ollama_port) {
    touch_model_use();
    const uint32_t max_tokens = extraction_token_limit(user_message);
    const std::string system = extraction_system_prompt();
    if (target)
        return runtime::complete(*target, system, user_message, extraction_schema(), max_tokens);
    return local_chat(ollama_port, model, system, user_message);
}

uint32_t extraction_token_limit(std::string_view user_message) {
    return base::char_count(user_message) < kLongMessageChars ? 600 : 1'200;
}

std::string activity_block(const store::ActivityForMemory& activity, std::string_view text) {
    const double minutes =
        std::max(0.0, static_cast<double>(activity.ended_at - activity.started_at) / 60'000.0);
    // nearbyint rounds halves to the even neighbour: 90 s and 150 s both give 2 minutes.
    return fmt::format("App: {}\nWindow: {}\nURL: {}\nTime spent: {:.0f} min\n\nTEXT:\n{}",
                       activity.app_name, activity.window_title, activity.url.value_or(""),
                       std::nearbyint(minutes), text);
}

std::string extraction_system_prompt() {
    return instruction_text() + about_user_prompt();
}

size_t extraction_prompt_chars() {
    return base::char_count(extraction_system_prompt());
}

json::Value local_extraction_body(std::string_view model, std::string_view system,
                                  std::string_view user) {
    return {
        {"format", extraction_schema()},
        {"keep_alive", "10m"},
        {"messages", json::Value::array({{{"content", system}, {"role", "system"}},
                                         {{"content", user}, {"role", "user"}}})},
        {"model", model},
        {"options", {{"num_ctx", 4096}, {"temperature", 0.1}}},
        {"stream", false},
        {"think", false},
    };
}

}  // namespace kv::engine
