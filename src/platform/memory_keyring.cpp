#include "platform/memory_keyring.h"

namespace kv::platform {

Result<std::optional<std::string>> MemoryKeyring::read(std::string_view name) {
    auto state = base::lock(state_);
    if (state->read_failure) return fail(*state->read_failure);
    auto it = state->entries.find(name);
    if (it == state->entries.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

Status MemoryKeyring::write(std::string_view name, std::string_view value) {
    auto state = base::lock(state_);
    if (state->write_failure) return fail(*state->write_failure);
    state->entries.insert_or_assign(std::string(name), std::string(value));
    ++state->writes;
    return ok();
}

Result<bool> MemoryKeyring::remove(std::string_view name) {
    auto state = base::lock(state_);
    if (state->remove_failure) return fail(*state->remove_failure);
    auto it = state->entries.find(name);
    if (it == state->entries.end()) return false;
    if (!state->removes_keep_values) state->entries.erase(it);
    return true;
}

void MemoryKeyring::fail_reads(std::optional<std::string> cause) {
    base::lock(state_)->read_failure = std::move(cause);
}
void MemoryKeyring::fail_writes(std::optional<std::string> cause) {
    base::lock(state_)->write_failure = std::move(cause);
}
void MemoryKeyring::fail_removes(std::optional<std::string> cause) {
    base::lock(state_)->remove_failure = std::move(cause);
}

void MemoryKeyring::keep_values_on_remove(bool keep) {
    base::lock(state_)->removes_keep_values = keep;
}

std::map<std::string, std::string> MemoryKeyring::entries() {
    auto state = base::lock(state_);
    return {state->entries.begin(), state->entries.end()};
}

int MemoryKeyring::writes() {
    return base::lock(state_)->writes;
}

}  // namespace kv::platform
