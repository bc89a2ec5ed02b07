"""What the end-to-end drivers share about child processes: an orderly stop
with a bounded wait, and a private PulseAudio server (tests/tools/
pulse-server.sh) and a test tone played on it, each for the scope of a
`with` block.
"""

import contextlib
import os
import signal
import subprocess
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
PULSE_SCRIPT = os.path.join(os.path.dirname(HERE), "tools", "pulse-server.sh")


def stop(proc, sig=signal.SIGTERM, timeout=10, kill_timeout=5):
    """Sends `sig` to a running child, waits up to `timeout` seconds, then
    kills it. Answers its exit code."""
    if proc.poll() is None:
        proc.send_signal(sig)
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(kill_timeout)
    return proc.returncode


def quit_and_stop(proc, timeout=10):
    """Ends a child that reads commands on standard input: "quit" and the
    end of its input first, then `stop` with SIGTERM should it stay; its
    standard output is closed after."""
    if proc.poll() is None:
        try:
            proc.stdin.write(b"quit\n")
            proc.stdin.close()
        except OSError:
            pass
        stop(proc, signal.SIGTERM, timeout)
    proc.stdout.close()


class PulseServerError(AssertionError):
    pass


@contextlib.contextmanager
def pulse_server(timeout=60):
    """Starts a private PulseAudio server and yields its client variables
    (PULSE_SERVER, PULSE_SINK, ...). The server stops, and its folder goes,
    when the block ends. A server that does not come up within `timeout`
    seconds, or whose script ends first, raises PulseServerError."""
    server = subprocess.Popen([PULSE_SCRIPT, "serve"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    env = {}
    ready = threading.Event()

    def read():
        for line in server.stdout:
            line = line.strip()
            if line == "ready":
                ready.set()
                return
            key, sep, value = line.partition("=")
            if sep:
                env[key] = value

    # The reading thread ends at "ready" or when the script's output ends;
    # the wait for it is bounded.
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    reader.join(timeout)
    try:
        if not ready.is_set():
            stop(server, signal.SIGTERM)
            raise PulseServerError("the PulseAudio test server did not start: "
                                   + server.stderr.read())
        yield dict(env)
    finally:
        if server.poll() is None:
            server.stdin.close()
            try:
                server.wait(30)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait(5)
        for stream in (server.stdout, server.stderr):
            stream.close()


@contextlib.contextmanager
def playing_tone(pulse_env):
    """Plays a live test tone on the default sink of the PulseAudio server
    whose client variables are `pulse_env` (as pulse_server yields them),
    until the block ends."""
    tone = subprocess.Popen(["gst-launch-1.0", "-q", "audiotestsrc", "is-live=true", "!", "pulsesink"],
                            env={**os.environ, **pulse_env}, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        yield tone
    finally:
        tone.kill()
        tone.wait()
