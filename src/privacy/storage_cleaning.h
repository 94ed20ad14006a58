// The cleaning every captured text goes through before it is stored: card numbers, the
// secret scanner (sensitive/redact.h), and, with the setting `redactContacts`, e-mail
// addresses and phone numbers. The activity hand-off cleans each snapshot with
// `clean_for_storage`; the clipboard watcher uses the same pieces. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kv::privacy {

// Card numbers, then secrets, then (when `redact_contacts`) e-mail addresses and phone numbers.
[[nodiscard]] std::string clean_for_storage(std::string_view text, bool redact_contacts);

// Runs of 13 to 19 digits (single spaces or hyphens between them) that pass the Luhn check
// become "[redacted card]".
[[nodiscard]] std::string redact_card_numbers(std::string_view text);

// E-mail addresses line by line become "[email]", then phone numbers of 10 to 13 digits over
// the whole text "[phone]".
[[nodiscard]] std::string redact_contacts(std::string_view text);

// The byte range [first, second) of the first e-mail address in `text`: a local part of ASCII
// letters, digits and . _ % + -, "@", and a domain of ASCII letters, digits, "." and "-" that
// holds a "."; full stops at the end of the domain are the sentence's, not the address's.
[[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> find_email(std::string_view text);

}  // namespace kv::privacy
