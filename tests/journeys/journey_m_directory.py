#!/usr/bin/python3
"""The organisation's directory: the directory server (slapd on 127.0.0.1) is set up in
Tools > Mail Settings, page Directory; "Encrypt file and send to recipient" for an address the
address book does not know shows the Digital ID the directory holds for it, and after Yes the
file goes encrypted for that Digital ID (no invitation), which the recipient's key opens with
openssl."""
import base64
import os
import re
import socket
import subprocess

import harness as h

MAIN = re.compile(r"^Sealpost \d")
PASSPHRASE = "directory journey passphrase 3"
CAROL = "carol@journey.example"
SUFFIX = "dc=journey,dc=example"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_pki(j):
    """The organisation's authority and Carol's Digital ID it issued, made with openssl."""
    pki = os.path.join(j.root, "pki")
    os.makedirs(pki)
    p = lambda name: os.path.join(pki, name)
    with open(p("ca.cnf"), "w") as f:
        f.write("[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                "subjectKeyIdentifier=hash\n"
                "[user]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=emailProtection\nsubjectAltName=email:%s\n"
                "authorityKeyIdentifier=keyid\n" % CAROL)
    run = j.openssl
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"), "-out", p("ca.pem"),
        "-days", "30", "-subj", "/O=Journey Org/CN=Journey Org Root", "-extensions", "ca", "-config", p("ca.cnf"))
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", p("carol.key"), "-out", p("carol.csr"),
        "-subj", "/O=Journey Org/CN=Carol Directory", "-config", p("ca.cnf"))
    run("x509", "-req", "-in", p("carol.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"), "-CAcreateserial",
        "-out", p("carol.pem"), "-days", "20", "-extfile", p("ca.cnf"), "-extensions", "user")
    run("x509", "-in", p("carol.pem"), "-outform", "DER", "-out", p("carol.der"))
    sha256 = run("x509", "-in", p("carol.pem"), "-noout", "-fingerprint", "-sha256").split("=", 1)[1].strip()
    sha1 = run("x509", "-in", p("carol.pem"), "-noout", "-fingerprint", "-sha1").split("=", 1)[1].strip()
    return p("ca.pem"), p("carol.pem"), p("carol.key"), p("carol.der"), sha256, sha1.replace(":", "")


def start_directory(j, carol_der):
    """slapd on 127.0.0.1 holding Carol's entry with her Digital ID (tests/support/slapd-server)."""
    folder = os.path.join(j.root, "slapd")
    os.makedirs(folder)
    ldif = os.path.join(folder, "carol.ldif")
    with open(carol_der, "rb") as f:
        der = base64.b64encode(f.read()).decode()
    with open(ldif, "w") as f:
        f.write("dn: cn=Carol Directory,%s\nobjectClass: inetOrgPerson\ncn: Carol Directory\nsn: Directory\n"
                "mail: %s\nuserCertificate;binary:: %s\n" % (SUFFIX, CAROL, der))
    port = free_port()
    log = open(os.path.join(j.out, "%s.slapd-server.log" % j.name), "w")
    server = subprocess.Popen([os.path.join(h.SOURCE_DIR, "tests", "support", "slapd-server"), folder, str(port),
                               SUFFIX, ldif], stdout=subprocess.PIPE, stderr=log, text=True)
    ready = server.stdout.readline().strip()
    j.check(ready == "ready", "the directory server did not come up (see %s)" % log.name)
    return server, "ldap://127.0.0.1:%d" % port


def journey(j):
    j.step("my protected Digital ID; Carol is only in the organisation's directory, whose authority I trust")
    j.create_id(j.me, "me@journey.example", "Mia Journey", PASSPHRASE)
    ca, carol_pem, carol_key, carol_der, sha256, sha1 = make_pki(j)
    j.cli(j.me, "sealpost-certs", "import", ca, "--store", "Root")
    server, url = start_directory(j, carol_der)
    try:
        run(j, url, carol_pem, carol_key, sha256, sha1)
    finally:
        server.terminate()
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()


def run(j, url, carol_pem, carol_key, sha256, sha1):
    docs = j.me.path("Documents")
    os.makedirs(docs)
    report = os.path.join(docs, "budget.ods")
    with open(report, "wb") as f:
        f.write(os.urandom(20000))

    j.step("Tools > Mail Settings..., page Directory: the server and where its people are")
    app = j.start()
    main = app.window(MAIN)
    h.menu(main, "Tools", "Mail Settings...")
    settings = app.window("Mail Settings", showing="Largest mail:")
    h.press(h.control(settings, "page tab", "Directory"))
    h.set_text(h.control(settings, "text", "Directory servers (ldap:// or ldaps://, one per line):"), url)
    h.set_text(h.control(settings, "text", "Search base (DN):"), SUFFIX)
    h.click(settings, "OK")
    app.no_window("Mail Settings")

    j.step("File > Encrypt file and send to recipient... for Carol, whom the address book does not know")
    h.menu(main, "File", "Encrypt file and send to recipient...")
    h.choose_file(app, "Choose the file to encrypt", report)
    select = app.window("Select Recipient")
    h.set_text(h.find(h.control(select, "combo box", "Email Recipient:"), role="text"), CAROL)
    h.click(select, "OK")

    j.step("the Digital ID the directory holds is shown: name, issuer, fingerprint, validity")
    found = app.window("Digital ID From the Directory", what="the Digital ID found in the directory")
    text = " ".join(h.labels(found))
    j.check(url in text and CAROL in text, "the question says %r" % text)
    details = h.text_of(h.control(found, "text", "Details of the chosen Digital ID:"))
    flat = re.sub(r"\s", "", details)
    for want in ("CarolDirectory", "JourneyOrgRoot", sha256, sha1, "valid(itchainstoarootyoutrust)"):
        j.check(want in flat, "the details do not show %r: %r" % (want, details))
    h.check_fits(j, found, over=main)
    h.click(found, "Yes, add it")
    app.no_window("Digital ID From the Directory")
    j.answer_passphrase(app, PASSPHRASE, "me@journey.example")

    j.step("the mail goes to Carol's Digital ID from the directory, not as an invitation")
    sent = app.window("Confirm", showing=re.compile(re.escape(CAROL)))
    calls = j.compose_calls()
    j.check(len(calls) == 1, "%d compose windows" % len(calls))
    mail = h.parse_compose(calls[0])
    j.check(mail.get("to") == CAROL, "the mail goes to %r" % mail.get("to"))
    attachment = h.file_url_path(mail["attachment"])
    j.check(os.path.basename(attachment) == "budget.ods.sealpost", "the attachment is %r" % attachment)
    opened = os.path.join(j.root, "carol-opened.cms")
    j.openssl("cms", "-decrypt", "-inform", "DER", "-in", attachment, "-recip", carol_pem, "-inkey", carol_key,
              "-out", opened)
    j.check(os.path.getsize(opened) > 20000, "what Carol's key opened is too small to hold the file")
    h.click(sent, "Yes")
    app.no_window("Confirm")

    j.step("Carol's Digital ID is in my address book now")
    listed = j.cli(j.me, "sealpost-certs", "list", "AddressBook").stdout
    j.check(sha1 in listed.replace(":", ""), "the address book lists: %s" % listed)
    waiting = os.path.join(j.me.data, "Halvane", "Sealpost", "Cached", CAROL)
    cached = [n for n in os.listdir(waiting) if n.endswith(".sealpost")] if os.path.isdir(waiting) else []
    j.check(not cached, "files wait in Carol's cache: %r" % cached)


h.run(journey, timeout=300)
