"""Runs one file of the command's or the module's pytest suite for ctest.

ctest counts exit status 77 as skipped (SKIP_RETURN_CODE): this exits with it,
after a line "skipped: REASON", when this Python lacks pytest or numpy (every
conftest imports both), and when every test of the file skipped (no real
data, no Open3D, no command built), so that ctest's summary shows what did
not run instead of calling it passed. Otherwise pytest's own exit status.

    python3 tests/run_pytest.py [PYTEST_ARG...] FILE"""
import sys


class _Outcomes:
    """What the session ran and why it skipped, as pytest reports them."""

    def __init__(self):
        self.ran = 0
        self.reasons = []

    def _note_skip(self, report):
        reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else str(report.longrepr)
        reason = reason.replace("Skipped: ", "", 1)
        if reason not in self.reasons:
            self.reasons.append(reason)

    def pytest_collectreport(self, report):
        if report.skipped:
            self._note_skip(report)

    def pytest_runtest_logreport(self, report):
        if report.skipped:
            self._note_skip(report)
        elif report.when == "call":
            self.ran += 1


def main(args):
    try:
        import numpy  # noqa: F401
        import pytest
    except ImportError as error:
        print("skipped: %s, for %s (Debian's python3-pytest and python3-numpy)" % (error, sys.executable))
        return 77
    outcomes = _Outcomes()
    status = pytest.main(args, plugins=[outcomes])
    # A module-level skip leaves nothing collected: pytest's status 5.
    nothing_ran = status in (pytest.ExitCode.OK, pytest.ExitCode.NO_TESTS_COLLECTED) and outcomes.ran == 0
    if nothing_ran and outcomes.reasons:
        more = len(outcomes.reasons) - 3
        print("skipped: " + "; ".join(outcomes.reasons[:3]) + (" and %d more" % more if more > 0 else ""))
        return 77
    return int(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
