object SealpostMailSettingsForm: TSealpostMailSettingsForm
  ClientWidth = 560
  ClientHeight = 640
  object PageControl: QTabWidget
  end
  object MailTab: QWidget
  end
  object DirectoryTab: TSealpostDirectoryPage
  end
  object DirectoryUrlsLbl: QLabel
  end
  object DirectoryUrlsEdit: QPlainTextEdit
  end
  object DirectoryBaseDnLbl: QLabel
  end
  object DirectoryBaseDnEdit: QLineEdit
  end
  object DirectoryLoginGroup: QGroupBox
  end
  object DirectoryAnonymousRadio: QRadioButton
  end
  object DirectorySimpleBindRadio: QRadioButton
  end
  object DirectoryBindDnLbl: QLabel
  end
  object DirectoryBindDnEdit: QLineEdit
  end
  object DirectoryPasswordLbl: QLabel
  end
  object DirectoryPasswordEdit: QLineEdit
  end
  object DirectoryStartTlsBox: QCheckBox
  end
  object DirectoryCaFileLbl: QLabel
  end
  object DirectoryCaFileEdit: QLineEdit
  end
  object DirectoryFilterLbl: QLabel
  end
  object DirectoryFilterEdit: QLineEdit
  end
  object DirectoryNameFilterLbl: QLabel
  end
  object DirectoryNameFilterEdit: QLineEdit
  end
  object DirectoryTimeLimitLbl: QLabel
  end
  object DirectoryTimeLimitEdit: QSpinBox
  end
  object ComposeGroup: QGroupBox
  end
  object FoundLbl: QLabel
  end
  object FoundEdit: QLineEdit
  end
  object UseFoundRadio: QRadioButton
  end
  object UseCommandRadio: QRadioButton
  end
  object ComposeCommandEdit: QLineEdit
  end
  object BrowseBtn: QPushButton
  end
  object CommandHelpLbl: QLabel
  end
  object SendNowGroup: QGroupBox
  end
  object SendmailCommandLbl: QLabel
  end
  object SendmailCommandEdit: QLineEdit
  end
  object TestAddressLbl: QLabel
  end
  object TestAddressEdit: QLineEdit
  end
  object SendTestBtn: QPushButton
  end
  object LargeFilesGroup: QGroupBox
  end
  object MailLimitLbl: QLabel
  end
  object MailLimitEdit: QLineEdit
  end
  object MailLimitHelpLbl: QLabel
  end
  object AskWayRadio: QRadioButton
  end
  object PartsWayRadio: QRadioButton
  end
  object ShareWayRadio: QRadioButton
  end
  object ShareUrlLbl: QLabel
  end
  object ShareUrlEdit: QLineEdit
  end
  object ShareUserLbl: QLabel
  end
  object ShareUserEdit: QLineEdit
  end
  object SharePasswordLbl: QLabel
  end
  object SharePasswordEdit: QLineEdit
  end
  object ShareLinkUrlLbl: QLabel
  end
  object ShareLinkUrlEdit: QLineEdit
  end
  object OKBtn: QPushButton
  end
  object CancelBtn: QPushButton
  end
end
