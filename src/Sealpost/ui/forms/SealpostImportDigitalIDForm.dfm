object SealpostImportDigitalIDForm: TSealpostImportDigitalIDForm
  ClientWidth = 420
  ClientHeight = 160
  object FileNameEdit: QLineEdit
  end
  object BrowseBtn: QPushButton
  end
  object PasswordEdit: QLineEdit
  end
end
