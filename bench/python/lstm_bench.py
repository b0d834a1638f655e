"""ruvo.lstm beside PyTorch on the CPU: forward_sequence and train_pair.

Both sides run one LSTM layer with a linear head in float64 (ruvo's only
precision; --torch-float32 gives PyTorch its default precision) on one thread, over sequences of 50 steps, for hidden sizes 16, 32
and 64. ruvo takes Python lists, so its times include converting them;
PyTorch is given tensors built beforehand (its best case). PyTorch's training
step is forward, MSE loss, backward and one SGD step with the same learning
rate. Times are the median of the repeats; the ratio is PyTorch's time over
ruvo's (> 1: ruvo ahead).

    pip install -r bench/requirements.txt
    PYTHONPATH=<build>/src/python python bench/python/lstm_bench.py
"""

import argparse
import random
import statistics
import time

import torch

from ruvo.lstm import LstmModel


def median_seconds(repeats, call):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


class TorchModel(torch.nn.Module):
    def __init__(self, input_size, hidden_size, output_size):
        super().__init__()
        self.lstm = torch.nn.LSTM(input_size, hidden_size, num_layers=1, batch_first=True)
        self.head = torch.nn.Linear(hidden_size, output_size)

    def forward(self, x):
        out, _ = self.lstm(x)
        return self.head(out[:, -1, :])


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--steps", type=int, default=50)
    parser.add_argument("--input-size", type=int, default=16)
    parser.add_argument("--output-size", type=int, default=4)
    parser.add_argument("--repeats", type=int, default=200)
    parser.add_argument("--torch-float32", action="store_true",
                        help="run PyTorch in its default float32 instead")
    args = parser.parse_args()

    torch.set_num_threads(1)
    torch.set_default_dtype(torch.float32 if args.torch_float32 else torch.float64)
    rng = random.Random(7)
    seq = [[rng.uniform(-1, 1) for _ in range(args.input_size)] for _ in range(args.steps)]
    target = [rng.uniform(-1, 1) for _ in range(args.output_size)]
    x = torch.tensor([seq])
    y = torch.tensor([target])
    lr = 0.01

    peer_dtype = "float32" if args.torch_float32 else "float64"
    print(f"LSTM, 1 layer, input {args.input_size}, output {args.output_size}, "
          f"{args.steps} steps, ruvo float64, torch {peer_dtype}, 1 thread, "
          f"median of {args.repeats}")
    print(f"{'hidden':>6} {'operation':>16} {'ruvo us':>10} {'torch us':>10} {'torch/ruvo':>11}")
    for hidden in (16, 32, 64):
        model = LstmModel(args.input_size, hidden, args.output_size)
        peer = TorchModel(args.input_size, hidden, args.output_size)
        optimizer = torch.optim.SGD(peer.parameters(), lr=lr)
        loss_fn = torch.nn.MSELoss()

        def torch_forward():
            with torch.no_grad():
                peer(x)

        def torch_train():
            optimizer.zero_grad()
            loss = loss_fn(peer(x), y)
            loss.backward()
            optimizer.step()

        rows = [
            ("forward_sequence", lambda: model.forward_sequence(seq), torch_forward),
            ("train_pair", lambda: model.train_pair(seq, target, lr), torch_train),
        ]
        for name, ours, theirs in rows:
            ours()
            theirs()  # warm-up
            t_ours = median_seconds(args.repeats, ours)
            t_theirs = median_seconds(args.repeats, theirs)
            print(f"{hidden:>6} {name:>16} {t_ours * 1e6:>10.1f} {t_theirs * 1e6:>10.1f} "
                  f"{t_theirs / t_ours:>10.2f}x")


if __name__ == "__main__":
    main()
