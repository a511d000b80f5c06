#pragma once

// The request handler of the command-line programs, which never show a window.

#include "SealpostRequests.h"
#include "SealpostTerminalPassphrase.h"

#include <functional>
#include <map>

// Answers the operations' requests from the command line alone: the passphrase of one's keys
// from the passphrase file or the terminal, notices on the standard output; busy and progress
// notices show nothing. Any other question is refused with its own text as the reason, unless
// the program answers its kind from its flags. A refused question ends the operation, and its
// reason becomes the program's message.
class TCliRequests : public ISealpostRequestHandler {
public:
    TSealpostTerminalPassphrase Passphrase;

    // The program's own answer to the requests of one kind; it refuses (request.Refuse) what its
    // flags do not answer.
    using TAnswer = std::function<void(TSealpostRequest& request)>;
    void AnswerKind(TSealpostRequestKind kind, TAnswer answer);

    void Answer(TSealpostRequest& request) override;

private:
    std::map<TSealpostRequestKind, TAnswer> FAnswers;
};
