object SealpostUnsentCacheFilesForm: TSealpostUnsentCacheFilesForm
  ClientWidth = 480
  ClientHeight = 240
  object InfoLabel: QLabel
  end
  object FileListView: TZelListViewLX
  end
  object SendImmediatelyBox: QCheckBox
  end
end
