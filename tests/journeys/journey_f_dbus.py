#!/usr/bin/python3
"""Automation over D-Bus with a protected key: another program calls EncryptFileForRecip and
ExtractFileFromSealpostFile with gdbus; the bus starts Sealpost, which asks for the passphrase
in its own dialog."""
import os

import harness as h

BUS = "Sealpost.SealpostApp"
PATH = "/SealpostApp"
IFACE = "Sealpost.ISealpostApp"
PASSPHRASE = "automation passphrase 9"


def journey(j):
    j.step("my protected Digital ID and bob's, each trusting the other")
    my_id = j.create_id(j.me, "me@journey.example", "Mia Journey", PASSPHRASE)
    bob = j.profile("bob")
    bob_id = j.create_id(bob, "bob@journey.example", "Bob Correspondent", "bob's secret")
    j.give_cert(bob, bob_id, j.me)
    j.give_cert(j.me, my_id, bob)

    j.step("sealpost -REGSERVER registers the object for activation")
    r = j.cli(j.me, "sealpost", "-REGSERVER")
    service = os.path.join(j.me.data, "dbus-1", "services", BUS + ".service")
    j.check(os.path.exists(service), "no activation file %s (%s)" % (service, r.stdout + r.stderr))

    j.step("EncryptFileForRecip: the bus starts Sealpost, which asks for the passphrase")
    work = j.me.path("work")
    os.makedirs(work)
    report = os.path.join(work, "figures.csv")
    with open(report, "wb") as f:
        f.write(b"quarter;amount\n" + b"".join(b"Q%d;%d\n" % (i % 4 + 1, i * 37) for i in range(5000)))
    call = j.gdbus_call(BUS, PATH, IFACE + ".EncryptFileForRecip", report, "bob@journey.example")
    app = j.wait_for(lambda: j.bus_owner(BUS), "Sealpost to take its name on the bus", 30)
    j.wait_for(app.accessible, "the activated Sealpost on the accessibility bus", 30)
    ask = app.window("Passphrase of Your Digital ID", what="the passphrase dialog")
    message = " ".join(h.labels(ask))
    j.check("me@journey.example" in message, "the passphrase dialog says %r" % message)

    j.step("while the passphrase is asked, the bus answers and a later call waits its turn")
    ping = j.gdbus_call(BUS, PATH, "org.freedesktop.DBus.Peer.Ping", timeout=10)
    j.check(j.reply(ping, 15) == "()", "the ping was not answered while the dialog waits")
    later = j.gdbus_call(BUS, PATH, IFACE + ".HasTrustedDigitalID", "bob@journey.example")
    j.check(later.poll() is None, "a later call was answered before the one that waits for the user")
    h.set_text(h.control(ask, "password text", "Passphrase:"), PASSPHRASE)
    h.click(ask, "OK")
    answer = j.reply(call)
    j.check(answer == "()", "EncryptFileForRecip answered %r" % answer)
    container = report + ".sealpost"
    j.check(os.path.exists(container), "no container %s" % container)
    answer = j.reply(later)
    j.check(answer == "(true,)", "HasTrustedDigitalID answered %r after its turn" % answer)

    j.step("the passphrase dialog cancelled: the call answers with a D-Bus error")
    before = h.read_bytes(container)
    call = j.gdbus_call(BUS, PATH, IFACE + ".EncryptFileForRecip", report, "bob@journey.example")
    app = j.wait_for(lambda: j.bus_owner(BUS), "Sealpost to own its name on the bus", 30)
    j.wait_for(app.accessible, "Sealpost on the accessibility bus", 30)
    ask = app.window("Passphrase of Your Digital ID", what="the passphrase dialog of the new Sealpost")
    h.click(ask, "Cancel")
    j.wait_for(lambda: call.poll() is not None, "the declined call to answer", 30)
    out, err = call.communicate()
    j.check(call.returncode != 0 and "Sealpost.Error" in err,
            "the declined call answered %r / %r instead of a D-Bus error" % (out, err))
    j.check(h.read_bytes(container) == before, "the declined call changed the container")

    j.step("bob takes the file out with sealpost-cli")
    inbox = bob.path("inbox")
    os.makedirs(inbox)
    j.cli(bob, "sealpost-cli", "extract", container, "--dest", inbox, "--yes",
          "--passphrase-file", j.passphrase_file(bob, "bob's secret"))
    j.check(h.read_bytes(os.path.join(inbox, "figures.csv")) == h.read_bytes(report),
            "bob's copy differs from the file sent")

    j.step("bob answers; ExtractFileFromSealpostFile takes his file out beside the container")
    answer_file = bob.path("answer.txt")
    with open(answer_file, "wb") as f:
        f.write("Thanks, figures received. Grüße\n".encode() * 300)
    j.cli(bob, "sealpost-cli", "encrypt", answer_file, "--to", "me@journey.example", "--yes",
          "--passphrase-file", j.passphrase_file(bob, "bob's secret"))
    arrived = os.path.join(j.me.path("Downloads"), "answer.txt.sealpost")
    os.makedirs(os.path.dirname(arrived))
    os.rename(answer_file + ".sealpost", arrived)
    call = j.gdbus_call(BUS, PATH, IFACE + ".ExtractFileFromSealpostFile", arrived, "", "true")
    app = j.wait_for(lambda: j.bus_owner(BUS), "Sealpost to own its name on the bus", 30)
    j.wait_for(app.accessible, "Sealpost on the accessibility bus", 30)

    def answered_or_asked():
        if call.poll() is not None:
            return "answered"
        for w in app.windows():
            if h.name_of(w) == "Passphrase of Your Digital ID" and h.has_state(w, "showing"):
                return w
        return None
    asked = j.wait_for(answered_or_asked, "the call to end or the passphrase to be asked", 60)
    if asked != "answered":
        h.set_text(h.control(asked, "password text", "Passphrase:"), PASSPHRASE)
        h.click(asked, "OK")
    answer = j.reply(call)
    j.check(answer == "()", "ExtractFileFromSealpostFile answered %r" % answer)
    extracted = os.path.join(os.path.dirname(arrived), "answer.txt")
    j.check(os.path.exists(extracted) and h.read_bytes(extracted) == h.read_bytes(answer_file),
            "the extracted file %s does not hold bob's bytes" % extracted)


h.run(journey, timeout=240)
