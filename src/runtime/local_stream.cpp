// The local route of the streamed call: the local chat server's event stream.
#include <fmt/format.h>

#include <chrono>

#include "base/log.h"
#include "base/unicode.h"
#include "runtime/bodies.h"
#include "runtime/http.h"
#include "runtime/log_target.h"
#include "runtime/send.h"
#include "runtime/server.h"
#include "runtime/stream.h"
#include "runtime/text.h"

namespace kv::runtime {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kLocalStreamLimit{600};

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

Result<LocalAnswer> stream_local_chat(uint16_t port, std::string_view system, std::string_view user,
                                      uint32_t max_tokens, size_t prompt_budget,
                                      const TokenFn& on_token) {
    const auto started = Clock::now();
    std::string shortened = truncate_prompt(user, prompt_budget);
    auto response = post_local_chat(port, local_stream_body(system, shortened, max_tokens),
                                    shortened, kLocalStreamLimit);
    if (!response) {
        Error message = local_error(response.error());
        note_backend_failure(message);
        return fail(std::move(message));
    }

    LocalAnswer answer;
    uint64_t prompt_tokens = 0;
    size_t reasoning_chars = 0;
    std::optional<Clock::time_point> first_word;
    http::LineReader lines(*response);
    for (;;) {
        auto line = lines.next();
        if (!line) return fail(line.error());
        if (!*line)
            return fail("model call failed: the stream broke off before the answer finished");
        std::string_view text = **line;
        if (text.size() < 6 || !text.starts_with("data: ")) continue;
        std::string_view payload = text.substr(6);
        if (base::trim(payload) == "[DONE]") break;
        auto chunk = json::parse_json(payload);
        if (!chunk) return fail(chunk.error());
        if (const json::Value* choice = json::first_element(*chunk, "choices")) {
            if (auto content = json::string_at(*choice, {"delta", "content"})) {
                if (!first_word) first_word = Clock::now();
                answer.text += *content;
                if (on_token) on_token(*content);
            }
            if (auto reasoning = json::string_at(*choice, {"delta", "reasoning_content"}))
                reasoning_chars += base::char_count(*reasoning);
            if (auto finish = json::string_at(*choice, {"finish_reason"}))
                answer.finish_reason = *finish;
        }
        if (const json::Value* tokens = json::path(*chunk, {"usage", "prompt_tokens"});
            tokens && tokens->is_number_unsigned())
            prompt_tokens = tokens->get<uint64_t>();
    }

    if (base::is_blank(answer.text)) {
        std::string message = fmt::format(
            "model produced no answer (finish: {}, reasoning chars: {}, prompt tokens: {})",
            answer.finish_reason, reasoning_chars, prompt_tokens);
        // An empty answer is the backend failing to decode.
        note_backend_failure(Error("failed to decode", ErrorKind::backend));
        KV_WARN(kLog, "runtime: {}", message);
        return fail(message);
    }
    const auto ended = Clock::now();
    double total = seconds_between(started, ended);
    double to_first = first_word ? seconds_between(started, *first_word) : total;
    double writing = first_word ? seconds_between(*first_word, ended) : 0.0;
    size_t chars = base::char_count(answer.text);
    KV_INFO(kLog,
            "answer: {} tokens in, first word after {:.1f}s, {} chars in {:.1f}s ({:.0f} chars/s "
            "once it started)",
            prompt_tokens, to_first, chars, total,
            static_cast<double>(chars) / std::max(writing, 0.001));
    return answer;
}

}  // namespace kv::runtime
