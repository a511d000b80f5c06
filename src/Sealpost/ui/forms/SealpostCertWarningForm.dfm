object SealpostCertWarningForm: TSealpostCertWarningForm
  ClientWidth = 460
  ClientHeight = 330
  object Picture: QLabel
  end
  object IssuedToEdit: QLineEdit
  end
  object IssuesBox: QPlainTextEdit
  end
  object IgnoreIssueBox: QCheckBox
  end
  object ErrIconPanel: QWidget
  end
  object ViewCertBtn: QPushButton
  end
  object OKBtn: QPushButton
  end
end
