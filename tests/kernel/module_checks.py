"""The checks of the kernel test stage that need the module: zelsim over
usb-redir, seen through the guest's kernel by zelhost and zelburn."""
import os
import re
import statistics
import subprocess
import time

KEYBOARD_ID = "HID_ID=0003:000004D8:00000002"
FLASHER_ID = "HID_ID=0003:000004D8:00000001"
SPLASH = ("00|10|02|00|21|    Hello there     |  from the module   |"
          "-1|-1|00|00|80|Shown for good      |                    |")


def usbredir_supported(run):
    usage = subprocess.run([run.binary("zelsim"), "--help"], capture_output=True, text=True, timeout=10).stdout
    return "--usbredir" in usage


def hex_file(path, start, data):
    """An Intel HEX file of `data` at `start`, 16 bytes a record."""
    lines = []
    for offset in range(0, len(data), 16):
        chunk = data[offset:offset + 16]
        address = start + offset
        record = bytes([len(chunk), address >> 8 & 0xFF, address & 0xFF, 0]) + chunk
        lines.append(":" + record.hex().upper() + f"{-sum(record) & 0xFF:02X}")
    with open(path, "w") as out:
        out.write("\n".join(lines + [":00000001FF"]) + "\n")


def pattern(length, seed):
    return bytes((i * 7 + seed) & 0xFF for i in range(length))


def wait_until(predicate, timeout, step=0.002):
    """Seconds until the predicate held, or None when it did not within the timeout."""
    begin = time.monotonic()
    while True:
        if predicate():
            return time.monotonic() - begin
        if time.monotonic() - begin > timeout:
            return None
        time.sleep(step)


def node_uevent(run, node):
    return run.agent.run(f"cat /sys/class/hidraw/{node}/device/uevent").get("out", "")


def wait_node(run, node, present=True, timeout=15):
    return run.agent.call({"wait_path": f"/dev/{node}", "present": present, "timeout": timeout}, timeout + 5)


def kernel_sees_module(run, node, identity=KEYBOARD_ID, label="keyboard mode"):
    appeared = wait_node(run, node)
    uevent = node_uevent(run, node) if appeared["ok"] else ""
    return run.checks.check(f"the kernel makes /dev/{node} for the module in {label}",
                            appeared["ok"] and identity in uevent and "HID_NAME=ORVANT INC ZEL-COR-20x2" in uevent,
                            uevent.replace("\n", " ") or "no node within 15 s")


def boot_figure(run):
    """Seconds from the kernel's start to hidraw0, by the kernel's own log."""
    log = run.agent.run("dmesg")["out"]
    found = re.search(r"\[\s*([0-9.]+)\].*hidraw0: USB HID", log)
    if found:
        run.figures["kernel start to /dev/hidraw0"] = float(found.group(1))


def sysfs_attributes(run):
    """What the finder reads and the udev rule matches, as the kernel writes it."""
    listing = run.agent.run(
        "u=$(realpath /sys/class/hidraw/hidraw0/device/../..) && "
        "for f in $u/idVendor $u/idProduct $u/manufacturer $u/product; do echo \"$(basename $f)=$(cat $f)\"; done")
    text = listing.get("out", "")
    run.checks.check("the kernel's USB attributes: idVendor 04d8, idProduct 0002 in lower case, the strings",
                     "idVendor=04d8" in text and "idProduct=0002" in text and "product=ZEL-COR-20x2" in text and
                     "manufacturer=ORVANT INC" in text, text.replace("\n", " "))
    uevent = node_uevent(run, "hidraw0")
    run.checks.check("the HID uevent has the fields zelsim writes too (HID_PHYS of the port, MODALIAS)",
                     re.search(r"^HID_PHYS=usb-[0-9a-f]{4}:[0-9a-f]{2}:[0-9a-f]{2}\.[0-7]-1/input0$", uevent, re.M) and
                     "MODALIAS=hid:b0003g0001v000004D8p00000002" in uevent, uevent.replace("\n", " "))


def udev_rule(run, product="0002", label="keyboard"):
    """The package's rule under `udevadm test` on hidraw0, the module having `product`."""
    rules = os.path.join(run.repo, "packaging", "udev", "70-zelcor.rules")
    with open(rules) as text:
        numbers = {wanted: index + 1 for index, line in enumerate(text)
                   for wanted in ("0001", "0002") if f'ATTRS{{idProduct}}=="{wanted}"' in line}
    # The guest's /etc is the host's, read-only: the rule goes into a tmpfs over rules.d.
    result = run.agent.run(
        f"mount -t tmpfs tmpfs /etc/udev/rules.d && cp {rules} /etc/udev/rules.d/ && "
        "udevadm test /sys/class/hidraw/hidraw0 2>&1; umount /etc/udev/rules.d", timeout=60)
    output = result.get("out", "")
    other = "0001" if product == "0002" else "0002"
    run.checks.check(f"the package's udev rule matches the real node in {label} mode on vendor and product "
                     "and sets its mode",
                     f"70-zelcor.rules:{numbers.get(product)} MODE 0660" in output and
                     f"70-zelcor.rules:{numbers.get(other)} " not in output and
                     re.search(r"Setting permissions /dev/hidraw0, uid=0, gid=\d+, mode=0660", output) is not None,
                     " | ".join(line for line in output.splitlines() if "zelcor" in line or "0660" in line)[:400]
                     or output[-300:])


def state(module):
    return module.control_json("state")


def peek(module, memory, address, length):
    return bytes.fromhex(module.control_json(f"peek {memory} {address:x} {length}"))


def parse_hex(text):
    """The data bytes of an Intel HEX text, by address (types 00 and 04)."""
    memory, base = {}, 0
    for line in text.split():
        record = bytes.fromhex(line[1:])
        length, address, kind = record[0], record[1] << 8 | record[2], record[3]
        if kind == 4:
            base = (record[4] << 8 | record[5]) << 16
        elif kind == 0:
            for i in range(length):
                memory[base + address + i] = record[4 + i]
    return memory


COMMANDS = [
    ("set led x05", lambda s: s["leds"] == 5),
    ("set lcd x0c", lambda s: s["lcd_control"] == 12),
    ("set blight 0", lambda s: s["backlight"] == 0),
    ("set contrast 30", lambda s: s["contrast"] == 30),
    ("set text 0 1 Kernel", lambda s: s["rows"][1].startswith("Kernel")),
    ("set font 2 x01 x02 x04 x08 x10 x08 x04 x02", lambda s: s["fonts"][2] == [1, 2, 4, 8, 16, 8, 4, 2]),
    ("set relay 1000", lambda s: s["relay"] == 1000),
    ("set clear", lambda s: s["rows"][0].strip() == "" and s["rows"][1].strip() == ""),
]


def commands_reach_module(run, module, client):
    for command, reached in COMMANDS:
        client.send(command)
        took = wait_until(lambda: reached(state(module)), 5)
        run.checks.check(f"'{command}' reaches the module through the kernel", took is not None,
                         f"{took * 1000:.0f} ms" if took is not None else f"state {state(module)}")
    times = []
    for value in range(1, 6):
        client.send(f"set led x{value:02x}")
        took = wait_until(lambda: state(module)["leds"] == value, 5)
        if took is not None:
            times.append(took)
    if times:
        run.figures["command from a host client to the module"] = statistics.median(times)


def input_reaches_client(run, module, client):
    times = []
    for first in range(1, 4):
        mark = len(client.lines)
        begin = time.monotonic()
        module.control(f"key {first:02x} 02")
        heard = client.wait_for(lambda line: line == f"notify key x{first:02x} x02", 3, mark)
        if heard:
            times.append(time.monotonic() - begin)
    run.checks.check("a key on the module reaches a client as notify key", len(times) == 3)
    if times:
        run.figures["key on the module to a host client"] = statistics.median(times)
    mark = len(client.lines)
    module.control("ir 10 20")
    run.checks.check("an infrared report reaches a client as notify ir",
                     client.wait_for(lambda line: line == "notify ir 2 x10 x20", 3, mark) is not None)


def splash_round_trip(run, module, client):
    mark = len(client.lines)
    client.send("set inte " + SPLASH)
    written = client.wait_for(lambda line: line == "notify inte written", 20, mark) is not None
    before = module.control_json("received")
    begin = time.monotonic()
    client.send("get inte")
    answer = client.wait_for(lambda line: line.startswith("get inte "), 20, mark)
    if answer is not None:
        requests = module.control_json("received") - before
        run.figures[f"get inte from a host client ({requests} request reports)"] = time.monotonic() - begin
    run.checks.check("a splash-screen bank written through the kernel reads back the same",
                     written and answer is not None and answer[len("get inte "):].startswith(SPLASH),
                     answer or "no answer")
    mark = len(client.lines)
    client.send("set exte " + SPLASH.replace("Hello there", "Outer world"))
    written = client.wait_for(lambda line: line == "notify exte written", 20, mark) is not None
    client.send("get exte")
    answer = client.wait_for(lambda line: line.startswith("get exte "), 20, mark)
    run.checks.check("the external EEPROM's bank written through the kernel reads back the same",
                     written and answer is not None and "Outer world" in answer and
                     b"Outer world" in peek(module, "exte", 0, 64), answer or "no answer")
    held = peek(module, "inte", 0, 64)
    run.checks.check("the module's internal EEPROM holds the splash screen's text",
                     b"    Hello there     " in held and b"  from the module   " in held, held.hex(" "))


def unplug_and_replug(run, module, client):
    mark = len(client.lines)
    begin = time.monotonic()
    module.control("unplug")
    away = client.wait_for(lambda line: line == "notify module away", 3, mark)
    seconds = time.monotonic() - begin
    run.checks.check("an unplug gives notify module away within 1 s", away is not None and seconds <= 1,
                     f"{seconds:.3f} s")
    if away:
        run.figures["unplug to notify module away"] = seconds
    client.send("set text 0 0 Written while away")
    client.wait_for(lambda line: line.startswith("set text 0 0 Written"), 3, mark)
    late = run.client()
    run.checks.check("a client that connects while the module is away is greeted and told so",
                     late.wait_for(lambda line: line == "notify module away", 5) is not None, " | ".join(late.lines))
    mark = len(client.lines)
    begin = time.monotonic()
    module.control("plug")
    back = client.wait_for(lambda line: line == "notify module back", 15, mark)
    seconds = time.monotonic() - begin
    run.checks.check("a replug gives notify module back", back is not None, f"{seconds:.3f} s")
    if back:
        run.figures["plug to notify module back"] = seconds
    rewritten = wait_until(lambda: state(module)["rows"][0].startswith("Written while away"), 5)
    run.checks.check("the picture is written again after the replug", rewritten is not None,
                     str(state(module)["rows"]))


def zelhost_session(run, module):
    run.start_zelhost()
    client = run.client()
    greeting = client.wait_for(lambda line: line.startswith("set text 0 1"), 10)
    start_screen = wait_until(lambda: "ZEL-COR" in state(module)["rows"][0], 10)
    run.checks.check("zelhost in the guest finds the module by identity and writes its start-up screen",
                     greeting is not None and start_screen is not None, str(state(module)["rows"]))
    if start_screen is None:
        run.stop_zelhost()
        return
    commands_reach_module(run, module, client)
    input_reaches_client(run, module, client)
    splash_round_trip(run, module, client)
    unplug_and_replug(run, module, client)
    stopped = run.stop_zelhost()
    run.checks.check("zelhost ends cleanly on SIGTERM in the guest", stopped.get("rc") == 0,
                     f"exit {stopped.get('rc')}")


def zelburn(run, words, timeout=120):
    result = run.agent.run(f"cd /tmp && {run.binary('zelburn')} {words}", timeout=timeout)
    return result.get("rc"), result.get("out", "") + result.get("err", "")


def zelburn_session(run, module):
    rc, out = zelburn(run, "info")
    run.checks.check("zelburn info names the module in keyboard mode", rc == 0 and "mode: keyboard" in out, out)
    rc, out = zelburn(run, "-tout 3000 switch")
    switched = rc == 0 and "mode: flasher" in out
    run.checks.check("zelburn switches the module to flasher mode", switched and state(module)["mode"] == "flasher",
                     out)
    if not switched or not kernel_sees_module(run, "hidraw0", FLASHER_ID, "flasher mode"):
        return
    if run.arguments.record_sysfs:
        record_sysfs(run, run.arguments.record_sysfs, "flasher.txt")
    udev_rule(run, "0001", "flasher")
    small = pattern(256, 3)
    hex_file(os.path.join(run.work, "small.hex"), 0x2000, small)
    rc, out = zelburn(run, f"write {run.work}/small.hex --verify")
    run.checks.check("zelburn writes a small HEX file with verify",
                     rc == 0 and "identical" in out and peek(module, "flash", 0x2000, 256) == small,
                     out.strip().replace("\n", " | "))
    rc, out = zelburn(run, "read back.hex --from x2000 --to x2100")
    back = parse_hex(run.agent.run("cat /tmp/back.hex").get("out", "")) if rc == 0 else {}
    run.checks.check("zelburn reads the flash back into a HEX file",
                     [back.get(0x2000 + i) for i in range(256)] == list(small) and len(back) == 256,
                     f"exit {rc}, {len(back)} bytes: {out.strip()}")
    rc, out = zelburn(run, f"compare {run.work}/small.hex --from x2000 --to x2100")
    run.checks.check("zelburn compares the module with the file", rc == 0 and "identical" in out, out)
    big = pattern(24 * 1024, 11)
    hex_file(os.path.join(run.work, "big.hex"), 0x2000, big)
    before = module.control_json("received")
    begin = time.monotonic()
    rc, out = zelburn(run, f"write {run.work}/big.hex", timeout=300)
    seconds = time.monotonic() - begin
    round_trips = module.control_json("received") - before
    held = peek(module, "flash", 0x2000, 4096) + peek(module, "flash", 0x3000, 4096)
    run.checks.check("zelburn writes 24 KiB of flash through the kernel",
                     rc == 0 and held == big[:8192] and peek(module, "flash", 0x7F00, 256) == big[-256:],
                     f"{seconds:.1f} s; {out.strip()[-200:]}")
    if rc == 0:
        run.figures[f"24 KiB flash write (zelburn in the guest, {round_trips} round trips)"] = seconds
    rc, out = zelburn(run, "-tout 3000 switch")
    run.checks.check("zelburn switches the module back to keyboard mode",
                     rc == 0 and "mode: keyboard" in out and state(module)["mode"] == "keyboard", out)
    kernel_sees_module(run, "hidraw0", KEYBOARD_ID, "keyboard mode again")


def second_zelhost(run, node, module, label):
    """zelhost --device NODE on the second port: a command reaches `module`."""
    run.start_zelhost("second", run.SECOND_PORT, f"--device /dev/{node}")
    client = run.client(run.SECOND_PORT)
    client.send(f"set text 0 1 {label}")
    client.send("set led x0a")
    reached = wait_until(lambda: state(module)["rows"][1].startswith(label) and state(module)["leds"] == 10, 5)
    mark = len(client.lines)
    module.control("key 07 08")
    heard = client.wait_for(lambda line: line == "notify key x07 x08", 3, mark) is not None
    run.stop_zelhost("second")
    return reached is not None, heard


def two_modules(run, first):
    second = run.start_module(1)
    if not (second.wait_ready(15) and kernel_sees_module(run, "hidraw1", label="keyboard mode (a second)")):
        return
    crowd = run.agent.run(f"timeout 4 {run.binary('zelhost')} --no-tray --port 10003 --config /dev/null", 15)
    out = crowd.get("out", "")
    run.checks.check("with two modules zelhost without --device takes neither and names both nodes",
                     "Too many devices" in out and "/dev/hidraw0" in out and "/dev/hidraw1" in out, out[-300:])
    before = state(first)["rows"][1]
    reached, _ = second_zelhost(run, "hidraw1", second, "Second module")
    run.checks.check("--device /dev/hidraw1 picks the second module and leaves the first alone",
                     reached and state(first)["rows"][1] == before, str(state(second)["rows"]))
    run.stop_module(second)
    wait_node(run, "hidraw1", present=False)


def set_report_path(run):
    """A module without an interrupt OUT endpoint: the kernel sends output reports as SET_REPORT."""
    module = run.start_module(1, ["--no-out-endpoint"])
    if not (module.wait_ready(15) and kernel_sees_module(run, "hidraw1", label="keyboard mode (no OUT endpoint)")):
        return
    reached, heard = second_zelhost(run, "hidraw1", module, "Control endpoint")
    run.checks.check("without an OUT endpoint commands reach the module as SET_REPORT", reached,
                     str(state(module)["rows"]))
    run.checks.check("without an OUT endpoint keys still reach a client", heard)
    run.stop_module(module)
    wait_node(run, "hidraw1", present=False)


def replug(run, module, node="hidraw0"):
    """Unplugs the module and plugs it in again, each step seen by the guest."""
    module.control("unplug")
    gone = wait_node(run, node, present=False)["ok"]
    module.control("plug")
    return gone and wait_node(run, node)["ok"]


def device_faults(run, module):
    """Bad input from the device side: a clear log line, and no crash."""
    run.start_zelhost()
    client = run.client()
    client.wait_for(lambda line: line.startswith("set text 0 1"), 10)
    mark = len(client.lines)
    sent = module.control("send 11" + "41" * 39)  # a key report of 40 bytes: the descriptor says 24
    client.send("set led x03")
    alive = wait_until(lambda: state(module)["leds"] == 3, 5) is not None
    kernel_log = run.agent.run("dmesg | tail -n 3")["out"]
    # Longer than the endpoint's packet: the controller calls it babble, usbhid
    # logs the overflow (-75) and drops the report.
    run.checks.check("a report longer than announced: the kernel logs the overflow, no client hears it, "
                     "zelhost serves on",
                     sent == "ok" and alive and "input irq status -75" in kernel_log and
                     not any(line.startswith("notify key") for line in client.lines[mark:]),
                     f"{sent}; clients heard: {client.lines[mark:]}; kernel: {kernel_log}")

    lying = module.control("fault lying-descriptor on")
    mark = len(client.lines)
    replugged = replug(run, module)
    uevent = node_uevent(run, "hidraw0")
    client.send("set led x04")
    echoed = client.wait_for(lambda line: line == "set led x04", 5, mark) is not None
    taken = client.wait_for(lambda line: line == "notify module back", 1, mark) is not None
    run.checks.check("a descriptor that understates the report: zelhost leaves the node alone and keeps serving",
                     lying == "ok" and replugged and echoed and not taken, f"{lying}; {uevent.strip()}")
    module.control("fault lying-descriptor off")
    mark = len(client.lines)
    replug(run, module)
    back = client.wait_for(lambda line: line == "notify module back", 10, mark) is not None
    run.checks.check("the honest module is taken again after the fault", back)
    stopped = run.stop_zelhost()
    log = stopped.get("out", "")
    run.checks.check("zelhost says why the lying module was not taken, and ends cleanly",
                     stopped.get("rc") == 0 and "No device found" in log, f"exit {stopped.get('rc')}; {log[-400:]}")

    module.control(f"unplug-after {module.control_json('received') + 6}")  # a total count of reports
    rc, out = zelburn(run, "read cut.hex --eeprom internal --to x100")
    run.checks.check("a module that vanishes in the middle of a read: zelburn says so and exits 1",
                     rc == 1 and "went away" in out, f"exit {rc}: {out.strip()}"[-300:])
    wait_node(run, "hidraw0", present=False)
    module.control("plug")
    wait_node(run, "hidraw0")


def run_all(run):
    if not run.checks.check("zelsim offers the usb-redir face", usbredir_supported(run),
                            why="zelsim --help names no --usbredir"):
        return
    first = run.modules[0]
    if not run.checks.check("zelsim connects to QEMU's usb-redir socket", first.wait_ready(15),
                            why="no ready line within 15 s"):
        return
    if not kernel_sees_module(run, "hidraw0"):
        return
    boot_figure(run)
    sysfs_attributes(run)
    if run.arguments.record_sysfs:
        record_sysfs(run, run.arguments.record_sysfs, "keyboard.txt")
    udev_rule(run)
    zelhost_session(run, first)
    zelburn_session(run, first)
    two_modules(run, first)
    set_report_path(run)
    device_faults(run, first)


def record_sysfs(run, target, name):
    """Writes what the finder reads of hidraw0 into target/name (the fixture of tests/hid)."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "record-sysfs")
    result = run.agent.run(f"{script} hidraw0", timeout=30)
    os.makedirs(target, exist_ok=True)
    with open(os.path.join(target, name), "w") as out:
        out.write(result.get("out", ""))
