#!/usr/bin/env python3
"""A thousand small files from a local nginx: the real Velmora next to `aria2c -i`.

Velmora runs under its own Xvfb with a fresh home and data folder and silent downloads on; the
links reach it as a user's launcher hands them over, on the command line of a second `Velmora`,
in batches. Each round measures, for Velmora: the time until every file is on disk (and equal to
the server's copy), the time until its log has seen every task complete, its peak and final
resident memory and its CPU time; for aria2c the same list and disk: the time, peak memory and
CPU time. Rounds alternate between the two.

Usage: bench/thousand_links.py BUILD_DIR [--files 1000] [--batches 4] [--rounds 3]
         [--size-kib 110] [--display 171] [--until-listed]
With --until-listed a round ends once every link is a task in the window's list (the 10,000-link
batch: --files 10000 --batches 1 --size-kib 1 --until-listed).
Needs nginx, aria2c, Xvfb (all in scripts/setup). Everything listens on 127.0.0.1 only.
"""
import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

CLK_TCK = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_files(root, count, size):
    os.makedirs(root, exist_ok=True)
    names = []
    for i in range(count):
        name = "f%04d.bin" % i
        with open(os.path.join(root, name), "wb") as f:
            # Different bytes per file, so that a mixed-up file is caught.
            f.write((b"%08d" % i) * (size // 8))
        names.append(name)
    return names


class Nginx:
    def __init__(self, root, work):
        self.port = free_port()
        os.makedirs(os.path.join(work, "logs"), exist_ok=True)
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as f:
            f.write(
                "daemon off; worker_processes 2; pid %s/nginx.pid; error_log %s/logs/error.log;\n"
                "events { worker_connections 1024; }\n"
                "http { access_log off; sendfile on; keepalive_requests 10000;\n"
                "  client_body_temp_path %s; proxy_temp_path %s; fastcgi_temp_path %s;\n"
                "  uwsgi_temp_path %s; scgi_temp_path %s;\n"
                "  server { listen 127.0.0.1:%d; root %s; } }\n"
                % ((work,) * 7 + (self.port, root))
            )
        self.proc = subprocess.Popen(["nginx", "-p", work, "-c", conf])
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("nginx did not start")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def proc_cpu_s(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def proc_mem_mib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) / 1024
    return 0.0


def all_on_disk(folder, names, size):
    for name in names:
        try:
            if os.path.getsize(os.path.join(folder, name)) != size:
                return False
        except OSError:
            return False
    return True


def files_match(folder, source, names):
    bad = 0
    for name in names:
        with open(os.path.join(folder, name), "rb") as a, open(os.path.join(source, name), "rb") as b:
            bad += a.read() != b.read()
    return bad


def log_text(data_dir):
    logs = os.path.join(data_dir, "logs")
    text = ""
    for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
        with open(os.path.join(logs, name), errors="replace") as f:
            text += f.read()
    return text


def velmora_round(args, names, urls, work, display):
    home = tempfile.mkdtemp(prefix="home-", dir=work)
    data = os.path.join(home, "data")
    out = os.path.join(home, "out")
    os.makedirs(data)
    os.makedirs(out)
    with open(os.path.join(data, "engine_config.json"), "w") as f:
        f.write('{"config":{"silent_download_enabled":"true","default_save_dir":"%s"}}' % out)
    env = dict(os.environ, HOME=home, VELMORA_DATA_DIR=data, DISPLAY=":%d" % display,
               XDG_RUNTIME_DIR=home, QT_QPA_PLATFORM="xcb", LANG="en_US.UTF-8")
    env.pop("WAYLAND_DISPLAY", None)
    binary = os.path.join(args.build, "host", "Velmora")
    app = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 30
    while "first ConfigLoaded applied" not in log_text(data):
        if time.time() > deadline or app.poll() is not None:
            raise SystemExit("Velmora did not start")
        time.sleep(0.05)
    idle_rss = proc_mem_mib(app.pid, "VmRSS:")
    keys = None
    probe = os.path.join(args.build, "bench", "bench_key_latency")
    if os.path.exists(probe) and not args.until_listed:
        # Ctrl+F and Escape all through the run, each timed until the search field repaints.
        window = subprocess.run(["xdotool", "search", "--sync", "--name", "^Velmora$"], env=env,
                                capture_output=True, text=True, timeout=10).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, timeout=10)
        keys = subprocess.Popen([probe, window, "380", "4", "330", "34", str(args.presses), "150"],
                                env=env, stdout=subprocess.PIPE, text=True)
    cpu0 = proc_cpu_s(app.pid)
    links = ["velmora://download?url=" + urllib.parse.quote(u, safe="") for u in urls]
    per = (len(links) + args.batches - 1) // args.batches
    start = time.monotonic()
    for b in range(args.batches):
        subprocess.run([binary] + links[b * per:(b + 1) * per], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    peak = 0.0
    deadline = start + args.timeout
    if args.until_listed:
        # Only until every link is a task in the window's list.
        while "_onAllTasks: received %d tasks" % len(names) not in log_text(data):
            peak = max(peak, proc_mem_mib(app.pid, "VmRSS:"))
            if time.monotonic() > deadline:
                raise SystemExit("Velmora: the tasks were not all listed after %d s" % args.timeout)
            time.sleep(0.02)
        listed = time.monotonic() - start
        rss = proc_mem_mib(app.pid, "VmRSS:")
        app.send_signal(signal.SIGTERM)
        app.wait(60)
        shutil.rmtree(home, ignore_errors=True)
        return {"listed": listed, "peak": max(peak, rss), "rss": rss}
    while not all_on_disk(out, names, args.size_kib * 1024):
        peak = max(peak, proc_mem_mib(app.pid, "VmRSS:"))
        if time.monotonic() > deadline:
            have = sum(os.path.exists(os.path.join(out, n)) for n in names)
            app.send_signal(signal.SIGTERM)
            app.wait(30)
            raise SystemExit("Velmora: %d of %d files on disk after %d s (data folder %s)"
                             % (have, len(names), args.timeout, data))
        time.sleep(0.02)
    on_disk = time.monotonic() - start
    # The window has it all once the client saw the last completion.
    while log_text(data).count("task completed: ") + log_text(data).count(
            "new task instantly completed: ") < len(names):
        if time.monotonic() > deadline:
            break
        time.sleep(0.02)
    shown = time.monotonic() - start
    time.sleep(1.0)
    cpu = proc_cpu_s(app.pid) - cpu0
    hwm = proc_mem_mib(app.pid, "VmHWM:")
    rss_after = proc_mem_mib(app.pid, "VmRSS:")
    snapshots = log_text(data).count("_onAllTasks: received ")
    bad = files_match(out, args.source, names)
    key_median = key_max = float("nan")
    key_answered = ""
    if keys:
        lines = keys.communicate(timeout=60)[0].strip().splitlines()
        summary = lines[-1].split()
        if summary[1] != "-":
            key_median, key_max = float(summary[1]), float(summary[3])
        key_answered = "%s of %s" % (summary[5], summary[7])
    app.send_signal(signal.SIGTERM)
    app.wait(30)
    # What the same tasks cost when they are loaded at a fresh start.
    for name in os.listdir(os.path.join(data, "logs")):
        os.remove(os.path.join(data, "logs", name))
    app = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 30
    while "_onAllTasks: received %d tasks" % len(names) not in log_text(data):
        if time.time() > deadline or app.poll() is not None:
            raise SystemExit("Velmora did not start again with the tasks")
        time.sleep(0.05)
    time.sleep(1.0)
    fresh_rss = proc_mem_mib(app.pid, "VmRSS:")
    app.send_signal(signal.SIGTERM)
    app.wait(30)
    shutil.rmtree(home, ignore_errors=True)
    return {"on_disk": on_disk, "shown": shown, "cpu": cpu, "peak": max(peak, hwm),
            "rss_after": rss_after, "idle_rss": idle_rss, "fresh_rss": fresh_rss,
            "snapshots": snapshots, "bad": bad, "key_median": key_median, "key_max": key_max,
            "key_answered": key_answered}


def aria2_round(args, names, urls, work):
    out = tempfile.mkdtemp(prefix="aria2-", dir=work)
    listing = os.path.join(work, "links.txt")
    with open(listing, "w") as f:
        f.write("\n".join(urls) + "\n")
    start = time.monotonic()
    proc = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "aria2c", "-q", "-i", listing,
                           "-d", out, "--allow-overwrite=true", "--auto-file-renaming=false"],
                          stderr=subprocess.PIPE, text=True, timeout=args.timeout)
    elapsed = time.monotonic() - start
    _, user, system, max_kib = proc.stderr.strip().splitlines()[-1].split()
    ok = all_on_disk(out, names, args.size_kib * 1024)
    shutil.rmtree(out, ignore_errors=True)
    return {"on_disk": elapsed, "cpu": float(user) + float(system), "peak": int(max_kib) / 1024,
            "ok": ok}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--files", type=int, default=1000)
    p.add_argument("--batches", type=int, default=4)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--size-kib", type=int, default=110)
    p.add_argument("--display", type=int, default=171)
    p.add_argument("--timeout", type=int, default=120)
    p.add_argument("--presses", type=int, default=40, help="key presses timed during a run")
    p.add_argument("--until-listed", action="store_true",
                   help="stop once every link is a task in the list (no aria2c round)")
    args = p.parse_args()

    work = tempfile.mkdtemp(prefix="thousand-links-")
    os.chmod(work, 0o755)  # nginx's workers read the files as another user
    args.source = os.path.join(work, "www")
    xvfb = None
    nginx = None
    try:
        names = make_files(args.source, args.files, args.size_kib * 1024)
        nginx = Nginx(args.source, os.path.join(work, "nginx"))
        urls = ["http://127.0.0.1:%d/%s" % (nginx.port, n) for n in names]
        xvfb = subprocess.Popen(["Xvfb", ":%d" % args.display, "-screen", "0", "1600x1000x24",
                                 "-nolisten", "tcp"], stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        ours, theirs = [], []
        if args.until_listed:
            for r in range(args.rounds):
                v = velmora_round(args, names, urls, work, args.display)
                print("round %d: %d links listed as tasks after %.2f s, RSS %.0f MiB (peak %.0f)"
                      % (r + 1, len(names), v["listed"], v["rss"], v["peak"]), flush=True)
            return
        for r in range(args.rounds):
            ours.append(velmora_round(args, names, urls, work, args.display))
            theirs.append(aria2_round(args, names, urls, work))
            v, a = ours[-1], theirs[-1]
            print("round %d: velmora on disk %.2f s, shown %.2f s, cpu %.2f s, peak %.0f MiB, "
                  "after %.0f MiB (fresh start with the tasks %.0f), %d task lists, %d files differ | "
                  "aria2c %.2f s, "
                  "cpu %.2f s, peak %.0f MiB%s"
                  % (r + 1, v["on_disk"], v["shown"], v["cpu"], v["peak"], v["rss_after"],
                     v["fresh_rss"], v["snapshots"], v["bad"], a["on_disk"], a["cpu"], a["peak"],
                     "" if a["ok"] else " (files missing)"), flush=True)
            print("         key presses answered in %.1f ms median, %.1f ms at most (%s painted)"
                  % (v["key_median"], v["key_max"], v["key_answered"]), flush=True)
        med = lambda rows, key: statistics.median(row[key] for row in rows)
        print("median of %d rounds, %d files of %d KiB in %d batches:"
              % (args.rounds, args.files, args.size_kib, args.batches))
        print("  velmora: all on disk %.2f s (%.2fx aria2c's speed), all shown %.2f s after the "
              "start (%.2f s after the last file), cpu %.2f s (%.1fx aria2c), peak %.0f MiB, "
              "after %.0f MiB (a fresh start with the tasks %.0f MiB)"
              % (med(ours, "on_disk"), med(theirs, "on_disk") / med(ours, "on_disk"),
                 med(ours, "shown"), med(ours, "shown") - med(ours, "on_disk"),
                 med(ours, "cpu"), med(ours, "cpu") / max(med(theirs, "cpu"), 1e-3),
                 med(ours, "peak"), med(ours, "rss_after"), med(ours, "fresh_rss")))
        print("  aria2c:  all on disk %.2f s, cpu %.2f s, peak %.0f MiB"
              % (med(theirs, "on_disk"), med(theirs, "cpu"), med(theirs, "peak")))
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait(10)
        if nginx:
            nginx.stop()
        if not os.environ.get("KEEP"):
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
