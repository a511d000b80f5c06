object SealpostChooseMyCertForm: TSealpostChooseMyCertForm
  ClientWidth = 620
  ClientHeight = 440
  object PageControl: QTabWidget
  end
  object GetCertTab: QWidget
  end
  object Browser: QTextBrowser
  end
  object ImportBtn: QPushButton
  end
  object CreateBtn: QPushButton
  end
  object SpecifyCertTab: QWidget
  end
  object CertBox: TZelComboBoxLX
  end
  object EmailAddressText: QLineEdit
  end
  object IssuerText: QLineEdit
  end
  object ValidFromText: QLineEdit
  end
  object ValidToText: QLineEdit
  end
  object ThumbprintText: QLineEdit
  end
  object ViewCertBtn: QPushButton
  end
  object InvitationResponseBtnFlashOutline: QFrame
  end
  object SendCertBtn: QPushButton
  end
  object OKBtn: QPushButton
  end
  object CancelBtn: QPushButton
  end
  object CheckForMyCertExistenceTimer: QTimer
  end
  object FlashTimer: QTimer
  end
end
