object SealpostMainForm: TSealpostMainForm
  ClientWidth = 1040
  ClientHeight = 480
  object MainMenu: QMenuBar
  end
  object ToolsMailSettingsAction: QAction
  end
  object MyCertBox: TZelComboBoxLX
  end
  object SearchBox: QLineEdit
  end
  object PageControl: QTabWidget
  end
  object DigitalIDListView: TZelListViewLX
  end
  object DigitalIDPopupMenu: QMenu
  end
  object StatusBar: QStatusBar
  end
  object RefreshTimer: QTimer
  end
end
