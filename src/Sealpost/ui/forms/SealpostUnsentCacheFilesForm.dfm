object SealpostUnsentCacheFilesForm: TSealpostUnsentCacheFilesForm
  ClientWidth = 480
  ClientHeight = 240
  object InfoLabel: QLabel
  end
  object FileListView: TZelListViewLX
  end
  object SelectAllBtn: QPushButton
  end
  object SelectNoneBtn: QPushButton
  end
  object InvertSelectionBtn: QPushButton
  end
  object DeleteSelectedBtn: QPushButton
  end
  object SendImmediatelyBox: QCheckBox
  end
  object CancelBtn: QPushButton
  end
  object ApplyBtn: QPushButton
  end
  object OKBtn: QPushButton
  end
end
