#!/usr/bin/env python3
"""SIGKILLs tsched at random moments while it changes tasks, then checks the
three stores: no torn file, no lost acknowledged change, stores in step.
Between rounds it also removes the agent store now and then (every recorded
assignment must get its agent task back) and hands an assigned task's agent
task to another product (deleting the task must still succeed).

Every change is tracked as the set of states it may have left: an
acknowledged one (exit 0) narrows the set to its result, a killed or failed
one widens it by its result. Each observation must fall inside the set and
then becomes the only state.
"""
import argparse
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

TASKS_KEY = "HKLM\\SOFTWARE\\Velmora\\Virerado\\Tasks"
NAMES = [f"Crash{i}" for i in range(6)]
AGENT_NAMES = [f"AG-{i}" for i in range(3)]
IMPORTED = {"Imported0": 15, "Imported1": 45}
ALL_NAMES = NAMES + list(IMPORTED)
SOFTWARE = "HOST_TP_2200"


class Run:
    def __init__(self, args):
        self.args = args
        self.tsched = os.path.abspath(args.tsched)
        self.schema = args.schema
        self.rng = random.Random(args.seed)
        self.root = tempfile.mkdtemp(prefix="tsched-crash-")
        # On a small file system of its own (root only), so that the disk can
        # be filled between rounds; elsewhere without the full-disk event.
        self.small_fs = (os.geteuid() == 0 and subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=16m,mode=0700", "tmpfs", self.root],
            capture_output=True).returncode == 0)
        self.state = os.path.join(self.root, "state")
        os.mkdir(self.state, 0o700)
        self.env = dict(os.environ, TSCHED_STATE_DIR=self.state,
                        TSCHED_PASSPHRASE="crash test pass phrase")
        self.env.pop("TSCHED_HIVE", None)
        self.serve = None
        # name -> possible values; None: not checked until next observed
        self.present = {n: {False} for n in ALL_NAMES}
        self.interval = {n: {0} for n in ALL_NAMES}
        self.assigned = {n: {False} for n in ALL_NAMES}
        self.agent = {n: {False} for n in AGENT_NAMES}
        self.kills = 0
        self.rounds = 0
        self.acked = 0
        self.torn = []
        self.lost = []
        self.unrepaired = []
        self.repaired = []
        self.events = []

    # -- processes -------------------------------------------------------
    def cmd(self, *argv, stdin=None, check=True):
        p = subprocess.run([self.tsched, *argv], env=self.env, input=stdin,
                           capture_output=True, text=True, timeout=60)
        if check and p.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)}: exit {p.returncode}: {p.stderr.strip()}")
        return p

    def start_serve(self):
        sock = os.path.join(self.state, "tsched.sock")
        self.serve = subprocess.Popen([self.tsched, "serve"], env=self.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.serve.poll() is not None:
                raise RuntimeError(f"tsched serve exited {self.serve.returncode}")
            try:
                with socket.socket(socket.AF_UNIX) as s:
                    s.connect(sock)
                return
            except OSError:
                time.sleep(0.01)
        raise RuntimeError("tsched serve did not listen")

    def kill(self, proc):
        """SIGKILL proc; True when it was still running (a real kill)."""
        if proc is None or proc.poll() is not None:
            return False
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        self.kills += 1
        return True

    # -- operations ------------------------------------------------------
    def pick(self):
        r = self.rng.random()
        name = self.rng.choice(NAMES + list(IMPORTED))
        if r < 0.22:
            return ("create", name), ["task", "create", name], None
        if r < 0.44:
            v = self.rng.randrange(1, 600)
            return ("set", name, v), ["task", "set", name, f"REPEATINTERVAL={v}"], None
        if r < 0.56:
            return (("assign", name), ["task", "assign", name, "--external-id", "X-" + name,
                                       "--software-id", SOFTWARE], None)
        if r < 0.64:
            return ("unassign", name), ["task", "unassign", name, "--external-id", "X-" + name], None
        if r < 0.72:
            return ("import",), ["task", "import", self.import_file], None
        if r < 0.86:
            return ("delete", name), ["task", "delete", name], None
        ag = self.rng.choice(AGENT_NAMES)
        if r < 0.93:
            return ("put", ag), ["agent", "put"], json.dumps(self.agent_task(ag))
        return ("remove", ag), ["agent", "remove", ag], None

    def apply(self, op, acked):
        """Narrows (acked) or widens the possible states by op's result."""
        def upd(table, key, value):
            if table[key] is None:
                return
            table[key] = {value} if acked else table[key] | {value}

        kind = op[0]
        if kind == "create":
            upd(self.present, op[1], True)
            if acked:
                self.interval[op[1]] = {0}
                self.assigned[op[1]] = {False}
            else:
                if self.interval[op[1]] is not None:
                    self.interval[op[1]] |= {0}
                if self.assigned[op[1]] is not None:
                    self.assigned[op[1]] |= {False}
        elif kind == "set":
            upd(self.interval, op[1], op[2])
        elif kind == "assign":
            upd(self.assigned, op[1], True)
        elif kind == "unassign":
            upd(self.assigned, op[1], False)
        elif kind == "delete":
            upd(self.present, op[1], False)
            upd(self.assigned, op[1], False)
        elif kind == "import":
            for n in ALL_NAMES:
                upd(self.present, n, n in IMPORTED)
                if n in IMPORTED:
                    upd(self.interval, n, IMPORTED[n])
                    if not acked and self.interval[n] is not None:
                        # an import cut short may have made a task and not
                        # yet given it the file's values: a new task's own
                        self.interval[n] |= {0}
                # what an import does to an assignment is not tracked
                self.assigned[n] = None
        elif kind == "put":
            upd(self.agent, op[1], True)
        elif kind == "remove":
            upd(self.agent, op[1], False)

    def agent_task(self, name):
        t = dict(self.agent_template)
        t["name"] = name
        t["displayName"] = name
        # an agent task no system task claims is a managed one: it needs settings
        t["taskData"] = "[General]\nTaskType=SCAN\n"
        return t

    def prepare(self):
        self.cmd("install")
        # the import file and the agent task template, made by the system itself
        for n, v in IMPORTED.items():
            self.cmd("task", "create", n)
            self.cmd("task", "set", n, f"REPEATINTERVAL={v}")
        self.import_file = os.path.join(self.state, "import.xml")
        self.cmd("task", "export", self.import_file)
        self.cmd("task", "assign", "Imported0", "--external-id", "X-Imported0",
                 "--software-id", SOFTWARE)
        self.agent_template = json.loads(self.cmd("agent", "show", "X-Imported0", "--json").stdout)
        self.cmd("task", "unassign", "Imported0", "--external-id", "X-Imported0")
        for n in IMPORTED:
            self.cmd("task", "delete", n)

    # -- checks ----------------------------------------------------------
    def files_whole(self, where):
        container = os.path.join(self.state, "data", "TaskSchedulerBL.xml")
        p = subprocess.run(["xmllint", "--noout", "--schema", self.schema, container],
                           capture_output=True, text=True)
        if p.returncode != 0:
            self.torn.append(f"{where}: container: {p.stderr.strip()[:300]}")
        for db in ("registry.db", "agent.db"):
            path = os.path.join(self.state, db)
            if not os.path.exists(path):
                continue
            p = subprocess.run(["sqlite3", path, "PRAGMA integrity_check"],
                               capture_output=True, text=True)
            if p.returncode != 0 or p.stdout.strip() != "ok":
                self.torn.append(f"{where}: {db}: {(p.stdout + p.stderr).strip()[:300]}")

    def stores(self):
        """(container tasks, registry task names, registry claims, agent names)."""
        root = ET.parse(os.path.join(self.state, "data", "TaskSchedulerBL.xml")).getroot()
        container = {}
        for t in root.iter("Task"):
            container[t.get("id")] = t
        reg = json.loads(self.cmd("registry", "query", TASKS_KEY, "--recursive", "--json").stdout)
        names, claims = [], []
        for key in reg.get("subkeys", []):
            values = {v["name"]: v["data"] for v in key.get("values", [])}
            names.append(values.get("szTaskName"))
            for entry in str(values.get("AssignedTasks", "")).split(";"):
                if entry:
                    claims.append((values.get("szTaskName"), entry.split(":")[0]))
        agent = {t["name"] for t in json.loads(self.cmd("agent", "list", "--json").stdout)}
        return container, names, claims, agent

    def disagreements(self):
        container, names, claims, agent = self.stores()
        out = []
        if sorted(names) != sorted(container):
            out.append(f"container {sorted(container)} vs registry {sorted(names)}")
        held = {(n, (t.findtext("SCHEDULER_ACTION_ASSIGN") or "").strip())
                for n, t in container.items()}
        held = {c for c in held if c[1]}
        if held != set(claims):
            out.append(f"container assignments {sorted(held)} vs registry {sorted(claims)}")
        for task, ext in claims:
            if ext not in agent:
                out.append(f"registry: {task} claims agent task {ext}, which is missing")
        claimed = {ext for _, ext in claims}
        for name in sorted(agent):
            if name.startswith("X-") and name not in claimed:
                out.append(f"agent task {name} is claimed by no task")
        return out

    def observe(self, where, last):
        before = self.disagreements()
        # the next start of the object: a command that hosts it
        listed = self.cmd("task", "list", check=False)
        if listed.returncode != 0:
            self.unrepaired.append(f"{where} after {last}: the next start cannot list the tasks: "
                                   f"{listed.stderr.strip()[-200:]}; before it: {before}")
            return
        container, _, _, agent = self.stores()
        after = self.disagreements()
        checked = self.cmd("check", check=False)
        if checked.returncode != 0:
            after.append(f"tsched check: exit {checked.returncode}: "
                         f"{(checked.stdout + checked.stderr).strip()[-300:]}")
        if after:
            self.unrepaired.append(f"{where} after {last}: " + "; ".join(after))
        elif before:
            self.repaired.append(f"{where} after {last}: " + "; ".join(before))
        exported = ET.fromstring(self.cmd("task", "export").stdout)
        tasks = {t.get("id"): t for t in exported.iter("Task")}

        def check(what, table, key, seen):
            if table[key] is not None and seen not in table[key]:
                self.lost.append(f"{where} after {last}: {what} {key} is {seen}, "
                                 f"expected one of {sorted(table[key], key=str)}")
            table[key] = {seen}

        for n in ALL_NAMES:
            t = tasks.get(n)
            check("present", self.present, n, t is not None)
            if t is None:
                self.assigned[n] = {False}
                continue
            check("REPEATINTERVAL of", self.interval, n,
                  int(t.findtext("SCHEDULER_REPEATINTERVAL", "0")))
            check("assigned", self.assigned, n,
                  bool((t.findtext("SCHEDULER_ACTION_ASSIGN") or "").strip()))
        for n in AGENT_NAMES:
            check("agent task", self.agent, n, n in agent)

    # -- events beside the kills ------------------------------------------
    def lose_agent_store(self):
        """The agent store removed between two commands (a reinstall, a disk
        swap): the next start makes every recorded assignment's agent task
        again; the agent's own tasks are gone with it."""
        for suffix in ("", "-wal", "-shm", "-journal"):
            try:
                os.remove(os.path.join(self.state, "agent.db" + suffix))
            except FileNotFoundError:
                pass
        for n in AGENT_NAMES:
            self.agent[n] = {False}
        self.events.append("agent store removed")
        self.observe(f"round {self.rounds} (agent store removed)", "removing agent.db")

    def full_disk(self):
        """One change tried on a full disk: it dies of no signal, and after
        the space comes back it is wholly there when it was acknowledged."""
        if not self.small_fs:
            return
        op, argv, stdin = self.pick()
        filler = os.path.join(self.root, "filler")
        # Unbuffered: a buffered tail that no longer fits would fail again
        # at close.
        with open(filler, "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 65536)
            except OSError:
                pass
        try:
            p = subprocess.run([self.tsched, *argv], env=self.env, input=stdin,
                               capture_output=True, text=True, timeout=60)
        finally:
            os.remove(filler)
        where = f"round {self.rounds} (full disk)"
        last = " ".join(argv) + f" (exit {p.returncode})"
        if self.args.verbose:
            print(f"  {where}: {last}: {p.stderr.strip()[-160:]}", flush=True)
        if p.returncode < 0 or p.returncode >= 128:
            self.lost.append(f"{where}: {last} died: {p.stderr.strip()[-200:]}")
        self.apply(op, p.returncode == 0)
        self.acked += p.returncode == 0
        self.events.append("full disk")
        self.files_whole(where)
        self.observe(where, last)

    def foreign_owner(self):
        """An assigned task's agent task taken over by another product: a
        removal no retry can cure must not block deleting the task."""
        assigned = [n for n in ALL_NAMES
                    if self.assigned[n] == {True} and self.present[n] == {True}]
        if not assigned:
            return
        name = self.rng.choice(assigned)
        shown = self.cmd("agent", "show", "X-" + name, "--json", check=False)
        if shown.returncode != 0:
            return
        task = json.loads(shown.stdout)
        task["owningSoftware"] = "OTHER_9000"
        task["taskData"] = "[General]\nTaskType=SCAN\n"  # the new owner's settings
        task.pop("runAs", None)
        self.cmd("agent", "put", stdin=json.dumps(task))
        deleted = self.cmd("task", "delete", name, check=False)
        if deleted.returncode != 0:
            self.lost.append(f"round {self.rounds}: deleting {name}, whose agent task another "
                             f"product owns now, failed: {deleted.stderr.strip()[-200:]}")
        self.apply(("delete", name), deleted.returncode == 0)
        # what the delete left to its new owner goes the owner's way
        self.cmd("agent", "remove", "X-" + name)
        self.events.append(f"agent task of {name} taken over, task deleted")
        self.observe(f"round {self.rounds} (foreign owner)", f"task delete {name}")

    # -- the run ---------------------------------------------------------
    def round(self, service):
        op, argv, stdin = self.pick()
        self.rounds += 1
        if service:
            self.start_serve()
        proc = subprocess.Popen([self.tsched, *argv], env=self.env, text=True,
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        if stdin is not None:
            try:
                proc.stdin.write(stdin)
            except BrokenPipeError:
                pass
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass
        delay = self.rng.uniform(0, 0.4)
        time.sleep(delay)
        killed = self.kill(proc)
        if service:
            time.sleep(self.rng.uniform(0, 0.1))
            killed = self.kill(self.serve) or killed
            self.serve = None
        acked = proc.returncode == 0
        self.acked += acked
        self.apply(op, acked)
        where = f"round {self.rounds} ({'serve' if service else 'one-shot'})"
        last = " ".join(argv) + f" (kill at {delay * 1000:.0f} ms, " + (
            "acked)" if acked else f"exit {proc.returncode})")
        if self.args.verbose:
            print(f"  {where}: {last}{' killed' if killed else ''}", flush=True)
        if killed or self.rng.random() < 0.2:
            self.files_whole(where)
            self.observe(where, last)

    def main(self):
        t0 = time.monotonic()
        print(f"crash test: seed {self.args.seed}, {self.args.kills} kills, state {self.state}")
        try:
            self.prepare()
            while self.kills < self.args.kills and not self.unrepaired:
                before = self.kills
                event = self.rng.random()
                if event < 0.03:
                    self.lose_agent_store()
                elif event < 0.06:
                    self.foreign_owner()
                elif event < 0.10:
                    self.full_disk()
                self.round(service=self.rng.random() < 0.5)
                if self.kills // 100 != before // 100:
                    print(f"  {self.kills} kills, {time.monotonic() - t0:.0f} s", flush=True)
        finally:
            self.kill(self.serve)
        took = time.monotonic() - t0
        print(f"kills: {self.kills} in {self.rounds} rounds ({self.acked} acknowledged), "
              f"{took:.0f} s")
        print(f"events beside the kills: {len(self.events)} "
              f"({sum(e == 'agent store removed' for e in self.events)} agent stores removed, "
              f"{sum(e.startswith('agent task of') for e in self.events)} agent tasks taken over, "
              f"{sum(e == 'full disk' for e in self.events)} changes tried on a full disk"
              f"{'' if self.small_fs else ': none, no small file system could be mounted'})")
        for title, items in (("torn files", self.torn),
                             ("lost acknowledged changes", self.lost),
                             ("unrepaired disagreements", self.unrepaired),
                             ("disagreements repaired by the next start", self.repaired)):
            print(f"{title}: {len(items)}")
            for line in items[:20]:
                print("  " + line)
        bad = self.torn or self.lost or self.unrepaired
        if bad:
            print(f"FAILED; reproduce with --seed {self.args.seed}; state kept in {self.state}")
            return 1
        if not self.args.keep:
            self.remove_root()
        return 0

    def remove_root(self):
        shutil.rmtree(self.state, ignore_errors=True)
        if self.small_fs:
            subprocess.run(["umount", self.root], capture_output=True)
        shutil.rmtree(self.root, ignore_errors=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--tsched", required=True)
    ap.add_argument("--kills", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--schema", default=os.path.join(here, "..", "schema", "TaskSchedulerBL.xsd"))
    ap.add_argument("--keep", action="store_true", help="keep the state folder")
    ap.add_argument("--verbose", action="store_true", help="print every round")
    args = ap.parse_args()
    if not os.path.isfile(args.schema) or not os.access(args.tsched, os.X_OK):
        print(f"crash test: no schema at {args.schema} or no program at {args.tsched}",
              file=sys.stderr)
        return 2
    if args.seed is None:
        args.seed = int.from_bytes(os.urandom(4), "little")
    return Run(args).main()


if __name__ == "__main__":
    sys.exit(main())
