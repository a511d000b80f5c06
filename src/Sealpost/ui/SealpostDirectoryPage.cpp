/*
 * Moves the directory settings between their store, the page's controls and the keyring. Load
 * reads the settings into FLoaded and the controls, SettingsOfControls builds a new value from the
 * controls and checks it without storing anything, and Store takes that value, deals with the
 * password and writes the settings. FLoaded keeps the settings as they were loaded, so that the
 * two later steps can still find the password kept for the old login. The calls therefore belong
 * in that order, and a value given to Store should come from SettingsOfControls, where the checks
 * are.
 */
#include "SealpostDirectoryPage.h"

#include "SealpostKeptPassword.h"
#include "ZelExceptions.h"
#include "ZelFormat.h"
#include "ZelResStrings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

ZEL_RESOURCESTRING(SDirectoryUrls, "Directory &servers (ldap:// or ldaps://, one per line):");
ZEL_RESOURCESTRING(SDirectoryUrlsHelp,
                   "Where Sealpost looks up the Digital IDs of addresses that have none in your address "
                   "book; replicas after the first are tried in turn. Empty: no directory is used.");
ZEL_RESOURCESTRING(SDirectoryBaseDn, "Search &base (DN):");
ZEL_RESOURCESTRING(SDirectoryLoginGroup, "Lo&gin");
ZEL_RESOURCESTRING(SDirectoryAnonymous, "&Anonymous");
ZEL_RESOURCESTRING(SDirectorySimpleBind, "Log &in as (simple bind)");
ZEL_RESOURCESTRING(SDirectoryBindDn, "Bind &DN:");
ZEL_RESOURCESTRING(SDirectoryPassword, "Pass&word:");
ZEL_RESOURCESTRING(SDirectoryPasswordHelp,
                   "Kept in the desktop's keyring only, never in Sealpost's settings. Leave it empty to "
                   "keep the password kept there.");
ZEL_RESOURCESTRING(SDirectoryStartTls, "Use Start&TLS (for ldap:// servers)");
ZEL_RESOURCESTRING(SDirectoryCaFile, "Server's certificate aut&hority (PEM file; empty: the system's):");
ZEL_RESOURCESTRING(SDirectoryFilter, "Search filter for an &e-mail address:");
// Shown through Text() without Format, so the %s reaches the user as it stands, as the placeholder
// to type into the filter.
ZEL_RESOURCESTRING(SDirectoryFilterHelp, "%s stands for the address; empty: the default filter.");
ZEL_RESOURCESTRING(SDirectoryNameFilter, "Search filter for a &name:");
ZEL_RESOURCESTRING(SDirectoryNameFilterHelp, "%s stands for the name; empty: the default filter.");
ZEL_RESOURCESTRING(SDirectoryTimeLimit, "Time &limit of a lookup (seconds):");
ZEL_RESOURCESTRING(SDirectoryPasswordWithoutLogin,
                   "A password for the directory needs a login: choose \"Log in as\" and enter the bind DN.");
ZEL_RESOURCESTRING(SDirectoryPasswordMissing, "Enter the password for the directory login as %s.");

// Two settings share a login when their first server and their bind DN are equal; later servers
// don't count. Servers A and B against A alone, with one bind DN, are the same login, while B and
// A against A and B are not. With no servers, value(0) gives an empty string instead of reading
// past the end of the list.
bool SameLogin(const TDirectorySettings& a, const TDirectorySettings& b) {
    return a.Urls.value(0) == b.Urls.value(0) && a.BindDn == b.BindDn;
}

// Ties the generic kept-password helpers to the login in these settings: whether a password is
// used at all (only with a configured directory and a simple bind), then how to look it up, store
// it and clear it. The lambdas capture copies, so an entry goes on meaning the same login after
// the settings have changed; Store relies on that when it clears the old password last.
TKeptPasswordEntry DirectoryPasswordEntry(const TDirectorySettings& settings) {
    return {settings.IsConfigured() && settings.Bind == TDirectoryBind::Simple,
            [settings](TCapiSecret& password) { return LookupDirectoryPassword(settings, password); },
            [settings](const TCapiSecret& password) { return StoreDirectoryPassword(settings, password); },
            [settings] {
                return ClearDirectoryPassword(settings);
            }};
}

} // namespace

TSealpostDirectoryPage::TSealpostDirectoryPage(QWidget* parent) : QWidget(parent) {
    MakeControls();
    LayOut();
    Connect();
}

void TSealpostDirectoryPage::MakeControls() {
    // The buddy lets the caption's shortcut key move the focus to the field, so each field has to
    // be made before its label.
    const auto label = [this](const QString& caption, QWidget* field, const char* name) {
        auto* made = new QLabel(caption, this);
        made->setObjectName(QString::fromLatin1(name));
        made->setBuddy(field);
        return made;
    };
    const auto edit = [this](const char* name) {
        auto* made = new QLineEdit(this);
        made->setObjectName(QString::fromLatin1(name));
        return made;
    };
    DirectoryUrlsEdit = new QPlainTextEdit(this);
    DirectoryUrlsEdit->setObjectName(QStringLiteral("DirectoryUrlsEdit"));
    // The Tab key moves on to the next field instead of typing a tab among the servers.
    DirectoryUrlsEdit->setTabChangesFocus(true);
    DirectoryUrlsEdit->setPlaceholderText(QStringLiteral("ldaps://ldap.example.org"));
    DirectoryUrlsEdit->setAccessibleDescription(SDirectoryUrlsHelp.Text());
    // Room for about three lines: with a line spacing of 17 pixels the height is 17 * 3 + 12 = 63.
    // A longer list scrolls.
    DirectoryUrlsEdit->setFixedHeight(DirectoryUrlsEdit->fontMetrics().lineSpacing() * 3 + 12);
    DirectoryUrlsLbl = label(SDirectoryUrls.Text(), DirectoryUrlsEdit, "DirectoryUrlsLbl");
    DirectoryBaseDnEdit = edit("DirectoryBaseDnEdit");
    DirectoryBaseDnEdit->setPlaceholderText(QStringLiteral("dc=example,dc=org"));
    DirectoryBaseDnLbl = label(SDirectoryBaseDn.Text(), DirectoryBaseDnEdit, "DirectoryBaseDnLbl");

    DirectoryLoginGroup = new QGroupBox(SDirectoryLoginGroup.Text(), this);
    DirectoryLoginGroup->setObjectName(QStringLiteral("DirectoryLoginGroup"));
    // Both radio buttons have the group box as parent, which makes them exclude each other.
    DirectoryAnonymousRadio = new QRadioButton(SDirectoryAnonymous.Text(), DirectoryLoginGroup);
    DirectoryAnonymousRadio->setObjectName(QStringLiteral("DirectoryAnonymousRadio"));
    DirectorySimpleBindRadio = new QRadioButton(SDirectorySimpleBind.Text(), DirectoryLoginGroup);
    DirectorySimpleBindRadio->setObjectName(QStringLiteral("DirectorySimpleBindRadio"));
    DirectoryBindDnEdit = edit("DirectoryBindDnEdit");
    DirectoryBindDnLbl = label(SDirectoryBindDn.Text(), DirectoryBindDnEdit, "DirectoryBindDnLbl");
    DirectoryPasswordEdit = edit("DirectoryPasswordEdit");
    DirectoryPasswordEdit->setEchoMode(QLineEdit::Password);
    DirectoryPasswordEdit->setAccessibleDescription(SDirectoryPasswordHelp.Text());
    DirectoryPasswordLbl = label(SDirectoryPassword.Text(), DirectoryPasswordEdit, "DirectoryPasswordLbl");

    DirectoryStartTlsBox = new QCheckBox(SDirectoryStartTls.Text(), this);
    DirectoryStartTlsBox->setObjectName(QStringLiteral("DirectoryStartTlsBox"));
    DirectoryCaFileEdit = edit("DirectoryCaFileEdit");
    DirectoryCaFileLbl = label(SDirectoryCaFile.Text(), DirectoryCaFileEdit, "DirectoryCaFileLbl");
    DirectoryFilterEdit = edit("DirectoryFilterEdit");
    // Shows, while the field is empty, the filter that applies then; it is not part of the field's
    // text.
    DirectoryFilterEdit->setPlaceholderText(DefaultDirectoryFilter);
    DirectoryFilterEdit->setAccessibleDescription(SDirectoryFilterHelp.Text());
    DirectoryFilterLbl = label(SDirectoryFilter.Text(), DirectoryFilterEdit, "DirectoryFilterLbl");
    DirectoryNameFilterEdit = edit("DirectoryNameFilterEdit");
    DirectoryNameFilterEdit->setPlaceholderText(DefaultDirectoryNameFilter);
    DirectoryNameFilterEdit->setAccessibleDescription(SDirectoryNameFilterHelp.Text());
    DirectoryNameFilterLbl =
        label(SDirectoryNameFilter.Text(), DirectoryNameFilterEdit, "DirectoryNameFilterLbl");
    DirectoryTimeLimitEdit = new QSpinBox(this);
    DirectoryTimeLimitEdit->setObjectName(QStringLiteral("DirectoryTimeLimitEdit"));
    // The spin box clamps a loaded limit outside this range, and SettingsOfControls then returns
    // the clamped value.
    DirectoryTimeLimitEdit->setRange(MinimumDirectoryTimeLimit, MaximumDirectoryTimeLimit);
    DirectoryTimeLimitLbl =
        label(SDirectoryTimeLimit.Text(), DirectoryTimeLimitEdit, "DirectoryTimeLimitLbl");
}

void TSealpostDirectoryPage::LayOut() {
    // The bind DN and password fields were made as children of the page; adding them to this
    // layout makes the group box their parent.
    auto* login = new QGridLayout(DirectoryLoginGroup);
    login->addWidget(DirectoryAnonymousRadio, 0, 0, 1, 2);
    login->addWidget(DirectorySimpleBindRadio, 1, 0, 1, 2);
    login->addWidget(DirectoryBindDnLbl, 2, 0);
    login->addWidget(DirectoryBindDnEdit, 2, 1);
    login->addWidget(DirectoryPasswordLbl, 3, 0);
    login->addWidget(DirectoryPasswordEdit, 3, 1);
    login->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DirectoryUrlsLbl);
    layout->addWidget(DirectoryUrlsEdit);
    layout->addWidget(DirectoryBaseDnLbl);
    layout->addWidget(DirectoryBaseDnEdit);
    layout->addWidget(DirectoryLoginGroup);
    layout->addWidget(DirectoryStartTlsBox);
    // The first pair spells out its type, from which the list takes the type of the other two.
    for (const auto& [caption, field] :
         {std::pair<QWidget*, QWidget*>{DirectoryCaFileLbl, DirectoryCaFileEdit},
          {DirectoryFilterLbl, DirectoryFilterEdit},
          {DirectoryNameFilterLbl, DirectoryNameFilterEdit}}) {
        layout->addWidget(caption);
        layout->addWidget(field);
    }
    auto* limit = new QHBoxLayout;
    limit->addWidget(DirectoryTimeLimitLbl);
    limit->addWidget(DirectoryTimeLimitEdit);
    limit->addStretch(1);
    layout->addLayout(limit);
    // Takes the spare height, so the controls stay together at the top of the page.
    layout->addStretch(1);
}

void TSealpostDirectoryPage::Connect() {
    // One connection is enough: choosing Anonymous unchecks this button, which sends toggled as
    // well.
    connect(DirectorySimpleBindRadio, &QRadioButton::toggled, this, &TSealpostDirectoryPage::UpdateControls);
}

// Disabling the fields doesn't empty them. A bind DN or password entered before switching to
// Anonymous stays, and SettingsOfControls still reads both.
void TSealpostDirectoryPage::UpdateControls() {
    const bool simple = DirectorySimpleBindRadio->isChecked();
    for (QWidget* control :
         {static_cast<QWidget*>(DirectoryBindDnLbl), static_cast<QWidget*>(DirectoryBindDnEdit),
          static_cast<QWidget*>(DirectoryPasswordLbl), static_cast<QWidget*>(DirectoryPasswordEdit)})
        control->setEnabled(simple);
}

void TSealpostDirectoryPage::Load() {
    // Kept for SettingsOfControls and Store, which look for the old login's password through it.
    FLoaded = GetDirectorySettings();
    DirectoryUrlsEdit->setPlainText(FLoaded.Urls.join(u'\n'));
    DirectoryBaseDnEdit->setText(FLoaded.BaseDn);
    (FLoaded.Bind == TDirectoryBind::Simple ? DirectorySimpleBindRadio : DirectoryAnonymousRadio)
        ->setChecked(true);
    DirectoryBindDnEdit->setText(FLoaded.BindDn);
    DirectoryStartTlsBox->setChecked(FLoaded.StartTls);
    DirectoryCaFileEdit->setText(FLoaded.CaFile);
    DirectoryFilterEdit->setText(FLoaded.Filter);
    DirectoryNameFilterEdit->setText(FLoaded.NameFilter);
    DirectoryTimeLimitEdit->setValue(FLoaded.TimeLimitSeconds);
    ShowKeptPassword(*DirectoryPasswordEdit, DirectoryPasswordEntry(FLoaded));
    // Needed besides the signal: on a first load with an anonymous login the simple bind button
    // was unchecked already, so toggled is not sent and the fields would stay enabled.
    UpdateControls();
}

TDirectorySettings TSealpostDirectoryPage::SettingsOfControls() const {
    // Accepts more than one server per line: "A, B;C" gives three entries. Runs of separators and
    // blank lines add none, but a URL that itself contains a comma or semicolon would be split.
    static const QRegularExpression blanks(QStringLiteral("[\\s,;]+"));
    TDirectorySettings settings;
    settings.Urls = DirectoryUrlsEdit->toPlainText().split(blanks, Qt::SkipEmptyParts);
    settings.BaseDn = DirectoryBaseDnEdit->text().trimmed();
    settings.Bind =
        DirectorySimpleBindRadio->isChecked() ? TDirectoryBind::Simple : TDirectoryBind::Anonymous;
    settings.BindDn = DirectoryBindDnEdit->text().trimmed();
    settings.StartTls = DirectoryStartTlsBox->isChecked();
    settings.CaFile = DirectoryCaFileEdit->text().trimmed();
    // An empty field leaves Filter at the value a new TDirectorySettings starts with, rather than
    // overwriting it with an empty string. The name filter below works the same way.
    if (const QString filter = DirectoryFilterEdit->text().trimmed(); !filter.isEmpty())
        settings.Filter = filter;
    if (const QString filter = DirectoryNameFilterEdit->text().trimmed(); !filter.isEmpty())
        settings.NameFilter = filter;
    settings.TimeLimitSeconds = DirectoryTimeLimitEdit->value();
    // Comes before the password checks, so a mistake in the settings themselves is reported first.
    CheckDirectorySettings(settings);
    const TKeptPasswordEntry entry = DirectoryPasswordEntry(settings);
    // Not trimmed, since blanks can belong to a password. It is tested before the keyring below,
    // which is not asked when a password was typed.
    const bool typed = !DirectoryPasswordEdit->text().isEmpty();
    // Used is also false for a simple bind whose directory isn't configured, so a password typed
    // there is refused too.
    if (typed && !entry.Used)
        throw EZelUserError(SDirectoryPasswordWithoutLogin.Text());
    // A login without a password would fail at the first lookup: asked for now, unless one is
    // kept (for this login, or for the one it replaces).
    if (entry.Used && !typed && !entry.HoldsPassword() && !(DirectoryPasswordEntry(FLoaded).HoldsPassword()))
        throw EZelUserError(Format(SDirectoryPasswordMissing, {settings.BindDn}));
    return settings;
}

// The order protects the old login: the password is dealt with first, then the settings are
// written, and the old password is cleared last. If either of the first two steps raises an
// exception, the old password has not been cleared here.
void TSealpostDirectoryPage::Store(const TDirectorySettings& settings) {
    const TKeptPasswordEntry loaded = DirectoryPasswordEntry(FLoaded);
    // The old and new entries are both passed, so that with an empty field a password kept for the
    // old login can be carried over to the new one. The result tells whether the old entry may be
    // removed.
    const bool loadedMayGo = KeepPassword(DirectoryPasswordEdit->text(), loaded,
                                          DirectoryPasswordEntry(settings), SameLogin(FLoaded, settings));
    SetDirectorySettings(settings);
    if (loadedMayGo)
        loaded.Clear();
    // Leaves no typed password in the control, where a second Store would take it as newly typed.
    DirectoryPasswordEdit->clear();
}
