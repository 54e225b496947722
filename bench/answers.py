"""The requests the benchmark sends and the exact answers it expects.

The answers are built here from the fixture tables of the practice matches,
independently of the server's own code, and written the way the server's
responders write them: compact JSON, raw UTF-8, one line feed at the end.
The same texts are served by the reference server, so both are timed on the
same bytes.
"""

import json

TOKEN = "kite47_demo_passcode_x"
CONTENT_TYPE = "application/json"
ALLOW_ORIGIN = "*"


def _compact(value):
    return (json.dumps(value, ensure_ascii=False, separators=(",", ":")) + "\n").encode()


def _points():
    return [[1, 0, 0, 0, 0, 0, 0, 0, 0, 1] for _ in range(10)]


def _tiled_match3():
    rows = [[0] * 10 for _ in range(10)]
    for x, y, team in [(1, 1, 16), (10, 1, 12), (2, 2, 16), (9, 2, 12), (2, 9, 12), (9, 9, 16),
                       (1, 10, 12)]:
        rows[y - 1][x - 1] = team
    return rows


def _agent(agent_id, x, y):
    return {"agentID": agent_id, "x": x, "y": y}


def _team(agents, area, team_id, tile):
    return {"agents": agents, "areaPoint": area, "teamID": team_id, "tilePoint": tile}


def _history(agent_id, kind, dx, dy, turn, apply):
    return {"agentID": agent_id, "dx": dx, "dy": dy, "type": kind, "apply": apply, "turn": turn}


def _listed(match_id, interval, opponent, team_id, turn_ms, turns):
    return {"id": match_id, "intervalMillis": interval, "matchTo": opponent, "teamID": team_id,
            "turnMillis": turn_ms, "turns": turns}


PING = _compact({"status": "OK"})

MATCHES = _compact([
    _listed(1, 5000, "A高専", 10, 10000, 45),
    _listed(3, 5000, "B高専", 12, 20000, 30),
    _listed(6, 5000, "C高専", 20, 30000, 60),
])

MATCH3 = _compact({
    "actions": [
        _history(2, "move", 1, -1, 1, 1),
        _history(3, "move", -1, 1, 1, 1),
        _history(5, "move", -1, -1, 1, 1),
        _history(7, "stay", 0, 0, 1, 1),
    ],
    "height": 10,
    "points": _points(),
    "startedAtUnixTime": 1561800000,
    "teams": [
        _team([_agent(2, 10, 1), _agent(3, 1, 10)], 0, 12, 2),
        _team([_agent(5, 1, 1), _agent(7, 9, 9)], 0, 16, 1),
    ],
    "tiled": _tiled_match3(),
    "turn": 2,
    "width": 10,
})

ACTION_BODY = json.dumps(
    {"actions": [{"agentID": 2, "dx": 1, "dy": -1, "type": "move"},
                 {"agentID": 3, "dx": 0, "dy": 0, "type": "stay"}]},
    separators=(",", ":"))

ACTION_ACCEPTED = _compact({
    "actions": [{"agentID": 2, "dx": 1, "dy": -1, "type": "move", "turn": 1},
                {"agentID": 3, "dx": 0, "dy": 0, "type": "stay", "turn": 1}],
})

INVALID_TOKEN = _compact({"status": "InvalidToken"})


class Endpoint:
    """One request of the benchmark and the answer it must get."""

    def __init__(self, name, method, path, status, body, request_body=None):
        self.name = name
        self.method = method
        self.path = path
        self.status = status
        self.body = body
        self.request_body = request_body


ENDPOINTS = {
    "ping": Endpoint("ping", "GET", "/ping", 200, PING),
    "matches": Endpoint("matches", "GET", "/matches", 200, MATCHES),
    "match3": Endpoint("match3", "GET", "/matches/3", 200, MATCH3),
    "action": Endpoint("action", "POST", "/matches/1/action", 201, ACTION_ACCEPTED,
                       ACTION_BODY),
}


def request_bytes(ep, token=TOKEN, close=False):
    """The HTTP/1.1 request for `ep`, with `token` as the whole Authorization
    value (None: no Authorization header)."""
    lines = [f"{ep.method} {ep.path} HTTP/1.1", "Host: 127.0.0.1"]
    if token is not None:
        lines.append(f"Authorization: {token}")
    if close:
        lines.append("Connection: close")
    body = b""
    if ep.request_body is not None:
        body = ep.request_body.encode()
        lines.append(f"Content-Type: {CONTENT_TYPE}")
        lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body
