#include "runtime/provider_bases.h"

#include <atomic>

#include "runtime/target.h"

namespace kv::runtime {

struct ScopedProviderBases::Bases {
    std::string openai;
    std::string anthropic;
};

namespace {

std::atomic<ScopedProviderBases::Bases*>& in_force() {
    static std::atomic<ScopedProviderBases::Bases*> bases{nullptr};
    return bases;
}

}  // namespace

std::string openai_api_base() {
    auto* bases = in_force().load();
    return bases ? bases->openai : std::string(kOpenAiApiBase);
}

std::string anthropic_api_base() {
    auto* bases = in_force().load();
    return bases ? bases->anthropic : std::string(kAnthropicApiBase);
}

ScopedProviderBases::ScopedProviderBases(std::string openai, std::string anthropic)
    : previous_(in_force().load()), mine_(new Bases{std::move(openai), std::move(anthropic)}) {
    in_force().store(mine_);
}

ScopedProviderBases::~ScopedProviderBases() {
    in_force().store(previous_);
    delete mine_;
}

}  // namespace kv::runtime
