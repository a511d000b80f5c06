object SealpostSelectRecipientForm: TSealpostSelectRecipientForm
  ClientWidth = 420
  ClientHeight = 120
  object RecipientBox: TZelComboBoxLX
  end
  object OKBtn: QPushButton
  end
  object CancelBtn: QPushButton
  end
end
