#!/usr/bin/python3
"""Sharing one's Digital ID with the "Send my Digital ID" wizard, each of its three ways:
mailed at once (the SMTP server receives it), saved as a file, and shown as text to paste.
Each carries my certificate, signed by me, which openssl verifies. Where the sendmail command
names no program, the wizard says so and the mail program's compose window takes the message."""
import base64
import email
import email.policy
import os
import re

import harness as h

MAIN = re.compile(r"^Sealpost \d")
PASSPHRASE = "sharing passphrase 8"


def open_wizard(j, app, main, to):
    h.menu(main, "Tools", "Your Digital ID Options...")
    opts = app.window("Your Digital ID Options")
    h.click(opts, "Share Digital ID with someone...")
    select = app.window("Select Recipient")
    h.set_text(h.find(h.control(select, "combo box", "Email Recipient:"), role="text"), to)
    h.click(select, "OK")
    wizard = app.window("Send my Digital ID")
    return opts, wizard


def journey(j):
    j.step("my protected Digital ID")
    my_id = j.create_id(j.me, "me@journey.example", "Mia Journey", PASSPHRASE)
    app = j.start()
    main = app.window(MAIN)

    my_pem = j.export_cert(j.me, my_id)

    def check_share(der, how):
        """The container carries my Digital ID, signed by me."""
        path = os.path.join(j.root, "shared-%s.sealpost" % how)
        with open(path, "wb") as f:
            f.write(der)
        payload = os.path.join(j.root, "shared-%s.payload" % how)
        signer = os.path.join(j.root, "shared-%s.signer.pem" % how)
        j.openssl("cms", "-verify", "-binary", "-inform", "DER", "-in", path, "-CAfile", my_pem,
                  "-purpose", "any", "-signer", signer, "-out", payload)
        fingerprint = j.openssl("x509", "-in", signer, "-noout", "-fingerprint", "-sha1").replace(":", "")
        j.check(my_id in fingerprint, "%s: signed by someone else (%s)" % (how, fingerprint))
        manifest, _ = h.unpack_payload(h.read_bytes(payload))
        j.check(manifest.get("Action") == "UpdateCert", "%s: the container's manifest is %r" % (how, manifest))

    j.step("Share Digital ID with someone... > Send e-mail automatically.")
    opts, wizard = open_wizard(j, app, main, "bob@journey.example")
    j.check("Send my Digital ID to: bob@journey.example" in h.labels(wizard),
            "the wizard says %r" % h.labels(wizard))
    radio = h.control(wizard, "radio button", "Send e-mail automatically.")
    j.check(h.has_state(radio, "checked"), "sending by e-mail is not the first choice")
    h.click(wizard, "Next >>")
    j.answer_passphrase(app, PASSPHRASE, "me@journey.example")
    app.no_window("Send my Digital ID")
    mails = j.wait_for(j.mails, "the SMTP server to receive the message", 60)
    j.check(len(mails) == 1 and mails[0]["rcpt_tos"] == ["bob@journey.example"],
            "the server received %r" % [m["rcpt_tos"] for m in mails])
    message = email.message_from_bytes(mails[0]["raw"], policy=email.policy.default)
    j.check(message["subject"] == "My updated Digital ID", "the subject is %r" % message["subject"])
    attachments = [part for part in message.iter_attachments()]
    j.check(len(attachments) == 1 and attachments[0].get_filename().endswith(".sealpost"),
            "the attachments are %r" % [a.get_filename() for a in attachments])
    check_share(attachments[0].get_content(), "mail")
    j.expect_status(main, "Sent your Digital ID to bob@journey.example")

    j.step("Share Digital ID with someone... > Save as file to manually attach to an e-mail.")
    h.click(opts, "OK")
    app.no_window("Your Digital ID Options")
    opts, wizard = open_wizard(j, app, main, "carol@journey.example")
    radio = h.control(wizard, "radio button", "Save as file to manually attach to an e-mail.")
    h.press(radio)
    j.wait_for(lambda: h.has_state(radio, "checked"), "the choice to save as a file", 5)
    h.click(wizard, "Next >>")
    saved = j.me.path("my-digital-id.sealpost")
    h.choose_file(app, re.compile("."), saved)
    app.no_window("Send my Digital ID")
    j.wait_for(lambda: os.path.exists(saved) and os.path.getsize(saved) > 0, "the file %s" % saved)
    check_share(h.read_bytes(saved), "file")
    j.expect_status(main, "Saved your Digital ID for carol@journey.example as my-digital-id.sealpost")

    j.step("Share Digital ID with someone... > Allow me to copy text and paste into an email.")
    h.click(opts, "OK")
    app.no_window("Your Digital ID Options")
    opts, wizard = open_wizard(j, app, main, "dave@journey.example")
    radio = h.control(wizard, "radio button", "Allow me to copy text and paste into an email.")
    h.press(radio)
    j.wait_for(lambda: h.has_state(radio, "checked"), "the choice to copy text", 5)
    h.click(wizard, "Next >>")
    memo = j.wait_for(lambda: h.find(wizard, role="text", pred=lambda a: h.has_state(a, "showing")
                                     and "BEGIN SEALPOST.BASE64" in h.text_of(a)), "the text to copy")
    text = h.text_of(memo)
    j.check("dave@journey.example" in " ".join(h.labels(wizard)), "the text page says %r" % h.labels(wizard))
    body = re.search(r"BEGIN SEALPOST\.BASE64[^\n]*\n(.*?)\n[^\n]*END SEALPOST\.BASE64", text, re.S)
    j.check(body, "no armoured text in %r" % text[:300])
    check_share(base64.b64decode("".join(body.group(1).split())), "text")
    h.click(wizard, "Copy message to clipboard")
    j.expect_status(main, "Copied your Digital ID for dave@journey.example to the clipboard")
    h.click(wizard, "OK")
    app.no_window("Send my Digital ID")
    h.click(opts, "OK")
    app.no_window("Your Digital ID Options")
    j.check(len(j.mails()) == 1, "more mail than the first way sent: %d" % len(j.mails()))

    j.step("Tools > Mail Settings...: a sendmail command whose program is not there")
    missing = os.path.join(j.root, "no-such", "sendmail") + " -t -oi"
    h.menu(main, "Tools", "Mail Settings...")
    settings = app.window("Mail Settings")
    h.set_text(h.control(settings, "text", "Sendmail command:"), missing)
    h.click(settings, "OK")
    app.no_window("Mail Settings")

    j.step("Send e-mail automatically. now says the mail program takes the message, and it does")
    opts, wizard = open_wizard(j, app, main, "erin@journey.example")
    said = " ".join(h.labels(wizard))
    j.check('No sendmail program was found (the sendmail command is "%s")' % missing in said and
            "your mail program (Thunderbird) opens it instead, for you to send" in said,
            "the wizard says %r" % said)
    h.click(wizard, "Next >>")
    call = j.wait_for(j.compose_calls, "the mail program to be started with my Digital ID")[0]
    mail = h.parse_compose(call)
    j.check(mail.get("to") == "erin@journey.example", "the compose window is for %r" % mail.get("to"))
    attachment = h.file_url_path(mail["attachment"])
    j.check(os.path.basename(attachment) == "new_digital_id.sealpost", "the attachment is %s" % attachment)
    check_share(h.read_bytes(attachment), "compose")
    sent = app.window("Confirm", showing="Was the message to erin@journey.example sent?")
    h.click(sent, "Yes")
    app.no_window("Send my Digital ID")
    h.click(opts, "OK")
    app.no_window("Your Digital ID Options")
    j.check(len(j.mails()) == 1, "the SMTP server received more: %d" % len(j.mails()))
    h.menu(main, "File", "Exit")
    j.check(app.wait_exit(30) == 0, "the program ended with %s" % app.proc.returncode)

h.run(journey, timeout=300)
