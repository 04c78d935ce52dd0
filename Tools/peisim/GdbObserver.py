# Runs inside gdb (gdb -batch -x GdbObserver.py) attached to QEMU's gdb stub: follows every call
# the firmware makes into the modules and every PEI service the modules call, and writes one
# JSON object a line to the events file as it happens:
#   {"ev":"call","fn":NAME}                          a module entry point, callback or service runs
#   {"ev":"return","fn":NAME,"status":N}             ... and returns (EAX)
#   {"ev":"pei","service":S,"guid":G,...,"status":N} a PEI service called from module code (in its
#                                                    place among the calls it runs, written once it
#                                                    has returned)
#   {"ev":"boot","qemuLogOffset":N}                  the processor starts at the reset vector again:
#                                                    a platform reset, and the boot after it
# Hardware breakpoints sit at the functions' addresses (from the rebased images and the link maps);
# a call's return is caught at its return address with the stack pointer it must have there
# (IA32 EFIAPI: the caller removes the arguments). The services' addresses are read from the
# services table each time module code is entered (the core moves itself to memory mid-boot).
# QEMU's memory_region_ops trace events are switched on only while module code runs, so the
# trace holds the modules' port accesses (and the fixture's log writes) and little else.
# With the trace on, each call, return and PEI service event carries "at": the size of QEMU's log
# when it happened, which places it among the logged accesses (QEMU writes the log line by line,
# and nothing runs while gdb holds the machine). A call carries "if": the interrupt flag as the
# module is entered, a return the flag as it returns.
# The configuration comes as JSON in the file named by $FIRMWARE_OBSERVER_CONFIG.
import json
import os
import time

import gdb

config = json.load(open(os.environ["FIRMWARE_OBSERVER_CONFIG"]))
out = open(config["events"], "w")
functions = {int(a, 16): f for a, f in config["functions"].items()}  # address -> {"name", "servicesArg"}
images = config["images"]
final = set(config["final"])
variable_ppi = config["variablePpiGuid"]
inferior = gdb.selected_inferior()

SERVICE_SLOTS = ["InstallPpi", "ReInstallPpi", "LocatePpi", "NotifyPpi", "GetBootMode", "SetBootMode", "GetHobList",
                 "CreateHob"]


# Events in the order they happen; a PEI service takes its place when it is called (what it
# calls back, such as the notifications an InstallPpi runs, comes after it) and is written once
# it has returned with its status.
queue = []


def emit(event, complete=True):
    if config.get("trace") and event["ev"] in ("call", "return", "pei"):
        event["at"] = os.path.getsize(config["qemuLog"])
    if not complete:
        event["_open"] = True
    queue.append(event)
    flush()


def flush():
    while queue and not queue[0].get("_open"):
        out.write(json.dumps(queue.pop(0)) + "\n")
    out.flush()


def read32(address):
    return int.from_bytes(bytes(inferior.read_memory(address, 4)), "little")


def read_guid(address):
    b = bytes(inferior.read_memory(address, 16))
    d1 = int.from_bytes(b[0:4], "little")
    d2 = int.from_bytes(b[4:6], "little")
    d3 = int.from_bytes(b[6:8], "little")
    return "%08X-%04X-%04X-%s-%s" % (d1, d2, d3, b[8:10].hex().upper(), b[10:16].hex().upper())


def read_ucs2(address, limit=64):
    chars = []
    for i in range(limit):
        c = int.from_bytes(bytes(inferior.read_memory(address + 2 * i, 2)), "little")
        if c == 0:
            break
        chars.append(chr(c))
    return "".join(chars)


def reg(name):
    return int(gdb.parse_and_eval("$" + name)) & 0xFFFFFFFF


def ours(address):
    return any(lo <= address < hi for lo, hi in images)


breakpoints = {}  # address -> gdb.Breakpoint
services = {}     # address -> service name
pending = []      # returns waited for: (address, esp after return, event to complete)
depth = 0


def hbreak(address):
    if address not in breakpoints:
        breakpoints[address] = gdb.Breakpoint("*0x%x" % address, type=gdb.BP_HARDWARE_BREAKPOINT, internal=True)
    else:
        breakpoints[address].enabled = True


def set_tracing(on):
    if config.get("trace"):
        state = "on" if on else "off"
        gdb.execute("monitor trace-event memory_region_ops_read " + state, to_string=True)
        gdb.execute("monitor trace-event memory_region_ops_write " + state, to_string=True)


def set_services(enabled):
    for address in services:
        if address in breakpoints:
            breakpoints[address].enabled = enabled


def enter_module(esp, info):
    global depth
    table = read32(read32(esp + info["servicesArg"]))
    for slot, name in enumerate(SERVICE_SLOTS):
        address = read32(table + 0x18 + 4 * slot)
        if address not in services:
            services[address] = name
    if depth == 0:
        set_tracing(True)
        for address in services:
            hbreak(address)
        set_services(True)
    depth += 1


def leave_module():
    global depth
    depth -= 1
    if depth == 0:
        set_services(False)
        set_tracing(False)


def on_service(name, esp):
    caller = read32(esp)
    if not ours(caller):
        return
    event = {"ev": "pei", "service": name}
    if name == "LocatePpi":
        event["guid"] = read_guid(read32(esp + 8))
        event["_out"] = read32(esp + 20)
    elif name in ("InstallPpi", "ReInstallPpi"):
        event["guid"] = read_guid(read32(read32(esp + 8) + 4))
    elif name == "NotifyPpi":
        guids, d = [], read32(esp + 8)
        for _ in range(16):
            guids.append(read_guid(read32(d + 4)))
            if read32(d) & 0x80000000:
                break
            d += 12
        event["guids"] = guids
    elif name == "GetBootMode":
        event["_out"] = read32(esp + 8)
    elif name == "GetVariable":
        event["name"] = read_ucs2(read32(esp + 8))
        event["guid"] = read_guid(read32(esp + 12))
        event["_size"] = read32(esp + 20)
    emit(event, complete=False)
    pending.append((caller, esp + 4, event))
    hbreak(caller)


def on_return(event):
    status = reg("eax")
    if event["ev"] == "pei":
        out_pointer = event.pop("_out", None)
        if event["service"] == "LocatePpi" and status == 0 and event["guid"] == variable_ppi:
            get_variable = read32(read32(out_pointer))
            services.setdefault(get_variable, "GetVariable")
            hbreak(get_variable)
        if event["service"] == "GetBootMode" and status == 0:
            event["value"] = read32(out_pointer)
        size_pointer = event.pop("_size", None)
        if event["service"] == "GetVariable" and status == 0 and size_pointer:
            event["value"] = read32(size_pointer)
        event["status"] = status
        del event["_open"]
        flush()
        return False
    emit({"ev": "return", "fn": event["fn"], "status": status, "if": (reg("eflags") >> 9) & 1})
    leave_module()
    return event["fn"] in final


gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.execute("set architecture i386")
# QEMU may not listen yet on a loaded machine: the connection is retried for a while.
for attempt in range(80):
    try:
        gdb.execute("target remote 127.0.0.1:%d" % config["port"])
        break
    except gdb.error:
        if attempt == 79:
            raise
        time.sleep(0.25)
for address in functions:
    hbreak(address)
# The reset vector, where the processor starts after a platform reset. The stub stops there with
# the instruction pointer at 0xFFF0 (in the segment based at 0xFFFF0000), which gdb does not take
# for its breakpoint: the observer steps over it itself.
RESET_VECTOR = 0xFFFFFFF0
RESET_EIP = 0xFFF0
hbreak(RESET_VECTOR)


def step_over_reset_vector():
    breakpoints[RESET_VECTOR].enabled = False
    gdb.execute("stepi", to_string=True)
    breakpoints[RESET_VECTOR].enabled = True
# Nothing before the first module call is wanted in the trace (QEMU logged its own start-up).
set_tracing(False)
emit({"ev": "attached", "qemuLogOffset": os.path.getsize(config["qemuLog"]) if config.get("trace") else 0})

finals_seen = set()
called_this_boot = False
while finals_seen != final:
    gdb.execute("continue", to_string=True)
    pc, esp = reg("eip"), reg("esp")
    handled = False
    for i, (address, after, event) in enumerate(pending):
        if address == pc and after == esp:
            del pending[i]
            if on_return(event):
                finals_seen.add(event["fn"])
            handled = True
            break
    if handled:
        continue
    if pc == RESET_EIP:
        step_over_reset_vector()
        if not called_this_boot:
            continue  # the power-on start itself
        called_this_boot = False
        # A platform reset: what was open never returns, and the next boot starts over.
        depth = 0
        for e in queue:
            if e.pop("_open", False):
                e["status"] = "no return"  # the service was still running at the reset
        flush()
        pending.clear()
        set_services(False)
        set_tracing(False)
        finals_seen = set()
        emit({"ev": "boot", "qemuLogOffset": os.path.getsize(config["qemuLog"]) if config.get("trace") else 0})
        continue
    if pc in functions and ours(read32(esp)):
        # One module calling another's service (VrConfigPei calling the bridge's SMBUS_HOST_PPI
        # Read): module code, not a call of the firmware's; what it calls is seen as the caller's.
        continue
    if pc in functions:
        info = functions[pc]
        emit({"ev": "call", "fn": info["name"], "if": (reg("eflags") >> 9) & 1})
        called_this_boot = True
        enter_module(esp, info)
        pending.append((read32(esp), esp + 4, {"ev": "return", "fn": info["name"]}))
        hbreak(read32(esp))
    elif pc in services and depth > 0:
        on_service(services[pc], esp)

for b in breakpoints.values():
    b.delete()
for e in queue:
    if e.pop("_open", False):
        e["status"] = "no return"
emit({"ev": "detached"})
gdb.execute("detach", to_string=True)
