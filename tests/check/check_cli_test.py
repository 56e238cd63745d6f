#!/usr/bin/env python3
"""`tacitune check` as a user runs it. One case per run:

    check_cli_test.py our_module           our module passes, within its time budget
    check_cli_test.py pe_module            the Windows module of this word size passes
    check_cli_test.py faulty PATH CHECK    a faulty module fails CHECK and nothing else
    check_cli_test.py reports              the JSON and JUnit reports parse and agree
    check_cli_test.py expect_file          known failures, fixed ones, and a bad file
    check_cli_test.py only                 --only runs exactly the group or check named
    check_cli_test.py usage                usage errors exit 2, --help 0

Environment: TACITUNE_TOOL, TACITUNE_MODULE, TACITUNE_PE_MODULE (may be
empty), TACITUNE_CHECK_EXPECT (our module's known warnings), and
TACITUNE_FAULTY (PATH=CHECK;... of every faulty module).
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

TOOL = os.environ["TACITUNE_TOOL"]
MODULE = os.environ["TACITUNE_MODULE"]
EXPECT = os.environ["TACITUNE_CHECK_EXPECT"]
# Every run is bounded; a watchdog inside the tool bounds each check, this
# bounds the tool.
RUN_BOUND = 300
# The whole run on our module, as the time budget says (sanitizer builds
# are slower; the tool scales its own bounds likewise).
BUDGET_SECONDS = 20


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def run(*args, env=None):
    started = time.monotonic()
    try:
        done = subprocess.run([TOOL, "check", *args], capture_output=True, text=True, timeout=RUN_BOUND, env=env)
    except subprocess.TimeoutExpired:
        raise Failure(f"tacitune check {' '.join(args)} did not end within {RUN_BOUND} s")
    return done, time.monotonic() - started


def run_json(*args, env=None):
    done, seconds = run(*args, "--json", env=env)
    try:
        document = json.loads(done.stdout)
    except json.JSONDecodeError as error:
        raise Failure(f"--json gave no JSON ({error}); stderr: {done.stderr}\nstdout: {done.stdout[:2000]}")
    return done, document, seconds


def checks_of(document):
    return [check for one in document["classes"] for check in one["checks"]]


def statuses(document, wanted):
    return sorted(check["id"] for check in checks_of(document) if check["status"] == wanted)


def check_passes(module, env=None):
    done, document, seconds = run_json(module, "--expect", EXPECT, "--fatal", "warning", env=env)
    failed = statuses(document, "fail")
    expect(done.returncode == 0 and not failed,
           f"{module}: exit {done.returncode}, failed {failed}; stderr: {done.stderr}")
    expect(not statuses(document, "fixed"), f"{module}: known failures now pass: {statuses(document, 'fixed')}")
    print(f"{module}: {len(checks_of(document))} checks in {seconds:.2f} s")
    expect(seconds < BUDGET_SECONDS, f"{module}: the run took {seconds:.1f} s, more than {BUDGET_SECONDS} s")
    return document


def case_our_module():
    # The checks register and unregister in a scratch registry of their own:
    # the registry the user's environment names is never touched.
    with tempfile.TemporaryDirectory() as directory:
        users = os.path.join(directory, "user.reg")
        document = check_passes(MODULE, env=dict(os.environ, TACITUNE_REGISTRY=users))
        expect(not os.path.exists(users), f"the checks wrote the user's registry {users}")
    # Every check of the tool ran (none skipped on our module, which can do
    # everything they ask).
    expect(not statuses(document, "skip"), f"skipped on our module: {statuses(document, 'skip')}")


def case_pe_module():
    module = os.environ.get("TACITUNE_PE_MODULE", "")
    if not module:
        print("no Windows module of this word size was built")
        return 77
    check_passes(module)


def case_faulty(path, check_id):
    done, document, _ = run_json(path, "--expect", EXPECT, "--fatal", "warning")
    failed = statuses(document, "fail")
    expect(failed == [check_id], f"{path}: failed {failed}, expected exactly [{check_id}]; stderr: {done.stderr}")
    expect(done.returncode == 1, f"{path}: exit {done.returncode}, expected 1")
    (check,) = [c for c in checks_of(document) if c["id"] == check_id]
    expect(check["expected"] and check["seen"], f"{check_id}: a failure says what was expected and seen: {check}")
    expect(check["calls"], f"{check_id}: a failure lists the calls that led to it")
    # The text view names the check on its FAIL line.
    text, _ = run(path, "--only", check_id, "--timeout", "1000")
    expect(f"FAIL  {check_id}" in text.stdout, f"the text view does not show FAIL {check_id}:\n{text.stdout}")


def case_reports():
    faulty = dict(item.split("=", 1) for item in os.environ["TACITUNE_FAULTY"].split("|") if item)
    hanging = next(path for path, check in faulty.items() if check == "peer.query-accept-from-receive")
    with tempfile.TemporaryDirectory() as scratch:
        junit = os.path.join(scratch, "report.xml")
        done, document, _ = run_json(hanging, "--junit", junit)
        expect(done.returncode == 1, f"exit {done.returncode}")
        for member in ("schema", "module", "word_size", "fatal_severity", "expect_file", "classes", "summary",
                       "result"):
            expect(member in document, f"the JSON document lacks {member}")
        expect(document["result"] == "fail" and document["summary"]["fatal"] >= 1, f"{document['summary']}")
        expect(document["word_size"] in (32, 64), "word size")
        (hung,) = [c for c in checks_of(document) if c["id"] == "peer.query-accept-from-receive"]
        # The watchdog turned the hang into a failure naming the call it hung in.
        expect("still running" in hung["seen"], f"the hang is not reported as one: {hung['seen']}")
        expect(hung["calls"][-1].endswith("(did not return)"), f"the last call: {hung['calls'][-1:]}")
        tree = ElementTree.parse(junit)
        cases = tree.getroot().findall("./testsuite/testcase")
        expect(len(cases) == len(checks_of(document)), "JUnit and JSON list different numbers of checks")
        failures = sorted(c.get("name") for c in cases if c.find("failure") is not None)
        fatal = sorted(c["id"] for c in checks_of(document) if c["fatal"])
        expect(failures == fatal, f"JUnit failures {failures}, JSON fatal {fatal}")
        suite = tree.getroot().find("testsuite")
        expect(int(suite.get("failures")) == len(fatal), "the suite's failure count")


def case_expect_file():
    with tempfile.TemporaryDirectory() as scratch:
        listed = os.path.join(scratch, "known.expect")
        # A passing check listed as known to fail is reported as fixed and
        # does not fail the run.
        with open(listed, "w") as out:
            out.write("# known\nmodule.exports  # fine now\n\nstream.type-on-first-sample\nmodule.refusal-nulls-out\n")
        done, document, _ = run_json(MODULE, "--expect", listed, "--fatal", "warning", "--only", "module,stream")
        expect(done.returncode == 0, f"exit {done.returncode}: {done.stderr}")
        expect(statuses(document, "fixed") == ["module.exports"], f"fixed: {statuses(document, 'fixed')}")
        expect("module.refusal-nulls-out" in statuses(document, "known-failure"), "a listed failure")
        text, _ = run(MODULE, "--expect", listed, "--only", "module.exports")
        expect("passes now" in text.stdout, f"the text view does not say the known failure passes:\n{text.stdout}")
        # Without the file the same warnings fail a run that makes warnings fatal...
        done, _ = run(MODULE, "--fatal", "warning", "--only", "module.refusal-nulls-out")
        expect(done.returncode == 1, f"a warning with --fatal warning: exit {done.returncode}")
        # ...and not the default one.
        done, _ = run(MODULE, "--only", "module.refusal-nulls-out")
        expect(done.returncode == 0, f"a warning by default: exit {done.returncode}")
        # A name no check has is refused with its line, before anything runs.
        with open(listed, "w") as out:
            out.write("module.exports\nstream.eos-twice\n")
        done, _ = run(MODULE, "--expect", listed)
        expect(done.returncode == 2 and "line 2" in done.stderr and "stream.eos-twice" in done.stderr,
               f"exit {done.returncode}: {done.stderr}")
        # A FIFO is refused without waiting for a writer.
        fifo = os.path.join(scratch, "fifo")
        os.mkfifo(fifo)
        done, seconds = run(MODULE, "--expect", fifo)
        expect(done.returncode == 2 and "not a regular file" in done.stderr, f"FIFO: {done.stderr}")


def case_only():
    _, document, _ = run_json(MODULE, "--only", "filter")
    groups = {c["group"] for c in checks_of(document)}
    expect(groups == {"filter"}, f"--only filter ran {groups}")
    _, document, _ = run_json(MODULE, "--only", "stream.eos-once,module.exports")
    expect(sorted(c["id"] for c in checks_of(document)) == ["module.exports", "stream.eos-once"], "--only IDs")


def case_usage():
    for args, words in ((["--fatal", "fatal"], "--fatal"), (["--only", "nothing"], "nothing"),
                        (["--clsid", "x"], "--clsid"), (["--bogus"], "--bogus"), (["a", "b"], "'b'"),
                        (["--json=1"], "takes no value"), (["--junit"], "needs a file name")):
        done, _ = run(*args)
        expect(done.returncode == 2 and words in done.stderr, f"{args}: exit {done.returncode}, {done.stderr}")
    done, _ = run("--help")
    expect(done.returncode == 0 and "--expect FILE" in done.stdout, "--help")
    # The report is the result: one that cannot be written fails the run.
    with open("/dev/full", "w") as full:
        done = subprocess.run([TOOL, "check", MODULE, "--only", "module.exports"], stdout=full,
                              stderr=subprocess.PIPE, text=True, timeout=RUN_BOUND)
    expect(done.returncode == 1 and "cannot write" in done.stderr, f"/dev/full: {done.returncode} {done.stderr}")
    done, _ = run("/nonexistent/module.so")
    expect(done.returncode == 1 and "/nonexistent/module.so" in done.stderr, f"a missing module: {done.stderr}")


def main():
    case, args = sys.argv[1], sys.argv[2:]
    try:
        result = globals()["case_" + case](*args)
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    return result or 0


if __name__ == "__main__":
    sys.exit(main())
