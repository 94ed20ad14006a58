// Where the program's web services are. Each has a fixed public address; a test puts a
// stand-in on 127.0.0.1 in its place through an environment variable, which is honoured only
// for an https address or an http address of this computer (127.0.0.1, localhost, [::1]).
// Any thread; reads the environment at every call.
#pragma once

#include <string>
#include <string_view>

namespace kv::integrations {

// The value of `variable` when it is set to an acceptable address (a trailing "/" removed),
// else `fixed`.
[[nodiscard]] std::string service_base(const char* variable, std::string_view fixed);

// Whether `url` is http on a loopback host, or https anywhere.
[[nodiscard]] bool acceptable_override(std::string_view url);

}  // namespace kv::integrations
