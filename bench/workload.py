"""What the benchmark measures: the model as the program finds it and one
conversation. The engine's sizes come from load_floor (settings).

Every request runs to the answer limit: the random model never ends an
answer."""

MODEL = "models/fortune-qwen3-4b-q4_k_m.gguf"
MIB = 1 << 20

# One conversation: a first request and its follow-up (ASCII, so code page
# 1251 changes nothing).
FIRST = ("Will I find the lost map of the old lighthouse before the first snow falls?", (0, 23, 17))
FOLLOW_UP = ("And my brother, who sailed away last spring: will he come home to us?", (5, 30, 12))
