#!/usr/bin/env python3
"""The kernel test stage's agent inside the guest (chrooted into the host's
root): runs what the host's test driver asks for and answers with the result.

One JSON object a line each way, on TCP port 10001 (the host reaches it
through QEMU's port forward):
  {"run": "SHELL COMMAND", "timeout": S}   -> {"rc": N, "out": "...", "err": "..."}
  {"start": "SHELL COMMAND", "name": N}    -> {"pid": P}   output in /tmp/N.log
  {"stop": N, "timeout": S}                -> {"rc": N, "out": "the log"}  (SIGTERM, then SIGKILL)
  {"wait_path": P, "present": B, "timeout": S} -> {"ok": B, "seconds": T}
"""
import json
import os
import signal
import socketserver
import subprocess
import threading
import time

PORT = 10001
started = {}
started_lock = threading.Lock()


def run(request):
    try:
        done = subprocess.run(["/bin/sh", "-c", request["run"]], capture_output=True,
                              timeout=request.get("timeout", 30))
        return {"rc": done.returncode, "out": done.stdout.decode(errors="replace"),
                "err": done.stderr.decode(errors="replace")}
    except subprocess.TimeoutExpired as expired:
        return {"rc": -1, "out": (expired.stdout or b"").decode(errors="replace"),
                "err": f"timed out after {expired.timeout} s"}


def start(request):
    name = request["name"]
    log = open(f"/tmp/{name}.log", "wb")
    process = subprocess.Popen(["/bin/sh", "-c", "exec " + request["start"]], stdout=log, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, start_new_session=True)
    log.close()
    with started_lock:
        started[name] = process
    return {"pid": process.pid}


def stop(request):
    name = request["stop"]
    with started_lock:
        process = started.pop(name, None)
    if process is None:
        return {"rc": None, "out": "", "err": f"nothing started as {name}"}
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=request.get("timeout", 6))
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    with open(f"/tmp/{name}.log", "rb") as log:
        return {"rc": process.returncode, "out": log.read().decode(errors="replace")}


def wait_path(request):
    begin = time.monotonic()
    deadline = begin + request.get("timeout", 10)
    want = request.get("present", True)
    while os.path.exists(request["wait_path"]) != want:
        if time.monotonic() > deadline:
            return {"ok": False, "seconds": time.monotonic() - begin}
        time.sleep(0.005)
    return {"ok": True, "seconds": time.monotonic() - begin}


HANDLERS = {"run": run, "start": start, "stop": stop, "wait_path": wait_path}


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        for line in self.rfile:
            request = json.loads(line)
            handler = next((HANDLERS[key] for key in request if key in HANDLERS), None)
            try:
                reply = handler(request) if handler else {"error": "unknown request"}
            except Exception as error:  # the host sees it, the agent stays
                reply = {"error": f"{type(error).__name__}: {error}"}
            self.wfile.write((json.dumps(reply) + "\n").encode())
            self.wfile.flush()


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


if __name__ == "__main__":
    os.chdir("/tmp")
    os.environ["PATH"] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
    os.environ.pop("DISPLAY", None)
    with Server(("0.0.0.0", PORT), Handler) as server:
        with open("/dev/console", "w") as console:
            console.write("zel-agent: ready\n")
        server.serve_forever()
