"""How the Python test suites run, here and under CTest.

A suite is a module whose test groups are its unittest.TestCase classes.
CTest learns the groups from the suite itself (`--list-groups`, read when
CMake configures: cmake/TirnHelpers.cmake, tirn_python_test_groups), so a
new group runs without being named anywhere else. A group says what its
tests need with `ctest_labels` (e.g. ("netns",) or ("x11",)); CMake picks
groups by label.

`run` is unittest.main that also fails a run in which no test ran to a
verdict (a name that matches nothing, or every test skipped), or in which a
group named on the command line had no test. (unittest on Python 3.11
answers such a run with success.)
"""

import sys
import unittest


def groups(module):
    """(name, labels) of each test group the module defines, in source order:
    its TestCase classes that no other class of the module builds on (those
    are shared bases). A group whose tests were all renamed away is still
    listed, so its run fails instead of vanishing."""
    classes = [value for value in vars(module).values()
               if isinstance(value, type) and issubclass(value, unittest.TestCase)
               and value.__module__ == module.__name__]
    bases = {base for cls in classes for base in cls.__mro__[1:]}
    return [(cls.__name__, tuple(getattr(cls, "ctest_labels", ())))
            for cls in classes if cls not in bases]


def list_groups_if_asked(argv, module_name="__main__"):
    """With `--list-groups` among the arguments: prints one group a line (its
    name, then its labels, separated by spaces) and ends the program."""
    if "--list-groups" not in argv[1:]:
        return
    for name, labels in groups(sys.modules[module_name]):
        print(" ".join((name,) + labels))
    sys.exit(0)


def verdict(result, empty_groups=()):
    """The exit code of a finished run: 0 only when it passed, at least one
    test ran without skipping, and no group named on the command line was
    empty."""
    ran = result.testsRun - len(result.skipped)
    if ran <= 0:
        print(f"no test ran ({result.testsRun} selected, {len(result.skipped)} skipped): "
              "a renamed test or a name that matches nothing", file=sys.stderr)
        return 1
    if empty_groups:
        print(f"no test ran in {', '.join(empty_groups)}: its tests were renamed or removed",
              file=sys.stderr)
        return 1
    return 0 if result.wasSuccessful() else 1


def run(argv, module_name="__main__"):
    """Runs the tests `argv` names (all when it names none); answers the exit code."""
    module = sys.modules[module_name]
    loader = unittest.TestLoader()
    known = {name for name, _ in groups(module)}
    empty = [arg for arg in argv[1:]
             if arg in known and not loader.getTestCaseNames(getattr(module, arg))]
    program = unittest.main(module=module_name, argv=argv, exit=False, verbosity=2)
    return verdict(program.result, empty)
