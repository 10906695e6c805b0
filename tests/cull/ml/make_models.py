#!/usr/bin/python3
"""Small ONNX models for the culling-model tests, made with Debian's onnx.

  make_models.py detector OUT [INPUT_NAME]
      A face-detector stand-in: input INPUT_NAME (default "input") of fixed
      shape [1, 3, 640, 640]; outputs "cls_8" [1, 6400, 1] (the mean of each
      8x8 cell over the channels) and "bbox_8" [1, 6400, 3] (each channel's
      cell mean), so the anchor count follows the input size.
  make_models.py yunet OUT [INPUT_NAME [SIZE [POWER]]]
      A YuNet stand-in with its twelve outputs "cls_S", "obj_S", "bbox_S",
      "kps_S" (S = 8, 16, 32; 1, 1, 4, 10 values per anchor). Only stride 32
      scores: cls and obj are each cell's mean brightness (0..1); every anchor
      has the box offsets (0.5, 0.5, ln 2, ln 2), a 64-pixel box centred on
      its cell, and landmarks at the cell offsets in YUNET_KPS. With POWER,
      cls and obj are the mean brightness to that power, so that only cells
      near white hold faces.
  make_models.py mesh OUT [SIZE]
      Face-mesh stand-in: "input" [n, 3, 256, 256] -> "Identity" [n, 1434]
      (the fixed landmarks of mesh_landmarks()) and "Identity_1" [n, 1] (logit 2).
  make_models.py blendshapes OUT [SIZE]
      "input" [1, 146, 2] -> "blendshapes" [1, 52] (the fixed BLENDSHAPES).
  make_models.py clip OUT [SIZE]
      "pixel_values" [1, 3, 224, 224] -> "image_embeds" [1, 512] (the fixed clip_embedding()).
  make_models.py charm OUT [SIZE]
      "patches" [1, n, 3, 14, 14], "pos_embed" [1, n, D], "scale_ids" [1, n]
      int64 -> "score" [1], always 3.
      With SIZE, a model (yunet, mesh, blendshapes, clip, charm) is padded to exactly SIZE bytes by the model's
      doc string, so that reading and hashing it cost what a real one does.
  make_models.py pos OUT SIDE DIM
      A position table .npy of f32 [1, SIDE*SIDE + 1, DIM].
  make_models.py describe MODEL
      Runs the full checker on MODEL, then prints one line per graph input and
      output: "input NAME d0,d1,..." with dim_param names or values.
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

YUNET_KPS = [0.3, 0.35, 0.7, 0.35, 0.5, 0.5, 0.35, 0.75, 0.65, 0.75]
BLENDSHAPES = [0.05 * (i % 7) for i in range(52)]


def mesh_landmarks():
    """478 (x, y, z) in crop pixels: an upright face, both eyes of aspect ratio 0.3."""
    p = np.full((478, 3), 128.0, dtype=np.float32)
    p[:, 2] = 0.0
    # right eye: corners 33, 133 (40 apart); lid pairs 160/144 and 158/153 12 apart
    p[33] = (80, 100, 0); p[133] = (120, 100, 0)
    p[160] = (93, 94, 0); p[144] = (93, 106, 0)
    p[158] = (107, 94, 0); p[153] = (107, 106, 0)
    # left eye: corners 362, 263; lid pairs 385/380 and 387/373
    p[362] = (136, 100, 0); p[263] = (176, 100, 0)
    p[385] = (149, 94, 0); p[380] = (149, 106, 0)
    p[387] = (163, 94, 0); p[373] = (163, 106, 0)
    p[234] = (60, 130, 4); p[454] = (196, 130, -4)
    p[10] = (128, 50, -2); p[152] = (128, 220, 2)
    p[13] = (128, 170, 0); p[14] = (128, 180, 0)
    p[78] = (108, 175, 0); p[308] = (148, 175, 0)
    return p.reshape(-1)


def clip_embedding():
    return np.array([np.sin(0.1 * i + 0.3) for i in range(512)], dtype=np.float32)


def finish(graph, out, size=None):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], producer_name="marlun-tests")
    model.ir_version = 8
    onnx.checker.check_model(model, full_check=True)
    if size is not None:
        # The field's tag and length take a few bytes of their own: settle in a few tries.
        pad = max(0, size - model.ByteSize())
        for _ in range(4):
            model.doc_string = "p" * pad
            over = model.ByteSize() - size
            if over == 0:
                break
            pad = max(0, pad - over)
        if model.ByteSize() != size:
            sys.exit(f"cannot pad the model to {size} bytes")
    onnx.save(model, out)


def const(name, values, dtype=np.float32):
    return numpy_helper.from_array(np.asarray(values, dtype=dtype), name)


def zero_of(src, out, axes):
    """Nodes making `out` = mean of `src` over `axes` (kept) times 0: a zero that keeps the batch shape."""
    return [
        helper.make_node("ReduceMean", [src], [out + "_mean"], axes=axes, keepdims=1),
        helper.make_node("Mul", [out + "_mean", "zero"], [out]),
    ]


def yunet(out, input_name, size=None, power=1.0):
    nodes, outputs = [], []
    inits = [const("zero", 0.0), const("inv255", 1.0 / 255.0), const("power", power),
             const("bbox_const", [0.5, 0.5, float(np.log(2.0)), float(np.log(2.0))]),
             const("kps_const", YUNET_KPS),
             const("shape1", [1, -1, 1], np.int64), const("shape4", [1, -1, 4], np.int64),
             const("shape10", [1, -1, 10], np.int64)]
    for s in (8, 16, 32):
        nodes.append(helper.make_node("AveragePool", [input_name], [f"pool{s}"], kernel_shape=[s, s], strides=[s, s]))
        nodes.append(helper.make_node("ReduceMean", [f"pool{s}"], [f"bright{s}"], axes=[1], keepdims=1))
        nodes.append(helper.make_node("Mul", [f"bright{s}", "inv255"], [f"unit{s}"]))
        if s != 32:
            nodes.append(helper.make_node("Mul", [f"unit{s}", "zero"], [f"score{s}"]))
        else:
            nodes.append(helper.make_node("Identity" if power == 1.0 else "Pow",
                                          [f"unit{s}"] if power == 1.0 else [f"unit{s}", "power"], [f"score{s}"]))
        nodes.append(helper.make_node("Reshape", [f"score{s}", "shape1"], [f"cls_{s}"]))
        nodes.append(helper.make_node("Reshape", [f"score{s}", "shape1"], [f"obj_{s}"]))
        nodes.append(helper.make_node("Mul", [f"unit{s}", "zero"], [f"z{s}"]))
        nodes.append(helper.make_node("Transpose", [f"z{s}"], [f"zt{s}"], perm=[0, 2, 3, 1]))
        nodes.append(helper.make_node("Add", [f"zt{s}", "bbox_const"], [f"b{s}"]))
        nodes.append(helper.make_node("Reshape", [f"b{s}", "shape4"], [f"bbox_{s}"]))
        nodes.append(helper.make_node("Add", [f"zt{s}", "kps_const"], [f"k{s}"]))
        nodes.append(helper.make_node("Reshape", [f"k{s}", "shape10"], [f"kps_{s}"]))
        n = (640 // s) ** 2
        outputs += [helper.make_tensor_value_info(f"cls_{s}", TensorProto.FLOAT, [1, n, 1]),
                    helper.make_tensor_value_info(f"obj_{s}", TensorProto.FLOAT, [1, n, 1]),
                    helper.make_tensor_value_info(f"bbox_{s}", TensorProto.FLOAT, [1, n, 4]),
                    helper.make_tensor_value_info(f"kps_{s}", TensorProto.FLOAT, [1, n, 10])]
    graph = helper.make_graph(nodes, "yunet", [helper.make_tensor_value_info(input_name, TensorProto.FLOAT,
                                                                              [1, 3, 640, 640])],
                              outputs, initializer=inits)
    finish(graph, out, size)


def mesh(out, size=None):
    nodes = zero_of("input", "z", [1, 2, 3]) + [
        helper.make_node("Reshape", ["z", "shape_n1"], ["zn"]),
        helper.make_node("Add", ["zn", "landmarks"], ["Identity"]),
        helper.make_node("Add", ["zn", "logit"], ["Identity_1"]),
    ]
    graph = helper.make_graph(
        nodes, "mesh", [helper.make_tensor_value_info("input", TensorProto.FLOAT, ["n", 3, 256, 256])],
        [helper.make_tensor_value_info("Identity", TensorProto.FLOAT, ["n", 1434]),
         helper.make_tensor_value_info("Identity_1", TensorProto.FLOAT, ["n", 1])],
        initializer=[const("zero", 0.0), const("shape_n1", [-1, 1], np.int64), const("landmarks", mesh_landmarks()),
                     const("logit", [2.0])])
    finish(graph, out, size)


def blendshapes(out, size=None):
    nodes = zero_of("input", "z", [1, 2]) + [
        helper.make_node("Reshape", ["z", "shape_11"], ["zn"]),
        helper.make_node("Add", ["zn", "scores"], ["blendshapes"]),
    ]
    graph = helper.make_graph(
        nodes, "blendshapes", [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 146, 2])],
        [helper.make_tensor_value_info("blendshapes", TensorProto.FLOAT, [1, 52])],
        initializer=[const("zero", 0.0), const("shape_11", [1, 1], np.int64), const("scores", BLENDSHAPES)])
    finish(graph, out, size)


def clip(out, size=None):
    nodes = zero_of("pixel_values", "z", [1, 2, 3]) + [
        helper.make_node("Reshape", ["z", "shape_11"], ["zn"]),
        helper.make_node("Add", ["zn", "embedding"], ["image_embeds"]),
    ]
    graph = helper.make_graph(
        nodes, "clip", [helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, 3, 224, 224])],
        [helper.make_tensor_value_info("image_embeds", TensorProto.FLOAT, [1, 512])],
        initializer=[const("zero", 0.0), const("shape_11", [1, 1], np.int64), const("embedding", clip_embedding())])
    finish(graph, out, size)


def charm(out, size=None):
    nodes = [
        helper.make_node("ReduceMean", ["patches"], ["pm"], keepdims=0),
        helper.make_node("ReduceMean", ["pos_embed"], ["em"], keepdims=0),
        helper.make_node("Cast", ["scale_ids"], ["sf"], to=TensorProto.FLOAT),
        helper.make_node("ReduceMean", ["sf"], ["sm"], keepdims=0),
        helper.make_node("Add", ["pm", "em"], ["a1"]),
        helper.make_node("Add", ["a1", "sm"], ["a2"]),
        helper.make_node("Mul", ["a2", "zero"], ["a3"]),
        helper.make_node("Add", ["a3", "three"], ["a4"]),
        helper.make_node("Reshape", ["a4", "shape_1"], ["score"]),
    ]
    graph = helper.make_graph(
        nodes, "charm",
        [helper.make_tensor_value_info("patches", TensorProto.FLOAT, [1, "n", 3, 14, 14]),
         helper.make_tensor_value_info("pos_embed", TensorProto.FLOAT, [1, "n", "d"]),
         helper.make_tensor_value_info("scale_ids", TensorProto.INT64, [1, "n"])],
        [helper.make_tensor_value_info("score", TensorProto.FLOAT, [1])],
        initializer=[const("zero", 0.0), const("three", 3.0), const("shape_1", [1], np.int64)])
    finish(graph, out, size)


def pos(out, side, dim):
    rng = np.random.default_rng(7)
    table = rng.standard_normal((1, side * side + 1, dim)).astype("<f4")
    with open(out, "wb") as f:
        np.save(f, table)


def detector(out, input_name):
    pool = helper.make_node("AveragePool", [input_name], ["pooled"], kernel_shape=[8, 8], strides=[8, 8])
    mean = helper.make_node("ReduceMean", ["pooled"], ["brightness"], axes=[1], keepdims=1)
    cls = helper.make_node("Reshape", ["brightness", "cls_shape"], ["cls_8"])
    moved = helper.make_node("Transpose", ["pooled"], ["moved"], perm=[0, 2, 3, 1])
    bbox = helper.make_node("Reshape", ["moved", "bbox_shape"], ["bbox_8"])
    graph = helper.make_graph(
        [pool, mean, cls, moved, bbox],
        "detector",
        [helper.make_tensor_value_info(input_name, TensorProto.FLOAT, [1, 3, 640, 640])],
        [
            helper.make_tensor_value_info("cls_8", TensorProto.FLOAT, [1, 6400, 1]),
            helper.make_tensor_value_info("bbox_8", TensorProto.FLOAT, [1, 6400, 3]),
        ],
        initializer=[
            helper.make_tensor("cls_shape", TensorProto.INT64, [3], [1, -1, 1]),
            helper.make_tensor("bbox_shape", TensorProto.INT64, [3], [1, -1, 3]),
        ],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], producer_name="marlun-tests")
    model.ir_version = 8
    onnx.checker.check_model(model, full_check=True)
    onnx.save(model, out)


def describe(path):
    model = onnx.load(path)
    onnx.checker.check_model(model, full_check=True)

    def dims(vi):
        out = []
        for d in vi.type.tensor_type.shape.dim:
            if d.HasField("dim_param"):
                out.append(d.dim_param)
            elif d.HasField("dim_value"):
                out.append(str(d.dim_value))
            else:
                out.append("?")
        return ",".join(out)

    for vi in model.graph.input:
        print("input", vi.name, dims(vi))
    for vi in model.graph.output:
        print("output", vi.name, dims(vi))


if __name__ == "__main__":
    if sys.argv[1] == "detector":
        detector(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "input")
    elif sys.argv[1] == "yunet":
        yunet(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "input",
              int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4] != "-" else None,
              float(sys.argv[5]) if len(sys.argv) > 5 else 1.0)
    elif sys.argv[1] in ("mesh", "blendshapes", "clip", "charm"):
        globals()[sys.argv[1]](sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else None)
    elif sys.argv[1] == "pos":
        pos(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif sys.argv[1] == "print":
        values = {"mesh": mesh_landmarks, "blendshapes": lambda: BLENDSHAPES, "clip": clip_embedding,
                  "yunet-kps": lambda: YUNET_KPS}[sys.argv[2]]()
        print(" ".join(repr(float(v)) for v in values))
    elif sys.argv[1] == "describe":
        describe(sys.argv[2])
    else:
        sys.exit("unknown command " + sys.argv[1])
