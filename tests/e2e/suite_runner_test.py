#!/usr/bin/python3
"""suite_runner's verdicts and group listing, on small suites written here:
a run in which nothing ran, or a named group had no test, must fail."""

import io
import os
import sys
import types
import unittest
from contextlib import redirect_stderr, redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import suite_runner  # noqa: E402


def suite_module(name, source):
    """A module `name` holding the classes `source` defines."""
    module = types.ModuleType(name)
    module.unittest = unittest
    sys.modules[name] = module
    exec(source, module.__dict__)
    return module


SUITE = suite_module("runner_sample_suite", '''
class Base(unittest.TestCase):
    ctest_labels = ("x11",)

class Passing(Base):
    def test_passes(self):
        pass

class Failing(unittest.TestCase):
    ctest_labels = ("netns", "slow")
    def test_fails(self):
        self.fail("as meant")

class Skipping(unittest.TestCase):
    def test_skips(self):
        self.skipTest("as meant")

class Renamed(unittest.TestCase):
    def check_was_a_test(self):
        pass
''')


def run(*names):
    with redirect_stdout(io.StringIO()), redirect_stderr(io.StringIO()) as err:
        code = suite_runner.run(["suite", *names], module_name=SUITE.__name__)
    return code, err.getvalue()


class Verdicts(unittest.TestCase):
    def test_each_run_and_its_exit_code(self):
        # (what runs, exit code, what stderr says)
        cases = [
            (["Passing"], 0, ""),
            (["Failing"], 1, ""),
            (["Passing", "Failing"], 1, ""),
            (["Skipping"], 1, "no test ran (1 selected, 1 skipped)"),
            (["Renamed"], 1, "no test ran (0 selected, 0 skipped)"),
            (["Passing", "Renamed"], 1, "no test ran in Renamed"),
            (["Passing", "-k", "nothing_matches"], 1, "no test ran (0 selected"),
            (["Passing.test_passes"], 0, ""),
        ]
        for names, code, said in cases:
            with self.subTest(names):
                got, err = run(*names)
                self.assertEqual(got, code, err)
                self.assertIn(said, err)


class Groups(unittest.TestCase):
    def test_leaf_classes_in_order_with_their_labels(self):
        # Shared bases are no groups; a group whose tests were renamed away
        # still is, so that its run fails instead of vanishing.
        self.assertEqual(suite_runner.groups(SUITE), [
            ("Passing", ("x11",)),
            ("Failing", ("netns", "slow")),
            ("Skipping", ()),
            ("Renamed", ()),
        ])

    def test_listing_is_one_group_a_line(self):
        out = io.StringIO()
        with redirect_stdout(out), self.assertRaises(SystemExit) as end:
            suite_runner.list_groups_if_asked(["suite", "--list-groups"], SUITE.__name__)
        self.assertEqual(end.exception.code, 0)
        self.assertEqual(out.getvalue(), "Passing x11\nFailing netns slow\nSkipping\nRenamed\n")
        # Without the option it does nothing.
        self.assertIsNone(suite_runner.list_groups_if_asked(["suite", "Passing"], SUITE.__name__))


if __name__ == "__main__":
    suite_runner.list_groups_if_asked(sys.argv)
    sys.exit(suite_runner.run(sys.argv))
