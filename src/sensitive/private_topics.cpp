#include "sensitive/private_topics.h"

#include <array>
#include <initializer_list>
#include <vector>

#include "base/unicode.h"
#include "sensitive/phrases.h"
#include "sensitive/scan_text.h"

namespace kv::sensitive {
namespace {

struct Topic {
    std::string_view name;
    std::initializer_list<std::string_view> phrases;
};

// Tried in this order, each phrase in table order.
const std::array<Topic, 6> kTopics = {{
    {"leave", {"leave request",      "leave application", "apply for leave", "applied for leave",
               "applying for leave", "sick leave",        "casual leave",    "annual leave",
               "earned leave",       "privilege leave",   "maternity leave", "paternity leave",
               "time off request",   "time-off request",  "pto request",     "out sick",
               "medical leave",      "bereavement",       "leave approval",  "approve my leave",
               "leave balance"}},
    {"hr",
     {"resignation", "my notice period", "termination letter", "disciplinary", "grievance",
      "harassment", "relieving letter", "experience letter", "my appraisal",
      "performance improvement plan", "warning letter", "exit interview"}},
    {"health",
     {"doctor appointment",
      "doctor's appointment",
      "my doctor",
      "see a doctor",
      "in hospital",
      "admitted to hospital",
      "diagnosed with",
      "prescription",
      "my therapist",
      "my health insurance",
      "blood test",
      "blood report",
      "illness",
      "surgery",
      "pregnant",
      "pregnancy",
      "mental health",
      "dentist",
      "covid positive",
      "fever",
      "medication"}},
    {"salary",
     {"my salary", "salary slip", "salary credited", "payslip", "pay slip", "my ctc",
      "increment letter", "hike letter", "form 16", "pay stub", "paycheck"}},
    {"money",
     {"bank statement", "my credit score", "cibil", "loan emi", "home loan", "personal loan",
      "credit card bill", "income tax return", "itr filing", "upi pin"}},
    {"family",
     {"my wife", "my husband", "my son", "my daughter", "my kid", "my kids", "my child",
      "my mother", "my father", "my mom", "my mum", "my dad", "my parents", "my family", "my baby",
      "my partner", "school fees", "parent-teacher", "funeral"}},
}};

// Every phrase in topic order, and the topic of each: the first phrase found belongs to the
// first topic found.
struct AllPhrases {
    std::vector<std::string_view> phrases;
    std::vector<std::size_t> topics;
};

const AllPhrases& all_phrases() {
    static const AllPhrases all = [] {
        AllPhrases built;
        for (std::size_t t = 0; t < kTopics.size(); ++t)
            for (std::string_view phrase : kTopics[t].phrases) {
                built.phrases.push_back(phrase);
                built.topics.push_back(t);
            }
        return built;
    }();
    return all;
}

}  // namespace

std::span<const PrivateTopic> private_topics() {
    static const std::array<PrivateTopic, kTopics.size()> topics = [] {
        std::array<PrivateTopic, kTopics.size()> out;
        for (std::size_t t = 0; t < kTopics.size(); ++t)
            out[t] = {kTopics[t].name, std::span<const std::string_view>(
                                           kTopics[t].phrases.begin(), kTopics[t].phrases.size())};
        return out;
    }();
    return topics;
}

std::optional<std::string_view> private_topic(std::string_view text) {
    static const PhraseSet phrases(all_phrases().phrases);
    const std::optional<std::size_t> first = phrases.first_found(lower_text(text));
    if (!first) return std::nullopt;
    return kTopics[all_phrases().topics[*first]].name;
}

std::string visibility_for(std::span<const std::string> texts) {
    return private_topic(scan::join_lines(texts)) ? std::string(kPrivateVisibility) : std::string();
}

}  // namespace kv::sensitive
