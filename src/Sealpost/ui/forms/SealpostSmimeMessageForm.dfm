object SealpostSmimeMessageForm: TSealpostSmimeMessageForm
  ClientWidth = 560
  ClientHeight = 460
  object FromLbl: QLabel
  end
  object FromEdit: QLineEdit
  end
  object SubjectLbl: QLabel
  end
  object SubjectEdit: QLineEdit
  end
  object SignerLbl: QLabel
  end
  object SignerEdit: QLineEdit
  end
  object ProtectionLbl: QLabel
  end
  object ProtectionEdit: QLineEdit
  end
  object TextLbl: QLabel
  end
  object TextMemo: QPlainTextEdit
  end
  object AttachmentsLbl: QLabel
  end
  object AttachmentList: QListWidget
  end
  object OpenBtn: QPushButton
  end
  object SaveBtn: QPushButton
  end
  object CloseBtn: QPushButton
  end
end
