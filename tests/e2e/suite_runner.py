"""How the Python test suites run, here and under CTest.

A suite is a module whose test groups are its unittest.TestCase classes.
CTest learns the groups from the suite itself (`--list-groups`, read when
CMake configures: cmake/TirnHelpers.cmake, tirn_python_test_groups), so a
new group runs without being named anywhere else. A group says what its
tests need with `ctest_labels` (e.g. ("netns",) or ("x11",)); CMake picks
groups by label.

`run` is unittest.main that also fails a run in which no test ran to a
verdict: a name that matches nothing, or every test skipped. (unittest on
Python 3.11 answers that run with success.)
"""

import sys
import unittest


def groups(module):
    """(name, labels) of each test group the module defines, in source order."""
    loader = unittest.TestLoader()
    found = []
    for name, value in vars(module).items():
        if (isinstance(value, type) and issubclass(value, unittest.TestCase)
                and value.__module__ == module.__name__ and loader.getTestCaseNames(value)):
            found.append((name, tuple(getattr(value, "ctest_labels", ()))))
    return found


def list_groups_if_asked(argv, module_name="__main__"):
    """With `--list-groups` among the arguments: prints one group a line (its
    name, then its labels, separated by spaces) and ends the program."""
    if "--list-groups" not in argv[1:]:
        return
    for name, labels in groups(sys.modules[module_name]):
        print(" ".join((name,) + labels))
    sys.exit(0)


def verdict(result):
    """The exit code of a finished run: 0 only when it passed and at least
    one test ran without skipping."""
    ran = result.testsRun - len(result.skipped)
    if ran <= 0:
        print(f"no test ran ({result.testsRun} selected, {len(result.skipped)} skipped): "
              "a renamed test or a name that matches nothing", file=sys.stderr)
        return 1
    return 0 if result.wasSuccessful() else 1


def run(argv, module_name="__main__"):
    """Runs the tests `argv` names (all when it names none); answers the exit code."""
    program = unittest.main(module=module_name, argv=argv, exit=False, verbosity=2)
    return verdict(program.result)
