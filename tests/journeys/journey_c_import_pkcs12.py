#!/usr/bin/python3
"""Importing a Digital ID that an organisation's authority issued (a PKCS#12 file with its
password and the authority's root certificate), with the authority not yet trusted: the window
says why the Digital ID cannot be used yet and offers to trust the authority of the file, by
its name and SHA-256 fingerprint; once trusted, the new Digital ID is shown with its issuer and
chosen, and can be shared at once; its private key is kept under a new passphrase."""
import os
import re
import subprocess

import harness as h

MAIN = re.compile(r"^Sealpost \d")
P12_PASSWORD = "file password 3"
PASSPHRASE = "organisation passphrase 5"


def make_pki(j):
    """A root authority and a Digital ID it issued for me@org.example, made with openssl."""
    pki = os.path.join(j.root, "pki")
    os.makedirs(pki)
    p = lambda name: os.path.join(pki, name)
    with open(p("ca.cnf"), "w") as f:
        f.write("[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                "subjectKeyIdentifier=hash\n"
                "[user]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=emailProtection\nsubjectAltName=email:me@org.example\n"
                "authorityKeyIdentifier=keyid\n")
    run = lambda *args: j.openssl(*args)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"), "-out", p("ca.pem"),
        "-days", "30", "-subj", "/O=Orgatest Ltd/CN=Orgatest Root Authority", "-extensions", "ca",
        "-config", p("ca.cnf"))
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", p("me.key"), "-out", p("me.csr"),
        "-subj", "/O=Orgatest Ltd/CN=Mia Org/emailAddress=me@org.example", "-config", p("ca.cnf"))
    run("x509", "-req", "-in", p("me.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"), "-CAcreateserial",
        "-out", p("me.pem"), "-days", "20", "-extfile", p("ca.cnf"), "-extensions", "user")
    docs = j.me.path("Documents")
    os.makedirs(docs, exist_ok=True)
    p12 = os.path.join(docs, "mia-orgatest.p12")
    run("pkcs12", "-export", "-inkey", p("me.key"), "-in", p("me.pem"), "-certfile", p("ca.pem"),
        "-name", "Mia Org", "-passout", "pass:" + P12_PASSWORD, "-out", p12)
    fingerprint = run("x509", "-in", p("me.pem"), "-noout", "-fingerprint", "-sha1")
    return p("ca.pem"), p12, fingerprint.split("=", 1)[1].strip().replace(":", "")


def journey(j):
    j.step("a Digital ID file of the organisation, whose authority is not trusted yet")
    ca, p12, thumbprint = make_pki(j)
    root_fingerprint = j.openssl("x509", "-in", ca, "-noout", "-fingerprint", "-sha256").split("=", 1)[1].strip()

    j.step("Tools > Your Digital ID Options... > Import a Digital ID...")
    app = j.start()
    main = app.window(MAIN)
    h.menu(main, "Tools", "Your Digital ID Options...")
    opts = app.window("Your Digital ID Options")
    h.click(opts, "Import a Digital ID...")
    form = app.window("Import a Digital ID", showing="Browse...")

    j.step("Browse... for the file, type its password")
    h.click(form, "Browse...")
    chooser = j.wait_for(lambda: next((w for w in app.windows() if h.name_of(w) == "Import a Digital ID"
                                       and h.find(w, role="text", name="File name:")), None),
                         "the file dialog of the import")
    h.set_text(h.control(chooser, "text", "File name:"), p12)
    h.click(chooser, "Open")
    file_field = h.control(form, "text", "Digital ID file (.p12, .pfx):")
    j.wait_for(lambda: h.text_of(file_field) == p12, "the chosen file in the import form")
    h.set_text(h.control(form, "password text", "Password:"), P12_PASSWORD)
    h.click(form, "OK")

    j.step("a passphrase of my own for its private key, typed twice")
    protect = app.window("Protect Your Digital ID")
    fields = h.find_all(protect, role="password text", pred=lambda f: h.has_state(f, "showing"))
    j.check(len(fields) == 2, "the new passphrase is asked in %d fields" % len(fields))
    for field in fields:
        h.set_text(field, PASSPHRASE)
    h.click(protect, "OK")
    app.no_window("Protect Your Digital ID")

    j.step("the window says why the Digital ID cannot be used yet")
    warning = app.window("Warning", showing=re.compile(r"^Your Digital ID me@org\.example was imported"))
    said = " ".join(h.labels(warning))
    j.check("cannot be used yet: it was issued by an authority you do not trust" in said,
            "the warning says %r" % said)
    root_store = j.me.store("Root")
    trusted = os.listdir(root_store) if os.path.isdir(root_store) else []
    j.check(not any(n.endswith(".cer") for n in trusted), "an authority is trusted before I was asked: %s" % trusted)
    h.click(warning, "OK")

    j.step("the authority of the file is offered with its name and SHA-256 fingerprint; Yes trusts it")
    confirm = app.window("Confirm", showing=re.compile(r"Trust this authority for Digital IDs\?$"))
    question = "\n".join(h.labels(confirm))
    j.check("Orgatest Root Authority" in question, "the offer names no authority: %r" % question)
    shown = re.search(r"SHA-256 fingerprint:\s*([0-9A-F:\s]+?)\s*Trust it only", question)
    shown = re.sub(r"\s", "", shown.group(1)) if shown else None
    j.check(shown == root_fingerprint, "the fingerprint shown is %r, openssl says %s" % (shown, root_fingerprint))
    h.click(confirm, "Yes")
    app.no_window("Confirm")

    j.step("the imported Digital ID is shown with its issuer and chosen")
    email = h.control(opts, "text", "Email Address")
    j.wait_for(lambda: h.text_of(email).strip() == "me@org.example", "the options to show me@org.example")
    issuer = h.text_of(h.control(opts, "text", "Issuer")).strip()
    j.check("Orgatest Root Authority" in issuer, "the issuer shown is %r" % issuer)
    shown = h.text_of(h.control(opts, "text", "Thumbprint")).strip()
    j.check(shown == thumbprint, "the thumbprint shown is %r, the file's is %s" % (shown, thumbprint))
    share = h.button(opts, "Share Digital ID with someone...")
    j.wait_for(lambda: h.has_state(share, "enabled"), "Share Digital ID with someone... to be enabled", 5)
    h.click(opts, "OK")
    app.no_window("Your Digital ID Options")
    j.wait_for(lambda: thumbprint in h.name_of(h.control(main, "combo box", None)) or
               "me@org.example" in h.name_of(h.control(main, "combo box", None)),
               "the main window to show the imported Digital ID")

    j.step("on disk: the authority in my Root store, the certificate in MY, its key under my passphrase")
    roots = os.listdir(j.me.store("Root"))
    ca_sha1 = j.openssl("x509", "-in", ca, "-noout", "-fingerprint", "-sha1").split("=", 1)[1].strip().replace(":", "")
    j.check(ca_sha1 + ".cer" in roots, "no %s.cer in Root: %s" % (ca_sha1, roots))
    names = os.listdir(j.me.store("MY"))
    j.check(any(n.startswith(thumbprint) for n in names), "no %s in MY: %s" % (thumbprint, names))
    key = os.path.join(j.me.store("MY"), thumbprint + ".key")
    j.check(os.path.exists(key), "no private key beside the certificate in MY: %s" % names)
    opens = lambda password: subprocess.run(["openssl", "pkey", "-in", key, "-passin", "pass:" + password,
                                             "-noout"], capture_output=True).returncode == 0
    j.check(not opens(P12_PASSWORD), "the private key opens with the file's password")
    j.check(opens(PASSPHRASE), "the private key does not open with the passphrase I chose")
    listing = j.cli(j.me, "sealpost-certs", "list").stdout
    j.check("me@org.example" in listing, "sealpost-certs list does not show the import:\n%s" % listing)
    h.menu(main, "File", "Exit")
    j.check(app.wait_exit(30) == 0, "the program ended with %s" % app.proc.returncode)


h.run(journey, timeout=240)
