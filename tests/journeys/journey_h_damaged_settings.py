#!/usr/bin/python3
"""Damaged settings at start: the program says so in its exception dialog, keeps the damaged
file aside and starts with default settings; the next start is quiet."""
import os
import re

import harness as h

MAIN = re.compile(r"^Sealpost \d")
GARBAGE = b"\x00\xffThis is no settings file\n[[[HKEY_CURRENT_USER\n\"Broken\"=dword:zz\n"


def journey(j):
    j.step("garbage in the settings file")
    settings = j.me.settings_file
    os.makedirs(os.path.dirname(settings), exist_ok=True)
    with open(settings, "wb") as f:
        f.write(GARBAGE)

    j.step("start: the exception dialog tells what happened")
    app = j.start()
    error = app.window("Sealpost", what="the exception dialog")
    edit = h.control(error, "text", "Error message")
    message = h.text_of(edit)
    j.check(message.count("\n") >= 2, "the message is expected to take several lines: %r" % message)
    h.check_fits(j, error)
    h.check_text_shown(j, edit)
    aside = [n for n in os.listdir(os.path.dirname(settings)) if n.startswith("HKEY_CURRENT_USER.reg.damaged-")]
    j.check(len(aside) == 1, "the damaged file was not set aside: %s" % os.listdir(os.path.dirname(settings)))
    aside_path = os.path.join(os.path.dirname(settings), aside[0])
    j.check("Your settings could not be read" in message, "the dialog says %r" % message)
    j.check(aside_path in message, "the dialog does not name the file kept aside (%s): %r" % (aside_path, message))
    j.check(h.read_bytes(aside_path) == GARBAGE, "the file kept aside is not the damaged one")

    j.step("OK: the main window with default settings")
    h.click(error, "OK")
    app.no_window("Sealpost")
    main = app.window(MAIN)
    h.control(main, "tree", "Address book")

    j.step("File > Exit, and the next start shows no error")
    h.menu(main, "File", "Exit")
    j.check(app.wait_exit(30) == 0, "the program ended with %s" % app.proc.returncode)
    app = j.start()
    app.window(MAIN)
    others = [h.name_of(w) for w in app.windows() if not MAIN.search(h.name_of(w)) and h.has_state(w, "showing")]
    j.check(not others, "the second start shows %r" % others)
    h.menu(app.window(MAIN), "File", "Exit")
    j.check(app.wait_exit(30) == 0, "the program ended with %s" % app.proc.returncode)


h.run(journey, timeout=240)
