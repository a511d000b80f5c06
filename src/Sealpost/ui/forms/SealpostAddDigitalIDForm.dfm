object SealpostAddDigitalIDForm: TSealpostAddDigitalIDForm
  ClientWidth = 560
  ClientHeight = 280
  object QuestionLbl: QLabel
  end
  object NameText: QLineEdit
  end
  object EmailAddressText: QLineEdit
  end
  object IssuerText: QLineEdit
  end
  object ValidFromText: QLineEdit
  end
  object ValidToText: QLineEdit
  end
  object FingerprintText: QLineEdit
  end
  object InvalidLbl: QLabel
  end
  object AddBtn: QPushButton
  end
  object CancelBtn: QPushButton
  end
end
