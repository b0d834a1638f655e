"""ruvo.lstm: the LSTM model classes, training and the two model files."""

import inspect
import json
import math
import struct
import sys

import pytest

import ruvo
from ruvo.lstm import LstmCell, LstmModel, TrainingResult


def fault_type():
    # The binding's fault exception, found through a call that faults.
    try:
        LstmModel(1, 1, 1).forward_sequence([[1.0, 2.0]])
    except BaseException as e:  # noqa: B036 - the fault type derives from BaseException
        return type(e)
    raise AssertionError("no fault")


def model_from_json(tmp_path, document, name="m.json"):
    path = tmp_path / name
    path.write_text(json.dumps(document))
    return LstmModel.load(str(path))


def zero_model(tmp_path, b_ho):
    """input 1, hidden 1, output 1, every weight 0.0, b_ho as given."""
    return model_from_json(tmp_path, {
        "config": {"input_size": 1, "hidden_size": 1, "output_size": 1, "num_layers": 1},
        "w_ih": [[0.0]] * 4, "w_hh": [[0.0]] * 4, "b_ih": [0.0] * 4, "b_hh": [0.0] * 4,
        "w_ho": [[0.0]], "b_ho": [b_ho],
    })


def bin_bytes(model, tmp_path, name="m.bin"):
    path = tmp_path / name
    model.save_bin(str(path))
    return path.read_bytes()


# ---- module and classes ----------------------------------------------------------


def test_submodule_classes_and_sys_modules():
    assert ruvo.lstm.__all__ == ["LstmModel", "LstmCell", "TrainingResult"]
    assert sys.modules["ruvo.lstm"] is ruvo.lstm
    assert LstmModel.__doc__.splitlines()[0] == "LSTM model for sequence prediction."
    assert LstmCell.__doc__ == "LSTM cell output for one timestep."
    assert TrainingResult.__doc__ == "Training result returned by `LstmModel.train()`."
    assert str(inspect.signature(LstmModel)) == (
        "(input_size, hidden_size, output_size, num_layers=1)")


@pytest.mark.parametrize("name, signature", [
    ("forward_cell", "($self, x, h_prev, c_prev)"),
    ("forward_sequence", "($self, sequence)"),
    ("forward_sequence_hidden", "($self, sequence)"),
    ("train_pair", "($self, input, target, lr)"),
    ("train", "(input_size, hidden_size, output_size, inputs, targets, epochs, lr, num_layers=1)"),
    ("save", "($self, path)"),
    ("load", "(path)"),
    ("save_bin", "($self, path)"),
    ("load_bin", "(path)"),
])
def test_method_signatures(name, signature):
    assert getattr(LstmModel, name).__text_signature__ == signature


def test_docstrings():
    assert LstmModel.train_pair.__doc__.splitlines()[0] == (
        "Online single-pair training step: one forward + one backward BPTT pass")
    assert "(mse_loss, final_hidden_state)" in LstmModel.train_pair.__doc__
    assert LstmModel.forward_sequence_hidden.__doc__.splitlines() == [
        "Forward pass through a sequence of inputs, returning the projected",
        "output **and** the last layer's raw hidden state at every timestep",
        "(each of length `hidden_size`, not `output_size`).",
    ]
    assert LstmModel.load_bin.__doc__ == (
        "Load model weights from a binary file written by `save_bin`.")
    assert LstmCell.input_gate.__text_signature__ == "($self)"
    assert TrainingResult.loss_history.__text_signature__ == "($self)"


@pytest.mark.parametrize("cls", [LstmCell, TrainingResult])
def test_result_classes_cannot_be_constructed(cls):
    with pytest.raises(TypeError, match=rf"^cannot create 'ruvo\.lstm\.{cls.__name__}' instances$"):
        cls()


def test_repr_and_layer_count():
    assert repr(LstmModel(2, 3, 1, 0)) == "<ruvo.LstmModel input=2 hidden=3 output=1 num_layers=1>"
    assert repr(LstmModel(2, 3, 1)) == "<ruvo.LstmModel input=2 hidden=3 output=1 num_layers=1>"
    assert repr(LstmModel(4, 5, 6, num_layers=3)) == (
        "<ruvo.LstmModel input=4 hidden=5 output=6 num_layers=3>")


@pytest.mark.parametrize("args, kwargs, error, note", [
    ((2.0, 1, 1), {}, TypeError, "input_size"),
    ((-1, 1, 1), {}, OverflowError, "input_size"),
    ((1, None, 1), {}, TypeError, "hidden_size"),
    ((1, 1, 1), {"num_layers": "2"}, TypeError, "num_layers"),
])
def test_constructor_conversions(args, kwargs, error, note):
    with pytest.raises(error) as info:
        LstmModel(*args, **kwargs)
    assert info.value.__notes__ == [f"while processing '{note}'"]


def test_constructor_binding_errors():
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'output_size'"):
        LstmModel(1, 2)
    with pytest.raises(TypeError, match="unexpected keyword argument 'layers'"):
        LstmModel(1, 2, 3, layers=2)


def test_sizes_beyond_memory_raise_memory_error():
    with pytest.raises(MemoryError):
        LstmModel(2 ** 40, 2 ** 40, 1)


# ---- forward --------------------------------------------------------------------


def test_zero_weights_give_the_output_bias(tmp_path):
    model = zero_model(tmp_path, 0.5)
    assert model.forward_sequence([[1.0]]) == [0.5]
    assert model.forward_sequence([]) == [0.5]


def test_forward_cell_on_a_new_model():
    model = LstmModel(2, 3, 1)
    cell = model.forward_cell([0, 0], (0.0, 0.0, 0.0), range(3))
    assert isinstance(cell, LstmCell)
    cell = model.forward_cell([0, 0], [0, 0, 0], [0, 0, 0])
    assert cell.input_gate() == cell.forget_gate() == cell.output_gate() == [0.5] * 3
    assert cell.candidate() == cell.cell_state() == cell.hidden_state() == [0.0] * 3
    gates = cell.input_gate()
    gates.append(9.0)
    assert cell.input_gate() == [0.5] * 3


def test_forward_cell_keeps_no_state_in_deep_models():
    model = LstmModel(2, 3, 2, num_layers=2)
    first = model.forward_cell([1.0, -1.0], [0.1, 0.2, 0.3], [0.3, 0.2, 0.1])
    second = model.forward_cell([1.0, -1.0], [0.1, 0.2, 0.3], [0.3, 0.2, 0.1])
    assert first.hidden_state() == second.hidden_state()
    short = model.forward_cell([1.0, -1.0], [0.1, 0.2, 0.3], [0.3])
    assert len(short.input_gate()) == 3
    assert len(short.cell_state()) == 3  # the top layer starts from a zero state of H


def test_forward_sequence_shapes():
    model = LstmModel(3, 4, 2)
    assert model.forward_sequence([]) == [0.0, 0.0]
    assert model.forward_sequence_hidden([]) == ([0.0, 0.0], [])
    seq = [[0.1, 0.2, 0.3], [1.0, 0.0, -1.0], [0.5, 0.5, 0.5]]
    output, hidden = model.forward_sequence_hidden(seq)
    assert output == model.forward_sequence(seq)
    assert [len(h) for h in hidden] == [4, 4, 4]


@pytest.mark.parametrize("call, parameter", [
    (lambda m: m.forward_cell("ab", [0], [0]), "x"),
    (lambda m: m.forward_cell([0], {1: 2}, [0]), "h_prev"),
    (lambda m: m.forward_cell([0], [0], [None]), "c_prev"),
    (lambda m: m.forward_sequence([[1.0], "ab"]), "sequence"),
    (lambda m: m.forward_sequence(None), "sequence"),
])
def test_forward_conversion_errors(call, parameter):
    with pytest.raises(TypeError) as info:
        call(LstmModel(1, 1, 1))
    assert info.value.__notes__ == [f"while processing '{parameter}'"]


def test_too_long_inputs_fault():
    fault = fault_type()
    assert not issubclass(fault, Exception)
    model = LstmModel(2, 3, 1)
    with pytest.raises(fault, match="index out of bounds"):
        model.forward_sequence([[1.0, 2.0, 3.0]])
    with pytest.raises(fault):
        model.forward_cell([1.0], [0.0] * 4, [0.0] * 3)


# ---- training -------------------------------------------------------------------


def test_train_pair_worked_example(tmp_path):
    model = zero_model(tmp_path, 0.5)
    assert model.train_pair([[1.0]], [1.5], 0.1) == (1.0, [0.0])


def test_train_pair_loss_and_hidden_state_match_the_forward_pass():
    model = LstmModel(2, 3, 2, num_layers=2)
    seq = [[0.5, -0.5], [1.0, 0.25]]
    output, hidden = model.forward_sequence_hidden(seq)
    target = [0.2, -0.1]
    loss, final_hidden = model.train_pair(seq, target, 0.05)
    assert loss == ((output[0] - target[0]) ** 2 + (output[1] - target[1]) ** 2) / 2
    assert final_hidden == hidden[-1]
    assert model.forward_sequence(seq) != output  # every layer moved


def test_lr_zero_leaves_every_weight(tmp_path):
    model = LstmModel(3, 4, 2, num_layers=2)
    before = bin_bytes(model, tmp_path)
    model.train_pair([[1.0, 2.0, 3.0], [0.0, 1.0, 0.0]], [0.5, 0.5], 0.0)
    assert bin_bytes(model, tmp_path) == before
    model.train_pair([[1.0, 2.0, 3.0]], [0.5, 0.5], 0.1)
    assert bin_bytes(model, tmp_path) != before


@pytest.mark.parametrize("args, message", [
    (([], [1.0], 0.1), "train_pair: input sequence must not be empty"),
    (([], [1.0, 2.0, 3.0], 0.1), "train_pair: input sequence must not be empty"),
    (([[1.0, 2.0]], [1.0], 0.1), "train_pair: target length 1 must equal output_size 2"),
])
def test_train_pair_refusals(args, message, tmp_path):
    model = LstmModel(2, 3, 2)
    before = bin_bytes(model, tmp_path)
    with pytest.raises(ValueError, match=f"^{message}$"):
        model.train_pair(*args)
    assert bin_bytes(model, tmp_path) == before


def test_train_pair_fault_leaves_the_model(tmp_path):
    model = LstmModel(2, 3, 1)
    before = bin_bytes(model, tmp_path)
    with pytest.raises(fault_type()):
        model.train_pair([[1.0, 2.0], [1.0, 2.0, 3.0]], [1.0], 0.1)
    assert bin_bytes(model, tmp_path) == before


def test_train_pair_conversion_notes():
    model = LstmModel(1, 1, 1)
    for args, parameter in [(("x", [1.0], 0.1), "input"), (([[1.0]], [None], 0.1), "target"),
                            (([[1.0]], [1.0], "fast"), "lr")]:
        with pytest.raises(TypeError) as info:
            model.train_pair(*args)
        assert info.value.__notes__ == [f"while processing '{parameter}'"]


def test_train_returns_the_loss_history():
    inputs = [[[0.1, 0.2], [0.3, 0.4]], [[1.0, 0.0]]]
    targets = [[0.5], [-0.5, 99.0]]  # entries beyond output_size are not read
    result = LstmModel.train(2, 4, 1, inputs, targets, 5, 0.1)
    assert isinstance(result, TrainingResult)
    assert result.epochs() == 5
    history = result.loss_history()
    assert len(history) == 5 and result.final_loss() == history[-1]
    history.append(1.0)
    assert len(result.loss_history()) == 5
    deep = LstmModel(1, 1, 1).train(2, 4, 1, inputs, targets, 2, 0.1, num_layers=3)
    assert len(deep.loss_history()) == 2 and all(math.isfinite(v) for v in deep.loss_history())


def test_train_without_epochs_or_pairs():
    none = LstmModel.train(1, 2, 1, [], [], 0, 0.1)
    assert (none.loss_history(), none.final_loss(), none.epochs()) == ([], 0.0, 0)
    empty = LstmModel.train(1, 2, 1, [], [], 3, 0.1)
    assert len(empty.loss_history()) == 3 and all(math.isnan(v) for v in empty.loss_history())
    assert math.isnan(empty.final_loss())


@pytest.mark.parametrize("inputs, targets, message", [
    ([[[1.0]], [[1.0]]], [[1.0]], "inputs and targets must have same length: 2 inputs, 1 targets"),
    ([[[1.0]], []], [[1.0], [1.0]], "train: input sequence 1 must not be empty"),
    ([[[1.0]]], [[]], "train: target 0 has length 0, less than output_size 1"),
])
def test_train_refusals(inputs, targets, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        LstmModel.train(1, 2, 1, inputs, targets, 1, 0.1)


def test_train_conversion_notes():
    with pytest.raises(TypeError) as info:
        LstmModel.train(1, 2, 1, "abc", [], 1, 0.1)
    assert info.value.__notes__ == ["while processing 'inputs'"]
    with pytest.raises(OverflowError) as info:
        LstmModel.train(1, 2, 1, [], [], -1, 0.1)
    assert info.value.__notes__ == ["while processing 'epochs'"]


# ---- use guard ------------------------------------------------------------------


class Reentrant:
    """A number whose conversion calls back into the model being used."""

    def __init__(self, call):
        self.call = call
        self.seen = []

    def __float__(self):
        try:
            self.call()
        except RuntimeError as e:
            self.seen.append(str(e))
        return 0.5


def test_reentrant_use_is_refused():
    model = LstmModel(1, 1, 1)
    reads = Reentrant(lambda: model.forward_sequence([[1.0]]))
    model.train_pair([[reads]], [1.0], 0.1)
    assert reads.seen == ["Already mutably borrowed"]
    writes = Reentrant(lambda: model.train_pair([[1.0]], [1.0], 0.1))
    model.train_pair([[1.0]], [1.0], writes)
    assert writes.seen == ["Already borrowed"]
    saves = Reentrant(lambda: model.save_bin("/nonexistent/never"))
    model.train_pair([[1.0]], [saves], 0.1)
    assert saves.seen == ["Already mutably borrowed"]
    # A read inside a read is fine, and the guard is released afterwards.
    nested = Reentrant(lambda: model.forward_sequence([[1.0]]))
    model.forward_sequence([[nested]])
    assert nested.seen == []
    model.train_pair([[1.0]], [1.0], 0.1)


# ---- model files ----------------------------------------------------------------


def test_binary_example_and_exact_round_trip(tmp_path):
    data = bin_bytes(LstmModel(2, 1, 1), tmp_path)
    assert len(data) == 190
    assert data[:14] == bytes.fromhex("4C53544D0100020001000100 0100")
    # NaN, infinity and negative zero survive bit for bit.
    odd = bytearray(data)
    odd[14:22] = struct.pack("<d", -0.0)
    odd[22:30] = struct.pack("<d", math.nan)
    odd[30:38] = struct.pack("<d", -math.inf)
    odd[38:46] = bytes.fromhex("0100000000f8ff7f")  # a NaN with a payload
    (tmp_path / "odd.bin").write_bytes(bytes(odd))
    model = LstmModel.load_bin(str(tmp_path / "odd.bin"))
    assert bin_bytes(model, tmp_path, "again.bin") == bytes(odd)


def test_json_round_trip_is_exact(tmp_path):
    model = LstmModel(3, 4, 2, num_layers=3)
    path = str(tmp_path / "m.json")
    model.save(path)
    document = json.loads((tmp_path / "m.json").read_text())
    assert list(document) == ["config", "w_ih", "w_hh", "b_ih", "b_hh", "extra_layers", "w_ho",
                              "b_ho"]
    assert len(document["extra_layers"]) == 2
    assert bin_bytes(LstmModel.load(path), tmp_path, "a.bin") == bin_bytes(model, tmp_path)
    (tmp_path / "one.json").write_text((tmp_path / "m.json").read_text())
    one = LstmModel(1, 1, 1)
    one.save(str(tmp_path / "one.json"))
    assert "extra_layers" not in json.loads((tmp_path / "one.json").read_text())


def test_json_negative_zero_and_refused_non_finite(tmp_path):
    data = bytearray(bin_bytes(LstmModel(1, 1, 1), tmp_path))
    data[14:22] = struct.pack("<d", -0.0)
    (tmp_path / "z.bin").write_bytes(bytes(data))
    model = LstmModel.load_bin(str(tmp_path / "z.bin"))
    model.save(str(tmp_path / "z.json"))
    assert '"w_ih": [\n    [\n      -0.0\n    ]' in (tmp_path / "z.json").read_text()
    assert bin_bytes(LstmModel.load(str(tmp_path / "z.json")), tmp_path, "z2.bin") == bytes(data)

    data[14:22] = struct.pack("<d", math.nan)
    (tmp_path / "n.bin").write_bytes(bytes(data))
    (tmp_path / "n.json").write_text("old")
    with pytest.raises(ValueError, match=r"^serialize: non-finite weight NaN at w_ih\[0\]\[0\]$"):
        LstmModel.load_bin(str(tmp_path / "n.bin")).save(str(tmp_path / "n.json"))
    assert (tmp_path / "n.json").read_text() == "old"


def test_json_reader_accepts_loose_documents(tmp_path):
    model = model_from_json(tmp_path, {
        "comment": {"any": [1, "x", None]},
        "b_ho": [1], "w_ho": [[1, -2]],
        "config": {"input_size": 1, "hidden_size": 0, "output_size": 1},
        "w_ih": [], "w_hh": [], "b_ih": [], "b_hh": [],
    })
    assert repr(model) == "<ruvo.LstmModel input=1 hidden=0 output=1 num_layers=1>"
    assert model.forward_sequence([[5.0]]) == [1.0]
    zero_layers = model_from_json(tmp_path, {
        "config": [1, 0, 1, 0], "w_ih": [], "w_hh": [], "b_ih": [], "b_hh": [],
        "w_ho": [[]], "b_ho": [2]}, "z.json")
    assert repr(zero_layers).endswith("num_layers=0>")
    # Written with one layer, read back with one.
    zero_layers.save_bin(str(tmp_path / "z.bin"))
    assert repr(LstmModel.load_bin(str(tmp_path / "z.bin"))).endswith("num_layers=1>")


@pytest.mark.parametrize("text, message", [
    ("", "deserialize: EOF while parsing a value at line 1 column 0"),
    ("\ufeff{}", "deserialize: expected value at line 1 column 1"),
    ('{"w_ih": [], "w_ih": []}', "deserialize: duplicate field `w_ih` at line 1 column 19"),
    ('{"config": {"input_size": 2.0}}',
     "deserialize: invalid type: floating point `2.0`, expected u64 at line 1 column 29"),
    ('{"config": {"input_size": -1}}',
     "deserialize: invalid value: integer `-1`, expected u64 at line 1 column 28"),
    ('{"config": [1, 1, 1], "w_ih": [[1e400]]}',
     "deserialize: number out of range at line 1 column 37"),
    ('{"config": [1, 1, 1], "w_ih": [[null]]}',
     "deserialize: invalid type: null, expected f64 at line 1 column 36"),
    ('{"w_hh": [], "b_ih": [], "b_hh": [], "w_ho": [], "b_ho": []}',
     "deserialize: missing field `config` at line 1 column 60"),
    ("[[1, 1, 1], [], [], [], [], [], [], []]\n x",
     "deserialize: trailing characters at line 2 column 2"),
])
def test_json_reader_refusals(tmp_path, text, message):
    path = tmp_path / "bad.json"
    path.write_text(text, encoding="utf-8")
    with pytest.raises(ValueError) as info:
        LstmModel.load(str(path))
    assert str(info.value) == message


def test_binary_reader_checks_in_order(tmp_path):
    valid = bin_bytes(LstmModel(2, 1, 1), tmp_path)
    cases = [
        (b"LST", "read magic: failed to fill whole buffer"),
        (b"PK\x03\x04" + valid[4:], "not an ruvo LSTM binary file (magic: [80, 75, 3, 4])"),
        (b"LSTM\x01", "read version: failed to fill whole buffer"),
        (b"LSTM\x02\x00" + valid[6:], "unsupported LSTM binary version 2 (expected 1)"),
        (b"LSTM\x01\x00\x02\x00\x01\x00", "read config: failed to fill whole buffer"),
        (valid[:-1], "read: failed to fill whole buffer"),
        (valid + b"\x00", "binary: 1 trailing bytes after model data"),
    ]
    for data, message in cases:
        path = tmp_path / "case.bin"
        path.write_bytes(data)
        with pytest.raises(ValueError) as info:
            LstmModel.load_bin(str(path))
        assert str(info.value) == message


def test_failed_saves_leave_an_existing_file(tmp_path):
    wide = model_from_json(tmp_path, {
        "config": {"input_size": 70000, "hidden_size": 80000, "output_size": 1},
        "w_ih": [], "w_hh": [], "b_ih": [], "b_hh": [], "w_ho": [], "b_ho": []})
    target = tmp_path / "model.bin"
    target.write_bytes(b"previous")
    with pytest.raises(ValueError, match="^binary: dimension 70000 exceeds u16$"):
        wide.save_bin(str(target))
    assert target.read_bytes() == b"previous"
    # Lists that disagree with the sizes would read back regrouped: refused.
    ragged = model_from_json(tmp_path, {
        "config": [1, 1, 1], "w_ih": [[1.0]], "w_hh": [], "b_ih": [], "b_hh": [],
        "w_ho": [], "b_ho": []}, "r.json")
    with pytest.raises(ValueError, match=r"^binary: w_ih has 1 rows, expected 4$"):
        ragged.save_bin(str(target))
    assert target.read_bytes() == b"previous"


def test_file_system_errors(tmp_path):
    model = LstmModel(1, 1, 1)
    for save in (model.save, model.save_bin):
        with pytest.raises(ValueError, match="^write: No such file or directory$"):
            save(str(tmp_path / "missing" / "m"))
    assert not (tmp_path / "missing").exists()
    for load in (LstmModel.load, LstmModel.load_bin):
        with pytest.raises(ValueError, match="^read: No such file or directory$"):
            load(str(tmp_path / "absent"))
    (tmp_path / "latin1.json").write_bytes(b'{"config": "\xe9"}')
    with pytest.raises(ValueError, match="^read: stream did not contain valid UTF-8$"):
        LstmModel.load(str(tmp_path / "latin1.json"))
    with pytest.raises(TypeError) as info:
        model.save(b"/tmp/bytes-path")
    assert info.value.__notes__ == ["while processing 'path'"]
