#include "sensitive/secret_kind.h"

namespace kv::sensitive {

std::string_view secret_label(SecretKind kind) {
    switch (kind) {
        case SecretKind::OneTimeCode:
            return "one-time code";
        case SecretKind::Password:
            return "password";
        case SecretKind::CardNumber:
            return "card number";
        case SecretKind::RecoveryCodes:
            return "recovery code";
        case SecretKind::KeyOrToken:
            return "API key or token";
        case SecretKind::PrivateKey:
            return "private key";
    }
    return "";
}

std::string_view secret_marker(SecretKind kind) {
    switch (kind) {
        case SecretKind::OneTimeCode:
        case SecretKind::RecoveryCodes:
            return "[code]";
        case SecretKind::Password:
            return "[redacted password]";
        case SecretKind::CardNumber:
            return "[redacted card]";
        case SecretKind::KeyOrToken:
            return "[redacted key]";
        case SecretKind::PrivateKey:
            return "[redacted private key]";
    }
    return "";
}

}  // namespace kv::sensitive
