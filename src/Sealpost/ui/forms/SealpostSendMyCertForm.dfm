object SealpostSendMyCertForm: TSealpostSendMyCertForm
  ClientWidth = 520
  ClientHeight = 260
  object PageControl: QStackedWidget
  end
  object OptionsPage: QWidget
  end
  object SendToLabel: QLabel
  end
  object SendOptionsGroup: QGroupBox
  end
  object SendEmailRadio: QRadioButton
  end
  object SaveFileRadio: QRadioButton
  end
  object CopyTextRadio: QRadioButton
  end
  object MailNoteLabel: QLabel
  end
  object TextPage: QWidget
  end
  object PasteLabel: QLabel
  end
  object CopyBtn: QPushButton
  end
  object Memo: QPlainTextEdit
  end
  object CancelBtn: QPushButton
  end
  object PrevBtn: QPushButton
  end
  object NextBtn: QPushButton
  end
end
