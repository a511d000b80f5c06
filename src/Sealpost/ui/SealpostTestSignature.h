#pragma once

#include <QString>

// "Test signed file...": the notice that the test begins, the signature check with the signer
// warning always shown (the extracted file is deleted), any error shown, and the closing notice.
void TestFileSignature(const QString& fileName);
