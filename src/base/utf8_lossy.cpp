#include "base/utf8_lossy.h"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace kv::base {

std::string utf8_lossy(std::string_view bytes) {
    if (bytes.empty()) return {};
    // One UTF-16 unit per byte is always enough: a replacement or a character never takes
    // more units than the bytes it stands for.
    std::vector<UChar> wide(bytes.size() + 1);
    int32_t wide_len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) return std::string(bytes);
    std::string out(static_cast<size_t>(wide_len) * 3 + 1, '\0');
    int32_t out_len = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, wide.data(), wide_len,
                &err);
    if (U_FAILURE(err)) return std::string(bytes);
    out.resize(static_cast<size_t>(out_len));
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace kv::base
