#!/usr/bin/env python3
"""Twenty terminals selling and syncing against one vexul-cloud at once, with faults; or many shops.

Starts a private PostgreSQL cluster and vexul-cloud (init, migrate, create-store, serve) in a
temporary folder, on the loopback only. Each terminal has its own token, terminal id, HTTPS
connection kept alive through a sync run (as the program's client keeps one per sync run, resuming
the last one's TLS session from the server's ticket) and its sales; a sync run
pushes every pending sale with `sync_offline_sale_zip22` in the program's payload form, then reads
the sale numbers with `vexul_document_numbers_page_v1`, as the program's sync run does. A run that
meets a failed call stops there and the terminal starts its next run, sending the sale whose
answer it lost again under the same operation.

With --stores N the server holds N shops, each with its own owner and catalogue, and --terminals
terminals sell in each of them at once (N x terminals in all), spread over worker processes so
that the terminals' own Python does not stand between the server and its figures.

With --faults N, N faults fall at random points of the run (after a random count of answered
sales): kill -9 of vexul-cloud (started again at once) or an immediate restart of PostgreSQL.

Checked at the end, in PostgreSQL: every sale sent landed once, each store's numbers 1..count
given once each, each sale's number the one its terminal was answered, one stock operation per sold
line and one cash movement per sale whose amounts by method are its payments'; and after the last
fault every terminal's next sync run completes.
Reported: per remote procedure the calls, p50 and p95, measured by the terminals (and by the
server's own log line), and each sync run's connect (TCP and TLS handshake) timed apart, against two floors measured in the same run: one terminal alone making the
same calls, and a trivial call (the operator's status, a read) alone, the front's own round trip;
with each p50 and p95 as a ratio to the trivial call's p50.

    python3 bench/server_load.py [--build build/test] [--stores 1] [--terminals 20] [--sales 100]
                                 [--faults 0] [--catalogue 20] [--server-cores 6,7 --terminal-cores 8,9]
                                 [--database-connections N] [--workers N] [--no-p95-check]

Many shops on one server: --stores 200 --terminals 5 --sales 20.

The store sells from the demonstration catalogue of twenty products; with --catalogue N it holds N
products (the twenty and N - 20 more), as a shop's real catalogue would, so that the terminals'
sales seldom share a product.

Real terminals are computers of their own: with --server-cores the cluster and vexul-cloud (and
every command the run gives them) run on those cores only, and with --terminal-cores the terminals
(this script's own threads) on theirs. Without them everything shares the cores the script was
started on (e.g. under taskset), the whole run on one machine.

Exit status 1 when a check fails or the p95 of the terminals' calls, or of their connects, is 50 ms
or more; with faults
the p95 counts the calls outside the fault windows (from a fault's start to FAULT_GRACE_SECONDS
after the service is back). --no-p95-check leaves the figures unjudged.
"""

import argparse
import http.client
import json
import multiprocessing
import os
import random
import re
import shutil
import signal
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEADLINE_SECONDS = 600  # the whole run stops by itself after this, failed
P95_TARGET_MS = 50.0
TRIVIAL_PROCEDURE = "desktop_operator_status"
TRIVIAL_CALLS = 200
# A sync run's own connection: TCP connect and TLS handshake, timed apart from the call it precedes.
CONNECT = "(connect: TCP + TLS handshake)"
FAULT_GRACE_SECONDS = 2.0  # after a fault, the reconnections and the database's recovery
SERVER_SIDE = []  # the command prefix that keeps the server's processes on their cores, if any


def fail(message):
    print("server_load: " + message, file=sys.stderr)
    sys.exit(1)


class Cluster:
    """A private PostgreSQL cluster as the run command makes the shop's: its own socket only, no TCP
    port, durable commits (fsync on). As root it runs as the user postgres."""

    def __init__(self, folder):
        self.folder = folder
        bindir = subprocess.run(["pg_config", "--bindir"], capture_output=True, text=True).stdout.strip()
        self.bin = bindir if os.path.exists(os.path.join(bindir or "/", "pg_ctl")) else "/usr/lib/postgresql/15/bin"
        self.data = os.path.join(folder, "data")
        self.socket = os.path.join(folder, "socket")
        os.makedirs(self.socket)
        if os.getuid() == 0:
            shutil.chown(folder, "postgres")
            shutil.chown(self.socket, "postgres")
        self.as_owner([os.path.join(self.bin, "initdb"), "-D", self.data, "-U", "postgres", "-A", "trust", "-E",
                       "UTF8", "--locale=C.UTF-8"])
        self.pg_ctl("-l", os.path.join(folder, "log"), "-o", "-k %s -c listen_addresses=''" % self.socket, "start")
        self.conninfo = "host=%s dbname=vexul user=postgres" % self.socket

    def as_owner(self, command):
        if os.getuid() == 0:
            command = ["runuser", "-u", "postgres", "--"] + command
        subprocess.run(SERVER_SIDE + command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120)

    def pg_ctl(self, *args):
        self.as_owner([os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-w", "-t", "60"] + list(args))

    def psql(self, sql, database="vexul"):
        out = subprocess.run(
            SERVER_SIDE + ["psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", self.socket,
             "-U", "postgres", "-d", database, "-c", sql],
            check=True, capture_output=True, text=True)
        return [line for line in out.stdout.splitlines() if line]

    def restart_immediately(self):
        self.pg_ctl("-m", "immediate", "restart")

    def stop(self):
        try:
            self.pg_ctl("-m", "fast", "stop")
        except subprocess.CalledProcessError:
            pass


class Cloud:
    """vexul-cloud over the cluster's database: made once, served (and served again) on one port."""

    def __init__(self, executable, folder, conninfo, connections=None, stores=1):
        self.executable = executable
        self.folder = folder
        self.config = os.path.join(folder, "cloud.json")
        self.log_path = os.path.join(folder, "serve.log")
        self.process = None
        self.port = free_port()
        self.command("init", "--database", conninfo, "--port", str(self.port))
        self.command("migrate")
        with open(self.config) as f:
            doc = json.load(f)
        if connections:
            doc["database_connections"] = connections
        # Every terminal here comes from 127.0.0.1, where a shop's would come from computers of
        # their own: the cap of connections per address would count them all as one.
        doc["max_connections_per_address"] = 100000
        with open(self.config, "w") as f:
            json.dump(doc, f)
        # Each shop its own owner: (store, operator, e-mail, password); the first is the one of a
        # single-shop run.
        self.shops = [self.create_store(n) for n in range(stores)]
        self.store, self.operator, self.email, self.password = self.shops[0]
        with open(os.path.join(folder, "publishable_key")) as f:
            self.key = f.read().strip()
        self.endpoint = Endpoint(self.port, self.key, os.path.join(folder, "tls", "ca.crt"))
        self.serve()

    def create_store(self, n):
        name = "Loja da carga" if n == 0 else "Loja da carga %d" % n
        email = "dona@loja-carga.test" if n == 0 else "dona-%d@loja-carga.test" % n
        password = "senha-da-carga-2026"
        made = self.command("create-store", "--name", name, "--email", email, "--password", password)
        return (re.search(r"store: (\S+)", made).group(1), re.search(r"\(([0-9a-f-]{36})\)", made).group(1),
                email, password)

    def command(self, *args):
        done = subprocess.run(SERVER_SIDE + [self.executable, args[0], "--config", self.config] + list(args[1:]),
                              capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            fail("vexul-cloud %s failed: %s" % (args[0], done.stderr))
        return done.stdout

    def serve(self):
        # Its log goes straight to a file, as a shop's service manager keeps it: read through a
        # pipe by this script, a moment without a core for the reader would fill the pipe and hold
        # every thread of the server that writes a line.
        with open(self.log_path, "a") as log:
            start = log.tell()
            self.process = subprocess.Popen(SERVER_SIDE + [self.executable, "serve", "--config", self.config],
                                            stdout=log, stderr=subprocess.STDOUT)
        seen = ""
        until = time.monotonic() + 60
        while "serving on https://" not in seen:
            with open(self.log_path) as f:
                f.seek(start)
                seen = f.read()
            if self.process.poll() is not None or time.monotonic() > until:
                fail("vexul-cloud did not serve: " + seen)
            time.sleep(0.02)

    def kill_and_serve(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()
        self.serve()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)

    def sign_in(self, shop=None):
        _, _, email, password = shop or self.shops[0]
        c = self.endpoint.connection()
        c.request("POST", "/auth/v1/token?grant_type=password",
                  json.dumps({"email": email, "password": password}),
                  {"apikey": self.key, "Content-Type": "application/json"})
        reply = c.getresponse()
        body = reply.read()
        c.close()
        if reply.status != 200:
            fail("sign-in refused: %s" % body)
        return json.loads(body)["access_token"]


class Endpoint:
    """Where the terminals reach the server: what a worker process needs of it (its TLS context is
    made in each process, never sent over)."""

    contexts = {}

    def __init__(self, port, key, cafile):
        self.port, self.key, self.cafile = port, key, cafile

    def connection(self, session=None):
        context = Endpoint.contexts.get(self.cafile)
        if context is None:
            context = Endpoint.contexts[self.cafile] = ssl.create_default_context(cafile=self.cafile)
            # The key share a stock OpenSSL client (the program's libcurl) sends first, whatever
            # this machine's policy puts first: the server would ask again for one it takes.
            context.set_ecdh_curve("X25519")
        return Connection("127.0.0.1", self.port, context=context, timeout=60, session=session)


class Connection(http.client.HTTPSConnection):
    """An HTTPS connection that resumes the TLS session of an earlier one (from the server's ticket),
    as the program's libcurl client does from its session cache: a new sync run's handshake then
    skips the certificate's signature and its check."""

    def __init__(self, *args, session=None, **kwargs):
        super().__init__(*args, **kwargs)
        self.tls_session = session
        self.resumed = False

    def connect(self):
        http.client.HTTPConnection.connect(self)
        self.sock = self._context.wrap_socket(self.sock, server_hostname=self.host, session=self.tls_session)
        self.resumed = self.sock.session_reused

    def session(self):
        """The session to resume next time (its ticket arrives with the first answer), or None; a
        connection whose handshake was cut off (a fault) still holds the plain socket, without one."""
        return getattr(self.sock, "session", None)


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class CallFailed(Exception):
    pass


class Faults:
    """Counts the faults, in memory every worker process shares; whole_since() is the count of the
    last one the service recovered from, or None while one is falling."""

    def __init__(self):
        self.started = multiprocessing.Value("i", 0)
        self.recovered = multiprocessing.Value("i", 0)

    def falling(self):
        with self.started.get_lock():
            self.started.value += 1

    def recovered_from(self):
        with self.recovered.get_lock():
            self.recovered.value += 1

    def whole_since(self):
        started, recovered = self.started.value, self.recovered.value
        return recovered if recovered == started else None


class Terminal:
    """One counter: its sales, its pending pushes, its connection and its timings per procedure
    (each call's start on the monotonic clock every process shares, and its milliseconds)."""

    def __init__(self, endpoint, shop, token, products, sales, rng):
        self.endpoint = endpoint
        self.store, self.operator = shop[0], shop[1]
        self.token = token
        self.id = str(uuid.UUID(int=rng.getrandbits(128), version=4))
        self.session = str(uuid.UUID(int=rng.getrandbits(128), version=4))
        self.sales = [self.make_sale(products, rng, n) for n in range(sales)]
        self.pending = [sale["_sale"] for sale in self.sales]
        self.by_id = {sale["_sale"]: sale for sale in self.sales}
        self.answers = {}  # sale -> the accepted answer's number
        self.numbers = {}  # sale -> the number read from the numbers pages
        self.timings = {}  # procedure -> [(start, ms)]
        self.failed_runs = 0
        self.failed_after_recovery = []
        self.last_failure = ""
        self.interval = 0.0  # seconds between two of its sales, 0: all made before the run
        self.connection = None
        self.tls_session = None  # the last connection's, resumed by the next
        self.handshakes = [0, 0]  # full, resumed

    def __getstate__(self):
        state = dict(self.__dict__)
        state["connection"] = None  # a worker opens its own
        state["tls_session"] = None  # bound to this process's TLS context
        return state

    def make_sale(self, products, rng, n):
        sale = str(uuid.UUID(int=rng.getrandbits(128), version=4))
        items, total = [], 0
        for line in range(rng.randint(1, 4)):
            product = rng.choice(products)
            units = rng.randint(1, 3)
            items.append({"id": "l%d" % line, "product_id": product["id"], "quantity": "%d.000" % units,
                          "unit_price_cents": product["price"], "discount_cents": 0,
                          "catalog_version": product["version"], "notes": "", "unit": "un"})
            total += units * product["price"]
        # Cash, PIX, a card, or cash and PIX together, as a counter's day mixes them.
        methods = rng.choice([["cash"], ["cash"], ["pix"], ["debit"], ["credit"], ["cash", "pix"]])
        first = total if len(methods) == 1 else rng.randint(0, total)
        amounts = [first] if len(methods) == 1 else [first, total - first]
        payments = [{"id": "p%d" % (n + 1), "method": method, "amount_cents": amount, "tendered_cents": amount}
                    for n, (method, amount) in enumerate(zip(methods, amounts))]
        return {"_store": self.store, "_operation": sale, "_sale": sale, "_terminal": self.id,
                "_operator": self.operator, "_captured_at": "2026-12-29T10:%02d:%02d.000Z" % (n // 60, n % 60),
                "_items": items, "_payments": payments, "_notes": ""}

    def call(self, procedure, arguments):
        body = json.dumps(arguments)
        headers = {"apikey": self.endpoint.key, "Authorization": "Bearer " + self.token,
                   "Content-Type": "application/json"}
        try:
            if self.connection is None:
                self.connection = self.endpoint.connection(self.tls_session)
                began = time.monotonic()
                started = time.perf_counter()
                self.connection.connect()
                self.timings.setdefault(CONNECT, []).append((began, (time.perf_counter() - started) * 1000))
                self.handshakes[1 if self.connection.resumed else 0] += 1
            began = time.monotonic()
            started = time.perf_counter()
            self.connection.request("POST", "/rest/v1/rpc/" + procedure, body, headers)
            reply = self.connection.getresponse()
            text = reply.read()
        except (OSError, http.client.HTTPException) as e:
            self.drop_connection()
            raise CallFailed("%s: %s" % (procedure, e))
        self.timings.setdefault(procedure, []).append((began, (time.perf_counter() - started) * 1000))
        if reply.status != 200:
            self.drop_connection()
            raise CallFailed("%s: %d %s" % (procedure, reply.status, text[:200]))
        return json.loads(text)

    def drop_connection(self):
        if self.connection is not None:
            self.tls_session = self.connection.session() or self.tls_session
            self.connection.close()
            self.connection = None

    def sync_run(self, answered, faults=None):
        """One sync run: True when it completed, False when a call failed (the next run resumes).
        A run that starts with the service whole and fails while no fault falls is counted apart."""
        epoch = faults.whole_since() if faults else None
        try:
            while self.pending:
                sale = self.by_id[self.pending[0]]
                answer = self.call("sync_offline_sale_zip22",
                                   {"_store": self.store, "_payload": sale,
                                    "_cash": {"session_id": self.session, "session_revision": 1}})
                if answer.get("status") != "accepted" or answer.get("sale_id") != sale["_sale"]:
                    raise CallFailed("sale %s refused: %s" % (sale["_sale"], answer))
                first = self.answers.setdefault(sale["_sale"], answer["number"])
                if first != answer["number"]:
                    raise AssertionError("sale %s answered number %s, then %s" % (sale["_sale"], first,
                                                                                   answer["number"]))
                self.pending.pop(0)
                answered()
            after = ""
            while True:
                page = self.call("vexul_document_numbers_page_v1",
                                 {"_store": self.store, "_kind": "sale", "_after": after, "_limit": 200})
                for row in page:
                    if row["id"] in self.by_id:
                        self.numbers[row["id"]] = row["number"]
                if len(page) < 200:
                    break
                after = page[-1]["id"]
            self.drop_connection()  # a sync run's connection ends with it
            return True
        except CallFailed as e:
            self.failed_runs += 1
            self.last_failure = str(e)
            if epoch is not None and faults.whole_since() == epoch:
                self.failed_after_recovery.append(str(e))
            return False


def trivial_floor(terminal, calls):
    """The timings of `calls` trivial calls in a row on one kept-alive connection."""
    timings = {}
    kept, terminal.timings = terminal.timings, timings
    try:
        for _ in range(calls):
            terminal.call(TRIVIAL_PROCEDURE, {"_store": terminal.store})
    except CallFailed as e:
        fail("the trivial call failed: %s" % e)
    finally:
        terminal.timings = kept
        terminal.drop_connection()
    return figures([timings])


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def figures(timings, outside=()):
    """Calls, p50, p95 and max per procedure of timings {procedure: [(start, ms)]}, leaving out the
    calls that overlap one of the `outside` windows (start, end)."""
    rows = {}
    for terminal in timings:
        for procedure, values in terminal.items():
            rows.setdefault(procedure, []).extend(
                ms for began, ms in values
                if not any(began < end and began + ms / 1000 > start for start, end in outside))
    every = [v for name, values in rows.items() if name != CONNECT for v in values]
    rows["(every call)"] = every
    return {name: (len(v), statistics.median(v), percentile(v, 0.95), max(v)) for name, v in rows.items() if v}


def print_figures(title, table, floor=None):
    print(title)
    print("  %-34s %7s %9s %9s %9s%s" % ("procedure", "calls", "p50 ms", "p95 ms", "max ms",
                                          "   p50 / floor" if floor else ""))
    for name, (calls, p50, p95, most) in sorted(table.items()):
        ratio = ""
        if floor and name in floor:
            ratio = "   %.2f" % (p50 / floor[name][1])
        print("  %-34s %7d %9.2f %9.2f %9.2f%s" % (name, calls, p50, p95, most, ratio))


def server_log_figures(path, start_at):
    """The server's own line per request (method, path, status, ms) from a byte offset on."""
    durations = {}
    with open(path) as f:
        f.seek(start_at)
        for line in f:
            m = re.search(r" POST /rest/v1/rpc/(\w+) 200 (\d+)ms$", line.strip())
            if m:
                durations.setdefault(m.group(1), []).append((0.0, float(m.group(2))))
    return figures([durations])


def cores(text):
    """A core list as taskset takes it: 6,7 or 6-9 or 4,6-7."""
    chosen = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        if not first.isdigit() or (last and not last.isdigit()):
            raise argparse.ArgumentTypeError("not a core list: %r" % text)
        chosen.update(range(int(first), int(last or first) + 1))
    return chosen


def listed(chosen):
    return ",".join(str(c) for c in sorted(chosen))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "test"))
    parser.add_argument("--stores", type=int, default=1)
    parser.add_argument("--terminals", type=int, default=20, help="terminals selling at once in each store")
    parser.add_argument("--sales", type=int, default=100)
    parser.add_argument("--faults", type=int, default=0)
    parser.add_argument("--catalogue", type=int, default=20)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--database-connections", type=int,
                        help="vexul-cloud's database_connections (by default as many as its cores)")
    parser.add_argument("--server-cores", type=cores, help="e.g. 6,7 or 6-7: PostgreSQL and vexul-cloud only there")
    parser.add_argument("--terminal-cores", type=cores, help="e.g. 8,9: the terminals (this script) only there")
    parser.add_argument("--workers", type=int,
                        help="processes the terminals run in (default: one beside this one for up to 20 "
                             "terminals, else as many as the terminals' cores, at most 8)")
    parser.add_argument("--interval", type=float, default=0.0,
                        help="seconds between two sales of a terminal, each sent as it is made (0: every "
                             "terminal's sales made before the run and sent back to back)")
    parser.add_argument("--no-p95-check", action="store_true", help="print the figures without judging them")
    args = parser.parse_args()
    if args.stores < 1 or args.terminals < 1 or args.sales < 1:
        parser.error("--stores, --terminals and --sales take 1 or more")
    if args.terminal_cores:
        os.sched_setaffinity(0, args.terminal_cores)  # before any thread: each inherits it
    if args.server_cores:
        # taskset rather than a preexec hook: the faults start processes while the terminals' threads run.
        SERVER_SIDE[:] = ["taskset", "-c", listed(args.server_cores)]
    if args.workers is None:
        total = args.stores * args.terminals
        args.workers = 0 if total <= 20 else min(8, len(os.sched_getaffinity(0)), total)
    executable = os.path.join(args.build, "server", "vexul-cloud")
    if not os.access(executable, os.X_OK):
        fail("no %s: build it first (cmake --build %s --target vexul-cloud)" % (executable, args.build))
    rng = random.Random(args.seed)
    shops = "" if args.stores == 1 else "%d stores x " % args.stores
    print("server_load: %s%d terminals x %d sales, %d faults, seed %d" % (shops, args.terminals, args.sales,
                                                                          args.faults, args.seed))
    print("cores: server %s, terminals %s%s" % (
        listed(args.server_cores) if args.server_cores else "shared (%s)" % listed(os.sched_getaffinity(0)),
        listed(os.sched_getaffinity(0)),
        " in %d worker processes" % args.workers if args.workers else ""))
    started = time.monotonic()
    folder = tempfile.mkdtemp(prefix="vexul-load-")
    os.chmod(folder, 0o755)  # the cluster runs as postgres under root
    cluster = cloud = None
    try:
        cluster = Cluster(os.path.join(folder, "db"))
        cluster.psql("create database vexul", "postgres")
        cloud = Cloud(executable, os.path.join(folder, "cloud"), cluster.conninfo, args.database_connections,
                      args.stores)
        cluster.psql("select count(vexul_private.seed_demo_catalog(id)) from public.establishments")
        if args.catalogue > 20:
            cluster.psql(
                "insert into public.products (establishment_id, id, internal_code, name, unit, price_cents, "
                "cost_cents, stock_milliunits) select e.id, md5('load-catalogue/' || e.id || '/' || g)::uuid, "
                "'C' || g, 'PRODUTO ' || g, 'un', 100 + g %% 5000, 50, 1000000 "
                "from public.establishments e, generate_series(1, %d) g" % (args.catalogue - 20))
            # As the server's autovacuum would soon after such a load: plans then know the table.
            cluster.psql("analyze public.products")
        products, stock_before = {}, {}
        for row in cluster.psql("select establishment_id, id, price_cents, version, stock_milliunits "
                                "from public.products order by establishment_id, id"):
            store, product, price, version, stock = row.split("|")
            products.setdefault(store, []).append({"id": product, "price": int(price), "version": int(version)})
            stock_before[(store, product)] = int(stock)
        ok = run(args, rng, cluster, cloud, products, stock_before, started)
    finally:
        if cloud:
            cloud.stop()
        if cluster:
            cluster.stop()
        shutil.rmtree(folder, ignore_errors=True)
    print("server_load: %s in %.0f s" % ("passed" if ok else "FAILED", time.monotonic() - started))
    sys.exit(0 if ok else 1)


def counting(answered):
    def count_answer():
        with answered.get_lock():
            answered.value += 1
    return count_answer


def sell(terminals, answered, faults, faults_done, deadline, barrier):
    """Every terminal's sync runs, each on a thread, until its sales were accepted and the faults
    fell; then the next sync run of each, which must complete. Answers {terminal: completed}."""
    count_answer = counting(answered)
    completed = {}

    def counter(terminal):
        barrier.wait()
        # Paced, a terminal's sales are made one every `interval` seconds (from a phase of its own),
        # each sent by the sync run after it, as a counter sends them; else all are there at once.
        held = []
        if terminal.interval:
            held, terminal.pending = terminal.pending, []
            due = time.monotonic() + random.Random(terminal.id).uniform(0, terminal.interval)
        runs = 0
        while time.monotonic() < deadline and runs < 10000:
            if held:
                time.sleep(max(0.0, due - time.monotonic()))
                terminal.pending.append(held.pop(0))
                due += terminal.interval
            runs += 1
            if terminal.sync_run(count_answer, faults):
                if not terminal.pending and not held and faults_done.is_set():
                    break
                if held:
                    continue  # waits for its next sale
            time.sleep(0.05)  # the next sync run, soon
        # The next sync run after every fault: it completes, with nothing left to send.
        completed[terminal.id] = terminal.sync_run(count_answer, faults)

    threads = [threading.Thread(target=counter, args=(t,)) for t in terminals]
    for t in threads:
        t.start()
    for t in threads:
        t.join(max(1, deadline - time.monotonic()))
    return completed if not any(t.is_alive() for t in threads) else None


def sync_once(terminals, answered, faults, faults_done, deadline, barrier):
    """One sync run of every terminal, all at once. Answers {terminal: completed}."""
    count_answer = counting(answered)
    outcome = {}
    threads = [threading.Thread(target=lambda t=t: outcome.__setitem__(t.id, t.sync_run(count_answer)))
               for t in terminals]
    barrier.wait()
    for t in threads:
        t.start()
    for t in threads:
        t.join(max(1, deadline - time.monotonic()))
    return outcome


def in_worker(step, terminals, shared, results, index):
    try:
        outcome = step(terminals, *shared)
        results.put((index, terminals, outcome))
    except BaseException as e:  # the parent reports it; a worker never hangs it
        results.put((index, terminals, "worker failed: %r" % e))


class Terminals:
    """The terminals, run in this process's threads or spread over worker processes (forked, each
    with its share of them); after each step the terminals are what the step left of them."""

    def __init__(self, terminals, workers):
        self.terminals = terminals
        self.workers = workers
        self.answered = multiprocessing.Value("l", 0)

    def run(self, step, faults, faults_done, deadline, before_start=lambda: None):
        """Runs step on every terminal; before_start runs once they are all ready. Answers the
        merged outcome, or None when a step passed the deadline."""
        parts = [self.terminals[n::self.workers] for n in range(self.workers)] if self.workers else [self.terminals]
        parts = [p for p in parts if p]
        threads = sum(len(p) for p in parts)
        if step is sync_once:
            threads = len(parts)  # one barrier wait per part: the threads start together after it
        barrier = multiprocessing.Barrier(threads + 1) if self.workers else threading.Barrier(threads + 1)
        shared = (self.answered, faults, faults_done, deadline, barrier)
        if not self.workers:
            box = {}
            thread = threading.Thread(target=lambda: box.__setitem__("outcome", step(self.terminals, *shared)))
            thread.start()
            barrier.wait()
            before_start()
            thread.join(max(1, deadline - time.monotonic()))
            return None if thread.is_alive() else box.get("outcome")
        context = multiprocessing.get_context("fork")
        results = context.Queue()
        processes = [context.Process(target=in_worker, args=(step, part, shared, results, n))
                     for n, part in enumerate(parts)]
        for p in processes:
            p.start()
        barrier.wait()
        before_start()
        merged, back, whole = {}, [None] * len(parts), True
        for _ in parts:
            try:
                index, terminals, outcome = results.get(timeout=max(1, deadline - time.monotonic() + 30))
            except Exception:
                whole = False
                break
            back[index] = terminals
            if isinstance(outcome, dict):
                merged.update(outcome)
            else:
                if outcome is not None:
                    print("server_load: " + outcome, file=sys.stderr)
                whole = False
        for p in processes:
            p.join(timeout=30)
            if p.is_alive():
                p.kill()
        if any(b is None for b in back):
            return None
        self.terminals = [t for part in back for t in part]
        return merged if whole else None


def run(args, rng, cluster, cloud, products, stock_before, started):
    problems = []
    faults_state = Faults()

    # The floors, in the same run: one terminal alone making the same calls, and a trivial call
    # (one read of the operator's status) on its kept-alive connection, the front's own round trip.
    first = cloud.shops[0]
    alone = Terminal(cloud.endpoint, first, cloud.sign_in(first), products[first[0]], args.sales, rng)
    if not alone.sync_run(lambda: None):
        problems.append("the terminal alone failed: " + alone.last_failure)
    floor = figures([alone.timings])
    trivial = trivial_floor(alone, TRIVIAL_CALLS)

    terminals = []
    for shop in cloud.shops:
        token = cloud.sign_in(shop)
        terminals += [Terminal(cloud.endpoint, shop, token, products[shop[0]], args.sales, rng)
                      for _ in range(args.terminals)]
    for t in terminals:
        t.interval = args.interval
    crowd = Terminals(terminals, args.workers)
    total = len(terminals) * args.sales
    # Each fault falls once that many of the terminals' sales were answered.
    points = sorted(rng.randint(total // 20, total - total // 20) for _ in range(args.faults))
    kinds = [rng.choice(["kill -9 vexul-cloud", "pg_ctl restart -m immediate"]) for _ in points]
    survived = {kind: 0 for kind in set(kinds)}
    windows = []  # (start, end) of each fault, its grace after the service is back included
    log_start = os.path.getsize(cloud.log_path)
    deadline = time.monotonic() + DEADLINE_SECONDS - (time.monotonic() - started)
    faults_done = multiprocessing.Event()
    if not points:
        faults_done.set()

    def fall(kind):
        began = time.monotonic()
        if kind.startswith("kill"):
            cloud.kill_and_serve()
        else:
            cluster.restart_immediately()
        windows.append((began, time.monotonic() + FAULT_GRACE_SECONDS))
        survived[kind] = survived.get(kind, 0) + 1

    def faults():
        for point, kind in zip(points, kinds):
            while crowd.answered.value < point and time.monotonic() < deadline and not faults_done.is_set():
                time.sleep(0.001)
            faults_state.falling()
            fall(kind)
            faults_state.recovered_from()
        faults_done.set()

    injector = threading.Thread(target=faults)
    wall = [0.0]

    def start_faults():
        wall[0] = time.perf_counter()
        injector.start()

    completed_after_faults = crowd.run(sell, faults_state, faults_done, deadline, start_faults)
    wall = time.perf_counter() - wall[0]
    faults_done.set()  # a step that ended early leaves no fault waiting for sales
    if injector.is_alive():
        injector.join(max(1, deadline - time.monotonic()))
    if completed_after_faults is None or injector.is_alive():
        problems.append("the run passed its deadline of %d s" % DEADLINE_SECONDS)
        return report(problems)
    if args.faults:
        # The same faults while every terminal is idle (a restart overnight): the next sync run of
        # each, all at once, completes.
        for kind in ["pg_ctl restart -m immediate", "kill -9 vexul-cloud"]:
            fall(kind)
            outcome = crowd.run(sync_once, None, faults_done, deadline) or {}
            failed = [t for t in crowd.terminals if not outcome.get(t.id)]
            for t in failed[:3]:
                problems.append("after %s while idle, terminal %s's next sync failed: %s" % (kind, t.id,
                                                                                            t.last_failure))
            if failed:
                problems.append("after %s while idle, %d of %d next syncs failed" % (kind, len(failed),
                                                                                     len(crowd.terminals)))

    terminals = crowd.terminals
    everyone = [alone] + terminals
    for t in terminals:
        if not completed_after_faults.get(t.id):
            problems.append("terminal %s: the sync run after the faults failed: %s" % (t.id, t.last_failure))
        for failure in t.failed_after_recovery[:3]:
            problems.append("terminal %s: a sync run started after the service recovered failed: %s" % (t.id, failure))
        if t.pending:
            problems.append("terminal %s: %d sales never accepted" % (t.id, len(t.pending)))
    problems += check_database(cluster, everyone, stock_before)

    table = figures([t.timings for t in terminals])
    outside = figures([t.timings for t in terminals], windows)
    at_once = "%d terminals at once" % len(terminals)
    if args.stores > 1:
        at_once += " (%d stores x %d)" % (args.stores, args.terminals)
    print("sales sent: %d (%s x %d, and %d by the terminal alone)" % (total, at_once, args.sales, args.sales))
    print("sales found in PostgreSQL: %s" % cluster.psql("select count(*) from public.pdv_sales")[0])
    print("wall time of the %d at once: %.2f s; failed sync runs: %d" % (
        len(terminals), wall, sum(t.failed_runs for t in terminals)))
    if args.faults:
        print("restarts survived: %s" % ", ".join("%d %s" % (n, k) for k, n in sorted(survived.items())))
    full = sum(t.handshakes[0] for t in terminals)
    resumed = sum(t.handshakes[1] for t in terminals)
    print("TLS handshakes of the terminals: %d, %d of them resumed from a session ticket" % (full + resumed, resumed))
    print_figures("measured by the terminals (a connection per sync run, its calls kept alive; the connect "
                  "timed apart):", table, floor)
    if windows:
        print_figures("the same, outside the fault windows (each fault to %.0f s after the service was back):"
                      % FAULT_GRACE_SECONDS, outside, floor)
    print_figures("floor, one terminal alone:", floor)
    print_figures("floor, a trivial call alone (the front's round trip):", trivial)
    base = trivial[TRIVIAL_PROCEDURE][1]
    print("ratio to the trivial call's p50 of %.2f ms:" % base)
    for name, (calls, p50, p95, most) in sorted(outside.items()):
        print("  %-34s p50 %6.2f x   p95 %6.2f x" % (name, p50 / base, p95 / base))
    print_figures("the server's own log lines (whole ms):", server_log_figures(cloud.log_path, log_start))
    if "(every call)" not in outside:
        problems.append("no call was answered outside the fault windows")
    elif not args.no_p95_check:
        # The connect a sync run opens with is held to the target as well as the calls.
        for name, what in (("(every call)", "every call"), (CONNECT, "the connects")):
            if name in outside and outside[name][2] >= P95_TARGET_MS:
                problems.append("p95 of %s %s%.2f ms, the target is under %.0f ms" % (
                    what, "outside the fault windows " if windows else "", outside[name][2], P95_TARGET_MS))
    if problems:
        print_server_notes(cloud.log_path, log_start)
    return report(problems)


def print_server_notes(path, start_at, most=20):
    """The server's lines of the run other than its one per answered request: connections it closed
    or refused, faults."""
    notes = []
    with open(path) as f:
        f.seek(start_at)
        for line in f:
            if not re.search(r" [A-Z]+ /\S* \d{3} \d+ms$", line.strip()):
                notes.append(line.rstrip())
    print("the server's log, other than its lines per answer (%d, the first %d):" % (len(notes), min(most, len(notes))))
    for line in notes[:most]:
        print("  " + line)


def check_database(cluster, terminals, stock_before):
    problems = []
    sent = {sale: t for t in terminals for sale in t.by_id}
    rows = cluster.psql("select s.establishment_id, s.id, n.number from public.pdv_sales s "
                        "left join public.document_numbers n on n.establishment_id = s.establishment_id "
                        "and n.entity_kind = 'sale' and n.entity_id = s.id")
    found, by_store = {}, {}
    for row in rows:
        store, sale, number = row.split("|")
        found[sale] = number
        by_store.setdefault(store, []).append(number)
    if len(rows) != len(sent) or set(found) != set(sent):
        problems.append("%d sales sent, %d found, %d of them not sent" % (len(sent), len(rows),
                                                                        len(set(found) - set(sent))))
    sent_by_store = {}
    for sale, t in sent.items():
        sent_by_store[t.store] = sent_by_store.get(t.store, 0) + 1
    for store, count in sorted(sent_by_store.items()):
        numbers = sorted(int(n) for n in by_store.get(store, []) if n)
        if numbers != list(range(1, count + 1)):
            problems.append("store %s: the sale numbers are not 1..%d, each once" % (store, count))
    for sale, t in sent.items():
        if sale in found and (str(t.answers.get(sale)) != found[sale] or str(t.numbers.get(sale)) != found[sale]):
            problems.append("sale %s: number %s in the database, answered %s, read %s" % (
                sale, found[sale], t.answers.get(sale), t.numbers.get(sale)))
            break
    lines, sold = {}, {}
    for t in terminals:
        for sale in t.sales:
            lines[t.store] = lines.get(t.store, 0) + len({i["product_id"] for i in sale["_items"]})
            for item in sale["_items"]:
                key = (t.store, item["product_id"])
                sold[key] = sold.get(key, 0) + int(item["quantity"][:-4]) * 1000
    counted = dict(r.split("|") for r in cluster.psql(
        "select establishment_id, count(*) from public.catalog_stock_operations group by 1"))
    for store, expected in sorted(lines.items()):
        if int(counted.get(store, 0)) != expected:
            problems.append("store %s: %s stock operations counted, %d sold products" % (
                store, counted.get(store, 0), expected))
    for row in cluster.psql("select establishment_id, id, stock_milliunits from public.products"):
        store, product, stock = row.split("|")
        expected = stock_before[(store, product)] - sold.get((store, product), 0)
        if int(stock) != expected:
            problems.append("store %s product %s: stock %s, expected %d" % (store, product, stock, expected))
    # Each sale's movement in its cash session: the payments summed by method, a method summing
    # to 0 left out, mixed when two methods paid.
    movements = {}
    for row in cluster.psql("select sale_id, session_id, components::text, mixed from public.cash_movements "
                            "where kind = 'sale'"):
        sale, session, components, mixed = row.split("|")
        movements[sale] = (session, json.loads(components), mixed == "t")
    if len(movements) != len(sent):
        problems.append("%d sale movements in the cash, %d sales" % (len(movements), len(sent)))
    wrong = 0
    for sale, t in sent.items():
        by_method = {}
        for payment in t.by_id[sale]["_payments"]:
            by_method[payment["method"]] = by_method.get(payment["method"], 0) + payment["amount_cents"]
        expected = (t.session, {m: c for m, c in by_method.items() if c != 0},
                    sum(1 for c in by_method.values() if c > 0) >= 2)
        if sale in movements and movements[sale] != expected:
            wrong += 1
            if wrong <= 3:
                problems.append("sale %s: cash movement %s, its payments give %s" % (sale, movements[sale],
                                                                                    expected))
    if wrong:
        problems.append("%d of %d sale movements do not match their payments" % (wrong, len(sent)))
    return problems


def report(problems):
    for p in problems:
        print("CHECK FAILED: " + p)
    return not problems


if __name__ == "__main__":
    main()
