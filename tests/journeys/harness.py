"""Set-up and helpers for the journeys: the built programs started as a user would start them,
in a scratch profile, under Xvfb with a session bus of their own and the accessibility bus,
driven through AT-SPI by window caption, role and visible name.

A journey script calls run(journey). The script first runs outside any bus: it makes the
scratch folders, starts Xvfb and runs itself again inside dbus-run-session; that second run
starts the accessibility bus, an SMTP server (msmtp is the "sendmail" on PATH), a stand-in
"thunderbird" that records its arguments, and then the journey. A failing step leaves a
screenshot and a dump of the accessible tree beside the test's log and says where they are.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
BIN = os.environ.get("SEALPOST_BIN") or os.path.join(SOURCE_DIR, "build", "bin")
PYTHON = "/usr/bin/python3"
INNER = "SEALPOST_JOURNEY_INNER"
POLL = 0.1


class StepFailed(Exception):
    pass


def _lang():
    try:
        locales = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    except OSError:
        locales = []
    return "en_US.UTF-8" if any(l.lower() in ("en_us.utf8", "en_us.utf-8") for l in locales) else "C.UTF-8"


class Profile:
    """The home, settings, stores and temporary folder of one person."""

    def __init__(self, root, name):
        self.name = name
        self.home = os.path.join(root, name)
        self.config = os.path.join(self.home, ".config")
        self.data = os.path.join(self.home, ".local", "share")
        self.cache = os.path.join(self.home, ".cache")
        self.runtime = os.path.join(self.home, "run")
        self.tmp = os.path.join(self.home, "tmp")
        for d in (self.config, self.data, self.cache, self.runtime, self.tmp):
            os.makedirs(d, exist_ok=True)
        os.chmod(self.runtime, 0o700)

    def env(self, base=None):
        env = dict(base if base is not None else os.environ)
        env.update(HOME=self.home, XDG_CONFIG_HOME=self.config, XDG_DATA_HOME=self.data,
                   XDG_CACHE_HOME=self.cache, XDG_RUNTIME_DIR=self.runtime, TMPDIR=self.tmp)
        return env

    @property
    def settings_file(self):
        return os.path.join(self.config, "Halvane", "registry", "HKEY_CURRENT_USER.reg")

    def store(self, name):
        return os.path.join(self.data, "Halvane", "CertStores", name)

    def path(self, *parts):
        return os.path.join(self.home, *parts)


# ---------------------------------------------------------------------------------------------
# The outer run: scratch folders, Xvfb, then the journey again inside dbus-run-session.

def _outer(name, timeout):
    # What an earlier run of this journey left here would pass for this run's evidence.
    for left in os.listdir(os.getcwd()):
        if left.startswith(name + ".") and left.endswith((".failure.png", ".tree.txt", ".log")):
            os.remove(left)
    root = tempfile.mkdtemp(prefix="journey-%s-" % name)
    os.chmod(root, 0o700)
    me = Profile(root, "me")
    os.makedirs(os.path.join(root, "bin"))
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    display = b""
    with os.fdopen(read_fd, "rb") as f:
        while not display.endswith(b"\n"):
            chunk = f.read(1)
            if not chunk:
                break
            display += chunk
    if not display.strip():
        print("Xvfb did not start", file=sys.stderr)
        return 1
    # The server said it is ready; its socket must take a connection before any program starts.
    import socket
    listening = False
    deadline = time.monotonic() + 10
    while not listening and time.monotonic() < deadline and xvfb.poll() is None:
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.connect("/tmp/.X11-unix/X" + display.decode().strip())
            listening = True
        except OSError:
            time.sleep(POLL)
        finally:
            probe.close()
    if not listening:
        print("Xvfb on :%s takes no connection" % display.decode().strip(), file=sys.stderr)
        return 1
    env = me.env()
    for var in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY",
                "SESSION_MANAGER", "XAUTHORITY", "LANGUAGE", "LC_ALL", "LC_MESSAGES"):
        env.pop(var, None)
    env.update({INNER: "1", "SEALPOST_JOURNEY_ROOT": root, "SEALPOST_JOURNEY_OUT": os.getcwd(),
                "DISPLAY": ":" + display.decode().strip(), "LANG": _lang(),
                "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                "PATH": os.path.join(root, "bin") + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
                "SEALPOST_BIN": os.path.abspath(BIN)})
    started = time.monotonic()
    # The session runs in a process group of its own: a journey that does not end in time is
    # ended with everything it started.
    session = subprocess.Popen(["dbus-run-session", "--", PYTHON, os.path.abspath(sys.argv[0])] + sys.argv[1:],
                               env=env, start_new_session=True)
    try:
        rc = session.wait(timeout)
    except subprocess.TimeoutExpired:
        print("journey %s: no end within %d s" % (name, timeout), file=sys.stderr)
        rc = 1
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(session.pid, sig)
            except ProcessLookupError:
                break
            try:
                session.wait(10)
                break
            except subprocess.TimeoutExpired:
                pass
    finally:
        xvfb.terminate()
        try:
            xvfb.wait(10)
        except subprocess.TimeoutExpired:
            xvfb.kill()
    print("journey %s: wall time %.1f s" % (name, time.monotonic() - started))
    if rc == 0:
        shutil.rmtree(root, ignore_errors=True)
    else:
        print("journey %s: scratch folders kept in %s" % (name, root))
    return rc


def run(journey, timeout=300):
    """Runs journey(j) with a Journey j; exits with its result."""
    name = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    if os.environ.get(INNER) != "1":
        sys.exit(_outer(name, timeout))
    j = Journey(name)
    rc = 1
    try:
        j.start_session()
        journey(j)
        rc = 0
        print("journey %s: passed" % name)
    except Exception as e:  # every failure of a step is reported the same way
        print("\njourney %s FAILED in step: %s\n%s" % (name, j.current_step, e), file=sys.stderr)
        traceback.print_exc()
        j.save_evidence()
    finally:
        j.stop()
    sys.exit(rc)


# ---------------------------------------------------------------------------------------------
# AT-SPI helpers.

_Atspi = None


def atspi():
    global _Atspi
    if _Atspi is None:
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        Atspi.init()
        # A frozen program must fail the step at its deadline, never hang the call.
        Atspi.set_timeout(3000, 10000)
        _Atspi = Atspi
    return _Atspi


def role_of(acc):
    try:
        return acc.get_role_name()
    except Exception:
        return "?"


def name_of(acc):
    try:
        return acc.get_name() or ""
    except Exception:
        return ""


def children(acc):
    try:
        n = acc.get_child_count()
    except Exception:
        return []
    out = []
    for i in range(min(n, 2000)):
        try:
            c = acc.get_child_at_index(i)
        except Exception:
            continue
        if c is not None:
            out.append(c)
    return out


def walk(acc, depth=0, max_depth=40):
    """Every descendant of acc (acc first), skipping parts that cannot be read."""
    yield acc
    if depth >= max_depth:
        return
    # Rows of big tables are read through the Table interface, not walked.
    if role_of(acc) in ("table", "tree table") and _child_count(acc) > 400:
        return
    for c in children(acc):
        yield from walk(c, depth + 1, max_depth)


def _child_count(acc):
    try:
        return acc.get_child_count()
    except Exception:
        return 0


def matches(value, want):
    if want is None:
        return True
    if isinstance(want, re.Pattern):
        return bool(want.search(value))
    if callable(want):
        return bool(want(value))
    return value == want


def find_all(root, role=None, name=None, pred=None):
    found = []
    for acc in walk(root):
        if acc is root:
            continue
        if matches(role_of(acc), role) and matches(name_of(acc), name) and (pred is None or pred(acc)):
            found.append(acc)
    return found


def find(root, role=None, name=None, pred=None):
    for acc in walk(root):
        if acc is root:
            continue
        if matches(role_of(acc), role) and matches(name_of(acc), name) and (pred is None or pred(acc)):
            return acc
    return None


def text_of(acc):
    """What a label, field or status line shows: its Text interface, else its name."""
    try:
        t = acc.get_text_iface()
        if t is not None:
            return t.get_text(0, t.get_character_count())
    except Exception:
        pass
    return name_of(acc)


def states(acc):
    try:
        return acc.get_state_set().get_states()
    except Exception:
        return []


def has_state(acc, state_name):
    A = atspi()
    return getattr(A.StateType, state_name.upper()) in states(acc)


def table_rows(table, showing_only=False):
    """The rows of a table as lists of cell texts, read through the Table interface; with
    showing_only, the rows a filter has not hidden."""
    t = table.get_table_iface()
    if t is None:
        return []
    rows = []
    for r in range(t.get_n_rows()):
        row = []
        first = t.get_accessible_at(r, 0)
        if showing_only and (first is None or not has_state(first, "showing")):
            continue
        for c in range(t.get_n_columns()):
            cell = t.get_accessible_at(r, c)
            row.append(text_of(cell) if cell is not None else "")
        rows.append(row)
    return rows


def select_row(table, first_cell):
    """Selects the table's row whose first cell reads first_cell, as a click on it would."""
    t = table.get_table_iface()
    for r in range(t.get_n_rows()):
        cell = t.get_accessible_at(r, 0)
        if cell is not None and text_of(cell) == first_cell:
            t.add_row_selection(r)
            return
    raise StepFailed("no row %r in the table" % first_cell)


def table_headers(table):
    t = table.get_table_iface()
    out = []
    for c in range(t.get_n_columns()):
        h = t.get_column_header(c)
        out.append(name_of(h) if h is not None else t.get_column_description(c) or "")
    return out


def dump_tree(acc, out, depth=0, max_depth=30):
    if depth > max_depth:
        return
    extra = ""
    try:
        t = acc.get_text_iface()
        if t is not None:
            s = t.get_text(0, min(t.get_character_count(), 200))
            if s and s != name_of(acc):
                extra = " text=%r" % s
    except Exception:
        pass
    try:
        desc = acc.get_description() or ""
    except Exception:
        desc = ""
    st = ",".join(s.value_nick for s in states(acc) if s.value_nick in
                  ("focused", "checked", "selected", "enabled", "showing", "modal", "active"))
    out.write("%s[%s] %r%s%s {%s}\n" % ("  " * depth, role_of(acc), name_of(acc), extra,
                                        (" desc=%r" % desc) if desc else "", st))
    if role_of(acc) in ("table", "tree table") and _child_count(acc) > 200:
        out.write("%s  (%d children left out)\n" % ("  " * depth, _child_count(acc)))
        return
    for c in children(acc):
        dump_tree(c, out, depth + 1, max_depth)


# ---------------------------------------------------------------------------------------------
# The journey.

class App:
    """A started program: its process and its accessible application."""

    def __init__(self, journey, proc, args, log):
        self.j = journey
        self.proc = proc
        self.args = args
        self.log = log
        self._acc = None

    @property
    def pid(self):
        return self.proc.pid

    def accessible(self):
        A = atspi()
        desktop = A.get_desktop(0)
        for app in children(desktop):
            try:
                if app.get_process_id() == self.proc.pid:
                    self._acc = app
                    return app
            except Exception:
                continue
        return None

    def windows(self):
        app = self.accessible()
        if app is None:
            return []
        try:
            app.clear_cache()
        except Exception:
            pass
        return [w for w in children(app) if role_of(w) in ("frame", "dialog", "window", "alert", "file chooser")]

    def error_shown(self, windows=None, but=None):
        """The text of the program's error dialog (the one with "Details >>") if one is shown,
        leaving out windows whose caption matches `but` (the one waited for)."""
        for w in windows if windows is not None else self.windows():
            if but is not None and matches(name_of(w), but):
                continue
            if has_state(w, "showing") and find(w, role="push button", name=re.compile(r"^Details (>>|<<)$")):
                texts = [text_of(a) for a in find_all(w, pred=lambda a: role_of(a) in ("label", "text")
                                                       and has_state(a, "showing"))]
                return "%s: %s" % (name_of(w), " / ".join(t for t in texts if t))
        return None

    def window(self, caption, timeout=30, what=None, showing=None):
        """Waits for a shown top-level window whose caption matches (and which shows a label or
        control with the visible name `showing`, where two windows share a caption). An error
        dialog of the program that shows up instead fails the step with its text."""
        def look():
            windows = self.windows()
            for w in windows:
                if matches(name_of(w), caption) and has_state(w, "showing") and (
                        showing is None or find(w, name=showing, pred=lambda a: has_state(a, "showing"))):
                    return w
            error = self.error_shown(windows, but=caption)
            if error:
                raise StepFailed("the program shows an error instead of %s: %s"
                                 % (what or "the window %r" % (caption,), error))
            if self.proc.poll() is not None:
                raise StepFailed("the program ended (exit %s) before %s appeared" %
                                 (self.proc.returncode, what or "the window %r" % (caption,)))
            return None
        return self.j.wait_for(look, what or "a window with the caption %r" % (caption,), timeout)

    def no_window(self, caption, timeout=30):
        def gone():
            windows = self.windows()
            error = self.error_shown(windows, but=caption)
            if error:
                raise StepFailed("the program shows an error: %s" % error)
            return not any(matches(name_of(w), caption) and has_state(w, "showing") for w in windows)
        return self.j.wait_for(gone, "the window %r to close" % (caption,), timeout)

    def wait_exit(self, timeout=30):
        self.j.wait_for(lambda: self.proc.poll() is not None, "the program to end", timeout)
        return self.proc.returncode


class Running:
    """A process the journey did not start itself (a program the bus activated), by its id."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def poll(self):
        if self.returncode is None and not os.path.exists("/proc/%d" % self.pid):
            self.returncode = "gone"
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                if f.read().split(")")[-1].split()[0] == "Z":
                    self.returncode = "gone"
        except OSError:
            pass
        return self.returncode

    def terminate(self):
        try:
            os.kill(self.pid, 15)
        except OSError:
            pass

    kill = terminate

    def wait(self, timeout=None):
        deadline = time.monotonic() + (timeout or 30)
        while self.poll() is None:
            if time.monotonic() > deadline:
                raise subprocess.TimeoutExpired(str(self.pid), timeout)
            time.sleep(POLL)
        return self.returncode


class Journey:
    def __init__(self, name):
        self.name = name
        self.root = os.environ["SEALPOST_JOURNEY_ROOT"]
        self.out = os.environ.get("SEALPOST_JOURNEY_OUT", os.getcwd())
        self.bin = os.environ.get("SEALPOST_BIN", BIN)
        self.me = Profile(self.root, "me")
        self.env = dict(os.environ)
        self.env.pop(INNER, None)
        self.current_step = "set-up"
        self.started = time.monotonic()
        self.apps = []
        self.inbox = os.path.join(self.root, "smtp-inbox")
        self.compose_log = os.path.join(self.root, "compose.jsonl")
        self._smtp = None
        self._log_count = 0

    # -- steps and waiting --------------------------------------------------------------------
    def step(self, text):
        self.current_step = text
        print("[%6.1f s] %s" % (time.monotonic() - self.started, text), flush=True)

    def wait_for(self, fn, what, timeout=30):
        deadline = time.monotonic() + timeout
        last_error = None
        while True:
            try:
                value = fn()
                if value:
                    return value
            except StepFailed:
                raise
            except Exception as e:  # the tree changes under us; the next look may succeed
                last_error = e
            if time.monotonic() > deadline:
                raise StepFailed("waited %d s for %s%s" % (timeout, what,
                                 "" if last_error is None else " (last error: %s)" % last_error))
            time.sleep(POLL)

    def expect_status(self, window, text, timeout=30):
        """Waits for the status line to tell text (what a screen reader hears of it)."""
        self.wait_for(lambda: text in (status_text(window) or ""),
                      "the status line to show %r (it shows %r)" % (text, status_text(window)), timeout)

    def check(self, condition, message):
        if not condition:
            raise StepFailed(message)

    # -- the session ----------------------------------------------------------------------------
    def start_session(self):
        self.step("accessibility bus, SMTP server, stand-in mail programs")
        # Asking the session bus for the accessibility bus's address starts it (the bus
        # activates at-spi-bus-launcher, which launches the accessibility bus).
        self.wait_for(lambda: self._gdbus(["call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                                           "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"]),
                      "the accessibility bus", 20)
        self.check(self._gdbus(["call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                                "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status",
                                "IsEnabled", "<true>"]) is not None, "could not switch accessibility on")
        atspi()
        self._start_smtp()
        self._write_stand_ins()

    def _gdbus(self, args):
        r = subprocess.run(["gdbus"] + args, env=self.env, capture_output=True, text=True, timeout=20)
        return r.stdout if r.returncode == 0 else None

    def _start_smtp(self):
        os.makedirs(self.inbox, exist_ok=True)
        self._smtp = subprocess.Popen([PYTHON, os.path.join(SOURCE_DIR, "tests", "mail", "smtp_sink.py"), self.inbox],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=self.env)
        port = int(self._smtp.stdout.readline().strip())
        rc = self.me.path(".msmtprc")
        with open(rc, "w") as f:
            f.write("defaults\nauth off\ntls off\naccount default\nhost 127.0.0.1\nport %d\n"
                    "from me@journey.example\n" % port)
        os.chmod(rc, 0o600)

    def _write_stand_ins(self):
        bindir = os.path.join(self.root, "bin")
        sendmail = os.path.join(bindir, "sendmail")
        with open(sendmail, "w") as f:
            f.write("#!/bin/sh\nexec /usr/bin/msmtp \"$@\"\n")
        thunderbird = os.path.join(bindir, "thunderbird")
        with open(thunderbird, "w") as f:
            f.write("#!%s\nimport json, sys\nwith open(%r, 'a') as f:\n"
                    "    f.write(json.dumps(sys.argv[1:]) + '\\n')\n" % (PYTHON, self.compose_log))
        for p in (sendmail, thunderbird):
            os.chmod(p, 0o755)

    def stop(self):
        for app in self.apps:
            if app.proc.poll() is None:
                app.proc.terminate()
                try:
                    app.proc.wait(5)
                except subprocess.TimeoutExpired:
                    app.proc.kill()
                    app.proc.wait()
        if self._smtp is not None:
            self._smtp.stdin.close()
            try:
                self._smtp.wait(10)
            except subprocess.TimeoutExpired:
                self._smtp.kill()

    # -- evidence of a failure -------------------------------------------------------------------
    def save_evidence(self):
        png = os.path.join(self.out, "%s.failure.png" % self.name)
        tree = os.path.join(self.out, "%s.tree.txt" % self.name)
        try:
            subprocess.run(["import", "-window", "root", png], env=self.env, timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            print("screenshot: %s" % png, file=sys.stderr)
        except Exception as e:
            print("no screenshot: %s" % e, file=sys.stderr)
        try:
            with open(tree, "w") as f:
                f.write("failed step: %s\n" % self.current_step)
                for app in self.apps:
                    f.write("\n== %s (pid %d, %s)\n" % (" ".join(app.args), app.pid,
                                                        "running" if app.proc.poll() is None
                                                        else "ended with %s" % app.proc.returncode))
                    for w in app.windows():
                        dump_tree(w, f)
                    f.write("-- its output (%s):\n" % app.log)
                    try:
                        with open(app.log, errors="replace") as lf:
                            f.write(lf.read()[-4000:])
                    except OSError:
                        pass
            print("accessible tree: %s" % tree, file=sys.stderr)
        except Exception as e:
            print("no tree dump: %s" % e, file=sys.stderr)

    def dump(self, app, path=None):
        """Writes the accessible tree of app's windows (for exploring)."""
        import io
        buf = io.StringIO()
        for w in app.windows():
            dump_tree(w, buf)
        if path:
            with open(path, "w") as f:
                f.write(buf.getvalue())
        return buf.getvalue()

    # -- programs ----------------------------------------------------------------------------------
    def profile(self, name):
        """Another person's profile; msmtp sends their mail to the same SMTP server."""
        profile = Profile(self.root, name)
        shutil.copy2(self.me.path(".msmtprc"), profile.path(".msmtprc"))
        return profile

    def program(self, name):
        return os.path.join(self.bin, name)

    def start(self, args=(), program="sealpost", profile=None, extra_env=None):
        self._log_count += 1
        log = os.path.join(self.out, "%s.%s.%d.log" % (self.name, program, self._log_count))
        env = (profile or self.me).env(self.env)
        env.update(extra_env or {})
        with open(log, "w") as lf:
            proc = subprocess.Popen([self.program(program)] + list(args), env=env, stdout=lf, stderr=subprocess.STDOUT)
        app = App(self, proc, [program] + list(args), log)
        self.apps.append(app)

        def shown():
            if proc.poll() is not None:
                with open(log, errors="replace") as lf:
                    tail = lf.read()[-1500:]
                raise StepFailed("%s ended (exit %s) before it showed a window; its output:\n%s"
                                 % (program, proc.returncode, tail))
            return app.accessible()
        self.wait_for(shown, "%s to appear on the accessibility bus" % program, 30)
        return app

    def bus_owner(self, bus_name):
        """The program that owns a name on the session bus, as an App (None while nobody does)."""
        out = self._gdbus(["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                           "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                           bus_name])
        m = re.search(r"uint32 (\d+)", out or "")
        if not m:
            return None
        pid = int(m.group(1))
        for app in self.apps:
            if app.pid == pid:
                return app
        app = App(self, Running(pid), ["(activated by the bus) %s" % bus_name], "/proc/%d/fd/1" % pid)
        self.apps.append(app)
        return app

    def gdbus_call(self, dest, path, method, *args, timeout=120):
        """Starts "gdbus call" in the background; the returned process gives the reply."""
        return subprocess.Popen(["gdbus", "call", "--session", "--timeout", str(timeout), "--dest", dest,
                                 "--object-path", path, "--method", method] + list(args),
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def reply(self, call, timeout=60):
        """The answer of a call started with gdbus_call, waited for with a deadline."""
        self.wait_for(lambda: call.poll() is not None, "the answer of the D-Bus call", timeout)
        out, err = call.communicate()
        if call.returncode != 0:
            raise StepFailed("the D-Bus call failed: %s%s" % (out, err))
        return out.strip()

    def answer_passphrase(self, app, passphrase, name=None, timeout=30):
        """Waits for the question for the passphrase of one's own Digital ID and answers it."""
        ask = app.window("Passphrase of Your Digital ID", timeout, what="the passphrase dialog")
        if name:
            text = " ".join(labels(ask))
            self.check(name in text, "the passphrase dialog does not name %s: %r" % (name, text))
        fields = find_all(ask, role="password text", pred=lambda f: has_state(f, "showing"))
        self.check(len(fields) == 1, "the passphrase is asked in %d fields" % len(fields))
        set_text(fields[0], passphrase)
        click(ask, "OK")
        return ask

    def ignore_cert_issue(self, app, issued_to, issue="not valid"):
        """The warning about a sender's Digital ID nobody vouches for: checks whom and what it
        names, then goes on with "Ignore the issue for now."."""
        warning = app.window("Sealpost Security Warning", what="the warning about the sender's Digital ID",
                             showing="Issue with Digital ID:")
        shown = text_of(control(warning, "text", "Digital ID issued to:"))
        self.check(shown == issued_to, "the warning names %r, not %r" % (shown, issued_to))
        said = text_of(control(warning, "text", "Issue with Digital ID:"))
        self.check(issue in said, "the issue shown is %r" % said)
        ignore = control(warning, "check box", "Ignore the issue for now.")
        press(ignore)
        self.wait_for(lambda: has_state(ignore, "checked"), "'Ignore the issue for now.' to be checked", 5)
        click(warning, "OK")

    def cli(self, profile, program, *args, input=None, check=True):
        """Runs sealpost-cli or sealpost-certs as a person, without a display."""
        env = profile.env(self.env)
        env["QT_QPA_PLATFORM"] = "offscreen"
        env.pop("DISPLAY", None)
        r = subprocess.run([self.program(program)] + list(args), env=env, input=input,
                           capture_output=True, text=True, timeout=120)
        if check and r.returncode != 0:
            raise StepFailed("%s %s failed (%d): %s%s" % (program, " ".join(args), r.returncode, r.stdout, r.stderr))
        return r

    def openssl(self, *args):
        r = subprocess.run(["openssl"] + list(args), capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise StepFailed("openssl %s failed: %s%s" % (" ".join(args), r.stdout, r.stderr))
        return r.stdout

    def passphrase_file(self, profile, passphrase):
        path = profile.path("passphrase.txt")
        with open(path, "w") as f:
            f.write(passphrase + "\n")
        os.chmod(path, 0o600)
        return path

    def create_id(self, profile, email, name, passphrase):
        """A self-signed Digital ID made with sealpost-certs, its key under the passphrase."""
        r = self.cli(profile, "sealpost-certs", "create-self-signed", "--email", email, "--name", name,
                     "--passphrase-file", self.passphrase_file(profile, passphrase))
        m = re.search(r"Created ([0-9A-F]{40})", r.stdout)
        self.check(m, "no thumbprint in: %s" % r.stdout)
        return m.group(1)

    def export_cert(self, profile, thumbprint, store="MY"):
        pem = os.path.join(self.root, "%s-%s.pem" % (profile.name, thumbprint[:8]))
        with open(pem, "w") as f:
            f.write(self.cli(profile, "sealpost-certs", "export", thumbprint, "--store", store).stdout)
        return pem

    def give_cert(self, owner, thumbprint, to, trust="always"):
        """Imports owner's certificate into the profile to and marks it trusted."""
        self.cli(to, "sealpost-certs", "import", self.export_cert(owner, thumbprint))
        if trust:
            self.cli(to, "sealpost-certs", "trust", thumbprint, trust)

    def me_and_bob(self, passphrase, bob_passphrase):
        """My Digital ID (me@journey.example, protected by passphrase) and bob's in a profile of
        his own, his in my address book and trusted; returns my thumbprint, bob's profile and his
        thumbprint."""
        my_id = self.create_id(self.me, "me@journey.example", "Mia Journey", passphrase)
        bob = self.profile("bob")
        bob_id = self.create_id(bob, "bob@journey.example", "Bob Correspondent", bob_passphrase)
        self.give_cert(bob, bob_id, self.me)
        return my_id, bob, bob_id

    def document(self, name, size, profile=None):
        """A file of `size` random bytes in the profile's Documents folder; returns its path."""
        docs = (profile or self.me).path("Documents")
        os.makedirs(docs, exist_ok=True)
        path = os.path.join(docs, name)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        return path

    def export_key_pem(self, profile, thumbprint, passphrase):
        """The person's certificate and private key as PEM files for openssl."""
        p12 = os.path.join(self.root, "%s.p12" % profile.name)
        pw = os.path.join(self.root, "%s.p12pw" % profile.name)
        with open(pw, "w") as f:
            f.write("p12-export\n")
        os.chmod(pw, 0o600)
        if os.path.exists(p12):
            os.remove(p12)
        self.cli(profile, "sealpost-certs", "export", thumbprint, "--with-key", "--out", p12,
                 "--password-file", pw, "--passphrase-file", self.passphrase_file(profile, passphrase))
        key = os.path.join(self.root, "%s.key.pem" % profile.name)
        cert = os.path.join(self.root, "%s.cert.pem" % profile.name)
        subprocess.run(["openssl", "pkcs12", "-in", p12, "-passin", "pass:p12-export", "-nodes", "-nocerts",
                        "-out", key], check=True, capture_output=True)
        subprocess.run(["openssl", "pkcs12", "-in", p12, "-passin", "pass:p12-export", "-nokeys", "-clcerts",
                        "-out", cert], check=True, capture_output=True)
        return cert, key

    # -- mail that arrived -------------------------------------------------------------------------
    def mails(self):
        names = sorted(n for n in os.listdir(self.inbox) if n.endswith(".json"))
        out = []
        for n in names:
            base = os.path.join(self.inbox, n[:-5])
            with open(base + ".json") as f:
                env = json.load(f)
            with open(base + ".eml", "rb") as f:
                env["raw"] = f.read()
            out.append(env)
        return out

    def compose_calls(self):
        if not os.path.exists(self.compose_log):
            return []
        with open(self.compose_log) as f:
            return [json.loads(line) for line in f if line.strip()]


# ---------------------------------------------------------------------------------------------
# Acting on controls.

def press(acc, action=None):
    """Presses a button or menu item. An action that opens a modal dialog answers only when the
    dialog closes, so the call is made with a short timeout and the caller waits for the dialog."""
    A = atspi()
    act = acc.get_action_iface()
    if act is None:
        raise StepFailed("%s %r cannot be pressed" % (role_of(acc), name_of(acc)))
    index = 0
    if action is not None:
        for i in range(act.get_n_actions()):
            if act.get_action_name(i) == action:
                index = i
    A.set_timeout(800, 800)
    t0 = time.monotonic()
    try:
        act.do_action(index)
    except Exception as e:
        if "imeout" not in str(e) and "NoReply" not in str(e):
            raise
    finally:
        A.set_timeout(3000, 10000)
        if os.environ.get("JOURNEY_TRACE"):
            print("   press %r took %.1f s" % (name_of(acc), time.monotonic() - t0))


def set_text(acc, text):
    """Types text into a field (replacing what it held) and checks what landed."""
    e = acc.get_editable_text_iface()
    if e is None:
        raise StepFailed("%s %r takes no text" % (role_of(acc), name_of(acc)))
    e.set_text_contents(text)
    if role_of(acc) == "password text":
        return  # its text is not shown; the dialog's OK button tells whether it landed
    landed = text_of(acc)
    if landed != text:
        raise StepFailed("typed %r into %r, it shows %r" % (text, name_of(acc), landed))


def unquote(text):
    return urllib.parse.unquote(text)


def file_url_path(url):
    return urllib.request.url2pathname(urllib.parse.urlparse(url).path)


def parse_compose(args):
    """The fields of a Thunderbird "-compose" argument: comma-separated key='value' pairs."""
    try:
        spec = args[args.index("-compose") + 1]
    except (ValueError, IndexError):
        raise StepFailed("no -compose argument in %r" % (args,))
    fields = {}
    for m in re.finditer(r"(\w+)=(?:'((?:[^']|'')*)'|([^,]*))(?:,|$)", spec):
        fields[m.group(1)] = m.group(2) if m.group(2) is not None else m.group(3)
    return fields


class Texts:
    """The program's texts in one language, read from its translation table by their ids
    (e.g. "SealpostMainFrm_SMenuTools"), as a user sees them: without the "&" of the access key."""

    def __init__(self, language="English"):
        import csv
        self.language = language
        with open(os.path.join(SOURCE_DIR, "translations", "sealpost.DEU.csv"), encoding="utf-8-sig",
                  newline="") as f:
            self._rows = {row["TranID"]: row for row in csv.DictReader(f)}

    def raw(self, tran_id):
        row = self._rows.get(tran_id)
        if row is None:
            raise KeyError("no text %s in the translation table" % tran_id)
        return row["TranValue"] if self.language == "German" else row["RefValue"]

    def __call__(self, tran_id, *args):
        text = re.sub(r"&(.)", r"\1", self.raw(tran_id))
        for a in args:
            text = text.replace("%s", a, 1)
        return text


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def menu(window, *path):
    """Chooses a menu item by the visible names on its path ("Tools", "Your Digital ID Options...")."""
    bar = find(window, role="menu bar")
    if bar is None:
        raise StepFailed("no menu bar in %r" % name_of(window))
    node = bar
    for i, label in enumerate(path):
        items = [c for c in children(node) if role_of(c) == "menu item"] if node is bar else \
            [c for m in children(node) if role_of(m) == "popup menu" for c in children(m)]
        item = next((c for c in items if name_of(c) == label), None)
        if item is None:
            raise StepFailed("no menu item %r under %r (there are: %s)" %
                             (label, " > ".join(path[:i]) or "the menu bar", [name_of(c) for c in items]))
        node = item
    if not has_state(node, "enabled"):
        raise StepFailed("the menu item %r is disabled" % " > ".join(path))
    press(node)


def control(window, role, name, timeout=10, journey=None):
    """A control of the window by role and visible name, waited for while the window fills."""
    deadline = time.monotonic() + timeout
    while True:
        acc = find(window, role=role, name=name)
        if acc is not None:
            return acc
        if time.monotonic() > deadline:
            raise StepFailed("no %s named %r in the window %r" % (role, name, name_of(window)))
        time.sleep(POLL)


def button(window, name, timeout=10):
    return control(window, "push button", name, timeout)


def click(window, name, timeout=10):
    """Presses the push button with this visible name once it is enabled."""
    b = button(window, name, timeout)
    deadline = time.monotonic() + timeout
    while not has_state(b, "enabled"):
        if time.monotonic() > deadline:
            raise StepFailed("the button %r in %r stays disabled" % (name, name_of(window)))
        time.sleep(POLL)
    press(b)


# The screen the journeys run on (Xvfb's first screen, as started above).
SCREEN = (0, 0, 1280, 1024)


def extents(acc):
    """Where acc lies on the screen, as (x, y, width, height): AT-SPI's Component interface."""
    A = atspi()
    r = acc.get_component_iface().get_extents(A.CoordType.SCREEN)
    return (r.x, r.y, r.width, r.height)


def _inside(inner, outer):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    return ox <= x and oy <= y and x + w <= ox + ow and y + h <= oy + oh


def check_fits(j, window, over=None):
    """A window as the user should see it: inside the screen, wide enough for its caption (about
    9 pixels a character beside the caption bar's icon and buttons) and for every label it
    shows, and, given its parent, lying over it: centred on it, and inside it where it is the
    smaller of the two."""
    caption = name_of(window)
    box = extents(window)
    j.check(_inside(box, SCREEN), "the window %r at %r is not inside the screen %r" % (caption, box, SCREEN))
    j.check(box[2] >= 9 * len(caption) + 4 * 24,
            "the window %r is %d pixels wide, too narrow for its caption" % (caption, box[2]))
    for label in find_all(window, role="label", pred=lambda a: has_state(a, "showing")):
        lx, ly, lw, lh = extents(label)
        j.check(lw > 0 and lh > 0 and _inside((lx, ly, lw, lh), box),
                "the label %r of %r at %r is not inside the window at %r" % (text_of(label)[:40], caption,
                                                                              (lx, ly, lw, lh), box))
    if over is not None:
        parent = extents(over)
        cx, cy = box[0] + box[2] // 2, box[1] + box[3] // 2
        px, py = parent[0] + parent[2] // 2, parent[1] + parent[3] // 2
        j.check(abs(cx - px) <= 2 and abs(cy - py) <= 2,
                "the window %r at %r is not centred over %r at %r" % (caption, box, name_of(over), parent))
        if box[2] <= parent[2] and box[3] <= parent[3]:
            j.check(_inside(box, parent), "the window %r at %r lies partly outside %r at %r"
                    % (caption, box, name_of(over), parent))


def check_text_shown(j, edit):
    """A multi-line text shows its last character inside its own extents, or its scroll bar."""
    bar = find(edit, role="scroll bar", pred=lambda a: has_state(a, "showing"))
    if bar is not None:
        return
    A = atspi()
    t = edit.get_text_iface()
    n = t.get_character_count()
    if n == 0:
        return
    last = t.get_character_extents(n - 1, A.CoordType.SCREEN)
    x, y, w, h = extents(edit)
    j.check(last.y >= y and last.y + last.height <= y + h,
            "the end of %r (%r) lies at %d..%d, outside the text shown at %d..%d and no scroll bar shows"
            % (name_of(edit), text_of(edit)[-30:], last.y, last.y + last.height, y, y + h))


def labels(window):
    """The texts of every label of the window, in order."""
    return [text_of(l) for l in find_all(window, role="label")]


def unpack_payload(data):
    """A container's signed content as openssl gives it: the manifest (UTF-16LE key=value lines,
    each part preceded by its little-endian 64-bit length) and the file's bytes (None where the
    container carries no file, as a shared Digital ID)."""
    import struct
    n = struct.unpack_from("<Q", data, 0)[0]
    manifest_text = data[8:8 + n].decode("utf-16-le")
    pos = 8 + n
    content = None
    if len(data) >= pos + 8:
        size = struct.unpack_from("<Q", data, pos)[0]
        content = data[pos + 8:pos + 8 + size]
    manifest = dict(line.split("=", 1) for line in manifest_text.split("\r\n") if "=" in line)
    return manifest, content


FILE_NAME_FIELD = re.compile(r"^(File name|Dateiname):$")


FOLDER_FIELD = re.compile(r"^(Directory|Verzeichnis):$")


def choose_folder(app, caption, path, timeout=30):
    """Answers a folder dialog by typing the folder's full path into its field."""
    return choose_file(app, caption, path, accept=("Choose", "Auswählen"), timeout=timeout, field=FOLDER_FIELD)


def choose_file(app, caption, path, accept=("Open", "Save", "Öffnen", "Speichern"), timeout=30,
                field=FILE_NAME_FIELD):
    """Answers a file dialog by typing the full path into its file name field."""
    dialog = app.window(caption, timeout, what="the file dialog %r" % caption, showing=field)
    field = control(dialog, "text", field)
    set_text(field, path)
    for name in accept:
        b = find(dialog, role="push button", name=name)
        if b is not None:
            deadline = time.monotonic() + 10
            while not has_state(b, "enabled") and time.monotonic() < deadline:
                time.sleep(POLL)
            press(b)
            return dialog
    raise StepFailed("no %s button in the file dialog %r" % (" or ".join(accept), caption))


# The accessible name of the status line itself (English, German), which is not a message.
STATUS_NAMES = ("Status", "Statuszeile", "Statusleiste")


def status_text(window):
    """What the status line of a main window shows, or None where it only tells its own name."""
    bar = find(window, role="status bar")
    if bar is None:
        return None
    shown = [text_of(c) for c in children(bar) if has_state(c, "showing")]
    own = text_of(bar)
    if own in STATUS_NAMES:
        own = ""
    texts = [t for t in [own] + shown if t]
    return " | ".join(texts) if texts else None
