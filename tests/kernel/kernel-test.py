#!/usr/bin/env python3
"""The kernel test stage: the programs against a real Linux kernel's USB and
HID drivers. zelsim presents the module over usb-redir to a QEMU guest; inside
the guest (the host's root, read-only over 9p) zelhost and zelburn find it
through the kernel's sysfs and /dev/hidraw; the host checks what the module
received through zelsim's control socket, and what the clients heard through
the port forward.

Prints one line per check and closes with "N passed, N failed"; the exit
status is 1 when any check failed or the stage could not run.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stage  # noqa: E402
import module_checks  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ZELHOST_PORT = 10000
SECOND_ZELHOST_PORT = 10002
AGENT_PORT = 10001


def parse_arguments():
    parser = argparse.ArgumentParser(description="the kernel test stage")
    parser.add_argument("--build", required=True, help="the build tree (with bin/zelhost, zelburn, zelsim)")
    parser.add_argument("--kernel-cache", required=True, help="the folder tests/kernel/fetch-kernel filled")
    parser.add_argument("--record-sysfs", help="write what the finder reads of the guest's sysfs into this folder")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (logs) after the run")
    return parser.parse_args()


def build_initramfs(cache, work):
    modules_root = os.path.join(cache, "tree", "lib", "modules")
    versions = os.listdir(modules_root)
    output = os.path.join(work, "initramfs.cpio")
    subprocess.run([sys.executable, os.path.join(HERE, "make-initramfs.py"), "--modules",
                    os.path.join(modules_root, versions[0]), "--init", os.path.join(HERE, "init"),
                    "--output", output], check=True, stdout=subprocess.DEVNULL, timeout=120)
    return output


class Run:
    """What one run of the stage owns; close() ends all of it."""

    SECOND_PORT = SECOND_ZELHOST_PORT

    def __init__(self, arguments, work):
        self.arguments = arguments
        self.work = work
        self.build = os.path.abspath(arguments.build)
        self.repo = os.path.dirname(os.path.dirname(HERE))
        self.bin = os.path.join(self.build, "bin")
        self.checks = stage.Checks()
        self.figures = {}
        self.guest = None
        self.agent = None
        self.modules = []
        self.clients = []

    def binary(self, name):
        return os.path.join(self.bin, name)

    def redir_socket(self, index):
        return os.path.join(self.work, f"redir{index}.sock")

    def boot(self, cache):
        initramfs = build_initramfs(cache, self.work)
        ports = stage.free_ports(3)
        self.forwards = {ZELHOST_PORT: ports[0], AGENT_PORT: ports[1], SECOND_ZELHOST_PORT: ports[2]}
        self.guest = stage.Guest(os.path.join(cache, "vmlinux"), initramfs,
                                 os.path.join(HERE, "guest-agent.py"), [self.repo, self.build, self.work],
                                 [self.redir_socket(0), self.redir_socket(1)],
                                 self.forwards, os.path.join(self.work, "console.log"))
        # The first module is there from the start, as at a machine's boot.
        if module_checks.usbredir_supported(self):
            self.start_module(0)
        self.agent = stage.Agent(self.forwards[AGENT_PORT])
        ready = self.agent.connect(timeout=90)
        seconds = time.monotonic() - self.guest.started
        if not ready:
            console = self.guest.console().strip().splitlines()[-5:]
            self.checks.check("the guest boots and its agent answers", False,
                              "QEMU " + ("runs" if self.guest.alive() else "ended") + "; console: " +
                              " | ".join(console))
            return False
        self.figures["boot to the agent"] = seconds
        self.checks.check("the guest boots and its agent answers", True, f"{seconds:.1f} s")
        return True

    def start_module(self, index, extra=()):
        root = os.path.join(self.work, f"sim{index}")
        module = stage.Zelsim(self.binary("zelsim"), root, self.redir_socket(index),
                              os.path.join(self.work, f"zelsim{index}.log"), extra)
        self.modules.append(module)
        return module

    def stop_module(self, module):
        module.stop()
        self.modules.remove(module)

    def client(self, port=ZELHOST_PORT, timeout=15):
        client = stage.LineClient(self.forwards[port], timeout)
        self.clients.append(client)
        return client

    def start_zelhost(self, name="zelhost", port=ZELHOST_PORT, extra=""):
        return self.agent.call({"start": f"{self.binary('zelhost')} --no-tray --listen 0.0.0.0 --port {port} "
                                         f"--config /dev/null {extra}", "name": name})

    def stop_zelhost(self, name="zelhost"):
        for client in self.clients:
            client.close()
        self.clients.clear()
        return self.agent.call({"stop": name, "timeout": 8}, timeout=20)

    def close(self):
        for client in self.clients:
            client.close()
        for module in self.modules:
            module.stop()
        if self.agent is not None:
            self.agent.close()
        if self.guest is not None:
            self.guest.stop()


def end_on_signal(number, frame):
    raise SystemExit(f"ended by signal {number}")


def main():
    signal.signal(signal.SIGTERM, end_on_signal)
    arguments = parse_arguments()
    cache = os.path.realpath(arguments.kernel_cache)
    # The guest sees the host's root but for /tmp and /run (its own tmpfs): the
    # files both sides share (HEX files, the usb-redir sockets) live in the build tree.
    work = tempfile.mkdtemp(prefix="kernel-test-", dir=os.path.abspath(arguments.build))
    run = Run(arguments, work)
    try:
        missing = [name for name in ("zelhost", "zelburn", "zelsim") if not os.access(run.binary(name), os.X_OK)]
        if missing:
            run.checks.check("the programs are built", False, f"missing in {run.bin}: {' '.join(missing)}")
        elif run.boot(cache):
            module_checks.run_all(run)
    except (Exception, KeyboardInterrupt, SystemExit) as error:  # an unfinished stage fails, never silently
        run.checks.check("the stage ran to its end", False, f"{type(error).__name__}: {error}")
    finally:
        run.close()
        if run.figures:
            print("figures (emulation timing): " +
                  ", ".join(f"{name} {value:.3f} s" for name, value in run.figures.items()))
        if arguments.keep or run.checks.failed:
            print(f"logs kept in {work}", flush=True)
        else:
            shutil.rmtree(work, ignore_errors=True)
        print(run.checks.summary(), flush=True)
    return 1 if run.checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
