#include "engine/extraction_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "base/clock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "engine/compare_words.h"
#include "engine/task_filters.h"
#include "engine/user_note.h"
#include "json/close_json.h"
#include "signals/dates.h"
#include "store/text_compare.h"

namespace kv::json {

using engine::LooseTasks;
using engine::ModelFacts;

template <>
struct Kind<LooseTasks> {
    static std::string_view expected() { return "any value"; }
    // Each element is cut out as text and parsed, so that read_extracted_task sees exactly
    // what a parsed answer would hold; nesting is bounded by the whole answer's depth check.
    static Status read(TextReader& in, LooseTasks& out) {
        out.items.clear();
        if (in.peek() != '[') return in.skip_value();
        KV_TRY(in.open_array(expected()));
        bool first = true;
        while (KV_TRY(in.next_element(first))) {
            (void)in.peek();
            const size_t start = in.offset();
            KV_TRY(in.skip_value());
            const Value element = Value::parse(in.text_since(start), nullptr, false);
            if (auto task = engine::read_extracted_task(element)) out.items.push_back(*task);
        }
        return in.close_array();
    }
    static Status read(const Value& in, LooseTasks& out) {
        out = engine::loose_task_list(in);
        return ok();
    }
    static void write(Writer& w, const LooseTasks& tasks) {
        w.begin_array();
        for (const auto& task : tasks.items) {
            w.begin_object();
            w.key("text");
            w.string(task.text);
            w.key("owner");
            w.string(task.owner);
            w.key("due");
            w.string(task.due);
            w.end_object();
        }
        w.end_array();
    }
};

// A fact has three required members and two with defaults, which a Record (all defaulted or
// none) cannot say; so it is read here by hand, under the same rules and sentences.
struct FactReader {
    static constexpr std::string_view kExpected = "struct NewFact";
    static constexpr std::string_view kExpectedLength = "struct NewFact with 5 elements";
    static constexpr std::array<std::string_view, 5> kKeys = {"subject", "attribute", "value",
                                                              "owner", "stance"};
    static constexpr size_t kRequired = 3;

    template <class Fact>  // store::NewFact, const or not
    static auto& member(Fact& fact, size_t index) {
        switch (index) {
            case 0:
                return fact.subject;
            case 1:
                return fact.attribute;
            case 2:
                return fact.value;
            case 3:
                return fact.owner;
            default:
                return fact.stance;
        }
    }
    static std::optional<size_t> index_of(std::string_view key) {
        auto it = std::ranges::find(kKeys, key);
        if (it == kKeys.end()) return std::nullopt;
        return static_cast<size_t>(it - kKeys.begin());
    }

    static Status read(TextReader& in, store::NewFact& out) {
        store::NewFact fact;
        if (KV_TRY(in.open_container(kExpected)) == '{') {
            std::array<bool, 5> seen{};
            bool first = true;
            while (true) {
                std::optional<std::string> key = KV_TRY(in.next_key(first));
                if (!key) break;
                KV_TRY(in.colon());
                auto index = index_of(*key);
                if (!index) {
                    KV_TRY(in.skip_value());
                    continue;
                }
                if (seen[*index]) return in.fail(duplicate_field(kKeys[*index]));
                seen[*index] = true;
                member(fact, *index) = KV_TRY(in.string(Kind<std::string>::expected()));
            }
            KV_TRY(in.close_object());
            for (size_t i = 0; i < kRequired; ++i)
                if (!seen[i]) return in.fail(missing_field(kKeys[i]));
        } else {
            bool first = true;
            size_t given = 0;
            for (; given < kKeys.size(); ++given) {
                if (!KV_TRY(in.next_element(first))) break;
                member(fact, given) = KV_TRY(in.string(Kind<std::string>::expected()));
            }
            if (given < kRequired) return in.fail(invalid_length(given, kExpectedLength));
            KV_TRY(in.close_array());
        }
        out = std::move(fact);
        return ok();
    }

    static Status read(const Value& in, store::NewFact& out) {
        store::NewFact fact;
        auto read_member = [&](const Value& value, size_t index) {
            return Kind<std::string>::read(value, member(fact, index));
        };
        if (in.is_object()) {
            for (size_t i = 0; i < kKeys.size(); ++i) {
                auto it = in.find(kKeys[i]);
                if (it == in.end()) {
                    if (i < kRequired) return fail(missing_field(kKeys[i]));
                    continue;
                }
                KV_TRY(read_member(*it, i));
            }
        } else if (in.is_array()) {
            if (in.size() < kRequired) return fail(invalid_length(in.size(), kExpectedLength));
            if (in.size() > kKeys.size())
                return fail(invalid_length(in.size(), "fewer elements in array"));
            for (size_t i = 0; i < in.size(); ++i) KV_TRY(read_member(in[i], i));
        } else {
            return fail(invalid_type(describe(in), kExpected));
        }
        out = std::move(fact);
        return ok();
    }
};

template <>
struct Kind<ModelFacts> {
    static std::string_view expected() { return "a sequence"; }
    static Status read(TextReader& in, ModelFacts& out) {
        KV_TRY(in.open_array(expected()));
        ModelFacts facts;
        bool first = true;
        while (KV_TRY(in.next_element(first))) {
            store::NewFact fact;
            KV_TRY(FactReader::read(in, fact));
            facts.items.push_back(std::move(fact));
        }
        KV_TRY(in.close_array());
        out = std::move(facts);
        return ok();
    }
    static Status read(const Value& in, ModelFacts& out) {
        if (!in.is_array()) return fail(invalid_type(describe(in), expected()));
        ModelFacts facts;
        for (const Value& element : in) {
            store::NewFact fact;
            KV_TRY(FactReader::read(element, fact));
            facts.items.push_back(std::move(fact));
        }
        out = std::move(facts);
        return ok();
    }
    static void write(Writer& w, const ModelFacts& facts) {
        w.begin_array();
        for (const store::NewFact& fact : facts.items) {
            w.begin_object();
            for (size_t i = 0; i < FactReader::kKeys.size(); ++i) {
                w.key(FactReader::kKeys[i]);
                w.string(FactReader::member(fact, i));
            }
            w.end_object();
        }
        w.end_array();
    }
};

}  // namespace kv::json

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";
constexpr size_t kMaxDepth = 128;
constexpr size_t kItemCap = 8;
constexpr size_t kTaskCap = 5;
constexpr size_t kMinItemChars = 8;

constexpr std::array<std::string_view, 4> kAiChatPrograms = {"claude", "gemini", "chatgpt",
                                                             "perplexity"};
constexpr std::array<std::string_view, 11> kAiChatHosts = {
    "chatgpt.com",           "chat.openai.com", "claude.ai",   "gemini.google.com",
    "copilot.microsoft.com", "perplexity.ai",   "grok.com",    "chat.deepseek.com",
    "chat.mistral.ai",       "poe.com",         "chat.qwen.ai"};

// The reader itself never recurses; the limit keeps what an answer may nest within what a
// parsed value (the tasks' elements) is safely built from.
Status check_depth(std::string_view text) {
    size_t depth = 0;
    size_t line = 1;
    size_t column = 0;
    json::JsonStringTracker strings;
    for (char c : text) {
        if (c == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
        if (strings.next(c) != json::JsonStringTracker::Place::Outside) continue;
        if (c == '[' || c == '{') {
            if (++depth > kMaxDepth)
                return fail(
                    fmt::format("recursion limit exceeded at line {} column {}", line, column));
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return ok();
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

// The answer's owner of a task, settled: the user's own, somebody else's or nobody's.
std::string task_owner(const ExtractedTask& task, const std::optional<std::string>& user) {
    const std::string_view owner = base::trim(task.owner);
    const std::string me = user.value_or("me");
    if (ascii_equal_ignoring_case(owner, "me") || ascii_equal_ignoring_case(owner, "mine"))
        return me;
    if (ascii_equal_ignoring_case(owner, "theirs")) return {};
    if (owner.empty() || ascii_equal_ignoring_case(owner, "unknown"))
        return store::is_commitment_phrase(task.text) ? me : std::string();
    return std::string(owner);
}

// The task's text, with the due day added when the model gave one that the captured text
// holds and the text itself names no date.
std::string task_text(const ExtractedTask& task, std::string_view source, int64_t now) {
    const std::string_view due = base::trim(task.due);
    if (due.empty() || signals::find_date(task.text, now)) return task.text;
    const std::string due_normal = store::normalise_text(task.due);
    if (due_normal.empty() || source.find(due_normal) == std::string_view::npos) return task.text;
    return fmt::format("{} (due {})", task.text, due);
}

std::vector<std::string> texts_of(const std::vector<ExtractedTask>& tasks) {
    std::vector<std::string> texts;
    texts.reserve(tasks.size());
    for (const ExtractedTask& task : tasks) texts.push_back(task.text);
    return texts;
}

Result<ModelOutput> read_answer(std::string_view answer, int64_t activity_id) {
    auto output = read_model_output(answer);
    if (output) return output;
    const std::string first_error = std::move(output).error();
    auto invalid = [&] {
        return fail(fmt::format("model returned invalid JSON: {}", first_error));
    };
    auto repaired = read_model_output(json::close_json(answer));
    if (!repaired) return invalid();
    if (repaired->kind.empty() && repaired->title.empty() && repaired->summary.empty())
        return invalid();
    KV_INFO(kLog, "engine: activity {}: output was cut short; kept what was complete", activity_id);
    return repaired;
}

}  // namespace

const json::Record<ModelOutput>& ModelOutput::json_record() {
    static const std::array fields{
        KV_JSON_FIELD(ModelOutput, keep),       KV_JSON_FIELD(ModelOutput, kind),
        KV_JSON_FIELD(ModelOutput, title),      KV_JSON_FIELD(ModelOutput, summary),
        KV_JSON_FIELD(ModelOutput, people),     KV_JSON_FIELD(ModelOutput, organizations),
        KV_JSON_FIELD(ModelOutput, dates),      KV_JSON_FIELD(ModelOutput, numbers),
        KV_JSON_FIELD(ModelOutput, projects),   KV_JSON_FIELD(ModelOutput, tasks),
        KV_JSON_FIELD(ModelOutput, decisions),  KV_JSON_FIELD(ModelOutput, facts),
        KV_JSON_FIELD(ModelOutput, confidence),
    };
    static const json::Record<ModelOutput> record(
        "ModelOutput", fields, +[] { return ModelOutput{}; });
    return record;
}

Result<ModelOutput> read_model_output(std::string_view text) {
    KV_TRY(check_depth(text));
    return json::from_text<ModelOutput>(text);
}

LooseTasks loose_task_list(const json::Value& value) {
    LooseTasks tasks;
    if (!value.is_array()) return tasks;
    for (const json::Value& element : value)
        if (auto task = read_extracted_task(element)) tasks.items.push_back(std::move(*task));
    return tasks;
}

Result<store::ExtractedMemory> parse_extraction(std::string_view answer,
                                                const store::ActivityForMemory& activity,
                                                std::string_view activity_text,
                                                std::string_view model) {
    return parse_extraction(answer, activity, activity_text, model, base::now_ms());
}

Result<store::ExtractedMemory> parse_extraction(std::string_view answer,
                                                const store::ActivityForMemory& activity,
                                                std::string_view activity_text,
                                                std::string_view model, int64_t now) {
    ModelOutput output = KV_TRY(read_answer(answer, activity.id));
    // The program's name is not part of the source: a name the model took from it alone is
    // not borne out by what was on the screen.
    const std::string source = store::normalise_text(
        fmt::format("{}\n{}\n{}", activity.window_title, activity.url.value_or(""), activity_text));

    store::ExtractedMemory memory;
    uint64_t dropped = 0;
    auto grounded = [&](std::vector<std::string>& list, std::vector<std::string>& into) {
        KeptItems items = extracted_list(std::move(list), source);
        dropped += items.dropped;
        into = std::move(items.kept);
    };
    grounded(output.people, memory.people);
    grounded(output.organizations, memory.organizations);
    grounded(output.dates, memory.dates);
    grounded(output.numbers, memory.numbers);
    grounded(output.projects, memory.projects);

    const KeptItems checked_tasks = dedupe_extracted_items(texts_of(output.tasks.items), source);
    dropped += checked_tasks.dropped;
    std::set<std::string> kept_task_forms;
    for (const std::string& text : checked_tasks.kept)
        kept_task_forms.insert(store::normalise_text(text));

    const std::optional<std::string> user = prompt_user_name();
    std::vector<ExtractedTask> tasks;
    for (const ExtractedTask& task : output.tasks.items) {
        // A task the answer repeats stays once for each time it is given.
        if (!kept_task_forms.contains(store::normalise_text(task.text))) continue;
        tasks.push_back({task_text(task, source, now), task_owner(task, user), {}});
    }

    const std::string_view filter_kind = is_ai_chat_host(activity.app_name, activity.url)
                                             ? "ai-chat"
                                             : std::string_view(output.kind);
    if (!is_first_hand_kind(filter_kind)) keep_commitment_phrases(tasks);

    KeptItems decisions = dedupe_extracted_items(std::move(output.decisions), source);
    dropped += decisions.dropped;
    drop_decision_tasks(tasks, decisions.kept);
    if (tasks.size() > kTaskCap) tasks.resize(kTaskCap);
    for (ExtractedTask& task : tasks) {
        memory.tasks.push_back(std::move(task.text));
        memory.task_owners.push_back(std::move(task.owner));
    }
    memory.decisions = std::move(decisions.kept);

    GroundedFacts facts = ground_facts(std::move(output.facts.items), source);
    dropped += facts.dropped;
    for (store::NewFact& fact : facts.kept) fact.owner = fact_owner(fact.owner, fact.subject, user);
    memory.facts = std::move(facts.kept);

    const std::string_view title = base::trim(output.title);
    memory.title = title.empty() ? activity.window_title : std::string(title);
    memory.summary = std::string(base::trim(output.summary));
    memory.kind = std::move(output.kind);
    memory.confidence = std::clamp(output.confidence.value(), 0.0, 1.0);
    memory.dropped = static_cast<int64_t>(dropped);
    memory.keep = output.keep;
    memory.model = std::string(model);
    return memory;
}

KeptItems dedupe_extracted_items(std::vector<std::string> items, std::string_view source) {
    KeptItems out;
    std::set<std::string> seen;
    for (std::string& item : items) {
        std::string normal = store::normalise_text(item);
        const std::vector<std::string> words = item_words(normal);
        const auto found = static_cast<size_t>(std::ranges::count_if(
            words, [&](const std::string& w) { return source.find(w) != source.npos; }));
        if (words.empty() || found * 10 < words.size() * 7 ||
            base::char_count(item) < kMinItemChars || looks_like_question(item)) {
            ++out.dropped;
            continue;
        }
        if (!seen.insert(std::move(normal)).second) continue;
        out.kept.emplace_back(base::trim(item));
    }
    if (out.kept.size() > kItemCap) out.kept.resize(kItemCap);
    return out;
}

bool is_ai_chat_host(std::string_view app_name, const std::optional<std::string>& url) {
    if (std::ranges::any_of(kAiChatPrograms, [&](std::string_view p) {
            return ascii_equal_ignoring_case(app_name, p);
        }))
        return true;
    return url && std::ranges::any_of(kAiChatHosts, [&](std::string_view host) {
               return url->find(host) != std::string::npos;
           });
}

}  // namespace kv::engine
