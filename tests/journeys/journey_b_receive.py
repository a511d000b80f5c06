#!/usr/bin/python3
"""A correspondent's container arrives and is opened with "sealpost FILE.sealpost": the
passphrase, the signer warning naming the correspondent, open or save; the saved bytes equal
the ones sent."""
import os
import re

import harness as h

PASSPHRASE = "my own passphrase 42"


def journey(j):
    j.step("my protected Digital ID; bob encrypts a file for me with sealpost-cli")
    my_id = j.create_id(j.me, "me@journey.example", "Mia Journey", PASSPHRASE)
    bob = j.profile("bob")
    j.create_id(bob, "bob@journey.example", "Bob Correspondent", "bob's secret")
    j.give_cert(j.me, my_id, bob)
    sent = bob.path("minutes.pdf")
    with open(sent, "wb") as f:
        f.write(b"%PDF-1.4\n" + os.urandom(70001))
    j.cli(bob, "sealpost-cli", "encrypt", sent, "--to", "me@journey.example", "--yes",
          "--passphrase-file", j.passphrase_file(bob, "bob's secret"))
    inbox = j.me.path("Downloads")
    os.makedirs(inbox)
    container = os.path.join(inbox, "minutes.pdf.sealpost")
    os.rename(sent + ".sealpost", container)

    j.step("sealpost minutes.pdf.sealpost: the passphrase")
    app = j.start([container])
    ask = app.window("Passphrase of Your Digital ID", what="the passphrase dialog")
    message = " ".join(h.labels(ask))
    j.check("me@journey.example" in message, "the passphrase dialog says %r" % message)
    h.set_text(h.control(ask, "password text", "Passphrase:"), PASSPHRASE)
    h.click(ask, "OK")

    j.step("the warning about bob's Digital ID, which nobody vouches for: it says why")
    j.ignore_cert_issue(app, "bob@journey.example",
                        issue="The sender's Digital ID is not valid: it is self-signed, and nobody you trust "
                              "vouches for it.")

    j.step("the signer warning: accept bob's file")
    signer = app.window("Sealpost Security Warning", what="the signer warning",
                        showing="Signed and distributed by:")
    shown = h.labels(signer)
    j.check(any("minutes.pdf" in t for t in shown), "the signer warning does not name the file: %r" % shown)
    # Bob signed his own Digital ID: nobody verified it, and the warning does not claim otherwise.
    j.check("Digital ID authenticity not verified:" in shown and
            "it is self-signed, and nobody you trust vouches for it" in shown and
            "Digital ID authenticity verified by:" not in shown,
            "the signer warning claims someone vouches for bob: %r" % shown)
    h.control(signer, "check box", "Always trust content from bob@journey.example")
    h.click(signer, "Yes")

    j.step("open or save: save it into Documents")
    choice = app.window("Opening File from Sealpost", what="the question whether to open or save")
    text = " ".join(h.labels(choice))
    j.check("minutes.pdf" in text, "the question does not name the file: %r" % text)
    h.click(choice, "Save")
    docs = j.me.path("Documents")
    os.makedirs(docs)
    saved = os.path.join(docs, "minutes.pdf")
    h.choose_file(app, re.compile("Save"), saved)
    j.wait_for(lambda: os.path.exists(saved) and h.read_bytes(saved) == h.read_bytes(sent),
               "the saved file to hold the bytes bob sent", 30)
    # The program stays a while for a document opened from the container; no window is left.
    app.no_window(lambda caption: True)

h.run(journey, timeout=240)
