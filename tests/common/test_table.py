"""Table: a dict of entries with a C-level face."""
import pickle

import pytest

import automaton_importer as native
from orvalt.common.table import Table


def test_new_table_is_empty_and_its_own():
    a, b = Table(), Table()
    assert a.entries == {} and a.entries is not b.entries
    with pytest.raises(TypeError, match="takes exactly 0 positional arguments"):
        Table({})


@pytest.mark.parametrize("value, error", [([], "Expected dict, got list"), (Table(), "Expected dict, got ")])
def test_entries_must_be_a_dict(value, error):
    t = Table()
    with pytest.raises(TypeError, match=error):
        t.entries = value
    t.entries = None
    assert t.entries is None


def test_saved_state_round_trips():
    t = Table()
    t.entries[("s", "a")] = "t"
    copy = pickle.loads(pickle.dumps(t))
    assert type(copy) is Table and copy.entries == {("s", "a"): "t"}
    fn, args, state = t.__reduce__()
    assert fn.__name__ == "__pyx_unpickle_Table" and args[2] is None and state == (t.entries,)


def test_method_table():
    t = Table()
    native.table_set(t, ("s", "a"), "t")
    assert native.table_get(t, ("s", "a")) == "t"
    with pytest.raises(KeyError):
        native.table_get(t, ("s", "b"))


class Counting(Table):
    pass


def test_subclass_keeps_the_layout():
    t = Counting()
    native.table_set(t, 1, 2)
    assert t.entries == {1: 2} and native.table_entries(t) is t.entries
