#!/usr/bin/python3
"""Inviting someone without a Digital ID: the file waits in the cache of unsent files while an
invitation goes to the mail program; the invitee answers from Sealpost in a profile of her own
(created Digital ID, "Send my Digital ID" back); opening her answer delivers the waiting file,
which she takes out byte for byte."""
import email
import email.policy
import os
import re
import shutil

import harness as h

MAIN = re.compile(r"^Sealpost \d")
PASSPHRASE = "inviting passphrase 1"
CAROL_PASSPHRASE = "carol's new passphrase"


def journey(j):
    j.step("my protected Digital ID; carol has none")
    j.create_id(j.me, "me@journey.example", "Mia Journey", PASSPHRASE)
    docs = j.me.path("Documents")
    os.makedirs(docs)
    plan = os.path.join(docs, "plan.odt")
    with open(plan, "wb") as f:
        f.write(b"PK\x03\x04" + os.urandom(42000))

    j.step("File > Encrypt file and send to recipient... for carol@journey.example")
    app = j.start()
    main = app.window(MAIN)
    h.menu(main, "File", "Encrypt file and send to recipient...")
    h.choose_file(app, "Choose the file to encrypt", plan)
    select = app.window("Select Recipient")
    address = h.find(h.control(select, "combo box", "Email Recipient:"), role="text")
    h.set_text(address, "carol@journey.example")
    h.click(select, "OK")
    j.answer_passphrase(app, PASSPHRASE, "me@journey.example")

    j.step("the invitation goes to the mail program; the file waits")
    call = j.wait_for(j.compose_calls, "the mail program to be started with the invitation")[0]
    mail = h.parse_compose(call)
    j.check(mail.get("to") == "carol@journey.example", "the invitation goes to %r" % mail.get("to"))
    body = h.unquote(mail.get("body", ""))
    j.check("inviting you to use Sealpost" in body, "the invitation says %r" % body)
    invitation = h.file_url_path(mail["attachment"])
    j.check(os.path.basename(invitation) == "invitation_to.sealpost", "the attachment is %s" % invitation)
    sent = app.window("Confirm", showing="Was the message to carol@journey.example sent?")
    h.check_fits(j, sent, over=main)
    h.click(sent, "Yes")
    note = app.window("Sealpost", showing=re.compile("The file waits in your cache of unsent files"))
    text = " ".join(h.labels(note))
    j.check("carol@journey.example" in text, "the note does not name carol: %r" % text)
    j.check("\r" not in text, "the note shows a line end twice: %r" % text)
    h.check_fits(j, note, over=main)
    h.click(note, "OK")
    app.no_window("Sealpost")
    waiting = os.path.join(j.me.data, "Halvane", "Sealpost", "Cached", "carol@journey.example")
    j.check(os.path.exists(os.path.join(waiting, "plan.odt.sealpost")),
            "plan.odt does not wait in the cache: %s" % (os.listdir(waiting) if os.path.isdir(waiting) else "-"))

    j.step("carol waits in the address book: her row, found by the search, her unsent file")
    book = h.control(main, "tree", "Address book")
    row = j.wait_for(lambda: next((r for r in h.table_rows(book) if r and r[0] == "carol@journey.example"), None),
                     "a row for carol, who has no Digital ID yet")
    j.check(row[3] == "(Invited)" and row[4] == "1", "carol's row reads %r" % row)
    search = h.control(main, "text", "Search")
    h.set_text(search, "carol")
    shown = lambda: [r[0] for r in h.table_rows(book, showing_only=True)]
    j.wait_for(lambda: shown() == ["carol@journey.example"], "the search for carol to show her row alone")
    h.select_row(book, "carol@journey.example")
    h.menu(main, "Tools", "Unsent files for carol@journey.example...")
    unsent = app.window("Unsent files for: carol@journey.example")
    files = h.table_rows(h.control(unsent, "tree", "Unsent files"))
    j.check([f[0] for f in files] == ["plan.odt"], "the unsent files listed are %r" % files)
    h.click(unsent, "Cancel")
    app.no_window("Unsent files for: carol@journey.example")
    h.set_text(search, "")

    j.step("carol opens the invitation in her own Sealpost")
    carol = j.profile("carol")
    carol_inbox = carol.path("Downloads")
    os.makedirs(carol_inbox)
    shutil.copy(invitation, carol_inbox)
    carol_app = j.start([os.path.join(carol_inbox, "invitation_to.sealpost")], profile=carol)
    j.ignore_cert_issue(carol_app, "me@journey.example")
    accept = carol_app.window("Sealpost Security Warning", showing="Do you want to accept an invitation to use Sealpost?")
    trust = h.control(accept, "check box", "Always trust content from me@journey.example")
    h.press(trust)
    j.wait_for(lambda: h.has_state(trust, "checked"), "'Always trust content from me@journey.example' checked", 5)
    h.click(accept, "Yes")

    j.step("carol creates her Digital ID and responds to the invitation")
    opts = carol_app.window("Your Digital ID Options")
    h.click(opts, "Create a personal Digital ID...")
    create = carol_app.window("Create a personal Digital ID")
    address_field = h.control(create, "text", "Your e-mail address:")
    h.set_text(address_field, "carol@journey.example")
    h.set_text(h.control(create, "text", "Your name:"), "Carol Invitee")
    h.click(create, "OK")
    protect = carol_app.window("Protect Your Digital ID")
    for field in h.find_all(protect, role="password text", pred=lambda f: h.has_state(f, "showing")):
        h.set_text(field, CAROL_PASSPHRASE)
    h.click(protect, "OK")
    carol_app.no_window("Protect Your Digital ID")
    respond = h.button(opts, "Respond to Invitation...")
    j.wait_for(lambda: h.has_state(respond, "enabled"),
               "'Respond to Invitation...' to be enabled once carol has a Digital ID", 5)
    respond_to_invitation(j, carol_app, opts)
    deliver(j, app, main, carol, plan)


def respond_to_invitation(j, carol_app, opts):
    h.click(opts, "Respond to Invitation...")
    wizard = carol_app.window("Send my Digital ID")
    j.check("Send my Digital ID to: me@journey.example" in h.labels(wizard), "the wizard says %r" % h.labels(wizard))
    j.check(h.has_state(h.control(wizard, "radio button", "Send e-mail automatically."), "checked"),
            "sending by e-mail is not the first choice")
    h.click(wizard, "Next >>")
    # The passphrase chosen a moment ago serves for the rest of the run: it is not asked again.
    for w in carol_app.windows():
        j.check(h.name_of(w) != "Passphrase of Your Digital ID" or not h.has_state(w, "showing"),
                "the passphrase chosen in this run was asked again")
    carol_app.no_window("Send my Digital ID")
    # Answering an invitation closes the options as well.
    carol_app.no_window("Your Digital ID Options")


def deliver(j, app, main, carol, plan):
    j.step("carol's answer arrives by mail")
    mails = j.wait_for(j.mails, "the SMTP server to receive carol's answer", 60)
    j.check(mails[0]["rcpt_tos"] == ["me@journey.example"], "the answer goes to %r" % mails[0]["rcpt_tos"])
    message = email.message_from_bytes(mails[0]["raw"], policy=email.policy.default)
    j.check(message["subject"] == "Response to Sealpost Invitation", "the answer's subject is %r" % message["subject"])
    part = next(message.iter_attachments())
    answer = j.me.path("Downloads", part.get_filename())
    os.makedirs(os.path.dirname(answer), exist_ok=True)
    with open(answer, "wb") as f:
        f.write(part.get_content())

    j.step("File > Open... the answer: accept carol's new Digital ID")
    h.menu(main, "File", "Open...")
    h.choose_file(app, "Choose the Sealpost file to open", answer)
    j.ignore_cert_issue(app, "carol@journey.example")
    accept = app.window("Sealpost Security Warning", showing="Do you want to accept a new Digital ID?")
    text = " ".join(h.labels(accept))
    j.check("This is in response to an invitation." in text, "the warning says %r" % text)
    trust = h.control(accept, "check box", "Always trust content from carol@journey.example")
    h.press(trust)
    j.wait_for(lambda: h.has_state(trust, "checked"), "'Always trust content from carol@journey.example' checked", 5)
    h.click(accept, "Yes")

    j.step("the waiting file is offered and sent")
    unsent = app.window("Unsent files for: carol@journey.example")
    files = h.control(unsent, "tree", "Unsent files")
    rows = j.wait_for(lambda: h.table_rows(files), "the waiting files listed")
    j.check([r[0] for r in rows] == ["plan.odt"], "the waiting files are %r" % rows)
    h.click(unsent, "Select All")
    send_now = h.control(unsent, "check box", "Send email immediately")
    if not h.has_state(send_now, "checked"):
        h.press(send_now)
    j.wait_for(lambda: h.has_state(send_now, "checked"), "'Send email immediately' to be checked", 5)
    h.click(unsent, "OK, Send")
    app.no_window("Unsent files for: carol@journey.example")
    mails = j.wait_for(lambda: len(j.mails()) >= 2 and j.mails(), "the SMTP server to receive the waiting file", 60)
    j.check(mails[1]["rcpt_tos"] == ["carol@journey.example"], "the file goes to %r" % mails[1]["rcpt_tos"])
    message = email.message_from_bytes(mails[1]["raw"], policy=email.policy.default)
    part = next(message.iter_attachments())
    j.check(part.get_filename() == "plan.odt.sealpost", "the attachment is %r" % part.get_filename())
    waiting = os.path.join(j.me.data, "Halvane", "Sealpost", "Cached", "carol@journey.example")
    left = [n for n in os.listdir(waiting) if n.endswith(".sealpost")]
    j.check(not left, "files still wait for carol: %r" % left)

    j.step("carol takes the file out with sealpost-cli")
    inbox = carol.path("inbox")
    os.makedirs(inbox)
    container = os.path.join(inbox, "plan.odt.sealpost")
    with open(container, "wb") as f:
        f.write(part.get_content())
    j.cli(carol, "sealpost-cli", "extract", container, "--dest", inbox, "--yes",
          "--passphrase-file", j.passphrase_file(carol, CAROL_PASSPHRASE))
    j.check(h.read_bytes(os.path.join(inbox, "plan.odt")) == h.read_bytes(plan),
            "carol's copy of plan.odt differs from the file sent")

    j.step("the main window: carol in the address book, nothing waiting for her")
    j.expect_status(main, "Opened new_digital_id.sealpost")
    book = h.control(main, "tree", "Address book")
    row = j.wait_for(lambda: next((r for r in h.table_rows(book) if r[0] == "carol@journey.example"), None),
                     "carol's row in the address book")
    j.check(row[4] in ("", "0"), "carol's row still counts unsent files: %r" % row)


h.run(journey, timeout=300)
