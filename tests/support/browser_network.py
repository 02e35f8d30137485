"""The browser's own network turned off and on, as a laptop at the till loses its Wi-Fi: Chromium's
DevTools network emulation, so that the browser itself knows it is offline (navigator.onLine is
false, the page hears "offline" and then "online"), where support/link.py only cuts the road to the
shop behind the browser's back.

Emulation set through the driver (`execute_cdp_cmd`) reaches the one page the driver is attached
to, and not the page's service worker, whose own fetches would still reach the shop; nor a tab
opened later. So this speaks to the browser's DevTools endpoint itself and attaches to every page
and worker, those there now and each one started later (held at its start until it is offline
too), and sets the same conditions on each.
"""

import itertools
import json
import threading
import urllib.request

import websocket  # websocket-client, which Selenium itself depends on

CONDITIONS = {"latency": 0, "downloadThroughput": -1, "uploadThroughput": -1}
EMULATED = ("page", "iframe", "service_worker", "shared_worker", "worker")


class BrowserNetwork:
    def __init__(self, driver):
        address = driver.capabilities["goog:chromeOptions"]["debuggerAddress"]
        with urllib.request.urlopen(f"http://{address}/json/version") as answer:
            endpoint = json.load(answer)["webSocketDebuggerUrl"]
        self._socket = websocket.create_connection(endpoint, suppress_origin=True)
        self._ids = itertools.count(1)
        self._lock = threading.Lock()
        self._answered = {}
        self._answer = threading.Condition(self._lock)
        self._sessions = {}  # session id -> target type
        self._closed = False
        self.offline = False
        threading.Thread(target=self._read, daemon=True).start()
        self._call("Target.setAutoAttach", {"autoAttach": True, "waitForDebuggerOnStart": True, "flatten": True})

    def go_offline(self):
        self._set(True)

    def go_online(self):
        self._set(False)

    def attached(self):
        """The kinds of target under the emulation now (a page, its service worker...)."""
        with self._lock:
            return sorted(self._sessions.values())

    def close(self):
        self._socket.close()

    def _set(self, offline):
        # Under the lock, so that a target attaching meanwhile gets the same conditions, not older ones.
        with self._lock:
            self.offline = offline
            sent = [self._send("Network.emulateNetworkConditions", {"offline": offline, **CONDITIONS}, session)
                    for session in self._sessions]
        for number in sent:
            self._wait(number)

    def _send(self, method, params, session=None):
        number = next(self._ids)
        message = {"id": number, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        self._socket.send(json.dumps(message))
        return number

    def _call(self, method, params, session=None):
        """Sends a command and waits for its answer (a target gone meanwhile answers with an error)."""
        return self._wait(self._send(method, params, session))

    def _wait(self, number):
        with self._answer:
            self._answer.wait_for(lambda: number in self._answered or self._closed)
            return self._answered.pop(number, None)

    def _read(self):
        while True:
            try:
                message = json.loads(self._socket.recv())
            except (websocket.WebSocketException, OSError, ValueError):
                with self._answer:  # closed: nothing more will answer
                    self._closed = True
                    self._answer.notify_all()
                return
            method = message.get("method")
            if "id" in message:
                with self._answer:
                    self._answered[message["id"]] = message
                    self._answer.notify_all()
            elif method == "Target.attachedToTarget":
                self._attached(message["params"])
            elif method == "Target.detachedFromTarget":
                with self._lock:
                    self._sessions.pop(message["params"]["sessionId"], None)

    def _attached(self, params):
        """A target attached: under the emulation first, then let go (the reader never waits on an
        answer, so these are sent in order and the target runs only after the others)."""
        session, kind = params["sessionId"], params["targetInfo"]["type"]
        if kind in EMULATED:
            with self._lock:
                self._sessions[session] = kind
                self._send("Network.enable", {}, session)
                self._send("Network.emulateNetworkConditions", {"offline": self.offline, **CONDITIONS}, session)
        if params.get("waitingForDebugger"):
            self._send("Runtime.runIfWaitingForDebugger", {}, session)
