// Private topics: memories about leave, HR matters, health, salary, money and family are kept
// private (never shared with an organisation). Pure; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kv::sensitive {

// The visibility a private topic imposes.
inline constexpr std::string_view kPrivateVisibility = "private";

// A private topic: its name and the phrases that show it, lower case.
struct PrivateTopic {
    std::string_view name;
    std::span<const std::string_view> phrases;
};

// The six topics in the order in which they are tried, each with its phrases in table order.
[[nodiscard]] std::span<const PrivateTopic> private_topics();

// "leave", "hr", "health", "salary", "money" or "family": the first topic, in that order, one
// of whose phrases occurs in the lower-cased text as a whole phrase; none otherwise.
[[nodiscard]] std::optional<std::string_view> private_topic(std::string_view text);

// "private" when the texts, joined with "\n", have a private topic; else the empty text, which
// leaves a memory's visibility as it is.
[[nodiscard]] std::string visibility_for(std::span<const std::string> texts);

}  // namespace kv::sensitive
