#!/usr/bin/env python3
"""A source-level gdb session on the real boot, as docs/real-firmware.md shows it.

The shipped modules (and the platform fixture) go into the IA32 firmware with `Ffs insert`, which
writes the gdb script beside the image; QEMU boots it under its gdb stub, and gdb, with nothing
but that script, stops at a module function by name, shows the backtrace through the modules'
own frames (from the twins' call frames), the locals, returns with `finish`, steps with `next`,
lists the source and prints the Setup record's type. Every wait is bounded; QEMU and gdb are
ended by their pids.

Exit status: 0 passed, 1 failed, 77 skipped (QEMU, the firmware or gdb missing).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

# peisim observe's driver: the same free port.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Tools", "peisim"))
import ObserveBoot  # noqa: E402

SESSION_SECONDS = 240  # QEMU reaches the modules in a few seconds on an idle machine

COMMANDS = """set pagination off
set confirm off
python
import time
for attempt in range(80):
    try:
        gdb.execute("target remote 127.0.0.1:%(port)d")
        break
    except gdb.error:
        if attempt == 79:
            raise
        time.sleep(0.25)
end
source %(script)s
break PmbusDeviceReady
continue
echo @@bt\\n
bt 6
echo @@locals\\n
info locals
delete
echo @@finish\\n
finish
break SetRailVoltage
continue
echo @@list\\n
list
echo @@next\\n
next
next
echo @@locals2\\n
info locals
echo @@ptype\\n
ptype SETUP_DATA
echo @@end\\n
kill
"""

# What the session must show, section by section (regular expressions).
EXPECTED = [
    ("start", r"Breakpoint 1, PmbusDeviceReady \(SmbusHost=0x[0-9a-f]+, SlaveAddress=.*\) at \S*PmbusTransport\.cpp:\d+"),
    ("bt", r"#0 +PmbusDeviceReady \("),
    ("bt", r"#1 +0x[0-9a-f]+ in ApplyVrOverrideRows \(.*\) at \S*VrOverride\.cpp:\d+"),
    ("bt", r"VrOnSmbusHostReady \(.*\) at \S*VrConfigPei\.cpp:\d+"),
    ("locals", r"Attempt = "),
    ("finish", r"ApplyVrOverrideRows \(.*\) at \S*VrOverride\.cpp:\d+"),
    ("finish", r"Value returned is \$\d+ = \d+"),
    ("finish", r"Breakpoint 2, SetRailVoltage \(.*\) at \S*RailVoltage\.cpp:\d+"),
    ("list", r"\d+\s+.*PmbusLocateHost\(PeiServices, &Host\)"),
    ("locals2", r"Host = 0x[0-9a-f]+"),
    ("locals2", r"Status = "),
    ("ptype", r"type = struct _SETUP_DATA \{"),
    ("ptype", r"UINT16 Vr0Droop;"),
]


def sections(log):
    out, name = {"start": ""}, "start"
    for line in log.splitlines():
        if line.startswith("@@"):
            name = line[2:].strip()
            out[name] = ""
        else:
            out[name] += line + "\n"
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--ffs", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--firmware", default="/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd")
    p.add_argument("--vars", default="/usr/share/OVMF/OVMF32_VARS_4M.fd")
    p.add_argument("--qemu", default=shutil.which("qemu-system-i386"))
    p.add_argument("--gdb", default=shutil.which("gdb"))
    p.add_argument("--apriori", action="append", default=[])
    p.add_argument("files", nargs="+")
    args = p.parse_args()
    missing = [what for what, ok in (("qemu-system-i386 (Debian qemu-system-x86)", args.qemu),
                                     ("the IA32 firmware (Debian ovmf-ia32)", os.path.exists(args.firmware)),
                                     ("gdb (Debian gdb)", args.gdb)) if not ok]
    if missing:
        print("skipped: missing " + ", ".join(missing))
        return 77
    os.makedirs(args.work, exist_ok=True)
    patched = os.path.join(args.work, "patched.fd")
    for suffix in ("", ".gdb", ".map"):
        if os.path.exists(patched + suffix):
            os.remove(patched + suffix)
    insert = [args.ffs, "insert"] + sum((["--apriori", a] for a in args.apriori), []) + [args.firmware, patched] + args.files
    r = subprocess.run(insert, capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        print("FAILED: Ffs insert: " + r.stderr)
        return 1
    script = patched + ".gdb"
    loads = [l for l in open(script).read().splitlines() if l.startswith("add-symbol-file")]
    if len(loads) != len(args.apriori):
        print("FAILED: the gdb script should load the twin of every shipped module:\n" + open(script).read())
        return 1
    vars_copy = os.path.join(args.work, "vars.fd")
    shutil.copyfile(args.vars, vars_copy)
    port = ObserveBoot.free_port()
    commands = os.path.join(args.work, "session.gdb")
    open(commands, "w").write(COMMANDS % {"port": port, "script": script})
    log_path = os.path.join(args.work, "session.log")
    qemu = subprocess.Popen(
        [args.qemu, "-machine", "q35,smm=on,accel=tcg", "-m", "256", "-nodefaults", "-display", "none",
         "-monitor", "none", "-global", "driver=cfi.pflash01,property=secure,value=on",
         "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + patched,
         "-drive", "if=pflash,format=raw,unit=1,file=" + vars_copy,
         "-serial", "null", "-gdb", "tcp:127.0.0.1:%d" % port, "-S"],
        stdout=subprocess.DEVNULL, stderr=open(os.path.join(args.work, "qemu-stderr.log"), "w"))
    gdb = None
    try:
        with open(log_path, "w") as log:
            gdb = subprocess.Popen([args.gdb, "-batch", "-nx", "-x", commands], stdout=log, stderr=subprocess.STDOUT)
            try:
                gdb.wait(timeout=SESSION_SECONDS)
            except subprocess.TimeoutExpired:
                print("FAILED: the session did not end within %d s; its log:\n%s" % (SESSION_SECONDS, open(log_path).read()))
                return 1
    finally:
        for proc in (gdb, qemu):
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait(timeout=30)
    log = open(log_path).read()
    parts = sections(log)
    problems = ["%s: no line matching %s" % (name, pattern) for name, pattern in EXPECTED
                if not re.search(pattern, parts.get(name, ""))]
    if problems:
        print("FAILED:\n  " + "\n  ".join(problems) + "\nthe session:\n" + log)
        return 1
    print("passed: breakpoint by name, backtrace, locals, finish, list, next and ptype at source level")
    return 0


if __name__ == "__main__":
    sys.exit(main())
