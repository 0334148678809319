#!/usr/bin/python3
"""Names the tests that did not run, from ctest's JUnit reports, and
closes with the count of all of them.

    skipped_tests.py [--strict NAME]... NAME=REPORT.xml...

Prints one line for each test that did not run, `SKIPPED: NAME: test: why`,
the why being the test's own words (GoogleTest's skip message, else its
last line of output), then `total: P passed, F failed, S skipped`. Exits
with 1 where a report named by --strict holds a skip, or a report is
missing (its tests were never heard of); else with 0.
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
    strict = set()
    reports = []
    while arguments:
        argument = arguments.pop(0)
        if argument == "--strict" and arguments:
            strict.add(arguments.pop(0))
        else:
            reports.append(argument.partition("="))
    passed = failed = skipped = 0
    status = 0
    for name, _, path in reports:
        try:
            suite = ElementTree.parse(path).getroot()
        except (OSError, ElementTree.ParseError) as error:
            print(f"MISSING: {name}: no test report ({error})")
            status = 1
            continue
        for case in suite.iter("testcase"):
            result = case.get("status")
            if result == "notrun":
                skipped += 1
                status = 1 if name in strict else status
                print(f"SKIPPED: {name}: {case.get('name')}: {why(case.findtext('system-out'))}")
            elif case.find("failure") is not None or result == "fail":
                failed += 1
            else:
                passed += 1
    print(f"total: {passed} passed, {failed} failed, {skipped} skipped")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
