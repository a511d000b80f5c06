/*
 * Answers requests without a window: an answer registered for the kind goes first, then the
 * built-in handling.
 */
#include "SealpostCliRequests.h"

#include "SealpostCliStream.h"

void TCliRequests::AnswerKind(TSealpostRequestKind kind, TAnswer answer) {
    FAnswers[kind] = std::move(answer);
}

void TCliRequests::Answer(TSealpostRequest& request) {
    // A registered answer replaces the built-in one entirely, even for passphrases and notices.
    if (const auto own = FAnswers.find(request.Kind); own != FAnswers.end()) {
        own->second(request);
        return;
    }
    switch (request.Kind) {
    case TSealpostRequestKind::KeyPassphrase: {
        QString reason;
        if (!Passphrase.Answer(request.As<TKeyPassphraseRequest>(), reason))
            request.Refuse(reason);
        return;
    }
    case TSealpostRequestKind::Notice:
        CliOut() << CliPlain(request.Text) << '\n';
        // Flushed at once, so the notice shows while the operation still runs.
        CliOut().flush();
        return;
    case TSealpostRequestKind::Busy:
    case TSealpostRequestKind::Progress:
        return;
    default:
        request.Refuse(CliPlain(request.Text));
        return;
    }
}
