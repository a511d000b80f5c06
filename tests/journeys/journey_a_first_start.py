#!/usr/bin/python3
"""First start with an empty profile: the user creates a Digital ID in the program, quits,
starts again and encrypts a file for a correspondent whose Digital ID was imported; the
passphrase is asked once, and the correspondent opens the container with openssl."""
import os
import re

import harness as h

MAIN = re.compile(r"^Sealpost \d")
PASSPHRASE = "correct horse 7"


def journey(j):
    j.step("first start: the main window with an empty address book")
    app = j.start()
    main = app.window(MAIN)
    book = h.control(main, "tree", "Address book")
    j.check(h.table_rows(book) == [], "the address book of an empty profile shows %r" % h.table_rows(book))

    j.step("Tools > Your Digital ID Options... > Create a personal Digital ID...")
    h.menu(main, "Tools", "Your Digital ID Options...")
    opts = app.window("Your Digital ID Options")
    h.click(opts, "Create a personal Digital ID...")
    create = app.window("Create a personal Digital ID")
    h.set_text(h.control(create, "text", "Your e-mail address:"), "me@journey.example")
    h.set_text(h.control(create, "text", "Your name:"), "Mia Journey")
    h.click(create, "OK")

    j.step("the passphrase, typed twice")
    protect = app.window("Protect Your Digital ID")
    message = " ".join(h.labels(protect))
    j.check("me@journey.example" in message, "the passphrase dialog does not name the Digital ID: %r" % message)
    ok = h.button(protect, "OK")
    fields = h.find_all(protect, role="password text")
    j.check(len(fields) == 2, "the new passphrase is not asked twice: %d fields" % len(fields))
    h.set_text(fields[0], PASSPHRASE)
    j.check(not h.has_state(ok, "enabled"), "OK is enabled with the passphrase typed once")
    h.set_text(fields[1], PASSPHRASE)
    j.wait_for(lambda: h.has_state(ok, "enabled"), "OK to be enabled once both fields agree", 5)
    h.press(ok)
    app.no_window("Protect Your Digital ID")

    j.step("the new Digital ID is shown and chosen")
    email = h.control(opts, "text", "Email Address")
    j.wait_for(lambda: h.text_of(email).strip() == "me@journey.example", "the options to show me@journey.example")
    thumbprint = h.text_of(h.control(opts, "text", "Thumbprint")).strip()
    j.check(re.fullmatch(r"[0-9A-F]{40}", thumbprint), "no thumbprint shown: %r" % thumbprint)
    h.click(opts, "OK")
    app.no_window("Your Digital ID Options")
    # The combo box is heard by its current item, which is the thumbprint (it shows the address,
    # validity and name).
    mine = h.control(main, "combo box", None)
    j.wait_for(lambda: thumbprint in h.name_of(mine) or "me@journey.example" in h.name_of(mine),
               "the main window to show my Digital ID")
    j.check(any(n.startswith(thumbprint) for n in os.listdir(j.me.store("MY"))),
            "no Digital ID %s in the store MY" % thumbprint)

    j.step("File > Exit")
    h.menu(main, "File", "Exit")
    j.check(app.wait_exit(30) == 0, "the program ended with %s" % app.proc.returncode)

    j.step("a correspondent's Digital ID is imported (sealpost-certs)")
    bob = j.profile("bob")
    bob_id = j.create_id(bob, "bob@journey.example", "Bob Correspondent", "bob's secret")
    bob_pem = j.export_cert(bob, bob_id)
    j.cli(j.me, "sealpost-certs", "import", bob_pem)
    j.cli(j.me, "sealpost-certs", "trust", bob_id, "always")
    my_pem = j.export_cert(j.me, thumbprint)

    j.step("second start: the correspondent in the address book")
    app = j.start()
    main = app.window(MAIN)
    book = h.control(main, "tree", "Address book")
    rows = j.wait_for(lambda: [r for r in h.table_rows(book) if r and r[0] == "bob@journey.example"],
                      "bob's row in the address book")
    print("   row:", rows[0])

    j.step("File > Encrypt file for recipient...")
    docs = j.me.path("Documents")
    os.makedirs(docs, exist_ok=True)
    report = os.path.join(docs, "report.bin")
    with open(report, "wb") as f:
        f.write(os.urandom(150000) + b"end of report\n")
    h.menu(main, "File", "Encrypt file for recipient...")
    h.choose_file(app, "Open", report)
    app.no_window("Open")
    select = app.window("Select Recipient")
    recipient = h.control(select, "combo box", None)
    j.check(h.name_of(recipient) == "bob@journey.example", "the recipient offered is %r" % h.name_of(recipient))
    h.click(select, "OK")
    container = report + ".sealpost"
    confirm = app.window("Confirm")
    question = " ".join(h.labels(confirm))
    j.check("Do you want to create the file" in question and container in question,
            "the confirmation asks %r" % question)
    h.click(confirm, "Yes")

    j.step("the passphrase is asked once")
    ask = app.window("Passphrase of Your Digital ID", 30, what="the passphrase dialog")
    fields = h.find_all(ask, role="password text", pred=lambda f: h.has_state(f, "showing"))
    j.check(len(fields) == 1, "the passphrase of an existing key is asked in %d fields" % len(fields))
    h.set_text(fields[0], PASSPHRASE)
    h.click(ask, "OK")

    def created():
        asked = [w for w in app.windows() if h.name_of(w) == "Passphrase of Your Digital ID"
                 and h.has_state(w, "showing")]
        if asked and os.path.exists(container):
            raise h.StepFailed("the passphrase was asked a second time")
        return os.path.exists(container) and not any(
            h.name_of(w) == "Passphrase of Your Digital ID" and h.has_state(w, "showing") for w in app.windows())
    j.wait_for(created, "the container on disk", 60)
    j.expect_status(main, "Created report.bin.sealpost")

    j.step("File > Exit")
    h.menu(main, "File", "Exit")
    j.check(app.wait_exit(30) == 0, "the program ended with %s" % app.proc.returncode)

    j.step("the correspondent opens the container with openssl")
    bob_cert, bob_key = j.export_key_pem(bob, bob_id, "bob's secret")
    signed = os.path.join(j.root, "signed.der")
    payload = os.path.join(j.root, "payload.bin")
    j.openssl("cms", "-decrypt", "-binary", "-inform", "DER", "-in", container, "-recip", bob_cert,
              "-inkey", bob_key, "-out", signed)
    j.openssl("cms", "-verify", "-binary", "-inform", "DER", "-in", signed, "-CAfile", my_pem,
              "-purpose", "any", "-signer", os.path.join(j.root, "signer.pem"), "-out", payload)
    signer = j.openssl("x509", "-in", os.path.join(j.root, "signer.pem"), "-noout", "-fingerprint", "-sha1")
    j.check(thumbprint in signer.replace(":", ""), "signed by someone else: %s" % signer)
    manifest, content = h.unpack_payload(h.read_bytes(payload))
    j.check(manifest.get("FileName") == "report.bin", "the container names the file %r" % manifest)
    j.check(content == h.read_bytes(report), "the bytes bob reads differ from the file sent (%d against %d)"
            % (len(content), os.path.getsize(report)))



h.run(journey, timeout=240)
