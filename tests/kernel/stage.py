"""The pieces of the kernel test stage: the QEMU guest and its agent, the
virtual modules on the host (zelsim on a usb-redir socket), line clients of
the guest's zelhost, and the record of checks.

Every process started here is ended by Stage.close, whatever way the run
ends, and every wait is bounded.
"""
import json
import os
import signal
import socket
import subprocess
import time


def free_ports(count):
    """Free TCP ports of 127.0.0.1 for the port forward."""
    sockets, ports = [], []
    for _ in range(count):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        sockets.append(probe)
        ports.append(probe.getsockname()[1])
    for probe in sockets:
        probe.close()
    return ports


class Checks:
    """One line per check; the closing line counts them."""

    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail="", why=""):
        """`detail` is shown on every line, `why` on a failure only."""
        detail = detail if ok or not why else why
        detail = " | ".join(line.strip() for line in str(detail).strip().splitlines() if line.strip())
        if ok:
            self.passed += 1
            print(f"ok   {name}" + (f" ({detail})" if detail else ""), flush=True)
        else:
            self.failed += 1
            print(f"FAIL {name}" + (f": {detail}" if detail else ""), flush=True)
        return ok

    def summary(self):
        return f"{self.passed} passed, {self.failed} failed"


class Agent:
    """The agent inside the guest, through the port forward."""

    def __init__(self, port):
        self.port = port
        self.connection = None
        self.reader = None

    def connect(self, timeout):
        # The forward accepts before the guest listens: a connection counts
        # once the agent has answered through it.
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                self.connection = socket.create_connection(("127.0.0.1", self.port), timeout=2)
                self.reader = self.connection.makefile("rb")
                if self.call({"run": "true"}, timeout=5).get("rc") == 0:
                    return True
            except (OSError, ValueError):
                pass
            self.close()
            time.sleep(0.2)
        return False

    def call(self, request, timeout=60):
        self.connection.settimeout(timeout)
        self.connection.sendall((json.dumps(request) + "\n").encode())
        line = self.reader.readline()
        if not line:
            raise OSError("the guest's agent closed the connection")
        return json.loads(line)

    def run(self, command, timeout=30):
        return self.call({"run": command, "timeout": timeout}, timeout=timeout + 5)

    def close(self):
        if self.connection is not None:
            self.connection.close()
        self.connection = None


class LineClient:
    """A client of zelhost in the guest, through the port forward."""

    def __init__(self, port, timeout=10):
        deadline = time.monotonic() + timeout
        self.lines = []
        self.buffer = b""
        while True:
            try:
                self.connection = socket.create_connection(("127.0.0.1", port), timeout=2)
                # The forward accepts even when nothing listens in the guest; the
                # first line shows that zelhost is there.
                if self.wait_for(lambda line: True, 3) is not None:
                    return
            except OSError:
                pass
            if time.monotonic() > deadline:
                raise OSError(f"no greeting on port {port} within {timeout} s")
            time.sleep(0.2)

    def send(self, line):
        self.connection.sendall((line + "\n").encode())

    def wait_for(self, predicate, timeout, start=0):
        """The first line from index `start` on that satisfies the predicate, or None."""
        deadline = time.monotonic() + timeout
        index = start
        while True:
            while index < len(self.lines):
                if predicate(self.lines[index]):
                    return self.lines[index]
                index += 1
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            self.connection.settimeout(remaining)
            try:
                data = self.connection.recv(4096)
            except (socket.timeout, OSError):
                return None
            if not data:
                return None
            self.buffer += data
            *complete, self.buffer = self.buffer.split(b"\n")
            self.lines.extend(line.decode(errors="replace").rstrip("\r") for line in complete)

    def close(self):
        self.connection.close()


class Zelsim:
    """A virtual module on the host, presented to the guest over usb-redir."""

    def __init__(self, binary, root, redir_socket, log_path, extra=()):
        self.root = root
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen([binary, "--root", root, "--usbredir", redir_socket, *extra],
                                        stdout=subprocess.PIPE, stderr=self.log, stdin=subprocess.DEVNULL)
        self.ready_line = None

    def wait_ready(self, timeout):
        deadline = time.monotonic() + timeout
        os.set_blocking(self.process.stdout.fileno(), False)
        text = b""
        while time.monotonic() < deadline and self.process.poll() is None:
            chunk = self.process.stdout.read() or b""
            text += chunk
            if b"zelsim ready" in text:
                self.ready_line = text.decode(errors="replace").strip()
                return True
            time.sleep(0.02)
        return False

    def control(self, line, timeout=10):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.settimeout(timeout)
            connection.connect(os.path.join(self.root, "control"))
            connection.sendall((line + "\n").encode())
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = connection.recv(65536)
                if not chunk:
                    break
                reply += chunk
        return reply.decode(errors="replace").strip()

    def control_json(self, line, timeout=10):
        reply = self.control(line, timeout)
        if not reply.startswith("ok "):
            raise ValueError(f"zelsim {line}: {reply}")
        return json.loads(reply[3:])

    def stop(self):
        end_process(self.process)
        self.log.close()


def end_process(process, timeout=5):
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=timeout)


class Guest:
    """QEMU with the Debian kernel, the stage's initramfs, the host's root over
    9p, a USB controller with usb-redir ports and the port forward."""

    def __init__(self, kernel, initramfs, agent_script, keep, redir_sockets, forwards, log_path):
        self.forwards = forwards  # guest port -> host port
        hostfwd = ",".join(f"hostfwd=tcp:127.0.0.1:{host}-:{guest}" for guest, host in forwards.items())
        command = [
            "qemu-system-x86_64", "-accel", "tcg", "-m", "768", "-smp", "1", "-nodefaults", "-no-user-config",
            "-display", "none", "-no-reboot", "-serial", f"file:{log_path}",
            "-kernel", kernel, "-initrd", initramfs,
            "-append", f"console=ttyS0 quiet loglevel=4 panic=-1 zelagent={agent_script} zelkeep={','.join(keep)}",
            "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap",
            "-netdev", f"user,id=n0,restrict=on,{hostfwd}", "-device", "virtio-net-pci,netdev=n0,romfile=",
            "-device", "qemu-xhci,id=xhci",
        ]
        for index, path in enumerate(redir_sockets):
            command += ["-chardev", f"socket,id=ur{index},path={path},server=on,wait=off",
                        "-device", f"usb-redir,chardev=ur{index},id=redir{index},bus=xhci.0"]
        self.log_path = log_path
        self.started = time.monotonic()
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=open(log_path + ".stderr", "wb"))

    def alive(self):
        return self.process.poll() is None

    def console(self):
        try:
            with open(self.log_path, errors="replace") as log:
                return log.read()
        except OSError:
            return ""

    def stop(self):
        end_process(self.process)
