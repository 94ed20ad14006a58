// The secret cleaning under libFuzzer: sensitive::redact, sensitive::redact_address,
// capture::copy_activity_key and privacy::clean_for_storage on any text, and the error bound
// (bridge::bound_error) on any error that repeats a payload's text. Each must come back (no
// crash, no sanitizer report); each cleaning cleaned again changes nothing; and a secret of the
// seeded set, written into the input where its rule reads it (a line of its own in a text, a
// value or a user's password in an address), never survives the cleaning.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/log.h"
#include "bridge/error_bound.h"
#include "capture/activity_tracking.h"
#include "privacy/storage_cleaning.h"
#include "sensitive/addresses.h"
#include "sensitive/redact.h"

namespace {

struct Seeded {
    std::string_view secret;
    std::string_view line;  // a line of text that carries it ("{}" where it stands)
};

constexpr std::array<Seeded, 9> kSeeded = {{
    {"Hunter2Secret", "password: {}"},
    {"Hunter2Secret", "https://ann:{}@db.example.com/"},
    {"Hunter2Secret", "see https://web.archive.org/web/2020/https://bob:{}@example.com/ now"},
    {"sk-proj-abcdefghij0123456789", "see https://example.com/login/{} now"},
    {"sk-proj-abcdefghij0123456789", "token {}"},
    {"abcdef123456", "example.com/reset?token={}"},
    {"AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw", "https://api.telegram.org/bot123456789:{}/getMe"},
    {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N",
     "https://example.com/reset-password/{}"},
    {"ghp_abcdefghijklmnopqrstuvwxyz0123456789", "https://{}@github.com/a/b.git"},
}};

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "clean_fuzz: %s (input of %zu bytes)\n", what, input.size());
    std::abort();
}

void check_idempotent(const std::string& once, const std::string& twice, const char* what,
                      std::string_view input) {
    if (once != twice) fail(what, input);
}

std::string with_secret(std::string_view line, std::string_view secret) {
    std::string out(line.substr(0, line.find("{}")));
    out += secret;
    out += line.substr(line.find("{}") + 2);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    namespace sensitive = kv::sensitive;

    const sensitive::Redaction cleaned = sensitive::redact(text);
    check_idempotent(cleaned.text, sensitive::redact(cleaned.text).text, "redact twice", text);
    const sensitive::Redaction address = sensitive::redact_address(text);
    check_idempotent(address.text, sensitive::redact_address(address.text).text,
                     "redact_address twice", text);
    const std::string stored = kv::privacy::clean_for_storage(text, true);
    check_idempotent(stored, kv::privacy::clean_for_storage(stored, true),
                     "clean_for_storage twice", text);
    kv::capture::Observation seen;
    seen.app_name = "app";
    seen.window_title = std::string(text);
    seen.url = std::string(text);
    const kv::capture::ActivityKey key = kv::capture::copy_activity_key(seen);
    seen.window_title = key.title;
    seen.url = key.url;
    const kv::capture::ActivityKey again = kv::capture::copy_activity_key(seen);
    check_idempotent(key.title, again.title, "activity title twice", text);
    check_idempotent(*key.url, *again.url, "activity address twice", text);

    // The error bound: an error quoting the input, with the input in the payload.
    const std::string error = "invalid value `" + std::string(text) + "`";
    const kv::json::Value payload = {{"value", std::string(text)},
                                     {"list", {std::string(text), 1}}};
    const std::string bounded = kv::bridge::bound_error(error, payload);
    if (error.size() > kv::bridge::kLongestError &&
        bounded.size() > 4 * kv::base::log::kValueChars + 64)
        fail("bound_error left a long error long", text);

    // A seeded secret, picked and placed by the input's first bytes.
    if (size < 3) return 0;
    const Seeded& seeded = kSeeded[data[0] % kSeeded.size()];
    if (text.find(seeded.secret) != std::string_view::npos) return 0;  // the input's own copy
    const std::string line = with_secret(seeded.line, seeded.secret);
    const std::size_t at = (static_cast<std::size_t>(data[1]) << 8 | data[2]) % (size + 1);
    const std::string in_text =
        std::string(text.substr(0, at)) + "\n" + line + "\n" + std::string(text.substr(at));
    if (sensitive::redact(in_text).text.find(seeded.secret) != std::string::npos)
        fail("a seeded secret survived redact", text);
    if (kv::privacy::clean_for_storage(in_text, false).find(seeded.secret) != std::string::npos)
        fail("a seeded secret survived clean_for_storage", text);
    // In an address: as a value after the input's parts, and as a password of an address
    // written after them.
    const std::string in_address = std::string(text) + "/?x=1&token=" + std::string(seeded.secret) +
                                   "&next=https://u:" + std::string(seeded.secret) + "@h/";
    if (sensitive::redact_address(in_address).text.find(seeded.secret) != std::string::npos)
        fail("a seeded secret survived redact_address", text);
    return 0;
}
