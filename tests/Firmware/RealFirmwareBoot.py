#!/usr/bin/env python3
"""The modules under a real PEI core: Debian's IA32 OVMF firmware, booted in QEMU.

Puts VrConfigPei and ClockGenPei (listed in the PEI apriori file, so the core runs them in place,
before memory, at the addresses Ffs insert rebased them to) and the platform fixture (not listed:
the core dispatches it after memory, from a copy it relocates) into a copy of the firmware, boots
it under QEMU's gdb stub, and checks what the machine shows against peisim's trace of the scenario
that describes this machine:

  - calls into the modules and their returns (gdb: hardware breakpoints at the entry points,
    callbacks and services from the rebased images and link maps; EAX at the return address);
  - the PEI services the modules call, with their GUIDs and the statuses the real core returns;
  - the SMBus transfers (the fixture's log on the debug console port 0x402);
  - the modules' port accesses (QEMU's memory_region_ops trace events, on only while module
    code runs);
  - and that the firmware still reaches the UEFI shell.

Every wait is bounded; a hang fails with the last lines of the logs. Exit status 0: passed;
1: failed (each difference as expected/seen); 77: skipped (QEMU, the firmware or gdb missing).
"""
import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time

SKIP = 77
OVMF_CODE = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF32_VARS_4M.fd"
VARIABLE_PPI = "2AB86EF5-ECB5-4134-B556-3854CA1FE1B4"
LOG_PORT = 0x402
BOOT_SECONDS = 240  # the whole boot under gdb; about 35 s on an idle machine
SHELL_GRACE_SECONDS = 5

STATUS_NAMES = {0: "EFI_SUCCESS", 1: "EFI_LOAD_ERROR", 2: "EFI_INVALID_PARAMETER", 3: "EFI_UNSUPPORTED",
                4: "EFI_BAD_BUFFER_SIZE", 5: "EFI_BUFFER_TOO_SMALL", 6: "EFI_NOT_READY", 7: "EFI_DEVICE_ERROR",
                8: "EFI_WRITE_PROTECTED", 9: "EFI_OUT_OF_RESOURCES", 14: "EFI_NOT_FOUND", 16: "EFI_NO_RESPONSE",
                18: "EFI_TIMEOUT", 21: "EFI_ABORTED", 27: "EFI_CRC_ERROR"}


def status_name(value):
    if value == 0:
        return "EFI_SUCCESS"
    if value & 0x80000000 and (value & 0x7FFFFFFF) in STATUS_NAMES:
        return STATUS_NAMES[value & 0x7FFFFFFF]
    return "0x%08X" % value


def fail(lines):
    for line in lines:
        print(line)
    sys.exit(1)


def tail(path, count=15):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
    except OSError:
        return ["  (%s: not written)" % os.path.basename(path)]
    text = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", text)
    lines = [l for l in text.replace("\r", "\n").split("\n") if l.strip()]
    return ["  %s: %s" % (os.path.basename(path), l) for l in lines[-count:]] or ["  (%s: empty)" % os.path.basename(path)]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def link_map(path):
    """Plain function name -> RVA, from an lld-link map."""
    symbols = {}
    for line in open(path):
        m = re.match(r"\s*[0-9a-fA-F]{4}:[0-9a-fA-F]{8}\s+(\S+)\s+([0-9a-fA-F]{16})\s", line)
        if not m:
            continue
        name = m.group(1)
        if name.startswith("_"):
            name = name[1:].split("@")[0]
        elif name.startswith("?"):
            name = name[1:].split("@")[0]
        symbols.setdefault(name, int(m.group(2), 16))
    return symbols


def te_size_of_image(path):
    te = open(path, "rb").read()
    sections = te[4]
    size = 0
    for i in range(sections):
        at = 40 + 40 * i
        virtual_size = int.from_bytes(te[at + 8:at + 12], "little")
        virtual_address = int.from_bytes(te[at + 12:at + 16], "little")
        size = max(size, virtual_address + virtual_size)
    return size


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


def expected_events(peisim, scenario, work):
    trace = os.path.join(work, "peisim.jsonl")
    result = run([peisim, "run", "--quiet", "--trace", trace, scenario], timeout=120)
    if result.returncode != 0:
        fail(["peisim failed on %s (exit %d):" % (scenario, result.returncode), result.stdout])
    return [json.loads(l) for l in open(trace)]


def insert(args, work):
    patched = os.path.join(work, "OVMF32_CODE_4M.patched.fd")
    command = [args.ffs, "insert"]
    for guid in args.apriori:
        command += ["--apriori", guid]
    command += [args.ovmf_code, patched] + args.module_ffs + [args.fixture_ffs]
    result = run(command, timeout=300)
    if result.returncode != 0:
        fail(["Ffs insert failed (exit %d):" % result.returncode, result.stdout])
    bases = {}
    for line in result.stdout.splitlines():
        m = re.match(r"(\S+)\s+(\S+)\s+file at 0x([0-9A-F]+), TE header at 0x([0-9A-F]+), image base 0x([0-9A-F]+)", line)
        if m:
            bases[m.group(2)] = int(m.group(5), 16)
    return patched, bases, result.stdout


def observer_config(args, work, expected, bases, port):
    """Breakpoint addresses of every module function the scenario's trace shows being called."""
    maps = {}
    for module, map_path in zip(args.modules, args.maps):
        maps[module] = link_map(map_path)
    functions, images, missing = {}, [], []
    for module, te in zip(args.modules, args.te):
        images.append([bases[module], bases[module] + te_size_of_image(te)])
    previous = None
    required = [{"ev": "call", "fn": name} for name in args.callbacks]
    for e in expected + required:
        if e["ev"] == "call":
            name = e["fn"]
            owner = [m for m in args.modules if name in maps[m]]
            if not owner:
                missing.append(name)
            else:
                # Entry points (FileHandle, PeiServices) and PPI services (This, PeiServices, ...) get
                # the services table second; notification callbacks first.
                service = previous is not None and previous.get("ev") == "action" and previous.get("what") == name
                arg = 8 if name.endswith("EntryPoint") or service else 4
                functions["%x" % (bases[owner[0]] + maps[owner[0]][name])] = {"name": name, "servicesArg": arg}
        previous = e
    if missing:
        fail(["the link maps have no address for %s" % ", ".join(sorted(set(missing)))])
    final = sorted({e["fn"] for e in expected if e["ev"] == "call" and "EndOfPei" in e["fn"]})
    config = {"port": port, "events": os.path.join(work, "gdb-events.jsonl"), "functions": functions,
              "images": images, "final": final, "variablePpiGuid": VARIABLE_PPI, "trace": True,
              "qemuLog": os.path.join(work, "qemu.log")}
    path = os.path.join(work, "observer.json")
    json.dump(config, open(path, "w"), indent=1)
    return path, config


def detached(events):
    """Whether gdb let the machine go after seeing all it waited for."""
    return os.path.exists(events) and '"detached"' in open(events).read()


def boot(args, work, patched, config_path, config):
    vars_copy = os.path.join(work, "vars.fd")
    shutil.copyfile(args.ovmf_vars, vars_copy)
    logs = {k: os.path.join(work, k + ".log") for k in ("serial", "debug", "qemu", "gdb")}
    for p in logs.values():
        if os.path.exists(p):
            os.remove(p)
    qemu = subprocess.Popen(
        [args.qemu, "-machine", "q35,smm=on,accel=tcg", "-m", "256", "-nodefaults", "-display", "none",
         "-monitor", "none", "-global", "driver=cfi.pflash01,property=secure,value=on",
         "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + patched,
         "-drive", "if=pflash,format=raw,unit=1,file=" + vars_copy,
         "-serial", "file:" + logs["serial"], "-debugcon", "file:" + logs["debug"],
         "-global", "isa-debugcon.iobase=0x402",
         "-trace", "memory_region_ops_read", "-trace", "memory_region_ops_write", "-D", logs["qemu"],
         "-gdb", "tcp:127.0.0.1:%d" % config["port"], "-S"],
        stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "qemu-stderr.log"), "w"))
    time.sleep(0.5)
    env = dict(os.environ, FIRMWARE_OBSERVER_CONFIG=config_path)
    gdb = subprocess.Popen([args.gdb, "-batch", "-nx", "-x", args.observer], env=env,
                           stdout=open(logs["gdb"], "w"), stderr=subprocess.STDOUT)
    deadline = time.time() + BOOT_SECONDS
    shell_at = None
    hung = None
    try:
        while True:
            time.sleep(0.25)
            serial = open(logs["serial"], "rb").read().decode("latin-1") if os.path.exists(logs["serial"]) else ""
            if "Shell>" in serial and shell_at is None:
                shell_at = time.time()
            if gdb.poll() is not None and shell_at is not None:
                break
            if gdb.poll() is not None and not detached(config["events"]):
                hung = "gdb ended (status %d) before it had seen the End-of-PEI callbacks return" % gdb.returncode
                break
            if shell_at is not None and time.time() - shell_at > SHELL_GRACE_SECONDS:
                break  # the shell is up while gdb still waits: a call it expected never came
            if qemu.poll() is not None:
                hung = "QEMU exited (status %d) before the shell" % qemu.returncode
                break
            if time.time() > deadline:
                hung = "no UEFI shell within %d s" % BOOT_SECONDS
                break
    finally:
        for p in (gdb, qemu):
            if p.poll() is None:
                p.kill()
                p.wait()
    return logs, hung, shell_at is not None


def qemu_port_accesses(path, offset):
    """The port accesses the trace holds from `offset` on (it is on only while module code runs)."""
    accesses = []
    pattern = re.compile(r"memory_region_ops_(read|write) cpu \d+ mr 0x[0-9a-f]+ addr 0x([0-9a-f]+) "
                         r"value 0x([0-9a-f]+) size (\d+) name '([^']*)'")
    with open(path, errors="replace") as f:
        f.seek(offset)
        for line in f:
            m = pattern.search(line)
            if m:
                accesses.append({"dir": "in" if m.group(1) == "read" else "out", "port": int(m.group(2), 16),
                                 "value": int(m.group(3), 16) & ((1 << (8 * int(m.group(4)))) - 1),
                                 "size": int(m.group(4)), "name": m.group(5)})
    return accesses


def fixture_log(path):
    lines = []
    if os.path.exists(path):
        lines = open(path, "rb").read().decode("latin-1").splitlines()
    return lines


def compare(kind, expected, seen, render, problems, context=3):
    """Records the first difference of two event sequences as an expected/seen message."""
    for i in range(max(len(expected), len(seen))):
        e = render(expected[i]) if i < len(expected) else "(nothing more)"
        s = render(seen[i]) if i < len(seen) else "(nothing more)"
        if e != s:
            problems.append("%s #%d of %d expected (peisim): %s" % (kind, i + 1, len(expected), e))
            problems.append("%s #%d of %d seen (real core): %s" % (kind, i + 1, len(seen), s))
            for j in range(max(0, i - context), i):
                problems.append("    before it, both: %s" % render(expected[j]))
            return False
    return True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--ffs", required=True)
    p.add_argument("--peisim", required=True)
    p.add_argument("--scenario", required=True)
    p.add_argument("--observer", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--module", dest="modules", action="append", required=True)
    p.add_argument("--module-ffs", action="append", required=True)
    p.add_argument("--te", action="append", required=True)
    p.add_argument("--map", dest="maps", action="append", required=True)
    p.add_argument("--apriori", action="append", required=True)
    p.add_argument("--fixture-ffs", required=True)
    p.add_argument("--callback", dest="callbacks", action="append", default=[],
                   help="a notification callback that must run on this machine, whatever peisim predicts")
    p.add_argument("--ovmf-code", default=OVMF_CODE)
    p.add_argument("--ovmf-vars", default=OVMF_VARS)
    p.add_argument("--qemu", default=shutil.which("qemu-system-i386"))
    p.add_argument("--gdb", default=shutil.which("gdb"))
    args = p.parse_args()

    missing = [what for what, ok in (("qemu-system-i386 (Debian qemu-system-x86)", args.qemu),
                                     ("the IA32 OVMF firmware %s (Debian ovmf-ia32)" % args.ovmf_code,
                                      os.path.exists(args.ovmf_code) and os.path.exists(args.ovmf_vars)),
                                     ("gdb (Debian gdb)", args.gdb)) if not ok]
    if missing:
        print("SKIPPED: the real-firmware boot needs " + " and ".join(missing) + "; scripts/install-deps installs them")
        return SKIP

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    expected = expected_events(args.peisim, args.scenario, args.work)
    patched, bases, report = insert(args, args.work)
    print(report.rstrip())
    config_path, config = observer_config(args, args.work, expected, bases, free_port())
    started = time.time()
    logs, hung, shell = boot(args, args.work, patched, config_path, config)
    print("boot: %.1f s%s" % (time.time() - started, ", reached the UEFI shell" if shell else ""))

    events_path = config["events"]
    seen = [json.loads(l) for l in open(events_path)] if os.path.exists(events_path) else []
    problems = []
    if hung:
        problems.append("the boot did not finish: " + hung)
    if not any(e["ev"] == "attached" for e in seen):
        problems.append("gdb never attached to QEMU's stub on port %d" % config["port"])

    # What must hold whatever peisim says: the core ran each entry point, which returned
    # EFI_SUCCESS, and every callback the scenario or the test requires ran on the real core.
    for name in args.callbacks:
        if not any(e["ev"] == "call" and e["fn"] == name for e in expected):
            problems.append("%s: required to run on this machine, but peisim does not predict a call either" % name)
    for name in sorted({e["fn"] for e in expected if e["ev"] == "call"} | set(args.callbacks)):
        returns = [e["status"] for e in seen if e["ev"] == "return" and e["fn"] == name]
        if name.endswith("EntryPoint"):
            if [status_name(r) for r in returns] != ["EFI_SUCCESS"]:
                problems.append("entry point %s: expected one call returning EFI_SUCCESS, seen %s" % (
                    name, ", ".join(status_name(r) for r in returns) if returns else "no return"
                    if any(e["ev"] == "call" and e["fn"] == name for e in seen) else "never called"))
        elif not any(e["ev"] == "call" and e["fn"] == name for e in seen):
            problems.append("%s: expected to be called, never called by the real core" % name)

    # Calls and returns, with the real statuses.
    def render_call(e):
        return "%s %s%s" % (e["ev"], e["fn"], " -> " + (e["status"] if isinstance(e["status"], str)
                                                     else status_name(e["status"])) if e["ev"] == "return" else "")
    compare("call", [e for e in expected if e["ev"] in ("call", "return")],
            [e for e in seen if e["ev"] in ("call", "return")], render_call, problems)

    # The PEI services the modules call.
    def render_pei(e):
        status = e["status"] if isinstance(e["status"], str) else status_name(e["status"])
        detail = " ".join(e.get("guids", [])) or e.get("guid", "")
        if "name" in e:
            detail += ' "%s"' % e["name"]
        if "value" in e and e["service"] == "GetBootMode":
            detail += " mode %d" % e["value"]
        return "%s %s -> %s" % (e["service"], detail.strip(), status)
    compare("PEI service call", [e for e in expected if e["ev"] == "pei"], [e for e in seen if e["ev"] == "pei"],
            render_pei, problems)

    # SMBus transfers, from the fixture's log.
    log = fixture_log(logs["debug"])
    for line in log:
        m = re.match(r"(CreateHob|InstallPpi|NotifyPpi)\b.* -> ([0-9A-F]{8})$", line)
        if m and int(m.group(2), 16) != 0:
            problems.append("the platform fixture's %s failed: %s" % (m.group(1), line))
    if "entry" not in log:
        problems.append("the platform fixture never ran (no \"entry\" line on port 0x402)")

    def render_smbus(e):
        data = " ".join("%02X" % b for b in e["data"])
        return "addr=%02X cmd=%02X op=%02X len=%02X data=%s -> %s" % (e["addr"], e["cmd"], e["op"], e["len"], data,
                                                                     e["status"])
    seen_smbus = []
    for line in log:
        m = re.match(r"smbus (read|write) addr=(\w+) cmd=(\w+) op=(\w+) len=(\w+) data=([0-9A-F ]*) -> (\w+)$", line)
        if m:
            seen_smbus.append({"addr": int(m.group(2), 16), "cmd": int(m.group(3), 16), "op": int(m.group(4), 16),
                               "len": int(m.group(5), 16), "data": [int(b, 16) for b in m.group(6).split()],
                               "status": status_name(int(m.group(7), 16))})
    compare("SMBus transfer", [e for e in expected if e["ev"] == "smbus"], seen_smbus, render_smbus, problems)

    # The services' results as the fixture saw them.
    for service in ("SetRailVoltage", "ProgramClockFrequencies", "ProgramSpreadSpectrum"):
        want = [e["status"] for e in expected if e["ev"] == "return" and e["fn"] == service]
        got = [status_name(int(l.split()[-1], 16)) for l in log if l.startswith(service + " -> ")]
        if want != got:
            problems.append("%s as the fixture saw it: expected %s, seen %s" % (service, want, got))

    # Port accesses of the modules.
    offset = next((e["qemuLogOffset"] for e in seen if e["ev"] == "attached"), 0)
    accesses = [a for a in qemu_port_accesses(logs["qemu"], offset) if a["port"] != LOG_PORT]
    def render_io(e):
        return "%s 0x%X size %d value 0x%X" % (e["dir"], e["port"], e["size"], e["value"])
    compare("port access", [e for e in expected if e["ev"] == "io"], accesses, render_io, problems)
    if any(e["ev"] == "mmio" for e in expected):
        problems.append("the scenario expects memory-mapped register accesses, which this test does not observe")

    if not shell:
        problems.append("the firmware did not reach the UEFI shell (\"Shell>\" on the serial port)")

    counts = "calls %d, PEI services %d, SMBus transfers %d, port accesses %d" % (
        len([e for e in seen if e["ev"] == "call"]), len([e for e in seen if e["ev"] == "pei"]), len(seen_smbus),
        len(accesses))
    if problems:
        lines = ["FAILED: the real PEI core and peisim's scenario %s differ (%s):" % (args.scenario, counts)]
        lines += ["  " + p for p in problems]
        lines.append("last log lines (in %s):" % args.work)
        for name in ("debug", "serial", "gdb"):
            lines += tail(logs[name], 8)
        fail(lines)
    print("passed: " + counts + ", all as peisim predicts; the firmware reached the UEFI shell")
    return 0


if __name__ == "__main__":
    sys.exit(main())
