#!/usr/bin/python3
"""A file too large for one mail: the mail limit is set in Tools > Mail Settings, "Encrypt file
and send" asks how the file shall travel and sends it as numbered parts, one compose window
each; the recipient opens one part, points to the folder holding the part he kept elsewhere,
and saves the file byte for byte."""
import os
import re
import shutil

import harness as h

MAIN = re.compile(r"^Sealpost \d")
PASSPHRASE = "large files passphrase 7"
BOB_PASSPHRASE = "bob's secret"


def journey(j):
    j.step("my protected Digital ID, bob's in my address book; a file of 400 kB")
    _, bob, _ = j.me_and_bob(PASSPHRASE, BOB_PASSPHRASE)
    video = j.document("holiday.mp4", 400000)

    j.step("Tools > Mail Settings...: the largest mail is 150 kB")
    app = j.start()
    main = app.window(MAIN)
    h.menu(main, "Tools", "Mail Settings...")
    settings = app.window("Mail Settings", showing="Largest mail:")
    shown = " ".join(h.labels(settings))
    j.check("refuse" in shown, "the dialog does not say what the limit is for: %r" % shown)
    h.set_text(h.control(settings, "text", "Largest mail:"), "150 kB")
    h.click(settings, "OK")
    app.no_window("Mail Settings")

    j.step("File > Encrypt file and send to recipient...: asked how the file travels")
    h.menu(main, "File", "Encrypt file and send to recipient...")
    h.choose_file(app, "Choose the file to encrypt", video)
    select = app.window("Select Recipient")
    h.set_text(h.find(h.control(select, "combo box", "Email Recipient:"), role="text"), "bob@journey.example")
    h.click(select, "OK")
    j.answer_passphrase(app, PASSPHRASE, "me@journey.example")
    way = app.window("Large File", what="the question how the large file travels")
    text = " ".join(h.labels(way))
    j.check("at most 150 kB" in text, "the question says %r" % text)
    h.check_fits(j, way, over=main)
    h.click(way, "Send as parts")

    j.step("one compose window per part; all sent")
    sent = app.window("Confirm", showing=re.compile(r"Were all \d+ messages to bob@journey.example sent\?"))
    calls = j.compose_calls()
    j.check(len(calls) >= 4, "%d compose windows for a file of 400 kB in mails of 150 kB" % len(calls))
    parts = []
    for number, call in enumerate(calls, 1):
        mail = h.parse_compose(call)
        j.check(mail.get("to") == "bob@journey.example", "part %d goes to %r" % (number, mail.get("to")))
        j.check(h.unquote(mail.get("subject", "")).endswith("(part %d of %d)" % (number, len(calls))),
                "part %d's subject is %r" % (number, mail.get("subject")))
        parts.append(h.file_url_path(mail["attachment"]))
    names = [os.path.basename(p) for p in parts]
    j.check(names == ["holiday.mp4.sealpost.%03d" % n for n in range(1, len(parts) + 1)],
            "the parts are named %r" % names)
    j.check(all(os.path.getsize(p) < 150000 * 3 // 4 for p in parts), "a part is too large for its mail")
    h.click(sent, "Yes")
    app.no_window("Confirm")

    j.step("bob keeps part 2 in another folder and opens part 1 with sealpost")
    inbox = bob.path("Downloads")
    later = bob.path("Later")
    os.makedirs(inbox)
    os.makedirs(later)
    for p in parts:
        shutil.copy(p, later if p.endswith(".002") else inbox)
    bobs = j.start([os.path.join(inbox, names[0])], profile=bob)
    missing = bobs.window("Information", showing=re.compile("Choose the folder that holds the other parts"))
    text = " ".join(h.labels(missing))
    j.check("only %d of its %d parts" % (len(parts) - 1, len(parts)) in text, "the message says %r" % text)
    h.click(missing, "OK")
    h.choose_folder(bobs, "Folder With the Other Parts", later)
    j.answer_passphrase(bobs, BOB_PASSPHRASE, "bob@journey.example")

    j.step("bob accepts my file and saves it")
    j.ignore_cert_issue(bobs, "me@journey.example",
                        issue="The sender's Digital ID is not valid: it is self-signed, and nobody you trust "
                              "vouches for it.")
    signer = bobs.window("Sealpost Security Warning", showing="Signed and distributed by:")
    h.click(signer, "Yes")
    choice = bobs.window("Opening File from Sealpost")
    j.check(any("holiday.mp4" in t for t in h.labels(choice)), "the question does not name the file")
    h.click(choice, "Save")
    saved = os.path.join(bob.path("Documents"), "holiday.mp4")
    os.makedirs(os.path.dirname(saved))
    h.choose_file(bobs, re.compile("Save"), saved)
    j.wait_for(lambda: os.path.exists(saved) and h.read_bytes(saved) == h.read_bytes(video),
               "the saved file to hold the bytes sent", 30)

h.run(journey, timeout=300)
