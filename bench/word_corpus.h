// Made-up words for the search benchmarks' corpora: `count` distinct words ending in `ending`,
// word i drawn with weight 1 / (i + 10), so a few are common and most are rare, as in text.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace kv::bench {

struct WordCorpus {
    std::vector<std::string> words;
    std::discrete_distribution<int> pick;

    WordCorpus(int count, char ending) {
        std::vector<double> weights;
        for (int i = 0; i < count; ++i) weights.push_back(1.0 / (i + 10));
        pick = std::discrete_distribution<int>(weights.begin(), weights.end());
        for (int i = 0; i < count; ++i) {
            std::string word;
            for (int n = i + 1; n > 0; n /= 26) word += static_cast<char>('a' + n % 26);
            words.push_back(word + ending);
        }
    }
    const std::string& word(std::mt19937& rng) { return words[static_cast<size_t>(pick(rng))]; }
    // `count` words joined by spaces.
    std::string text(std::mt19937& rng, int count) {
        std::string out;
        for (int i = 0; i < count; ++i) {
            if (i) out += ' ';
            out += word(rng);
        }
        return out;
    }
};

}  // namespace kv::bench
