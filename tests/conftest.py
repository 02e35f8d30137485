import os

import hypothesis

# The suite in three layers, chosen by path: module/ (the C++ module on the fake host, with no
# database), shop/ (the reference shop on its database) and system/ (processes, browsers, wheels,
# make targets, servers); support/ and programs/ serve them all.

# The database fixtures the shop's and the system's tests use: company, cash and dollars.
pytest_plugins = ["support.shop_fixtures"]

# One Hypothesis profile for every test. No deadline: an example's time says nothing on a
# loaded machine or a 2-core CI runner. A failure prints the blob that replays its example
# (@reproduce_failure); the examples are drawn at random, so a failure that does not replay
# prints its seed as well.
hypothesis.settings.register_profile("shop", deadline=None, print_blob=True, derandomize=False)
hypothesis.settings.load_profile("shop")


def pytest_report_header(config):
    from django.db import connection

    import sender_control

    return [
        f"shop database: {connection.vendor} ({os.environ.get('SHOP_DB', 'sqlite')})",
        f"sender_control: {sender_control.__file__}",
    ]


def pytest_configure(config):
    # `make sanitize` must really run the instrumented build, not the installed one.
    expected = os.environ.get("SENDER_CONTROL_EXPECT")
    if expected:
        import sender_control

        assert os.path.abspath(sender_control.__file__).startswith(expected), sender_control.__file__
