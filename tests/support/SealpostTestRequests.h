#pragma once

// A request handler for tests: the requests an operation is expected to ask, in order, each
// answered by a step; any other request, or a step left over, fails the test. Only test
// programs that link the program's core include this header.

#include "SealpostRequests.h"

#include <QList>
#include <QString>

#include <functional>
#include <gtest/gtest.h>

class TSealpostTestRequests : public ISealpostRequestHandler {
public:
    using TStep = std::function<void(TSealpostRequest&)>;

    TSealpostTestRequests() : FScope(*this) {}
    ~TSealpostTestRequests() override {
        for (qsizetype i = FNext; i < FSteps.size(); ++i)
            ADD_FAILURE() << "Request not asked: " << KindName(FSteps[i].Kind);
    }

    // Expects a request of this kind next; the step answers it (none: keep its declining answer).
    TSealpostTestRequests& Expect(TSealpostRequestKind kind, TStep step = {}) {
        FSteps.append({kind, std::move(step)});
        return *this;
    }
    // Every request of this kind, whenever it comes, gets this answer (notices, busy notices).
    TSealpostTestRequests& Allow(TSealpostRequestKind kind, TStep step = {}) {
        FAllowed.append({kind, std::move(step)});
        return *this;
    }

    void Answer(TSealpostRequest& request) override {
        Asked.append(request.Kind);
        Texts.append(request.Text);
        if (FNext < FSteps.size() && FSteps[FNext].Kind == request.Kind) {
            const TStep& step = FSteps[FNext++].Step;
            if (step)
                step(request);
            return;
        }
        for (const auto& allowed : FAllowed)
            if (allowed.Kind == request.Kind) {
                if (allowed.Step)
                    allowed.Step(request);
                return;
            }
        // Every container written or opened reports its progress; a test about it expects it.
        if (request.Kind == TSealpostRequestKind::Progress)
            return;
        ADD_FAILURE() << "Unexpected request " << KindName(request.Kind) << ": "
                      << request.Text.toStdString();
    }

    bool Done() const { return FNext == FSteps.size(); }

    QList<TSealpostRequestKind> Asked;
    QStringList Texts;

    static const char* KindName(TSealpostRequestKind kind) {
        switch (kind) {
        case TSealpostRequestKind::CreateOrOverwrite:
            return "CreateOrOverwrite";
        case TSealpostRequestKind::SenderIssue:
            return "SenderIssue";
        case TSealpostRequestKind::AcceptSigner:
            return "AcceptSigner";
        case TSealpostRequestKind::PrivacyWarning:
            return "PrivacyWarning";
        case TSealpostRequestKind::BadData:
            return "BadData";
        case TSealpostRequestKind::OpenOrSave:
            return "OpenOrSave";
        case TSealpostRequestKind::ChooseMyDigitalID:
            return "ChooseMyDigitalID";
        case TSealpostRequestKind::Recipient:
            return "Recipient";
        case TSealpostRequestKind::UnsentFiles:
            return "UnsentFiles";
        case TSealpostRequestKind::Notice:
            return "Notice";
        case TSealpostRequestKind::Busy:
            return "Busy";
        case TSealpostRequestKind::MailSent:
            return "MailSent";
        case TSealpostRequestKind::Progress:
            return "Progress";
        case TSealpostRequestKind::KeyPassphrase:
            return "KeyPassphrase";
        case TSealpostRequestKind::LargeFileWay:
            return "LargeFileWay";
        case TSealpostRequestKind::PartsFolder:
            return "PartsFolder";
        case TSealpostRequestKind::SmimeMessage:
            return "SmimeMessage";
        case TSealpostRequestKind::DirectoryDigitalID:
            return "DirectoryDigitalID";
        }
        return "?";
    }

private:
    struct TEntry {
        TSealpostRequestKind Kind;
        TStep Step;
    };
    QList<TEntry> FSteps;
    QList<TEntry> FAllowed;
    qsizetype FNext = 0;
    TSealpostRequestScope FScope;
};
