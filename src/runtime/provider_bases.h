// Where the two cloud providers' APIs are: their fixed public addresses. Tests put a stand-in
// server on 127.0.0.1 in their place with `ScopedProviderBases`, the one seam for that; no
// setting, environment variable or command reaches it. Every OpenAI- or Anthropic-style target
// and model list takes its address from here when it is made.
//
// Any thread; the scoped object is made and dropped by a test while no call is in flight.
#pragma once

#include <string>

namespace kv::runtime {

// "https://api.openai.com/v1" and "https://api.anthropic.com/v1", or the stand-in's.
[[nodiscard]] std::string openai_api_base();
[[nodiscard]] std::string anthropic_api_base();

// Both providers at a stand-in for the life of the object (tests only); each base ends in
// "/v1" as the public ones do.
class ScopedProviderBases {
  public:
    ScopedProviderBases(std::string openai, std::string anthropic);
    ~ScopedProviderBases();
    ScopedProviderBases(const ScopedProviderBases&) = delete;
    ScopedProviderBases& operator=(const ScopedProviderBases&) = delete;

    struct Bases;

  private:
    Bases* previous_;
    Bases* mine_;
};

}  // namespace kv::runtime
