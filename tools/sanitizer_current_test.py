"""pytest plugin of the sanitizer run (tools/run-sanitizer-tests): keeps the
node id of the test now running in the file HALVANE_CURRENT_TEST names, so a
run that a sanitizer report ends can say which test it was. pytest's own
output cannot: its capture holds that test's line until the test ends."""

import os


def pytest_runtest_logstart(nodeid, location):
    path = os.environ.get("HALVANE_CURRENT_TEST")
    if path:
        with open(path, "w") as f:
            f.write(nodeid + "\n")


def pytest_sessionfinish(session, exitstatus):
    path = os.environ.get("HALVANE_CURRENT_TEST")
    if path and os.path.exists(path):
        os.remove(path)
