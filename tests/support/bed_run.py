"""How a bed of namespaces and daemons (tests/router, tests/homenet) runs its steps and ends.

run() makes the bed, runs its steps, and removes everything it made whatever happened (an
error, a SIGTERM from ctest's time-out); then it prints the bed's figures with the wall time
("figures: {...}"), writes them as JSON when asked, prints each failure ("FAILED: ...") and
ends the process: 0 when every step passed, else 1."""

import json
import signal
import sys
import time


def log(text):
    print(text, flush=True)


def run(bed, steps, json_path=None):
    """bed: has setup(), cleanup() and a dict `figures`; steps(failures) appends a text to
    `failures` for each check that failed."""
    def interrupted(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupted)
    failures = []
    started = time.monotonic()
    try:
        bed.setup()
        steps(failures)
    except KeyboardInterrupt:
        failures.append("interrupted")
    except Exception as e:
        failures.append("error: %s" % e)
    finally:
        bed.cleanup()
    bed.figures["wall_s"] = round(time.monotonic() - started, 1)
    log("figures: %s" % json.dumps(bed.figures))
    if json_path:
        with open(json_path, "w") as out:
            json.dump(bed.figures, out, indent=1)
    for text in failures:
        log("FAILED: " + text)
    sys.exit(1 if failures else 0)
