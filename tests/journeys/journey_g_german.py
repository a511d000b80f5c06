#!/usr/bin/python3
"""Switching to German through Tools > Language: the program says the language applies from
its next start; after a restart the first-start journey runs in German."""
import harness as h
from journey_a_first_start import MAIN, first_start


def journey(j):
    en = h.Texts("English")
    j.step("Tools > Language > German (Germany)")
    app = j.start()
    main = app.window(MAIN)
    h.menu(main, en("SealpostMainFrm_SMenuTools"), en("SealpostLanguageMenu_SToolsLanguage"), "German (Germany)")
    note = app.window("Sealpost", showing=en("SealpostLanguageMenu_SLanguageNextStart", "German (Germany)"),
                      what="the note that German applies from the next start")
    h.click(note, en("ZelMessageDlg_SMsgDlgOK"))
    h.menu(main, en("SealpostMainFrm_SMenuFile"), en("SealpostMainFrm_SFileExit"))
    j.check(app.wait_exit(30) == 0, "the program ended with %s" % app.proc.returncode)

    first_start(j, h.Texts("German"))


h.run(journey, timeout=240)
