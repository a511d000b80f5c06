object ZelFileOpenSaveAsForm: TZelFileOpenSaveAsForm
  ClientWidth = 440
  ClientHeight = 170
  object IconImage: QLabel
  end
  object PromptLbl: QLabel
  end
  object QuestionLbl: QLabel
  end
  object OpenBtn: QPushButton
  end
  object SaveBtn: QPushButton
  end
  object CancelBtn: QPushButton
  end
end
