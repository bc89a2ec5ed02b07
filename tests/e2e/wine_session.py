"""A Wine server of the test run's own, for the drivers that run Windows
programs under Wine inside a private network namespace."""

import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_RUN = os.path.join(ROOT, "cmake", "wine-run.sh")


class WineSession:
    """A Wine server of this run's own for the prefix wine-run.sh uses.

    Wine's server creates the sockets of its programs, so inside a network
    namespace it must be a server started there: a server left by an
    earlier run (still lingering after its last program ended, in another
    namespace) is ended first. And Wine starts its system programs
    (services, the desktop) from whichever program first needs them, handing
    them that program's standard output and error: they are started here
    from a program without any, so a test that reads a program's output to
    its end is not kept waiting by them."""

    def __init__(self, run_timeout=240, exit_timeout=60):
        prefix = os.environ.get("TIRN_WINEPREFIX") or os.path.join(
            os.environ.get("TMPDIR", "/tmp"), "tirn-wine-%d" % os.getuid())
        self.env = {**os.environ, "WINEPREFIX": prefix}
        self.run_timeout = run_timeout
        self.exit_timeout = exit_timeout

    def __enter__(self):
        # wine-run.sh creates the prefix on first use; then a persistent
        # server of our own, and its system programs brought up without any
        # output to inherit.
        self._wineserver("-k")
        self._warm_up()
        self._wineserver("-k")
        self._wineserver("-p")
        self._warm_up()
        return self

    def __exit__(self, *exc):
        self._wineserver("-k")

    def _warm_up(self):
        subprocess.run([WINE_RUN, "cmd", "/c", "exit"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=self.run_timeout)

    def _wineserver(self, flag):
        subprocess.run(["wineserver", flag], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=self.exit_timeout)
