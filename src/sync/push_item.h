// One item that the push sends: a record of the user's work (a memory, a fact, a task, a
// person, a project, an organisation or a meeting note) in the form the organisation's server
// takes, with its content hash, plus the reason shown in the ledger (never sent inside the
// item). A plain value, copied freely.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace kv::sync {

struct Item {
    std::string kind;
    int64_t itemId = 0;
    std::string title;
    std::string visibility;
    int64_t createdAt = 0;
    std::string hash;        // content_hash of the payload
    nlohmann::json payload;  // keys in ascending byte order
    std::string reason;      // kept with the outbox entry and the ledger row
    bool operator==(const Item&) const = default;
};

// An item the server is to forget; also an entry of a push answer's accepted and deleted
// lists. Read strictly (sync/wire_records.cpp): both keys required.
struct Deletion {
    std::string kind;
    int64_t itemId = 0;
    bool operator==(const Deletion&) const = default;
    static const json::Record<Deletion>& json_record();
};

// The payload as compact text: keys in ascending byte order, "/" and non-ASCII characters as
// themselves, control characters as \b \f \n \r \t or \u00xx. The hash is taken over it, and
// the server's stored hashes were made the same way, so the form never changes.
[[nodiscard]] std::string payload_text(const nlohmann::json& payload);

// SHA-256 of payload_text, 64 lower-case hexadecimal digits.
[[nodiscard]] std::string content_hash(const nlohmann::json& payload);

// The same hash of a payload already written as payload_text.
[[nodiscard]] std::string text_hash(std::string_view payload_text);

// Writes a payload straight into payload_text's form, without building the JSON value: the
// caller gives the keys of each object in ascending byte order. Every string written is also
// gathered, each followed by a line feed, in the order written (what the secret test reads).
class PayloadWriter {
  public:
    PayloadWriter& begin_object();
    PayloadWriter& end_object();
    PayloadWriter& begin_array();
    PayloadWriter& end_array();
    PayloadWriter& key(std::string_view name);
    PayloadWriter& string(std::string_view text);
    PayloadWriter& integer(int64_t value);
    PayloadWriter& boolean(bool value);
    PayloadWriter& null();
    PayloadWriter& optional_integer(const std::optional<int64_t>& value);
    PayloadWriter& strings(const std::vector<std::string>& list);

    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] const std::string& gathered() const { return gathered_; }
    [[nodiscard]] std::string take_text() { return std::move(text_); }

  private:
    void separate();
    PayloadWriter& open(char bracket);
    PayloadWriter& close(char bracket);
    std::string text_;
    std::string gathered_;
    bool first_ = true;
};

}  // namespace kv::sync
