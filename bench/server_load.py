#!/usr/bin/env python3
"""Twenty terminals selling and syncing against one vexul-cloud at once, with faults.

Starts a private PostgreSQL cluster and vexul-cloud (init, migrate, create-store, serve) in a
temporary folder, on the loopback only. Each terminal has its own token, terminal id, HTTPS
connection kept alive (as the program's client keeps one per sync run) and its sales; a sync run
pushes every pending sale with `sync_offline_sale_zip22` in the program's payload form, then reads
the sale numbers with `vexul_document_numbers_page_v1`, as the program's sync run does. A run that
meets a failed call stops there and the terminal starts its next run, sending the sale whose
answer it lost again under the same operation.

With --faults N, N faults fall at random points of the run (after a random count of answered
sales): kill -9 of vexul-cloud (started again at once) or an immediate restart of PostgreSQL.

Checked at the end, in PostgreSQL: every sale sent landed once, numbers 1..count given once each,
each sale's number the one its terminal was answered, one stock operation per sold line and one
cash movement per sale; and after the last fault every terminal's next sync run completes.
Reported: per remote procedure the calls, p50 and p95, measured by the terminals (and by the
server's own log line), against two floors measured in the same run: one terminal alone making the
same calls, and a trivial call (the operator's status, a read) alone, the front's own round trip;
with each p50 and p95 as a ratio to the trivial call's p50.

    python3 bench/server_load.py [--build build/test] [--terminals 20] [--sales 100] [--faults 0]
                                 [--catalogue 20] [--server-cores 6,7 --terminal-cores 8,9]
                                 [--database-connections N]

The store sells from the demonstration catalogue of twenty products; with --catalogue N it holds N
products (the twenty and N - 20 more), as a shop's real catalogue would, so that the terminals'
sales seldom share a product.

Real terminals are computers of their own: with --server-cores the cluster and vexul-cloud (and
every command the run gives them) run on those cores only, and with --terminal-cores the terminals
(this script's own threads) on theirs. Without them everything shares the cores the script was
started on (e.g. under taskset), the whole run on one machine.

Exit status 1 when a check fails or the p95 of the terminals' calls is 50 ms or more.
"""

import argparse
import http.client
import json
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

    def __init__(self, executable, folder, conninfo, connections=None):
        self.executable = executable
        self.folder = folder
        self.config = os.path.join(folder, "cloud.json")
        self.log_path = os.path.join(folder, "serve.log")
        self.process = None
        self.port = free_port()
        self.command("init", "--database", conninfo, "--port", str(self.port))
        self.command("migrate")
        if connections:
            with open(self.config) as f:
                doc = json.load(f)
            doc["database_connections"] = connections
            with open(self.config, "w") as f:
                json.dump(doc, f)
        self.email, self.password = "dona@loja-carga.test", "senha-da-carga-2026"
        made = self.command("create-store", "--name", "Loja da carga", "--email", self.email,
                            "--password", self.password)
        self.store = re.search(r"store: (\S+)", made).group(1)
        self.operator = re.search(r"\(([0-9a-f-]{36})\)", made).group(1)
        with open(os.path.join(folder, "publishable_key")) as f:
            self.key = f.read().strip()
        self.context = ssl.create_default_context(cafile=os.path.join(folder, "tls", "ca.crt"))
        self.serve()

    def command(self, *args):
        done = subprocess.run(SERVER_SIDE + [self.executable, args[0], "--config", self.config] + list(args[1:]),
                              capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            fail("vexul-cloud %s failed: %s" % (args[0], done.stderr))
        return done.stdout

    def serve(self):
        log = open(self.log_path, "a")
        self.process = subprocess.Popen(SERVER_SIDE + [self.executable, "serve", "--config", self.config],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        seen = ""
        for line in self.process.stdout:
            log.write(line)
            seen += line
            if "serving on https://" in line:
                break
        if "serving on https://" not in seen:
            fail("vexul-cloud did not serve: " + seen)
        log.flush()

        def copy(stream=self.process.stdout):
            for rest in stream:
                log.write(rest)
                log.flush()
            log.close()

        threading.Thread(target=copy, daemon=True).start()

    def kill_and_serve(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()
        self.serve()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)

    def connection(self):
        return http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context, timeout=60)

    def sign_in(self):
        c = self.connection()
        c.request("POST", "/auth/v1/token?grant_type=password",
                  json.dumps({"email": self.email, "password": self.password}),
                  {"apikey": self.key, "Content-Type": "application/json"})
        reply = c.getresponse()
        body = reply.read()
        c.close()
        if reply.status != 200:
            fail("sign-in refused: %s" % body)
        return json.loads(body)["access_token"]


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class CallFailed(Exception):
    pass


class Faults:
    """Counts the faults; whole_since() is the count of the last one the service recovered from,
    or None while one is falling."""

    def __init__(self):
        self.lock = threading.Lock()
        self.started = self.recovered = 0

    def falling(self):
        with self.lock:
            self.started += 1

    def recovered_from(self):
        with self.lock:
            self.recovered += 1

    def whole_since(self):
        with self.lock:
            return self.recovered if self.recovered == self.started else None


class Terminal:
    """One counter: its sales, its pending pushes, its connection and its timings per procedure."""

    def __init__(self, cloud, token, products, sales, rng):
        self.cloud = cloud
        self.token = token
        self.id = str(uuid.UUID(int=rng.getrandbits(128), version=4))
        self.session = str(uuid.UUID(int=rng.getrandbits(128), version=4))
        self.sales = [self.make_sale(products, rng, n) for n in range(sales)]
        self.pending = [sale["_sale"] for sale in self.sales]
        self.by_id = {sale["_sale"]: sale for sale in self.sales}
        self.answers = {}  # sale -> the accepted answer's number
        self.numbers = {}  # sale -> the number read from the numbers pages
        self.timings = {}  # procedure -> [ms]
        self.failed_runs = 0
        self.failed_after_recovery = []
        self.connection = None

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
        payments = [{"id": "p1", "method": "cash", "amount_cents": total, "tendered_cents": total}]
        return {"_store": self.cloud.store, "_operation": sale, "_sale": sale, "_terminal": self.id,
                "_operator": self.cloud.operator, "_captured_at": "2026-12-29T10:%02d:%02d.000Z" % (n // 60, n % 60),
                "_items": items, "_payments": payments, "_notes": ""}

    def call(self, procedure, arguments):
        body = json.dumps(arguments)
        headers = {"apikey": self.cloud.key, "Authorization": "Bearer " + self.token,
                   "Content-Type": "application/json"}
        started = time.perf_counter()
        try:
            if self.connection is None:
                self.connection = self.cloud.connection()
            self.connection.request("POST", "/rest/v1/rpc/" + procedure, body, headers)
            reply = self.connection.getresponse()
            text = reply.read()
        except (OSError, http.client.HTTPException) as e:
            self.drop_connection()
            raise CallFailed("%s: %s" % (procedure, e))
        self.timings.setdefault(procedure, []).append((time.perf_counter() - started) * 1000)
        if reply.status != 200:
            self.drop_connection()
            raise CallFailed("%s: %d %s" % (procedure, reply.status, text[:200]))
        return json.loads(text)

    def drop_connection(self):
        if self.connection is not None:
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
                                   {"_store": self.cloud.store, "_payload": sale,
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
                                 {"_store": self.cloud.store, "_kind": "sale", "_after": after, "_limit": 200})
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
            terminal.call(TRIVIAL_PROCEDURE, {"_store": terminal.cloud.store})
    except CallFailed as e:
        fail("the trivial call failed: %s" % e)
    finally:
        terminal.timings = kept
        terminal.drop_connection()
    return figures([timings])


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def figures(timings):
    rows = {}
    for terminal in timings:
        for procedure, values in terminal.items():
            rows.setdefault(procedure, []).extend(values)
    every = [v for values in rows.values() for v in values]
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
                durations.setdefault(m.group(1), []).append(float(m.group(2)))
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
    parser.add_argument("--terminals", type=int, default=20)
    parser.add_argument("--sales", type=int, default=100)
    parser.add_argument("--faults", type=int, default=0)
    parser.add_argument("--catalogue", type=int, default=20)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--database-connections", type=int,
                        help="vexul-cloud's database_connections (by default as many as its cores)")
    parser.add_argument("--server-cores", type=cores, help="e.g. 6,7 or 6-7: PostgreSQL and vexul-cloud only there")
    parser.add_argument("--terminal-cores", type=cores, help="e.g. 8,9: the terminals (this script) only there")
    args = parser.parse_args()
    if args.terminal_cores:
        os.sched_setaffinity(0, args.terminal_cores)  # before any thread: each inherits it
    if args.server_cores:
        # taskset rather than a preexec hook: the faults start processes while the terminals' threads run.
        SERVER_SIDE[:] = ["taskset", "-c", listed(args.server_cores)]
    executable = os.path.join(args.build, "server", "vexul-cloud")
    if not os.access(executable, os.X_OK):
        fail("no %s: build it first (cmake --build %s --target vexul-cloud)" % (executable, args.build))
    rng = random.Random(args.seed)
    print("server_load: %d terminals x %d sales, %d faults, seed %d" % (args.terminals, args.sales, args.faults,
                                                                        args.seed))
    print("cores: server %s, terminals %s" % (
        listed(args.server_cores) if args.server_cores else "shared (%s)" % listed(os.sched_getaffinity(0)),
        listed(os.sched_getaffinity(0))))
    started = time.monotonic()
    folder = tempfile.mkdtemp(prefix="vexul-load-")
    os.chmod(folder, 0o755)  # the cluster runs as postgres under root
    cluster = cloud = None
    try:
        cluster = Cluster(os.path.join(folder, "db"))
        cluster.psql("create database vexul", "postgres")
        cloud = Cloud(executable, os.path.join(folder, "cloud"), cluster.conninfo, args.database_connections)
        cluster.psql("select vexul_private.seed_demo_catalog('%s')" % cloud.store)
        if args.catalogue > 20:
            cluster.psql(
                "insert into public.products (establishment_id, id, internal_code, name, unit, price_cents, "
                "cost_cents, stock_milliunits) select '%s', md5('load-catalogue/' || g)::uuid, 'C' || g, "
                "'PRODUTO ' || g, 'un', 100 + g %% 5000, 50, 1000000 from generate_series(1, %d) g"
                % (cloud.store, args.catalogue - 20))
            # As the server's autovacuum would soon after such a load: plans then know the table.
            cluster.psql("analyze public.products")
        products = [{"id": r.split("|")[0], "price": int(r.split("|")[1]), "version": int(r.split("|")[2])}
                    for r in cluster.psql("select id, price_cents, version from public.products "
                                          "where establishment_id = '%s' order by id" % cloud.store)]
        stock_before = dict(r.split("|") for r in cluster.psql(
            "select id, stock_milliunits from public.products where establishment_id = '%s'" % cloud.store))
        ok = run(args, rng, cluster, cloud, products, stock_before, started)
    finally:
        if cloud:
            cloud.stop()
        if cluster:
            cluster.stop()
        shutil.rmtree(folder, ignore_errors=True)
    print("server_load: %s in %.0f s" % ("passed" if ok else "FAILED", time.monotonic() - started))
    sys.exit(0 if ok else 1)


def run(args, rng, cluster, cloud, products, stock_before, started):
    problems = []
    lock = threading.Lock()
    answered = [0]

    def count_answer():
        with lock:
            answered[0] += 1

    # The floors, in the same run: one terminal alone making the same calls, and a trivial call
    # (one read of the operator's status) on its kept-alive connection, the front's own round trip.
    alone = Terminal(cloud, cloud.sign_in(), products, args.sales, rng)
    if not alone.sync_run(count_answer):
        problems.append("the terminal alone failed: " + alone.last_failure)
    floor = figures([alone.timings])
    trivial = trivial_floor(alone, TRIVIAL_CALLS)

    terminals = [Terminal(cloud, cloud.sign_in(), products, args.sales, rng) for _ in range(args.terminals)]
    total = args.terminals * args.sales
    # Each fault falls once that many of the twenty's sales were answered.
    points = sorted(rng.randint(total // 20, total - total // 20) for _ in range(args.faults))
    kinds = [rng.choice(["kill -9 vexul-cloud", "pg_ctl restart -m immediate"]) for _ in points]
    survived = {kind: 0 for kind in set(kinds)}
    state = Faults()
    log_start = os.path.getsize(cloud.log_path)
    deadline = time.monotonic() + DEADLINE_SECONDS - (time.monotonic() - started)
    faults_done = threading.Event()
    if not points:
        faults_done.set()
    barrier = threading.Barrier(args.terminals + 1)

    def faults():
        base = answered[0]
        for point, kind in zip(points, kinds):
            while answered[0] - base < point and time.monotonic() < deadline and not all_done():
                time.sleep(0.001)
            state.falling()
            if kind.startswith("kill"):
                cloud.kill_and_serve()
            else:
                cluster.restart_immediately()
            state.recovered_from()
            survived[kind] += 1
        faults_done.set()

    def all_done():
        return all(not t.pending for t in terminals)

    completed_after_faults = {}

    def counter(terminal):
        barrier.wait()
        runs = 0
        while time.monotonic() < deadline and runs < 1000:
            runs += 1
            if terminal.sync_run(count_answer, state) and not terminal.pending and faults_done.is_set():
                break
            time.sleep(0.05)  # the next sync run, soon
        # The next sync run after every fault: it completes, with nothing left to send.
        completed_after_faults[terminal.id] = terminal.sync_run(count_answer, state)

    threads = [threading.Thread(target=counter, args=(t,)) for t in terminals]
    for t in threads:
        t.start()
    injector = threading.Thread(target=faults)
    barrier.wait()
    wall = time.perf_counter()
    injector.start()
    for t in threads:
        t.join(max(1, deadline - time.monotonic()))
    injector.join(max(1, deadline - time.monotonic()))
    wall = time.perf_counter() - wall
    if any(t.is_alive() for t in threads) or injector.is_alive():
        problems.append("the run passed its deadline of %d s" % DEADLINE_SECONDS)
        return report(problems)
    if args.faults:
        # The same faults while every terminal is idle (a restart overnight): the next sync run of
        # each, all at once, completes.
        for kind in ["pg_ctl restart -m immediate", "kill -9 vexul-cloud"]:
            if kind.startswith("kill"):
                cloud.kill_and_serve()
            else:
                cluster.restart_immediately()
            outcome = {}
            idle = [threading.Thread(target=lambda t=t: outcome.__setitem__(t.id, t.sync_run(count_answer)))
                    for t in terminals]
            for t in idle:
                t.start()
            for t in idle:
                t.join(max(1, deadline - time.monotonic()))
            failed = [t for t in terminals if not outcome.get(t.id)]
            for t in failed[:3]:
                problems.append("after %s while idle, terminal %s's next sync failed: %s" % (kind, t.id,
                                                                                            t.last_failure))
            if failed:
                problems.append("after %s while idle, %d of %d next syncs failed" % (kind, len(failed),
                                                                                     len(terminals)))
            survived[kind] = survived.get(kind, 0) + 1

    everyone = [alone] + terminals
    for t in terminals:
        if not completed_after_faults.get(t.id):
            problems.append("terminal %s: the sync run after the faults failed: %s" % (t.id, t.last_failure))
        for failure in t.failed_after_recovery[:3]:
            problems.append("terminal %s: a sync run started after the service recovered failed: %s" % (t.id, failure))
        if t.pending:
            problems.append("terminal %s: %d sales never accepted" % (t.id, len(t.pending)))
    problems += check_database(cluster, cloud, everyone, stock_before)

    table = figures([t.timings for t in terminals])
    print("sales sent: %d (%d terminals at once x %d, and %d by the terminal alone)" % (
        total, args.terminals, args.sales, args.sales))
    print("sales found in PostgreSQL: %s" % cluster.psql(
        "select count(*) from public.pdv_sales where establishment_id = '%s'" % cloud.store)[0])
    print("wall time of the %d at once: %.2f s; failed sync runs: %d" % (
        args.terminals, wall, sum(t.failed_runs for t in terminals)))
    if args.faults:
        print("restarts survived: %s" % ", ".join("%d %s" % (n, k) for k, n in sorted(survived.items())))
    print_figures("measured by the terminals (TLS kept alive, per call):", table, floor)
    print_figures("floor, one terminal alone:", floor)
    print_figures("floor, a trivial call alone (the front's round trip):", trivial)
    base = trivial[TRIVIAL_PROCEDURE][1]
    print("ratio to the trivial call's p50 of %.2f ms:" % base)
    for name, (calls, p50, p95, most) in sorted(table.items()):
        print("  %-34s p50 %6.2f x   p95 %6.2f x" % (name, p50 / base, p95 / base))
    print_figures("the server's own log lines (whole ms):", server_log_figures(cloud.log_path, log_start))
    p95 = table["(every call)"][2]
    if not args.faults and p95 >= P95_TARGET_MS:
        problems.append("p95 of every call %.2f ms, the target is under %.0f ms" % (p95, P95_TARGET_MS))
    return report(problems)


def check_database(cluster, cloud, terminals, stock_before):
    problems = []
    store = cloud.store
    sent = {sale: t for t in terminals for sale in t.by_id}
    rows = cluster.psql("select s.id, n.number from public.pdv_sales s left join public.document_numbers n "
                        "on n.establishment_id = s.establishment_id and n.entity_kind = 'sale' "
                        "and n.entity_id = s.id where s.establishment_id = '%s'" % store)
    found = dict(r.split("|") for r in rows)
    if len(rows) != len(sent) or set(found) != set(sent):
        problems.append("%d sales sent, %d found, %d of them not sent" % (len(sent), len(rows),
                                                                        len(set(found) - set(sent))))
    numbers = sorted(int(n) for n in found.values() if n)
    if numbers != list(range(1, len(sent) + 1)):
        problems.append("the sale numbers are not 1..%d, each once" % len(sent))
    for sale, t in sent.items():
        if sale in found and (str(t.answers.get(sale)) != found[sale] or str(t.numbers.get(sale)) != found[sale]):
            problems.append("sale %s: number %s in the database, answered %s, read %s" % (
                sale, found[sale], t.answers.get(sale), t.numbers.get(sale)))
            break
    lines = sum(len({i["product_id"] for i in t.by_id[s]["_items"]}) for t in terminals for s in t.by_id)
    counted = int(cluster.psql("select count(*) from public.catalog_stock_operations "
                               "where establishment_id = '%s'" % store)[0])
    if counted != lines:
        problems.append("%d stock operations counted, %d sold products" % (counted, lines))
    sold = {}
    for t in terminals:
        for sale in t.sales:
            for item in sale["_items"]:
                sold[item["product_id"]] = sold.get(item["product_id"], 0) + int(item["quantity"][:-4]) * 1000
    for row in cluster.psql("select id, stock_milliunits from public.products where establishment_id = '%s'" % store):
        product, stock = row.split("|")
        if int(stock) != int(stock_before[product]) - sold.get(product, 0):
            problems.append("product %s: stock %s, expected %d" % (product, stock,
                                                                  int(stock_before[product]) - sold.get(product, 0)))
    movements = int(cluster.psql("select count(*) from public.cash_movements where establishment_id = '%s' "
                                 "and kind = 'sale'" % store)[0])
    if movements != len(sent):
        problems.append("%d sale movements in the cash, %d sales" % (movements, len(sent)))
    return problems


def report(problems):
    for p in problems:
        print("CHECK FAILED: " + p)
    return not problems


if __name__ == "__main__":
    main()
