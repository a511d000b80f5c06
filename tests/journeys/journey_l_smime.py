#!/usr/bin/python3
"""Standard S/MIME mail: bob is set to S/MIME with the address book's new menu item; File >
Encrypt file and send leaves the message as a .eml for the mail program (the notice names it)
and sealpost-cli sends the next file at once through the SMTP server as the setting says; bob
reads both with openssl. Then bob opens an S/MIME message made with openssl (smime -sign, then
-encrypt) with `sealpost FILE.eml`, sees the dialog listing its attachment, and saves it byte
for byte."""
import os
import re
import subprocess
from email import message_from_bytes, policy
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

import harness as h

MAIN = re.compile(r"^Sealpost \d")
PASSPHRASE = "smime journey passphrase 3"
BOB_PASSPHRASE = "bob's smime secret"


def attachment_as(j, eml, cert, key, out):
    """The attachment of a message, read by openssl as the owner of cert and key."""
    signed = out + ".signed"
    j.openssl("cms", "-decrypt", "-in", eml, "-recip", cert, "-inkey", key, "-out", signed)
    # Self-signed Digital IDs: the signature is checked, the chain is not.
    entity = subprocess.run(["openssl", "cms", "-verify", "-noverify", "-in", signed], capture_output=True,
                            check=True, timeout=60).stdout
    for part in message_from_bytes(entity, policy=policy.default).iter_attachments():
        return part.get_filename(), part.get_content()
    raise h.StepFailed("no attachment in %s" % eml)


def journey(j):
    j.step("my protected Digital ID, bob's in my address book; a report in Documents")
    my_id, bob, bob_id = j.me_and_bob(PASSPHRASE, BOB_PASSPHRASE)
    report = j.document("report.pdf", 30000)
    docs = os.path.dirname(report)

    j.step("the address book's Edit menu: Send as standard S/MIME mail for bob")
    app = j.start()
    main = app.window(MAIN)
    book = h.control(main, "tree", "Address book")
    j.wait_for(lambda: [r for r in h.table_rows(book) if r and r[0] == "bob@journey.example"], "bob's row")
    h.select_row(book, "bob@journey.example")
    h.menu(main, "Edit", "Send as standard S/MIME mail")
    j.expect_status(main, "Files go to bob@journey.example as standard S/MIME mail now")
    j.wait_for(lambda: any(r[0] == "bob@journey.example" and "S/MIME" in r[3] for r in h.table_rows(book)),
               "bob's row to show S/MIME")

    j.step("File > Encrypt file and send to recipient...: the message is left as a .eml")
    h.menu(main, "File", "Encrypt file and send to recipient...")
    h.choose_file(app, "Choose the file to encrypt", report)
    select = app.window("Select Recipient")
    h.set_text(h.find(h.control(select, "combo box", "Email Recipient:"), role="text"), "bob@journey.example")
    h.click(select, "OK")
    j.answer_passphrase(app, PASSPHRASE, "me@journey.example")
    eml = os.path.join(docs, "report.pdf - bob@journey.example.eml")
    notice = app.window(re.compile("^Sealpost$"), showing=re.compile("S/MIME message to bob@journey.example"))
    text = " ".join(h.labels(notice))
    j.check(eml in text, "the notice does not name %s: %r" % (eml, text))
    h.click(notice, "OK")
    app.no_window(re.compile("^Sealpost$"))
    j.check(os.path.exists(eml), "no %s" % eml)
    j.check(j.compose_calls() == [], "a compose window opened: %r" % j.compose_calls())

    j.step("sealpost-cli sends the next file at once, as bob's setting says")
    plan = os.path.join(docs, "plan.odt")
    with open(plan, "wb") as f:
        f.write(os.urandom(20000))
    r = j.cli(j.me, "sealpost-cli", "send", plan, "--to", "bob@journey.example", "--passphrase-file",
              j.passphrase_file(j.me, PASSPHRASE))
    j.check("bob@journey.example: sent plan.odt" in r.stdout, "sealpost-cli said %r" % r.stdout)
    mails = j.mails()
    j.check(len(mails) == 1, "%d mails arrived" % len(mails))
    j.check(b"smime-type=enveloped-data" in mails[0]["raw"], "the mail is no S/MIME message")

    j.step("bob reads both with openssl")
    cert, key = j.export_key_pem(bob, bob_id, BOB_PASSPHRASE)
    arrived = os.path.join(j.root, "arrived.eml")
    with open(arrived, "wb") as f:
        f.write(mails[0]["raw"])
    for message, original in ((eml, report), (arrived, plan)):
        name, data = attachment_as(j, message, cert, key, os.path.join(j.root, os.path.basename(original)))
        j.check(name == os.path.basename(original), "the attachment is named %r" % name)
        j.check(data == h.read_bytes(original), "%s does not hold the bytes sent" % name)

    j.step("bob opens a message made with openssl smime: sealpost FILE.eml")
    my_cert, my_key = j.export_key_pem(j.me, my_id, PASSPHRASE)
    figures = os.urandom(12000)
    entity = MIMEMultipart()
    entity.attach(MIMEText("Hello Bob, the figures are attached.", "plain", "utf-8"))
    entity.attach(MIMEApplication(figures, Name="figures.bin"))
    entity.get_payload()[1]["Content-Disposition"] = 'attachment; filename="figures.bin"'
    work = j.root
    with open(os.path.join(work, "entity.mime"), "wb") as f:
        f.write(entity.as_bytes(policy=policy.SMTP))
    j.openssl("smime", "-sign", "-in", os.path.join(work, "entity.mime"), "-signer", my_cert, "-inkey", my_key,
              "-out", os.path.join(work, "signed.mime"))
    inbox = bob.path("Downloads")
    os.makedirs(inbox)
    figures_eml = os.path.join(inbox, "Figures.eml")
    j.openssl("smime", "-encrypt", "-aes256", "-in", os.path.join(work, "signed.mime"), "-out", figures_eml,
              "-from", "me@journey.example", "-to", "bob@journey.example", "-subject", "Figures", cert)
    bobs = j.start([figures_eml], profile=bob)
    j.answer_passphrase(bobs, BOB_PASSPHRASE, "bob@journey.example")
    j.ignore_cert_issue(bobs, "me@journey.example",
                        issue="The sender's Digital ID is not valid: it is self-signed, and nobody you trust "
                              "vouches for it.")
    signer = bobs.window("Sealpost Security Warning", showing="Signed and distributed by:")
    h.click(signer, "Yes")

    j.step("the dialog lists the attachment; bob saves it")
    shown = bobs.window("S/MIME Message", what="the dialog of the opened message")
    j.check(h.text_of(h.control(shown, "text", "From")) == "me@journey.example", "From is not me")
    j.check(h.text_of(h.control(shown, "text", "Subject")) == "Figures", "the subject is not shown")
    j.check(h.text_of(h.control(shown, "text", "Protection")) == "Encrypted and signed", "not shown as encrypted")
    j.check("the figures are attached" in h.text_of(h.control(shown, "text", "Text")), "the text is not shown")
    attachments = h.control(shown, "list", "Attachments")
    names = [h.name_of(c) for c in h.children(attachments)]
    j.check(names == ["figures.bin"], "the attachments listed are %r" % names)
    h.click(shown, "Save As...")
    saved = os.path.join(bob.path("Documents"), "figures.bin")
    os.makedirs(os.path.dirname(saved))
    h.choose_file(bobs, re.compile("Save"), saved)
    j.wait_for(lambda: os.path.exists(saved) and h.read_bytes(saved) == figures,
               "the saved file to hold the bytes sent", 30)
    h.click(shown, "Close")
    bobs.no_window("S/MIME Message")

h.run(journey, timeout=300)
