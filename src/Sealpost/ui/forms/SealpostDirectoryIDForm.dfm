object SealpostDirectoryIDForm: TSealpostDirectoryIDForm
  ClientWidth = 620
  ClientHeight = 420
  object MessageLbl: QLabel
  end
  object FoundLbl: QLabel
  end
  object FoundList: QTreeWidget
  end
  object DetailsLbl: QLabel
  end
  object DetailsBox: QPlainTextEdit
  end
  object YesBtn: QPushButton
  end
  object NoBtn: QPushButton
  end
end
