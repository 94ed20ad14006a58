// The verdict on a whole memory, and the private topics that keep a memory private.
#include "sensitive/verdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sensitive/private_topics.h"

namespace kv::sensitive {
namespace {

using K = SecretKind;

TEST(SecretVerdict, FirstRuleThatHolds) {
    struct Row {
        const char* name;
        std::string heading;
        std::vector<std::string> texts;
        SecretVerdict verdict;
    };
    const Row rows[] = {
        {"code in the body",
         "Acme sign-in",
         {"Your verification code is 482913"},
         {VerdictKind::Whole, {K::OneTimeCode}}},
        {"code announced without digits",
         "Acme",
         {"Your login code is below.", "Do not share it."},
         {VerdictKind::Whole, {K::OneTimeCode}}},
        {"recovery phrase in the heading",
         "GitHub recovery codes",
         {"Stored in the vault"},
         {VerdictKind::Whole, {K::RecoveryCodes}}},
        {"recovery list",
         "GitHub",
         {"Recovery codes: ab12-cd34", "Each code can only be used once"},
         {VerdictKind::Whole, {K::RecoveryCodes}}},
        {"key block under a key heading",
         "Server key",
         {"-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----"},
         {VerdictKind::Whole, {K::PrivateKey}}},
        {"body opens with a key block",
         "Deploy",
         {"  -----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl"},
         {VerdictKind::Whole, {K::PrivateKey}}},
        {"password reset heading",
         "Password reset for Acme",
         {"Click the link"},
         {VerdictKind::Whole, {K::Password}}},
        {"password heading with one",
         "Wifi password",
         {"password: hunter22"},
         {VerdictKind::Whole, {K::Password}}},
        {"secret in places",
         "Deploy notes",
         {"Use token sk-proj-abcdefghij0123456789", "Ship on Friday"},
         {VerdictKind::Partial, {K::KeyOrToken}}},
        {"heading is only the secret",
         "sk-proj-abcdefghij0123456789",
         {"key sk-proj-abcdefghij0123456789"},
         {VerdictKind::Whole, {K::KeyOrToken}}},
        {"private key without a key heading",
         "Deploy",
         {"see -----BEGIN PRIVATE KEY-----\nMIIE"},
         {VerdictKind::Partial, {K::PrivateKey}}},
        {"nothing secret", "Lunch", {"Pasta at noon with Ana"}, {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(secret_verdict(row.heading, row.texts), row.verdict) << row.name;
}

TEST(PrivateTopics, FirstTopicByTableOrder) {
    struct Row {
        const char* text;
        std::optional<std::string_view> topic;
    };
    const Row rows[] = {
        {"Applying for sick leave tomorrow", "leave"},
        {"My salary slip and my sick leave", "leave"},  // leave is tried before salary
        {"Exit interview on Monday", "hr"},
        {"Booked a DENTIST visit", "health"},
        {"feverish debugging session", std::nullopt},  // a phrase inside a longer word
        {"Downloaded my payslip", "salary"},
        {"Home loan papers", "money"},
        {"Pick up my kids at five", "family"},
        {"Quarterly planning", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(private_topic(row.text), row.topic) << row.text;
}

TEST(PrivateTopics, VisibilityOfTexts) {
    EXPECT_EQ(visibility_for(std::vector<std::string>{"Standup", "Then my doctor appointment"}),
              "private");
    EXPECT_EQ(visibility_for(std::vector<std::string>{"Standup", "Sprint review"}), "");
    // Joined with a line break: a phrase never spans two texts.
    EXPECT_EQ(visibility_for(std::vector<std::string>{"call my", "mom"}), "");
}

}  // namespace
}  // namespace kv::sensitive
