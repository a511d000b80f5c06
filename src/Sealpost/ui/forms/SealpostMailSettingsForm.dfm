object SealpostMailSettingsForm: TSealpostMailSettingsForm
  ClientWidth = 520
  ClientHeight = 360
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
  object SendmailCommandEdit: QLineEdit
  end
  object TestAddressEdit: QLineEdit
  end
  object SendTestBtn: QPushButton
  end
  object OKBtn: QPushButton
  end
  object CancelBtn: QPushButton
  end
end
