object SealpostMainForm: TSealpostMainForm
  ClientWidth = 1040
  ClientHeight = 480
  object MainMenu: QMenuBar
  end
  object FileOpenAction: QAction
  end
  object FileOpenFromBase64TextAction: QAction
  end
  object FileOpenLinkAction: QAction
  end
  object FileImportDigitalIDAction: QAction
  end
  object FileEncryptFileForRecipientAction: QAction
  end
  object FileEncryptFileAndSendToRecipientAction: QAction
  end
  object FileCreateSignedFileAction: QAction
  end
  object FileTestSignedFileAction: QAction
  end
  object FileExit1: QAction
  end
  object EditDeleteAction: QAction
  end
  object EditPropertiesAction: QAction
  end
  object EditSendAsSmimeAction: QAction
  end
  object ToolsYourDigitalIDOptions: QAction
  end
  object ToolsUnsentCachedFilesAction: QAction
  end
  object HelpContentsAction: QAction
  end
  object HelpAboutAction: QAction
  end
  object RefreshAction: QAction
  end
  object ToolsMailSettingsAction: QAction
  end
  object ToolsFindInDirectoryAction: QAction
  end
  object ToolsLanguageMenu: QMenu
  end
  object ToolsLanguage: QAction
  end
  object MyCertBox: TZelComboBoxLX
  end
  object SearchBox: QLineEdit
  end
  object PageControl: QTabWidget
  end
  object DigitalIDListView: TZelListViewLX
  end
  object EmptyBookHint: TSealpostEmptyBookHint
  end
  object DigitalIDPopupMenu: QMenu
  end
  object StatusBar: QStatusBar
  end
  object BusyLabel: QLabel
  end
  object RefreshTimer: QTimer
  end
end
