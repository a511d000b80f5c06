// A question the request handler refuses (as the command line refuses what no flag answers)
// ends the operation where it was asked, and the caller reads which question it was and why.

#include "ContainersFixture.h"
#include "SealpostTestRequests.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <optional>

namespace {

struct TDeclined {
    std::optional<TSealpostRequestKind> Kind;
    QString Reason;
    bool operator==(const TDeclined&) const = default;
};

// How the action ended: the refused question's kind and reason (no kind: not by a refusal).
TDeclined DeclinedBy(const std::function<void()>& action) {
    try {
        action();
    } catch (const ESealpostDeclined& declined) {
        return {declined.Kind(), declined.Reason()};
    } catch (const Exception& e) {
        return {std::nullopt, e.ClassName() + QStringLiteral(": ") + e.Message()};
    }
    return {};
}

void Refuse(TSealpostRequest& request) {
    request.Refuse(QStringLiteral("no flag answers \x1b[2J this"));
}

void Accept(TSealpostRequest& request) {
    request.As<TAcceptSignerRequest>().Accepted = true;
}

} // namespace

TEST_F(ContainersTest, ARefusedQuestionEndsTheOperationWithItsKindAndReason) {
    WriteTestFile(Dir + "/a.txt", "one");
    Create_EncryptedFileForRecipient(Dir + "/a.txt", "bob@example.org");
    const QString encrypted = Dir + "/a.txt.sealpost";
    WriteTestFile(Dir + "/b.txt", "two");
    {
        TSealpostTestRequests requests;
        requests.Expect(TSealpostRequestKind::CreateOrOverwrite,
                        [](TSealpostRequest& r) { r.As<TCreateOrOverwriteRequest>().Proceed = true; });
        ASSERT_TRUE(PromptTo_Create_SignedFile(Dir + "/b.txt"));
    }
    const QString signedOnly = Dir + "/b.txt.sealpost";
    WriteTestFile(Dir + "/c.txt", "three");
    const QString dest = MakeTestDir(QStringLiteral("dest"));
    const auto extract = [&dest](const QString& container) {
        QString extracted;
        ExtractFileFromSealpostFile(container, QString(), true, dest, extracted);
    };

    const struct {
        const char* Name;
        TSealpostRequestKind Kind;
        QList<TSealpostRequestKind> AnsweredBefore;
        std::function<void()> Action;
    } cases[] = {
        {"create",
         TSealpostRequestKind::CreateOrOverwrite,
         {},
         [&] {
             PromptTo_Create_SignedFile(Dir + "/c.txt");
         }},
        {"signer",
         TSealpostRequestKind::AcceptSigner,
         {},
         [&] {
             extract(encrypted);
         }},
        {"privacy",
         TSealpostRequestKind::PrivacyWarning,
         {TSealpostRequestKind::AcceptSigner},
         [&] {
             extract(signedOnly);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSealpostTestRequests requests;
        for (const TSealpostRequestKind kind : c.AnsweredBefore)
            requests.Expect(kind, Accept);
        requests.Expect(c.Kind, Refuse);
        EXPECT_EQ(DeclinedBy(c.Action), (TDeclined{c.Kind, QStringLiteral("no flag answers \x1b[2J this")}));
    }
    // Nothing was written on the way.
    EXPECT_FALSE(EntryExists(Dir + "/c.txt.sealpost"));
    EXPECT_TRUE(Entries(dest).isEmpty());
}

// The user's own No is no refusal: the question returns it, and the operation goes on as before.
TEST_F(ContainersTest, ADeclinedAnswerIsNoRefusal) {
    WriteTestFile(Dir + "/a.txt", "one");
    TSealpostTestRequests requests;
    requests.Expect(TSealpostRequestKind::CreateOrOverwrite);
    EXPECT_EQ(DeclinedBy([&] { EXPECT_FALSE(PromptTo_Create_SignedFile(Dir + "/a.txt")); }), TDeclined{});
}

// A question of work on another thread is refused on the answering thread; the work ends with
// the refusal all the same.
TEST_F(ContainersTest, ARefusalReachesWorkOnAnotherThread) {
    TSealpostTestRequests requests;
    requests.Expect(TSealpostRequestKind::CreateOrOverwrite, Refuse);
    TSealpostWorkerRequests questions;
    TDeclined declined;
    RunAskingFromWorker(questions,
                        [&] { declined = DeclinedBy([&] { AskCreateOrOverwrite(Dir + "/new.txt"); }); });
    EXPECT_EQ(declined, (TDeclined{TSealpostRequestKind::CreateOrOverwrite,
                                   QStringLiteral("no flag answers \x1b[2J this")}));
}
