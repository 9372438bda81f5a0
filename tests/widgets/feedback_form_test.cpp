/*
 * Drives the feedback form with no network and no real waiting. The fixture gives the form one
 * callback that records the request and keeps its completion function, and another that counts how
 * often the log is read. A test fills the form, submits it, answers by calling the kept function,
 * and then looks at the status and texts. Timed steps happen when the test advances the fake
 * clock.
 */
#include "widgets/feedback/feedback_form.h"
#include "i18n/s.h"
#include "support/fake_clock.h"
#include "support/themed_window.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

class FeedbackFormTest : public ::testing::Test {
protected:
    void SetUp() override { test::useEnglishTexts(); }
    // Both callbacks capture the fixture, so the form must not outlive it; the tests hold it in a
    // local, which goes first.
    std::unique_ptr<FeedbackForm> make() {
        return std::make_unique<FeedbackForm>(
            [this](const FeedbackRequest& request,
                   std::function<void(const FeedbackResult&)> done) {
                requests.push_back(request);
                // Nothing is answered here: the form stays in submitting until the test calls the
                // kept function. The next request replaces it.
                pending = std::move(done);
            },
            [this] {
                ++logReads;
                return QStringLiteral("today's log");
            });
    }

    test::FakeClock clock;
    std::vector<FeedbackRequest> requests;
    std::function<void(const FeedbackResult&)> pending;
    int logReads = 0;
};

TEST_F(FeedbackFormTest, SubmitNeedsATitleAndADescription) {
    auto form = make();
    form->setTitle(QStringLiteral("   "));
    form->setDescription(QStringLiteral("text"));
    EXPECT_FALSE(form->canSubmit());
    form->submit();
    EXPECT_TRUE(requests.empty());

    form->setTitle(QStringLiteral("  a  "));
    form->setContact(QStringLiteral(" me "));
    EXPECT_TRUE(form->canSubmit());
    form->submit();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, QStringLiteral("a"));
    EXPECT_EQ(requests[0].contact, QStringLiteral("me"));
    EXPECT_EQ(requests[0].type, FeedbackType::feature);
    EXPECT_EQ(requests[0].logs, QStringLiteral("today's log"));
    EXPECT_EQ(form->status(), FeedbackStatus::submitting);
    EXPECT_FALSE(form->canSubmit());
    form->submit();  // one at a time
    EXPECT_EQ(requests.size(), 1u);
}

TEST_F(FeedbackFormTest, LimitsAndSwitchedOffLog) {
    auto form = make();
    form->setTitle(QString(250, QLatin1Char('t')));
    form->setDescription(QString(6000, QLatin1Char('d')));
    EXPECT_EQ(form->title().size(), 200);
    EXPECT_EQ(form->description().size(), 5000);
    form->setAttachLogs(false);
    form->setType(FeedbackType::bug);
    form->submit();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].logs.has_value());
    // With the log switched off the reader is not even called, rather than its text being read and
    // thrown away.
    EXPECT_EQ(logReads, 0);
    EXPECT_EQ(requests[0].type, FeedbackType::bug);
}

TEST_F(FeedbackFormTest, OutcomesAndTheirTexts) {
    const S s = S::of(QStringLiteral("en"));
    auto form = make();
    form->setTitle(QStringLiteral("t"));
    form->setDescription(QStringLiteral("d"));

    form->submit();
    pending({false, QStringLiteral("rate_limited"), std::nullopt});
    EXPECT_EQ(form->status(), FeedbackStatus::error);
    EXPECT_EQ(form->errorText(s), s.feedbackRateLimited());

    // The title and the description survive a failed attempt, so the form can be sent again
    // without filling them in.
    form->submit();  // again after an error
    EXPECT_EQ(form->status(), FeedbackStatus::submitting);
    pending({false, QStringLiteral("timeout"), std::nullopt});
    EXPECT_EQ(form->errorText(s), s.feedbackError());

    int closeRequests = 0;
    QObject::connect(form.get(), &FeedbackForm::closeRequested, [&] { ++closeRequests; });
    form->submit();
    pending({true, std::nullopt, 42});
    EXPECT_EQ(form->status(), FeedbackStatus::success);
    // The form asks to be closed 1500 after success on the fake clock: 1499 is still too early,
    // and one more reaches it.
    clock.advance(1499);
    EXPECT_EQ(closeRequests, 0);
    clock.advance(1);
    EXPECT_EQ(closeRequests, 1);
}

TEST_F(FeedbackFormTest, AResultAfterClosingIsDropped) {
    auto form = make();
    form->setTitle(QStringLiteral("t"));
    form->setDescription(QStringLiteral("d"));
    form->submit();
    form->markClosed();
    int changes = 0;
    QObject::connect(form.get(), &FeedbackForm::changed, [&] { ++changes; });
    pending({true, std::nullopt, 1});
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(form->status(), FeedbackStatus::submitting);
    // Runs past the 1500 after which a successful form asks to close, so a timer started by the
    // dropped result would fire while the form still exists.
    clock.advance(2000);
}

}  // namespace
}  // namespace velmora
