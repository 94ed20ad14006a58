#include "sync/visibility.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode.h"

namespace kv::sync {
namespace {

int rank(std::string_view visibility) {
    if (visibility == "private") return 0;
    if (visibility == "department") return 2;
    if (visibility == "org") return 3;
    return 1;
}

bool not_letter_or_digit(char32_t c) {
    return !base::is_letter_or_digit(c);
}

}  // namespace

std::string default_visibility(const store::CapturePolicy& policy) {
    const std::string& v = policy.defaultVisibility;
    if (v == "org" || v == "team" || v == "private" || v == "department") return v;
    return "team";
}

std::string narrower_visibility(std::string_view first, std::string_view second) {
    return std::string(rank(second) < rank(first) ? second : first);
}

namespace {

bool all_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The same words for a text of ASCII characters only, where the letters and digits are
// [A-Za-z0-9] and lowering touches only A-Z: no round through the Unicode tables.
std::vector<std::string> ascii_word_set(std::string_view text) {
    std::vector<std::string> words;
    std::unordered_set<std::string> seen;  // only once the list is long enough to need it
    std::string word;
    auto finish = [&] {
        if (word.size() >= 3) {
            bool fresh = false;
            if (words.size() < 16) {
                fresh = std::find(words.begin(), words.end(), word) == words.end();
            } else {
                if (seen.empty()) seen.insert(words.begin(), words.end());
                fresh = seen.insert(word).second;
            }
            if (fresh) words.push_back(word);
        }
        word.clear();
    };
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') {
            word += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            word += c;
        } else {
            finish();
        }
    }
    finish();
    return words;
}

}  // namespace

std::vector<std::string> word_set(std::string_view text) {
    if (all_ascii(text)) return ascii_word_set(text);
    const std::string lower = base::to_lower(text);
    std::vector<std::string> words;
    std::unordered_set<std::string_view> seen;
    for (std::string_view piece : base::cut_at_chars(lower, &not_letter_or_digit)) {
        if (base::char_count(piece) < 3 || !seen.insert(piece).second) continue;
        words.emplace_back(piece);
    }
    return words;
}

namespace {

// The near-duplicate filter over many pairs at once. Every word of the run gets a rank, rarest
// first, and each pair becomes its lists of ranks. Two pairs whose word sets are near
// duplicates share at least one of the first (n - ceil(0.82 n) + 1) ranks of each set (prefix
// filtering), so a new pair is compared only with the references that share one of its own
// first ranks, and with those whose word lists are exactly its own. The answer (is there any
// matching reference?) is the plain walk's.
class DuplicateIndex {
  public:
    struct Prepared {
        std::vector<int> title, summary;  // in the order of the text
        std::vector<int> set;             // both, sorted, distinct
        std::string exact_key;
    };

    // Ranks every word of the pairs (rarest first) and prepares each pair once.
    explicit DuplicateIndex(const std::vector<TitleSummary>& all_pairs) {
        // Each distinct word gets a number when first seen; the ranks are given to the numbers.
        std::unordered_map<std::string, int> number;
        std::vector<const std::string*> word_of;
        std::vector<int> pairs_with, last_pair;
        std::vector<std::pair<std::vector<int>, std::vector<int>>> numbered;
        numbered.reserve(all_pairs.size());
        auto numbers_of = [&](const std::string& text, int pair) {
            std::vector<int> out;
            for (std::string& w : word_set(text)) {
                auto [entry, fresh] =
                    number.try_emplace(std::move(w), static_cast<int>(word_of.size()));
                if (fresh) {
                    word_of.push_back(&entry->first);
                    pairs_with.push_back(0);
                    last_pair.push_back(-1);
                }
                const int n = entry->second;
                if (last_pair[n] != pair) {
                    ++pairs_with[n];
                    last_pair[n] = pair;
                }
                out.push_back(n);
            }
            return out;
        };
        for (size_t i = 0; i < all_pairs.size(); ++i) {
            std::vector<int> title = numbers_of(all_pairs[i].title, static_cast<int>(i));
            std::vector<int> summary = numbers_of(all_pairs[i].summary, static_cast<int>(i));
            numbered.emplace_back(std::move(title), std::move(summary));
        }
        std::vector<int> order(word_of.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        std::sort(order.begin(), order.end(), [&](int x, int y) {
            return pairs_with[x] != pairs_with[y] ? pairs_with[x] < pairs_with[y]
                                                  : *word_of[x] < *word_of[y];
        });
        std::vector<int> rank(order.size());
        for (size_t i = 0; i < order.size(); ++i) rank[order[i]] = static_cast<int>(i);
        prepared_.reserve(numbered.size());
        for (const auto& [title, summary] : numbered) {
            Prepared p;
            for (int n : title) p.title.push_back(rank[n]);
            for (int n : summary) p.summary.push_back(rank[n]);
            p.set = p.title;
            p.set.insert(p.set.end(), p.summary.begin(), p.summary.end());
            std::sort(p.set.begin(), p.set.end());
            p.set.erase(std::unique(p.set.begin(), p.set.end()), p.set.end());
            if (!p.title.empty()) {
                for (int r : p.title) p.exact_key += std::to_string(r) + ",";
                p.exact_key += "|";
                for (int r : p.summary) p.exact_key += std::to_string(r) + ",";
            }
            prepared_.push_back(std::move(p));
        }
    }

    // The pair at this position of the constructor's list, prepared.
    Prepared take(size_t position) { return std::move(prepared_[position]); }

    bool matches(const Prepared& fresh, int64_t memory_id) const {
        if (!fresh.exact_key.empty())
            if (auto found = exact_.find(fresh.exact_key); found != exact_.end())
                for (int64_t id : found->second)
                    if (id != memory_id) return true;
        if (fresh.set.empty()) return false;
        for (size_t i = 0; i < prefix_length(fresh.set.size()); ++i) {
            auto listed = by_prefix_.find(fresh.set[i]);
            if (listed == by_prefix_.end()) continue;
            for (size_t ref : listed->second)
                if (references_[ref].second != memory_id &&
                    similar(fresh.set, references_[ref].first))
                    return true;
        }
        return false;
    }

    void add(Prepared reference, int64_t memory_id) {
        if (!reference.exact_key.empty()) exact_[reference.exact_key].push_back(memory_id);
        const size_t index = references_.size();
        // A memory without a word has no prefix to be found by (prefix_length(0) is 1).
        for (size_t i = 0; i < std::min(prefix_length(reference.set.size()), reference.set.size());
             ++i)
            by_prefix_[reference.set[i]].push_back(index);
        references_.emplace_back(std::move(reference.set), memory_id);
    }

  private:
    static size_t prefix_length(size_t n) { return n - (82 * n + 99) / 100 + 1; }

    static bool similar(const std::vector<int>& a, const std::vector<int>& b) {
        size_t shared = 0;
        for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
            if (a[i] == b[j]) {
                ++shared, ++i, ++j;
            } else if (a[i] < b[j]) {
                ++i;
            } else {
                ++j;
            }
        }
        const size_t all = a.size() + b.size() - shared;
        return all > 3 && shared * 100 >= all * 82;
    }

    std::vector<Prepared> prepared_;
    std::unordered_map<std::string, std::vector<int64_t>> exact_;
    std::unordered_map<int, std::vector<size_t>> by_prefix_;
    std::vector<std::pair<std::vector<int>, int64_t>> references_;
};

}  // namespace

std::set<int64_t> near_duplicate_memories(const std::vector<TitleSummary>& memories,
                                          const KnownSet& known,
                                          const std::vector<TitleSummary>& references) {
    // Only a memory the server never had is ever held back: without one there is nothing to do.
    std::set<int64_t> dropped;
    bool any_new = false;
    for (const TitleSummary& m : memories)
        any_new = any_new || !known.contains({"memory", m.memory_id});
    if (!any_new) return dropped;

    std::vector<TitleSummary> all_pairs = references;
    all_pairs.insert(all_pairs.end(), memories.begin(), memories.end());
    DuplicateIndex index(all_pairs);
    size_t position = 0;
    for (const TitleSummary& reference : references)
        index.add(index.take(position++), reference.memory_id);
    for (const TitleSummary& m : memories) {
        DuplicateIndex::Prepared pair = index.take(position++);
        if (!known.contains({"memory", m.memory_id}) && index.matches(pair, m.memory_id)) {
            dropped.insert(m.memory_id);
            continue;
        }
        index.add(std::move(pair), m.memory_id);
    }
    return dropped;
}

}  // namespace kv::sync
