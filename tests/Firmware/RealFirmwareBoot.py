#!/usr/bin/env python3
"""The modules under a real PEI core: Debian's IA32 OVMF firmware, booted in QEMU.

Puts VrConfigPei and ClockGenPei (listed in the PEI apriori file, so the core runs them in place,
before memory, at the addresses Ffs insert rebased them to) and the platform fixture (not listed:
the core dispatches it after memory, from a copy it relocates) into a copy of the firmware, gives
the fixture the scenario's board (QEMU's firmware configuration file opt/peisim/board, written by
peisim from the scenario) and the scenario's "Setup" (written into the variable store by
Ffs variable), boots it under QEMU's gdb stub, follows a platform reset into the next boot, and
checks each boot against peisim's trace of the same scenario (a scenario that goes on past a reset
has a boot of its own in the trace for each):

  - calls into the modules and their returns (gdb: hardware breakpoints at the entry points,
    callbacks and services from the rebased images and link maps; EAX at the return address);
  - the PEI services the modules call, with their GUIDs and the statuses the real core returns;
  - the SMBus transfers (the fixture's log on the debug console port 0x402);
  - the modules' port accesses (QEMU's memory_region_ops trace events, on only while module
    code runs);
  - every register of every device and the CMOS bytes at the end of the boot (the fixture's
    state lines: at End-of-PEI, or as a reset left them);
  - and that the firmware still reaches the UEFI shell.

With --same-bus-as PLAIN (a platform that offers the standard SMBus PPI, for the SMBus bridge),
each boot must also show what peisim's run of the PLAIN scenario (the same board with
SMBUS_HOST_PPI) shows: the same transfers, port accesses, returns of the two modules' functions and
final state. That holds the bridge on the real core to the board's own host, not only to peisim's
run of the same bridge.

Every wait is bounded; a hang fails with the last lines of the logs. Exit status 0: passed;
1: failed (each difference as expected/seen); 77: skipped (QEMU, the firmware or gdb missing).
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

# peisim observe's driver: the same reading of QEMU's access trace, and the same free port.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Tools", "peisim"))
import ObserveBoot  # noqa: E402

SKIP = 77
OVMF_CODE = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF32_VARS_4M.fd"
VARIABLE_PPI = "2AB86EF5-ECB5-4134-B556-3854CA1FE1B4"
SETUP_GUID = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"
LOG_PORT = 0x402
BOOT_SECONDS = 240  # the whole boot under gdb; about 35 s on an idle machine
SHELL_GRACE_SECONDS = 5
CMOS_FIRST_RAM_BYTE = 0x0E  # bytes 0x00-0x0D of each RTC are its clock registers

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


def peisim_trace(peisim, scenario, trace):
    result = run([peisim, "run", "--quiet", "--trace", trace, scenario], timeout=120)
    if not os.path.exists(trace):
        fail(["peisim failed on %s (exit %d):" % (scenario, result.returncode), result.stdout])
    return [json.loads(l) for l in open(trace)]


def expected_boots(peisim, scenario, work, name="peisim.jsonl"):
    """peisim's trace of each boot: a run that goes on past a reset (bootsAfterReset) marks the
    next boot with a "boot" event after the state that ends the one before."""
    boots = [[]]
    for e in peisim_trace(peisim, scenario, os.path.join(work, name)):
        if e["ev"] == "boot":
            boots.append([])
        elif e["ev"] not in ("initial", "outcome"):
            boots[-1].append(e)
    return boots


def board_files(args, scenario, work):
    """The fixture's board, and the variable store with the scenario's "Setup" (when it has one)."""
    board = os.path.join(work, "board.bin")
    merged = run([args.peisim, "show-scenario", "--fixture-board", board, scenario], timeout=60)
    if merged.returncode != 0:
        fail(["peisim cannot give the fixture the board of %s (exit %d):" % (scenario, merged.returncode), merged.stdout])
    doc = json.loads(merged.stdout)
    vars_copy = os.path.join(work, "vars.fd")
    setup = doc.get("setup", "absent")
    if setup == "absent":
        shutil.copyfile(args.ovmf_vars, vars_copy)
        return board, vars_copy
    data = os.path.join(work, "setup.bin")
    result = run([args.peisim, "show-scenario", "--setup-bytes", data, scenario], timeout=60)
    if result.returncode != 0:
        fail(["peisim gave no Setup bytes for %s:" % scenario, result.stdout])
    attributes = setup.get("attributes", 7) if isinstance(setup, dict) else 7
    result = run([args.ffs, "variable", "--name", "Setup", "--guid", SETUP_GUID, "--attributes", str(attributes),
                  "--data", data, args.ovmf_vars, vars_copy], timeout=60)
    if result.returncode != 0:
        fail(["Ffs variable failed (exit %d):" % result.returncode, result.stdout])
    return board, vars_copy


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


def boot(args, work, patched, config_path, config, board, vars_copy):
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
         # The upper CMOS bank and the bank the regulator module reads through 0x74/0x75.
         "-device", "mc146818rtc,iobase=0x72,irq=5", "-device", "mc146818rtc,iobase=0x74,irq=6",
         "-fw_cfg", "name=opt/peisim/board,file=" + board,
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


def fixture_boots(path):
    """The fixture's log lines, one list a boot (each starts with its "entry boot N" line)."""
    lines = open(path, "rb").read().decode("latin-1").splitlines() if os.path.exists(path) else []
    boots = []
    for line in lines:
        if line.startswith("entry boot ") or not boots:
            boots.append([])
        boots[-1].append(line)
    return boots


def register_names(peisim):
    """Register code -> name of each device kind, from peisim's tables of the device models."""
    text = run([peisim, "registers"], timeout=60).stdout
    names, kind = {}, None
    for line in text.splitlines():
        m = re.match(r"\*\*`([a-z-]+)`\*\*", line)
        if m:
            kind = m.group(1)
            names[kind] = {}
        m = re.match(r"\| `(\w+)` \| 0x([0-9A-F]{2})", line)
        if m and kind:
            names[kind][int(m.group(2), 16)] = m.group(1)
    return names


def fixture_state(lines, why, names):
    """The devices and CMOS of one "state WHY" block of the fixture's log, in the state event's form."""
    try:
        at = lines.index("state " + why)
    except ValueError:
        return None
    devices, cmos = {}, {}
    for line in lines[at + 1:]:
        f = line.split()
        if f[0] == "regulator":
            pages, ext = [], {}
            rest = f[6:]
            for page in rest[:rest.index("ext")]:
                pages.append({names["regulator"][int(c, 16)]: int(v, 16)
                              for c, v in (r.split(":") for r in page.split(","))})
            for e in rest[rest.index("ext") + 1:]:
                for r in e.split(","):
                    a, v = r.split(":")
                    ext["0x" + a] = int(v, 16)
            devices["0x" + f[1]] = {"PAGE": int(f[2], 16), "PMBUS_REVISION": int(f[3], 16), "pages": pages,
                                    "MFR_EXT_ENABLE": int(f[4], 16), "MFR_EXT_ADDRESS": int(f[5], 16), "ext": ext}
        elif f[0] == "clock":
            devices["0x" + f[1]] = {"CLOCK_GEN_BANK_SELECT": int(f[2], 16), "CLOCK_GEN_ID": int(f[3], 16),
                                    "CLOCK1_DIVIDER": int(f[4], 16), "CLOCK2_DIVIDER": int(f[5], 16),
                                    "SPREAD_CONTROL": int(f[6], 16), "SPREAD_AMOUNT": int(f[7], 16)}
        elif f[0] == "cmos":
            bank = 0x00 if f[1] == "74" else 0x80
            for i, v in enumerate(f[2:]):
                cmos[bank + CMOS_FIRST_RAM_BYTE + i] = int(v, 16)
        elif line == "state end":
            return {"devices": devices, "cmos": cmos}
    return None


def number(v):
    return int(v, 0) if isinstance(v, str) else v


def compare_state(expected, seen, problems):
    """Every register of every device, and the CMOS bytes the RTCs hold as RAM."""
    count = 0
    for address, device in sorted(expected["devices"].items()):
        got = seen["devices"].get(address)
        if got is None:
            problems.append("device %s: in peisim's final state, not in the fixture's" % address)
            continue
        for key, value in device.items():
            if key == "kind":
                continue
            if key == "pages":
                for i, page in enumerate(value):
                    for name, v in page.items():
                        count += 1
                        g = got["pages"][i].get(name) if i < len(got["pages"]) else None
                        if g != number(v):
                            problems.append("device %s page %d %s: expected (peisim) 0x%X, seen (fixture) %s" % (
                                address, i, name, number(v), "none" if g is None else "0x%X" % g))
            elif key == "ext":
                if set(value) != set(got["ext"]):
                    problems.append("device %s extended registers: expected (peisim) %s, seen (fixture) %s" % (
                        address, sorted(value), sorted(got["ext"])))
                for a, v in value.items():
                    count += 1
                    if got["ext"].get(a) != number(v):
                        problems.append("device %s extended register %s: expected (peisim) 0x%X, seen (fixture) %s" % (
                            address, a, number(v), got["ext"].get(a)))
            else:
                count += 1
                if got.get(key) != number(value):
                    problems.append("device %s %s: expected (peisim) 0x%X, seen (fixture) %s" % (
                        address, key, number(value), got.get(key)))
    for address in sorted(set(seen["devices"]) - set(expected["devices"])):
        problems.append("device %s: in the fixture's final state, not in peisim's" % address)
    for i, v in sorted(seen["cmos"].items()):
        count += 1
        if expected["cmos"][i] != v:
            problems.append("CMOS byte 0x%02X: expected (peisim) 0x%02X, seen (RTC) 0x%02X" % (i, expected["cmos"][i], v))
    return count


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


def render_call(e):
    return "%s %s%s" % (e["ev"], e["fn"], " -> " + (e["status"] if isinstance(e["status"], str)
                                                 else status_name(e["status"])) if e["ev"] == "return" else "")


def render_pei(e):
    status = e["status"] if isinstance(e["status"], str) else status_name(e["status"])
    detail = " ".join(e.get("guids", [])) or e.get("guid", "")
    if "name" in e:
        detail += ' "%s"' % e["name"]
    if "value" in e and e["service"] == "GetBootMode":
        detail += " mode %d" % e["value"]
    return "%s %s -> %s" % (e["service"], detail.strip(), status)


def render_smbus(e):
    data = " ".join("%02X" % b for b in e["data"])
    return "addr=%02X cmd=%02X op=%02X len=%02X data=%s -> %s" % (e["addr"], e["cmd"], e["op"], e["len"], data, e["status"])


def render_io(e):
    return "%s 0x%X size %d value 0x%X" % (e["dir"], e["port"], e["size"], e["value"])


def fixture_transfers(log):
    transfers = []
    for line in log:
        m = re.match(r"smbus (read|write) addr=(\w+) cmd=(\w+) op=(\w+) len=(\w+) data=([0-9A-F ]*) -> (\w+)$", line)
        if m:
            transfers.append({"addr": int(m.group(2), 16), "cmd": int(m.group(3), 16), "op": int(m.group(4), 16),
                              "len": int(m.group(5), 16), "data": [int(b, 16) for b in m.group(6).split()],
                              "status": status_name(int(m.group(7), 16))})
    return transfers


def final_state(final):
    return fixture_state(final["lines"], final["why"], final["names"]) if final["lines"] is not None else None


def compare_plain(n, plain, seen, log, accesses, final, problems):
    """One boot against peisim's run of the plain board: the bus, the ports, the modules' returns
    (the bridge's own functions left out) and the final state."""
    label = "boot %d: " % n if final.get("boots", 1) > 1 else ""
    mine = []
    modules = lambda events: [e for e in events if e["ev"] == "return" and not e["fn"].startswith("SmbusBridge")]
    compare("return (against the plain board)", modules(plain), modules(seen), render_call, mine)
    compare("SMBus transfer (against the plain board)", [e for e in plain if e["ev"] == "smbus"], fixture_transfers(log),
            render_smbus, mine)
    compare("port access (against the plain board)", [e for e in plain if e["ev"] == "io"], accesses, render_io, mine)
    want_state = next((e for e in plain if e["ev"] == "state"), None)
    seen_state = final_state(final)
    if want_state is not None and seen_state is not None:
        before = len(mine)
        compare_state(want_state, seen_state, mine)
        mine[before:] = [p + " (against the plain board)" for p in mine[before:]]
    problems += [label + p for p in mine]


def compare_boot(n, expected, seen, log, accesses, final, problems):
    """One boot: calls, PEI services, transfers, the services' results, port accesses, final state.
    Returns the counts compared."""
    label = "boot %d: " % n if n > 1 or final.get("boots", 1) > 1 else ""
    mine = []
    compare(label + "call", [e for e in expected if e["ev"] in ("call", "return")],
            [e for e in seen if e["ev"] in ("call", "return")], render_call, mine)
    compare(label + "PEI service call", [e for e in expected if e["ev"] == "pei"], [e for e in seen if e["ev"] == "pei"],
            render_pei, mine)
    for line in log:
        m = re.match(r"(CreateHob|SetBootMode|InstallPpi|NotifyPpi|LocatePpi)\b.* -> ([0-9A-F]{8})$", line)
        if m and int(m.group(2), 16) != 0:
            mine.append(label + "the platform fixture's %s failed: %s" % (m.group(1), line))
    if any(line.startswith("board missing") for line in log):
        mine.append(label + "the platform fixture found no board (opt/peisim/board)")
    transfers = fixture_transfers(log)
    compare(label + "SMBus transfer", [e for e in expected if e["ev"] == "smbus"], transfers, render_smbus, mine)
    for service in ("SetRailVoltage", "ProgramClockFrequencies", "ProgramSpreadSpectrum"):
        want = [e["status"] for e in expected if e["ev"] == "return" and e["fn"] == service]
        got = [status_name(int(l.split()[-1], 16)) for l in log if l.startswith(service + " -> ")]
        if want != got:
            mine.append(label + "%s as the fixture saw it: expected %s, seen %s" % (service, want, got))
    compare(label + "port access", [e for e in expected if e["ev"] == "io"], accesses, render_io, mine)
    registers = 0
    want_state = next((e for e in expected if e["ev"] == "state"), None)
    seen_state = final_state(final)
    if want_state is None:
        mine.append(label + "peisim's trace has no final state")
    elif seen_state is None:
        mine.append(label + "the fixture wrote no state (\"state %s\") after this boot" % final["why"])
    else:
        registers = compare_state(want_state, seen_state, mine)
    problems += [p if p.startswith(label) else label + p for p in mine]
    return {"calls": len([e for e in seen if e["ev"] == "call"]), "services": len([e for e in seen if e["ev"] == "pei"]),
            "transfers": len(transfers), "ports": len(accesses), "registers": registers}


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
    p.add_argument("--same-bus-as", metavar="PLAIN",
                   help="a scenario of the same board with SMBUS_HOST_PPI, whose bus, ports and state each boot must show too")
    p.add_argument("--ovmf-code", default=OVMF_CODE)
    p.add_argument("--ovmf-vars", default=OVMF_VARS)
    p.add_argument("--qemu", default=shutil.which("qemu-system-i386"))
    p.add_argument("--gdb", default=shutil.which("gdb"))
    args = p.parse_args()
    # A test runner's timeout ends this script with SIGTERM: QEMU and gdb are ended (by their pids)
    # on the way out, as on any other failure.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit("ended by signal %d" % number))

    missing = [what for what, ok in (("qemu-system-i386 (Debian qemu-system-x86)", args.qemu),
                                     ("the IA32 OVMF firmware %s (Debian ovmf-ia32)" % args.ovmf_code,
                                      os.path.exists(args.ovmf_code) and os.path.exists(args.ovmf_vars)),
                                     ("gdb (Debian gdb)", args.gdb)) if not ok]
    if missing:
        print("SKIPPED: the real-firmware boot needs " + " and ".join(missing) + "; scripts/install-deps installs them")
        return SKIP

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    boots = expected_boots(args.peisim, args.scenario, args.work)
    expected = [e for b in boots for e in b]
    plain = expected_boots(args.peisim, args.same_bus_as, args.work, "peisim-plain.jsonl") if args.same_bus_as else None
    if plain is not None and len(plain) != len(boots):
        fail(["peisim's runs of %s and %s have %d and %d boots" % (args.scenario, args.same_bus_as, len(boots), len(plain))])
    board, vars_copy = board_files(args, args.scenario, args.work)
    patched, bases, report = insert(args, args.work)
    print(report.rstrip())
    config_path, config = observer_config(args, args.work, expected, bases, ObserveBoot.free_port())
    started = time.time()
    logs, hung, shell = boot(args, args.work, patched, config_path, config, board, vars_copy)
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
            if [status_name(r) for r in returns] != ["EFI_SUCCESS"] * len(boots):
                problems.append("entry point %s: expected a call returning EFI_SUCCESS in each of %d boots, seen %s" % (
                    name, len(boots), ", ".join(status_name(r) for r in returns) if returns else "no return"
                    if any(e["ev"] == "call" and e["fn"] == name for e in seen) else "never called"))
        elif not any(e["ev"] == "call" and e["fn"] == name for e in seen):
            problems.append("%s: expected to be called, never called by the real core" % name)

    # The boots as gdb saw them, the fixture logged them and QEMU traced their port accesses.
    seen_boots, current = [[]], None
    offsets = [next((e["qemuLogOffset"] for e in seen if e["ev"] == "attached"), 0)]
    for e in seen:
        if e["ev"] == "boot":
            seen_boots.append([])
            offsets.append(e["qemuLogOffset"])
        elif e["ev"] not in ("attached", "detached"):
            seen_boots[-1].append(e)
    logs_by_boot = fixture_boots(logs["debug"])
    if len(seen_boots) != len(boots):
        problems.append("peisim predicts %d boot(s), the real machine booted %d time(s)" % (len(boots), len(seen_boots)))
    names = register_names(args.peisim)
    totals = []
    for n in range(min(len(boots), len(seen_boots))):
        log = logs_by_boot[n] if n < len(logs_by_boot) else []
        end = offsets[n + 1] if n + 1 < len(offsets) else None
        accesses = [a for _, a in ObserveBoot.log_lines(logs["qemu"], offsets[n], end) if a["port"] != LOG_PORT]
        # A boot's final state: as the next boot found it after the reset, or at End-of-PEI.
        if n + 1 < len(boots):
            final = {"lines": logs_by_boot[n + 1] if n + 1 < len(logs_by_boot) else None, "why": "reset"}
        else:
            final = {"lines": log, "why": "end-of-pei"}
        final.update(names=names, boots=len(boots))
        totals.append(compare_boot(n + 1, boots[n], seen_boots[n], log, accesses, final, problems))
        if plain is not None:
            compare_plain(n + 1, plain[n], seen_boots[n], log, accesses, final, problems)
    # The platform control register is unassigned memory on q35, whose accesses QEMU's trace does
    # not show: those events are left out (docs/real-firmware.md), and said so.
    unobserved = len([e for e in expected if e["ev"] == "mmio"])

    if not shell:
        problems.append("the firmware did not reach the UEFI shell (\"Shell>\" on the serial port)")

    counts = "; ".join("boot %d: calls %d, PEI services %d, SMBus transfers %d, port accesses %d, registers and CMOS bytes %d" % (
        i + 1, t["calls"], t["services"], t["transfers"], t["ports"], t["registers"]) for i, t in enumerate(totals))
    if problems:
        lines = ["FAILED: the real PEI core and peisim's scenario %s differ (%s):" % (args.scenario, counts)]
        lines += ["  " + p for p in problems]
        lines.append("last log lines (in %s):" % args.work)
        for name in ("debug", "serial", "gdb"):
            lines += tail(logs[name], 8)
        fail(lines)
    print("passed: " + counts + ", all as peisim predicts" +
          ("; the bus, ports and state also those of %s" % args.same_bus_as if plain is not None else "") +
          "; the firmware reached the UEFI shell" +
          ("; not observed: %d memory-mapped register accesses" % unobserved if unobserved else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
