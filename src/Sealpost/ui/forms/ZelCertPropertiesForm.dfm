object ZelCertPropertiesForm: TZelCertPropertiesForm
  ClientWidth = 520
  ClientHeight = 300
  object InformationBox: QGroupBox
  end
  object UnfitLbl: QLabel
  end
  object TrustModeBox: QGroupBox
  end
  object ViewCertBtn: QPushButton
  end
  object OKBtn: QPushButton
  end
  object CancelBtn: QPushButton
  end
end
