// One screen of a chat about a tender and the model's answer for it, as the memory tests send
// an activity to the stand-in model: the answer names one person who is not on the screen
// (dropped), one task of the user's, one decision and one fact.
#pragma once

namespace kv::testing {

inline constexpr const char* kTenderScreen =
    "Tender 2025-14: revised submission\n"
    "Me: I will send the revised tender to Priya Nair by Friday\n"
    "Priya Nair: Thanks. The Vatsalya proposal budget is \u20B935 lakh.\n"
    "Priya Nair: We decided to keep the deadline on 14 October.";

inline constexpr const char* kTenderAnswer =
    R"({"keep": true, "kind": "chat", "title": "Revised tender for Priya",
  "summary": "The revised tender goes to Priya Nair; the Vatsalya budget stands.",
  "people": ["Priya Nair", "Rahul Mehta"], "organizations": [], "dates": ["14 October"],
  "numbers": ["\u20B935 lakh"], "projects": ["Vatsalya"],
  "tasks": [{"text": "I will send the revised tender to Priya Nair", "owner": "mine", "due": "Friday"}],
  "decisions": ["We decided to keep the deadline on 14 October"],
  "facts": [{"subject": "Vatsalya proposal", "attribute": "budget", "value": "\u20B935 lakh",
             "owner": "theirs", "stance": "stated"}],
  "confidence": 0.9})";

}  // namespace kv::testing
