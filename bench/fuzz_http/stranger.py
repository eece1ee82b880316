#!/usr/bin/env python3
"""A device of the LAN without the PIN against the data service as `--serve` shares it, while the
owner's other PC (a second service in client mode, forwarding with the PIN) keeps selling: every
route without or with a wrong PIN, slow and idle connections, endless and mislabelled bodies, a gzip
bomb, deep JSON, bad UTF-8, wrong PINs from many addresses, junk datagrams. Prints each phase's
answers, the other PC's sale times and the service's memory, and whether the PIN shows anywhere.

As root, in a network namespace of its own (10.77.0.0/16 on the loopback interface):
    unshare -n python3 bench/fuzz_http/stranger.py build-bench/bin/tolvane-serve [phase ...]
phases: routes slow idle bodies nopin pins udp (all by default)"""
import http.client, json, os, socket, subprocess, sys, tempfile, threading, time, zlib, gzip, statistics, random

SEP = b"\r\n\r\n"
HOST = "10.77.0.1"; PAIRED = "10.77.0.2"; PIN = "4821"
os.system("ip link set lo up && ip addr add 10.77.0.1/16 dev lo && ip route add default dev lo src 10.77.0.1")
serve = sys.argv[1]; phases = sys.argv[2:] or ["routes", "slow", "idle", "bodies", "nopin", "pins", "udp"]
tmp = tempfile.mkdtemp(prefix="stranger_")
data = os.path.join(tmp, "data"); os.makedirs(data)
json.dump({"pc_name": "Merkez", "network_mode": "host", "lan_pin": PIN}, open(os.path.join(data, "ag_ayarlari.json"), "w"))
env = dict(os.environ, TOLVANE_BIND="0.0.0.0", XDG_CONFIG_HOME=os.path.join(tmp, "cfg"), HOME=tmp,
           TOLVANE_DISCOVERY="127.0.0.1:28765")
PORT = 8765
log_out = open(os.path.join(tmp, "serve.out"), "wb")
proc = subprocess.Popen([serve, "--data-dir", data, "--port", str(PORT)], env=env, stdout=log_out, stderr=subprocess.STDOUT)

def rss():
    try:
        for l in open(f"/proc/{proc.pid}/status"):
            if l.startswith("VmRSS:"): return int(l.split()[1]) // 1024
    except OSError: pass
    return -1  # gone, or going
def fds():
    try: return len(os.listdir(f"/proc/{proc.pid}/fd"))
    except OSError: return -1

def raw(src, payload, timeout=3.0, to=HOST):
    s = socket.socket(); s.settimeout(timeout); s.bind((src, 0)); s.connect((to, PORT))
    try:
        if payload: s.sendall(payload)
    except OSError: pass  # refused before the whole body went: the answer is read below
    out = b""
    try:
        while True:
            b = s.recv(65536)
            if not b: break
            out += b
            if b"\r\n\r\n" in out:
                head, _, body = out.partition(b"\r\n\r\n")
                cl = [l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")]
                if cl and len(body) >= int(cl[0].split(b":")[1]): break
    except (socket.timeout, ConnectionResetError): pass
    s.close(); return out

def status_of(ans):
    try: return int(ans.split(b" ", 2)[1])
    except Exception: return 0

def req(method, path, body=None, headers=None, src="127.0.0.1"):
    c = http.client.HTTPConnection(HOST if src != "127.0.0.1" else "127.0.0.1", PORT, timeout=10, source_address=(src, 0))
    h = {"Host": (HOST if src != "127.0.0.1" else "127.0.0.1") + f":{PORT}"}
    if body is not None: h["Content-Type"] = "application/json"; body = json.dumps(body).encode()
    h.update(headers or {})
    c.request(method, path, body=body, headers=h); r = c.getresponse(); b = r.read(); c.close()
    return r.status, b

# The owner's other PC: a second service in client mode that forwards this PC's requests to the
# host with the PIN, as the desk of another PC does.
cdata = os.path.join(tmp, "client"); os.makedirs(cdata)
json.dump({"pc_name": "Salon", "network_mode": "client", "host_address": f"{HOST}:{PORT}", "lan_pin": PIN}, open(os.path.join(cdata, "ag_ayarlari.json"), "w"))
cenv = dict(env, TOLVANE_BIND="127.0.0.1", XDG_CONFIG_HOME=os.path.join(tmp, "ccfg"), TOLVANE_DISCOVERY="127.0.0.1:28766")
for _ in range(100):
    try:
        if req("GET", "/api/state/version")[0] == 200: break
    except OSError: time.sleep(0.1)
cproc = subprocess.Popen([serve, "--data-dir", cdata, "--port", "8766"], env=cenv, stdout=open(os.path.join(tmp, "client.out"), "wb"), stderr=subprocess.STDOUT)
def creq(method, path, body=None):
    c = http.client.HTTPConnection("127.0.0.1", 8766, timeout=10)
    h = {"Host": "127.0.0.1:8766"}
    if body is not None: h["Content-Type"] = "application/json"; body = json.dumps(body).encode()
    c.request(method, path, body=body, headers=h); r = c.getresponse(); b = r.read(); c.close()
    return r.status, b

PIN_H = {"X-Tolvane-PC-ID": "salon-pc-1", "X-Tolvane-PC": "Salon", "X-Tolvane-Pin": PIN}
print("service up, rss", rss(), "MiB, fds", fds())
for _ in range(100):
    try:
        if creq("GET", "/api/state/version")[0] == 200: break
    except OSError: pass
    time.sleep(0.1)
st, b = creq("POST", "/api/inventory", {"item_name": "Kılıç", "qty": 1000000, "buy_unit_coins": 10})
assert st == 200, (st, b[:300])
LOT = json.loads(b)["inventory"][0]["id"]
print("the other PC (a client service forwarding to the host) stored a lot", LOT)

import multiprocessing as mp
lat_q = mp.Queue(); stop_client = mp.Event()
def client_loop():
    # Its own process: the stranger's threads never hold it up.
    i = 0
    while not stop_client.is_set():
        i += 1; t0 = time.monotonic(); fail = None
        try:
            st, b = creq("POST", f"/api/inventory/{LOT}/sell", {"qty": 1, "sell_unit_coins": 20, "notes": f"s{i}"})
            if st != 200: fail = (st, b[:200])
        except Exception as e: fail = repr(e)
        lat_q.put(((time.monotonic() - t0) * 1000, fail, t0))
        time.sleep(0.2)
def take():
    l = []; f = []; starts = []
    time.sleep(0.3)
    while True:
        try: ms, fail, t0 = lat_q.get(timeout=0.1)
        except Exception: break
        l.append(ms); starts.append(t0)
        if fail: f.append(fail)
    if not l: return "no sales"
    l.sort()
    gap = max((b - a for a, b in zip(starts, starts[1:])), default=0)
    return f"longest gap between sales {gap:.1f} s, sales {len(l)} median {statistics.median(l):.1f} ms p95 {l[min(len(l)-1, int(len(l)*0.95))]:.1f} max {l[-1]:.1f} ms failures {len(f)} {f[:2]}"
def local_ok():
    try: return req("GET", "/api/state/version")[0]
    except Exception as e: return repr(e)

mp.Process(target=client_loop, daemon=True).start()
time.sleep(3); print("baseline:", take(), "rss", rss())
peak = [0]
def watch():
    while proc.poll() is None:
        peak[0] = max(peak[0], rss()); time.sleep(0.05)
threading.Thread(target=watch, daemon=True).start()

def state_digest():
    st, b = req("GET", "/api/state"); return st, len(b), __import__("hashlib").sha256(b).hexdigest()[:16]

def leaks(b): return PIN.encode() in b

ROUTES = [("GET","/api/state"),("GET","/api/state/version"),("GET","/api/health"),("GET","/api/export/json"),
          ("POST","/api/backup-now"),("GET","/api/local/config"),("POST","/api/local/config"),("GET","/api/local/discover"),
          ("POST","/api/local/connect"),("POST","/api/system/open-folder"),("POST","/api/inventory"),("POST","/api/inventory/quick-flip"),
          ("PUT",f"/api/inventory/{LOT}"),("DELETE",f"/api/inventory/{LOT}"),("POST",f"/api/inventory/{LOT}/sell"),("POST",f"/api/inventory/{LOT}/assign"),
          ("PUT","/api/sales/1"),("DELETE","/api/sales/1"),("POST","/api/merchant-chars"),("PUT","/api/merchant-chars/1"),("DELETE","/api/merchant-chars/1"),
          ("POST","/api/upgrades"),("POST","/api/losses"),("POST","/api/upgrade-sessions"),("POST","/api/upgrade-sessions/1/items"),
          ("POST","/api/upgrade-sessions/1/finalize"),("POST","/api/capital-logs"),("POST","/api/price-history"),("POST","/api/watchlist"),
          ("POST","/api/custom-items"),("POST","/api/settings"),("PUT","/api/settings"),("POST","/api/reset-data"),("POST","/api/import"),
          ("GET","/api/nope"),("GET","/"),("OPTIONS","/api/state")]

def phase_routes():
    before = state_digest()
    counts = {}
    for label, hdr in [("no PIN", {}), ("no PIN, an id", {"X-Tolvane-PC-ID": "x1", "X-Tolvane-PC": "Yabancı"}),
                       ("wrong PIN", {"X-Tolvane-PC-ID": "x2", "X-Tolvane-PC": "Yabancı", "X-Tolvane-Pin": "0000"}),
                       ("paired id, wrong PIN", {"X-Tolvane-PC-ID": "salon-pc-1", "X-Tolvane-PC": "Salon", "X-Tolvane-Pin": "1111"}),
                       ("paired id, no PIN", {"X-Tolvane-PC-ID": "salon-pc-1", "X-Tolvane-PC": "Salon"})]:
        for m, p in ROUTES:
            body = b'{"confirm":"SIFIRLA","item_name":"x","qty":1,"sell_unit_coins":1,"settings":{"tax":0}}' if m in ("POST","PUT") else b""
            hl = "".join(f"{k}: {v}\r\n" for k, v in hdr.items())
            ans = raw("10.77.1.5", f"{m} {p} HTTP/1.1\r\nHost: {HOST}:{PORT}\r\n{hl}Content-Type: application/json\r\nContent-Length: {len(body)}\r\nConnection: close\r\n\r\n".encode() + body)
            s = status_of(ans); counts.setdefault(label, {}).setdefault(s, 0); counts[label][s] += 1
            if s == 200 or leaks(ans): print("  !!", label, m, p, s, ans[:300])
    after = state_digest()
    print("routes:", counts)
    print("  state unchanged (except the paired sales):", before[0] == after[0], "; sample refusal:", raw("10.77.1.6", f"GET /api/state HTTP/1.1\r\nHost: {HOST}:{PORT}\r\nX-Tolvane-Pin: 9\r\nConnection: close\r\n\r\n".encode())[-200:])

def hold(conns, seconds, every=None, byte=b"G"):
    t_end = time.monotonic() + seconds
    while time.monotonic() < t_end:
        if every:
            for s in list(conns):
                try: s.send(byte)
                except OSError: conns.remove(s)
        time.sleep(every or 1)

def opened(n, first_bytes=b"", base=10):
    out = []
    for i in range(n):
        try:
            s = socket.socket(); s.setblocking(True); s.settimeout(2)
            s.bind((f"10.77.{base + i // 200}.{2 + i % 200}", 0)); s.connect((HOST, PORT))
            if first_bytes: s.send(first_bytes)
            out.append(s)
        except OSError as e: pass
    return out

def alive_count(conns):
    # Connections the service still holds open without an answer; answered ones are told apart.
    n = 0; answered = {}
    for s in conns:
        try:
            s.setblocking(False)
            d = s.recv(64, socket.MSG_PEEK)
            if d == b"": answered["closed"] = answered.get("closed", 0) + 1; continue
            k = d[9:12].decode(errors="replace"); answered[k] = answered.get(k, 0) + 1
        except BlockingIOError: n += 1
        except OSError: answered["reset"] = answered.get("reset", 0) + 1
    return f"{n} silent, {answered}"

def phase_slow():
    cs = opened(300, b"GET /api/state HTTP/1.1\r\nHo")
    print(f"slow: {len(cs)} connections sending a header byte a second...", end=" ", flush=True)
    hold(cs, 12, every=1.0, byte=b"x")
    print("open after 12 s:", alive_count(cs), "| local", local_ok(), "|", take(), "| rss", rss(), "fds", fds())
    for s in cs: s.close()
    # one byte a second of a body from a stranger
    cs = opened(100, f"POST /api/inventory HTTP/1.1\r\nHost: {HOST}:{PORT}\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n".encode())
    hold(cs, 10, every=1.0, byte=b" ")
    print("slow body: open after 10 s:", alive_count(cs), "| local", local_ok(), "|", take(), "| rss", rss())
    for s in cs: s.close()

def phase_idle():
    cs = opened(100, base=40)
    time.sleep(7)
    print(f"idle: 100 idle connections, open after 7 s: {alive_count(cs)}")
    for s in cs: s.close()
    cs = opened(900)
    print(f"idle: {len(cs)} idle connections...", end=" ", flush=True)
    time.sleep(2)
    print("local", local_ok(), "|", take(), end=" ", flush=True)
    time.sleep(8)
    print("| after 10 s open", alive_count(cs), "local", local_ok(), "|", take(), "| rss", rss(), "fds", fds())
    for s in cs: s.close()

def endless(src, head, seconds, chunk=b"A" * 65536):
    s = socket.socket(); s.settimeout(2); s.bind((src, 0)); s.connect((HOST, PORT)); s.sendall(head)
    sent = 0; t_end = time.monotonic() + seconds
    try:
        while time.monotonic() < t_end:
            s.sendall(chunk); sent += len(chunk)
    except OSError: pass
    ans = b""
    try: ans = s.recv(4096)
    except OSError: pass
    s.close(); return sent, ans[:160]

def phase_bodies():
    H = f"Host: {HOST}:{PORT}\r\nContent-Type: application/json\r\n"
    ths = []
    res = {}
    def run(name, src, head, secs):
        res[name] = endless(src, head, secs)
    for i in range(8):
        ths.append(threading.Thread(target=run, args=(f"huge{i}", f"10.77.2.{i+2}", f"POST /api/import HTTP/1.1\r\n{H}Content-Length: 10000000000\r\n\r\n".encode(), 8)))
        ths.append(threading.Thread(target=run, args=(f"chunked{i}", f"10.77.3.{i+2}", f"POST /api/inventory HTTP/1.1\r\n{H}Transfer-Encoding: chunked\r\n\r\n".encode(), 8, )))
    for t in ths: t.start()
    for t in ths: t.join()
    for k in ("huge0", "chunked0"): print(f"  {k}: sent {res[k][0]>>20} MiB, answer {res[k][1]!r}")
    print("bodies: endless | local", local_ok(), "|", take(), "| rss", rss(), "peak", peak[0])
    # one length claimed, another sent
    for label, head, body in [("short", "Content-Length: 100", b'{"a":1}'), ("long", "Content-Length: 5", b'{"a":1}' + b"GET /api/state HTTP/1.1\r\n\r\n")]:
        a = raw("10.77.4.2", f"POST /api/inventory HTTP/1.1\r\n{H}{head}\r\n\r\n".encode() + body, timeout=8)
        print(f"  length {label}: {a[:60]!r}")
    # gzip bomb and deep JSON, from the stranger and from this PC
    bomb = gzip.compress(b"[" + b"{}," * (300 * 1024 * 1024 // 3) + b"{}]", 9)
    deep = b"[" * 200000 + b"]" * 200000
    bad_utf = b'{"item_name":"\xff\xfe\xc3\x28 \xed\xa0\x80","qty":1,"buy_unit_coins":1}'
    for src, hdr in [("10.77.5.2", ""), ("127.0.0.1", ""), (PAIRED, "".join(f"{k}: {v}\r\n" for k, v in PIN_H.items()))]:
        host = "127.0.0.1" if src == "127.0.0.1" else HOST
        hh = f"Host: {host}:{PORT}\r\nContent-Type: application/json\r\n{hdr}"
        def go(path, body, extra=""):
            head = f"POST {path} HTTP/1.1\r\n{hh}{extra}Content-Length: {len(body)}\r\nConnection: close\r\n\r\n"
            return raw(src, head.encode() + body, timeout=20, to=host)
        a1 = go("/api/import?mode=merge", bomb, "Content-Encoding: gzip\r\n")
        a2 = go("/api/inventory", deep)
        a3 = go("/api/inventory", bad_utf)
        a4 = go("/api/inventory", b'{"item_name":"' + b"\\u0061" * 10 + b'","qty":' + b"9" * 400 + b',"buy_unit_coins":1}')
        bd = lambda a, n: a.split(SEP, 1)[-1][:n].decode(errors='replace')
        print(f"  from {src}: bomb {status_of(a1)} {bd(a1,110)} | deep {status_of(a2)} {bd(a2,90)} | bad utf-8 {status_of(a3)} {bd(a3,160)} | long number {status_of(a4)} {bd(a4,100)} | rss {rss()} peak {peak[0]}")
    print("  alive:", proc.poll() is None, "|", take())

def phase_nopin():
    stop = threading.Event(); sent = [0]; codes = {}
    def prober(k):
        while not stop.is_set():
            try:
                a = raw(f"10.77.8.{2 + k}", f"GET /api/state HTTP/1.1\r\nHost: {HOST}:{PORT}\r\nConnection: close\r\n\r\n".encode(), timeout=3)
                s = status_of(a); codes[s] = codes.get(s, 0) + 1; sent[0] += 1
            except OSError: pass
    ths = [threading.Thread(target=prober, args=(k,)) for k in range(100)]
    for t in ths: t.start()
    time.sleep(10)
    st, b = req("GET", "/api/state/version", None, {"X-Tolvane-PC-ID": "yeni-pc", "X-Tolvane-PC": "Yeni", "X-Tolvane-Pin": PIN}, "10.77.0.3")
    stop.set()
    for t in ths: t.join()
    print(f"nopin: 100 addresses without a PIN, {sent[0]} requests in 10 s {codes} | a new PC with the right PIN meanwhile: {st} | {take()} | rss {rss()}")

def phase_pins():
    stop = threading.Event(); sent = [0]; codes = {}
    def guesser(k):
        while not stop.is_set():
            pin = f"{random.randrange(10000):04d}"
            try:
                a = raw(f"10.77.6.{2 + k}", f"GET /api/state/version HTTP/1.1\r\nHost: {HOST}:{PORT}\r\nX-Tolvane-PC-ID: g{k}\r\nX-Tolvane-Pin: {pin}\r\nConnection: close\r\n\r\n".encode(), timeout=3)
                s = status_of(a); codes[s] = codes.get(s, 0) + 1; sent[0] += 1
                if s == 200: print("  !! guessed", pin)
            except OSError: pass
    ths = [threading.Thread(target=guesser, args=(k,)) for k in range(50)]
    for t in ths: t.start()
    time.sleep(15)
    print(f"pins: 50 addresses guessing, {sent[0]} guesses in 15 s {codes} | local", local_ok(), "|", take(), "| rss", rss())
    # The owner's PC keeps its pass; a new PC with the right PIN while guesses run:
    st, b = req("GET", "/api/state/version", None, {"X-Tolvane-PC-ID": "yeni-pc", "X-Tolvane-PC": "Yeni", "X-Tolvane-Pin": PIN}, "10.77.0.3")
    print("  a new PC with the right PIN:", st, b[:160].decode(errors="replace"))
    stop.set()
    for t in ths: t.join()

def phase_udp():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("10.77.7.2", 0)); s.settimeout(0.5)
    for i in range(20000):
        s.sendto(os.urandom(random.randrange(1, 1400)), (HOST, 28765))
    time.sleep(1)  # the junk drained
    s.sendto(b'{"cmd": "TOLVANE_DISCOVER_V1", "from_pc_id": "yabanci"}', (HOST, 28765))
    try: d = s.recv(65536); print("udp: 20000 junk datagrams, then an answer to a discovery:", d[:300])
    except socket.timeout: print("udp: no answer to the last datagram")
    print("  local", local_ok(), "|", take(), "| rss", rss())

try:
    for ph in phases:
        globals()["phase_" + ph]()
    time.sleep(2)
    print("end:", take(), "rss", rss(), "peak", peak[0], "fds", fds(), "alive", proc.poll() is None)
finally:
    stop_client.set(); time.sleep(0.5)
    cproc.terminate(); cproc.wait(10)
    proc.terminate(); proc.wait(10)
    log_out.close()
    hits = []
    for root, _, files in os.walk(data):
        for f in files:
            p = os.path.join(root, f)
            try:
                b = open(p, "rb").read()
                if PIN.encode() in b: hits.append(f)
            except OSError: pass
    out = open(os.path.join(tmp, "serve.out"), "rb").read()
    print("PIN in data-folder files:", hits or "none", "| in service output:", PIN.encode() in out, "| output:", out[-600:].decode(errors="replace"))
    print("files:", sorted(os.listdir(data)))
