object ZelCertPropertiesForm: TZelCertPropertiesForm
  ClientWidth = 520
  ClientHeight = 300
  object InformationBox: QGroupBox
  end
  object ThumbprintText: QLineEdit
  end
  object EmailAddressText: QLineEdit
  end
  object IssuerText: QLineEdit
  end
  object ValidFromText: QLineEdit
  end
  object ValidToText: QLineEdit
  end
  object UnfitLbl: QLabel
  end
  object TrustModeBox: QGroupBox
  end
  object TrustMode0: QRadioButton
  end
  object TrustMode1: QRadioButton
  end
  object TrustMode2: QRadioButton
  end
  object ViewCertBtn: QPushButton
  end
  object OKBtn: QPushButton
  end
  object CancelBtn: QPushButton
  end
end
