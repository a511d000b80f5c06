#!/usr/bin/python3
"""A correspondent's Digital ID arrives as a certificate file: File > Import Digital ID... shows
who it is and adds the row; sealpost-certs in another process deletes and imports it and the
row goes and comes without F5; File > Open on a certificate named as a Sealpost file says
plainly that it is not one; "sealpost bob.pem", as a file manager opens it, adds him after the confirmation."""
import os
import re

import harness as h

MAIN = re.compile(r"^Sealpost \d")
BOB = "bob@journey.example"


def bob_rows(book):
    return [r for r in h.table_rows(book, showing_only=True) if r and r[0] == BOB]


def confirm_bob(j, app, t, fingerprint):
    """The confirmation shows bob's name, address and fingerprint; he is added."""
    ask = app.window(t("SealpostAddDigitalIDFrm_SAddCaption"), what="the confirmation of bob's Digital ID")
    shown = {label: h.text_of(h.control(ask, "text", t(label)))
             for label in ("SealpostAddDigitalIDFrm_SAddNameLabel", "SealpostAddDigitalIDFrm_SAddEmailLabel",
                           "SealpostAddDigitalIDFrm_SAddFingerprintLabel", "SealpostAddDigitalIDFrm_SAddValidToLabel")}
    j.check(shown["SealpostAddDigitalIDFrm_SAddNameLabel"] == "Bob Correspondent", "the name shown: %r" % shown)
    j.check(shown["SealpostAddDigitalIDFrm_SAddEmailLabel"] == BOB, "the address shown: %r" % shown)
    j.check(shown["SealpostAddDigitalIDFrm_SAddFingerprintLabel"] == fingerprint,
            "the fingerprint shown is %r, openssl says %r" % (shown["SealpostAddDigitalIDFrm_SAddFingerprintLabel"],
                                                             fingerprint))
    j.check(shown["SealpostAddDigitalIDFrm_SAddValidToLabel"].strip() != "", "no expiry shown: %r" % shown)
    h.click(ask, t("SealpostAddDigitalIDFrm_SAddButton"))
    app.no_window(t("SealpostAddDigitalIDFrm_SAddCaption"))


def journey(j, t):
    menu_file = t("SealpostMainFrm_SMenuFile")
    j.step("bob's Digital ID as a certificate file (sealpost-certs export, openssl for DER)")
    bob = j.profile("bob")
    bob_id = j.create_id(bob, BOB, "Bob Correspondent", "bob's secret")
    pem = j.export_cert(bob, bob_id)
    cer = os.path.join(j.root, "bob.cer")
    j.openssl("x509", "-in", pem, "-outform", "DER", "-out", cer)
    fingerprint = j.openssl("x509", "-in", pem, "-noout", "-fingerprint", "-sha256").strip().split("=", 1)[1]

    j.step("%s > %s: bob.cer" % (menu_file, t("SealpostMainFrm_SFileImportDigitalID")))
    app = j.start()
    main = app.window(MAIN)
    book = h.control(main, "tree", t("SealpostMainFrm_SAddressBookName"))
    h.menu(main, menu_file, t("SealpostMainFrm_SFileImportDigitalID"))
    h.choose_file(app, t("SealpostMainFrm_SChooseDigitalIDToImport"), cer)
    confirm_bob(j, app, t, fingerprint)
    j.wait_for(lambda: bob_rows(book), "bob's row in the address book")
    j.expect_status(main, t("SealpostMainFrm_SStatusAdded", BOB))
    j.check(os.path.exists(os.path.join(j.me.store("AddressBook"), bob_id + ".cer")),
            "bob's certificate is not in the store AddressBook")

    j.step("sealpost-certs in another process deletes and imports bob: the row follows without F5")
    j.cli(j.me, "sealpost-certs", "delete", bob_id, "--store", "AddressBook")
    j.wait_for(lambda: not bob_rows(book), "bob's row to go")
    j.cli(j.me, "sealpost-certs", "import", pem)
    j.wait_for(lambda: bob_rows(book), "bob's row to come back")

    j.step("%s > %s on a certificate named as a Sealpost file: a plain message"
           % (menu_file, t("SealpostMainFrm_SFileOpen")))
    misnamed = os.path.join(j.root, "bob.cer.sealpost")
    with open(misnamed, "wb") as f:
        f.write(h.read_bytes(cer))
    h.menu(main, menu_file, t("SealpostMainFrm_SFileOpen"))
    h.choose_file(app, t("SealpostMainFrm_SChooseFileToOpen"), misnamed)
    said = t("SealpostContainerOpen_SNotAContainer", "bob.cer.sealpost")
    note = app.window("Sealpost", what="the message that bob.cer.sealpost is not a Sealpost file",
                      showing=lambda name: name.replace("\n", " ").startswith(said.split(",")[0]))
    h.click(note, t("ZelMessageDlg_SMsgDlgOK"))
    app.no_window("Sealpost")
    h.menu(main, menu_file, t("SealpostMainFrm_SFileExit"))
    j.check(app.wait_exit(30) == 0, "the program ended with %s" % app.proc.returncode)

    j.step("sealpost bob.pem, as the file manager opens it, after bob was deleted")
    j.cli(j.me, "sealpost-certs", "delete", bob_id, "--store", "AddressBook")
    app = j.start([pem])
    confirm_bob(j, app, t, fingerprint)
    main = app.window(MAIN)
    book = h.control(main, "tree", t("SealpostMainFrm_SAddressBookName"))
    j.wait_for(lambda: bob_rows(book), "bob's row in the address book")
    h.menu(main, menu_file, t("SealpostMainFrm_SFileExit"))
    j.check(app.wait_exit(30) == 0, "the program ended with %s" % app.proc.returncode)


if __name__ == "__main__":
    h.run(lambda j: journey(j, h.Texts("English")), timeout=240)
