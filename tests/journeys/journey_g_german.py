#!/usr/bin/python3
"""The language follows the desktop: started on a German locale the program shows German; Tools >
Language > English wins over the locale, "System default" gives it back. Then, on an English
locale, switching to German through Tools > Language: the program says the language applies
from its next start; after a restart the first-start journey runs in German."""
import os
import re

import harness as h
from journey_a_first_start import MAIN, first_start

GERMAN_DESKTOP = {"LANG": "de_DE.UTF-8"}


def menu_bar(window):
    bar = h.find(window, role="menu bar")
    return [h.name_of(c) for c in h.children(bar) if h.role_of(c) == "menu item"]


def shown_in(j, app, t):
    """The main window, its menus in the language of t."""
    main = app.window(MAIN)
    want = [t("SealpostMainFrm_SMenuFile"), t("SealpostMainFrm_SMenuTools"), t("SealpostMainFrm_SMenuHelp")]
    j.wait_for(lambda: all(m in menu_bar(main) for m in want),
               "the menus %r (the menu bar shows %r)" % (want, menu_bar(main)))
    return main


def language_entries(main, t):
    """The entries of Tools > Language: (name, checked)."""
    bar = h.find(main, role="menu bar")
    tools = next(c for c in h.children(bar) if h.name_of(c) == t("SealpostMainFrm_SMenuTools"))
    popup = next(m for m in h.children(tools) if h.role_of(m) == "popup menu")
    language = next(c for c in h.children(popup) if h.name_of(c) == t("SealpostLanguageMenu_SToolsLanguage"))
    entries = [c for m in h.children(language) if h.role_of(m) == "popup menu" for c in h.children(m)
               if h.role_of(c) == "menu item"]
    return [(h.name_of(c), h.has_state(c, "checked")) for c in entries]


def choose_language(j, app, main, t, entry, note):
    h.menu(main, t("SealpostMainFrm_SMenuTools"), t("SealpostLanguageMenu_SToolsLanguage"), entry)
    box = app.window("Sealpost", showing=note, what="the note %r" % note)
    h.click(box, t("ZelMessageDlg_SMsgDlgOK"))
    h.menu(main, t("SealpostMainFrm_SMenuFile"), t("SealpostMainFrm_SFileExit"))
    j.check(app.wait_exit(30) == 0, "the program ended with %s" % app.proc.returncode)


def overrides(j):
    """The language choices kept in the settings file, by program."""
    try:
        with open(j.me.settings_file, encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        return {}
    section = re.search(r"\[Software\\Halvane\\Locales\]\n((?:[^\[].*\n?)*)", text)
    if not section:
        return {}
    return {os.path.basename(k): v for k, v in re.findall(r'^"([^"]+)"=sz:"([^"]*)"', section.group(1), re.M)}


def journey(j):
    en, de = h.Texts("English"), h.Texts("German")

    j.step("started on a German desktop with no language chosen: the main window in German")
    app = j.start(extra_env=GERMAN_DESKTOP)
    main = shown_in(j, app, de)
    entries = language_entries(main, de)
    j.check(entries[0] == (de("SealpostLanguageMenu_SLanguageSystemDefault"), True),
            "Tools > Language does not offer %r checked first: %r"
            % (de("SealpostLanguageMenu_SLanguageSystemDefault"), entries))
    english = next((name for name, _ in entries if name.startswith("English")), None)
    j.check(english and not dict(entries)[english], "Tools > Language offers no English unchecked: %r" % entries)

    j.step("%s > %s > %s wins over the locale" % (de("SealpostMainFrm_SMenuTools"),
                                                 de("SealpostLanguageMenu_SToolsLanguage"), english))
    choose_language(j, app, main, de, english, de("SealpostLanguageMenu_SLanguageNextStart", english))
    j.check(overrides(j).get("sealpost") == "sealpost",
            "the settings keep %r, not the program's own language" % overrides(j))
    app = j.start(extra_env=GERMAN_DESKTOP)
    main = shown_in(j, app, en)
    j.check((english, True) in language_entries(main, en), "English is not checked: %r" % language_entries(main, en))

    j.step("%s > %s > %s gives the locale back" % (en("SealpostMainFrm_SMenuTools"),
                                                  en("SealpostLanguageMenu_SToolsLanguage"),
                                                  en("SealpostLanguageMenu_SLanguageSystemDefault")))
    choose_language(j, app, main, en, en("SealpostLanguageMenu_SLanguageSystemDefault"),
                    en("SealpostLanguageMenu_SLanguageSystemNextStart"))
    j.check("sealpost" not in overrides(j), "a language is still chosen: %r" % overrides(j))
    app = j.start(extra_env=GERMAN_DESKTOP)
    main = shown_in(j, app, de)
    h.menu(main, de("SealpostMainFrm_SMenuFile"), de("SealpostMainFrm_SFileExit"))
    j.check(app.wait_exit(30) == 0, "the program ended with %s" % app.proc.returncode)

    j.step("on an English desktop: Tools > Language > German (Germany)")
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
