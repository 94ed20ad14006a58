#include "sensitive/private_topics.h"

#include <array>
#include <initializer_list>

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
    {"leave",
     {"leave request", "leave application", "apply for leave", "applied for leave", "applying for leave",
      "sick leave", "casual leave", "annual leave", "earned leave", "privilege leave", "maternity leave",
      "paternity leave", "time off request", "time-off request", "pto request", "out sick", "medical leave",
      "bereavement", "leave approval", "approve my leave", "leave balance"}},
    {"hr",
     {"resignation", "my notice period", "termination letter", "disciplinary", "grievance", "harassment",
      "relieving letter", "experience letter", "my appraisal", "performance improvement plan", "warning letter",
      "exit interview"}},
    {"health",
     {"doctor appointment", "doctor's appointment", "my doctor", "see a doctor", "in hospital",
      "admitted to hospital", "diagnosed with", "prescription", "my therapist", "my health insurance",
      "blood test", "blood report", "illness", "surgery", "pregnant", "pregnancy", "mental health", "dentist",
      "covid positive", "fever", "medication"}},
    {"salary",
     {"my salary", "salary slip", "salary credited", "payslip", "pay slip", "my ctc", "increment letter",
      "hike letter", "form 16", "pay stub", "paycheck"}},
    {"money",
     {"bank statement", "my credit score", "cibil", "loan emi", "home loan", "personal loan", "credit card bill",
      "income tax return", "itr filing", "upi pin"}},
    {"family",
     {"my wife", "my husband", "my son", "my daughter", "my kid", "my kids", "my child", "my mother",
      "my father", "my mom", "my mum", "my dad", "my parents", "my family", "my baby", "my partner",
      "school fees", "parent-teacher", "funeral"}},
}};

}  // namespace

std::optional<std::string_view> private_topic(std::string_view text) {
    const std::string lower = base::to_lower(text);
    for (const Topic& topic : kTopics)
        for (std::string_view phrase : topic.phrases)
            if (contains_phrase(lower, phrase)) return topic.name;
    return std::nullopt;
}

std::string visibility_for(std::span<const std::string> texts) {
    return private_topic(scan::join_lines(texts)) ? std::string(kPrivateVisibility) : std::string();
}

}  // namespace kv::sensitive
