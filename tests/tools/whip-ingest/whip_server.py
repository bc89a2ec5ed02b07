"""The WHIP side that every test ingest shares: the bearer-token check, the
session paths (POST {prefix}/{channel}, DELETE {prefix}/resource/{id}), the
counters behind GET /status, the JSON-line reports on standard output and the
serving itself. What answers an offer is a subclass: ingest.py (aiortc) and
chromium_ingest.py (a headless Chromium page).

Reports written here:
  {"event":"listening","port":N,"endpoint":URL}
  {"event":"offer","sdp":..}
  {"event":"post","path":..,"auth":bool,"status":N[,"location":..,"answer_ms":T][,"error":..]}
      answer_ms: from the request's arrival to the answer being ready, the
      ingest's own share of the publisher's POST
  {"event":"delete","path":..,"auth":bool,"status":N}
  {"event":"exit",...counters}
"""

import argparse
import asyncio
import json
import signal
import sys
import time
import uuid

from aiohttp import web


def emit(**record):
    sys.stdout.write(json.dumps(record, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def arguments(description):
    """The options every ingest takes; callers add their own."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--token", required=True)
    parser.add_argument("--prefix", default="/whip", help="path prefix of the endpoint")
    parser.add_argument("--every", type=int, default=30, help="report every Nth frame (0: only the first)")
    return parser


class Refused(Exception):
    """The answering side turned the offer down; the POST answers `status`."""

    def __init__(self, status, text):
        super().__init__(text)
        self.status = status
        self.text = text


class WhipServer:
    """One WHIP endpoint. Subclasses answer offers (answer) and end sessions
    (close_session); the hooks let a test ingest misbehave on purpose."""

    def __init__(self, args):
        self.args = args
        self.sessions = {}  # resource id -> the answering side's session object (or None)
        self.stats = {"posts": 0, "deletes": 0, "sessions": 0}

    # ---- what an answering side provides ------------------------------------

    async def answer(self, request, offer, resource):
        """The SDP answer to `offer`; registers the session in self.sessions
        when there is one to delete later. Raises Refused."""
        raise NotImplementedError

    async def close_session(self, resource, session):
        """Ends a session that DELETE or the server's end removed."""

    async def before_offer(self, request):
        """A response that ends an authorised POST before its offer is read,
        or None to go on."""
        return None

    def location(self, request, resource):
        """The Location header of an accepted POST (None: no header)."""
        return f"{self.args.prefix}/resource/{resource}"

    def delete_status(self, resource):
        """A status every authorised DELETE answers instead of the real one."""
        return None

    def exit_stats(self):
        return dict(self.stats)

    # ---- the protocol -------------------------------------------------------

    def authorised(self, request):
        return request.headers.get("Authorization", "") == f"Bearer {self.args.token}"

    async def post(self, request):
        started = time.monotonic()
        self.stats["posts"] += 1
        if not self.authorised(request):
            emit(event="post", path=request.path, auth=False, status=401)
            return web.Response(status=401, text="unauthorized\n")
        early = await self.before_offer(request)
        if early is not None:
            return early
        if request.content_type != "application/sdp":
            emit(event="post", path=request.path, auth=True, status=415)
            return web.Response(status=415, text="expected application/sdp")
        offer = await request.text()
        emit(event="offer", sdp=offer)
        return await self.respond(request, offer, uuid.uuid4().hex[:12], started)

    async def respond(self, request, offer, resource, started):
        """Answers the offer: 201 with the answer and its Location."""
        try:
            answer = await self.answer(request, offer, resource)
        except Refused as e:
            emit(event="post", path=request.path, auth=True, status=e.status, error=e.text)
            return web.Response(status=e.status, text=e.text)
        location = self.location(request, resource)
        headers = {"Content-Type": "application/sdp"}
        if location is not None:
            headers["Location"] = location
        emit(event="post", path=request.path, auth=True, status=201, location=location,
             answer_ms=round((time.monotonic() - started) * 1000, 1))
        body = answer if isinstance(answer, bytes) else answer.encode()
        return web.Response(status=201, body=body, headers=headers)

    async def delete(self, request):
        self.stats["deletes"] += 1
        auth = self.authorised(request)
        resource = request.match_info["resource"]
        forced = self.delete_status(resource)
        if not auth:
            status = 401
        elif forced is not None:
            status = forced
        elif resource not in self.sessions:
            status = 404
        else:
            status = 200
            await self.close_session(resource, self.sessions.pop(resource))
        emit(event="delete", path=request.path, auth=auth, status=status)
        return web.Response(status=status)

    async def status(self, _request):
        return web.json_response(self.stats)

    async def shutdown(self):
        for resource, session in list(self.sessions.items()):
            await self.close_session(resource, session)
        self.sessions.clear()

    def application(self):
        app = web.Application()
        app.router.add_post(self.args.prefix + "/{channel:.+}", self.post)
        app.router.add_delete(self.args.prefix + "/resource/{resource}", self.delete)
        app.router.add_get("/status", self.status)
        return app

    async def serve(self, app, tls=None, ready=None):
        """Serves until SIGINT or SIGTERM. `ready(port)` runs once the port is
        known and before "listening" is reported."""
        runner = web.AppRunner(app, access_log=None)
        await runner.setup()
        try:
            site = web.TCPSite(runner, self.args.host, self.args.port, ssl_context=tls)
            await site.start()
            port = site._server.sockets[0].getsockname()[1]
            if ready is not None:
                await ready(port)
            scheme = "https" if tls else "http"
            emit(event="listening", port=port, endpoint=f"{scheme}://{self.args.host}:{port}{self.args.prefix}")
            stop = asyncio.Event()
            loop = asyncio.get_running_loop()
            for sig in (signal.SIGINT, signal.SIGTERM):
                loop.add_signal_handler(sig, stop.set)
            await stop.wait()
        finally:
            await self.shutdown()
            await runner.cleanup()
        emit(event="exit", **self.exit_stats())
