#include "commands/circle_dots.h"

#include <algorithm>

#include "json/record.h"
#include "sensitive/scan_text.h"

namespace kv::commands {

void write_json(json::Writer& w, const CircleDot& dot) {
    w.begin_object();
    json::member(w, "id", dot.id);
    json::member(w, "activityId", dot.activity_id);
    json::member(w, "title", dot.title);
    json::member(w, "kind", dot.kind);
    json::member(w, "at", dot.at);
    json::member(w, "alignment", dot.alignment);
    json::member(w, "project", dot.project);
    w.end_object();
}

std::vector<CircleDot> circle_dots(const std::vector<store::MemoryCard>& cards,
                                   const std::vector<std::string>& projects,
                                   const std::map<int64_t, double>& alignment) {
    std::vector<CircleDot> dots;
    dots.reserve(cards.size());
    for (const auto& card : cards) {
        CircleDot dot{card.id, card.activity_id, card.title, card.kind, card.started_at,
                      0.0,     std::nullopt};
        if (auto found = alignment.find(card.id); found != alignment.end())
            dot.alignment = found->second;
        for (const auto& own : card.projects) {
            bool in_circle = std::ranges::any_of(projects, [&](const std::string& p) {
                return sensitive::scan::ascii_iequal(p, own);
            });
            if (in_circle) {
                dot.project = own;
                break;
            }
        }
        dots.push_back(std::move(dot));
    }
    return dots;
}

}  // namespace kv::commands
