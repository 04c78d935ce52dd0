#!/usr/bin/env python3
"""One boot of a firmware image in QEMU under gdb, written as a peisim trace (`peisim observe`).

peisim gives the configuration (a JSON file: QEMU, gdb, the firmware and its variable store, the
fixture's board, where the modules' functions are, the observer script, the files to write, the
time allowed). QEMU starts halted with its gdb stub; gdb runs the observer (GdbObserver.py), which
follows every call into the modules, their PEI services and every platform reset, and switches
QEMU's access trace on only while module code runs. Once the End-of-PEI callbacks have returned
(and the platform fixture, when the firmware holds it, has written the final registers), QEMU and
gdb are ended by their pids. Every wait is bounded.

The trace, in the order things happened (each gdb event carries its place in QEMU's log):
  initial   the board as the platform fixture starts it (its "state power-on" lines), with
            "observed" saying what the trace does not show
  call, return, pei, boot   from gdb
  io        every port access of module code (QEMU's memory_region_ops events)
  smbus     every transfer, from the fixture's log on port 0x402 (in the same QEMU log)
  reset     a write of the reset control port 0xCF9 with bit 2 set
  state     the registers at the end of each boot (the fixture's "state end-of-pei" or "state reset")
  outcome   completed, or reset when the last boot ends in one

Exit status: 0 written; 2 the boot did not get through (the message says why, with the last log
lines), nothing written.
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

LOG_PORT = 0x402
RESET_PORT = 0xCF9
GRACE_SECONDS = 10  # for the fixture's last registers after the End-of-PEI callbacks
CLOCK_REGISTERS = 0x0E  # bytes 0x00-0x0D of each RTC are its clock registers


def fail(message, logs=()):
    sys.stderr.write("peisim: observe: %s\n" % message)
    for path in logs:
        if os.path.exists(path):
            lines = [l for l in open(path, "rb").read().decode("latin-1").splitlines() if l.strip()][-5:]
            for l in lines:
                sys.stderr.write("  %s: %s\n" % (os.path.basename(path), l[:200]))
    sys.exit(2)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_name(value, names):
    return names.get(str(value), "0x%08X" % value)


def fixture_states(text):
    """The fixture's state blocks: (why, boot index, devices, cmos) in the order written."""
    states, boot, block = [], 0, None
    for line in text.splitlines():
        f = line.split()
        if not f:
            continue
        if line.startswith("entry boot "):
            boot = int(f[2], 16)
        elif f[0] == "state" and len(f) == 2 and f[1] != "end":
            block = {"why": f[1], "boot": boot, "devices": {}, "cmos": [0] * 256, "cmosSeen": False}
        elif block is not None and line == "state end":
            states.append(block)
            block = None
        elif block is not None and f[0] == "regulator":
            rest = f[6:]
            pages = [[(int(c, 16), int(v, 16)) for c, v in (r.split(":") for r in p.split(","))]
                     for p in rest[:rest.index("ext")]]
            ext = {}
            for e in rest[rest.index("ext") + 1:]:
                for r in e.split(","):
                    a, v = r.split(":")
                    ext["0x" + a] = int(v, 16)
            block["devices"]["0x" + f[1]] = {"kind": "regulator", "PAGE": int(f[2], 16), "PMBUS_REVISION": int(f[3], 16),
                                             "pages": pages, "MFR_EXT_ENABLE": int(f[4], 16),
                                             "MFR_EXT_ADDRESS": int(f[5], 16), "ext": ext}
        elif block is not None and f[0] == "clock":
            block["devices"]["0x" + f[1]] = {"kind": "clock-generator", "CLOCK_GEN_BANK_SELECT": int(f[2], 16),
                                             "CLOCK_GEN_ID": "0x%04X" % int(f[3], 16),
                                             "CLOCK1_DIVIDER": "0x%016X" % int(f[4], 16),
                                             "CLOCK2_DIVIDER": "0x%016X" % int(f[5], 16),
                                             "SPREAD_CONTROL": "0x%02X" % int(f[6], 16),
                                             "SPREAD_AMOUNT": "0x%04X" % int(f[7], 16)}
        elif block is not None and f[0] == "cmos":
            bank = 0x00 if f[1] == "74" else 0x80
            for i, v in enumerate(f[2:]):
                block["cmos"][bank + CLOCK_REGISTERS + i] = int(v, 16)
            block["cmosSeen"] = True
    return states


def board(state, names, interrupts):
    """A state block in the trace's form: registers by name, as peisim writes them."""
    devices = {}
    for address, d in sorted(state["devices"].items()):
        if d["kind"] == "regulator":
            d = dict(d)
            d["pages"] = [{names.get("%02X" % c, "0x%02X" % c): v for c, v in page} for page in d["pages"]]
            d = {k: d[k] for k in ("PAGE", "PMBUS_REVISION", "pages", "MFR_EXT_ENABLE", "MFR_EXT_ADDRESS", "ext", "kind")}
        devices[address] = d
    return {"devices": devices, "cmos": state["cmos"], "interrupts": interrupts}


def log_lines(path, start, end):
    """QEMU's access lines from `start` to `end`, each with its offset."""
    pattern = re.compile(rb"memory_region_ops_(read|write) cpu \d+ mr 0x[0-9a-f]+ addr 0x([0-9a-f]+) "
                         rb"value 0x([0-9a-f]+) size (\d+) name '([^']*)'")
    with open(path, "rb") as f:
        f.seek(start)
        data = f.read(max(0, end - start)) if end is not None else f.read()
    at = start
    for line in data.split(b"\n"):
        m = pattern.search(line)
        if m:
            size = int(m.group(4))
            yield at, {"dir": "in" if m.group(1) == b"read" else "out", "port": int(m.group(2), 16),
                       "value": int(m.group(3), 16) & ((1 << (8 * size)) - 1), "size": size,
                       "name": m.group(5).decode("latin-1")}
        at += len(line) + 1


SMBUS = re.compile(r"smbus (read|write) addr=(\w+) cmd=(\w+) op=(\w+) len=(\w+) data=([0-9A-F ]*) -> (\w+)$")


def main():
    config = json.load(open(sys.argv[1]))
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(2))
    work = config["work"]
    logs = {k: os.path.join(work, k + ".log") for k in ("serial", "debug", "qemu", "gdb")}
    for p in logs.values():
        if os.path.exists(p):
            os.remove(p)
    vars_copy = os.path.join(work, "vars.fd")
    shutil.copyfile(config["vars"], vars_copy)
    port = free_port()
    events_path = os.path.join(work, "gdb-events.jsonl")
    observer_config = {"port": port, "events": events_path, "functions": config["functions"], "images": config["images"],
                       "final": config["final"], "variablePpiGuid": config["variablePpiGuid"], "trace": True,
                       "qemuLog": logs["qemu"]}
    observer_path = os.path.join(work, "observer.json")
    json.dump(observer_config, open(observer_path, "w"))
    command = [config["qemu"], "-machine", "q35,smm=on,accel=tcg", "-m", "256", "-nodefaults", "-display", "none",
               "-monitor", "none", "-global", "driver=cfi.pflash01,property=secure,value=on",
               "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + config["firmware"],
               "-drive", "if=pflash,format=raw,unit=1,file=" + vars_copy,
               "-serial", "file:" + logs["serial"], "-debugcon", "file:" + logs["debug"],
               "-global", "isa-debugcon.iobase=0x402",
               "-device", "mc146818rtc,iobase=0x72,irq=5", "-device", "mc146818rtc,iobase=0x74,irq=6",
               "-trace", "memory_region_ops_read", "-trace", "memory_region_ops_write", "-D", logs["qemu"],
               "-gdb", "tcp:127.0.0.1:%d" % port, "-S"]
    if config.get("board"):
        command += ["-fw_cfg", "name=opt/peisim/board,file=" + config["board"]]
    qemu = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "qemu-stderr.log"), "w"))
    gdb = subprocess.Popen([config["gdb"], "-batch", "-nx", "-x", config["observer"]],
                           env=dict(os.environ, FIRMWARE_OBSERVER_CONFIG=observer_path),
                           stdout=open(logs["gdb"], "w"), stderr=subprocess.STDOUT)
    deadline = time.time() + config["seconds"]
    problem = None
    try:
        while gdb.poll() is None:
            if qemu.poll() is not None:
                problem = "QEMU ended (status %d) before the End-of-PEI callbacks returned" % qemu.returncode
                break
            if time.time() > deadline:
                problem = "the End-of-PEI callbacks did not return within %d s" % config["seconds"]
                break
            time.sleep(0.2)
        if problem is None and gdb.returncode != 0:
            problem = "gdb ended with status %d" % gdb.returncode
        if problem is None and config.get("fixture"):
            # The fixture writes the last registers in its own End-of-PEI callback, after the modules'.
            grace = time.time() + GRACE_SECONDS
            while time.time() < grace and qemu.poll() is None:
                text = open(logs["debug"], "rb").read().decode("latin-1") if os.path.exists(logs["debug"]) else ""
                if text.rfind("state end") > text.rfind("state end-of-pei") >= 0:
                    break
                time.sleep(0.2)
    finally:
        for p in (gdb, qemu):
            if p.poll() is None:
                p.kill()
                p.wait()
    if problem:
        fail(problem, [logs["gdb"], logs["debug"], logs["serial"]])

    seen = [json.loads(l) for l in open(events_path)] if os.path.exists(events_path) else []
    attached = next((e for e in seen if e["ev"] == "attached"), None)
    if attached is None:
        fail("gdb never attached to QEMU's stub", [logs["gdb"]])
    names, statuses = config["registerNames"], config["statusNames"]
    debug_text = open(logs["debug"], "rb").read().decode("latin-1") if os.path.exists(logs["debug"]) else ""
    states = fixture_states(debug_text)
    first_call = next((e for e in seen if e["ev"] == "call"), {})
    interrupts = first_call.get("if", 1)

    # gdb's events and QEMU's log lines, in the order of the log.
    timeline = []
    for n, e in enumerate(seen):
        if e["ev"] in ("call", "return", "pei"):
            timeline.append((e["at"], 0, n, e))
        elif e["ev"] == "boot":
            timeline.append((e["qemuLogOffset"], 0, n, e))
    line = ""
    for at, access in log_lines(logs["qemu"], attached["qemuLogOffset"], None):
        if access["port"] == LOG_PORT and access["dir"] == "out":
            line += chr(access["value"] & 0xFF)
            if line.endswith("\n"):
                m = SMBUS.match(line.strip())
                if m:
                    timeline.append((at, 1, 0, {"ev": "smbus", "addr": int(m.group(2), 16), "cmd": int(m.group(3), 16),
                                                "op": int(m.group(4), 16), "len": int(m.group(5), 16),
                                                "data": [int(b, 16) for b in m.group(6).split()],
                                                "status": status_name(int(m.group(7), 16), statuses)}))
                line = ""
            continue
        timeline.append((at, 1, 0, {"ev": "io", "dir": access["dir"], "port": access["port"], "size": access["size"],
                                    "value": access["value"]}))
        if access["port"] == RESET_PORT and access["dir"] == "out" and access["value"] & 0x04:
            timeline.append((at, 1, 1, {"ev": "reset", "value": access["value"]}))
    timeline.sort(key=lambda t: (t[0], t[1], t[2]))

    power_on = next((s for s in states if s["why"] == "power-on"), None)
    start = board(power_on, names, interrupts) if power_on else {"devices": {}, "cmos": [0] * 256, "interrupts": interrupts}
    # What a real boot does not show: the interrupt flag inside module code (if), accesses to
    # memory-mapped registers (QEMU's trace leaves out unassigned memory), the platform's steps
    # (action), and the RTCs' clock registers (bytes 0x00-0x0D of each bank, written as 0).
    observed = {"firmware": os.path.basename(config["firmware"]), "events": ["action", "if", "mmio"],
                "cmos": list(range(CLOCK_REGISTERS)) + list(range(0x80, 0x80 + CLOCK_REGISTERS))}
    if not power_on:
        observed["board"] = "no platform fixture in the firmware: its devices and CMOS are not shown"
    initial = {"ev": "initial", "scenario": {"description": config["description"], "observed": observed}}
    if config.get("expect"):
        initial["scenario"]["expect"] = config["expect"]
    initial.update(start)
    out = [initial]
    ends = [s for s in states if s["why"] in ("end-of-pei", "reset")]
    boots = 1

    def close_boot():
        s = ends[boots - 1] if boots - 1 < len(ends) else None
        return dict({"ev": "state"}, **board(s, names, flag)) if s else dict({"ev": "state"}, **start)

    flag = interrupts  # the interrupt flag as module code last returned
    for _, _, _, e in timeline:
        if e["ev"] == "return":
            flag = e.get("if", flag)
        if e["ev"] == "boot":
            out.append(close_boot())
            boots += 1
            nxt = ends[boots - 2] if boots - 2 < len(ends) else None
            out.append(dict({"ev": "boot", "boot": boots}, **(board(nxt, names, interrupts) if nxt else start)))
            continue
        e = {k: v for k, v in e.items() if k not in ("at", "if", "_out")}
        if e["ev"] in ("return", "pei"):
            e["status"] = status_name(e["status"], statuses)
        out.append(e)
    out.append(close_boot())
    outcome = {"ev": "outcome", "end": "completed"}
    if config.get("expect"):
        outcome["expect"] = config["expect"]
        outcome["met"] = config["expect"] == "completed"
    if boots > 1:
        outcome["boots"] = boots
    out.append(outcome)
    if config.get("setup") is not None:
        # The "Setup" the command put into the variable store, in every board state: PEI only reads it.
        for e in out:
            if e["ev"] in ("initial", "boot", "state"):
                e["setup"] = config["setup"]
    with open(config["trace"], "w") as f:
        for e in out:
            f.write(json.dumps(e, separators=(",", ":")) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
