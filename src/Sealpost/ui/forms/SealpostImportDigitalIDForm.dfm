object SealpostImportDigitalIDForm: TSealpostImportDigitalIDForm
  ClientWidth = 420
  ClientHeight = 160
  object FileNameEdit: QLineEdit
  end
  object BrowseBtn: QPushButton
  end
  object PasswordEdit: QLineEdit
  end
  object OKBtn: QPushButton
  end
  object CancelBtn: QPushButton
  end
end
