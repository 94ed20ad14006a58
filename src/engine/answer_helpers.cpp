#include "engine/answer_helpers.h"

#include <fmt/format.h>

#include <charconv>

#include "base/local_days.h"
#include "base/unicode.h"

namespace kv::engine {

std::optional<uint64_t> citation_number(std::string_view inside) {
    inside = base::trim(inside);
    if (inside.starts_with('+')) inside.remove_prefix(1);
    if (inside.empty() || inside.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    uint64_t number = 0;
    auto [end, error] = std::from_chars(inside.data(), inside.data() + inside.size(), number);
    if (error != std::errc() || end != inside.data() + inside.size()) return std::nullopt;
    return number;
}

std::vector<uint64_t> cited_numbers(std::string_view answer) {
    std::vector<uint64_t> numbers;
    size_t open = answer.find('[');
    while (open != std::string_view::npos) {
        size_t close = answer.find(']', open + 1);
        if (close == std::string_view::npos) break;  // no later "[" can close either
        if (auto number = citation_number(answer.substr(open + 1, close - open - 1)))
            numbers.push_back(*number);
        open = answer.find('[', open + 1);
    }
    return numbers;
}

std::optional<TaskEvidence> read_task_evidence(const json::Value& item) {
    if (!item.is_object()) return std::nullopt;
    auto task = item.find("task");
    auto evidence = item.find("evidence");
    // A parsed number is unsigned only when written as a whole number without a sign:
    // 3.0, 3e0 and -1 are of the other kinds.
    if (task == item.end() || !task->is_number_unsigned()) return std::nullopt;
    if (evidence == item.end() || !evidence->is_string()) return std::nullopt;
    std::string_view text = base::trim(evidence->get_ref<const std::string&>());
    const auto number = task->get<uint64_t>();
    if (text.empty() || number == 0) return std::nullopt;
    return TaskEvidence{number, std::string(base::first_chars(text, 200))};
}

bool is_named_person(std::string_view kind, std::string_view name,
                     std::string_view lower_question) {
    return kind == "person" && lower_question.find(base::to_lower(name)) != std::string_view::npos;
}

std::vector<std::string> repeated_statement_lines(std::span<const std::string> statements) {
    std::vector<std::string> lines;
    for (const std::string& statement : statements.first(std::min<size_t>(statements.size(), 2)))
        lines.push_back(
            fmt::format("You said this twice: \"{}\"", base::first_chars(statement, 90)));
    return lines;
}

std::string fact_line(std::string_view subject, std::string_view attribute, std::string_view value,
                      int64_t as_of_ms, std::string_view memory_title) {
    return fmt::format("- {} {}: {} (as of {}, from \"{}\")", subject, attribute, value,
                       base::local_day(as_of_ms), memory_title);
}

std::string document_line(std::string_view text) {
    return fmt::format("search_document: {}", base::first_chars(text, 2'000));
}

std::string brief_item(std::string_view name, std::string_view label) {
    return fmt::format("{} ({})", name, label);
}

std::optional<json::Value> answer_list(std::string_view answer, const char* key) {
    json::Value parsed = json::Value::parse(answer, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    const auto list = parsed.find(key);
    if (list == parsed.end() || !list->is_array()) return std::nullopt;
    return std::move(*list);
}

}  // namespace kv::engine
