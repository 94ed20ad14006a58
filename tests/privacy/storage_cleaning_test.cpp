// What may be stored of a captured text: cards and secrets always, contacts by the setting.
#include "privacy/storage_cleaning.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::privacy {
namespace {

TEST(RedactContacts, EmailAddresses) {
    struct Row {
        std::string text, stored;
    };
    const Row rows[] = {
        {"Write to ann@example.com.", "Write to [email]."},  // the full stop ends the sentence
        {"ann@example.com, bob.smith+x@mail.example.org ok", "[email], [email] ok"},
        {"Mail ann@example.com... soon", "Mail [email]... soon"},
        {"user@localhost and @example.com", "user@localhost and @example.com"},
        {"ann@example.", "ann@example."},
        {"a@b@c.io", "a@[email]"},
        {"first a@x.io\nsecond b@y.io", "first [email]\nsecond [email]"},
    };
    for (const Row& row : rows) EXPECT_EQ(redact_contacts(row.text), row.stored) << row.text;
}

TEST(RedactContacts, PhoneNumbers) {
    struct Row {
        std::string text, stored;
    };
    const Row rows[] = {
        {"Call +1 (555) 123-4567 today", "Call [phone] today"},
        {"(020) 7946 0958", "[phone]"},
        {"mobile 9876543210.", "mobile [phone]."},
        {"555 123 456", "555 123 456"},        // nine digits
        {"id a5551234567", "id a5551234567"},  // glued to a letter
        {"5551234567b", "5551234567b"},
        {"ratio 5551234567.5", "ratio 5551234567.5"},  // a decimal
        {"v.5551234567", "v.5551234567"},
        {"12345678901234", "12345678901234"},  // fourteen digits
    };
    for (const Row& row : rows) EXPECT_EQ(redact_contacts(row.text), row.stored) << row.text;
}

TEST(FindEmail, RangeOfTheAddress) {
    const auto found = find_email("to: ann@example.com.");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, 4u);
    EXPECT_EQ(found->second, 19u);
    EXPECT_FALSE(find_email("no address @ here."));
}

TEST(CleanForStorage, ContactsOnlyWithTheSetting) {
    const std::string text =
        "Card 4111 1111 1111 1111, password: hunter22\nMail ann@example.com or call +44 20 7946 "
        "0958";
    EXPECT_EQ(clean_for_storage(text, true),
              "Card [redacted card], password: [redacted password]\nMail [email] or call [phone]");
    EXPECT_EQ(clean_for_storage(text, false),
              "Card [redacted card], password: [redacted password]\nMail ann@example.com or call "
              "+44 20 7946 0958");
}

}  // namespace
}  // namespace kv::privacy
