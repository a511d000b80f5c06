object SealpostLargeFileWayForm: TSealpostLargeFileWayForm
  ClientWidth = 440
  ClientHeight = 140
  object MessageLbl: QLabel
  end
  object RememberBox: QCheckBox
  end
  object PartsBtn: QPushButton
  end
  object ShareBtn: QPushButton
  end
  object CancelBtn: QPushButton
  end
end
