#!/usr/bin/python3
"""A file too large for mail goes through a file share: the share (a WebDAV server on this
computer) is set up in Tools > Mail Settings with its password kept in the desktop's keyring;
"Encrypt file and send" uploads the file and mails a link file; the recipient opens the link
file with sealpost, which downloads and checks the file, and saves it byte for byte."""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

import harness as h

MAIN = re.compile(r"^Sealpost \d")
PASSPHRASE = "share journey passphrase"
BOB_PASSPHRASE = "bob's secret"
SHARE_USER = "mia"
SHARE_PASSWORD = "share password 9"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_keyring(j):
    """The desktop's keyring: gnome-keyring on the journey's session bus, unlocked."""
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=j.me.env(j.env))
    keyring.stdin.write(b"keyring password")
    keyring.stdin.close()
    j.wait_for(lambda: os.path.exists(os.path.join(j.me.data, "keyrings", "login.keyring")),
               "the keyring to be made", 20)
    return keyring


def start_share(j):
    """A WebDAV server on 127.0.0.1 (Apache, as the tests use); its folder outside the scratch
    profile, which the server's own user could not enter."""
    folder = tempfile.mkdtemp(prefix="journey-share-", dir="/tmp")
    os.chmod(folder, 0o711)
    secret = os.path.join(folder, "password")
    with open(secret, "w") as f:
        f.write(SHARE_PASSWORD + "\n")
    port = free_port()
    log = open(os.path.join(j.out, "%s.webdav-server.log" % j.name), "w")
    server = subprocess.Popen([os.path.join(h.SOURCE_DIR, "tests", "support", "webdav-server"),
                               os.path.join(folder, "server"), str(port), SHARE_USER, secret],
                              env=dict(j.env, PATH=j.env.get("PATH", "") + ":/usr/sbin:/sbin"),
                              stdout=log, stderr=subprocess.STDOUT)

    def accepts():
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            return True
        except OSError:
            return False
    j.wait_for(accepts, "the WebDAV server to accept connections", 30)
    return server, port, folder


def journey(j):
    j.step("a WebDAV share and the desktop's keyring; my protected Digital ID, bob's in my address book")
    keyring = start_keyring(j)
    server, port, folder = start_share(j)
    try:
        run(j, port, os.path.join(folder, "server", "data"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        for p in (server, keyring):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()


def run(j, port, data):
    _, bob, _ = j.me_and_bob(PASSPHRASE, BOB_PASSPHRASE)
    video = j.document("talk.webm", 600000)

    j.step("Tools > Mail Settings...: mails up to 150 kB, larger files through the share")
    app = j.start()
    main = app.window(MAIN)
    h.menu(main, "Tools", "Mail Settings...")
    settings = app.window("Mail Settings", showing="Largest mail:")
    h.set_text(h.control(settings, "text", "Largest mail:"), "150 kB")
    h.press(h.control(settings, "radio button", "Upload it to a file share and mail a link"))
    h.set_text(h.control(settings, "text", "File share (WebDAV) address:"), "http://127.0.0.1:%d/dav/" % port)
    h.set_text(h.control(settings, "text", "User name:"), SHARE_USER)
    h.set_text(h.control(settings, "password text", "Password:"), SHARE_PASSWORD)
    h.set_text(h.control(settings, "text", "Address recipients download from (if different):"),
               "http://127.0.0.1:%d/public/" % port)
    h.click(settings, "OK")
    app.no_window("Mail Settings")
    with open(j.me.settings_file, "rb") as f:
        j.check(SHARE_PASSWORD.encode() not in f.read(), "the share's password is in the settings file")

    j.step("File > Encrypt file and send to recipient...: uploaded, a link mailed")
    h.menu(main, "File", "Encrypt file and send to recipient...")
    h.choose_file(app, "Choose the file to encrypt", video)
    select = app.window("Select Recipient")
    h.set_text(h.find(h.control(select, "combo box", "Email Recipient:"), role="text"), "bob@journey.example")
    h.click(select, "OK")
    j.answer_passphrase(app, PASSPHRASE, "me@journey.example")
    sent = app.window("Confirm", showing="Was the message to bob@journey.example sent?")
    calls = j.compose_calls()
    j.check(len(calls) == 1, "%d compose windows for one link" % len(calls))
    mail = h.parse_compose(calls[0])
    body = h.unquote(mail.get("body", ""))
    j.check("SEALPOST-LINK 1" in body and "Container: talk.webm.sealpost" in body, "the mail says %r" % body)
    link = h.file_url_path(mail["attachment"])
    j.check(os.path.basename(link) == "talk.webm.sealpost-link", "the attachment is %s" % link)
    uploaded = [os.path.join(root, n) for root, _, names in os.walk(data) for n in names]
    j.check(len(uploaded) == 1 and uploaded[0].endswith("/talk.webm.sealpost")
            and os.path.getsize(uploaded[0]) > 600000, "the share holds %r" % uploaded)
    h.click(sent, "Yes")
    app.no_window("Confirm")

    j.step("bob opens the link file with sealpost: downloaded, checked, saved")
    inbox = bob.path("Downloads")
    os.makedirs(inbox)
    received = os.path.join(inbox, os.path.basename(link))
    with open(link, "rb") as f, open(received, "wb") as g:
        g.write(f.read())
    bobs = j.start([received], profile=bob)
    j.answer_passphrase(bobs, BOB_PASSPHRASE, "bob@journey.example")
    j.ignore_cert_issue(bobs, "me@journey.example",
                        issue="The sender's Digital ID is not valid: it is self-signed, and nobody you trust "
                              "vouches for it.")
    h.click(bobs.window("Sealpost Security Warning", showing="Signed and distributed by:"), "Yes")
    choice = bobs.window("Opening File from Sealpost")
    h.click(choice, "Save")
    saved = os.path.join(bob.path("Documents"), "talk.webm")
    os.makedirs(os.path.dirname(saved))
    h.choose_file(bobs, re.compile("Save"), saved)
    j.wait_for(lambda: os.path.exists(saved) and h.read_bytes(saved) == h.read_bytes(video),
               "the saved file to hold the bytes sent", 30)

h.run(journey, timeout=300)
