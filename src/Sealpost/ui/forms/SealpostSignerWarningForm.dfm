object SealpostSignerWarningForm: TSealpostSignerWarningForm
  ClientWidth = 480
  ClientHeight = 300
  object Picture: QLabel
  end
  object PromptLbl: QLabel
  end
  object CertDescLbl: TZelHotLabel
  end
  object VerifiedByLbl: QLabel
  end
  object IssuerDescLbl: QLabel
  end
  object NoteLbl: QLabel
  end
  object AlwaysTrustBox: QCheckBox
  end
  object ViewCertBtn: QPushButton
  end
  object YesBtn: QPushButton
  end
  object NoBtn: QPushButton
  end
end
