"""Which node of a graph OpenCV fails on.  Many of OpenCV 4.6's failures
surface while it computes the layers' shapes and name no layer; cutting the
graph after node k and running that prefix tells whether the failure lies in
the first k nodes, so a bisection over the nodes finds it in a few runs."""
import os
import tempfile

import onnx
from onnx import helper, TensorProto

import adapters
import fold


def prefix_model(model, end):
    """Nodes 0..end with node end's outputs as the graph's outputs."""
    graph = model.graph
    nodes = list(graph.node[:end + 1])
    used = {name for node in nodes for name in node.input}
    inits = {t.name for t in graph.initializer}
    prefix = helper.make_graph(
        nodes, graph.name or "prefix",
        [i for i in graph.input if i.name not in inits],
        [helper.make_tensor_value_info(o, TensorProto.FLOAT, []) for o in nodes[-1].output if o],
        [t for t in graph.initializer if t.name in used])
    out = helper.make_model(prefix, opset_imports=model.opset_import)
    out.ir_version = model.ir_version
    return out


def fails_with(model, end, w, h, reason, run):
    import cv2
    with tempfile.TemporaryDirectory(prefix="compile_prefix_") as tmp:
        path = os.path.join(tmp, "prefix.onnx")
        onnx.save(prefix_model(model, end), path)
        try:
            run(path, w, h)
        except cv2.error as e:
            return adapters.opencv_reason(e) == reason
    return False


def describe(model, node):
    """'node p2o.Mul.178 (Mul; inputs 1x40x120, 120)', with '?' for a shape
    inference leaves open."""
    shapes = fold.static_shapes(model)
    consts = {t.name: list(t.dims) for t in model.graph.initializer}
    dims = []
    for name in node.input:
        if not name:
            continue
        shape = shapes.get(name, consts.get(name))
        dims.append("?" if shape is None else "x".join(map(str, shape)) or "scalar")
    return "node %s (%s; inputs %s)" % (node.name or node.output[0], node.op_type, ", ".join(dims))


def find_failing_node(model, w, h, reason, run):
    """The first node whose prefix graph fails in OpenCV with the same reason
    as the whole graph, described; None when no prefix reproduces it.
    run(path, w, h) loads and runs one model file, raising cv2.error."""
    cuts = [i for i, node in enumerate(model.graph.node) if node.op_type != "Constant"]
    if not cuts:
        return None
    lo, hi = 0, len(cuts) - 1
    if not fails_with(model, cuts[hi], w, h, reason, run):
        return None
    while lo < hi:
        mid = (lo + hi) // 2
        if fails_with(model, cuts[mid], w, h, reason, run):
            hi = mid
        else:
            lo = mid + 1
    return describe(model, model.graph.node[cuts[lo]])
