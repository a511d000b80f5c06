object SealpostEnterBase64TextForm: TSealpostEnterBase64TextForm
  ClientWidth = 580
  ClientHeight = 400
  object PasteBtn: QPushButton
  end
  object Memo: QPlainTextEdit
  end
  object OKBtn: QPushButton
  end
  object CancelBtn: QPushButton
  end
end
