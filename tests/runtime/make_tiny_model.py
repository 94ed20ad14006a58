#!/usr/bin/python3
# Writes two tiny llama-architecture GGUFs with random weights for the tests that run the real
# llama-server, both with the byte-pair vocabulary of a vocabulary-only GGUF that llama.cpp
# ships under models/:
#   tiny-chat.gguf   two layers, an embedding width of 128 with 4 heads (a head size of 32,
#                    which the q8_0 key and value caches need), a context of 4096, and an
#                    output layer that ranks the tokens the same way whatever came before;
#   tiny-embed.gguf  one layer, an embedding width of 768 (the width the program expects of
#                    its embedding model) with 12 heads.
#
#   make_tiny_model.py GGUF_PY_DIR VOCAB_GGUF OUT_DIR
#
# The weights come from a fixed seed, so every run writes the same files.
#
# Left to random weights, a model held to an answer schema writes whatever the schema lets
# through: numbers of hundreds of digits, broken UTF-8 in strings, which llama-server's own
# reading of the answer then refuses now and then. So the chat model's residual stream carries
# a constant first component (the first column of the token table), its final norm keeps that
# component alone, and the output layer's first column is a preference for each token: closing
# quotes and brackets first, then "0", then the rest at random, white space and the end of text
# last. Under the schema it writes the shortest answer the schema allows; without one it repeats
# its favourite token until the token limit.
import os
import sys

sys.path.insert(0, sys.argv[1])
import numpy as np  # noqa: E402
import gguf  # noqa: E402

vocab_path, out_dir = sys.argv[2], sys.argv[3]
vocab = gguf.GGUFReader(vocab_path)


def field(name):
    return vocab.fields[name]


def strings(name):
    f = field(name)
    return [bytes(f.parts[i]).decode("utf-8") for i in f.data]


tokens = strings("tokenizer.ggml.tokens")
types = [int(field("tokenizer.ggml.token_type").parts[i][0])
         for i in field("tokenizer.ggml.token_type").data]
merges = strings("tokenizer.ggml.merges")
n_vocab = len(tokens)
TEMPLATE = (
    "{% for m in messages %}{{ '<|im_start|>' + m['role'] + '\\n' + m['content'] + '<|im_end|>\\n' }}"
    "{% endfor %}{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}")


def preferences(rng):
    """The chat model's liking for each token, highest first as listed."""
    liking = rng.standard_normal(n_vocab).astype(np.float32) * 0.5
    ranked = {'"': 5.0, "}": 4.8, "]": 4.6, ",": 4.4, "0": 4.2}
    for i, token in enumerate(tokens):
        if token in ranked:
            liking[i] = ranked[token]
        elif all(c in "\u0120\u010a\u0109\u010d" for c in token):  # byte-level white space
            liking[i] = -5.0
    liking[int(field("tokenizer.ggml.eos_token_id").contents())] = -5.0
    return liking


def write(name, n_embd, n_head, n_layer, n_ff, n_ctx, ranked=False):
    rng = np.random.default_rng(39)

    def weights(*shape):
        return (rng.standard_normal(shape) * 0.02).astype(np.float32)

    out_path = os.path.join(out_dir, name)
    tmp_path = out_path + ".tmp"
    w = gguf.GGUFWriter(tmp_path, "llama")
    w.add_name("kovalune-test-" + name)
    w.add_context_length(n_ctx)
    w.add_embedding_length(n_embd)
    w.add_block_count(n_layer)
    w.add_feed_forward_length(n_ff)
    w.add_head_count(n_head)
    w.add_head_count_kv(n_head)
    w.add_rope_dimension_count(n_embd // n_head)
    w.add_layer_norm_rms_eps(1e-5)
    w.add_vocab_size(n_vocab)
    w.add_tokenizer_model(str(field("tokenizer.ggml.model").contents()))
    w.add_tokenizer_pre(str(field("tokenizer.ggml.pre").contents()))
    w.add_token_list(tokens)
    w.add_token_types(types)
    w.add_token_merges(merges)
    w.add_bos_token_id(int(field("tokenizer.ggml.bos_token_id").contents()))
    w.add_eos_token_id(int(field("tokenizer.ggml.eos_token_id").contents()))
    w.add_chat_template(TEMPLATE)

    # The token table is most of the file: stored as q8_0 it stays a few megabytes.
    q8 = gguf.GGMLQuantizationType.Q8_0
    table = weights(n_vocab, n_embd)
    final_norm = np.ones(n_embd, dtype=np.float32)
    if ranked:
        table[:, 0] = 1.0
        final_norm[1:] = 0.0
        output = np.zeros((n_vocab, n_embd), dtype=np.float32)
        output[:, 0] = preferences(rng)
        w.add_tensor("output.weight", gguf.quants.quantize(output, q8), raw_dtype=q8)
    w.add_tensor("token_embd.weight", gguf.quants.quantize(table, q8), raw_dtype=q8)
    w.add_tensor("output_norm.weight", final_norm)
    for i in range(n_layer):
        b = f"blk.{i}."
        w.add_tensor(b + "attn_norm.weight", np.ones(n_embd, dtype=np.float32))
        for part in ("attn_q", "attn_k", "attn_v", "attn_output"):
            w.add_tensor(b + part + ".weight", weights(n_embd, n_embd))
        w.add_tensor(b + "ffn_norm.weight", np.ones(n_embd, dtype=np.float32))
        w.add_tensor(b + "ffn_gate.weight", weights(n_ff, n_embd))
        w.add_tensor(b + "ffn_up.weight", weights(n_ff, n_embd))
        w.add_tensor(b + "ffn_down.weight", weights(n_embd, n_ff))
    w.write_header_to_file()
    w.write_kv_data_to_file()
    w.write_tensors_to_file()
    w.close()
    os.replace(tmp_path, out_path)


write("tiny-chat.gguf", n_embd=128, n_head=4, n_layer=2, n_ff=256, n_ctx=4096, ranked=True)
write("tiny-embed.gguf", n_embd=768, n_head=12, n_layer=1, n_ff=768, n_ctx=2048)
