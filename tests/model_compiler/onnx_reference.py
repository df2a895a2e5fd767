"""A plain NumPy evaluator of ONNX graphs, in float64, for the ops real
PaddleOCR exports use (opsets 9 to 13).  It is the reference a compiled model
is held against, so it shares no code with the compiler: Debian's onnx has no
reference evaluator of its own."""
import numpy as np
from onnx import helper, mapping, numpy_helper


def attrs(node):
    return {a.name: helper.get_attribute_value(a) for a in node.attribute}


def conv_taps(x, kernel, strides, pads, dilations):
    """Pads x (N, C, H, W) and yields, per kernel tap (i, j), the strided view
    that tap multiplies: out = sum over taps of w[..., i, j] . view."""
    kh, kw = kernel
    top, left, bottom, right = pads
    x = np.pad(x, ((0, 0), (0, 0), (top, bottom), (left, right)))
    out_h = (x.shape[2] - dilations[0] * (kh - 1) - 1) // strides[0] + 1
    out_w = (x.shape[3] - dilations[1] * (kw - 1) - 1) // strides[1] + 1
    for i in range(kh):
        for j in range(kw):
            y0, x0 = i * dilations[0], j * dilations[1]
            yield i, j, x[:, :, y0:y0 + strides[0] * (out_h - 1) + 1:strides[0],
                          x0:x0 + strides[1] * (out_w - 1) + 1:strides[1]]


def conv(node, x, w, b=None):
    a = attrs(node)
    group = a.get("group", 1)
    kernel = a.get("kernel_shape", list(w.shape[2:]))
    pads = a.get("pads", [0, 0, 0, 0])
    pads = [pads[0], pads[1], pads[2], pads[3]]
    out_ch, in_per_group = w.shape[0], w.shape[1]
    out_per_group = out_ch // group
    result = None
    for i, j, view in conv_taps(x, kernel, a.get("strides", [1, 1]), pads, a.get("dilations", [1, 1])):
        n, _, h, wd = view.shape
        grouped = view.reshape(n, group, in_per_group, h, wd)
        tap = w[:, :, i, j].reshape(group, out_per_group, in_per_group)
        if group == 1:
            part = np.tensordot(tap[0], grouped[:, 0], axes=([1], [1])).transpose(1, 0, 2, 3)[:, None]
        elif in_per_group == out_per_group == 1:
            part = view * tap.reshape(1, group, 1, 1)
        else:
            part = np.einsum("ngchw,goc->ngohw", grouped, tap)
        part = part.reshape(n, out_ch, h, wd)
        result = part if result is None else result + part
    if b is not None:
        result = result + b.reshape(1, -1, 1, 1)
    return result


def conv_transpose(node, x, w, b=None):
    a = attrs(node)
    if a.get("group", 1) != 1:
        raise NotImplementedError("grouped ConvTranspose")
    kh, kw = a.get("kernel_shape", list(w.shape[2:]))
    sh, sw = a.get("strides", [1, 1])
    dh, dw = a.get("dilations", [1, 1])
    top, left, bottom, right = a.get("pads", [0, 0, 0, 0])
    extra = a.get("output_padding", [0, 0])
    n, _, h, wd = x.shape
    full_h = (h - 1) * sh + dh * (kh - 1) + 1 + extra[0]
    full_w = (wd - 1) * sw + dw * (kw - 1) + 1 + extra[1]
    out = np.zeros((n, w.shape[1], full_h, full_w))
    for i in range(kh):
        for j in range(kw):
            part = np.tensordot(x, w[:, :, i, j], axes=([1], [0])).transpose(0, 3, 1, 2)
            out[:, :, i * dh:i * dh + sh * (h - 1) + 1:sh, j * dw:j * dw + sw * (wd - 1) + 1:sw] += part
    out = out[:, :, top:full_h - bottom, left:full_w - right]
    if b is not None:
        out = out + b.reshape(1, -1, 1, 1)
    return out


def average_pool(node, x):
    a = attrs(node)
    kernel = a["kernel_shape"]
    pads = a.get("pads", [0, 0, 0, 0])
    ones = np.ones((1, 1) + x.shape[2:])
    total = count = 0
    for _, _, view in conv_taps(x, kernel, a.get("strides", [1, 1]), pads, [1, 1]):
        total = total + view
    if a.get("count_include_pad", 0) or not any(pads):
        return total / (kernel[0] * kernel[1])
    for _, _, view in conv_taps(ones, kernel, a.get("strides", [1, 1]), pads, [1, 1]):
        count = count + view
    return total / count


def resize(node, x, roi=None, scales=None, sizes=None):
    a = attrs(node)
    mode = a.get("mode", b"nearest")
    if mode != b"nearest" or a.get("coordinate_transformation_mode", b"half_pixel") != b"asymmetric" \
            or a.get("nearest_mode", b"round_prefer_floor") != b"floor":
        raise NotImplementedError("Resize other than nearest, asymmetric, floor")
    if sizes is None or sizes.size == 0:
        sizes = np.floor(np.array(x.shape) * scales).astype(np.int64)
        factors = scales
    else:
        factors = np.array(sizes) / np.array(x.shape)
    for axis, (size, factor) in enumerate(zip(sizes, factors)):
        index = np.minimum(np.floor(np.arange(size) / factor).astype(np.int64), x.shape[axis] - 1)
        x = np.take(x, index, axis=axis)
    return x


def slice_(node, x, starts=None, ends=None, axes=None, steps=None):
    a = attrs(node)
    if starts is None:
        starts, ends, axes = a["starts"], a["ends"], a.get("axes")
    axes = list(range(len(starts))) if axes is None else axes
    steps = [1] * len(starts) if steps is None else steps
    index = [slice(None)] * x.ndim
    for s, e, ax, st in zip(starts, ends, axes, steps):
        index[int(ax)] = slice(int(s), int(e), int(st))
    return x[tuple(index)]


def reshape(node, x, shape):
    shape = [x.shape[i] if v == 0 else int(v) for i, v in enumerate(shape)]
    return x.reshape(shape)


def squeeze(node, x, axes=None):
    axes = attrs(node).get("axes", None if axes is None else axes.tolist())
    return np.squeeze(x, axis=tuple(axes)) if axes else np.squeeze(x)


def reduce_mean(node, x, axes=None):
    a = attrs(node)
    axes = a.get("axes", None if axes is None else axes.tolist())
    return np.mean(x, axis=None if axes is None else tuple(axes), keepdims=bool(a.get("keepdims", 1)))


def softmax(node, x, opset):
    a = attrs(node)
    axis = a.get("axis", -1 if opset >= 13 else 1)
    if opset < 13:
        # before opset 13 Softmax works on the input flattened at axis
        flat = x.reshape(int(np.prod(x.shape[:axis % x.ndim])), -1)
        e = np.exp(flat - flat.max(1, keepdims=True))
        return (e / e.sum(1, keepdims=True)).reshape(x.shape)
    e = np.exp(x - x.max(axis, keepdims=True))
    return e / e.sum(axis, keepdims=True)


def batch_norm(node, x, scale, bias, mean, var):
    eps = attrs(node).get("epsilon", 1e-5)
    shape = (1, -1) + (1,) * (x.ndim - 2)
    return (x - mean.reshape(shape)) / np.sqrt(var.reshape(shape) + eps) * scale.reshape(shape) \
        + bias.reshape(shape)


def clip(node, x, lo=None, hi=None):
    a = attrs(node)
    lo = a.get("min", -np.inf) if lo is None else lo
    hi = a.get("max", np.inf) if hi is None else hi
    return np.clip(x, lo, hi)


def cast(node, x):
    dtype = mapping.TENSOR_TYPE_TO_NP_TYPE[attrs(node)["to"]]
    # floats stay float64 here: the reference is not to round as it goes
    return x.astype(np.float64) if np.issubdtype(dtype, np.floating) else x.astype(dtype)


def hard_sigmoid(node, x):
    a = attrs(node)
    return np.clip(a.get("alpha", 0.2) * x + a.get("beta", 0.5), 0.0, 1.0)


OPS = {
    "Add": lambda n, a, b: a + b,
    "Sub": lambda n, a, b: a - b,
    "Mul": lambda n, a, b: a * b,
    "Div": lambda n, a, b: a / b,
    "Pow": lambda n, a, b: np.power(a, b),
    "Sqrt": lambda n, x: np.sqrt(x),
    "Relu": lambda n, x: np.maximum(x, 0.0),
    "Sigmoid": lambda n, x: 1.0 / (1.0 + np.exp(-x)),
    "HardSigmoid": hard_sigmoid,
    "Clip": clip,
    "MatMul": lambda n, a, b: np.matmul(a, b),
    "Conv": conv,
    "ConvTranspose": conv_transpose,
    "BatchNormalization": batch_norm,
    "GlobalAveragePool": lambda n, x: x.mean(axis=(2, 3), keepdims=True),
    "AveragePool": average_pool,
    "Resize": resize,
    "Concat": lambda n, *xs: np.concatenate(xs, axis=attrs(n)["axis"]),
    "Shape": lambda n, x: np.array(x.shape, np.int64),
    "Cast": cast,
    "Slice": slice_,
    "Reshape": reshape,
    "Transpose": lambda n, x: np.transpose(x, attrs(n).get("perm")),
    "Squeeze": squeeze,
    "ReduceMean": reduce_mean,
}


def run(model, feeds):
    """Evaluates the graph on feeds (name -> array); returns the outputs in
    graph order.  Float tensors are carried as float64."""
    graph = model.graph
    opset = next((o.version for o in model.opset_import if o.domain in ("", "ai.onnx")), 13)
    ops = dict(OPS, Softmax=lambda n, x: softmax(n, x, opset))
    values = {}
    for t in graph.initializer:
        v = numpy_helper.to_array(t)
        values[t.name] = v.astype(np.float64) if v.dtype == np.float32 else v
    for name, v in feeds.items():
        values[name] = np.asarray(v, np.float64)
    for node in graph.node:
        if node.op_type == "Constant":
            v = numpy_helper.to_array(attrs(node)["value"])
            values[node.output[0]] = v.astype(np.float64) if v.dtype == np.float32 else v
            continue
        if node.op_type not in ops:
            raise NotImplementedError("no reference for %s (%s)" % (node.op_type, node.name))
        args = [values[name] if name else None for name in node.input]
        values[node.output[0]] = np.asarray(ops[node.op_type](node, *args))
    return [values[o.name] for o in graph.output]
