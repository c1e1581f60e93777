// What the Node benchmarks share: their `--name value` options and their quantiles.

// The value after `--name` in `args`, or `fallback`.
export const option_reader = (args) => (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
};

// The nearest-rank quantile `q` (0.5, 0.95) of the values, in any order.
export const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
};
