#!/usr/bin/python3
"""A WHIP ingest server whose answering side is a browser.

A second, independent WebRTC stack for tests and benchmarks: headless
Chromium (libwebrtc) answers each offer in a page's RTCPeerConnection, and
the page's getStats() says what it decoded. The server itself speaks HTTP
only; it drives the page over the DevTools protocol. The token check, the
session paths, DELETE and the reports they make are whip_server.py's.

Reports go to standard output as JSON lines, the same events as ingest.py
where they mean the same thing (besides whip_server.py's):
  {"event":"answer","sdp":..}
  {"event":"track","kind":"video"|"audio","codec":"video/H264"|"audio/opus"}
  {"event":"video_frame","n":N,"width":W,"height":H}  (first decoded frame, then every --every)
  {"event":"audio_frame","n":N,"samples":S,"level":L} (first stats with samples, then every --every polls)
GET /status answers the counters of the latest session as one JSON object.

--hide-ips leaves Chromium's default in place: its host candidates are
mDNS names (*.local) that nothing in a test namespace resolves. Without a
media permission Chromium gathers only on the interface of the default
route, so the namespace needs one (tests/tools/netns-run.sh sets it).
"""

import asyncio
import json
import os
import shutil
import tempfile
import time

import aiohttp
from aiohttp import web

from whip_server import Refused, WhipServer, arguments, emit

CHROMIUM = "/usr/bin/chromium"
# Bounds on waits: generous for a shared, loaded machine.
BROWSER_START_S = 60
ICE_GATHER_MS = 5000
STATS_PERIOD_S = 0.2

PAGE = """<!doctype html>
<meta charset="utf-8"><title>tirn receiver</title>
<body><script>
const sessions = new Map();

// Answers one offer; the answer carries every candidate (no trickle in WHIP).
window.answerOffer = async (id, sdp) => {
  const pc = new RTCPeerConnection({ iceServers: [] });
  sessions.set(id, pc);
  pc.ontrack = (e) => {
    // Audio is only pulled through the decoder when something plays it.
    const el = document.createElement(e.track.kind);
    el.autoplay = true;
    el.muted = false;
    el.srcObject = new MediaStream([e.track]);
    document.body.appendChild(el);
  };
  await pc.setRemoteDescription({ type: "offer", sdp });
  await pc.setLocalDescription(await pc.createAnswer());
  if (pc.iceGatheringState !== "complete") {
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, %(gather)d);
      pc.addEventListener("icegatheringstatechange", () => {
        if (pc.iceGatheringState === "complete") { clearTimeout(timer); resolve(); }
      });
    });
  }
  return pc.localDescription.sdp;
};

window.sessionStats = async (id) => {
  const pc = sessions.get(id);
  if (!pc) return null;
  const report = await pc.getStats();
  const codecs = new Map();
  report.forEach((s) => { if (s.type === "codec") codecs.set(s.id, s.mimeType); });
  const out = { state: pc.connectionState, inbound: [] };
  report.forEach((s) => {
    if (s.type !== "inbound-rtp") return;
    out.inbound.push({
      kind: s.kind, codec: codecs.get(s.codecId) || "",
      framesDecoded: s.framesDecoded || 0, frameWidth: s.frameWidth || 0,
      frameHeight: s.frameHeight || 0, framesPerSecond: s.framesPerSecond || 0,
      totalSamplesReceived: s.totalSamplesReceived || 0, concealedSamples: s.concealedSamples || 0,
      audioLevel: s.audioLevel || 0, packetsReceived: s.packetsReceived || 0,
    });
  });
  return out;
};

window.closeSession = (id) => {
  const pc = sessions.get(id);
  if (pc) { pc.close(); sessions.delete(id); }
  return true;
};
</script></body>
""" % {"gather": ICE_GATHER_MS}


class DevTools:
    """One DevTools websocket to the receiver page."""

    def __init__(self, ws):
        self.ws = ws
        self.next_id = 0
        self.pending = {}
        self.reader = asyncio.ensure_future(self._read())

    async def _read(self):
        async for message in self.ws:
            if message.type != aiohttp.WSMsgType.TEXT:
                break
            data = json.loads(message.data)
            future = self.pending.pop(data.get("id"), None)
            if future is not None and not future.done():
                future.set_result(data)
        for future in self.pending.values():
            if not future.done():
                future.set_exception(ConnectionError("DevTools connection closed"))

    async def call(self, expression):
        """Evaluates a page expression, awaiting a promise; returns its value."""
        self.next_id += 1
        future = asyncio.get_running_loop().create_future()
        self.pending[self.next_id] = future
        await self.ws.send_json({"id": self.next_id, "method": "Runtime.evaluate",
                                 "params": {"expression": expression, "awaitPromise": True,
                                            "returnByValue": True}})
        reply = await future
        result = reply.get("result", {})
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise RuntimeError(details.get("exception", {}).get("description") or details.get("text"))
        if "error" in reply:
            raise RuntimeError(reply["error"].get("message"))
        return result.get("result", {}).get("value")


class Browser:
    def __init__(self, hide_ips):
        self.hide_ips = hide_ips
        self.profile = tempfile.mkdtemp(prefix="tirn-chromium-")
        self.proc = None
        self.session = None
        self.devtools = None

    async def start(self, page_url):
        args = [CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                "--no-default-browser-check", "--disable-extensions", "--disable-background-networking",
                "--disable-component-update", "--autoplay-policy=no-user-gesture-required",
                "--remote-debugging-port=0", f"--user-data-dir={self.profile}"]
        if not self.hide_ips:
            args.append("--disable-features=WebRtcHideLocalIpsWithMdns")
        args.append(page_url)
        self.proc = await asyncio.create_subprocess_exec(*args, stdin=asyncio.subprocess.DEVNULL,
                                                         stdout=asyncio.subprocess.DEVNULL,
                                                         stderr=asyncio.subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + BROWSER_START_S
        self.session = aiohttp.ClientSession()
        while True:
            if time.monotonic() > deadline or self.proc.returncode is not None:
                raise RuntimeError("Chromium did not open its DevTools port")
            try:
                with open(port_file) as f:
                    port = int(f.readline())
                async with self.session.get(f"http://127.0.0.1:{port}/json/list") as response:
                    targets = await response.json(content_type=None)
                page = next(t for t in targets if t.get("type") == "page" and t.get("url") == page_url)
                ws = await self.session.ws_connect(page["webSocketDebuggerUrl"], max_msg_size=0)
                self.devtools = DevTools(ws)
                # The page's functions exist once its script has run.
                if await self.devtools.call("typeof window.answerOffer") == "function":
                    return
            except (OSError, ValueError, StopIteration, aiohttp.ClientError, RuntimeError):
                pass
            await asyncio.sleep(0.1)

    async def close(self):
        if self.session is not None:
            await self.session.close()
        if self.proc is not None and self.proc.returncode is None:
            self.proc.terminate()
            try:
                await asyncio.wait_for(self.proc.wait(), 10)
            except asyncio.TimeoutError:
                self.proc.kill()
                await self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


class Ingest(WhipServer):
    def __init__(self, args, browser):
        super().__init__(args)
        self.browser = browser
        self.current = None
        self.stats.update({"state": "", "video_frames": 0, "width": 0, "height": 0, "fps": 0.0,
                           "video_codec": "", "audio_codec": "", "audio_samples": 0, "concealed_samples": 0,
                           "audio_level": 0.0, "stats_at": 0.0})
        self.poller = None

    async def page(self, _request):
        return web.Response(text=PAGE, content_type="text/html")

    async def answer(self, request, offer, resource):
        try:
            answer = await self.browser.devtools.call(
                f"window.answerOffer({json.dumps(resource)}, {json.dumps(offer)})")
        except RuntimeError as e:
            raise Refused(400, f"the browser refused the offer: {e}")
        emit(event="answer", sdp=answer)
        self.sessions[resource] = None
        self.stats["sessions"] += 1
        self.start_polling(resource)
        return answer

    def start_polling(self, resource):
        if self.poller is not None:
            self.poller.cancel()
        self.current = resource
        for key in ("video_frames", "width", "height", "audio_samples", "concealed_samples"):
            self.stats[key] = 0
        self.poller = asyncio.ensure_future(self.poll(resource))

    async def poll(self, resource):
        every = self.args.every
        seen_kinds = set()
        next_video, audio_polls = 1, 0
        while True:
            await asyncio.sleep(STATS_PERIOD_S)
            try:
                report = await self.browser.devtools.call(f"window.sessionStats({json.dumps(resource)})")
            except (RuntimeError, ConnectionError):
                return
            if report is None:
                return
            self.stats["state"] = report["state"]
            self.stats["stats_at"] = time.monotonic()
            for inbound in report["inbound"]:
                kind = inbound["kind"]
                # Chromium's statistics name the codec a little after the first
                # packets count: report the track once both are there.
                if kind not in seen_kinds and inbound["packetsReceived"] > 0 and inbound["codec"]:
                    seen_kinds.add(kind)
                    emit(event="track", kind=kind, codec=inbound["codec"])
                if kind == "video":
                    n = inbound["framesDecoded"]
                    self.stats.update(video_frames=n, width=inbound["frameWidth"],
                                      height=inbound["frameHeight"], fps=inbound["framesPerSecond"],
                                      video_codec=inbound["codec"])
                    if n >= next_video:
                        emit(event="video_frame", n=n, width=inbound["frameWidth"], height=inbound["frameHeight"],
                             fps=inbound["framesPerSecond"])
                        next_video = n + every if every else float("inf")
                else:
                    samples = inbound["totalSamplesReceived"]
                    self.stats.update(audio_samples=samples, concealed_samples=inbound["concealedSamples"],
                                      audio_level=inbound["audioLevel"], audio_codec=inbound["codec"])
                    if samples > 0:
                        if audio_polls == 0 or (every and audio_polls % every == 0):
                            emit(event="audio_frame", n=samples, samples=samples,
                                 concealed=inbound["concealedSamples"], level=inbound["audioLevel"])
                        audio_polls += 1

    async def close_session(self, resource, _session):
        if resource == self.current and self.poller is not None:
            self.poller.cancel()
        try:
            await self.browser.devtools.call(f"window.closeSession({json.dumps(resource)})")
        except (RuntimeError, ConnectionError, AttributeError):
            pass  # the browser is gone: so is the session

    async def shutdown(self):
        if self.poller is not None:
            self.poller.cancel()
        await super().shutdown()
        await self.browser.close()

    def exit_stats(self):
        return {k: v for k, v in self.stats.items() if k != "stats_at"}


async def main():
    parser = arguments(__doc__.splitlines()[0])
    parser.add_argument("--hide-ips", action="store_true", help="keep Chromium's mDNS host candidates")
    args = parser.parse_args()

    browser = Browser(args.hide_ips)
    ingest = Ingest(args, browser)
    app = ingest.application()
    app.router.add_get("/receiver", ingest.page)

    async def start_browser(port):
        await browser.start(f"http://127.0.0.1:{port}/receiver")

    await ingest.serve(app, ready=start_browser)


if __name__ == "__main__":
    asyncio.run(main())
