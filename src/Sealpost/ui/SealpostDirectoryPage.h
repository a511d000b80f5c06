#pragma once

// The page "Directory" of the Mail Settings dialog: where the organisation's directory is (its
// servers, the search base), how Sealpost logs in (anonymously, or as a DN with a password that
// goes to the desktop's keyring only), StartTLS, the trust anchors of the server's certificate,
// the search filters for an address and a name, and the time limit of a lookup.

#include "SealpostDirectory.h"

#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QSpinBox;

class TSealpostDirectoryPage : public QWidget {
    Q_OBJECT
public:
    explicit TSealpostDirectoryPage(QWidget* parent = nullptr);

    QLabel* DirectoryUrlsLbl = nullptr;
    QPlainTextEdit* DirectoryUrlsEdit = nullptr;
    QLabel* DirectoryBaseDnLbl = nullptr;
    QLineEdit* DirectoryBaseDnEdit = nullptr;
    QGroupBox* DirectoryLoginGroup = nullptr;
    QRadioButton* DirectoryAnonymousRadio = nullptr;
    QRadioButton* DirectorySimpleBindRadio = nullptr;
    QLabel* DirectoryBindDnLbl = nullptr;
    QLineEdit* DirectoryBindDnEdit = nullptr;
    QLabel* DirectoryPasswordLbl = nullptr;
    QLineEdit* DirectoryPasswordEdit = nullptr;
    QCheckBox* DirectoryStartTlsBox = nullptr;
    QLabel* DirectoryCaFileLbl = nullptr;
    QLineEdit* DirectoryCaFileEdit = nullptr;
    QLabel* DirectoryFilterLbl = nullptr;
    QLineEdit* DirectoryFilterEdit = nullptr;
    QLabel* DirectoryNameFilterLbl = nullptr;
    QLineEdit* DirectoryNameFilterEdit = nullptr;
    QLabel* DirectoryTimeLimitLbl = nullptr;
    QSpinBox* DirectoryTimeLimitEdit = nullptr;

    // Shows the settings in use; a kept password only as "(kept in the keyring)".
    void Load();
    // The settings as the page holds them, checked (CheckDirectorySettings); raises
    // EZelUserError naming what is wrong, also for a password typed without a login and a
    // login without a password typed or kept.
    TDirectorySettings SettingsOfControls() const;
    // Keeps the typed password in the keyring (or lets a kept one follow a changed server or
    // login), then stores the settings; the password of a login no longer used leaves the
    // keyring.
    void Store(const TDirectorySettings& settings);

private:
    void MakeControls();
    void LayOut();
    void Connect();
    void UpdateControls();

    TDirectorySettings FLoaded;
};
