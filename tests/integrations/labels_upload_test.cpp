// The labels upload against the stand-in labels service (tools/kv_labels_server) on
// 127.0.0.1, over a real encrypted store with memories that carry feedback.
#include "integrations/labels_upload.h"

#include <gtest/gtest.h>

#include "integrations/service_standin.h"
#include "signals/signal_state.h"
#include "store/memory_labels.h"
#include "support/log_capture.h"
#include "sync/membership.h"

namespace kv::integrations {
namespace {

using Json = nlohmann::json;
constexpr int64_t kNow = 1'750'000'000'000;

class LabelsUpload : public testing::SignalState {
  protected:
    LabelsUpload() {
        auto settings = base::lock(state().settings);
        settings->contributeLabels = true;
        settings->testerToken = "  tester-7  ";
    }
    ~LabelsUpload() override { sync::membership::remember(std::nullopt); }

    int64_t labelled(const std::string& title, const std::string& feedback) {
        const int64_t id = add_memory({.title = title});
        exec("UPDATE memories SET feedback = '" + feedback + "' WHERE id = " + std::to_string(id));
        return id;
    }
    int64_t unsent() { return base::lock(state().store)->unsent_feedback().value().size(); }
    std::string detail() { return base::lock(state().engine_status)->labels_detail; }
    int64_t last_sent() { return base::lock(state().settings)->labelsLastSentAt; }

    testing::ServiceStandin labels_{"kv_labels_server", kLabelsUrlVariable, ""};
};

TEST_F(LabelsUpload, RefusesInOrderPolicyThenSwitchThenCode) {
    labelled("A", "keep");
    struct Case {
        bool seated;
        bool contribute;
        std::string code;
        std::string_view error;
    };
    const Case cases[] = {
        {true, false, " ", kUploadForbidden},
        {false, false, " ", kContributingOff},
        {false, true, " \t ", kNoTesterCode},
    };
    for (const Case& c : cases) {
        sync::membership::remember(c.seated ? std::optional(store::OrgSeat{.orgId = "o"})
                                            : std::nullopt);
        {
            auto settings = base::lock(state().settings);
            settings->contributeLabels = c.contribute;
            settings->testerToken = c.code;
        }
        EXPECT_EQ(send_labels_now(state()).error(), c.error);
    }
    EXPECT_TRUE(labels_.requests().empty());
}

TEST_F(LabelsUpload, SendsEveryUnsentLabelOnceWithTheBearer) {
    EXPECT_EQ(send_labels_now(state()), 0u);  // nothing waits: no request
    EXPECT_TRUE(labels_.requests().empty());
    EXPECT_EQ(last_sent(), 0);

    const int64_t a = labelled("A", "keep");
    const int64_t b = labelled("B", "ignore");
    add_memory({.title = "no feedback"});
    testing::LogCapture log;
    EXPECT_EQ(send_labels_now(state()), 2u);
    const auto requests = labels_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/v1/labels");
    EXPECT_EQ(requests[0]["authorization"], "Bearer tester-7");
    EXPECT_EQ(requests[0]["contentType"], "application/json");
    const std::string raw = requests[0]["body"];
    EXPECT_TRUE(raw.starts_with(R"({"app":"kovalune","labels":[)")) << raw;
    EXPECT_TRUE(raw.ends_with(R"(],"version":"0.5.6"})")) << raw;
    const Json body = Json::parse(raw);
    ASSERT_EQ(body["labels"].size(), 2u);
    EXPECT_EQ(body["labels"][0]["memory_id"], a);
    EXPECT_EQ(body["labels"][1]["memory_id"], b);
    EXPECT_EQ(unsent(), 0);
    EXPECT_GT(last_sent(), 0);
    EXPECT_EQ(detail(), "sent 2 labels");
    EXPECT_EQ(log.matching("labels: contributed 2").size(), 1u);
    for (const std::string& line : log.messages())
        EXPECT_EQ(line.find("tester-7"), std::string::npos) << line;
    EXPECT_EQ(send_labels_now(state()), 0u);
    EXPECT_EQ(labels_.requests().size(), 1u);
}

TEST_F(LabelsUpload, RefusalsKeepEveryLabelUnsent) {
    labelled("A", "keep");
    struct Case {
        int status;
        std::string starts;
    };
    const Case cases[] = {
        {401, "could not reach Kovalune: "},
        {500, "could not reach Kovalune: "},
        {301, "Kovalune refused the upload (301)"},
    };
    for (const Case& c : cases) {
        labels_.behave(
            {{"answers",
              {{"/v1/labels", {{"status", c.status}, {"location", "http://127.0.0.1:1/"}}}}}});
        auto sent = send_labels_now(state());
        ASSERT_FALSE(sent) << c.status;
        EXPECT_TRUE(sent.error().starts_with(c.starts)) << sent.error();
        if (c.status >= 400) {
            EXPECT_NE(sent.error().find(std::to_string(c.status)), std::string::npos)
                << sent.error();
        }
        EXPECT_EQ(sent.error().find("tester-7"), std::string::npos);
        EXPECT_EQ(unsent(), 1);
    }
    EXPECT_EQ(last_sent(), 0);
}

TEST_F(LabelsUpload, TheEngineTriesEverySixHours) {
    labelled("A", "keep");
    labels_.behave({{"answers", {{"/v1/labels", {{"status", 401}}}}}});
    EXPECT_FALSE(labels_upload_tick(state(), kNow));
    EXPECT_TRUE(detail().starts_with("could not reach Kovalune: ")) << detail();
    EXPECT_EQ(last_sent(), kNow);
    labels_.behave({});
    EXPECT_FALSE(labels_upload_tick(state(), kNow + kLabelsEveryMs - 1));
    EXPECT_EQ(labels_.requests().size(), 1u);
    EXPECT_TRUE(labels_upload_tick(state(), kNow + kLabelsEveryMs));
    EXPECT_EQ(unsent(), 0);
    // Switched off, the step neither sends nor touches the detail.
    labelled("B", "keep");
    base::lock(state().settings)->contributeLabels = false;
    base::lock(state().engine_status)->labels_detail = "before";
    EXPECT_FALSE(labels_upload_tick(state(), kNow + 3 * kLabelsEveryMs));
    EXPECT_EQ(detail(), "before");
    EXPECT_EQ(labels_.requests().size(), 2u);
    // Switched on again with the clock set back a day, behind the last send: due at once.
    base::lock(state().settings)->contributeLabels = true;
    EXPECT_TRUE(labels_upload_tick(state(), kNow - 4 * kLabelsEveryMs));
    EXPECT_EQ(unsent(), 0);
}

TEST(LabelsService, ABuildWithoutAServiceSendsNothing) {
    testing::ScopedEnv env(kLabelsUrlVariable, "http://labels.example.com");  // not loopback
    EXPECT_EQ(labels_endpoint(), "");
    testing::ScopedEnv local(kLabelsUrlVariable, "http://127.0.0.1:9/");
    EXPECT_EQ(labels_endpoint(), "http://127.0.0.1:9/v1/labels");
}

class LabelsWithoutService : public testing::SignalState {};

TEST_F(LabelsWithoutService, SayThatNoServiceIsSetUp) {
    testing::ScopedEnv env(kLabelsUrlVariable, std::nullopt);
    {
        auto settings = base::lock(state().settings);
        settings->contributeLabels = true;
        settings->testerToken = "code";
    }
    const int64_t id = add_memory({.title = "A"});
    exec("UPDATE memories SET feedback = 'keep' WHERE id = " + std::to_string(id));
    EXPECT_EQ(send_labels_now(state()).error(),
              "could not reach Kovalune: no labels service is set up in this build");
}

}  // namespace
}  // namespace kv::integrations
