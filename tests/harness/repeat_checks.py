"""What the --repeat checks of both programs share: the failures so far, a named check, the
repetitions the rank test needs, and waiting for the pause between repetitions."""
import math
import time

failures = []


def check(condition, case, what):
    if not condition:
        failures.append(f"{case}: {what}")
        print(f"FAIL {case}: {what}")
    return condition


def repetitions_needed(figures):
    """The fewest repetitions a side at which the rank test can reach 95 % among figures."""
    n = 1
    while math.comb(2 * n, n) < 40 * figures:
        n += 1
    return n


def wait_for_pause(pid, timeout=30):
    """Until the parent has no child left: the repetition has ended and the pause begun."""
    path, deadline = f"/proc/{pid}/task/{pid}/children", time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(path) as f:
                if f.read().strip() == "":
                    return
        except OSError:  # a kernel without the list: a margin instead
            time.sleep(1)
            return
        time.sleep(0.02)
