// A memory card with every kind of value (texts with quotes and non-ASCII, lists, a fact), for
// the tests of the records that carry cards as JSON.
#pragma once

#include "store/facts.h"
#include "store/memory_card.h"

namespace kv::testing {

inline store::MemoryCard sample_card() {
    store::MemoryCard card;
    card.id = 7;
    card.activity_id = 3;
    card.created_at = 1700000000000;
    card.kind = "email";
    card.title = "Budget \"Q3\"";
    card.summary = "Anna sent the budget.";
    card.people = {"Anna"};
    card.numbers = {"€12,000"};
    card.decisions = {"Ship it"};
    card.keep = true;
    card.confidence = 0.5;
    card.dropped = 2;
    card.model = "qwen";
    card.app_name = "Mail";
    card.window_title = "Inbox";
    card.started_at = 10;
    card.ended_at = 20;
    card.group_key = "mail|inbox";
    card.ids = {7, 5};
    card.sessions = 2;
    card.total_ms = 15;
    card.scope = "work";
    store::Fact fact;
    fact.id = 1;
    fact.memory_id = 7;
    fact.subject = "Budget";
    fact.attribute = "total";
    fact.value = "12,000";
    fact.as_of = 10;
    fact.origin = "model";
    fact.owner = "unknown";
    fact.stance = "stated";
    card.facts = {fact};
    return card;
}

}  // namespace kv::testing
