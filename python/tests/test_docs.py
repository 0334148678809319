"""The type stubs name what the module has, with the same parameters, and
help() has a docstring for everything public, whose examples hold."""

import ast
import doctest
import inspect
from pathlib import Path

import morvanta_pso
from conftest import EXAMPLES


def stub():
    tree = ast.parse((Path(morvanta_pso.__file__).parent / "__init__.pyi").read_text())
    public = [node for node in tree.body if not getattr(node, "name", "_").startswith("_")]
    functions = {node.name: node for node in public if isinstance(node, ast.FunctionDef)}
    classes = {node.name: node for node in public if isinstance(node, ast.ClassDef)}
    return functions, classes


def test_the_stubs_match_the_module():
    functions, classes = stub()
    assert set(functions) | set(classes) | {"__version__"} == set(morvanta_pso.__all__)
    for name, node in functions.items():
        runtime = list(inspect.signature(getattr(morvanta_pso, name)).parameters)
        assert [a.arg for a in node.args.args + node.args.kwonlyargs] == runtime, name
    members = {n.name for n in classes["Cross"].body if isinstance(n, ast.FunctionDef)}
    for member in members - {"__init__", "__eq__", "__hash__"}:
        assert hasattr(morvanta_pso.Cross, member), member


def test_the_stubs_name_the_librarys_methods():
    functions, _ = stub()
    methods = morvanta_pso._morvanta_pso._method_names()
    for name in ["find_cross", "find_crosses", "find_cross_many"]:
        literal = next(a for a in functions[name].args.kwonlyargs if a.arg == "method").annotation
        assert [e.value for e in literal.slice.elts] == methods, name


def test_everything_public_has_a_docstring():
    assert "find_cross" in morvanta_pso.__doc__
    for name in morvanta_pso.__all__:
        if name != "__version__":
            assert getattr(morvanta_pso, name).__doc__, name
    for member in ["x", "y", "angle", "fitness", "degrees", "arms"]:
        assert getattr(morvanta_pso.Cross, member).__doc__, member


def test_the_module_docstrings_example_holds(monkeypatch):
    monkeypatch.chdir(EXAMPLES.parent)
    failed, tried = doctest.testmod(morvanta_pso)
    assert tried > 0 and failed == 0
