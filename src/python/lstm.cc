/*
 * Presents the LSTM engine to Python as three classes built from type specifications. An instance
 * method marks its object as in use, converts its arguments, runs the engine and passes the result
 * through model_value, which turns a failure into a Python exception. LstmModel holds the weights,
 * while forward_cell and train produce the two read-only result classes, whose accessors each copy
 * one field out. Method bodies need the LazyType objects, whose specs need the method tables, so
 * the types are declared first and defined last. new_lstm_module creates the types and registers
 * the module that carries them.
 */
#include "python/lstm.h"

#include <string>
#include <utility>
#include <vector>

#include "ml/lstm_binary.h"
#include "ml/lstm_json.h"
#include "ml/lstm_model.h"
#include "ml/lstm_training.h"
#include "python/arguments.h"
#include "python/engine_result.h"
#include "python/error.h"
#include "python/instance.h"
#include "python/module_setup.h"
#include "python/use_guard.h"

namespace ruvo::python {

namespace {

using ml::LstmModel;
using Sequence = std::vector<std::vector<double>>;

// What a Python LstmCell holds: the six vectors of the top layer's step.
struct CellOutput {
  std::vector<double> input_gate, forget_gate, candidate, output_gate, cell_state, hidden_state;
};

// Declared ahead of their definitions because wrap_model, forward_cell and train create instances
// of these types, while the specs behind them point to tables that list those same functions.
extern LazyType model_type;
extern LazyType cell_type;
extern LazyType training_result_type;

// A static method: callable on the class or on an instance, which it ignores.
template <const FunctionSpec& Fn, FunctionBody Body>
PyMethodDef static_method_def() {
  // The definition is built as for an instance method and then flagged. With METH_STATIC the
  // interpreter passes null as self, so a body used here must not touch that argument.
  PyMethodDef def = function_def<Fn, Body>();
  def.ml_flags |= METH_STATIC;
  return def;
}

// ---- parameters ----------------------------------------------------------------

constexpr Param<uint64_t> kInputSize{"input_size"};
constexpr Param<uint64_t> kHiddenSize{"hidden_size"};
constexpr Param<uint64_t> kOutputSize{"output_size"};
constexpr Param<uint64_t> kNumLayers{"num_layers", 1};
constexpr Param<std::vector<double>> kX{"x"};
constexpr Param<std::vector<double>> kHPrev{"h_prev"};
constexpr Param<std::vector<double>> kCPrev{"c_prev"};
constexpr Param<Sequence> kSequence{"sequence"};
constexpr Param<Sequence> kInput{"input"};
constexpr Param<std::vector<double>> kTarget{"target"};
constexpr Param<double> kLr{"lr"};
constexpr Param<std::vector<Sequence>> kInputs{"inputs"};
constexpr Param<Sequence> kTargets{"targets"};
constexpr Param<uint64_t> kEpochs{"epochs"};
constexpr Param<std::string> kPath{"path"};

constexpr Parameter kModelNewParameters[] = {kInputSize, kHiddenSize, kOutputSize, kNumLayers};
constexpr Parameter kForwardCellParameters[] = {kX, kHPrev, kCPrev};
constexpr Parameter kSequenceParameters[] = {kSequence};
constexpr Parameter kTrainPairParameters[] = {kInput, kTarget, kLr};
// num_layers stands last because it alone has a default, unlike in ml::LstmConfig's assignments
// below, which go by field name. A caller may therefore leave it out and train a single layer.
constexpr Parameter kTrainParameters[] = {kInputSize, kHiddenSize, kOutputSize, kInputs,
                                          kTargets,   kEpochs,     kLr,         kNumLayers};
constexpr Parameter kPathParameters[] = {kPath};

constexpr FunctionSpec kModelNew{"LstmModel", kModelNewParameters,
                                 "LSTM model for sequence prediction."};
// The trailing true is set on the specs of methods that work on an instance. The constructor and
// the static methods train, load and load_bin leave it out.
constexpr FunctionSpec kForwardCell{"forward_cell", kForwardCellParameters,
                                    "Forward pass through the LSTM cell for one timestep.", true};
constexpr FunctionSpec kForwardSequence{
    "forward_sequence", kSequenceParameters,
    "Forward pass through a sequence of inputs. Returns the final output vector.", true};
constexpr FunctionSpec kForwardSequenceHidden{
    "forward_sequence_hidden", kSequenceParameters,
    "Forward pass through a sequence of inputs, returning the projected\n"
    "output **and** the last layer's raw hidden state at every timestep\n"
    "(each of length `hidden_size`, not `output_size`).",
    true};
constexpr FunctionSpec kTrainPair{
    "train_pair", kTrainPairParameters,
    "Online single-pair training step: one forward + one backward BPTT pass\n"
    "that updates the weights of all `num_layers` layers in place.\n\n"
    "Returns `(mse_loss, final_hidden_state)`, where `final_hidden_state` has\n"
    "length `hidden_size`.",
    true};
constexpr FunctionSpec kTrain{"train", kTrainParameters,
                              "Train the model on a batch of sequences and targets."};
constexpr FunctionSpec kSave{"save", kPathParameters, "Save model weights to a JSON file.", true};
constexpr FunctionSpec kLoad{"load", kPathParameters, "Load model weights from a JSON file."};
constexpr FunctionSpec kSaveBin{"save_bin", kPathParameters,
                                "Save model weights to a compact binary file.", true};
constexpr FunctionSpec kLoadBin{"load_bin", kPathParameters,
                                "Load model weights from a binary file written by `save_bin`."};

// The value of a model call: a refusal of the arguments raises ValueError,
// a fault the module's fault exception.
template <typename T>
T model_value(ml::MlResult<T> result) {
  // The Invalid kind is picked out first because value_or_fault would report it as a fault. raise
  // leaves by exception, so the line below sees either a good result or an error of another kind.
  if (!result.ok() && result.error().kind() == ml::MlError::Kind::Invalid) {
    raise(PyExc_ValueError, result.error().message());
  }
  return value_or_fault(std::move(result));
}

// ---- LstmModel ------------------------------------------------------------------

Instance<LstmModel>* model_of(PyObject* self) { return Instance<LstmModel>::of(self); }

// Used for models that come from a file. No Python type is passed in there, so the instance is
// made from the shared model_type, which is created here if nothing has needed it yet.
PyRef wrap_model(LstmModel model) {
  return new_instance<LstmModel>(model_type.get(), std::move(model));
}

// Behind LstmModel(...): the sizes go into a config by name and the engine builds the model from
// it. A call with input_size 3, hidden_size 8 and output_size 1 gets num_layers 1 from the
// parameter's default.
PyRef model_new(PyTypeObject* type, const Arguments& args) {
  ml::LstmConfig config;
  config.input_size = args.get(kInputSize);
  config.hidden_size = args.get(kHiddenSize);
  config.output_size = args.get(kOutputSize);
  config.num_layers = args.get(kNumLayers);
  return new_instance<LstmModel>(type, LstmModel::create(config));
}

PyObject* model_repr(PyObject* self) {
  // The interpreter calls this slot directly, without the wrapper that function_def puts around
  // the other bodies. The guard therefore has to stop C++ exceptions here and return null in their
  // place.
  return guard(static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    SharedUse use(model_of(self)->use);
    const ml::LstmConfig& c = Instance<LstmModel>::value_of(self).config;
    const std::string text = "<ruvo.LstmModel input=" + std::to_string(c.input_size) +
                             " hidden=" + std::to_string(c.hidden_size) +
                             " output=" + std::to_string(c.output_size) +
                             " num_layers=" + std::to_string(c.num_layers) + ">";
    // release gives the string's reference to the interpreter; returning get() would hand over an
    // object that the temporary PyRef is about to drop.
    return to_python(text).release();
  });
}

// Runs one timestep from explicit previous states and wraps the gate values in an LstmCell. The
// model is read but not changed, so shared use is enough; it is taken before the arguments are
// converted and lasts until the return.
PyRef forward_cell(PyObject* self, const Arguments& args) {
  SharedUse use(model_of(self)->use);
  const auto x = args.get(kX);
  const auto h_prev = args.get(kHPrev);
  const auto c_prev = args.get(kCPrev);
  ml::LstmCellCache cache =
      model_value(Instance<LstmModel>::value_of(self).forward_cell(x, h_prev, c_prev));
  // The six vectors have the same type and are matched by position, so their order must follow the
  // declaration in CellOutput. Swapping two of them would still compile and make the accessors
  // return each other's values.
  return new_instance<CellOutput>(
      cell_type.get(), CellOutput{std::move(cache.input_gate), std::move(cache.forget_gate),
                                  std::move(cache.candidate), std::move(cache.output_gate),
                                  std::move(cache.cell_state), std::move(cache.hidden_state)});
}

PyRef forward_sequence(PyObject* self, const Arguments& args) {
  SharedUse use(model_of(self)->use);
  const auto sequence = args.get(kSequence);
  return to_python(model_value(Instance<LstmModel>::value_of(self).forward_sequence(sequence)));
}

PyRef forward_sequence_hidden(PyObject* self, const Arguments& args) {
  SharedUse use(model_of(self)->use);
  const auto sequence = args.get(kSequence);
  // Filled by the engine through the pointer passed below. It becomes the second item of the
  // returned tuple, after the projected output.
  std::vector<std::vector<double>> hidden;
  const std::vector<double> output =
      model_value(Instance<LstmModel>::value_of(self).forward_sequence(sequence, &hidden));
  return to_python(std::make_pair(output, hidden));
}

PyRef train_pair(PyObject* self, const Arguments& args) {
  // The weights are rewritten in place, so this method takes exclusive use where the other model
  // methods take shared use. Weakening it would let a reader such as save or forward_sequence
  // overlap a half-finished update.
  ExclusiveUse use(model_of(self)->use);
  const auto input = args.get(kInput);
  const auto target = args.get(kTarget);
  const double lr = args.get(kLr);
  ml::PairResult r =
      model_value(ml::train_pair(Instance<LstmModel>::value_of(self), input, target, lr));
  return to_python(std::make_pair(r.loss, r.final_hidden));
}

// Needs no existing model: the sizes come from the arguments, as in the constructor, and self is
// ignored. What Python gets back is the TrainingResult with its loss figures, not an LstmModel.
PyRef train(PyObject*, const Arguments& args) {
  ml::LstmConfig config;
  config.input_size = args.get(kInputSize);
  config.hidden_size = args.get(kHiddenSize);
  config.output_size = args.get(kOutputSize);
  const auto inputs = args.get(kInputs);
  const auto targets = args.get(kTargets);
  const uint64_t epochs = args.get(kEpochs);
  const double lr = args.get(kLr);
  config.num_layers = args.get(kNumLayers);
  return new_instance<ml::TrainingResult>(
      training_result_type.get(), model_value(ml::train(config, inputs, targets, epochs, lr)));
}

// save and save_bin: the model file written by `Write`.
template <ml::MlResult<void> (*Write)(const LstmModel&, const std::string&)>
PyRef save_to(PyObject* self, const Arguments& args) {
  SharedUse use(model_of(self)->use);
  const std::string path = args.get(kPath);
  // The result carries no value; the call is here so that a failed write raises instead of
  // returning None.
  model_value(Write(Instance<LstmModel>::value_of(self), path));
  // Py_None is a borrowed object here, so borrow takes the extra reference that the caller will
  // later give back. steal would drain None's reference count on versions that count it.
  return PyRef::borrow(Py_None);
}

// load and load_bin: a new model from the file read by `Read`.
template <ml::MlResult<LstmModel> (*Read)(const std::string&)>
PyRef load_from(PyObject*, const Arguments& args) {
  // No use guard is needed: the model being read does not exist yet for any other caller, and
  // there is no instance behind a static method.
  const std::string path = args.get(kPath);
  return wrap_model(model_value(Read(path)));
}

// The type's method descriptors point into this table, so it must have static storage. The
// all-null entry ends it; a new method goes before that entry, and one without self goes through
// static_method_def.
PyMethodDef model_methods[] = {
    function_def<kForwardCell, forward_cell>(),
    function_def<kForwardSequence, forward_sequence>(),
    function_def<kForwardSequenceHidden, forward_sequence_hidden>(),
    function_def<kTrainPair, train_pair>(),
    static_method_def<kTrain, train>(),
    function_def<kSave, save_to<ml::write_json_file>>(),
    static_method_def<kLoad, load_from<ml::read_json_file>>(),
    function_def<kSaveBin, save_to<ml::write_bin_file>>(),
    static_method_def<kLoadBin, load_from<ml::read_bin_file>>(),
    {nullptr, nullptr, 0, nullptr},
};
// The slots join the C++ functions to the type. The dealloc entry must name the same C++ type as
// the instance size in the spec, since it destroys the value held inside the Python object.
PyType_Slot model_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&constructor_entry<kModelNew, model_new>)},
    {Py_tp_doc, const_cast<char*>(docstring_of<kModelNew>())},
    {Py_tp_dealloc, reinterpret_cast<void*>(&instance_dealloc<LstmModel>)},
    {Py_tp_repr, reinterpret_cast<void*>(&model_repr)},
    {Py_tp_methods, model_methods},
    {0, nullptr},
};
// Python splits the name at its last dot: "ruvo.lstm" becomes the class's __module__ and
// "LstmModel" its __name__. Without Py_TPFLAGS_BASETYPE the class cannot be subclassed, so the
// type given to model_new is this one.
PyType_Spec model_spec = {"ruvo.lstm.LstmModel", sizeof(Instance<LstmModel>), 0, Py_TPFLAGS_DEFAULT,
                          model_slots};

// ---- LstmCell and TrainingResult: read-only results ------------------------------

// An accessor method without arguments: a copy of one field of the instance.
template <typename T, auto Field>
PyRef field_of(PyObject* self, const Arguments&) {
  // The conversion below builds new Python objects, so a caller who alters a returned list leaves
  // the stored result as it was. It also means that each call pays for a full copy of the field.
  SharedUse use(Instance<T>::of(self)->use);
  return to_python(Instance<T>::value_of(self).*Field);
}

// Accessors: plain methods without arguments and with an empty docstring.
constexpr FunctionSpec kInputGate{"input_gate", {}, "", true};
constexpr FunctionSpec kForgetGate{"forget_gate", {}, "", true};
constexpr FunctionSpec kCandidate{"candidate", {}, "", true};
constexpr FunctionSpec kOutputGate{"output_gate", {}, "", true};
constexpr FunctionSpec kCellState{"cell_state", {}, "", true};
constexpr FunctionSpec kHiddenState{"hidden_state", {}, "", true};
constexpr FunctionSpec kFinalLoss{"final_loss", {}, "", true};
// Named apart from kEpochs, which is the parameter of train; this one describes the accessor of
// the same Python name.
constexpr FunctionSpec kEpochsOf{"epochs", {}, "", true};
constexpr FunctionSpec kLossHistory{"loss_history", {}, "", true};

using ml::TrainingResult;

// Each entry pairs a spec with a member pointer, and nothing checks that the two names agree, so a
// new accessor needs both sides matched by hand.
PyMethodDef cell_methods[] = {
    function_def<kInputGate, field_of<CellOutput, &CellOutput::input_gate>>(),
    function_def<kForgetGate, field_of<CellOutput, &CellOutput::forget_gate>>(),
    function_def<kCandidate, field_of<CellOutput, &CellOutput::candidate>>(),
    function_def<kOutputGate, field_of<CellOutput, &CellOutput::output_gate>>(),
    function_def<kCellState, field_of<CellOutput, &CellOutput::cell_state>>(),
    function_def<kHiddenState, field_of<CellOutput, &CellOutput::hidden_state>>(),
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef training_result_methods[] = {
    function_def<kFinalLoss, field_of<TrainingResult, &TrainingResult::final_loss>>(),
    function_def<kEpochsOf, field_of<TrainingResult, &TrainingResult::epochs>>(),
    function_def<kLossHistory, field_of<TrainingResult, &TrainingResult::loss_history>>(),
    {nullptr, nullptr, 0, nullptr},
};

// LstmCell has no constructor in Python: its tp_new raises TypeError, and instances come from
// forward_cell through new_instance.
PyType_Slot cell_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&refuse_construction)},
    {Py_tp_doc, const_cast<char*>("LSTM cell output for one timestep.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&instance_dealloc<CellOutput>)},
    {Py_tp_methods, cell_methods},
    {0, nullptr},
};
PyType_Spec cell_spec = {"ruvo.lstm.LstmCell", sizeof(Instance<CellOutput>), 0, Py_TPFLAGS_DEFAULT,
                         cell_slots};

// As for LstmCell, construction from Python is refused; train makes the instances.
PyType_Slot training_result_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&refuse_construction)},
    {Py_tp_doc, const_cast<char*>("Training result returned by `LstmModel.train()`.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&instance_dealloc<TrainingResult>)},
    {Py_tp_methods, training_result_methods},
    {0, nullptr},
};
PyType_Spec training_result_spec = {"ruvo.lstm.TrainingResult", sizeof(Instance<TrainingResult>), 0,
                                    Py_TPFLAGS_DEFAULT, training_result_slots};

// These store just the address of a spec, so they need no interpreter when the library is loaded.
// The type objects themselves are made at the first get(), which must happen with the interpreter
// running.
LazyType model_type(&model_spec);
LazyType cell_type(&cell_spec);
LazyType training_result_type(&training_result_spec);

}  // namespace

PyRef new_lstm_module(PyObject* parent) {
  // The full name is derived from the parent, so a parent called "ruvo" gives "ruvo.lstm". The
  // class specs spell out that same prefix as a literal, and the two should stay in step.
  const std::string name =
      from_python<std::string>(checked(PyObject_GetAttrString(parent, "__name__")).get()) + ".lstm";
  PyRef module = new_submodule(name.c_str());
  for (LazyType* type : {&model_type, &cell_type, &training_result_type}) {
    // get() returns a borrowed reference, and the module takes its own, so nothing is released
    // here. The class is stored under the last part of its name, such as LstmModel.
    add_to_module(module.get(), reinterpret_cast<PyObject*>(type->get()));
  }
  // An entry in sys.modules lets "import ruvo.lstm" find the module, as there is no file for the
  // import system to load. It is made last, so that a failure while adding classes leaves no
  // half-filled module registered.
  check_status(PyDict_SetItemString(PyImport_GetModuleDict(), name.c_str(), module.get()));
  return module;
}

}  // namespace ruvo::python
