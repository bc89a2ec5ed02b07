#!/usr/bin/python3
"""A small WHIP ingest server for tests and the demo.

It accepts one WebRTC publish per POST (aiortc answers the offer) and drains
every received track, counting decoded video frames (with their size) and
audio frames. The token check, the session paths, DELETE and the reports
they make are whip_server.py's.

Reports go to standard output as JSON lines, one per event (besides
whip_server.py's "listening", "offer", "post", "delete" and "exit"):
  {"event":"track","kind":"video"|"audio"}
  {"event":"video_frame","n":1,"width":W,"height":H}   (first frame, then every --every)
  {"event":"audio_frame","n":1,"sample_rate":R}         (first frame, then every --every)
GET /status answers the counters as one JSON object; GET /frame the last
decoded video picture as a binary PPM (P6) image, 404 before the first.

With --timings the server keeps, per received video frame that carries the
stand-in encoder's timing SEI (TIRN_STANDIN_STAMP=1), the sender's capture,
source-branch exit, encoder-entry and encoder-exit times and the arrival of
the frame's last packet, all wall-clock microseconds; GET /timings answers
them as {"frames": [[capture, source_out, encoder_in, encoder_out, arrival],
...]} and empties the list.

The --fail option makes the server misbehave in one of the ways a publisher
must survive: see FAILURES below.
"""

import asyncio
import re
import ssl
import time

from aiohttp import web
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.codecs import opus
from aiortc.mediastreams import MediaStreamError
from av import AudioFrame

from whip_server import WhipServer, arguments, emit


def _decode_any_opus_frame_size(self, encoded_frame):
    """aiortc's Opus decoder only takes 20 ms packets; publishers may send
    any Opus frame size (the capture daemon sends 10 ms ones)."""
    pcm = opus.ffi.new("int16_t[]", opus.SAMPLES_PER_FRAME * opus.CHANNELS)
    length = opus.lib.opus_decode(
        self.decoder, encoded_frame.data, len(encoded_frame.data), pcm, opus.SAMPLES_PER_FRAME, 0
    )
    if length <= 0:
        return []
    frame = AudioFrame(format="s16", layout="stereo", samples=length)
    frame.planes[0].update(bytes(opus.ffi.buffer(pcm, length * opus.CHANNELS * opus.SAMPLE_WIDTH)))
    frame.pts = encoded_frame.timestamp
    frame.sample_rate = opus.SAMPLE_RATE
    frame.time_base = opus.TIME_BASE
    return [frame]


opus.OpusDecoder.decode = _decode_any_opus_frame_size

FAILURES = {
    "none": "normal publish",
    "status:<code>[:<body>]": "answer with that status and body, no session",
    "no-location": "201 with the answer but without Location",
    "location-relative": "Location relative to the endpoint (resource/<id>)",
    "location-absolute-path": "Location as an absolute path (the default form)",
    "location-full": "Location as a full URL",
    "location-bad-bytes": "Location holding a control character",
    "not-sdp": "201 with a body that is not SDP",
    "refused-sdp": "201 with an SDP answer webrtcbin refuses",
    "hang": "never answer the POST",
    "status-cut:<code>": "answer with that status, then cut the body short (connection closed)",
    "slow-answer:<ms>": "report the POST's arrival, then answer it normally that much later",
    "error-bad-utf8": "400 with an error text that is not valid UTF-8",
    "error-control-bytes": "400 with an error text holding escape sequences, NUL and BEL",
    "answer-bad-utf8": "201 with a body that is not valid UTF-8",
    "huge-answer": "201 with an answer body that never ends",
    "reject-video": "a real answer whose video section is rejected (port 0, out of the bundle)",
    "no-video-codec": "a real answer whose video section offers only VP8",
    "delete-status:<code>": "answer DELETE with that status",
}


RAW_ERRORS = {
    "error-bad-utf8": b"refused \xff\xfe by \xc3( policy",
    "error-control-bytes": b"denied\x1b[2J\x1b[31m red\x00nul\x07 bell\x9b",
}


def mangle(fail, answer):
    """A real answer, spoiled in the video section (the first one)."""
    if fail not in ("reject-video", "no-video-codec"):
        return answer
    head, *sections = answer.split("m=")
    video = sections[0]
    mid = re.search(r"a=mid:(\S+)", video).group(1)
    if fail == "reject-video":
        video = re.sub(r"^video \d+", "video 0", video)
        head = re.sub(r"(a=group:BUNDLE[^\r\n]*)", lambda m: " ".join(w for w in m.group(1).split(" ") if w != mid), head)
    else:
        video = re.sub(r"H264/90000", "VP8/90000", video, flags=re.IGNORECASE)
    return "m=".join([head, video] + sections[1:])


STAMP_UUID = b"tirn-stamp-v1..."
STAMP_FIELDS = 4
STAMP_DIGITS = 16


def sei_stamps(payload):
    """The stand-in's timing from an H.264 RTP payload whose NAL unit (or
    one of whose aggregated units) is its SEI message; None otherwise."""
    units = []
    kind = payload[0] & 0x1F if payload else 0
    if kind == 6:
        units.append(payload)
    elif kind == 24:  # STAP-A: 16-bit size, then the unit
        at = 1
        while at + 2 <= len(payload):
            size = int.from_bytes(payload[at:at + 2], "big")
            units.append(payload[at + 2:at + 2 + size])
            at += 2 + size
    for unit in units:
        body = unit[1:]
        if (unit and (unit[0] & 0x1F) == 6 and len(body) >= 2 + 16 + STAMP_FIELDS * STAMP_DIGITS
                and body[0] == 5 and body[2:18] == STAMP_UUID):
            digits = body[18:18 + STAMP_FIELDS * STAMP_DIGITS].decode("ascii")
            return tuple(int(digits[i * STAMP_DIGITS:(i + 1) * STAMP_DIGITS], 16) for i in range(STAMP_FIELDS))
    return None


def record_frame_timings(timings):
    """Notes the arrival of every stamped frame's last packet (the marker),
    right after SRTP, before aiortc's jitter buffer and decoder."""
    from aiortc.rtcrtpreceiver import RTCRtpReceiver

    original = RTCRtpReceiver._handle_rtp_packet
    pending = {}  # RTP timestamp -> sender times

    async def handle(self, packet, arrival_time_ms):
        now = time.time_ns() // 1000
        stamps = sei_stamps(packet.payload)
        if stamps is not None:
            if len(pending) > 256:  # frames whose last packet was lost
                pending.clear()
            pending[packet.timestamp] = stamps
        if packet.marker and packet.timestamp in pending:
            timings.append(list(pending.pop(packet.timestamp)) + [now])
        return await original(self, packet, arrival_time_ms)

    RTCRtpReceiver._handle_rtp_packet = handle


class Ingest(WhipServer):
    def __init__(self, args):
        super().__init__(args)
        self.tasks = set()
        self.timings = []
        self.last_picture = None
        self.stats.update({
            "video_frames": 0,
            "audio_frames": 0,
            "width": 0,
            "height": 0,
            "first_video_at": None,
            "last_video_at": None,
        })

    async def before_offer(self, request):
        fail = self.args.fail
        if fail.startswith("status:"):
            _, code, *body = fail.split(":", 2)
            emit(event="post", path=request.path, auth=True, status=int(code))
            return web.Response(status=int(code), text=body[0] if body else "")
        if fail.startswith("status-cut:"):
            code = int(fail.split(":", 1)[1])
            emit(event="post", path=request.path, auth=True, status=code)
            # The head promises more body than ever comes: the client's read
            # of the body fails after the status arrived.
            response = web.StreamResponse(status=code, headers={"Content-Length": "1000"})
            await response.prepare(request)
            await response.write(b"den")
            request.transport.close()
            return response
        if fail.startswith("slow-answer:"):
            emit(event="post_arrived", path=request.path)
            await asyncio.sleep(int(fail.split(":", 1)[1]) / 1000)
            return None
        if fail == "hang":
            emit(event="post", path=request.path, auth=True, status=0)
            await asyncio.sleep(3600)
        if fail in RAW_ERRORS:
            emit(event="post", path=request.path, auth=True, status=400)
            return web.Response(status=400, body=RAW_ERRORS[fail])
        return None

    async def respond(self, request, offer, resource, started):
        if self.args.fail in ("huge-answer", "answer-bad-utf8"):
            return await self.broken_answer(request, resource)
        return await super().respond(request, offer, resource, started)

    async def answer(self, request, offer, resource):
        fail = self.args.fail
        if fail == "not-sdp":
            return "this is not a session description\n"
        if fail == "refused-sdp":
            # A well-formed description without any media section: it parses,
            # but it cannot answer an offer that has media.
            return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
        return mangle(fail, await self.aiortc_answer(offer, resource))

    async def broken_answer(self, request, resource):
        location = self.location(request, resource)
        emit(event="post", path=request.path, auth=True, status=201, location=location)
        self.sessions[resource] = None
        if self.args.fail == "answer-bad-utf8":
            return web.Response(status=201, body=b"v=0\r\n\xff\xfe\xc3(\r\n", headers={"Location": location})
        response = web.StreamResponse(status=201, headers={"Content-Type": "application/sdp", "Location": location})
        await response.prepare(request)
        chunk = b"a=x-filler:" + b"0" * 65000 + b"\r\n"
        sent = 0
        try:
            while sent < (1 << 30):  # gives up after 1 GiB, far past any bound
                await response.write(chunk)
                sent += len(chunk)
        except (ConnectionError, asyncio.CancelledError):
            pass
        emit(event="huge_answer_sent", bytes=sent)
        return response

    def location(self, request, resource):
        fail = self.args.fail
        path = super().location(request, resource)
        if fail == "no-location":
            return None
        if fail == "location-relative":
            return f"resource/{resource}"
        if fail == "location-full":
            return f"http://{request.host}{path}"
        if fail == "location-bad-bytes":
            return path + "\x01"
        return path

    def delete_status(self, resource):
        if self.args.fail.startswith("delete-status:"):
            return int(self.args.fail.split(":", 1)[1])
        return None

    async def aiortc_answer(self, offer_sdp, resource):
        pc = RTCPeerConnection()
        self.sessions[resource] = pc
        self.stats["sessions"] += 1

        @pc.on("track")
        def on_track(track):
            emit(event="track", kind=track.kind)
            task = asyncio.ensure_future(self.drain(track))
            self.tasks.add(task)
            task.add_done_callback(self.tasks.discard)

        await pc.setRemoteDescription(RTCSessionDescription(sdp=offer_sdp, type="offer"))
        await pc.setLocalDescription(await pc.createAnswer())
        return pc.localDescription.sdp

    async def drain(self, track):
        # aiortc queues decoded frames without bound unless someone reads them.
        every = self.args.every
        while True:
            try:
                frame = await track.recv()
            except MediaStreamError:
                return
            if track.kind == "video":
                self.stats["video_frames"] += 1
                n = self.stats["video_frames"]
                now = time.monotonic()
                if self.stats["first_video_at"] is None:
                    self.stats["first_video_at"] = now
                self.stats["last_video_at"] = now
                self.stats["width"], self.stats["height"] = frame.width, frame.height
                self.last_picture = frame
                if n == 1 or (every and n % every == 0):
                    emit(event="video_frame", n=n, width=frame.width, height=frame.height)
            else:
                self.stats["audio_frames"] += 1
                n = self.stats["audio_frames"]
                if n == 1 or (every and n % every == 0):
                    emit(event="audio_frame", n=n, sample_rate=frame.sample_rate, samples=frame.samples)

    async def close_session(self, resource, pc):
        if pc is not None:
            await pc.close()

    async def take_timings(self, _request):
        frames, self.timings[:] = list(self.timings), []
        return web.json_response({"frames": frames})

    async def take_picture(self, _request):
        frame = self.last_picture
        if frame is None:
            return web.Response(status=404, text="no picture yet")
        rgb = frame.reformat(format="rgb24")
        plane, row = rgb.planes[0], rgb.width * 3
        data = bytes(plane)
        rows = b"".join(data[y * plane.line_size:y * plane.line_size + row] for y in range(rgb.height))
        header = f"P6\n{rgb.width} {rgb.height}\n255\n".encode()
        return web.Response(body=header + rows, content_type="image/x-portable-pixmap")

    def exit_stats(self):
        return {k: v for k, v in self.stats.items() if not k.endswith("_at")}


async def main():
    parser = arguments(__doc__.splitlines()[0])
    parser.add_argument("--fail", default="none", help="; ".join(f"{k}: {v}" for k, v in FAILURES.items()))
    parser.add_argument("--tls-cert", help="serve HTTPS with this PEM certificate (and --tls-key)")
    parser.add_argument("--tls-key")
    parser.add_argument("--timings", action="store_true", help="keep the frames' sender timing (GET /timings)")
    args = parser.parse_args()

    ingest = Ingest(args)
    if args.timings:
        record_frame_timings(ingest.timings)
    app = ingest.application()
    app.router.add_get("/timings", ingest.take_timings)
    app.router.add_get("/frame", ingest.take_picture)
    tls = None
    if args.tls_cert:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.tls_cert, args.tls_key)
    await ingest.serve(app, tls=tls)


if __name__ == "__main__":
    asyncio.run(main())
