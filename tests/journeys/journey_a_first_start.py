#!/usr/bin/python3
"""First start with an empty profile: the user creates a Digital ID in the program, quits,
starts again and encrypts a file for a correspondent whose Digital ID was imported; the
passphrase is asked once, and the correspondent opens the container with openssl.
journey_g_german runs the same journey in German."""
import os
import re

import harness as h

MAIN = re.compile(r"^Sealpost \d")
PASSPHRASE = "correct horse 7"


def only_page_shown(j, window, shown, hidden):
    """Of two tab pages, the current one is heard as showing and the other one is not."""
    j.wait_for(lambda: h.has_state(shown, "showing") and not h.has_state(hidden, "showing"),
               "only the current tab page of %r to be showing (%r showing: %s, %r showing: %s)"
               % (h.name_of(window), h.name_of(shown), h.has_state(shown, "showing"),
                  h.name_of(hidden), h.has_state(hidden, "showing")), 10)


def first_start(j, t):
    """The journey, with the program's texts t (h.Texts) in the language it shows."""
    menu_file, menu_tools = t("SealpostMainFrm_SMenuFile"), t("SealpostMainFrm_SMenuTools")
    options = t("SealpostChooseMyCertFrm_SChooseCaption")
    protect = t("SealpostPassphraseFrm_SPassphraseNewCaption")
    passphrase = t("SealpostPassphraseFrm_SPassphraseCaption")
    ok = t("ZelMessageDlg_SMsgDlgOK")

    j.step("first start: the main window with an empty address book")
    app = j.start()
    main = app.window(MAIN)
    j.check(h.role_of(main) == "frame", "the main window is heard as a %r, not as a frame" % h.role_of(main))
    book = h.control(main, "tree", t("SealpostMainFrm_SAddressBookName"))
    j.check(h.table_rows(book) == [], "the address book of an empty profile shows %r" % h.table_rows(book))

    j.step("the empty address book says what to do first, each step a link to its command")
    get_id = h.control(main, "link", t("SealpostEmptyBookHint_SHintYourDigitalID"))
    h.control(main, "link", t("SealpostEmptyBookHint_SHintAddCorrespondent"))
    h.press(get_id)
    opts = app.window(options, what="Your Digital ID Options, opened from the link")
    h.click(opts, t("ZelMessageDlg_SMsgDlgCancel"))
    app.no_window(options)

    j.step("%s > %s with nobody in the address book" % (menu_file, t("SealpostMainFrm_SFileEncryptFileForRecipient")))
    h.menu(main, menu_file, t("SealpostMainFrm_SFileEncryptFileForRecipient"))
    nobody = t("SealpostSelectRecipientFrm_SNoRecipients")
    note = app.window("Sealpost", what="the note that nobody is in the address book",
                      showing=lambda name: name.split("\n")[0] == nobody.split("\n")[0])
    said = " ".join(h.labels(note))
    j.check(nobody.split("\n")[-1] in said, "the note does not say how to add someone: %r" % said)
    h.check_fits(j, note, over=main)
    h.click(note, ok)
    app.no_window("Sealpost")
    j.check(not [w for w in app.windows() if h.name_of(w) == t("SealpostSelectRecipientFrm_SSelectRecipientCaption")],
            "an empty list of recipients is offered")

    j.step("%s > %s > %s" % (menu_tools, t("SealpostMainFrm_SToolsYourDigitalIDOptions"),
                             t("SealpostChooseMyCertFrm_SCreateDigitalIDBtn")))
    h.menu(main, menu_tools, t("SealpostMainFrm_SToolsYourDigitalIDOptions"))
    opts = app.window(options)
    only_page_shown(j, opts, h.button(opts, t("SealpostChooseMyCertFrm_SCreateDigitalIDBtn")),
                    h.control(opts, "text", t("SealpostChooseMyCertFrm_SEmailAddressLabel")))
    h.click(opts, t("SealpostChooseMyCertFrm_SCreateDigitalIDBtn"))
    create = app.window(t("SealpostChooseMyCertFrm_SCreateCaption"))
    h.set_text(h.control(create, "text", t("SealpostChooseMyCertFrm_SCreateEmailLabel")), "me@journey.example")
    h.set_text(h.control(create, "text", t("SealpostChooseMyCertFrm_SCreateNameLabel")), "Mia Journey")
    h.click(create, ok)

    j.step("the passphrase, typed twice")
    ask = app.window(protect)
    message = " ".join(h.labels(ask))
    j.check("me@journey.example" in message, "the passphrase dialog does not name the Digital ID: %r" % message)
    ok_button = h.button(ask, t("SealpostPassphraseFrm_SPassphraseOK"))
    fields = h.find_all(ask, role="password text", pred=lambda f: h.has_state(f, "showing"))
    j.check([h.name_of(f) for f in fields] == [t("SealpostPassphraseFrm_SPassphraseLabel"),
                                               t("SealpostPassphraseFrm_SPassphraseConfirm")],
            "the new passphrase is not asked twice: %r" % [h.name_of(f) for f in fields])
    rule = t("SealpostKeyPassphrases_SKeyPassphraseRule").replace("%d", "8")
    j.check(rule in message, "the dialog does not state the rule %r: %r" % (rule, message))

    def explains(why):
        j.wait_for(lambda: why in h.labels(ask) and not h.has_state(ok_button, "enabled"),
                   "the dialog to say %r with OK disabled (it says %r)" % (why, h.labels(ask)), 5)
    h.set_text(fields[0], "short")
    h.set_text(fields[1], "short")
    explains(t("SealpostKeyPassphrases_SKeyPassphraseTooShort").replace("%d", "8"))
    h.set_text(fields[0], PASSPHRASE)
    h.set_text(fields[1], "")
    explains(t("SealpostKeyPassphrases_SKeyPassphraseNotConfirmed"))
    h.set_text(fields[1], PASSPHRASE + "8")
    explains(t("SealpostKeyPassphrases_SKeyPassphraseDiffer"))
    h.set_text(fields[1], PASSPHRASE)
    j.wait_for(lambda: h.has_state(ok_button, "enabled"), "OK to be enabled once both fields agree", 5)
    h.press(ok_button)
    app.no_window(protect)

    j.step("the new Digital ID is shown and chosen")
    email = h.control(opts, "text", t("SealpostChooseMyCertFrm_SEmailAddressLabel"))
    j.wait_for(lambda: h.text_of(email).strip() == "me@journey.example", "the options to show me@journey.example")
    thumbprint = h.text_of(h.control(opts, "text", t("SealpostChooseMyCertFrm_SThumbprintLabel"))).strip()
    only_page_shown(j, opts, email, h.button(opts, t("SealpostChooseMyCertFrm_SCreateDigitalIDBtn")))
    j.check(re.fullmatch(r"[0-9A-F]{40}", thumbprint), "no thumbprint shown: %r" % thumbprint)
    h.click(opts, ok)
    app.no_window(options)
    # The combo box is heard by its current entry as it shows it: address, validity and name
    # (never by the thumbprint behind it); so are its entries.
    mine = h.control(main, "combo box", re.compile(r"^me@journey\.example, .*Mia Journey$"), timeout=30)
    j.check(thumbprint not in h.name_of(mine), "the combo box is heard by the thumbprint: %r" % h.name_of(mine))
    entries = [h.name_of(e) for e in h.find_all(mine, role="list item")]
    j.check(entries == [h.name_of(mine)], "the entries of the combo box are heard as %r" % entries)
    j.check(any(n.startswith(thumbprint) for n in os.listdir(j.me.store("MY"))),
            "no Digital ID %s in the store MY" % thumbprint)

    j.step("%s > %s" % (menu_file, t("SealpostMainFrm_SFileExit")))
    h.menu(main, menu_file, t("SealpostMainFrm_SFileExit"))
    j.check(app.wait_exit(30) == 0, "the program ended with %s" % app.proc.returncode)

    j.step("a correspondent's Digital ID is imported (sealpost-certs)")
    bob = j.profile("bob")
    bob_id = j.create_id(bob, "bob@journey.example", "Bob Correspondent", "bob's secret")
    j.give_cert(bob, bob_id, j.me)
    my_pem = j.export_cert(j.me, thumbprint)

    j.step("second start: the correspondent in the address book")
    app = j.start()
    main = app.window(MAIN)
    book = h.control(main, "tree", t("SealpostMainFrm_SAddressBookName"))
    j.wait_for(lambda: [r for r in h.table_rows(book) if r and r[0] == "bob@journey.example"],
               "bob's row in the address book")

    j.step("the search field's clear button")
    search = h.control(main, "text", t("SealpostMainFrm_SSearchLabel").rstrip(":"))
    h.set_text(search, "nobody@")
    j.wait_for(lambda: h.table_rows(book) == [], "the search to leave no row")
    clear = h.control(main, "push button", t("SealpostMainFrm_SSearchClear"))
    j.wait_for(lambda: h.has_state(clear, "showing"), "the clear button to show")
    h.press(clear)
    j.wait_for(lambda: h.text_of(search) == "" and [r for r in h.table_rows(book) if r and r[0] == "bob@journey.example"],
               "the cleared search to show bob's row again")

    j.step("%s > %s" % (menu_file, t("SealpostMainFrm_SFileEncryptFileForRecipient")))
    docs = j.me.path("Documents")
    os.makedirs(docs, exist_ok=True)
    report = os.path.join(docs, "report.bin")
    with open(report, "wb") as f:
        f.write(os.urandom(150000) + b"end of report\n")
    h.menu(main, menu_file, t("SealpostMainFrm_SFileEncryptFileForRecipient"))
    h.choose_file(app, t("SealpostMainFrm_SChooseFileToEncrypt"), report)
    select = app.window(t("SealpostSelectRecipientFrm_SSelectRecipientCaption"))
    recipient = h.control(select, "combo box", None)
    j.check(h.name_of(recipient).split(", ")[0] == "bob@journey.example",
            "the recipient offered is %r" % h.name_of(recipient))
    h.click(select, ok)
    container = report + ".sealpost"
    confirm = app.window(t("ZelMessageDlg_SMsgDlgConfirm"))
    question = " ".join(h.labels(confirm))
    j.check(t("SealpostRequests_SAskCreate").split(":")[0] in question and container in question,
            "the confirmation asks %r" % question)
    j.check("\r" not in question, "the confirmation shows a line end twice: %r" % question)
    h.check_fits(j, confirm, over=main)
    h.click(confirm, t("ZelMessageDlg_SMsgDlgYes"))

    j.step("the passphrase is asked once")
    ask = app.window(passphrase, 30, what="the passphrase dialog")
    fields = h.find_all(ask, role="password text", pred=lambda f: h.has_state(f, "showing"))
    j.check(len(fields) == 1, "the passphrase of an existing key is asked in %d fields" % len(fields))
    h.set_text(fields[0], PASSPHRASE)
    h.click(ask, t("SealpostPassphraseFrm_SPassphraseOK"))

    def created():
        asked = [w for w in app.windows() if h.name_of(w) == passphrase and h.has_state(w, "showing")]
        if asked and os.path.exists(container):
            raise h.StepFailed("the passphrase was asked a second time")
        return os.path.exists(container) and not asked
    j.wait_for(created, "the container on disk", 60)
    j.expect_status(main, t("SealpostMainFrm_SStatusCreated", "report.bin.sealpost"))

    j.step("%s > %s" % (menu_file, t("SealpostMainFrm_SFileExit")))
    h.menu(main, menu_file, t("SealpostMainFrm_SFileExit"))
    j.check(app.wait_exit(30) == 0, "the program ended with %s" % app.proc.returncode)

    j.step("the correspondent opens the container with openssl")
    bob_cert, bob_key = j.export_key_pem(bob, bob_id, "bob's secret")
    signed = os.path.join(j.root, "signed.der")
    payload = os.path.join(j.root, "payload.bin")
    signer = os.path.join(j.root, "signer.pem")
    j.openssl("cms", "-decrypt", "-binary", "-inform", "DER", "-in", container, "-recip", bob_cert,
              "-inkey", bob_key, "-out", signed)
    j.openssl("cms", "-verify", "-binary", "-inform", "DER", "-in", signed, "-CAfile", my_pem,
              "-purpose", "any", "-signer", signer, "-out", payload)
    fingerprint = j.openssl("x509", "-in", signer, "-noout", "-fingerprint", "-sha1")
    j.check(thumbprint in fingerprint.replace(":", ""), "signed by someone else: %s" % fingerprint)
    manifest, content = h.unpack_payload(h.read_bytes(payload))
    j.check(manifest.get("FileName") == "report.bin", "the container names the file %r" % manifest)
    j.check(content == h.read_bytes(report), "the bytes bob reads differ from the file sent (%d against %d)"
            % (len(content), os.path.getsize(report)))


if __name__ == "__main__":
    h.run(lambda j: first_start(j, h.Texts("English")), timeout=240)
