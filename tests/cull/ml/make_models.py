#!/usr/bin/python3
"""Small ONNX models for the culling-model tests, made with Debian's onnx.

  make_models.py detector OUT [INPUT_NAME]
      A face-detector stand-in: input INPUT_NAME (default "input") of fixed
      shape [1, 3, 640, 640]; outputs "cls_8" [1, 6400, 1] (the mean of each
      8x8 cell over the channels) and "bbox_8" [1, 6400, 3] (each channel's
      cell mean), so the anchor count follows the input size.
  make_models.py describe MODEL
      Runs the full checker on MODEL, then prints one line per graph input and
      output: "input NAME d0,d1,..." with dim_param names or values.
"""
import sys

import onnx
from onnx import TensorProto, helper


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
    elif sys.argv[1] == "describe":
        describe(sys.argv[2])
    else:
        sys.exit("unknown command " + sys.argv[1])
