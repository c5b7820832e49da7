#!/usr/bin/env python3
"""Random whole-program sessions: plausible keystroke scripts fed to the real program on
small random data sets, both interfaces.

Every session must end by itself within a time bound, with status 0 and no sanitizer report,
and leave every data file either byte-identical to before or complete in its own format
(no partial or garbled file, no temporary file left, a .bak only after an incomplete load,
holding exactly the former content; or, for a checkout that could not read the whole
register, that register with only its client's line rewritten). A client session whose
checkout saved leaves the sales ledger holding one record more, of that client with the
balance it left in the register, in a whole chain with its private key; any other session
leaves the ledger as it was (none here).

Usage: sessions.py PROGRAM [--seed N] [--count N] [--jobs N] [--only I] [--keep DIR]
A failing session is reported with its number; `--seed S --only I --keep DIR` runs it again
alone and keeps its folder (data before, `entree`, data after) for a closer look.
"""
import argparse
import concurrent.futures
import os
import random
import re
import shutil
import stat
import subprocess
import sys
import tempfile

TIMEOUT_S = 20
PASSWORD = "magasin"
FILES = ("articles.txt", "client.txt", "promotion.txt", "mdp.txt")
CHANGED = set()  # sessions that changed a data file
SANITIZER_MARKS = (b"Sanitizer", b"runtime error:", b"==ERROR")
LEDGER = ("ventes.txt", "cle-ventes")
CLIENT_CHOSEN = "Vous avez choisi l'interface client.\n".encode()
GOODBYE = "Au revoir !\n".encode()
SAVE_FAILED = "Enregistrement impossible".encode()

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ventes"))
import journal  # noqa: E402

NUM = rb"-?\d+"
DEC = rb"-?\d+\.\d\d"
# One complete record per line, exactly as each saver writes it.
RECORD = {
    "articles.txt": re.compile(rb"\t (" + NUM + rb")\t  " + DEC + rb"\t " + DEC + rb"\t " + DEC + rb"\n"),
    "client.txt": re.compile(rb"(" + NUM + rb") " + DEC + rb" (" + NUM + rb")\n"),
    "promotion.txt": re.compile(rb"(" + NUM + rb")\t(" + NUM + rb")\n"),
}
MDP = re.compile(rb"([^ \t\n\v\f\r]+) (\d+)")


def format_problem(name, data):
    """Why the bytes are not a complete file of that kind (None when they are)."""
    if name == "mdp.txt":
        return None if MDP.fullmatch(data) else "not one word, a space and a shift"
    pattern = RECORD[name]
    lines = data.split(b"\n")
    if lines[-1] != b"":
        return "last line cut short"
    keys = []
    for i, line in enumerate(lines[:-1]):
        m = pattern.fullmatch(line + b"\n")
        if not m:
            return f"line {i + 1} garbled: {line[:80]!r}"
        if b"inf" in line or b"nan" in line:
            return f"line {i + 1} holds a non-finite number"
        keys.append(int(m.group(1)))
        if name == "promotion.txt" and not 0 <= int(m.group(2)) <= 100:
            return f"line {i + 1}: percentage out of 0..100"
        if name == "client.txt" and int(m.group(2)) not in (0, 1):
            return f"line {i + 1}: flag not 0 or 1"
    if len(keys) > 100:
        return f"{len(keys)} entries, more than a table holds"
    if name != "promotion.txt" and len(set(keys)) != len(keys):
        return "a key appears twice"
    return None


def one_client_line(before, after):
    """True when after is before with one line replaced by a client record."""
    if before is None:
        return False
    old, new = before.splitlines(keepends=True), after.splitlines(keepends=True)
    changed = [i for i, (a, b) in enumerate(zip(old, new)) if a != b]
    return (len(old) == len(new) and len(changed) == 1
            and RECORD["client.txt"].fullmatch(new[changed[0]]) is not None)


TOTAL_DUE = "Prix total à payer: ".encode()


def ledger_problems(donnee, out, err):
    """What is wrong with the sales ledger a session alone on a folder without one leaves:
    one record if it is a visit whose checkout saved a sale, none otherwise. An empty cart
    is no sale (nothing can be deducted from it); a cart that totals 0.00 may be one."""
    saved = CLIENT_CHOSEN in out and out.endswith(GOODBYE) and SAVE_FAILED not in err
    totals = re.findall(r"Prix total à payer: (-?\d+\.\d\d) euros\n".encode(), out)
    free = saved and (not totals or totals[-1] == b"0.00")
    present = [os.path.exists(os.path.join(donnee, name)) for name in LEDGER]
    if present[0] != present[1]:
        return [f"donnee/{LEDGER[present.index(False)]} missing beside the other"]
    if not present[0]:
        return ["a checkout that saved recorded nothing"] if saved and not free else []
    mode = stat.S_IMODE(os.stat(os.path.join(donnee, "cle-ventes")).st_mode)
    if mode != 0o600:
        return [f"donnee/cle-ventes has mode {mode:o}, not 600"]
    try:
        sales = journal.verifier(donnee)
    except journal.Altere as e:
        return [f"donnee/ventes.txt does not verify: {e}"]
    if any(not v["lignes"] and v["deduit"] == 0 for v in sales):
        return ["an empty visit with nothing deducted recorded as a sale"]
    if len(sales) != (1 if saved else 0):
        return [f"{len(sales)} records after a session whose checkout "
                f"{'saved' if saved else 'did not save'}"]
    if sales:
        with open(os.path.join(donnee, "client.txt"), "rb") as f:
            balances = {int(n): journal.centimes(c.decode()) for n, c in
                        re.findall(rb"(?m)^(-?\d+) (-?\d+\.\d\d) -?\d+$", f.read())}
        client, balance = sales[0]["client"], sales[0]["cagnotte"]
        if balances.get(client) != balance:
            return [f"the record gives client {client} a balance of {balance} cents, the "
                    f"register {balances.get(client)}"]
    return []


def cipher(word, shift):
    out = []
    for c in word:
        if "a" <= c <= "z":
            c = chr(ord("a") + (ord(c) - ord("a") + shift) % 26)
        elif "A" <= c <= "Z":
            c = chr(ord("A") + (ord(c) - ord("A") + shift) % 26)
        out.append(c)
    return "".join(out)


def money(rng):
    return rng.choice([0, 0.5, 1, 2.3, 9.99, 12.5, 40, 100, 250.75, 1e6]) * rng.choice([1, 1, 1, 0.37])


def random_data(rng):
    """A small data set; its files are complete unless `damaged` names them."""
    files, damaged = {}, set()
    refs = rng.sample(range(1, 30), rng.randint(0, 6))
    files["articles.txt"] = "".join(
        "\t %d\t  %.2f\t %.2f\t %.2f\n" % (r, money(rng) / 10, money(rng) / 5, money(rng))
        for r in refs)
    nums = rng.sample(range(1, 12), rng.choice([0, 1, 2, 3, 5]))
    files["client.txt"] = "".join(
        "%d %.2f %d\n" % (n, money(rng), rng.choice([0, 0, 1])) for n in nums)
    if rng.random() < 0.05:  # a full table and one more entry
        files["client.txt"] = "".join("%d 1.00 0\n" % n for n in range(1, 102))
        damaged.add("client.txt")
    files["promotion.txt"] = "".join(
        "%d\t%d\n" % (rng.choice(refs or [1]), rng.choice([10, 20, 50, 100]))
        for _ in range(rng.randint(0, 2)))
    shift = rng.choice([0, 3, 25, 26, 1000])
    files["mdp.txt"] = "%s %d" % (cipher(PASSWORD, shift), shift)
    if rng.random() < 0.15:
        del files["promotion.txt"]
    # A hand edit gone wrong, in a file that has content.
    for name in ("articles.txt", "client.txt", "promotion.txt"):
        if name in files and files[name] and rng.random() < 0.1:
            files[name] += rng.choice(["12abc\n", "7 x 3\n", "1.5\n", "-\n", "9 "])
            damaged.add(name)
    return {k: v.encode() for k, v in files.items()}, damaged


ODD_TOKENS = ["", "abc", "12abc", "-1", "-0", "+3", "0", "99999999999", "-2147483649",
              "2147483647", "1e5", "1e", "3.5e38", "1e309", "1.5", ".5", "5.", "inf", "nan",
              "0x10", "é", "\x00", "1\x002", "\t", "  7  ", "+", "-", "1 2 3"]


def token(rng, useful):
    r = rng.random()
    if r < 0.55 and useful:
        return str(rng.choice(useful))
    if r < 0.97:
        return rng.choice(ODD_TOKENS)
    return rng.choice(["x", "9", " "]) * rng.choice([300, 5000, 70000])


def random_script(rng, data):
    """Keystrokes: an interface choice, then menu choices and answers, mostly a proper quit."""
    refs = [int(l.split()[0]) for l in data.get("articles.txt", b"").decode().splitlines()
            if l.split() and l.split()[0].isdigit()]
    nums = [int(l.split()[0]) for l in data.get("client.txt", b"").decode().splitlines()
            if l.split() and l.split()[0].isdigit()]
    manager = rng.random() < 0.5
    lines = []
    if rng.random() < 0.2:
        lines.append(token(rng, [0, 3]))
    lines.append("1" if manager else "2")
    if manager:
        lines.append(PASSWORD if rng.random() < 0.9 else rng.choice(["Magasin", "x", ""]))
        choices = list(range(0, 15))
        # "1" answers the yes/no questions (no), "14" the menu or a number question.
        quit_lines = ["14"] + ["1", "14"] * 3
    else:
        lines += [str(rng.choice(nums or [1]))]
        lines += [rng.choice(["0", "1"]), str(rng.choice([50, 10.5, 1000])), "100", "80"]
        choices = [0, 1, 2, 3, 4, 5, 6]
        quit_lines = (["9"] + ["0"] * 3) * 3
    useful = refs + nums + list(range(0, 15)) + [10, 25.5, 100, 20, 0, 1]
    for _ in range(rng.randint(0, 25)):
        lines.append(str(rng.choice(choices)))
        for _ in range(rng.randint(0, 5)):
            lines.append(token(rng, useful))
    if rng.random() < 0.85:
        lines += quit_lines
    end = rng.choice(["\n", "\n", "\r\n"])
    script = end.join(lines).encode() + (end.encode() if rng.random() < 0.8 else b"")
    if rng.random() < 0.2:  # the input ends anywhere
        script = script[:rng.randint(0, len(script))]
    return script


def check_session(program, seed, index, keep=None):
    """Runs one session; returns a list of failures."""
    rng = random.Random(f"{seed}:{index}")
    data, damaged = random_data(rng)
    script = random_script(rng, data)
    work = tempfile.mkdtemp(prefix="magasin-session-")
    failures = []
    try:
        donnee = os.path.join(work, "donnee")
        os.mkdir(donnee)
        for name, content in data.items():
            with open(os.path.join(donnee, name), "wb") as f:
                f.write(content)
        if "mdp.txt" in data:
            os.chmod(os.path.join(donnee, "mdp.txt"), 0o600)  # as a shop keeps it
        try:
            done = subprocess.run([program], cwd=work, input=script, capture_output=True,
                                  timeout=TIMEOUT_S)
        except subprocess.TimeoutExpired:
            return [f"no end within {TIMEOUT_S} s"]
        if done.returncode != 0:
            failures.append(f"exit status {done.returncode}")
        if any(mark in done.stderr for mark in SANITIZER_MARKS):
            failures.append("sanitizer report:\n" + done.stderr.decode(errors="replace")[-3000:])
        left = sorted(os.listdir(donnee))
        for name in left:
            if name == ".verrou":  # the lock file holds nothing
                continue
            base = name[:-4] if name.endswith(".bak") else name
            if base not in FILES and name not in LEDGER:
                failures.append(f"donnee/{name} left behind")
        failures += ledger_problems(donnee, done.stdout, done.stderr)
        for name in FILES:
            path = os.path.join(donnee, name)
            if not os.path.exists(path):
                if name in data:
                    failures.append(f"donnee/{name} disappeared")
                continue
            with open(path, "rb") as f:
                after = f.read()
            # A checkout that could not read the whole register rewrites only its line.
            one_line = name in damaged and one_client_line(data.get(name), after)
            if after != data.get(name):
                CHANGED.add(index)
                problem = None if one_line else format_problem(name, after)
                if problem:
                    failures.append(f"donnee/{name}: {problem}")
            bak = path + ".bak"
            if os.path.exists(bak):
                with open(bak, "rb") as f:
                    kept = f.read()
                if name not in damaged:
                    failures.append(f"donnee/{name}.bak made after a complete load")
                elif kept != data.get(name):
                    failures.append(f"donnee/{name}.bak does not hold the former content")
            elif name in damaged and after != data.get(name) and not one_line:
                failures.append(f"donnee/{name} replaced after an incomplete load without .bak")
        if failures and keep:
            os.makedirs(keep, exist_ok=True)
            target = os.path.join(keep, f"session-{seed}-{index}")
            shutil.rmtree(target, ignore_errors=True)
            os.makedirs(target)
            with open(os.path.join(target, "entree"), "wb") as f:
                f.write(script)
            os.mkdir(os.path.join(target, "avant"))
            for name, content in data.items():
                with open(os.path.join(target, "avant", name), "wb") as f:
                    f.write(content)
            shutil.copytree(donnee, os.path.join(target, "apres"))
            for label, out in (("stdout", done.stdout), ("stderr", done.stderr)):
                with open(os.path.join(target, label), "wb") as f:
                    f.write(out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--only", type=int, help="run only this session number")
    parser.add_argument("--keep", help="keep the folders of failing sessions here")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    indices = [args.only] if args.only is not None else range(args.count)
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = pool.map(lambda i: (i, check_session(program, args.seed, i, args.keep)),
                           indices)
        for i, failures in results:
            if failures:
                failed += 1
                print(f"FAIL session {i} (--seed {args.seed} --only {i})")
                for f in failures:
                    print("  " + f.replace("\n", "\n  "))
    print(f"{len(indices) - failed} sessions passed, {failed} failed (seed {args.seed}); "
          f"{len(CHANGED)} of them saved a file")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
