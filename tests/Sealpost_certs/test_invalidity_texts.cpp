// The reason a warning gives for a Digital ID that is not valid.

#include "CertsFixture.h"
#include "SealpostSenderCheck.h"
#include "ZelDateTime.h"

#include <QDate>
#include <QLocale>

#include <openssl/x509.h>

#include <gtest/gtest.h>

TEST(InvalidityText, EachReasonIsNamedAndDatesAreShown) {
    const QDateTime when(QDate(2031, 7, 4), QTime(12, 0));
    const TDateTime date = DateTimeFromQt(when);
    const QString shown = QLocale::system().toString(when.date(), QLocale::ShortFormat);
    const struct {
        TCapiInvalidity Why;
        QString Expected;
    } cases[] = {
        {{TCapiInvalidReason::None}, QString()},
        {{TCapiInvalidReason::SelfSigned}, "it is self-signed, and nobody you trust vouches for it"},
        {{TCapiInvalidReason::UntrustedIssuer}, "it was issued by an authority you do not trust"},
        {{TCapiInvalidReason::Expired, 0, false, date}, "it expired on " + shown},
        {{TCapiInvalidReason::Expired, 0, true, date},
         "the Digital ID of the authority that issued it expired on " + shown},
        {{TCapiInvalidReason::NotYetValid, 0, false, date}, "it is valid only from " + shown},
        {{TCapiInvalidReason::NotYetValid, 0, true, date},
         "the Digital ID of the authority that issued it is valid only from " + shown},
        {{TCapiInvalidReason::WeakAlgorithm}, "no longer safe against forgery (such as MD5)"},
        {{TCapiInvalidReason::WeakKey}, "too short to be safe"},
        {{TCapiInvalidReason::BadSignature}, "may have been altered"},
        {{TCapiInvalidReason::UnfitForEmail}, "not meant for protecting e-mail"},
        {{TCapiInvalidReason::NotAnAuthority}, "may not issue Digital IDs"},
        {{TCapiInvalidReason::Malformed}, "not made as a Digital ID must be"},
        {{TCapiInvalidReason::Other, X509_V_ERR_CERT_REVOKED},
         QString("the check of its authorities failed (") +
             X509_verify_cert_error_string(X509_V_ERR_CERT_REVOKED) + ")"},
    };
    for (const auto& c : cases) {
        const QString text = InvalidityText(c.Why);
        if (c.Expected.isEmpty())
            EXPECT_TRUE(text.isEmpty()) << text.toStdString();
        else
            EXPECT_TRUE(text.contains(c.Expected)) << text.toStdString() << " / " << c.Expected.toStdString();
    }
}
