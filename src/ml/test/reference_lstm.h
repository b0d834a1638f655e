/*
 * Runs a stack of LSTM layers over a sequence and performs one gradient descent step on the mean
 * squared error of the result. The forward pass keeps a Cell per step and layer; the training step
 * walks these records backwards through time and layers, gathers gradients in a copy of the model,
 * and changes the weights last. weight_refs pairs parameters with gradients by position, and the
 * seeded helpers supply repeatable models and inputs. The order of terms matters, since
 * floating-point sums taken in another order can round differently.
 */
#pragma once

// A plain, unoptimised LSTM written term by term in the documented order of
// every sum, as the oracle for the engine's kernels. Only for well-shaped
// models (every list as long as the sizes say).

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ml/lstm_fields.h"
#include "ml/lstm_model.h"

namespace ruvo::ml::reference {

// Every weight and bias of a model in file order.
template <typename Model>
auto weight_refs(Model& m) {
  using Ref = std::conditional_t<std::is_const_v<Model>, const double*, double*>;
  // The pointers lead into the model's own lists, so they hold only while no list is resized. Two
  // models of the same shapes give matching positions.
  std::vector<Ref> out;
  for_each_list(m, [&](const std::string&, auto& list, Shape) {
    if constexpr (kIsMatrix<std::remove_reference_t<decltype(list)>>) {
      for (auto& row : list) {
        for (auto& v : row) out.push_back(&v);
      }
    } else {
      for (auto& v : list) out.push_back(&v);
    }
  });
  return out;
}

// What the backward pass needs of one layer at one step. x, h_prev and c_prev are copies, since
// forward overwrites its running states.
struct Cell {
  Vector i, f, g, o, c, h, x, h_prev, c_prev;
};

inline double sigmoid(double v) { return 1.0 / (std::exp(-v) + 1.0); }

// The weight rows come in four blocks of hs, for i, f, g and o in turn: with hs = 2, row 5 feeds
// g[1].
inline Cell cell(const LstmLayer& w, size_t hs, const Vector& x, const Vector& h_prev,
                 const Vector& c_prev) {
  Cell out{Vector(hs), Vector(hs), Vector(hs), Vector(hs), {}, {}, x, h_prev, c_prev};
  Vector z(4 * hs);
  for (size_t i = 0; i < 4 * hs; ++i) {
    double s = w.b_ih[i] + w.b_hh[i];
    for (size_t j = 0; j < x.size(); ++j) s += w.w_ih[i][j] * x[j];
    for (size_t j = 0; j < h_prev.size(); ++j) s += w.w_hh[i][j] * h_prev[j];
    z[i] = s;
  }
  for (size_t k = 0; k < hs; ++k) {
    out.i[k] = sigmoid(z[k]);
    out.f[k] = sigmoid(z[hs + k]);
    out.g[k] = std::tanh(z[2 * hs + k]);
    out.o[k] = sigmoid(z[3 * hs + k]);
  }
  // c and h start empty and grow here, so a c_prev shorter than hs gives equally short states.
  for (size_t k = 0; k < std::min(hs, c_prev.size()); ++k) {
    out.c.push_back(out.f[k] * c_prev[k] + out.i[k] * out.g[k]);
    out.h.push_back(out.o[k] * std::tanh(out.c.back()));
  }
  return out;
}

inline Vector project(const LstmModel& m, const Vector& h) {
  Vector y;
  for (size_t k = 0; k < m.config.output_size; ++k) {
    double s = m.b_ho[k];
    for (size_t j = 0; j < h.size(); ++j) s += m.w_ho[k][j] * h[j];
    y.push_back(s);
  }
  return y;
}

// records[t][l] and the output.
struct Forward {
  std::vector<std::vector<Cell>> records;
  Vector y;
};

// States start at zero, and the model must have at least one layer, because the output reads h[n -
// 1].
inline Forward forward(const LstmModel& m, const std::vector<Vector>& seq) {
  const size_t hs = m.config.hidden_size;
  const size_t n = m.layers.size();
  std::vector<Vector> h(n, Vector(hs, 0.0)), c(n, Vector(hs, 0.0));
  Forward out;
  for (const Vector& x : seq) {
    std::vector<Cell> step;
    step.reserve(n);  // `in` points into it
    const Vector* in = &x;
    for (size_t l = 0; l < n; ++l) {
      step.push_back(cell(m.layers[l], hs, *in, h[l], c[l]));
      in = &step.back().h;
    }
    for (size_t l = 0; l < n; ++l) {
      h[l] = step[l].h;
      c[l] = step[l].c;
    }
    out.records.push_back(std::move(step));
  }
  out.y = project(m, h[n - 1]);
  return out;
}

// One training step of every layer, in place; returns the loss.
inline double train_pair(LstmModel& m, const std::vector<Vector>& seq, const Vector& target,
                         double lr) {
  const size_t hs = m.config.hidden_size;
  const size_t n = m.layers.size();
  const size_t outs = m.config.output_size;
  const Forward fw = forward(m, seq);
  double sum = 0.0;
  Vector dy(outs);
  for (size_t k = 0; k < outs; ++k) {
    const double e = fw.y[k] - target[k];
    sum += e * e;
    // The derivative of the mean of squares: with two outputs and e = 0.5, dy is (0.5 + 0.5) / 2 =
    // 0.5.
    dy[k] = (e + e) / static_cast<double>(outs);
  }
  const double loss = sum / static_cast<double>(outs);

  LstmModel d = m;  // accumulators with the model's shapes
  for (double* v : weight_refs(d)) *v = 0.0;

  // The sequence must hold at least one step, or there is no last record to read.
  const Vector& hT = fw.records.back().back().h;
  for (size_t k = 0; k < outs; ++k) {
    for (size_t j = 0; j < hs; ++j) d.w_ho[k][j] += dy[k] * hT[j];
    d.b_ho[k] += dy[k];
  }
  // The output reads only the top layer's last h, so the other layers and the cell states start
  // with a zero gradient.
  std::vector<Vector> dh_next(n, Vector(hs, 0.0)), dc_next(n, Vector(hs, 0.0));
  for (size_t j = 0; j < hs; ++j) {
    for (size_t k = 0; k < outs; ++k) dh_next[n - 1][j] += m.w_ho[k][j] * dy[k];
  }
  for (size_t t = fw.records.size(); t-- > 0;) {
    std::vector<Vector> dh_cur = dh_next, dc_cur = dc_next;
    std::vector<Vector> new_dh(n, Vector(hs, 0.0)), new_dc(n, Vector(hs, 0.0));
    // Top layer first: each layer adds its input gradient to dh_cur of the layer below, which must
    // be complete before that layer reads it.
    for (size_t l = n; l-- > 0;) {
      const Cell& r = fw.records[t][l];
      const LstmLayer& w = m.layers[l];
      LstmLayer& g = d.layers[l];
      Vector dg(4 * hs);
      Vector dc(hs);
      for (size_t j = 0; j < hs; ++j) {
        const double tc = std::tanh(r.c[j]);
        const double dh = dh_cur[l][j];
        const double d_o = dh * tc;
        dc[j] = dc_cur[l][j] + (1 - tc * tc) * (dh * r.o[j]);
        const double d_i = dc[j] * r.g[j], d_f = dc[j] * r.c_prev[j], d_g = dc[j] * r.i[j];
        // The slopes are taken from the stored outputs: s * (1 - s) for a sigmoid, 1 - g * g for
        // tanh.
        dg[j] = (1 - r.i[j]) * r.i[j] * d_i;
        dg[hs + j] = (1 - r.f[j]) * r.f[j] * d_f;
        dg[2 * hs + j] = (1 - r.g[j] * r.g[j]) * d_g;
        dg[3 * hs + j] = (1 - r.o[j]) * r.o[j] * d_o;
      }
      for (size_t row = 0; row < 4 * hs; ++row) {
        for (size_t k = 0; k < r.x.size(); ++k) g.w_ih[row][k] += dg[row] * r.x[k];
        for (size_t k = 0; k < hs; ++k) g.w_hh[row][k] += dg[row] * r.h_prev[k];
        // Both biases enter the sum with factor one, so they get the same gradient.
        g.b_ih[row] += dg[row];
        g.b_hh[row] += dg[row];
      }
      for (size_t j = 0; j < hs; ++j) new_dc[l][j] = dc[j] * r.f[j];
      for (size_t k = 0; k < hs; ++k) {
        double s = 0.0;
        for (size_t row = 0; row < 4 * hs; ++row) s += w.w_hh[row][k] * dg[row];
        new_dh[l][k] = s;
      }
      if (l >= 1) {
        for (size_t k = 0; k < hs; ++k) {
          double s = 0.0;
          for (size_t row = 0; row < 4 * hs; ++row) s += w.w_ih[row][k] * dg[row];
          dh_cur[l - 1][k] += s;
        }
      }
    }
    dh_next = new_dh;
    dc_next = new_dc;
  }
  const std::vector<double*> params = weight_refs(m);
  const std::vector<double*> grads = weight_refs(d);
  // d began as a copy of m, so the two lists line up. Updating last keeps the old weights in every
  // gradient sum.
  for (size_t i = 0; i < params.size(); ++i) *params[i] = *params[i] - *grads[i] * lr;
  return loss;
}

// A model of the given sizes with every weight and bias drawn from a fixed
// seed (biases non-zero, so that they take part in every sum).
inline LstmModel seeded_model(const LstmConfig& config, uint64_t seed) {
  LstmModel m = LstmModel::create(config);
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-0.8, 0.8);
  // The standard fixes the generator's numbers but not how the distribution maps them, so values
  // can differ between standard libraries.
  for (double* v : weight_refs(m)) *v = u(gen);
  return m;
}

inline std::vector<Vector> seeded_sequence(size_t steps, size_t width, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  std::vector<Vector> seq(steps, Vector(width));
  for (Vector& x : seq) {
    for (double& v : x) v = u(gen);
  }
  return seq;
}

}  // namespace ruvo::ml::reference
