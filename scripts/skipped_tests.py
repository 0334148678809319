#!/usr/bin/python3
"""Names the tests that did not run, from ctest's JUnit reports, and
closes with the count of all of them.

    skipped_tests.py [--must-run NAME:TEST]... NAME=REPORT.xml...

Prints one line for each test that did not run, `SKIPPED: NAME: test: why`,
the why being the test's own words (GoogleTest's skip message, else its
last line of output), then `total: P passed, F failed, S skipped`. Exits
with 1 where a test named by --must-run did not run, or is not in its
report at all (renamed, say), or a report is missing; else with 0. Some
skips are the tests' own design (a case that needs two threads, on one);
--must-run names those whose condition the caller has provided.
"""
import sys
import xml.etree.ElementTree as ElementTree


def why(output):
    """The reason a test gave for its skip: GoogleTest's message follows a
    line ending in ': Skipped'; a script's is its last line."""
    lines = [line for line in (output or "").splitlines()]
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            reason = []
            for following in lines[i + 1:]:
                if not following.strip() or following.startswith("[  SKIPPED ]"):
                    break
                reason.append(following.strip())
            if reason:
                return " ".join(reason)
    printed = [line.strip() for line in lines if line.strip()]
    return printed[-1] if printed else "no reason given"


def main(arguments):
    must_run = set()
    reports = []
    while arguments:
        argument = arguments.pop(0)
        if argument == "--must-run" and arguments:
            must_run.add(arguments.pop(0))
        else:
            reports.append(argument.partition("="))
    passed = failed = skipped = 0
    status = 0
    seen = set()
    for name, _, path in reports:
        try:
            suite = ElementTree.parse(path).getroot()
        except (OSError, ElementTree.ParseError) as error:
            print(f"MISSING: {name}: no test report ({error})")
            status = 1
            continue
        for case in suite.iter("testcase"):
            test = f"{name}:{case.get('name')}"
            seen.add(test)
            result = case.get("status")
            if result == "notrun":
                skipped += 1
                must = test in must_run
                status = 1 if must else status
                print(f"SKIPPED: {name}: {case.get('name')}: {why(case.findtext('system-out'))}"
                      + (" (it must run here)" if must else ""))
            elif case.find("failure") is not None or result == "fail":
                failed += 1
            else:
                passed += 1
    for test in sorted(must_run - seen):
        print(f"MISSING: {test.replace(':', ': ', 1)}: not in its report")
        status = 1
    print(f"total: {passed} passed, {failed} failed, {skipped} skipped")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
