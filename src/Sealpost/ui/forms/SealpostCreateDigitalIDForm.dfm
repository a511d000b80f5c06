object SealpostCreateDigitalIDForm: TSealpostCreateDigitalIDForm
  ClientWidth = 460
  ClientHeight = 140
  object EmailEdit: QLineEdit
  end
  object NameEdit: QLineEdit
  end
  object OKBtn: QPushButton
  end
  object CancelBtn: QPushButton
  end
end
