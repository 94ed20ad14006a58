// The parsed JSON value that the reader accepts besides JSON text: nlohmann's json, whose
// objects keep their keys sorted by bytes and hold each key once (the later one of a repeat).
#pragma once

#include <nlohmann/json.hpp>

namespace kv::json {

using Value = nlohmann::json;

}  // namespace kv::json
